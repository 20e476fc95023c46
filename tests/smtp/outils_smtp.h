// What the SMTP tests share: running the main loop, files of the tests, and aiosmtpd in its
// own process (tests/smtp/serveur_aiosmtpd.py).
#pragma once

#include <gio/gio.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "outils/glib_ptr.h"

// Runs the main loop until `fini` holds. The guard only stops a hung test; nothing is timed.
inline bool tourner_jusqua(const std::function<bool()>& fini) {
    // The timer writes here through a pointer, so the source has to be destroyed before this
    // function returns.
    bool expire = false;
    Objet<GSource> garde(nullptr);
    GSource* source = g_timeout_source_new_seconds(20);
    g_source_set_callback(
        source,
        [](gpointer d) {
            *static_cast<bool*>(d) = true;
            return G_SOURCE_REMOVE;
        },
        &expire, nullptr);
    g_source_attach(source, nullptr);
    while (!fini() && !expire) {
        // Blocks until something is ready instead of spinning. The guard is itself a source of
        // this loop, so it wakes the wait when nothing else does.
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_destroy(source);
    g_source_unref(source);
    // False means that the 20 seconds ran out, which callers treat as a failure.
    return !expire;
}

// Lets whatever is already due run, so a second call of `fin` would show.
inline void vider_boucle() {
    // Stops at the first turn that finds nothing to run; the limit of 50 is for a source that is
    // always ready.
    for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

inline void plus_tard(guint delai_ms, std::function<void()> action) {
    // The action must outlive this call, so it moves to the heap. The source's destroy function
    // deletes it, after its single run or if the source is removed earlier.
    auto* tache = std::make_unique<std::function<void()>>(std::move(action)).release();
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delai_ms,
        [](gpointer d) {
            (*static_cast<std::function<void()>*>(d))();
            return G_SOURCE_REMOVE;
        },
        tache, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// Removes a folder of the tests and the files in it.
inline void supprimer_dossier(const std::string& dossier) {
    // The name is empty when the folder was never made.
    if (dossier.empty()) {
        return;
    }
    Objet<GFile> d(g_file_new_for_path(dossier.c_str()));
    Objet<GFileEnumerator> e(g_file_enumerate_children(d.get(), G_FILE_ATTRIBUTE_STANDARD_NAME,
                                                       G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    // The enumerator is null when the folder cannot be opened, and the loop is then skipped.
    // Otherwise the exit is the break at the end of the list or on an error.
    while (e) {
        GFileInfo* info = g_file_enumerator_next_file(e.get(), nullptr, nullptr);
        if (info == nullptr) {
            break;
        }
        Objet<GFileInfo> garde(info);
        Objet<GFile> f(g_file_get_child(d.get(), g_file_info_get_name(info)));
        // Errors are ignored, and a subfolder that holds files is not removed: the tests' folders
        // are expected to be flat.
        g_file_delete(f.get(), nullptr, nullptr);
    }
    g_file_delete(d.get(), nullptr, nullptr);
}

// A file that is missing or unreadable gives an empty string, the same as an empty file. A caller
// that must tell them apart needs another check.
inline std::string lire_fichier(const std::string& chemin) {
    gchar* contenu = nullptr;
    gsize taille = 0;
    if (!g_file_get_contents(chemin.c_str(), &contenu, &taille, nullptr)) {
        return std::string();
    }
    Chaine garde(contenu);
    return std::string(contenu, taille);
}

// Removes every final CR and LF, not just one pair: "a\r\n\n" becomes "a". Line ends inside the
// text stay.
inline std::string sans_fins_de_ligne_finales(std::string texte) {
    while (!texte.empty() && (texte.back() == '\n' || texte.back() == '\r')) {
        texte.pop_back();
    }
    return texte;
}

// aiosmtpd in its own process, killed when this goes out of scope whatever happens.
class ServeurSmtp {
  public:
    // `environnement`: variables set for the server alone (the test password, for one).
    // `script`: another server built on this one, taking the same first argument.
    explicit ServeurSmtp(const std::vector<std::string>& options,
                         const std::vector<std::pair<std::string, std::string>>& environnement = {},
                         const char* script = TEST_SOURCE_DIR "/smtp/serveur_aiosmtpd.py") {
        Chaine dossier(g_dir_make_tmp("clientmail-smtp-XXXXXX", nullptr));
        dossier_ = dossier.get();
        // These pointers refer to the strings of `dossier_` and `options`, which must stay
        // unchanged until the process is started. The folder comes first, and the test later reads
        // the server's files from it.
        std::vector<const gchar*> argv = {SYSTEM_PYTHON, script, dossier_.c_str()};
        for (const std::string& o : options) {
            argv.push_back(o.c_str());
        }
        argv.push_back(nullptr);
        Objet<GSubprocessLauncher> lanceur(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
            G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE)));
        for (const auto& [nom, valeur] : environnement) {
            g_subprocess_launcher_setenv(lanceur.get(), nom.c_str(), valeur.c_str(), TRUE);
        }
        GError* e = nullptr;
        processus_.reset(g_subprocess_launcher_spawnv(lanceur.get(), argv.data(), &e));
        Erreur erreur(e);
        // When the start fails, `port` keeps its 0, which is how a test learns of it.
        if (!processus_) {
            return;
        }
        Objet<GDataInputStream> sortie(
            g_data_input_stream_new(g_subprocess_get_stdout_pipe(processus_.get())));
        bool lu = false;
        std::string ligne;
        // The server's first line of output is its port. Reading it asynchronously lets the guard
        // of tourner_jusqua end the wait if no line comes.
        g_data_input_stream_read_line_async(
            sortie.get(), G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer d) {
                Chaine l(g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), res,
                                                              nullptr, nullptr));
                auto* resultat = static_cast<std::pair<bool*, std::string*>*>(d);
                if (l) {
                    *resultat->second = l.get();
                }
                *resultat->first = true;
            },
            &attente_);
        // Setting this after the read has started is early enough: the callback runs from the main
        // loop, which only turns below.
        attente_ = {&lu, &ligne};
        if (tourner_jusqua([&] { return lu; })) {
            // A line "8025" gives port 8025; an empty line or one that is not a number gives 0, as
            // for a server that did not start.
            port = static_cast<guint16>(std::atoi(ligne.c_str()));
        }
    }

    ~ServeurSmtp() {
        // The server is killed and waited for before its folder is removed, so it cannot write
        // another file there meanwhile.
        if (processus_) {
            g_subprocess_force_exit(processus_.get());
            g_subprocess_wait(processus_.get(), nullptr, nullptr);
        }
        supprimer_dossier(dossier_);
    }

    std::string champ(int numero, const char* nom) const {
        return lire_fichier(dossier_ + "/" + std::to_string(numero) + "." + nom);
    }
    std::string fichier(const char* nom) const { return lire_fichier(dossier_ + "/" + nom); }
    // Where the server stored that field of message `numero`.
    std::string chemin(int numero, const char* nom) const {
        return dossier_ + "/" + std::to_string(numero) + "." + nom;
    }

    guint16 port = 0;

  private:
    std::string dossier_;
    Objet<GSubprocess> processus_;
    std::pair<bool*, std::string*> attente_{nullptr, nullptr};
};
