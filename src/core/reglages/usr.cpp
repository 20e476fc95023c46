// usr.txt: its one line read as it is, without waiting on a writer, echoed at the quick
// configuration's opening, judged fit to be the sender or not, and replaced atomically (through
// a symbolic link, at its target).
#include "reglages/usr.h"
#include "message/adresse.h"
#include "outils/glib_ptr.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

namespace reglages {

namespace {

// The first line is read into at most 128 bytes with its terminating NUL.
constexpr std::size_t kLongueurMax = 127;

// Keeps the valid UTF-8 sequences of `texte` and drops every byte that belongs to none
// (a character cut by the length bound, Latin-1 text, a NUL).
std::string garder_utf8_valide(const std::string& texte) {
    std::string sortie;
    const gchar* p = texte.data();
    const gchar* fin = texte.data() + texte.size();
    while (p < fin) {
        const gchar* arret = nullptr;
        if (g_utf8_validate(p, fin - p, &arret)) {
            sortie.append(p, fin);
            break;
        }
        sortie.append(p, arret);
        p = arret + 1;
    }
    return sortie;
}

// The system's reason (errno) behind a GLib file error, so that the reason shown is the
// system's own sentence.
int code_systeme(const GError* e) {
    struct Correspondance {
        GFileError erreur;
        int code;
    };
    static const Correspondance table[] = {
        {G_FILE_ERROR_EXIST, EEXIST}, {G_FILE_ERROR_ISDIR, EISDIR},
        {G_FILE_ERROR_ACCES, EACCES}, {G_FILE_ERROR_NAMETOOLONG, ENAMETOOLONG},
        {G_FILE_ERROR_NOENT, ENOENT}, {G_FILE_ERROR_NOTDIR, ENOTDIR},
        {G_FILE_ERROR_NXIO, ENXIO},   {G_FILE_ERROR_NODEV, ENODEV},
        {G_FILE_ERROR_ROFS, EROFS},   {G_FILE_ERROR_TXTBSY, ETXTBSY},
        {G_FILE_ERROR_FAULT, EFAULT}, {G_FILE_ERROR_LOOP, ELOOP},
        {G_FILE_ERROR_NOSPC, ENOSPC}, {G_FILE_ERROR_NOMEM, ENOMEM},
        {G_FILE_ERROR_MFILE, EMFILE}, {G_FILE_ERROR_NFILE, ENFILE},
        {G_FILE_ERROR_BADF, EBADF},   {G_FILE_ERROR_INVAL, EINVAL},
        {G_FILE_ERROR_PIPE, EPIPE},   {G_FILE_ERROR_AGAIN, EAGAIN},
        {G_FILE_ERROR_INTR, EINTR},   {G_FILE_ERROR_IO, EIO},
        {G_FILE_ERROR_PERM, EPERM},   {G_FILE_ERROR_NOSYS, ENOSYS},
    };
    if (e->domain == G_FILE_ERROR) {
        for (const Correspondance& c : table) {
            if (e->code == c.erreur) {
                return c.code;
            }
        }
    }
    return EIO;
}

struct Ligne {
    std::string octets;  // at most kLongueurMax bytes, the LF included when it fits
    bool coupee = false; // the line goes on past them
};

// The first line of `chemin`, at most kLongueurMax bytes with its LF; empty when it is not a
// regular file that can be read. Opened without blocking: a FIFO, a device or a directory named
// usr.txt must not hold the window that asked for it.
Ligne premiere_ligne(const std::string& chemin) {
    Ligne ligne;
    const int fd = ::open(chemin.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return ligne;
    struct stat st;
    std::string& octets = ligne.octets;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // One byte more than is kept, to know whether the line goes on.
        octets.resize(kLongueurMax + 1);
        std::size_t lus = 0;
        while (lus < octets.size()) {
            const ssize_t n = ::read(fd, &octets[lus], octets.size() - lus);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                lus = 0; // a read error counts as an unreadable file
                break;
            }
            if (n == 0)
                break;
            const std::size_t fin = octets.find('\n', lus);
            lus += static_cast<std::size_t>(n);
            if (fin < lus) {
                lus = fin + 1;
                break;
            }
        }
        octets.resize(lus);
        if (octets.size() > kLongueurMax) {
            const char suivant = octets.back();
            octets.resize(kLongueurMax);
            ligne.coupee = octets.find_first_of("\r\n") == std::string::npos && suivant != '\n' &&
                           suivant != '\r';
        }
    }
    ::close(fd);
    return ligne;
}

// What lire_adresse gives for the line read.
Lecture examiner(const Ligne& ligne) {
    Lecture l;
    l.brut = ligne.octets;
    // The field holds one line: stop at the line end, LF or CR LF, or at a stray CR.
    std::string texte = ligne.octets.substr(0, ligne.octets.find_first_of("\r\n"));
    // As Windows' Notepad begins a file: not part of the address.
    constexpr const char kBom[] = "\xEF\xBB\xBF";
    if (texte.compare(0, 3, kBom) == 0)
        texte.erase(0, 3);
    l.adresse = garder_utf8_valide(texte);
    if (texte.empty())
        return l;

    const bool nul = texte.find('\0') != std::string::npos;
    const bool invalide = l.adresse.size() != texte.size(); // bytes dropped, a NUL among them
    const bool trop_long = g_utf8_strlen(l.adresse.data(), static_cast<gssize>(l.adresse.size())) >
                           static_cast<glong>(kLongueurChamp);
    l.alteree = nul || invalide || ligne.coupee || trop_long;
    // Short enough for the status bar at a larger text size.
    std::string pourquoi;
    if (nul) {
        pourquoi = "un octet nul dans la ligne";
    } else if (ligne.coupee) {
        pourquoi = "ligne de plus de 127 octets";
    } else if (invalide) {
        pourquoi = "octets hors UTF-8 dans la ligne";
    } else if (trop_long) {
        pourquoi = "adresse de plus de 50 caractères";
    } else if (std::string raison; !message::adresse_valide(texte, raison)) {
        // The check's sentence, continuing this one.
        if (g_str_has_suffix(raison.c_str(), "."))
            raison.pop_back();
        if (!raison.empty() && g_ascii_isupper(raison[0]))
            raison[0] = g_ascii_tolower(raison[0]);
        pourquoi = raison;
    }
    if (pourquoi.empty())
        l.expediteur = texte;
    else
        l.raison = std::string(kFichier) + " n'est pas pris comme expéditeur : " + pourquoi + ".";
    return l;
}

// Where a write to `chemin` lands: the file itself, or the end of its chain of symbolic links
// (a relative target is taken from its link's folder), so that replacing it keeps the links.
// Nothing for a chain that loops or runs too long.
std::optional<std::string> cible_des_liens(const std::string& chemin) {
    std::string cible = chemin;
    for (int sauts = 0; sauts < 40; ++sauts) {
        Chaine lien(g_file_read_link(cible.c_str(), nullptr));
        if (!lien)
            return cible;
        if (g_path_is_absolute(lien.get())) {
            cible = lien.get();
        } else {
            Chaine dossier(g_path_get_dirname(cible.c_str()));
            Chaine suite(g_build_filename(dossier.get(), lien.get(), nullptr));
            cible = suite.get();
        }
    }
    return std::nullopt;
}

} // namespace

Lecture lire_adresse(const std::string& chemin) {
    const Ligne ligne = premiere_ligne(chemin);
    if (!ligne.octets.empty())
        std::fwrite(ligne.octets.data(), 1, ligne.octets.size(), stdout);
    std::fflush(stdout);
    return examiner(ligne);
}

Lecture examiner_adresse(const std::string& chemin) {
    return examiner(premiere_ligne(chemin));
}

std::string adresse_enregistree(const std::string& chemin) {
    return examiner_adresse(chemin).expediteur;
}

bool enregistrer_adresse(const std::string& adresse, std::string& erreur,
                         const std::string& chemin_donne) {
    erreur.clear();
    // A pasted address may carry a line break: only its first line is kept, so the file
    // stays one line.
    const std::string contenu = adresse.substr(0, adresse.find_first_of("\r\n")) + "\n";
    const std::optional<std::string> cible = cible_des_liens(chemin_donne);
    if (!cible) {
        erreur = g_strerror(ELOOP);
        return false;
    }
    const std::string& chemin = *cible;

    mode_t mode = 0644;
    struct stat ancien {};
    const bool existe = ::stat(chemin.c_str(), &ancien) == 0 && S_ISREG(ancien.st_mode);
    if (existe)
        mode = ancien.st_mode & 07777;

    // A new file beside the old one, synced, then renamed over it: a failure or a crash leaves
    // the previous file whole, and GLib removes the new one when it fails.
    GError* e = nullptr;
    if (!g_file_set_contents_full(chemin.c_str(), contenu.data(),
                                  static_cast<gssize>(contenu.size()),
                                  static_cast<GFileSetContentsFlags>(
                                      G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE),
                                  static_cast<int>(mode), &e)) {
        const Erreur garde(e);
        erreur = g_strerror(code_systeme(garde.get()));
        return false;
    }
    // The mode is the old file's whatever the umask, which GLib's creation applies.
    struct stat neuf {};
    if (::stat(chemin.c_str(), &neuf) == 0 && (neuf.st_mode & 07777) != mode) {
        ::chmod(chemin.c_str(), mode);
    }
    if (existe && (neuf.st_uid != ancien.st_uid || neuf.st_gid != ancien.st_gid)) {
        if (::chown(chemin.c_str(), ancien.st_uid, ancien.st_gid) != 0) {
            // Only root can give the file back to its owner; anyone else keeps it as
            // theirs, which is harmless.
        }
    }
    return true;
}

} // namespace reglages
