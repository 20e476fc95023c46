// The copy in the folder of sent messages against a real IMAP server: Debian's Dovecot,
// started here on free loopback ports with the tests' authority, its folder of sent messages
// marked \Sent and named "Éléments envoyés"; what it stored is read back by Python's imaplib.
// A user of the tests' authorization server logs in with its access tokens, which Dovecot checks
// there. And the waits of the transport, against a server that never speaks.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "../oauth/outils_oauth.h"
#include "outils/glib_ptr.h"
#include "imap/dovecot_test.h"
#include "smtp/certificats_de_test.h"
#include "smtp/outils_smtp.h"
#include "recherche/sonde_imap.h"
#include "transport/copie_imap.h"

using imap::Issue;

namespace {

const char* const kMotDePasse = ServeurDovecot::kMotDePasse;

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

// The message as the record of sent messages keeps it, a file the copy reads; removed with
// the test's folder.
std::string garde(const std::string& octets) {
    static const std::string dossier = [] {
        const Chaine d(g_dir_make_tmp("copie-imap-XXXXXX", nullptr));
        return std::string(d.get());
    }();
    static int compte = 0;
    const std::string chemin = dossier + "/" + std::to_string(++compte) + ":2,S";
    EXPECT_TRUE(g_file_set_contents(chemin.c_str(), octets.data(),
                                    static_cast<gssize>(octets.size()), nullptr));
    return chemin;
}

class Dovecot : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(serveur_.demarrer(CertificatsDeTest::dossier())) << serveur_.journal();
        port_ = serveur_.port_tls();
    }

    transport::ReglagesImap reglages(reglages::Securite securite = reglages::Securite::Tls) const {
        transport::ReglagesImap r;
        r.compte.hote = "127.0.0.1";
        r.compte.port = securite == reglages::Securite::Tls ? port_ : port_ + 1;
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
                          std::string mdp = kMotDePasse) {
        return copier_message(r, mode, id, message(id), std::move(mdp));
    }
    imap::Resultat copier_message(const transport::ReglagesImap& r, imap::Mode mode,
                                  const std::string& id, const std::string& contenu,
                                  std::string mdp = kMotDePasse) {
        bool fini = false;
        imap::Resultat resultat;
        auto copie = transport::CopieImap::demarrer(r, Secret(mdp), mode, garde(contenu), id,
                                                    [&](const imap::Resultat& res) {
                                                        resultat = res;
                                                        fini = true;
                                                    });
        EXPECT_TRUE(tourner_jusqua([&] { return fini; }));
        return resultat;
    }

    std::string envoyes() const { return serveur_.envoyes(); }

    ServeurDovecot serveur_;
    guint16 port_ = 0;
};

std::string lu(const std::string& m) {
    return ServeurDovecot::vu(m);
}

TEST_F(Dovecot, LaCopieArriveUneFoisLueEtOctetPourOctet) {
    const imap::Resultat r = copier(reglages(), imap::Mode::Ajouter, "<un@exemple.fr>");
    ASSERT_EQ(r.issue, Issue::Copiee) << r.cause;
    EXPECT_EQ(r.dossier, "Éléments envoyés");
    EXPECT_EQ(envoyes(), lu(message("<un@exemple.fr>")));
    // The strongest mechanism both offer, through GNU SASL, the server's proof checked.
    EXPECT_NE(serveur_.journal().find("method=SCRAM-SHA-256"), std::string::npos);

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

    // A message of many of the blocks its file is read in, byte for byte.
    std::string grand = message("<grand@exemple.fr>");
    for (int i = 0; grand.size() < 700 * 1024; ++i) {
        grand += (i % 7 == 0 ? "." : "") + std::string(60 + i % 17, char('a' + i % 26)) + "\r\n";
    }
    const imap::Resultat long_ =
        copier_message(reglages(), imap::Mode::Ajouter, "<grand@exemple.fr>", grand);
    ASSERT_EQ(long_.issue, Issue::Copiee) << long_.cause;
    const std::string tout = envoyes();
    const std::string attendu = lu(grand);
    EXPECT_TRUE(tout.size() > attendu.size() &&
                tout.compare(tout.size() - attendu.size(), attendu.size(), attendu) == 0)
        << tout.size();
}

TEST_F(Dovecot, StartTlsSondeEtRefus) {
    const imap::Resultat r = copier(reglages(reglages::Securite::StartTls), imap::Mode::Ajouter,
                                    "<starttls@exemple.fr>");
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
    // What the certificate says of itself, as for sending.
    EXPECT_NE(
        inconnu.cause.find(
            "Il est établi pour «\u00a0localhost\u00a0», «\u00a0127.0.0.1\u00a0» et délivré par "
            "«\u00a0CN=ca clientmail\u00a0»."),
        std::string::npos)
        << inconnu.cause;
    EXPECT_EQ(envoyes(), lu(message("<starttls@exemple.fr>")));
}

// Dovecot checking the access tokens at the tests' authorization server (RFC 7662), whose
// tokens are given to moi@outlook.fr.
class DovecotJetons : public Dovecot {
  protected:
    void SetUp() override {
        ASSERT_NE(autorisation_.serveur.port, 0);
        ASSERT_TRUE(
            serveur_.demarrer(CertificatsDeTest::dossier(), autorisation_.introspection("dovecot")))
            << serveur_.journal();
        port_ = serveur_.port_tls();
    }

    transport::ReglagesImap par_jeton(const char* mecanisme) const {
        transport::ReglagesImap r = reglages();
        r.compte.utilisateur = "moi@outlook.fr";
        r.compte.par_jeton = true;
        r.compte.mecanisme_jeton = mecanisme;
        return r;
    }

    Autorisation autorisation_;
};

// With the mechanism the provider names, the token logs in and the copy lands once, seen, byte
// for byte; a token the server no longer holds good is refused, and the refusal is said without
// it.
TEST_F(DovecotJetons, ParXoauth2EtOauthbearerPuisJetonRefuse) {
    const std::string acces =
        se_connecter_par_le_navigateur(autorisation_.reglages()).acces.valeur();
    ASSERT_FALSE(acces.empty());
    const struct {
        const char* mecanisme;
        const char* id;
    } cas[] = {{"XOAUTH2", "<xoauth2@outlook.fr>"}, {"OAUTHBEARER", "<oauthbearer@outlook.fr>"}};
    std::string attendu;
    for (const auto& c : cas) {
        SCOPED_TRACE(c.mecanisme);
        const imap::Resultat r = copier(par_jeton(c.mecanisme), imap::Mode::Ajouter, c.id, acces);
        ASSERT_EQ(r.issue, Issue::Copiee) << r.cause;
        EXPECT_EQ(r.dossier, "Éléments envoyés");
        attendu += lu(message(c.id));
        EXPECT_EQ(serveur_.envoyes("moi@outlook.fr"), attendu);
        EXPECT_NE(
            serveur_.journal().find(std::string("user=<moi@outlook.fr>, method=") + c.mecanisme),
            std::string::npos);
    }
    EXPECT_EQ(autorisation_.compteur("introspections"), 2);
    EXPECT_EQ(envoyes(), "") << "the password user's folder is its own";

    autorisation_.demander("POST", "/acces/oublier");
    const imap::Resultat refus =
        copier(par_jeton("XOAUTH2"), imap::Mode::Ajouter, "<refus@outlook.fr>", acces);
    EXPECT_EQ(refus.issue, Issue::AuthRefusee) << refus.cause;
    EXPECT_EQ(refus.cause.rfind("Le serveur IMAP a refusé le jeton OAuth 2.0", 0), 0u)
        << refus.cause;
    EXPECT_EQ(refus.cause.find(acces), std::string::npos);
    EXPECT_EQ(refus.cause.find("serveur d'envoi"), std::string::npos) << refus.cause;
    EXPECT_EQ(serveur_.envoyes("moi@outlook.fr"), attendu);
    EXPECT_EQ(serveur_.journal().find(acces), std::string::npos);
}

// "Tester" of the copy's server: it logs in and finds the folder with the policy of a copy,
// stops before the login without a password, refuses what a copy would refuse, and its report
// says so, never the password; the folder is left as it was.
TEST_F(Dovecot, TesterSansRienEcrire) {
    ASSERT_EQ(copier(reglages(), imap::Mode::Ajouter, "<avant@exemple.fr>").issue, Issue::Copiee);
    const std::string avant = envoyes();
    ASSERT_EQ(avant, lu(message("<avant@exemple.fr>")));
    using reglages::Securite;
    const struct Cas {
        const char* nom;
        Securite securite;
        const char* hote;
        bool port_clair;
        const char* mot_de_passe;
        Issue issue;
        std::vector<std::string> dits;
    } cas[] = {
        {"tls",
         Securite::Tls,
         "127.0.0.1",
         false,
         kMotDePasse,
         Issue::DossierTrouve,
         {" : il répond.", " dès la connexion.", "Certificat : vérifié, établi pour localhost",
          "SCRAM-SHA-256", "Identifiant «\u00a0moi@exemple.fr\u00a0» accepté (SCRAM-SHA-256).",
          "Dossier des messages envoyés : «\u00a0Éléments envoyés\u00a0».",
          "Rien n'a été écrit sur ce serveur."}},
        {"starttls",
         Securite::StartTls,
         "127.0.0.1",
         true,
         kMotDePasse,
         Issue::DossierTrouve,
         {" après STARTTLS.", "Dossier des messages envoyés"}},
        {"sans_mot_de_passe",
         Securite::Tls,
         "127.0.0.1",
         false,
         "",
         Issue::SansSecret,
         {"SCRAM-SHA-256", "Identification non essayée : le mot de passe"}},
        // No TLS offered: refused when TLS is asked for, taken on this machine with "Aucune".
        {"starttls_absent",
         Securite::StartTls,
         ServeurDovecot::kHoteSansTls,
         true,
         kMotDePasse,
         Issue::SecuriteInsuffisante,
         {"Chiffrement : aucun, le serveur ne propose pas STARTTLS.",
          "Le serveur IMAP ne propose pas STARTTLS : rien n'a été envoyé en clair.",
          "L'envoi des messages n'en dépend pas"}},
        {"aucune_ici",
         Securite::Aucune,
         ServeurDovecot::kHoteSansTls,
         true,
         kMotDePasse,
         Issue::DossierTrouve,
         {"Chiffrement : aucun, le serveur ne propose pas STARTTLS.",
          "Dossier des messages envoyés"}},
        {"tls_sur_port_clair",
         Securite::Tls,
         "127.0.0.1",
         true,
         kMotDePasse,
         Issue::EchecTls,
         {"serveur IMAP «\u00a0127.0.0.1\u00a0», port ", "L'envoi des messages n'en dépend pas"}},
        {"mauvais_mot_de_passe",
         Securite::Tls,
         "127.0.0.1",
         false,
         "pas-le-bon",
         Issue::AuthRefusee,
         {"Le serveur IMAP a refusé l'identifiant ou le mot de passe",
          "L'envoi des messages n'en dépend pas : seule leur copie dans «\u00a0Envoyés\u00a0» "
          "ne se ferait pas."}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        transport::ReglagesImap r = reglages(c.securite);
        r.compte.hote = c.hote;
        r.compte.port = c.port_clair ? serveur_.port_clair() : serveur_.port_tls();
        const imap::Resultat resultat = copier(r, imap::Mode::Sonder, "", c.mot_de_passe);
        EXPECT_EQ(resultat.issue, c.issue) << resultat.cause;
        const std::string texte = recherche::texte_sonde_imap(resultat, r.compte);
        for (const std::string& dit : c.dits)
            EXPECT_NE(texte.find(dit), std::string::npos) << dit << "\n" << texte;
        EXPECT_EQ(texte.find(kMotDePasse), std::string::npos);
        EXPECT_EQ(texte.find("serveur d'envoi"), std::string::npos) << texte;
    }
    EXPECT_EQ(envoyes(), avant);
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
    r.compte.securite = reglages::Securite::StartTls;
    r.delai_reponse_ms = 800;
    bool fini = false;
    imap::Resultat resultat;
    int tours = 0;
    const gint64 debut = g_get_monotonic_time();
    std::string mdp = kMotDePasse;
    auto copie =
        transport::CopieImap::demarrer(r, Secret(mdp), imap::Mode::Ajouter, garde(message("<x@y>")),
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

// The record's file cannot be read: nothing is tried, the outcome says why.
TEST(TransportImap, FichierIllisible) {
    transport::ReglagesImap r;
    r.compte.hote = "127.0.0.1";
    r.compte.port = 1;
    bool fini = false;
    imap::Resultat resultat;
    auto copie =
        transport::CopieImap::demarrer(r, Secret(), imap::Mode::Ajouter, garde("x") + ".parti",
                                       "<x@y>", [&](const imap::Resultat& res) {
                                           resultat = res;
                                           fini = true;
                                       });
    ASSERT_TRUE(tourner_jusqua([&] { return fini; }));
    EXPECT_EQ(resultat.issue, Issue::MalConfigure);
    EXPECT_TRUE(resultat.message_illisible);
    EXPECT_NE(resultat.cause.find("n'a pas pu être relu"), std::string::npos) << resultat.cause;
}

// Destroyed while it waits: nothing is called afterwards.
TEST(TransportImap, DetruiteSansRappel) {
    Objet<GSocketListener> ecoute(g_socket_listener_new());
    const guint16 port = g_socket_listener_add_any_inet_port(ecoute.get(), nullptr, nullptr);
    transport::ReglagesImap r;
    r.compte.hote = "127.0.0.1";
    r.compte.port = port;
    r.compte.securite = reglages::Securite::StartTls;
    bool appele = false;
    auto copie =
        transport::CopieImap::demarrer(r, Secret(), imap::Mode::Ajouter, garde("x"), "<x@y>",
                                       [&](const imap::Resultat&) { appele = true; });
    plus_tard(200, [&] { copie.reset(); });
    tourner_jusqua([&] { return !copie; });
    bool fin_du_test = false;
    plus_tard(500, [&] { fin_du_test = true; });
    tourner_jusqua([&] { return fin_du_test; });
    EXPECT_FALSE(appele);
}

} // namespace
