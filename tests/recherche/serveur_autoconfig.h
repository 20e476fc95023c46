// The tests' HTTPS server of autoconfig files (tests/recherche/serveur_autoconfig.py), on a free
// loopback port of its own, stopped with the object; its certificate is made for the test
// domains by tests/recherche/certificats_domaines.sh.
#pragma once

#include <gio/gio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "outils/glib_ptr.h"

// `options`: the certificate and key files, or "--clair" for plain HTTP. `port` stays 0 when it
// did not start.
class ServeurAutoconfig {
  public:
    explicit ServeurAutoconfig(const std::vector<std::string>& options) {
        std::vector<const gchar*> argv = {SYSTEM_PYTHON,
                                          TEST_SOURCE_DIR "/recherche/serveur_autoconfig.py"};
        for (const auto& o : options) {
            argv.push_back(o.c_str());
        }
        argv.push_back(nullptr);
        GError* e = nullptr;
        processus_.reset(g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &e));
        Erreur erreur(e);
        if (!processus_) {
            return;
        }
        Objet<GDataInputStream> sortie(
            g_data_input_stream_new(g_subprocess_get_stdout_pipe(processus_.get())));
        Chaine ligne(g_data_input_stream_read_line(sortie.get(), nullptr, nullptr, nullptr));
        if (ligne) {
            port = static_cast<guint16>(std::atoi(ligne.get()));
        }
    }
    ~ServeurAutoconfig() {
        if (processus_) {
            g_subprocess_force_exit(processus_.get());
            g_subprocess_wait(processus_.get(), nullptr, nullptr);
        }
    }
    guint16 port = 0;

  private:
    Objet<GSubprocess> processus_;
};
