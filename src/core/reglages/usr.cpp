// usr.txt: its one line read without waiting on a writer, echoed at the quick configuration's
// opening, and replaced atomically.
#include "reglages/usr.h"
#include "outils/glib_ptr.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

// The first line of `chemin`, at most kLongueurMax bytes with its LF; empty when it is not a
// regular file that can be read. Opened without blocking: a FIFO, a device or a directory named
// usr.txt must not hold the window that asked for it.
std::string premiere_ligne(const std::string& chemin) {
    const int fd = ::open(chemin.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st;
    std::string ligne;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        ligne.resize(kLongueurMax);
        std::size_t lus = 0;
        while (lus < ligne.size()) {
            const ssize_t n = ::read(fd, &ligne[lus], ligne.size() - lus);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                lus = 0; // a read error counts as an unreadable file
                break;
            }
            if (n == 0)
                break;
            const std::size_t fin = ligne.find('\n', lus);
            lus += static_cast<std::size_t>(n);
            if (fin < lus) {
                lus = fin + 1;
                break;
            }
        }
        ligne.resize(lus);
    }
    ::close(fd);
    return ligne;
}

// The field holds one line: stop at the line end, LF or CR LF, or at a stray CR.
std::string adresse_de(const std::string& brut) {
    return garder_utf8_valide(brut.substr(0, brut.find_first_of("\r\n")));
}

} // namespace

Lecture lire_adresse(const std::string& chemin) {
    Lecture lecture;
    lecture.brut = premiere_ligne(chemin);

    if (!lecture.brut.empty())
        std::fwrite(lecture.brut.data(), 1, lecture.brut.size(), stdout);
    std::fflush(stdout);

    lecture.adresse = adresse_de(lecture.brut);
    return lecture;
}

std::string adresse_enregistree(const std::string& chemin) {
    return adresse_de(premiere_ligne(chemin));
}

bool enregistrer_adresse(const std::string& adresse, std::string& erreur,
                         const std::string& chemin) {
    erreur.clear();
    // A pasted address may carry a line break: only its first line is kept, so the file
    // stays one line.
    const std::string contenu = adresse.substr(0, adresse.find_first_of("\r\n")) + "\n";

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
