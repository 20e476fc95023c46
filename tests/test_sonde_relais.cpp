// "Tester" of the sending server: the conversation in its probe mode alone, replayed; then
// against aiosmtpd with the tests' certificates. Nothing but EHLO, STARTTLS and QUIT is ever
// sent.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "outils/glib_ptr.h"
#include "smtp/outils_smtp.h"
#include "recherche/sonde.h"
#include "smtp/session.h"

namespace {

using reglages::Securite;
using Action = smtp::Session::Action;
using Reponse = std::string;

// A reply as the server writes it: "250-a\r\n250 b\r\n".
Reponse reponse(int code, std::vector<std::string> lignes) {
    std::string texte;
    for (std::size_t i = 0; i < lignes.size(); ++i) {
        // All lines but the last take a dash after the code, the last a space, which is how SMTP
        // marks the end of a multi-line reply: with three lines, i = 0 and i = 1 give "250-" and i
        // = 2 gives "250 ". An empty list yields an empty string, not a reply.
        texte += std::to_string(code) + (i + 1 < lignes.size() ? "-" : " ") + lignes[i] + "\r\n";
    }
    return texte;
}

// The conversation, fed replies: what it writes, what it finds.
TEST(ConversationSonde, Deroulements) {
    struct Cas {
        const char* nom;
        Securite securite;
        bool local;
        std::vector<Reponse> reponses; // one after each write (the greeting first)
        std::vector<std::string> ecrits;
        bool chiffre;
        std::vector<std::string> mecanismes;
        // Whether the report must carry an error sentence. When true, `mecanismes` is not
        // compared.
        bool erreur;
    };
    const Reponse accueil = reponse(220, {"relais.exemple ESMTP"});
    const Reponse ehlo_tls = reponse(250, {"relais.exemple", "STARTTLS", "SIZE 1000"});
    // Mechanisms come in two spellings, "AUTH " and the older "AUTH=". The expected list PLAIN,
    // LOGIN, XOAUTH2 shows that both lines are merged, in the order offered.
    const Reponse ehlo_auth = reponse(250, {"relais.exemple", "AUTH PLAIN LOGIN", "AUTH=XOAUTH2"});
    const Reponse ehlo_rien = reponse(250, {"relais.exemple"});
    const Reponse ok = reponse(220, {"go ahead"});
    const Reponse bye = reponse(221, {"bye"});
    // Reading a case: in "starttls" the greeting leads to EHLO, ehlo_tls to STARTTLS, the 220 to
    // the simulated handshake and a second EHLO, and ehlo_auth to QUIT. Mechanisms come from that
    // second EHLO. A refused STARTTLS or a refused greeting ends the conversation without a QUIT,
    // hence the shorter lists of writes in those two cases.
    const std::vector<Cas> cas = {
        {"starttls",
         Securite::StartTls,
         false,
         {accueil, ehlo_tls, ok, ehlo_auth, bye},
         {"EHLO [127.0.0.1]\r\n", "STARTTLS\r\n", "EHLO [127.0.0.1]\r\n", "QUIT\r\n"},
         true,
         {"PLAIN", "LOGIN", "XOAUTH2"},
         false},
        {"starttls_absent",
         Securite::StartTls,
         false,
         {accueil, ehlo_auth, bye},
         {"EHLO [127.0.0.1]\r\n", "QUIT\r\n"},
         false,
         {"PLAIN", "LOGIN", "XOAUTH2"},
         true},
        {"aucune_ne_chiffre_pas",
         Securite::Aucune,
         false,
         {accueil, ehlo_tls, bye},
         {"EHLO [127.0.0.1]\r\n", "QUIT\r\n"},
         false,
         {},
         false},
        {"starttls_refuse",
         Securite::StartTls,
         false,
         {accueil, ehlo_tls, reponse(454, {"pas maintenant"})},
         {"EHLO [127.0.0.1]\r\n", "STARTTLS\r\n"},
         false,
         {},
         true},
        {"accueil_refuse", Securite::StartTls, false, {reponse(554, {"non"})}, {}, false, {}, true},
        {"local_sans_starttls",
         Securite::Opportuniste,
         true,
         {accueil, ehlo_rien, bye},
         {"EHLO [127.0.0.1]\r\n", "QUIT\r\n"},
         false,
         {},
         false},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        smtp::Identite identite;
        identite.ehlo_ident = "127.0.0.1";
        identite.securite = c.securite;
        // The Sonde tag picks the probe mode: no secret and no message are handed over, unlike a
        // session that sends.
        smtp::Session s(identite, smtp::Session::Sonde{});
        s.connecte(c.local);
        std::vector<std::string> ecrits;
        size_t n = 0;
        // Each turn handles one action. A write is followed at once by the next scripted reply, in
        // the same turn; a session that merely wants to read skips both branches and gets its
        // reply below.
        while (s.action() != Action::Terminer) {
            if (s.action() == Action::Ecrire) {
                ecrits.push_back(s.a_ecrire());
                s.ecriture_terminee();
                // QUIT is answered on the spot, without advancing n, so the loop goes straight
                // back to look for Terminer.
                if (ecrits.back() == "QUIT\r\n") {
                    s.recevoir(bye);
                    continue;
                }
            } else if (s.action() == Action::ChiffrerTls) {
                // The handshake is simulated as a success and has no reply of its own. Without the
                // `continue`, the answer to the second EHLO would be fed before that EHLO is
                // written.
                s.tls_etabli();
                continue;
            }
            // A conversation longer than its script stops here instead of reading past the end of
            // the vector. Being an ASSERT, it leaves the whole test, so the cases after it do not
            // run.
            ASSERT_LT(n, c.reponses.size());
            s.recevoir(c.reponses[n++]);
        }
        recherche::RapportSonde rapport;
        // The report is drawn from the finished session, after the loop has reached Terminer.
        recherche::constater(s, rapport);
        EXPECT_EQ(ecrits, c.ecrits);
        EXPECT_EQ(rapport.chiffre, c.chiffre);
        if (!c.erreur) {
            EXPECT_EQ(rapport.mecanismes, c.mecanismes);
        }
        EXPECT_EQ(!rapport.erreur.empty(), c.erreur) << rapport.erreur;
    }
}

// Shared by the whole suite: filled by SetUpTestSuite, read through chemin(), deleted by
// TearDownTestSuite. Before the set-up it is empty and chemin() would point at the root directory.
std::string dossier_certificats;

// The certificates are made once for the suite and not per test; the tests read them and must not
// change them.
class SondeReelle : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        Chaine d(g_dir_make_tmp("clientmail-sonde-XXXXXX", nullptr));
        dossier_certificats = d.get();
        // The array ends with nullptr, as g_spawn_sync requires. It borrows the buffer of
        // dossier_certificats, which must therefore stay unchanged until the call returns.
        const gchar* argv[] = {"/bin/sh", TEST_SOURCE_DIR "/smtp/certificats.sh",
                               dossier_certificats.c_str(), nullptr};
        // Starts at a value that is not success. The script must both be launched and leave a
        // status of 0, or the suite's set-up fails.
        gint statut = -1;
        ASSERT_TRUE(
            g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                         GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                         nullptr, nullptr, nullptr, nullptr, &statut, nullptr) &&
            statut == 0);
    }
    static void TearDownTestSuite() { supprimer_dossier(dossier_certificats); }
    static std::string chemin(const std::string& nom) { return dossier_certificats + "/" + nom; }
};

// Turns the asynchronous probe into a plain call: the callback stores the report in `fin` while
// the main loop turns. `fin` is declared before `s`, so it still exists when `s` is destroyed. If
// no report comes, the expectation fails and a default report is returned, because an ASSERT
// cannot be used in a function that returns a value.
recherche::RapportSonde sonder(const reglages::Parametres& p) {
    std::optional<recherche::RapportSonde> fin;
    auto s = recherche::Sonde::demarrer(p, [&](const recherche::RapportSonde& r) { fin = r; });
    EXPECT_TRUE(tourner_jusqua([&] { return fin.has_value(); }));
    return fin.value_or(recherche::RapportSonde{});
}

// Against aiosmtpd: what it offers, whether its certificate verifies and for which names; it
// receives no message and no login.
TEST_F(SondeReelle, CeQueLeServeurOffre) {
    struct Cas {
        const char* nom;
        const char* mode; // --starttls or --tls
        const char* certificat;
        const char* hote;
        Securite securite;
        bool verifie;
        // Text looked for in the certificate's defects. An empty string is found in any text, so
        // the two verified cases check nothing through it.
        const char* defaut;
    } cas[] = {
        {"starttls_verifie", "--starttls", "valide.pem", "localhost", Securite::StartTls, true, ""},
        {"tls_verifie", "--tls", "valide.pem", "127.0.0.1", Securite::Tls, true, ""},
        {"autorite_inconnue", "--starttls", "ca_inconnue.pem", "localhost", Securite::StartTls,
         false, "autorité inconnue"},
        {"autre_nom", "--tls", "autre_nom.pem", "localhost", Securite::Tls, false, "autre nom"},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        // The password reaches the server through the environment, not on its command line.
        ServeurSmtp serveur({c.mode, chemin(c.certificat), chemin("serveur.key"), "--auth",
                             "PLAIN,LOGIN", "--utilisateur", "moi"},
                            {{"CLIENTMAIL_TEST_MOT_DE_PASSE", "x"}});
        ASSERT_NE(serveur.port, 0);
        reglages::Parametres p;
        p.hote = c.hote;
        p.port = serveur.port;
        p.securite = c.securite;
        p.ehlo_ident = "127.0.0.1";
        p.fichier_ca = chemin("ca.pem");
        p.utilisateur = "moi";
        const recherche::RapportSonde r = sonder(p);
        // Expected in all four cases, even with a certificate that does not verify: the probe
        // notes the defect, goes on to read the mechanisms and leaves `erreur` empty.
        EXPECT_TRUE(r.joint);
        EXPECT_TRUE(r.chiffre);
        EXPECT_EQ(r.par_starttls, std::string(c.mode) == "--starttls");
        // rfind with position 0 tests the start of the text: "TLS 1.2" and "TLS 1.3" both give 0.
        EXPECT_EQ(r.version_tls.rfind("TLS 1.", 0), 0u) << r.version_tls;
        EXPECT_EQ(r.certificat_verifie, c.verifie);
        EXPECT_NE(r.defauts_certificat.find(c.defaut), std::string::npos) << r.defauts_certificat;
        EXPECT_EQ(r.mecanismes,
                  (std::vector<std::string>{"LOGIN", "PLAIN"})); // as aiosmtpd lists them
        EXPECT_EQ(r.erreur, "");
        const std::string texte = r.texte(c.hote, serveur.port);
        EXPECT_NE(texte.find("Connexion par identifiant : LOGIN, PLAIN."), std::string::npos)
            << texte;
        EXPECT_NE(texte.find("Aucun message ni mot de passe n'a été envoyé."), std::string::npos);
        if (std::string(c.certificat) != "autre_nom.pem") {
            EXPECT_NE(texte.find("localhost"), std::string::npos) << texte;
        }
        EXPECT_EQ(serveur.champ(1, "raw"), "") << "a message was sent";
    }
}

// An OAuth 2.0 account: the report says whether the server offers the mechanism its provider
// names, and speaks of no password; the server receives no login and no message.
TEST_F(SondeReelle, MecanismeDuCompteOAuth) {
    const char* const relais_jeton = TEST_SOURCE_DIR "/oauth/relais_oauth.py";
    const char* const relais_mots_de_passe = TEST_SOURCE_DIR "/smtp/serveur_aiosmtpd.py";
    struct Cas {
        const char* nom;
        // Added after the arguments common to all cases; they decide which mechanisms the server
        // offers.
        std::vector<std::string> options;
        const char* script;
        const char* mecanisme;
        const char* ligne;
    } cas[] = {
        {"propose",
         {"--auth", "XOAUTH2,OAUTHBEARER"},
         relais_jeton,
         "OAUTHBEARER",
         "Connexion OAuth 2.0 : le serveur propose OAUTHBEARER, le mécanisme du compte."},
        {"un_autre",
         {"--auth", "OAUTHBEARER"},
         relais_jeton,
         "XOAUTH2",
         "Connexion OAuth 2.0 : le serveur ne propose pas XOAUTH2, le mécanisme du compte (il "
         "propose OAUTHBEARER) : un envoi avec ce compte y serait refusé."},
        {"mots_de_passe",
         {"--auth", "PLAIN,LOGIN", "--utilisateur", "moi"},
         relais_mots_de_passe,
         "XOAUTH2",
         "Connexion OAuth 2.0 : le serveur ne propose pas XOAUTH2, le mécanisme du compte (il "
         "propose LOGIN, PLAIN) : un envoi avec ce compte y serait refusé."},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        std::vector<std::string> options = {"--starttls", chemin("valide.pem"),
                                            chemin("serveur.key")};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const ServeurSmtp serveur(options, {{"CLIENTMAIL_TEST_MOT_DE_PASSE", "x"}}, c.script);
        ASSERT_NE(serveur.port, 0);
        reglages::Parametres p;
        p.hote = "localhost";
        p.port = serveur.port;
        p.securite = Securite::StartTls;
        p.ehlo_ident = "127.0.0.1";
        p.fichier_ca = chemin("ca.pem");
        p.utilisateur = "moi@outlook.fr";
        p.authentification = reglages::Authentification::OAuth2;
        // The mechanism to compare with the server's offer. With XOAUTH2 here and a server
        // offering OAUTHBEARER alone, the report must say that a send would be refused.
        p.mecanisme_jeton = c.mecanisme;
        const std::string texte = sonder(p).texte(p.hote, serveur.port);
        // The added line break pins the end of the sentence: a longer line that merely begins the
        // same way does not match.
        EXPECT_NE(texte.find(std::string(c.ligne) + "\n"), std::string::npos) << texte;
        EXPECT_EQ(texte.find("mot de passe"), std::string::npos) << texte;
        EXPECT_EQ(texte.find("Connexion par identifiant"), std::string::npos) << texte;
        EXPECT_NE(texte.find("Aucun message ni jeton de connexion n'a été envoyé."),
                  std::string::npos)
            << texte;
        EXPECT_EQ(serveur.champ(1, "auth"), "") << "a login was sent";
        EXPECT_EQ(serveur.champ(1, "raw"), "") << "a message was sent";
    }
}

// A server that cannot be reached: said in one sentence.
TEST_F(SondeReelle, ServeurInjoignable) {
    GSocket* s =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    Objet<GInetAddress> boucle(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    // Port 0 lets the system pick a free one, which is then read back from the bound socket.
    Objet<GSocketAddress> a(g_inet_socket_address_new(boucle.get(), 0));
    g_socket_bind(s, a.get(), TRUE, nullptr);
    Objet<GSocketAddress> lie(g_socket_get_local_address(s, nullptr));
    const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(lie.get()));
    // The port has to be read before this release, which closes the socket. The socket was bound
    // but did not listen, and from here the number belongs to no one, so the connection is
    // refused.
    g_object_unref(s); // nobody listens there now
    reglages::Parametres p;
    p.hote = "127.0.0.1";
    p.port = port;
    p.securite = Securite::StartTls;
    p.ehlo_ident = "127.0.0.1";
    const recherche::RapportSonde r = sonder(p);
    EXPECT_FALSE(r.joint);
    EXPECT_NE(r.texte(p.hote, port).find("connexion impossible"), std::string::npos)
        << r.texte(p.hote, port);
}

} // namespace
