// What the OAuth 2.0 tests share: the authorization server of the tests in its own process,
// the browser stand-in, and the outcome of a sign-in as the tests see it.
#pragma once

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../smtp/certificats_de_test.h"
#include "../smtp/outils_smtp.h"
#include "../trousseau_test.h"
#include "oauth/client.h"
#include "reglages/relais.h"
#include "transport/envoi.h"
#include "trousseau/jetons.h"

// The authorization server in its own process.
struct Autorisation {
    explicit Autorisation(std::vector<std::string> options = {})
        : serveur(avec_certificat(std::move(options)), {},
                  TEST_SOURCE_DIR "/oauth/serveur_oauth.py") {}

    static std::vector<std::string> avec_certificat(std::vector<std::string> options) {
        options.insert(options.begin(), {CertificatsDeTest::chemin("valide.pem"),
                                         CertificatsDeTest::chemin("serveur.key")});
        return options;
    }

    std::string base() const { return "https://127.0.0.1:" + std::to_string(serveur.port); }
    // The introspection endpoint (RFC 7662) for a server of the tests that says it is `qui`
    // (basic authentication), as Dovecot is told it.
    std::string introspection(const std::string& qui) const {
        return "https://" + qui + ":pour-les-essais@127.0.0.1:" + std::to_string(serveur.port) +
               "/introspection";
    }

    oauth::ReglagesClient reglages() const {
        oauth::ReglagesClient r;
        r.fournisseur.nom = "Microsoft";
        r.fournisseur.autorisation = base() + "/autoriser";
        r.fournisseur.jeton = base() + "/jeton";
        r.fournisseur.appareil = base() + "/appareil";
        r.fournisseur.portee = "https://outlook.office.com/SMTP.Send offline_access";
        r.fournisseur.mecanisme = "XOAUTH2";
        r.client_id = "client-de-test";
        r.utilisateur = "moi@outlook.fr";
        r.fichier_ca = CertificatsDeTest::chemin("ca.pem");
        r.delai_http_ms = 10000;
        return r;
    }

    // A request of the test itself to the server (its counters, a revocation).
    std::string demander(const char* methode, const std::string& chemin) const {
        Objet<SoupSession> session(soup_session_new());
        Objet<GTlsDatabase> base_ca(
            g_tls_file_database_new(CertificatsDeTest::chemin("ca.pem").c_str(), nullptr));
        soup_session_set_tls_database(session.get(), base_ca.get());
        Objet<SoupMessage> m(soup_message_new(methode, (base() + chemin).c_str()));
        if (g_strcmp0(methode, "POST") == 0) {
            GBytes* vide = g_bytes_new_static("a=b", 3);
            soup_message_set_request_body_from_bytes(m.get(), "application/x-www-form-urlencoded",
                                                     vide);
            g_bytes_unref(vide);
        }
        GBytes* corps = soup_session_send_and_read(session.get(), m.get(), nullptr, nullptr);
        if (corps == nullptr) {
            return std::string();
        }
        gsize n = 0;
        const auto* octets = static_cast<const char*>(g_bytes_get_data(corps, &n));
        std::string texte(octets, n);
        g_bytes_unref(corps);
        return texte;
    }

    // One of the server's counters, read from its JSON.
    int compteur(const std::string& nom) const {
        const std::string json = demander("GET", "/compteurs");
        const std::size_t i = json.find("\"" + nom + "\": ");
        return i == std::string::npos ? -1 : std::atoi(json.c_str() + i + nom.size() + 4);
    }

    ServeurSmtp serveur;
};

// The browser stand-in, started the way a desktop opens a link: without waiting for it.
class Navigateur {
  public:
    explicit Navigateur(std::string hote = "") : hote_(std::move(hote)) {}
    ~Navigateur() {
        if (processus_) {
            g_subprocess_force_exit(processus_.get());
            g_subprocess_wait(processus_.get(), nullptr, nullptr);
        }
    }

    oauth::Connexion::Ouvrir ouvrir() {
        return [this](const std::string& url) {
            url_ = url;
            Objet<GSubprocessLauncher> l(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE));
            g_subprocess_launcher_setenv(l.get(), "CLIENTMAIL_TEST_CA",
                                         CertificatsDeTest::chemin("ca.pem").c_str(), TRUE);
            if (!hote_.empty()) {
                g_subprocess_launcher_setenv(l.get(), "CLIENTMAIL_TEST_HOTE", hote_.c_str(), TRUE);
            }
            processus_.reset(g_subprocess_launcher_spawn(l.get(), nullptr, SYSTEM_PYTHON,
                                                         TEST_SOURCE_DIR "/oauth/navigateur.py",
                                                         url.c_str(), nullptr));
        };
    }

    // What the stand-in printed (the listener's HTTP status), once it ended.
    std::string sortie() {
        if (!processus_) {
            return std::string();
        }
        // The main loop keeps running meanwhile: the listener answers the stand-in from it.
        bool fini = false;
        g_subprocess_wait_async(
            processus_.get(), nullptr,
            [](GObject*, GAsyncResult*, gpointer d) { *static_cast<bool*>(d) = true; }, &fini);
        tourner_jusqua([&] { return fini; });
        gchar* texte = nullptr;
        g_subprocess_communicate_utf8(processus_.get(), nullptr, nullptr, &texte, nullptr, nullptr);
        Chaine garde(texte);
        return texte ? sans_fins_de_ligne_finales(texte) : std::string();
    }

    const std::string& url() const { return url_; }

  private:
    std::string hote_;
    std::string url_;
    Objet<GSubprocess> processus_;
};

// The stand-in as this session's handler of https:// links, as a desktop's browser is, in the
// test's own data and settings folders; it takes `attente_s` on the provider's page.
inline void navigateur_par_defaut(double attente_s) {
    const std::string applications = std::string(g_get_user_data_dir()) + "/applications";
    g_mkdir_with_parents(applications.c_str(), 0700);
    g_mkdir_with_parents(g_get_user_config_dir(), 0700);
    const std::string entree = "[Desktop Entry]\nType=Application\nName=Navigateur d'essai\n"
                               "Exec=" SYSTEM_PYTHON " " TEST_SOURCE_DIR
                               "/oauth/navigateur.py %u\nMimeType=x-scheme-handler/https;\n";
    g_file_set_contents((applications + "/navigateur-essai.desktop").c_str(), entree.c_str(), -1,
                        nullptr);
    const std::string choix = "[Default Applications]\n"
                              "x-scheme-handler/https=navigateur-essai.desktop\n";
    g_file_set_contents((std::string(g_get_user_config_dir()) + "/mimeapps.list").c_str(),
                        choix.c_str(), -1, nullptr);
    g_setenv("CLIENTMAIL_TEST_CA", CertificatsDeTest::chemin("ca.pem").c_str(), TRUE);
    g_setenv("CLIENTMAIL_TEST_ATTENTE_S", std::to_string(attente_s).c_str(), TRUE);
}

// The outcome of a sign-in or a refresh, as the tests wait for it.
struct FinAttendue {
    bool fini = false;
    int appels = 0;
    oauth::BilanJetons resultat;
    oauth::Jetons jetons;

    oauth::Fin fin() {
        return [this](const oauth::BilanJetons& r, oauth::Jetons j) {
            ++appels;
            fini = true;
            resultat = r;
            jetons = std::move(j);
        };
    }
    bool attendre() {
        const bool ok = tourner_jusqua([this] { return fini; });
        vider_boucle();
        return ok;
    }
};

// The person signs in with `reglages` through the browser stand-in: the tokens (none when the
// sign-in failed, the test failing with it). `adresse` receives the provider's page the browser
// was sent to.
inline oauth::Jetons se_connecter_par_le_navigateur(const oauth::ReglagesClient& reglages,
                                                    std::string* adresse = nullptr) {
    Navigateur navigateur;
    FinAttendue fin;
    std::string erreur;
    auto c = oauth::Connexion::demarrer(reglages, navigateur.ouvrir(), fin.fin(), erreur);
    EXPECT_TRUE(c) << erreur;
    EXPECT_TRUE(c && fin.attendre());
    EXPECT_EQ(fin.resultat.issue, oauth::IssueJetons::Succes) << fin.resultat.cause;
    if (adresse != nullptr)
        *adresse = navigateur.url();
    return std::move(fin.jetons);
}

// A send from moi@outlook.fr to the relay of the tests on `port`, by token, over STARTTLS.
inline reglages::Parametres vers_le_relais(guint16 port) {
    reglages::Parametres p;
    p.hote = "127.0.0.1";
    p.port = port;
    p.expediteur = "moi@outlook.fr";
    p.ehlo_ident = "127.0.0.1";
    p.securite = reglages::Securite::StartTls;
    p.utilisateur = "moi@outlook.fr";
    p.authentification = reglages::Authentification::OAuth2;
    p.mecanisme_jeton = "XOAUTH2";
    p.serveurs_jeton = {"127.0.0.1"}; // as a providers table naming the relay of the tests gives
    p.fichier_ca = CertificatsDeTest::chemin("ca.pem");
    return p;
}

// The same, the mechanism and the sign-in's client those of the providers table's `groupe`.
inline reglages::Parametres vers_le_relais_de(guint16 port, const std::string& groupe) {
    reglages::Parametres p = vers_le_relais(port);
    p.mecanisme_jeton.clear(); // the providers file says
    p.oauth2_fournisseur = groupe;
    p.oauth2_client_id = "client-de-test";
    return p;
}

// The relay of the tests that takes only tokens, each checked at `serveur`'s introspection;
// with `portee`, only the tokens granted that scope.
inline ServeurSmtp relais_a_jetons(const Autorisation& serveur, const char* portee = nullptr) {
    std::vector<std::string> options{"--starttls",
                                     CertificatsDeTest::chemin("valide.pem"),
                                     CertificatsDeTest::chemin("serveur.key"),
                                     "--introspection",
                                     serveur.base() + "/introspection",
                                     CertificatsDeTest::chemin("ca.pem")};
    if (portee != nullptr) {
        options.insert(options.end(), {"--portee", portee});
    }
    return ServeurSmtp(options, {}, TEST_SOURCE_DIR "/oauth/relais_oauth.py");
}

// One message sent with `p` and the access token, the main loop turned until it ends.
inline smtp::Resultat envoyer_par_jeton(const reglages::Parametres& p, Secret jeton) {
    smtp::Resultat resultat;
    bool fini = false;
    auto envoi = transport::Envoi::demarrer(
        p, std::move(jeton), message::Champs{"toi@exemple.fr", "Jeton", "Bonjour.\n"},
        [](double) {},
        [&](const smtp::Resultat& r) {
            resultat = r;
            fini = true;
        });
    EXPECT_TRUE(tourner_jusqua([&] { return fini; }));
    return resultat;
}

// The key's items in the keyring, as another program lists them: how many, and the scope kept
// with the first one ("-" when it has none). Its output holds the token: never printed.
inline std::pair<int, std::string> entrees_jeton(const trousseau::CleJeton& cle) {
    const std::string sortie = test::secret_tool({"search", "--all"},
                                                 {{"xdg:schema", "org.clientmail.Jeton"},
                                                  {"fournisseur", cle.fournisseur},
                                                  {"utilisateur", cle.utilisateur}},
                                                 {}, true);
    int n = 0;
    for (std::size_t i = sortie.find("secret = "); i != std::string::npos;
         i = sortie.find("secret = ", i + 1))
        ++n;
    const std::size_t p = sortie.find("attribute.portee = ");
    return {n, p == std::string::npos ? "-" : sortie.substr(p + 19, sortie.find('\n', p) - p - 19)};
}

// A sign-in kept by a version of the program before scopes were kept: asked for sending alone,
// its refresh token stored under the key's attributes and nothing else.
inline void connexion_d_avant(const Autorisation& serveur, const trousseau::CleJeton& cle) {
    oauth::ReglagesClient anciens = serveur.reglages();
    anciens.utilisateur = cle.utilisateur;
    const oauth::Jetons jetons = se_connecter_par_le_navigateur(anciens);
    ASSERT_FALSE(jetons.rafraichissement.vide());
    test::secret_tool({"store", "--label=Jeton OAuth 2.0 de clientmail"},
                      {{"xdg:schema", "org.clientmail.Jeton"},
                       {"genre", "oauth2-rafraichissement"},
                       {"fournisseur", cle.fournisseur},
                       {"utilisateur", cle.utilisateur}},
                      jetons.rafraichissement.valeur());
    ASSERT_EQ(entrees_jeton(cle), std::make_pair(1, std::string("-")));
}
