// The OAuth 2.0 client against the authorization server of the tests (tests/oauth/
// serveur_oauth.py, over HTTPS with the tests' authority) and a browser stand-in that follows
// the authorization address and the redirect. No network: everything is on 127.0.0.1.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <string>
#include <vector>

#include "oauth2.h"
#include "../smtp/certificats_de_test.h"

namespace {

using oauth2::Issue;

const auto* const certificats =
    ::testing::AddGlobalTestEnvironment(new CertificatsDeTest); // gtest owns it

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

    oauth2::Reglages reglages() const {
        oauth2::Reglages r;
        r.fournisseur = {"Microsoft",
                         base() + "/autoriser",
                         base() + "/jeton",
                         base() + "/appareil",
                         "https://outlook.office.com/SMTP.Send offline_access",
                         "XOAUTH2"};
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

    oauth2::Connexion::Ouvrir ouvrir() {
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

struct Issue_ {
    bool fini = false;
    int appels = 0;
    oauth2::Resultat resultat;
    oauth2::Jetons jetons;

    oauth2::Fin fin() {
        return [this](const oauth2::Resultat& r, oauth2::Jetons j) {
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

// Runs the main loop for a while, as a person would take to read.
void tourner_pendant(guint ms) {
    bool fini = false;
    plus_tard(ms, [&] { fini = true; });
    tourner_jusqua([&] { return fini; });
}

std::string parametre(const std::string& url, const std::string& nom) {
    const std::size_t i = url.find("&" + nom + "=");
    if (i == std::string::npos) {
        return std::string();
    }
    const std::size_t debut = i + nom.size() + 2;
    return url.substr(debut, url.find('&', debut) - debut);
}

TEST(Pkce, VerifierAndChallengeAreFreshAndTheRightShape) {
    const std::string v = oauth2::verificateur_pkce();
    EXPECT_EQ(v.size(), 43u);
    EXPECT_NE(v, oauth2::verificateur_pkce());
    EXPECT_EQ(
        v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    // SHA-256 of "abc", in base64url without padding.
    EXPECT_EQ(oauth2::defi_pkce("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    EXPECT_NE(oauth2::etat_aleatoire(), oauth2::etat_aleatoire());
}

TEST(ErreurFournisseur, TurnedIntoAFrenchCause) {
    struct Cas {
        std::string corps;
        guint statut;
        std::string code, cause;
    };
    const std::vector<Cas> cas = {
        {R"({"error":"invalid_grant","error_description":"AADSTS70008: The refresh token has expired."})",
         400, "invalid_grant",
         "L'autorisation donnée à clientmail par Microsoft n'est plus valable (retirée, expirée, "
         "ou le mot de passe du compte a changé) : reconnectez-vous. Microsoft précise : "
         "« AADSTS70008: The refresh token has expired. »."},
        {R"({"error":"invalid_client"})", 401, "invalid_client",
         "Microsoft ne reconnaît pas l'identifiant de client de clientmail (oauth2_client_id, "
         "dans relais.conf) : vérifiez-le."},
        {R"({"error":"temporarily_unavailable"})", 503, "temporarily_unavailable",
         "Microsoft est momentanément indisponible : réessayez plus tard."},
        {R"({"error":"\u202eevil","error_description":"a\nb"})", 400,
         "\u202e"
         "evil",
         "Microsoft a refusé la demande de clientmail (« [U+202E]evil »). Microsoft précise : "
         "« a[U+000A]b »."},
        {"<html>Bad gateway</html>", 502, "",
         "La réponse du serveur de Microsoft est illisible (HTTP 502). Réessayez plus tard."},
    };
    for (const Cas& c : cas) {
        std::string code;
        EXPECT_EQ(oauth2::cause_erreur("Microsoft", c.corps, c.statut, code), c.cause);
        EXPECT_EQ(code, c.code);
    }
}

TEST(Rafraichissement, WhenTheTokenExpiresWithinAMinute) {
    oauth2::Jetons j;
    const gint64 maintenant = g_get_monotonic_time();
    EXPECT_TRUE(oauth2::a_rafraichir(j, maintenant)); // none yet
    std::string t = "x";
    j.acces = Secret(t);
    j.expiration_us = maintenant + 61 * G_USEC_PER_SEC;
    EXPECT_FALSE(oauth2::a_rafraichir(j, maintenant));
    j.expiration_us = maintenant + 59 * G_USEC_PER_SEC;
    EXPECT_TRUE(oauth2::a_rafraichir(j, maintenant));
}

TEST(Connexion, FirstSignInThenRefreshWithRotation) {
    Autorisation serveur({"--duree-acces", "30"});
    ASSERT_NE(serveur.serveur.port, 0);
    Navigateur navigateur;
    Issue_ issue;
    std::string erreur;
    const oauth2::Reglages r = serveur.reglages();
    auto connexion = oauth2::Connexion::demarrer(r, navigateur.ouvrir(), issue.fin(), erreur);
    ASSERT_TRUE(connexion) << erreur;
    EXPECT_EQ(connexion->url(), navigateur.url());
    EXPECT_EQ(connexion->url().rfind(serveur.base() + "/autoriser?response_type=code&", 0), 0u);
    EXPECT_EQ(parametre(connexion->url(), "code_challenge_method"), "S256");
    EXPECT_EQ(parametre(connexion->url(), "redirect_uri").rfind("http%3A%2F%2F127.0.0.1%3A", 0),
              0u);
    EXPECT_EQ(parametre(connexion->url(), "login_hint"), "moi%40outlook.fr");
    ASSERT_TRUE(issue.attendre());
    EXPECT_EQ(issue.appels, 1);
    ASSERT_EQ(issue.resultat.issue, Issue::Succes) << issue.resultat.cause;
    EXPECT_FALSE(issue.jetons.acces.vide());
    EXPECT_FALSE(issue.jetons.rafraichissement.vide());
    EXPECT_EQ(issue.jetons.portee, r.fournisseur.portee);
    // Valid for 30 s: to be refreshed before it is used.
    EXPECT_TRUE(oauth2::a_rafraichir(issue.jetons, g_get_monotonic_time()));
    EXPECT_EQ(navigateur.sortie(), "ecoute : 200");
    EXPECT_EQ(serveur.compteur("echanges"), 1);
    EXPECT_EQ(serveur.compteur("refus_pkce"), 0);

    // The refresh gives a new pair; the old refresh token is dead once used.
    Issue_ rafraichi;
    auto op = oauth2::rafraichir(r, issue.jetons.rafraichissement, rafraichi.fin());
    ASSERT_TRUE(rafraichi.attendre());
    ASSERT_EQ(rafraichi.resultat.issue, Issue::Succes) << rafraichi.resultat.cause;
    EXPECT_NE(rafraichi.jetons.acces.valeur(), issue.jetons.acces.valeur());
    EXPECT_NE(rafraichi.jetons.rafraichissement.valeur(), issue.jetons.rafraichissement.valeur());
    Issue_ ancien;
    auto op2 = oauth2::rafraichir(r, issue.jetons.rafraichissement, ancien.fin());
    ASSERT_TRUE(ancien.attendre());
    EXPECT_EQ(ancien.resultat.issue, Issue::ReconnexionNecessaire);

    // Withdrawn by the person at the provider: signing in again is the only way.
    serveur.demander("POST", "/revoquer");
    Issue_ revoque;
    auto op3 = oauth2::rafraichir(r, rafraichi.jetons.rafraichissement, revoque.fin());
    ASSERT_TRUE(revoque.attendre());
    EXPECT_EQ(revoque.resultat.issue, Issue::ReconnexionNecessaire);
    EXPECT_EQ(revoque.resultat.cause,
              "L'autorisation donnée à clientmail par Microsoft n'est plus valable (retirée, "
              "expirée, ou le mot de passe du compte a changé) : reconnectez-vous. Microsoft "
              "précise : « The refresh token has been revoked. ».");
    EXPECT_TRUE(revoque.jetons.acces.vide());
}

struct CasConnexion {
    std::string nom;
    std::string mode;     // of the authorization server
    std::string hote;     // Host the stand-in sends, "" its own
    bool annuler = false; // the person gives up after a moment
    guint delai_s = 300;  // of the listener
    Issue issue;
    std::string cause;
    friend std::ostream& operator<<(std::ostream& os, const CasConnexion& c) { return os << c.nom; }
};

std::vector<CasConnexion> cas_connexion() {
    return {
        {"etat_faux", "etat_faux", "", false, 300, Issue::Refus,
         "La réponse reçue ne correspond pas à la connexion demandée (son paramètre « state » "
         "diffère) : elle a été ignorée par sécurité. Recommencez la connexion à Microsoft."},
        {"refus_de_la_personne", "refus", "", false, 300, Issue::Refus,
         "La connexion a été refusée sur la page de Microsoft. Microsoft précise : « The user "
         "declined. »."},
        // Another name for this machine: the listener turns it away and keeps waiting.
        {"autre_hote", "autre_hote", "", true, 300, Issue::Annule, "Connexion annulée."},
        {"page_d_un_autre_site", "", "site.exemple:80", true, 300, Issue::Annule,
         "Connexion annulée."},
        // A redirect to a port nobody listens on: nothing comes, the listener gives up.
        {"autre_port", "autre_port", "", false, 2, Issue::DelaiDepasse,
         "Aucune réponse de la page de connexion de Microsoft : la connexion a été abandonnée. "
         "Recommencez quand vous le souhaitez."},
        {"client_inconnu", "erreur_jeton", "", false, 300, Issue::Refus,
         "Microsoft ne reconnaît pas l'identifiant de client de clientmail (oauth2_client_id, "
         "dans relais.conf) : vérifiez-le. Microsoft précise : « AADSTS7000218: The request "
         "body must contain 'client_assertion' or 'client_secret'. »."},
        {"reponse_illisible", "json_casse", "", false, 300, Issue::ReponseInvalide,
         "La réponse du serveur de Microsoft ne contient pas de jeton d'accès utilisable. "
         "Réessayez plus tard."},
    };
}

class ConnexionRefusee : public ::testing::TestWithParam<CasConnexion> {};

TEST_P(ConnexionRefusee, EndsWithTheCauseAndNoToken) {
    const CasConnexion& c = GetParam();
    Autorisation serveur(c.mode.empty() ? std::vector<std::string>{}
                                        : std::vector<std::string>{"--mode", c.mode});
    ASSERT_NE(serveur.serveur.port, 0);
    Navigateur navigateur(c.hote);
    Issue_ issue;
    std::string erreur;
    oauth2::Reglages r = serveur.reglages();
    r.delai_navigateur_s = c.delai_s;
    auto connexion = oauth2::Connexion::demarrer(r, navigateur.ouvrir(), issue.fin(), erreur);
    ASSERT_TRUE(connexion) << erreur;
    if (c.annuler) {
        const std::string vu = navigateur.sortie(); // the stand-in is done
        EXPECT_EQ(vu, "ecoute : 421");
        // Still waiting after it, until the person gives up.
        tourner_pendant(1500);
        EXPECT_FALSE(issue.fini);
        connexion->annuler();
    }
    ASSERT_TRUE(issue.attendre());
    EXPECT_EQ(issue.appels, 1);
    EXPECT_EQ(issue.resultat.issue, c.issue) << issue.resultat.cause;
    EXPECT_EQ(issue.resultat.cause, c.cause);
    EXPECT_TRUE(issue.jetons.acces.vide());
    EXPECT_TRUE(issue.jetons.rafraichissement.vide());
    if (c.mode != "erreur_jeton" && c.mode != "json_casse") {
        EXPECT_EQ(serveur.compteur("echanges"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cas, ConnexionRefusee, ::testing::ValuesIn(cas_connexion()),
                         [](const auto& info) { return info.param.nom; });

TEST(Connexion, CancelledBeforeTheBrowserAnswersClosesTheListener) {
    Autorisation serveur;
    Issue_ issue;
    std::string erreur;
    std::string url;
    auto connexion = oauth2::Connexion::demarrer(
        serveur.reglages(), [&](const std::string& u) { url = u; }, issue.fin(), erreur);
    ASSERT_TRUE(connexion) << erreur;
    EXPECT_FALSE(issue.fini); // never from inside demarrer
    connexion->annuler();
    EXPECT_EQ(issue.appels, 1);
    EXPECT_EQ(issue.resultat.issue, Issue::Annule);
    connexion->annuler();
    connexion.reset();
    vider_boucle();
    EXPECT_EQ(issue.appels, 1);
    // Nobody listens any more on the redirect's port.
    const std::string port = parametre(url, "redirect_uri").substr(25);
    Objet<GSocketClient> client(g_socket_client_new());
    Objet<GSocketConnection> c(g_socket_client_connect_to_host(
        client.get(), "127.0.0.1", static_cast<guint16>(std::atoi(port.c_str())), nullptr,
        nullptr));
    EXPECT_FALSE(c);
}

TEST(Https, VerifiedAndNothingSentOtherwise) {
    Autorisation serveur;
    struct Cas {
        std::string nom;
        std::function<void(oauth2::Reglages&)> changer;
        Issue issue;
        std::string cause_debut;
    };
    const std::vector<Cas> cas = {
        {"autorite_inconnue",
         [](oauth2::Reglages& r) { r.fichier_ca = CertificatsDeTest::chemin("autre_ca.pem"); },
         Issue::Reseau, "Le certificat du serveur de Microsoft n'a pas pu être vérifié"},
        {"en_clair", [](oauth2::Reglages& r) { r.fournisseur.jeton.replace(0, 5, "http"); },
         Issue::Refus, "L'adresse « http://127.0.0.1:"},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        oauth2::Reglages r = serveur.reglages();
        c.changer(r);
        std::string t = "rafraichi-de-test";
        const Secret jeton(t);
        Issue_ issue;
        auto op = oauth2::rafraichir(r, jeton, issue.fin());
        EXPECT_FALSE(issue.fini);
        ASSERT_TRUE(issue.attendre());
        EXPECT_EQ(issue.resultat.issue, c.issue);
        EXPECT_EQ(issue.resultat.cause.rfind(c.cause_debut, 0), 0u) << issue.resultat.cause;
    }
    EXPECT_EQ(serveur.compteur("rafraichissements"), 0);
}

TEST(Appareil, CodeShownThenApprovedOnAnotherDevice) {
    Autorisation serveur;
    Issue_ issue;
    oauth2::CodeAppareil vu;
    int affichages = 0;
    auto connexion = oauth2::ConnexionAppareil::demarrer(
        serveur.reglages(),
        [&](const oauth2::CodeAppareil& code) {
            ++affichages;
            vu = code;
        },
        issue.fin());
    ASSERT_TRUE(tourner_jusqua([&] { return affichages > 0 || issue.fini; }));
    ASSERT_EQ(affichages, 1) << issue.resultat.cause;
    EXPECT_EQ(vu.code.size(), 8u);
    EXPECT_EQ(vu.adresse, serveur.base() + "/appareil/valider");
    EXPECT_EQ(vu.duree_s, 120u);
    // A poll or two while the person types the code, then the approval.
    plus_tard(2500, [&] { serveur.demander("GET", "/appareil/valider?user_code=" + vu.code); });
    ASSERT_TRUE(issue.attendre());
    ASSERT_EQ(issue.resultat.issue, Issue::Succes) << issue.resultat.cause;
    EXPECT_FALSE(issue.jetons.acces.vide());
    EXPECT_EQ(issue.appels, 1);
}

TEST(Appareil, CancelledWhileWaiting) {
    Autorisation serveur;
    Issue_ issue;
    bool affiche = false;
    auto connexion = oauth2::ConnexionAppareil::demarrer(
        serveur.reglages(), [&](const oauth2::CodeAppareil&) { affiche = true; }, issue.fin());
    ASSERT_TRUE(tourner_jusqua([&] { return affiche; }));
    connexion->annuler();
    EXPECT_EQ(issue.resultat.issue, Issue::Annule);
    connexion.reset();
    vider_boucle();
    EXPECT_EQ(issue.appels, 1);
}

} // namespace
