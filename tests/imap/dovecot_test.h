// Debian's Dovecot for the tests (tests/imap/dovecot.sh), on two free loopback ports of its
// own, so that tests run in parallel: TLS from the first byte on port_tls(), clear with
// STARTTLS on port_tls() + 1, and a server without any TLS at kHoteSansTls, port_clair(). Its
// users: "moi@exemple.fr", and "archives@exemple.fr" (a receiving login set apart from
// sending's). Stopped, and its folder removed, with the object. Started with the introspection
// endpoint of the tests' authorization server (tests/oauth/serveur_oauth.py), it also takes that
// server's access tokens (XOAUTH2, OAUTHBEARER) for the user they were given to.
#pragma once

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <csignal>
#include <string>
#include <vector>

#include "outils/glib_ptr.h"

class ServeurDovecot {
  public:
    static constexpr const char* kMotDePasse = "mdp-de-dovecot"; // of "moi@exemple.fr"
    static constexpr const char* kArchives = "archives@exemple.fr";
    static constexpr const char* kMotDePasseArchives = "mdp-des-archives";
    static constexpr const char* kHoteSansTls = "127.0.0.2";

    // `certificats`: the folder of tests/smtp/certificats.sh. False when it would not start.
    bool demarrer(const std::string& certificats, const std::string& introspection = "") {
        certificats_ = certificats;
        Chaine d(g_dir_make_tmp("clientmail-dovecot-XXXXXX", nullptr));
        if (!d) {
            return false;
        }
        dossier_ = d.get();
        g_file_set_contents((dossier_ + "/mot_de_passe").c_str(), kMotDePasse, -1, nullptr);
        g_file_set_contents((dossier_ + "/mot_de_passe." + kArchives).c_str(), kMotDePasseArchives,
                            -1, nullptr);
        for (int essai = 0; essai < 3; ++essai) {
            port_ = ports_libres();
            const std::string port = std::to_string(port_);
            const char* argv[] = {"/bin/sh",
                                  TEST_SOURCE_DIR "/imap/dovecot.sh",
                                  dossier_.c_str(),
                                  port.c_str(),
                                  certificats.c_str(),
                                  introspection.c_str(),
                                  nullptr};
            processus_.reset(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, nullptr));
            const gint64 limite = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
            while (processus_ && g_get_monotonic_time() < limite &&
                   g_subprocess_get_identifier(processus_.get()) != nullptr) {
                if (repond(port_) && repond(port_ + 1) && repond(port_ + 1, kHoteSansTls)) {
                    return true;
                }
                g_usleep(50000);
            }
            arreter(); // a port taken meanwhile: others
        }
        return false;
    }

    ~ServeurDovecot() {
        arreter();
        if (!dossier_.empty()) {
            const char* argv[] = {"rm", "-rf", dossier_.c_str(), nullptr};
            g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    }

    guint16 port_tls() const { return port_; }
    guint16 port_clair() const { return port_ + 1; }
    std::string journal() const { return lire(dossier_ + "/dovecot.log"); }

    // What Python's imaplib reads of the user's "Éléments envoyés": "<size> <flags>\n<bytes>"
    // for each message, in order.
    std::string envoyes(const std::string& utilisateur = "moi@exemple.fr") const {
        const std::string port = std::to_string(port_);
        const std::string ca = certificats_ + "/ca.pem";
        const char* argv[] = {SYSTEM_PYTHON,    TEST_SOURCE_DIR "/imap/lire_envoyes.py",
                              port.c_str(),     ca.c_str(),
                              dossier_.c_str(), utilisateur.c_str(),
                              nullptr};
        g_unlink((dossier_ + "/lu").c_str());
        g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr);
        return lire(dossier_ + "/lu");
    }

    // As envoyes() says one message of these bytes, flagged \Seen.
    static std::string vu(const std::string& message) {
        return std::to_string(message.size()) + " \\Seen\n" + message;
    }

  private:
    void arreter() {
        if (processus_) {
            g_subprocess_send_signal(processus_.get(), SIGTERM);
            g_subprocess_wait(processus_.get(), nullptr, nullptr);
            processus_.reset();
        }
    }

    static std::string lire(const std::string& chemin) {
        gchar* contenu = nullptr;
        gsize taille = 0;
        if (!g_file_get_contents(chemin.c_str(), &contenu, &taille, nullptr)) {
            return std::string();
        }
        std::string s(contenu, taille);
        g_free(contenu);
        return s;
    }

    static bool repond(guint16 port, const char* hote = "127.0.0.1") {
        Objet<GSocketClient> client(g_socket_client_new());
        Objet<GSocketConnection> c(
            g_socket_client_connect_to_host(client.get(), hote, port, nullptr, nullptr));
        return c != nullptr;
    }

    // Two free loopback ports in a row.
    static guint16 ports_libres() {
        Objet<GInetAddress> boucle(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        for (int essai = 0; essai < 50; ++essai) {
            Objet<GSocket> s(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
                                          G_SOCKET_PROTOCOL_TCP, nullptr));
            Objet<GSocketAddress> a(g_inet_socket_address_new(boucle.get(), 0));
            if (!s || !g_socket_bind(s.get(), a.get(), FALSE, nullptr)) {
                continue;
            }
            Objet<GSocketAddress> effective(g_socket_get_local_address(s.get(), nullptr));
            const guint16 port =
                g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective.get()));
            Objet<GSocket> suivant(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
                                                G_SOCKET_PROTOCOL_TCP, nullptr));
            Objet<GSocketAddress> b(g_inet_socket_address_new(boucle.get(), port + 1));
            if (port < 65000 && g_socket_bind(suivant.get(), b.get(), FALSE, nullptr)) {
                return port;
            }
        }
        return 0;
    }

    std::string dossier_, certificats_;
    guint16 port_ = 0;
    Objet<GSubprocess> processus_;
};
