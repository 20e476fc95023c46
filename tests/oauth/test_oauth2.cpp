// The OAuth 2.0 client against the authorization server of the tests (tests/oauth/
// serveur_oauth.py, over HTTPS with the tests' authority) and a browser stand-in that follows
// the authorization address and the redirect. No network: everything is on 127.0.0.1.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <string>
#include <vector>

#include "fournisseurs/table.h"
#include "oauth/client.h"
#include "outils_oauth.h"

namespace {

using oauth::IssueJetons;

const auto* const certificats =
    ::testing::AddGlobalTestEnvironment(new CertificatsDeTest); // gtest owns it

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
    const std::string v = oauth::verificateur_pkce();
    EXPECT_EQ(v.size(), 43u);
    EXPECT_NE(v, oauth::verificateur_pkce());
    EXPECT_EQ(
        v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    // SHA-256 of "abc", in base64url without padding.
    EXPECT_EQ(oauth::defi_pkce("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    EXPECT_NE(oauth::etat_aleatoire(), oauth::etat_aleatoire());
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
        EXPECT_EQ(oauth::cause_erreur("Microsoft", c.corps, c.statut, code), c.cause);
        EXPECT_EQ(code, c.code);
    }
}

TEST(Fournisseurs, OAuthPartOfTheProvidersFile) {
    Chaine d(g_dir_make_tmp("clientmail-fournisseurs-XXXXXX", nullptr));
    const std::string dossier = d.get();
    auto ecrire = [&](const char* nom, const std::string& texte) {
        const std::string chemin = dossier + "/" + nom;
        g_file_set_contents(chemin.c_str(), texte.c_str(), -1, nullptr);
        return chemin;
    };
    const std::string utilisateur = ecrire("a.conf", "[Gmail]\nhote=smtp.gmail.com\n"
                                                     "[Mauvais]\noauth2_jeton=http://x/t\n"
                                                     "oauth2_autorisation=https://x/a\n"
                                                     "oauth2_portee=s\noauth2_mecanisme=XOAUTH2\n"
                                                     "[Meca]\noauth2_jeton=https://x/t\n"
                                                     "oauth2_autorisation=https://x/a\n"
                                                     "oauth2_portee=s\noauth2_mecanisme=PLAIN\n");
    const std::string livre = ecrire(
        "b.conf", "[Outlook]\noauth2_nom=Microsoft\noauth2_autorisation=https://l/authorize\n"
                  "oauth2_jeton=https://l/token\noauth2_appareil=https://l/devicecode\n"
                  "oauth2_portee=https://outlook.office.com/SMTP.Send offline_access\n"
                  "oauth2_mecanisme=XOAUTH2\n[Gmail]\noauth2_autorisation=https://g/auth\n"
                  "oauth2_jeton=https://g/token\noauth2_portee=https://mail.google.com/\n"
                  "oauth2_mecanisme=OAUTHBEARER\n");
    std::string erreur;
    // The first table that describes the group's sign-in wins; one without it is passed over.
    auto f = fournisseurs::Table::lire({utilisateur, livre}).oauth("Gmail", erreur);
    ASSERT_TRUE(f) << erreur;
    EXPECT_EQ(f->nom, "Gmail");
    EXPECT_EQ(f->jeton, "https://g/token");
    EXPECT_EQ(f->appareil, "");
    EXPECT_EQ(f->mecanisme, "OAUTHBEARER");
    f = fournisseurs::Table::lire({utilisateur, livre}).oauth("Outlook", erreur);
    ASSERT_TRUE(f) << erreur;
    EXPECT_EQ(f->nom, "Microsoft");
    EXPECT_EQ(f->portee, "https://outlook.office.com/SMTP.Send offline_access");
    EXPECT_EQ(f->appareil, "https://l/devicecode");
    const std::vector<std::pair<std::string, std::string>> refus = {
        {"Mauvais", "doivent être en https://"},
        {"Meca", "oauth2_mecanisme « PLAIN » n'est ni XOAUTH2 ni OAUTHBEARER"},
        {"Absent", "Aucun fichier des fournisseurs ne décrit la connexion OAuth 2.0 de « Absent »"},
    };
    for (const auto& [groupe, raison] : refus) {
        EXPECT_FALSE(fournisseurs::Table::lire({utilisateur, livre}).oauth(groupe, erreur));
        EXPECT_NE(erreur.find(raison), std::string::npos) << erreur;
    }
    supprimer_dossier(dossier);
}

TEST(Fournisseurs, TheShippedTableSignsInToMicrosoftAndGoogle) {
    const std::vector<std::string> livree = {TEST_SOURCE_DIR "/../data/fournisseurs.conf"};
    std::string erreur;
    const auto microsoft = fournisseurs::Table::lire(livree).oauth("Outlook", erreur);
    ASSERT_TRUE(microsoft) << erreur;
    EXPECT_EQ(microsoft->nom, "Microsoft");
    EXPECT_EQ(microsoft->jeton, "https://login.microsoftonline.com/common/oauth2/v2.0/token");
    EXPECT_EQ(microsoft->appareil,
              "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode");
    EXPECT_EQ(microsoft->portee, "https://outlook.office.com/SMTP.Send offline_access");
    EXPECT_EQ(microsoft->mecanisme, "XOAUTH2");
    EXPECT_EQ(microsoft->client_id, "") << "no client is shipped";
    const auto google = fournisseurs::Table::lire(livree).oauth("Gmail", erreur);
    ASSERT_TRUE(google) << erreur;
    EXPECT_EQ(google->jeton, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(google->portee, "https://mail.google.com/");
}

TEST(Rafraichissement, WhenTheTokenExpiresWithinAMinute) {
    oauth::Jetons j;
    const gint64 maintenant = g_get_monotonic_time();
    EXPECT_TRUE(oauth::a_rafraichir(j, maintenant)); // none yet
    std::string t = "x";
    j.acces = Secret(t);
    j.expiration_us = maintenant + 61 * G_USEC_PER_SEC;
    EXPECT_FALSE(oauth::a_rafraichir(j, maintenant));
    j.expiration_us = maintenant + 59 * G_USEC_PER_SEC;
    EXPECT_TRUE(oauth::a_rafraichir(j, maintenant));
}

TEST(Connexion, FirstSignInThenRefreshWithRotation) {
    Autorisation serveur({"--duree-acces", "30"});
    ASSERT_NE(serveur.serveur.port, 0);
    Navigateur navigateur;
    FinAttendue issue;
    std::string erreur;
    const oauth::ReglagesClient r = serveur.reglages();
    auto connexion = oauth::Connexion::demarrer(r, navigateur.ouvrir(), issue.fin(), erreur);
    ASSERT_TRUE(connexion) << erreur;
    EXPECT_EQ(connexion->url(), navigateur.url());
    EXPECT_EQ(connexion->url().rfind(serveur.base() + "/autoriser?response_type=code&", 0), 0u);
    EXPECT_EQ(parametre(connexion->url(), "code_challenge_method"), "S256");
    EXPECT_EQ(parametre(connexion->url(), "redirect_uri").rfind("http%3A%2F%2F127.0.0.1%3A", 0),
              0u);
    EXPECT_EQ(parametre(connexion->url(), "login_hint"), "moi%40outlook.fr");
    ASSERT_TRUE(issue.attendre());
    EXPECT_EQ(issue.appels, 1);
    ASSERT_EQ(issue.resultat.issue, IssueJetons::Succes) << issue.resultat.cause;
    EXPECT_FALSE(issue.jetons.acces.vide());
    EXPECT_FALSE(issue.jetons.rafraichissement.vide());
    EXPECT_EQ(issue.jetons.portee, r.fournisseur.portee);
    // Valid for 30 s: to be refreshed before it is used.
    EXPECT_TRUE(oauth::a_rafraichir(issue.jetons, g_get_monotonic_time()));
    EXPECT_EQ(navigateur.sortie(), "ecoute : 200");
    EXPECT_EQ(serveur.compteur("echanges"), 1);
    EXPECT_EQ(serveur.compteur("refus_pkce"), 0);

    // The refresh gives a new pair; the old refresh token is dead once used.
    FinAttendue rafraichi;
    auto op = oauth::rafraichir(r, issue.jetons.rafraichissement, rafraichi.fin());
    ASSERT_TRUE(rafraichi.attendre());
    ASSERT_EQ(rafraichi.resultat.issue, IssueJetons::Succes) << rafraichi.resultat.cause;
    EXPECT_NE(rafraichi.jetons.acces.valeur(), issue.jetons.acces.valeur());
    EXPECT_NE(rafraichi.jetons.rafraichissement.valeur(), issue.jetons.rafraichissement.valeur());
    FinAttendue ancien;
    auto op2 = oauth::rafraichir(r, issue.jetons.rafraichissement, ancien.fin());
    ASSERT_TRUE(ancien.attendre());
    EXPECT_EQ(ancien.resultat.issue, IssueJetons::ReconnexionNecessaire);

    // Withdrawn by the person at the provider: signing in again is the only way.
    serveur.demander("POST", "/revoquer");
    FinAttendue revoque;
    auto op3 = oauth::rafraichir(r, rafraichi.jetons.rafraichissement, revoque.fin());
    ASSERT_TRUE(revoque.attendre());
    EXPECT_EQ(revoque.resultat.issue, IssueJetons::ReconnexionNecessaire);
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
    IssueJetons issue;
    std::string cause;
    friend std::ostream& operator<<(std::ostream& os, const CasConnexion& c) { return os << c.nom; }
};

std::vector<CasConnexion> cas_connexion() {
    return {
        {"etat_faux", "etat_faux", "", false, 300, IssueJetons::Refus,
         "La réponse reçue ne correspond pas à la connexion demandée (son paramètre « state » "
         "diffère) : elle a été ignorée par sécurité. Recommencez la connexion à Microsoft."},
        {"refus_de_la_personne", "refus", "", false, 300, IssueJetons::Refus,
         "La connexion a été refusée sur la page de Microsoft. Microsoft précise : « The user "
         "declined. »."},
        // Another name for this machine: the listener turns it away and keeps waiting.
        {"autre_hote", "autre_hote", "", true, 300, IssueJetons::Annule, "Connexion annulée."},
        {"page_d_un_autre_site", "", "site.exemple:80", true, 300, IssueJetons::Annule,
         "Connexion annulée."},
        // A redirect to a port nobody listens on: nothing comes, the listener gives up.
        {"autre_port", "autre_port", "", false, 2, IssueJetons::DelaiDepasse,
         "Aucune réponse de la page de connexion de Microsoft : la connexion a été abandonnée. "
         "Recommencez quand vous le souhaitez."},
        {"client_inconnu", "erreur_jeton", "", false, 300, IssueJetons::Refus,
         "Microsoft ne reconnaît pas l'identifiant de client de clientmail (oauth2_client_id, "
         "dans relais.conf) : vérifiez-le. Microsoft précise : « AADSTS7000218: The request "
         "body must contain 'client_assertion' or 'client_secret'. »."},
        {"reponse_illisible", "json_casse", "", false, 300, IssueJetons::ReponseInvalide,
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
    FinAttendue issue;
    std::string erreur;
    oauth::ReglagesClient r = serveur.reglages();
    r.delai_navigateur_s = c.delai_s;
    auto connexion = oauth::Connexion::demarrer(r, navigateur.ouvrir(), issue.fin(), erreur);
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
                         [](const auto& cas_de_test) { return cas_de_test.param.nom; });

TEST(Connexion, CancelledBeforeTheBrowserAnswersClosesTheListener) {
    Autorisation serveur;
    FinAttendue issue;
    std::string erreur;
    std::string url;
    auto connexion = oauth::Connexion::demarrer(
        serveur.reglages(), [&](const std::string& u) { url = u; }, issue.fin(), erreur);
    ASSERT_TRUE(connexion) << erreur;
    EXPECT_FALSE(issue.fini); // never from inside demarrer
    connexion->annuler();
    EXPECT_EQ(issue.appels, 1);
    EXPECT_EQ(issue.resultat.issue, IssueJetons::Annule);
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

TEST(Https, ARedirectIsNotFollowed) {
    Autorisation serveur({"--mode", "redirection"});
    std::string t = "rafraichi-de-test";
    const Secret jeton(t);
    FinAttendue fin;
    auto op = oauth::rafraichir(serveur.reglages(), jeton, fin.fin());
    ASSERT_TRUE(fin.attendre());
    EXPECT_EQ(fin.resultat.issue, IssueJetons::Refus);
    EXPECT_EQ(fin.resultat.cause,
              "La réponse du serveur de Microsoft est illisible (HTTP 307). Réessayez plus tard.");
    EXPECT_EQ(serveur.compteur("suivis"), 0);
}

TEST(Https, VerifiedAndNothingSentOtherwise) {
    Autorisation serveur;
    struct Cas {
        std::string nom;
        std::function<void(oauth::ReglagesClient&)> changer;
        IssueJetons issue;
        std::string cause_debut;
    };
    const std::vector<Cas> cas = {
        {"autorite_inconnue",
         [](oauth::ReglagesClient& r) { r.fichier_ca = CertificatsDeTest::chemin("autre_ca.pem"); },
         IssueJetons::Reseau, "Le certificat du serveur de Microsoft n'a pas pu être vérifié"},
        {"en_clair", [](oauth::ReglagesClient& r) { r.fournisseur.jeton.replace(0, 5, "http"); },
         IssueJetons::Refus, "L'adresse « http://127.0.0.1:"},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        oauth::ReglagesClient r = serveur.reglages();
        c.changer(r);
        std::string t = "rafraichi-de-test";
        const Secret jeton(t);
        FinAttendue issue;
        auto op = oauth::rafraichir(r, jeton, issue.fin());
        EXPECT_FALSE(issue.fini);
        ASSERT_TRUE(issue.attendre());
        EXPECT_EQ(issue.resultat.issue, c.issue);
        EXPECT_EQ(issue.resultat.cause.rfind(c.cause_debut, 0), 0u) << issue.resultat.cause;
    }
    EXPECT_EQ(serveur.compteur("rafraichissements"), 0);
}

TEST(Appareil, CodeShownThenApprovedOnAnotherDevice) {
    Autorisation serveur;
    FinAttendue issue;
    oauth::CodeAppareil vu;
    int affichages = 0;
    auto connexion = oauth::ConnexionAppareil::demarrer(
        serveur.reglages(),
        [&](const oauth::CodeAppareil& code) {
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
    ASSERT_EQ(issue.resultat.issue, IssueJetons::Succes) << issue.resultat.cause;
    EXPECT_FALSE(issue.jetons.acces.vide());
    EXPECT_EQ(issue.appels, 1);
}

TEST(Appareil, CancelledWhileWaiting) {
    Autorisation serveur;
    FinAttendue issue;
    bool affiche = false;
    auto connexion = oauth::ConnexionAppareil::demarrer(
        serveur.reglages(), [&](const oauth::CodeAppareil&) { affiche = true; }, issue.fin());
    ASSERT_TRUE(tourner_jusqua([&] { return affiche; }));
    connexion->annuler();
    EXPECT_EQ(issue.resultat.issue, IssueJetons::Annule);
    connexion.reset();
    vider_boucle();
    EXPECT_EQ(issue.appels, 1);
}

} // namespace
