// The OAuth 2.0 client against the authorization server of the tests (tests/oauth/
// serveur_oauth.py, over HTTPS with the tests' authority) and a browser stand-in that follows
// the authorization address and the redirect. No network: everything is on 127.0.0.1.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/random.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fournisseurs/table.h"
#include "oauth/client.h"
#include "outils/texte.h"
#include "outils_oauth.h"

namespace {

// While set: how the system's random source fails, call after call. Each entry an errno value
// (0: it answers); the last one repeats. A source that spins is stopped after many calls.
std::vector<int> pannes_aleatoires;
// Counts calls only while pannes_aleatoires holds something, and doubles as the position in that
// list. A test has to set it back to 0 before it fills the list, or its first entries are skipped.
int appels_aleatoires = 0;

} // namespace

// The OAuth client's random source, seen through this one (the library calls it through the
// program's own symbols first).
extern "C" ssize_t getrandom(void* tampon, size_t longueur, unsigned int drapeaux) {
    // RTLD_NEXT asks for the next definition after this one in the search order, so the system's
    // own function. Calling getrandom by name here would come straight back into this function.
    // The lookup is done once, on the first call.
    static const auto vraie =
        reinterpret_cast<ssize_t (*)(void*, size_t, unsigned int)>(dlsym(RTLD_NEXT, "getrandom"));
    // With an empty list the call goes straight through and is not counted, so tests that do not
    // ask for failures get real random bytes.
    if (!pannes_aleatoires.empty()) {
        // The position is taken before the count goes up and stops at the last entry. With {EINTR,
        // ENOSYS}, call 1 reads entry 0 and gives EINTR, call 2 reads entry 1 and gives ENOSYS,
        // and call 3 and later stay on entry 1. The list is not empty here, so size() - 1 cannot
        // wrap.
        const std::size_t i =
            std::min<std::size_t>(appels_aleatoires, pannes_aleatoires.size() - 1);
        // The loop that would spin is in the caller, where a failed gtest expectation could not
        // break it; ending the process does.
        if (++appels_aleatoires > 10000) {
            std::abort(); // it spins
        }
        // Fails the way the C library does, with -1 and errno set. An entry of 0 falls through to
        // the real source, so the buffer is then truly filled.
        if (pannes_aleatoires[i] != 0) {
            errno = pannes_aleatoires[i];
            return -1;
        }
    }
    return vraie(tampon, longueur, drapeaux);
}

namespace {

using oauth::IssueJetons;

// Being initialised at namespace scope, this registers the environment before main runs, and gtest
// then sets it up ahead of the first test.
const auto* const certificats =
    ::testing::AddGlobalTestEnvironment(new CertificatsDeTest); // gtest owns it

// Runs the main loop for a while, as a person would take to read.
void tourner_pendant(guint ms) {
    // The loop keeps turning while the time passes, so the listener and pending requests go on
    // being served. A plain sleep would freeze them and prove nothing about what they do while
    // waiting.
    bool fini = false;
    plus_tard(ms, [&] { fini = true; });
    tourner_jusqua([&] { return fini; });
}

// Gives the value still percent-encoded, and an empty string when the name is absent. The name is
// looked for with its leading "&", so it is not matched inside a longer name, and the first
// parameter, which follows "?", is not found.
std::string parametre(const std::string& url, const std::string& nom) {
    const std::size_t i = url.find("&" + nom + "=");
    if (i == std::string::npos) {
        return std::string();
    }
    // The 2 stands for "&" and "=". For "?x=1&ab=7&c=2" and the name "ab", i is 4, debut is 4 + 2
    // + 2 = 8, and the value runs up to the next "&", giving "7".
    const std::size_t debut = i + nom.size() + 2;
    // For the last parameter find gives npos; the length is then larger than what is left and
    // substr stops at the end of the address.
    return url.substr(debut, url.find('&', debut) - debut);
}

// No variable makes the program trust another authority (a leftover export would hand tokens
// to whoever holds it): the tests' authority is given through the library only. First of the
// file, before any exchange has read the settings.
TEST(Autorites, TheEnvironmentNamesNone) {
    Autorisation serveur;
    ASSERT_NE(serveur.serveur.port, 0);
    g_setenv("CLIENTMAIL_TEST_CA", CertificatsDeTest::chemin("ca.pem").c_str(), TRUE);
    // The settings made for the tests may name the authority themselves. Clearing that field
    // leaves the environment variable as the one place it could be learnt from.
    oauth::ReglagesClient r = serveur.reglages();
    r.fichier_ca.clear();
    FinAttendue issue;
    std::string t = "rafraichi-inconnu";
    auto op = oauth::rafraichir(r, Secret(t), issue.fin());
    ASSERT_TRUE(issue.attendre());
    g_unsetenv("CLIENTMAIL_TEST_CA");
    // Two separate proofs: the client reports a network failure, and the server counted no
    // refresh, so the token did not reach it.
    EXPECT_EQ(issue.resultat.issue, IssueJetons::Reseau) << issue.resultat.cause;
    EXPECT_EQ(serveur.compteur("rafraichissements"), 0);

    // Through the library's API, for the tests, it is trusted.
    oauth::autorites_https_de_test(CertificatsDeTest::chemin("ca.pem"));
    // Same settings and same unknown token as before; what changed is the authority given to the
    // library. The expected end is now the server's own refusal of the token, which can be had
    // only once the TLS connection is accepted.
    FinAttendue atteint;
    std::string t2 = "rafraichi-inconnu";
    auto op2 = oauth::rafraichir(r, Secret(t2), atteint.fin());
    ASSERT_TRUE(atteint.attendre());
    oauth::autorites_https_de_test("");
    EXPECT_EQ(atteint.resultat.issue, IssueJetons::ReconnexionNecessaire) << atteint.resultat.cause;
}

TEST(Pkce, VerifierAndChallengeAreFreshAndTheRightShape) {
    // 43 characters is the shortest verifier PKCE allows, and what 32 bytes take in base64url
    // without padding: 256 bits over 6 is 42.67, rounded up.
    const std::string v = oauth::verificateur_pkce();
    EXPECT_EQ(v.size(), 43u);
    EXPECT_NE(v, oauth::verificateur_pkce());
    EXPECT_EQ(
        v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    // SHA-256 of "abc", in base64url without padding.
    EXPECT_EQ(oauth::defi_pkce("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    // This would fail on a broken random source too: etat_aleatoire then gives an empty string,
    // and two of them are equal.
    EXPECT_NE(oauth::etat_aleatoire(), oauth::etat_aleatoire());
}

// An interrupted read of the random source is asked again; any other failure ends the sign-in
// before it starts, saying why, instead of spinning.
TEST(Aleatoire, InterruptedIsAskedAgainAFailureEndsTheSignIn) {
    appels_aleatoires = 0;
    // Calls 1 and 2 are interrupted and call 3 answers, hence exactly three calls and a verifier
    // of full length.
    pannes_aleatoires = {EINTR, EINTR, 0};
    const std::string v = oauth::verificateur_pkce();
    EXPECT_EQ(v.size(), 43u);
    EXPECT_EQ(appels_aleatoires, 3);

    for (const int panne : {ENOSYS, EFAULT}) {
        SCOPED_TRACE(panne);
        appels_aleatoires = 0;
        // The interruption is retried once and the real failure stops the reading, hence two
        // calls. The last entry repeats, so code that retried on any error would run into the
        // abort of getrandom above.
        pannes_aleatoires = {EINTR, panne};
        EXPECT_EQ(oauth::etat_aleatoire(), "");
        EXPECT_EQ(appels_aleatoires, 2);
        // Both addresses are present and in https, so the random source is what the start can fail
        // on. Neither address is contacted, since the start fails first.
        oauth::ReglagesClient r;
        r.fournisseur.nom = "Microsoft";
        r.fournisseur.autorisation = "https://login.exemple/autoriser";
        r.fournisseur.jeton = "https://login.exemple/jeton";
        bool ouvert = false, fini = false;
        std::string erreur;
        // The counter is not reset here. It stands at 2, so the first read inside demarrer already
        // gets the last entry, the lasting failure. That failure comes back as a null pointer and
        // a text in erreur, and the browser is not opened.
        auto c = oauth::Connexion::demarrer(
            r, [&](const std::string&) { ouvert = true; },
            [&](const oauth::BilanJetons&, oauth::Jetons) { fini = true; }, erreur);
        EXPECT_FALSE(c);
        EXPECT_FALSE(ouvert);
        EXPECT_EQ(erreur, std::string("Le système n'a pas fourni les nombres aléatoires que "
                                      "demande la connexion à Microsoft (") +
                              g_strerror(panne) + ") : elle n'a pas été commencée.");
    }
    // The list is shared by the whole program: left filled, it would break the random reads of the
    // tests that follow.
    pannes_aleatoires.clear();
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
         "«\u00a0AADSTS70008: The refresh token has expired.\u00a0»."},
        {R"({"error":"invalid_client"})", 401, "invalid_client",
         "Microsoft ne reconnaît pas l'identifiant de client de clientmail (oauth2_client_id, "
         "dans relais.conf) : vérifiez-le."},
        {R"({"error":"temporarily_unavailable"})", 503, "temporarily_unavailable",
         "Microsoft est momentanément indisponible : réessayez plus tard."},
        {R"({"error":"\u202eevil","error_description":"a\nb"})", 400,
         "\u202e"
         "evil",
         "Microsoft a refusé la demande de clientmail («\u00a0[U+202E]evil\u00a0»). Microsoft "
         "précise : "
         "«\u00a0a[U+000A]b\u00a0»."},
        {"<html>Bad gateway</html>", 502, "",
         "La réponse du serveur de Microsoft est illisible (HTTP 502). Réessayez plus tard."},
    };
    for (const Cas& c : cas) {
        // Fresh for each case, so a code left by the previous one cannot make the last case, which
        // expects none, pass or fail wrongly.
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
    // Three groups that must not give a sign-in from this file: Gmail has no OAuth key at all,
    // Mauvais has a token address in plain http beside a valid https one, and Meca has a complete
    // description but a mechanism that is not accepted.
    const std::string utilisateur = ecrire("a.conf", "[Gmail]\nhote=smtp.gmail.com\n"
                                                     "[Mauvais]\noauth2_jeton=http://x/t\n"
                                                     "oauth2_autorisation=https://x/a\n"
                                                     "oauth2_portee=s\noauth2_mecanisme=XOAUTH2\n"
                                                     "[Meca]\noauth2_jeton=https://x/t\n"
                                                     "oauth2_autorisation=https://x/a\n"
                                                     "oauth2_portee=s\noauth2_mecanisme=PLAIN\n");
    const std::string livre = ecrire(
        "b.conf",
        "[Outlook]\noauth2_nom=Microsoft\noauth2_autorisation=https://l/authorize\n"
        "oauth2_jeton=https://l/token\noauth2_appareil=https://l/devicecode\n"
        "oauth2_portee=https://outlook.office.com/SMTP.Send offline_access\n"
        "oauth2_portee_imap=https://outlook.office.com/IMAP.AccessAsUser.All "
        "offline_access\noauth2_mecanisme=XOAUTH2\n[Gmail]\noauth2_autorisation=https://g/auth\n"
        "oauth2_jeton=https://g/token\noauth2_portee=https://mail.google.com/\n"
        "oauth2_mecanisme=OAUTHBEARER\n");
    std::string erreur;
    // The first table that describes the group's sign-in wins; one without it is passed over.
    auto f = fournisseurs::Table::lire({utilisateur, livre}).oauth("Gmail", erreur);
    ASSERT_TRUE(f) << erreur;
    // This group has no oauth2_nom, so its own name is used; a missing oauth2_appareil simply
    // gives an empty address and not an error.
    EXPECT_EQ(f->nom, "Gmail");
    EXPECT_EQ(f->jeton, "https://g/token");
    EXPECT_EQ(f->appareil, "");
    EXPECT_EQ(f->mecanisme, "OAUTHBEARER");
    f = fournisseurs::Table::lire({utilisateur, livre}).oauth("Outlook", erreur);
    ASSERT_TRUE(f) << erreur;
    EXPECT_EQ(f->nom, "Microsoft");
    // The sign-in asks for what the copy in Envoyés needs too, each word once.
    EXPECT_EQ(f->portee, "https://outlook.office.com/SMTP.Send offline_access "
                         "https://outlook.office.com/IMAP.AccessAsUser.All");
    // The merge goes one way: the IMAP scope stays as written in the file, with its own
    // offline_access.
    EXPECT_EQ(f->portee_imap, "https://outlook.office.com/IMAP.AccessAsUser.All offline_access");
    EXPECT_EQ(f->appareil, "https://l/devicecode");
    const std::vector<std::pair<std::string, std::string>> refus = {
        {"Mauvais", "doivent être en https://"},
        {"Meca", "oauth2_mecanisme «\u00a0PLAIN\u00a0» n'est ni XOAUTH2 ni OAUTHBEARER"},
        {"Absent",
         "Aucun fichier des fournisseurs ne décrit la connexion OAuth 2.0 de «\u00a0Absent\u00a0»"},
    };
    // erreur is reused from one group to the next, so finding each reason in it also shows that a
    // failed lookup replaces the previous text.
    for (const auto& [groupe, raison] : refus) {
        EXPECT_FALSE(fournisseurs::Table::lire({utilisateur, livre}).oauth(groupe, erreur));
        EXPECT_NE(erreur.find(raison), std::string::npos) << erreur;
    }
    supprimer_dossier(dossier);
}

TEST(Fournisseurs, TheShippedTableSignsInToMicrosoftAndGoogle) {
    // This reads the data file of the source tree itself, so a change to the addresses or scopes
    // of these two groups there has to be repeated here.
    const std::vector<std::string> livree = {TEST_SOURCE_DIR "/../data/fournisseurs.conf"};
    std::string erreur;
    const auto microsoft = fournisseurs::Table::lire(livree).oauth("Outlook", erreur);
    ASSERT_TRUE(microsoft) << erreur;
    EXPECT_EQ(microsoft->nom, "Microsoft");
    EXPECT_EQ(microsoft->jeton, "https://login.microsoftonline.com/common/oauth2/v2.0/token");
    EXPECT_EQ(microsoft->appareil,
              "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode");
    // The merge adds missing words at the end, yet offline_access comes last here: the shipped
    // scope already names the IMAP word and the merge has nothing to add.
    EXPECT_EQ(microsoft->portee, "https://outlook.office.com/SMTP.Send "
                                 "https://outlook.office.com/IMAP.AccessAsUser.All offline_access");
    EXPECT_EQ(microsoft->portee_imap, "https://outlook.office.com/IMAP.AccessAsUser.All");
    EXPECT_EQ(microsoft->mecanisme, "XOAUTH2");
    EXPECT_EQ(microsoft->client_id, "") << "no client is shipped";
    const auto google = fournisseurs::Table::lire(livree).oauth("Gmail", erreur);
    ASSERT_TRUE(google) << erreur;
    EXPECT_EQ(google->jeton, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(google->portee, "https://mail.google.com/");
    EXPECT_EQ(google->portee_imap, "") << "its scope covers IMAP";
}

// What a scope granted lacks of one needed, word by word, in any case, in any order.
TEST(Portee, TheWordsLackingAreSaidEachOnce) {
    const char* const imap = "https://outlook.office.com/IMAP.AccessAsUser.All";
    // The last column follows the order of the words needed, without repeats: "b c b" against "a"
    // gives "b c". Doubled, leading and trailing spaces make no empty word, and a grant that
    // differs only in case counts as given. Needing nothing lacks nothing.
    const struct {
        const char* accordee;
        const char* requise;
        const char* absents;
    } cas[] = {
        {"https://outlook.office.com/SMTP.Send offline_access", imap, imap},
        {"https://outlook.office.com/SMTP.Send https://outlook.office.com/imap.accessasuser.all",
         imap, ""},
        {"", imap, imap},
        {"a  b", " b a ", ""},
        {"a", "b c b", "b c"},
        {"a b", "", ""},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(outils::mots_absents(c.accordee, c.requise), c.absents) << c.accordee;
    }
    // The first list keeps its order and the second adds only what is new: offline_access and s
    // are already there, so i alone is appended, and the double space leaves no trace.
    EXPECT_EQ(outils::reunion_de_mots("s offline_access", "i  offline_access s"),
              "s offline_access i");
    EXPECT_EQ(outils::reunion_de_mots("s", ""), "s");
}

TEST(Rafraichissement, WhenTheTokenExpiresWithinAMinute) {
    oauth::Jetons j;
    const gint64 maintenant = g_get_monotonic_time();
    // Without an access token the answer is yes whatever the expiry says, so a caller can ask
    // before the first exchange.
    EXPECT_TRUE(oauth::a_rafraichir(j, maintenant)); // none yet
    std::string t = "x";
    j.acces = Secret(t);
    // The two values sit one second on either side of the 60 second margin: 61 s left is still
    // usable, 59 s is not. The clock reading is passed in, so the result does not depend on how
    // fast the test runs.
    j.expiration_us = maintenant + 61 * G_USEC_PER_SEC;
    EXPECT_FALSE(oauth::a_rafraichir(j, maintenant));
    j.expiration_us = maintenant + 59 * G_USEC_PER_SEC;
    EXPECT_TRUE(oauth::a_rafraichir(j, maintenant));
}

TEST(Connexion, FirstSignInThenRefreshWithRotation) {
    // A lifetime of 30 s is below the one minute margin, so the token just received already counts
    // as one to refresh.
    Autorisation serveur({"--duree-acces", "30"});
    ASSERT_NE(serveur.serveur.port, 0);
    Navigateur navigateur;
    FinAttendue issue;
    std::string erreur;
    const oauth::ReglagesClient r = serveur.reglages();
    auto connexion = oauth::Connexion::demarrer(r, navigateur.ouvrir(), issue.fin(), erreur);
    ASSERT_TRUE(connexion) << erreur;
    EXPECT_EQ(connexion->url(), navigateur.url());
    // rfind with position 0 matches only at the start, so this is a prefix test. It also covers
    // response_type, the first parameter, which parametre cannot find.
    EXPECT_EQ(connexion->url().rfind(serveur.base() + "/autoriser?response_type=code&", 0), 0u);
    EXPECT_EQ(parametre(connexion->url(), "code_challenge_method"), "S256");
    // The value is compared in its encoded form, and without the port, which differs from run to
    // run.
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
    // One code was traded and the server refused no verifier, so the challenge in the address and
    // the verifier sent later belong together.
    EXPECT_EQ(serveur.compteur("echanges"), 1);
    EXPECT_EQ(serveur.compteur("refus_pkce"), 0);

    // The refresh gives a new pair; the old refresh token is dead once used.
    FinAttendue rafraichi;
    // Uses the refresh token of the first sign-in. The same token is presented again below, to
    // show that the rotation killed it.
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
    // Presents the newest refresh token, which rotation has not replaced, so the refusal can come
    // only from the withdrawal. The provider's sentence in the cause confirms which of the two it
    // was.
    auto op3 = oauth::rafraichir(r, rafraichi.jetons.rafraichissement, revoque.fin());
    ASSERT_TRUE(revoque.attendre());
    EXPECT_EQ(revoque.resultat.issue, IssueJetons::ReconnexionNecessaire);
    EXPECT_EQ(revoque.resultat.cause,
              "L'autorisation donnée à clientmail par Microsoft n'est plus valable (retirée, "
              "expirée, ou le mot de passe du compte a changé) : reconnectez-vous. Microsoft "
              "précise : «\u00a0The refresh token has been revoked.\u00a0».");
    EXPECT_TRUE(revoque.jetons.acces.vide());
}

// A lifetime beyond any provider's (some send 2^63 - 1 by mistake) is taken as a day: neither
// expired at once nor an overflow of the clock's arithmetic.
TEST(Connexion, AHugeLifetimeIsTakenAsADay) {
    // A negative lifetime becomes 0, an ordinary one passes unchanged, and the ceiling is 86400 s,
    // which is 24 times 3600.
    EXPECT_EQ(oauth::duree_bornee(-5), 0);
    EXPECT_EQ(oauth::duree_bornee(3600), 3600);
    EXPECT_EQ(oauth::duree_bornee(G_MAXINT64), 86400);
    // Both overflow once turned into microseconds. The second looks harmless in seconds, but 10^14
    // times 10^6 is 10^20, beyond the 9.2 times 10^18 a gint64 can hold, so the bound has to be
    // applied before the multiplication.
    for (const char* duree : {"9223372036854775807", "100000000000000"}) {
        SCOPED_TRACE(duree);
        Autorisation serveur({"--duree-acces", duree});
        ASSERT_NE(serveur.serveur.port, 0);
        Navigateur navigateur;
        FinAttendue issue;
        std::string erreur;
        auto connexion = oauth::Connexion::demarrer(serveur.reglages(), navigateur.ouvrir(),
                                                    issue.fin(), erreur);
        ASSERT_TRUE(connexion) << erreur;
        ASSERT_TRUE(issue.attendre());
        ASSERT_EQ(issue.resultat.issue, IssueJetons::Succes) << issue.resultat.cause;
        const gint64 maintenant = g_get_monotonic_time();
        EXPECT_FALSE(oauth::a_rafraichir(issue.jetons, maintenant));
        // The expiry was computed before maintenant was read, so it cannot be later than a day
        // from now; the lower bound leaves 100 s for the exchange itself. The gint64 matters:
        // 86400 times 1000000 does not fit a 32-bit int.
        EXPECT_LE(issue.jetons.expiration_us, maintenant + gint64{86400} * G_USEC_PER_SEC);
        EXPECT_GT(issue.jetons.expiration_us, maintenant + gint64{86300} * G_USEC_PER_SEC);
    }
}

// One row of the table below, filled by position: issue and cause come after members with
// defaults, so a row has to state annuler and delai_s as well. Only refus, at the end, can be left
// out.
struct CasConnexion {
    std::string nom;
    std::string mode;     // of the authorization server
    std::string hote;     // Host the stand-in sends, "" its own
    bool annuler = false; // the person gives up after a moment
    guint delai_s = 300;  // of the listener
    IssueJetons issue;
    std::string cause;
    guint refus = 421; // the listener's answer to the stand-in, when the person gives up after
    // gtest prints the parameter of a failing test with this operator; without it, it would show
    // the raw bytes of the structure.
    friend std::ostream& operator<<(std::ostream& os, const CasConnexion& c) { return os << c.nom; }
};

std::vector<CasConnexion> cas_connexion() {
    return {
        // An answer with another state (any local page can send one): turned away with a 400,
        // and the listener keeps waiting.
        {"etat_faux", "etat_faux", "", true, 300, IssueJetons::Annule, "Connexion annulée.", 400},
        {"refus_de_la_personne", "refus", "", false, 300, IssueJetons::Refus,
         "La connexion a été refusée sur la page de Microsoft. Microsoft précise : «\u00a0The user "
         "declined.\u00a0»."},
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
         "dans relais.conf) : vérifiez-le. Microsoft précise : «\u00a0AADSTS7000218: The request "
         "body must contain 'client_assertion' or 'client_secret'.\u00a0»."},
        // A token that would add a line to the relay's conversation: refused as it arrives.
        {"jeton_avec_saut_de_ligne", "jeton_controle", "", false, 300, IssueJetons::ReponseInvalide,
         "Le jeton d'accès donné par Microsoft contient un retour à la ligne, un caractère de "
         "contrôle ou un caractère hors ASCII : clientmail l'a refusé. Réessayez plus tard."},
        {"reponse_illisible", "json_casse", "", false, 300, IssueJetons::ReponseInvalide,
         "La réponse du serveur de Microsoft ne contient pas de jeton d'accès utilisable. "
         "Réessayez plus tard."},
    };
}

// Adds nothing to the gtest class; it exists to give the cases a suite name of their own.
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
    // Short only for the row where no answer ever comes, which has to wait for the whole delay;
    // the others end long before theirs.
    r.delai_navigateur_s = c.delai_s;
    auto connexion = oauth::Connexion::demarrer(r, navigateur.ouvrir(), issue.fin(), erreur);
    ASSERT_TRUE(connexion) << erreur;
    if (c.annuler) {
        const std::string vu = navigateur.sortie(); // the stand-in is done
        EXPECT_EQ(vu, "ecoute : " + std::to_string(c.refus));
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
    // The three modes left out fail at the token endpoint, after a valid code came back, so an
    // exchange is expected there. In the others no code may be traded.
    if (c.mode != "erreur_jeton" && c.mode != "json_casse" && c.mode != "jeton_controle") {
        EXPECT_EQ(serveur.compteur("echanges"), 0);
    }
}

// The names go into the test names, where gtest accepts only letters, digits and underscores, and
// no duplicates: nom has to keep to that in new rows.
INSTANTIATE_TEST_SUITE_P(Cas, ConnexionRefusee, ::testing::ValuesIn(cas_connexion()),
                         [](const auto& cas_de_test) { return cas_de_test.param.nom; });

// The HTTP status the listener gives a page of this machine that calls `adresse`.
std::string statut_local(const std::string& adresse) {
    // urllib raises HTTPError for a 4xx or 5xx, so the child prints the status on both paths. If
    // it gets no HTTP answer at all, it prints nothing on its standard output and the result is an
    // empty string, which differs from any status.
    Objet<GSubprocessLauncher> l(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE));
    Objet<GSubprocess> p(g_subprocess_launcher_spawn(
        l.get(), nullptr, SYSTEM_PYTHON, "-c",
        "import sys, urllib.request, urllib.error\n"
        "try:\n  print(urllib.request.urlopen(sys.argv[1], timeout=10).status)\n"
        "except urllib.error.HTTPError as e:\n  print(e.code)\n",
        adresse.c_str(), nullptr));
    bool fini = false;
    // The listener that has to answer the child runs on this process's main loop. A blocking wait
    // here would leave the child waiting for the listener and the listener waiting for the child.
    g_subprocess_wait_async(
        p.get(), nullptr,
        [](GObject*, GAsyncResult*, gpointer d) { *static_cast<bool*>(d) = true; }, &fini);
    tourner_jusqua([&] { return fini; });
    gchar* sortie = nullptr;
    // The child has ended and wrote one short line, which the pipe holds, so this blocking read
    // returns at once. sortie stays null if it fails.
    g_subprocess_communicate_utf8(p.get(), nullptr, nullptr, &sortie, nullptr, nullptr);
    Chaine garde(sortie);
    return sortie ? sans_fins_de_ligne_finales(sortie) : std::string();
}

// A page that scans this machine's ports and calls the listener with a state of its own, or an
// error, ends nothing: it gets a 400, and the provider's answer that follows signs in.
TEST(Connexion, AnotherPagesAnswerIsTurnedAwayAndTheSignInGoesOn) {
    Autorisation serveur;
    ASSERT_NE(serveur.serveur.port, 0);
    Navigateur navigateur;
    FinAttendue issue;
    std::string erreur, url;
    // The opener only keeps the address. The listener is thus up with no browser on its way, and
    // the strangers' calls are sure to come first.
    auto connexion = oauth::Connexion::demarrer(
        serveur.reglages(), [&](const std::string& u) { url = u; }, issue.fin(), erreur);
    ASSERT_TRUE(connexion) << erreur;
    // parametre gives the address percent-encoded; it has to be decoded before a query can be
    // appended and the whole called.
    std::string redirection = parametre(url, "redirect_uri");
    Chaine decode(g_uri_unescape_string(redirection.c_str(), nullptr));
    redirection = decode.get();
    // Covers a wrong state, an empty one and an absent one, with a code and with an error. An
    // error needs the right state just as a code does, or any page could end the sign-in by
    // claiming a refusal.
    for (const char* requete : {"?state=devine&code=x", "?state=&error=access_denied",
                                "?error=access_denied", "?code=vole"}) {
        SCOPED_TRACE(requete);
        EXPECT_EQ(statut_local(redirection + requete), "400");
        EXPECT_FALSE(issue.fini);
    }
    navigateur.ouvrir()(url);
    ASSERT_TRUE(issue.attendre());
    EXPECT_EQ(issue.resultat.issue, IssueJetons::Succes) << issue.resultat.cause;
    EXPECT_FALSE(issue.jetons.acces.vide());
    EXPECT_EQ(navigateur.sortie(), "ecoute : 200");
}

TEST(Connexion, CancelledBeforeTheBrowserAnswersClosesTheListener) {
    Autorisation serveur;
    FinAttendue issue;
    std::string erreur;
    std::string url;
    auto connexion = oauth::Connexion::demarrer(
        serveur.reglages(), [&](const std::string& u) { url = u; }, issue.fin(), erreur);
    ASSERT_TRUE(connexion) << erreur;
    EXPECT_FALSE(issue.fini); // never from inside demarrer
    // The end is delivered from inside annuler: the count is already 1 on the next line, with no
    // turn of the loop in between.
    connexion->annuler();
    EXPECT_EQ(issue.appels, 1);
    EXPECT_EQ(issue.resultat.issue, IssueJetons::Annule);
    // A second cancellation, the destruction and whatever was still queued in the loop must not
    // report the end again.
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

// A redirect of the token endpoint is not followed, and said in words: where it led, and above
// all that it led to plain HTTP.
TEST(Https, ARedirectIsNotFollowedAndSaidInWords) {
    for (const char* mode : {"redirection", "redirection_http"}) {
        SCOPED_TRACE(mode);
        Autorisation serveur({"--mode", mode});
        std::string t = "rafraichi-de-test";
        const Secret jeton(t);
        FinAttendue fin;
        auto op = oauth::rafraichir(serveur.reglages(), jeton, fin.fin());
        ASSERT_TRUE(fin.attendre());
        // The server did answer, so this counts as a refusal and not as a network failure.
        EXPECT_EQ(fin.resultat.issue, IssueJetons::Refus);
        const std::string vers = std::string(mode) == "redirection_http" ? "http" : "https";
        const std::string lieu = "«\u00a0" + vers +
                                 "://127.0.0.1:" + std::to_string(serveur.serveur.port) +
                                 "/suivi\u00a0»";
        EXPECT_EQ(fin.resultat.cause,
                  vers == "http"
                      ? "Le serveur de Microsoft renvoie vers une adresse en HTTP simple, non "
                        "chiffrée (" +
                            lieu +
                            ") : clientmail ne l'a pas suivie et n'y a rien "
                            "envoyé."
                      : "Le serveur de Microsoft renvoie vers une autre adresse (" + lieu +
                            ") : clientmail ne suit pas les redirections de ce serveur. Vérifiez "
                            "l'adresse oauth2_jeton du fichier des fournisseurs.");
        // The server counts the visits to the address it redirected to. Zero means the refresh
        // token did not go there, in https or in plain http.
        EXPECT_EQ(serveur.compteur("suivis"), 0);
    }
}

TEST(Https, VerifiedAndNothingSentOtherwise) {
    Autorisation serveur;
    struct Cas {
        std::string nom;
        std::function<void(oauth::ReglagesClient&)> changer;
        IssueJetons issue;
        std::string cause_debut;
    };
    // The first row trusts an authority that did not sign the server's certificate. The second
    // cuts the "s" from the scheme, replacing the 5 characters of "https", and keeps the same
    // port, so the address still leads to the running server and only the client can hold the
    // request back.
    const std::vector<Cas> cas = {
        {"autorite_inconnue",
         [](oauth::ReglagesClient& r) { r.fichier_ca = CertificatsDeTest::chemin("autre_ca.pem"); },
         IssueJetons::Reseau, "Le certificat du serveur de Microsoft n'a pas pu être vérifié"},
        {"en_clair", [](oauth::ReglagesClient& r) { r.fournisseur.jeton.replace(0, 5, "http"); },
         IssueJetons::Refus, "L'adresse «\u00a0http://127.0.0.1:"},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        oauth::ReglagesClient r = serveur.reglages();
        c.changer(r);
        std::string t = "rafraichi-de-test";
        const Secret jeton(t);
        FinAttendue issue;
        auto op = oauth::rafraichir(r, jeton, issue.fin());
        // Even a refusal that could be decided at once, like the plain http address, is reported
        // later from the loop, so the caller has the returned object in hand before its callback
        // runs.
        EXPECT_FALSE(issue.fini);
        ASSERT_TRUE(issue.attendre());
        EXPECT_EQ(issue.resultat.issue, c.issue);
        // Only the start is compared, since the rest can hold details that change, such as the
        // port.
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
    // Waits for the code or for an early end, whichever comes first, so that a failure before the
    // display is reported with its cause by the next check instead of running out the wait.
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
    // Cancelling only once the code is shown makes sure the client has reached the stage where it
    // waits for the approval.
    ASSERT_TRUE(tourner_jusqua([&] { return affiche; }));
    connexion->annuler();
    EXPECT_EQ(issue.resultat.issue, IssueJetons::Annule);
    // A poll may still be planned or under way when the object goes. Emptying the loop afterwards
    // lets any such leftover run, and it must not report a second end.
    connexion.reset();
    vider_boucle();
    EXPECT_EQ(issue.appels, 1);
}

} // namespace
