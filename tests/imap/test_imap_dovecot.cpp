// The copy in the folder of sent messages against a real IMAP server: Debian's Dovecot,
// started here on free loopback ports with the tests' authority, its folder of sent messages
// marked \Sent and named "Éléments envoyés"; what it stored is read back by Python's imaplib.
// And the waits of the transport, against a server that never speaks.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "glib_ptr.h"
#include "smtp/certificats_de_test.h"
#include "smtp/outils_smtp.h"
#include "transport/copie_imap.h"

using imap::Issue;

namespace {

const char kMotDePasse[] = "mdp-de-dovecot";

const auto* const environnement_certificats =
    ::testing::AddGlobalTestEnvironment(new CertificatsDeTest); // gtest owns it

std::string message(const std::string& id) {
    return "From: <moi@exemple.fr>\r\nTo: <toi@exemple.fr>\r\nSubject: "
           "=?UTF-8?Q?=C3=A9t=C3=A9?=\r\n"
           "Message-ID: " +
           id +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\nDéjà l'été.\r\n.\r\nfin\r\n";
}

// Two free loopback ports in a row: TLS from the first byte, then clear with STARTTLS.
guint16 ports_libres() {
    for (int essai = 0; essai < 50; ++essai) {
        Objet<GSocket> s(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_TCP, nullptr));
        Objet<GInetAddress> boucle(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        Objet<GSocketAddress> a(g_inet_socket_address_new(boucle.get(), 0));
        if (!g_socket_bind(s.get(), a.get(), FALSE, nullptr)) {
            continue;
        }
        Objet<GSocketAddress> effective(g_socket_get_local_address(s.get(), nullptr));
        const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective.get()));
        Objet<GSocket> suivant(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
                                            G_SOCKET_PROTOCOL_TCP, nullptr));
        Objet<GSocketAddress> b(g_inet_socket_address_new(boucle.get(), port + 1));
        if (port < 65000 && g_socket_bind(suivant.get(), b.get(), FALSE, nullptr)) {
            return port;
        }
    }
    return 0;
}

bool repond(guint16 port) {
    Objet<GSocketClient> client(g_socket_client_new());
    Objet<GSocketConnection> c(
        g_socket_client_connect_to_host(client.get(), "127.0.0.1", port, nullptr, nullptr));
    return c != nullptr;
}

void executer(const std::vector<std::string>& argv) {
    std::vector<const char*> args;
    for (const std::string& a : argv) {
        args.push_back(a.c_str());
    }
    args.push_back(nullptr);
    g_spawn_sync(nullptr, const_cast<gchar**>(args.data()), nullptr, G_SPAWN_DEFAULT, nullptr,
                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

class Dovecot : public ::testing::Test {
  protected:
    void SetUp() override {
        Chaine d(g_dir_make_tmp("clientmail-dovecot-XXXXXX", nullptr));
        ASSERT_TRUE(d);
        dossier_ = d.get();
        ASSERT_TRUE(
            g_file_set_contents((dossier_ + "/mot_de_passe").c_str(), kMotDePasse, -1, nullptr));
        for (int essai = 0; essai < 3 && !pret_; ++essai) {
            port_ = ports_libres();
            ASSERT_NE(port_, 0);
            const std::string port = std::to_string(port_);
            const char* argv[] = {
                "/bin/sh",    TEST_SOURCE_DIR "/imap/dovecot.sh",   dossier_.c_str(),
                port.c_str(), CertificatsDeTest::dossier().c_str(), nullptr};
            GError* e = nullptr;
            processus_.reset(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &e));
            ASSERT_TRUE(processus_) << (e ? e->message : "");
            const gint64 limite = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
            while (g_get_monotonic_time() < limite &&
                   g_subprocess_get_identifier(processus_.get()) != nullptr) {
                if (repond(port_) && repond(port_ + 1)) {
                    pret_ = true;
                    break;
                }
                g_usleep(50000);
            }
            if (!pret_) {
                arreter(); // a port taken meanwhile: others
            }
        }
        ASSERT_TRUE(pret_) << lire_fichier(dossier_ + "/dovecot.log");
    }

    void TearDown() override {
        arreter();
        executer({"rm", "-rf", dossier_});
    }

    void arreter() {
        if (processus_) {
            g_subprocess_send_signal(processus_.get(), SIGTERM);
            g_subprocess_wait(processus_.get(), nullptr, nullptr);
            processus_.reset();
        }
    }

    transport::ReglagesImap reglages(smtp::Securite securite = smtp::Securite::Tls) const {
        transport::ReglagesImap r;
        r.compte.hote = "127.0.0.1";
        r.compte.port = securite == smtp::Securite::Tls ? port_ : port_ + 1;
        r.compte.utilisateur = "moi@exemple.fr";
        r.compte.securite = securite;
        r.compte.autorites = true;
        r.fichier_ca = CertificatsDeTest::chemin("ca.pem");
        r.delai_connexion_ms = 5000;
        r.delai_reponse_ms = 10000;
        r.intervalle_ms = 200;
        return r;
    }

    imap::Resultat copier(const transport::ReglagesImap& r, imap::Mode mode, const std::string& id,
                          const char* mot_de_passe = kMotDePasse) {
        std::string mdp = mot_de_passe;
        bool fini = false;
        imap::Resultat resultat;
        auto copie = transport::CopieImap::demarrer(r, Secret(mdp), mode, message(id), id,
                                                    [&](const imap::Resultat& res) {
                                                        resultat = res;
                                                        fini = true;
                                                    });
        EXPECT_TRUE(tourner_jusqua([&] { return fini; }));
        return resultat;
    }

    // What imaplib reads of the folder: "<size> <flags>\n<bytes>" for each message.
    std::string envoyes() const {
        const std::string port = std::to_string(port_);
        executer({SYSTEM_PYTHON, TEST_SOURCE_DIR "/imap/lire_envoyes.py", port,
                  CertificatsDeTest::chemin("ca.pem"), dossier_});
        return lire_fichier(dossier_ + "/lu");
    }

    std::string dossier_;
    guint16 port_ = 0;
    bool pret_ = false;
    Objet<GSubprocess> processus_;
};

std::string lu(const std::string& m) {
    return std::to_string(m.size()) + " \\Seen\n" + m;
}

TEST_F(Dovecot, LaCopieArriveUneFoisLueEtOctetPourOctet) {
    const imap::Resultat r = copier(reglages(), imap::Mode::Ajouter, "<un@exemple.fr>");
    ASSERT_EQ(r.issue, Issue::Copiee) << r.cause;
    EXPECT_EQ(r.dossier, "Éléments envoyés");
    EXPECT_EQ(envoyes(), lu(message("<un@exemple.fr>")));
    // The strongest mechanism both offer, through GNU SASL, the server's proof checked.
    EXPECT_NE(lire_fichier(dossier_ + "/dovecot.log").find("method=SCRAM-SHA-256"),
              std::string::npos);

    // A second message: two, none twice.
    const imap::Resultat deux = copier(reglages(), imap::Mode::Ajouter, "<deux@exemple.fr>");
    ASSERT_EQ(deux.issue, Issue::Copiee) << deux.cause;
    EXPECT_EQ(envoyes(), lu(message("<un@exemple.fr>")) + lu(message("<deux@exemple.fr>")));

    // The Message-ID is there already: nothing appended.
    const imap::Resultat encore =
        copier(reglages(), imap::Mode::ChercherPuisAjouter, "<deux@exemple.fr>");
    EXPECT_EQ(encore.issue, Issue::DejaPresente) << encore.cause;
    EXPECT_EQ(envoyes(), lu(message("<un@exemple.fr>")) + lu(message("<deux@exemple.fr>")));

    // Absent after its searches: appended.
    const imap::Resultat nouveau =
        copier(reglages(), imap::Mode::ChercherPuisAjouter, "<trois@exemple.fr>");
    EXPECT_EQ(nouveau.issue, Issue::Copiee) << nouveau.cause;
}

TEST_F(Dovecot, StartTlsSondeEtRefus) {
    const imap::Resultat r =
        copier(reglages(smtp::Securite::StartTls), imap::Mode::Ajouter, "<starttls@exemple.fr>");
    ASSERT_EQ(r.issue, Issue::Copiee) << r.cause;
    EXPECT_EQ(envoyes(), lu(message("<starttls@exemple.fr>")));

    const imap::Resultat sonde = copier(reglages(), imap::Mode::Sonder, "<x@exemple.fr>");
    EXPECT_EQ(sonde.issue, Issue::DossierTrouve) << sonde.cause;
    EXPECT_EQ(sonde.dossier, "Éléments envoyés");

    const imap::Resultat refus =
        copier(reglages(), imap::Mode::Ajouter, "<refus@exemple.fr>", "pas-le-bon");
    EXPECT_EQ(refus.issue, Issue::AuthRefusee) << refus.cause;

    transport::ReglagesImap autre = reglages();
    autre.fichier_ca = CertificatsDeTest::chemin("autre_ca.pem");
    const imap::Resultat inconnu = copier(autre, imap::Mode::Ajouter, "<ca@exemple.fr>");
    EXPECT_EQ(inconnu.issue, Issue::EchecTls) << inconnu.cause;
    EXPECT_NE(inconnu.cause.find("Certificat du serveur IMAP 127.0.0.1:"), std::string::npos)
        << inconnu.cause;
    EXPECT_EQ(envoyes(), lu(message("<starttls@exemple.fr>")));
}

// A server that takes the connection and never greets: the wait ends, the loop kept turning.
TEST(TransportImap, AccueilQuiNeVientPas) {
    Objet<GSocketListener> ecoute(g_socket_listener_new());
    const guint16 port = g_socket_listener_add_any_inet_port(ecoute.get(), nullptr, nullptr);
    ASSERT_NE(port, 0);
    transport::ReglagesImap r;
    r.compte.hote = "127.0.0.1";
    r.compte.port = port;
    r.compte.utilisateur = "moi@exemple.fr";
    r.compte.securite = smtp::Securite::StartTls;
    r.delai_reponse_ms = 800;
    bool fini = false;
    imap::Resultat resultat;
    int tours = 0;
    const gint64 debut = g_get_monotonic_time();
    std::string mdp = kMotDePasse;
    auto copie =
        transport::CopieImap::demarrer(r, Secret(mdp), imap::Mode::Ajouter, message("<x@y>"),
                                       "<x@y>", [&](const imap::Resultat& res) {
                                           resultat = res;
                                           fini = true;
                                       });
    plus_tard(100, [&] { ++tours; });
    ASSERT_TRUE(tourner_jusqua([&] { return fini; }));
    EXPECT_EQ(resultat.issue, Issue::DelaiDepasse) << resultat.cause;
    EXPECT_EQ(resultat.cause, "Délai dépassé pendant l'accueil du serveur IMAP.");
    EXPECT_GE(g_get_monotonic_time() - debut, 700 * 1000);
    EXPECT_EQ(tours, 1);
}

// Destroyed while it waits: nothing is called afterwards.
TEST(TransportImap, DetruiteSansRappel) {
    Objet<GSocketListener> ecoute(g_socket_listener_new());
    const guint16 port = g_socket_listener_add_any_inet_port(ecoute.get(), nullptr, nullptr);
    transport::ReglagesImap r;
    r.compte.hote = "127.0.0.1";
    r.compte.port = port;
    r.compte.securite = smtp::Securite::StartTls;
    bool appele = false;
    auto copie = transport::CopieImap::demarrer(r, Secret(), imap::Mode::Ajouter, "x", "<x@y>",
                                                [&](const imap::Resultat&) { appele = true; });
    plus_tard(200, [&] { copie.reset(); });
    tourner_jusqua([&] { return !copie; });
    bool fin_du_test = false;
    plus_tard(500, [&] { fin_du_test = true; });
    tourner_jusqua([&] { return fin_du_test; });
    EXPECT_FALSE(appele);
}

} // namespace
