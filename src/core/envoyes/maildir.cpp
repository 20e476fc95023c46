// The Maildir of sent messages: unique names, the write in tmp/, the move into cur/.
#include "envoyes/maildir.h"
#include "outils/glib_ptr.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace envoyes {

namespace {

// "1767400000.M123456P4242Q1.poste": the Maildir way (seconds, microseconds, process, a count
// of this process's deliveries, host), unique however many are written in a second.
std::string nom_unique() {
    static std::atomic<unsigned> compte{0};
    const gint64 maintenant = g_get_real_time();
    std::string hote = g_get_host_name();
    std::string propre;
    for (char c : hote) {
        // "/" and ":" cannot be in the name: written as Maildir readers expect.
        propre += c == '/'   ? std::string("\\057")
                  : c == ':' ? std::string("\\072")
                             : std::string(1, c);
    }
    return std::to_string(maintenant / G_USEC_PER_SEC) + ".M" +
           std::to_string(maintenant % G_USEC_PER_SEC) + "P" + std::to_string(getpid()) + "Q" +
           std::to_string(++compte) + "." + propre;
}

std::string systeme(const std::string& quoi, const std::string& chemin, int code) {
    const Chaine affiche(g_filename_display_name(chemin.c_str()));
    return quoi + " « " + affiche.get() + " » : " + g_strerror(code);
}

bool creer_dossier(const std::string& chemin, std::string& erreur) {
    if (g_mkdir_with_parents(chemin.c_str(), 0700) != 0) {
        erreur = systeme("Impossible de créer le dossier", chemin, errno);
        return false;
    }
    return true;
}

bool tout_ecrire(int fd, std::string_view octets) {
    while (!octets.empty()) {
        const ssize_t n = ::write(fd, octets.data(), octets.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        octets.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The directory's entry for the new file reaches the disk too.
void synchroniser_dossier(const std::string& chemin) {
    const int fd = ::open(chemin.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::string dossier_par_defaut() {
    const Chaine chemin(g_build_filename(g_get_user_data_dir(), "clientmail", "envoyes", nullptr));
    return chemin.get();
}

std::string enregistrer(const std::string& dossier, std::string_view message, std::string& erreur) {
    for (const char* sous : {"tmp", "new", "cur"}) {
        const Chaine chemin(g_build_filename(dossier.c_str(), sous, nullptr));
        if (!creer_dossier(chemin.get(), erreur)) {
            return std::string();
        }
    }
    const std::string nom = nom_unique();
    const Chaine temporaire(g_build_filename(dossier.c_str(), "tmp", nom.c_str(), nullptr));
    const std::string final_nom = nom + ":2,S";
    const Chaine definitif(g_build_filename(dossier.c_str(), "cur", final_nom.c_str(), nullptr));
    const int fd = ::open(temporaire.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        erreur = systeme("Impossible de créer le fichier", temporaire.get(), errno);
        return std::string();
    }
    const bool ecrit = tout_ecrire(fd, message) && ::fsync(fd) == 0;
    const int code = errno;
    if (::close(fd) != 0 || !ecrit) {
        erreur = systeme("Impossible d'écrire le fichier", temporaire.get(), ecrit ? errno : code);
        g_unlink(temporaire.get());
        return std::string();
    }
    if (g_rename(temporaire.get(), definitif.get()) != 0) {
        erreur = systeme("Impossible de ranger le fichier", definitif.get(), errno);
        g_unlink(temporaire.get());
        return std::string();
    }
    const Chaine cur(g_build_filename(dossier.c_str(), "cur", nullptr));
    synchroniser_dossier(cur.get());
    return definitif.get();
}

namespace {

struct Travail {
    std::string dossier;
    std::string message;
    std::string chemin;
    std::string erreur;
    Fin fin;
};

} // namespace

void enregistrer_en_fond(std::string dossier, std::string message, Fin fin) {
    auto travail = std::make_unique<Travail>();
    travail->dossier = std::move(dossier);
    travail->message = std::move(message);
    travail->fin = std::move(fin);
    Objet<GTask> tache(g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult* res, gpointer) {
            auto* t = static_cast<Travail*>(g_task_get_task_data(G_TASK(res)));
            if (t->fin) {
                t->fin(t->chemin, t->erreur);
            }
        },
        nullptr));
    g_task_set_task_data(tache.get(), travail.release(), [](gpointer d) {
        std::unique_ptr<Travail> libere(static_cast<Travail*>(d));
    });
    g_task_run_in_thread(tache.get(), [](GTask* t, gpointer, gpointer d, GCancellable*) {
        auto* w = static_cast<Travail*>(d);
        w->chemin = enregistrer(w->dossier, w->message, w->erreur);
        g_task_return_boolean(t, TRUE);
    });
}

} // namespace envoyes
