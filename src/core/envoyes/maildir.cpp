// The Maildir of sent messages: unique names, the write in tmp/, the move into cur/.
#include "envoyes/maildir.h"
#include "envoyes/reglages_copie.h"
#include "outils/dossier_prive.h"
#include "outils/glib_ptr.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Made 0700 if missing; one left looser (an umask, a copy) is tightened, as the program's
// other folders are.
bool creer_dossier(const std::string& chemin, std::string& erreur) {
    if (g_mkdir_with_parents(chemin.c_str(), 0700) != 0) {
        erreur = systeme("Impossible de créer le dossier", chemin, errno);
        return false;
    }
    outils::resserrer_dossier(chemin);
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

Enregistrement::Enregistrement(const std::string& dossier) : dossier_(dossier) {
    for (const char* sous : {"tmp", "new", "cur"}) {
        const Chaine chemin(g_build_filename(dossier.c_str(), sous, nullptr));
        if (!creer_dossier(chemin.get(), erreur_)) {
            return;
        }
    }
    outils::resserrer_dossier(dossier);
    nom_ = nom_unique();
    const Chaine temporaire(g_build_filename(dossier.c_str(), "tmp", nom_.c_str(), nullptr));
    temporaire_ = temporaire.get();
    fd_ = ::open(temporaire_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        erreur_ = systeme("Impossible de créer le fichier", temporaire_, errno);
    }
}

Enregistrement::~Enregistrement() {
    abandonner();
}

// The file's name goes at once; its blocks are given back when its last descriptor closes,
// which for a message of tens of MiB holds the caller for milliseconds: a worker closes it. A
// program that ends meanwhile closes it as it exits, and the file is gone all the same.
void Enregistrement::abandonner() {
    if (fd_ < 0) {
        return;
    }
    g_unlink(temporaire_.c_str());
    Objet<GTask> tache(g_task_new(nullptr, nullptr, nullptr, nullptr));
    g_task_set_task_data(tache.get(), GINT_TO_POINTER(fd_), nullptr);
    fd_ = -1;
    g_task_run_in_thread(tache.get(), [](GTask* t, gpointer, gpointer d, GCancellable*) {
        ::close(GPOINTER_TO_INT(d));
        g_task_return_boolean(t, TRUE);
    });
}

void Enregistrement::ecrire(std::string_view octets) {
    if (!entete_fini_) {
        // The header, for the Message-ID: up to its empty line, 64 KiB at most.
        constexpr std::size_t kEnteteMax = std::size_t{64} * 1024;
        const std::size_t avant = entete_.size();
        entete_.append(octets.substr(0, kEnteteMax - std::min(kEnteteMax, avant)));
        const std::size_t fin = entete_.find("\r\n\r\n", avant < 3 ? 0 : avant - 3);
        if (fin != std::string::npos) {
            entete_.resize(fin + 4);
        }
        entete_fini_ = fin != std::string::npos || entete_.size() >= kEnteteMax;
    }
    if (fd_ < 0) {
        return;
    }
    if (!tout_ecrire(fd_, octets)) {
        erreur_ = systeme("Impossible d'écrire le fichier", temporaire_, errno);
        abandonner(); // the room it took is given back now
    }
}

std::string Enregistrement::message_id() const {
    return envoyes::message_id(entete_);
}

std::string Enregistrement::terminer_ici() {
    if (fd_ < 0) {
        return std::string();
    }
    const bool ecrit = ::fsync(fd_) == 0;
    const int code = errno;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || !ecrit) {
        erreur_ = systeme("Impossible d'écrire le fichier", temporaire_, ecrit ? errno : code);
        g_unlink(temporaire_.c_str());
        return std::string();
    }
    const std::string final_nom = nom_ + ":2,S";
    const Chaine definitif(g_build_filename(dossier_.c_str(), "cur", final_nom.c_str(), nullptr));
    if (g_rename(temporaire_.c_str(), definitif.get()) != 0) {
        erreur_ = systeme("Impossible de ranger le fichier", definitif.get(), errno);
        g_unlink(temporaire_.c_str());
        return std::string();
    }
    const Chaine cur(g_build_filename(dossier_.c_str(), "cur", nullptr));
    synchroniser_dossier(cur.get());
    return definitif.get();
}

std::string enregistrer(const std::string& dossier, std::string_view message, std::string& erreur) {
    Enregistrement e(dossier);
    e.ecrire(message);
    const std::string chemin = e.terminer_ici();
    erreur = e.erreur();
    return chemin;
}

namespace {

struct Fermeture {
    std::unique_ptr<Enregistrement> enregistrement;
    std::string chemin;
    Fin fin;
};

} // namespace

void Enregistrement::terminer(std::unique_ptr<Enregistrement> enregistrement, Fin fin) {
    auto travail = std::make_unique<Fermeture>();
    travail->enregistrement = std::move(enregistrement);
    travail->fin = std::move(fin);
    Objet<GTask> tache(g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult* res, gpointer) {
            auto* t = static_cast<Fermeture*>(g_task_get_task_data(G_TASK(res)));
            if (t->fin) {
                t->fin(t->chemin, t->enregistrement->erreur());
            }
        },
        nullptr));
    g_task_set_task_data(tache.get(), travail.release(), [](gpointer d) {
        std::unique_ptr<Fermeture> libere(static_cast<Fermeture*>(d));
    });
    g_task_run_in_thread(tache.get(), [](GTask* t, gpointer, gpointer d, GCancellable*) {
        auto* w = static_cast<Fermeture*>(d);
        w->chemin = w->enregistrement->terminer_ici();
        g_task_return_boolean(t, TRUE);
    });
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
