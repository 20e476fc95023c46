#include "settings.h"
#include "glib_ptr.h"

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

std::function<int(essai::Etape)>& panne() {
    static std::function<int(essai::Etape)> p;
    return p;
}

// Errno value the test hook injects at this step, 0 when none.
int panne_a(essai::Etape etape) {
    return panne() ? panne()(etape) : 0;
}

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

// The new file written beside usr.txt. Unless kept, it is closed and removed on the way out,
// so a failed store leaves nothing behind.
struct FichierNeuf {
    std::string chemin;
    int fd = -1;
    bool cree = false;
    bool garde = false;

    explicit FichierNeuf(std::string modele) : chemin(std::move(modele)) {
        fd = ::mkostemp(chemin.data(), O_CLOEXEC);
        cree = fd >= 0;
    }
    FichierNeuf(const FichierNeuf&) = delete;
    FichierNeuf& operator=(const FichierNeuf&) = delete;
    ~FichierNeuf() {
        if (fd >= 0)
            ::close(fd);
        if (cree && !garde)
            ::unlink(chemin.c_str());
    }
    bool fermer() {
        int r = ::close(fd);
        fd = -1;
        return r == 0;
    }
    void garder() { garde = true; }
};

bool ecrire_tout(int fd, const std::string& donnees) {
    std::size_t fait = 0;
    while (fait < donnees.size()) {
        ssize_t n = ::write(fd, donnees.data() + fait, donnees.size() - fait);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        fait += static_cast<std::size_t>(n);
    }
    return true;
}

// Makes the rename itself durable. Best effort: the old or the new file is whole either way.
void synchroniser_dossier(const std::string& chemin) {
    Chaine dossier(g_path_get_dirname(chemin.c_str()));
    int fd = ::open(dossier.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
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

} // namespace

Lecture lire_adresse(const std::string& chemin) {
    Lecture lecture;
    lecture.brut = premiere_ligne(chemin);

    if (!lecture.brut.empty())
        std::fwrite(lecture.brut.data(), 1, lecture.brut.size(), stdout);
    std::fflush(stdout);

    // The field holds one line: stop at the line end, LF or CR LF, or at a stray CR.
    std::string ligne = lecture.brut.substr(0, lecture.brut.find_first_of("\r\n"));
    lecture.adresse = garder_utf8_valide(ligne);
    return lecture;
}

bool enregistrer_adresse(const std::string& adresse, std::string& erreur,
                         const std::string& chemin) {
    using essai::Etape;
    erreur.clear();
    // A pasted address may carry a line break: only its first line is kept, so the file
    // stays one line.
    const std::string contenu = adresse.substr(0, adresse.find_first_of("\r\n")) + "\n";

    mode_t mode = 0644;
    struct stat ancien;
    const bool existe = ::stat(chemin.c_str(), &ancien) == 0 && S_ISREG(ancien.st_mode);
    if (existe)
        mode = ancien.st_mode & 07777;

    auto echec = [&erreur](int code) {
        erreur = g_strerror(code);
        return false;
    };

    if (int code = panne_a(Etape::Creation))
        return echec(code);
    FichierNeuf neuf(chemin + ".XXXXXX");
    if (neuf.fd < 0)
        return echec(errno);

    if (::fchmod(neuf.fd, mode) != 0)
        return echec(errno);
    if (existe && (ancien.st_uid != ::geteuid() || ancien.st_gid != ::getegid())) {
        if (::fchown(neuf.fd, ancien.st_uid, ancien.st_gid) != 0) {
            // Only root can give the file back to its owner; anyone else keeps it as
            // theirs, which is harmless.
        }
    }

    if (int code = panne_a(Etape::Ecriture))
        return echec(code);
    if (!ecrire_tout(neuf.fd, contenu))
        return echec(errno);

    if (int code = panne_a(Etape::Synchro))
        return echec(code);
    if (::fsync(neuf.fd) != 0 || !neuf.fermer())
        return echec(errno);

    if (int code = panne_a(Etape::Renommage))
        return echec(code);
    if (::rename(neuf.chemin.c_str(), chemin.c_str()) != 0)
        return echec(errno);
    neuf.garder();

    synchroniser_dossier(chemin);
    return true;
}

namespace essai {

void definir_panne(std::function<int(Etape)> p) {
    panne() = std::move(p);
}

} // namespace essai

} // namespace reglages
