// Work taken off the main loop: SCRAM's key derivation on a worker thread, the send cancelled
// or dropped while it runs (the thread keeps what it uses until it returns), and the `ca` file,
// loaded off the main loop and refused when it cannot be a list of authorities.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "outils/glib_ptr.h"
#include "reglages/relais.h"
#include "outils/secret.h"
#include "smtp/outils_smtp.h"
#include "transport/envoi.h"

using smtp::Issue;

namespace {

// A relay on a thread of its own that takes SCRAM-SHA-256 as far as its first challenge, with
// `iterations` rounds asked, then waits for the client's proof until the client closes.
class RelaisScram {
  public:
    explicit RelaisScram(unsigned iterations) : iterations_(iterations) {
        ecoute_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(ecoute_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            listen(ecoute_, 1) == 0 &&
            getsockname(ecoute_, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
            port = ntohs(a.sin_port);
            fil_ = std::thread([this] { servir(); });
        }
    }
    ~RelaisScram() {
        shutdown(ecoute_, SHUT_RDWR);
        if (fil_.joinable()) {
            fil_.join();
        }
        close(ecoute_);
    }

    guint16 port = 0;
    std::atomic<bool> defi_envoye{false};  // the challenge asking for the rounds is going out
    std::atomic<bool> preuve_recue{false}; // the client answered it
    std::atomic<bool> client_parti{false}; // the client closed the connection
    std::atomic<bool> defi_parti{false};   // the challenge is in the client's receive queue
    std::atomic<guint16> port_client{0};   // the client's end of the connection

    // The challenge went out and the client has read it: nothing is left in the client's
    // receive queue (the kernel's, /proc/net/tcp). On loopback the bytes are in that queue when
    // the relay's send returns. The client starts the derivation as it reads the challenge.
    bool defi_lu() const {
        if (!defi_parti.load()) {
            return false;
        }
        std::ifstream tcp("/proc/net/tcp");
        std::string ligne;
        std::getline(tcp, ligne); // the column names
        while (std::getline(tcp, ligne)) {
            unsigned sl = 0, local = 0, port_local = 0, distant = 0, port_distant = 0;
            unsigned etat = 0, a_envoyer = 0, a_lire = 0;
            if (std::sscanf(ligne.c_str(), " %u: %8X:%4X %8X:%4X %2X %8X:%8X", &sl, &local,
                            &port_local, &distant, &port_distant, &etat, &a_envoyer,
                            &a_lire) == 8 &&
                port_local == port_client.load() && port_distant == port) {
                return a_lire == 0;
            }
        }
        return false;
    }

  private:
    void servir() {
        sockaddr_in pair{};
        socklen_t taille = sizeof pair;
        const int c = accept(ecoute_, reinterpret_cast<sockaddr*>(&pair), &taille);
        if (c < 0) {
            return;
        }
        port_client = ntohs(pair.sin_port);
        std::string recu;
        auto ligne = [&]() -> std::string {
            char tampon[512];
            for (;;) {
                const std::size_t lf = recu.find('\n');
                if (lf != std::string::npos) {
                    std::string l = recu.substr(0, lf);
                    recu.erase(0, lf + 1);
                    return l;
                }
                const ssize_t k = recv(c, tampon, sizeof tampon, 0);
                if (k <= 0) {
                    return std::string(1, '\0'); // closed
                }
                recu.append(tampon, static_cast<std::size_t>(k));
            }
        };
        auto dire = [&](const std::string& texte) { send(c, texte.data(), texte.size(), 0); };
        dire("220 relais.test ESMTP\r\n");
        ligne(); // EHLO
        dire("250-relais.test\r\n250 AUTH SCRAM-SHA-256\r\n");
        const std::string auth = ligne(); // AUTH SCRAM-SHA-256 <client-first>
        const std::size_t espace = auth.rfind(' ');
        std::string b64 = auth.substr(espace + 1);
        while (!b64.empty() && (b64.back() == '\r' || b64.back() == '\n')) {
            b64.pop_back();
        }
        gsize n = 0;
        Chaine premier(reinterpret_cast<gchar*>(g_base64_decode(b64.c_str(), &n)));
        const std::string client_first(premier.get(), n);
        const std::size_t r = client_first.find(",r=");
        const std::string nonce = r == std::string::npos ? "x" : client_first.substr(r + 3);
        const std::string serveur_first =
            "r=" + nonce + "srv,s=QSXCR+Q6sek8bf92,i=" + std::to_string(iterations_);
        Chaine defi(g_base64_encode(reinterpret_cast<const guchar*>(serveur_first.data()),
                                    serveur_first.size()));
        // Set before the challenge goes: the client reading it is what wakes the test's loop,
        // which must find the flag then, not only once the proof has woken it again.
        defi_envoye = true;
        dire("334 " + std::string(defi.get()) + "\r\n");
        defi_parti = true;
        // The test's main loop waits on these flags: woken, it looks at them again.
        g_main_context_wakeup(nullptr);
        const std::string preuve = ligne();
        preuve_recue = preuve != std::string(1, '\0');
        while (ligne() != std::string(1, '\0')) {
        }
        client_parti = true;
        g_main_context_wakeup(nullptr);
        close(c);
    }

    unsigned iterations_;
    int ecoute_ = -1;
    std::thread fil_;
};

reglages::Parametres parametres(guint16 port) {
    reglages::Parametres p;
    p.hote = "127.0.0.1";
    p.port = port;
    p.expediteur = "expediteur@exemple.fr";
    p.ehlo_ident = "127.0.0.1";
    // A login in clear to this machine, as chosen: no certificate to make for these tests.
    p.securite = reglages::Securite::Aucune;
    p.utilisateur = "alice@exemple.fr";
    return p;
}

Secret mot_de_passe() {
    std::string texte = "Mdp-d'essai:Zq8#rT5!vW";
    return Secret(texte);
}

// Lets the main loop run for `ms` milliseconds: a worker thread still at work finishes.
void laisser_tourner(guint ms) {
    bool fini = false;
    plus_tard(ms, [&] { fini = true; });
    tourner_jusqua([&] { return fini; });
}

// The user gives up, or closes the window, while the key is being derived (600 000 rounds take
// a good part of a second): the outcome comes at once, the proof never goes out, and the
// thread finishes on what it holds. Run under AddressSanitizer or valgrind, a use of what the
// send freed would show here.
TEST(HorsBoucle, EnvoiArretePendantLaDerivationScram) {
    for (const bool detruire : {false, true}) {
        SCOPED_TRACE(detruire ? "Envoi détruit" : "Envoi annulé");
        RelaisScram relais(600000);
        ASSERT_NE(relais.port, 0);
        std::optional<smtp::Resultat> fin;
        std::unique_ptr<transport::Envoi> envoi = transport::Envoi::demarrer(
            parametres(relais.port), mot_de_passe(), {"bob@exemple.fr", "Objet", "Corps\n"},
            nullptr, [&](const smtp::Resultat& r) { fin = r; });
        // Cancelled as soon as the challenge is read, the derivation under way: a fixed pause
        // would outlast the derivation on a busy machine, and the proof would go out first.
        ASSERT_TRUE(tourner_jusqua([&] { return relais.defi_lu(); }));
        if (detruire) {
            envoi.reset();
        } else {
            envoi->annuler();
            ASSERT_TRUE(tourner_jusqua([&] { return fin.has_value(); }));
            EXPECT_EQ(fin->issue, Issue::Annule);
            envoi.reset();
        }
        ASSERT_TRUE(tourner_jusqua([&] { return relais.client_parti.load(); }));
        EXPECT_FALSE(relais.preuve_recue.load());
        laisser_tourner(1500);
    }
}

// The step taken on the worker thread gives the same proof as before: a relay that checks it
// (GNU SASL's own server) accepts the login at the highest count of rounds allowed.
TEST(HorsBoucle, ScramAuPlusGrandNombreDeTours) {
    ServeurSmtp serveur({"--auth", "SCRAM-SHA-256", "--auth-en-clair", "--utilisateur",
                         "alice@exemple.fr", "--iterations", "600000"},
                        {{"CLIENTMAIL_TEST_MOT_DE_PASSE", "Mdp-d'essai:Zq8#rT5!vW"}});
    ASSERT_NE(serveur.port, 0);
    std::optional<smtp::Resultat> fin;
    std::unique_ptr<transport::Envoi> envoi = transport::Envoi::demarrer(
        parametres(serveur.port), mot_de_passe(), {"bob@exemple.fr", "Objet", "Corps\n"}, nullptr,
        [&](const smtp::Resultat& r) { fin = r; });
    ASSERT_TRUE(tourner_jusqua([&] { return fin.has_value(); }));
    EXPECT_EQ(fin->issue, Issue::Succes) << fin->cause;
    EXPECT_EQ(serveur.champ(1, "auth"), "SCRAM-SHA-256 alice@exemple.fr");
}

// A `ca` setting that names something else than a list of authorities ends the send before
// anything is sent, with a reason that says what to check; loading it never holds the window.
TEST(HorsBoucle, FichierCaRefuse) {
    Chaine dossier(g_dir_make_tmp("clientmail-ca-XXXXXX", nullptr));
    const std::string gros = std::string(dossier.get()) + "/gros.pem";
    ASSERT_TRUE(
        g_file_set_contents(gros.c_str(), std::string(5 * 1024 * 1024, 'A').c_str(), -1, nullptr));
    const struct {
        std::string fichier;
        std::string cause;
    } cas[] = {
        {gros, "Le fichier des autorités de confiance «\u00a0" + gros +
                   "\u00a0» est bien trop gros pour une liste de certificats (5 Mio, pour 4 Mio au "
                   "plus). Vérifiez le réglage «\u00a0ca\u00a0» de relais.conf : il doit nommer le "
                   "fichier "
                   "PEM des autorités du serveur d'envoi."},
        {dossier.get(),
         "Le fichier des autorités de confiance «\u00a0" + std::string(dossier.get()) +
             "\u00a0» n'est pas un fichier ordinaire. Vérifiez le réglage «\u00a0ca\u00a0» de "
             "relais.conf."},
    };
    for (const auto& c : cas) {
        // No relay listens there: the refusal comes before any connection.
        reglages::Parametres p = parametres(9);
        p.securite = reglages::Securite::StartTls;
        p.fichier_ca = c.fichier;
        std::optional<smtp::Resultat> fin;
        std::unique_ptr<transport::Envoi> envoi =
            transport::Envoi::demarrer(p, mot_de_passe(), {"bob@exemple.fr", "Objet", "Corps\n"},
                                       nullptr, [&](const smtp::Resultat& r) { fin = r; });
        ASSERT_TRUE(tourner_jusqua([&] { return fin.has_value(); }));
        EXPECT_EQ(fin->issue, Issue::RelaisMalConfigure);
        EXPECT_EQ(fin->cause, c.cause);
    }
    g_remove(gros.c_str());
    g_rmdir(dossier.get());
}

} // namespace
