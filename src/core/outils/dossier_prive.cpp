#include "outils/dossier_prive.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace outils {

bool dossier_prive(const std::string& dossier, std::string& raison) {
    if (g_mkdir_with_parents(dossier.c_str(), 0700) != 0) {
        raison = g_strerror(errno);
        return false;
    }
    resserrer_dossier(dossier);
    return true;
}

std::string dossier_reglages() {
    gchar* d = g_build_filename(g_get_user_config_dir(), "clientmail", nullptr);
    std::string chemin = d;
    g_free(d);
    return chemin;
}

void resserrer_dossier(const std::string& dossier) {
    // The folder that was opened is the one changed: a name swapped meanwhile changes nothing.
    const int fd = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return; // missing, or a link to a folder: the person's choice, used as it is
    struct stat st {
    }, courant{};
    const bool ici = ::stat(".", &courant) == 0;
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 &&
        !(ici && courant.st_dev == st.st_dev && courant.st_ino == st.st_ino)) {
        if (::fchmod(fd, st.st_mode & 07700) != 0) {
            // Kept as it is: reading and writing in it still work.
        }
    }
    ::close(fd);
}

} // namespace outils
