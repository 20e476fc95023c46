// The desktop's own accounts (GNOME Online Accounts) as the sends use them: a stand-in of the
// service (goa_comptes.py) on the private session bus of with_keyring.sh, whose tokens come
// from the authorization server of the tests, so that the relay of the tests takes or refuses
// them as a provider would. No token shows in any output: ctest fails the run if one does.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "oauth/compte.h"
#include "oauth/comptes_gnome.h"
#include "fournisseurs/table.h"
#include "trousseau/jetons.h"
#include "outils_bureau.h"
#include "outils_oauth.h"
#include "transport/envoi.h"

namespace {

using oauth::IssueJetons;

// The initialiser is what matters: it registers the environment during static initialisation,
// before main starts the tests, so that gtest has it set up before the first of them.
const auto* const certificats =
    ::testing::AddGlobalTestEnvironment(new CertificatsDeTest); // gtest owns it

// The Google tests give this one constant to the desktop account and to the relay, so the scope of
// the desktop's token is the one the relay asks for.
const char kPorteeGoogle[] = "https://mail.google.com/";
// The relay of the Microsoft test asks for this scope while the desktop account carries
// kPorteeAncienne; that mismatch is what makes the relay refuse the desktop's token.
const char kPorteeSmtpMicrosoft[] = "https://outlook.office.com/SMTP.Send";
// What the accounts service of older desktops asks Microsoft for.
const char kPorteeAncienne[] = "wl.imap wl.offline_access";
// An account of either type will do. The order counts too: the providers file test compares this
// list element by element with what it reads for Outlook.
const std::vector<std::string> kTypesMicrosoft = {"windows_live", "ms_graph"};

// What one query gave. `fini` tells a real answer from the default `reponse`, which would
// otherwise look like an answer without a token.
struct Obtenu {
    bool fini = false;
    oauth::ReponseGnome reponse;
};

// Makes one query and turns the main loop until it is answered. `op` has to live until then, since
// destroying it gives the query up. The callback writes to `o` by reference, and `op`, declared
// later, is destroyed before it.
Obtenu demander(const std::string& adresse, const std::vector<std::string>& types,
                oauth::DelaisGnome delais = {}) {
    Obtenu o;
    auto op = oauth::demander_jeton({adresse, types, delais}, [&](oauth::ReponseGnome r) {
        o.reponse = std::move(r);
        o.fini = true;
    });
    // Checked before the loop has turned: a caller must have the operation in hand before its
    // callback can run.
    EXPECT_FALSE(o.fini) << "never from inside demander_jeton";
    EXPECT_TRUE(tourner_jusqua([&] { return o.fini; }));
    return o;
}

TEST(ComptesGnome, TheAccountOfTheAddressWithMailSendingServes) {
    Autorisation serveur;
    ASSERT_NE(serveur.serveur.port, 0);
    Bureau bureau({
        compte_du_bureau(serveur, "google", "moi@gmail.com", kPorteeGoogle),
        compte_du_bureau(serveur, "google", "coupe@gmail.com", kPorteeGoogle,
                         R"(, "courrier": false)"),
        compte_du_bureau(serveur, "google", "sans-smtp@gmail.com", kPorteeGoogle,
                         R"(, "smtp": false)"),
        compte_du_bureau(serveur, "google", "attention@gmail.com", kPorteeGoogle,
                         R"(, "attention": true)"),
        compte_du_bureau(serveur, "google", "refus@gmail.com", kPorteeGoogle,
                         R"(, "jeton": "erreur")"),
        compte_du_bureau(serveur, "windows_live", "moi@outlook.fr", kPorteeAncienne),
        compte_du_bureau(serveur, "google", "double@gmail.com", kPorteeGoogle,
                         R"(, "attention": true)"),
        compte_du_bureau(serveur, "google", "double@gmail.com", kPorteeGoogle),
        compte_du_bureau(serveur, "google", "muet@gmail.com", kPorteeGoogle,
                         R"(, "jeton": "muet")"),
    });
    ASSERT_NE(bureau.service.port, 0);
    const std::vector<std::string> google = {"google"};
    struct Cas {
        const char* adresse;
        std::vector<std::string> types;
        bool jeton;
        const char* compte;   // the account that answered, "" none
        const char* remarque; // a part of the remark, "" none
        // An account that wants attention costs 0 calls, since its state is known before a token
        // is asked for; an error or a silence costs 1, since the call was made.
        int appels;           // GetAccessToken calls it made
    } const cas[] = {
        {"moi@gmail.com", google, true, "moi@gmail.com", "", 1},
        {"moi@GMail.COM", google, true, "moi@gmail.com", "", 1},
        {"Moi@gmail.com", google, false, "", "", 0},
        {"autre@gmail.com", google, false, "", "", 0},
        {"coupe@gmail.com", google, false, "", "", 0},
        {"sans-smtp@gmail.com", google, false, "", "", 0},
        {"attention@gmail.com", google, false, "attention@gmail.com",
         "«\u00a0attention@gmail.com\u00a0» des Comptes en ligne de GNOME demande à être "
         "reconnecté "
         "(Paramètres, Comptes en ligne).",
         0},
        {"refus@gmail.com", google, false, "refus@gmail.com",
         "n'ont pas donné d'autorisation pour le compte «\u00a0refus@gmail.com\u00a0»", 1},
        {"moi@outlook.fr", google, false, "", "", 0},
        {"moi@outlook.fr", kTypesMicrosoft, true, "moi@outlook.fr", "", 1},
        {"double@gmail.com", google, true, "double@gmail.com", "", 1},
        {"muet@gmail.com", google, false, "muet@gmail.com",
         "n'ont pas donné à temps l'autorisation du compte «\u00a0muet@gmail.com\u00a0»", 1},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.adresse);
        // The counter runs on through all the cases, so each one is measured by the difference.
        const int avant = bureau.appels();
        const Obtenu o = demander(c.adresse, c.types, {oauth::kDelaiListeMs, 500});
        EXPECT_EQ(!o.reponse.jeton.vide(), c.jeton);
        EXPECT_EQ(o.reponse.compte, c.compte);
        // Searching for "" succeeds at position 0, so this line proves nothing for the cases
        // without a remark; the next one checks that their remark is really empty.
        EXPECT_NE(o.reponse.remarque.find(c.remarque), std::string::npos) << o.reponse.remarque;
        EXPECT_EQ(o.reponse.remarque.empty(), *c.remarque == '\0') << o.reponse.remarque;
        EXPECT_EQ(o.reponse.muet, std::string(c.adresse) == "muet@gmail.com");
        EXPECT_EQ(bureau.appels() - avant, c.appels);
        if (c.jeton) {
            // An hour is 3600 s; the bound of 3000 leaves room for the time already gone by since
            // the token was issued.
            EXPECT_GT(o.reponse.duree_s, 3000) << "the server's hour";
        }
    }
}

// Nobody owns the name and nothing can start it: the answer comes at once, far before the
// time-out, and says nothing.
void sans_service() {
    // Ten minutes for each step, 600000 ms, so that an answer which had waited for a time-out
    // could not be taken for an immediate one.
    const Obtenu o = demander("moi@gmail.com", {"google"}, {10 * 60 * 1000, 10 * 60 * 1000});
    EXPECT_TRUE(o.fini);
    EXPECT_TRUE(o.reponse.jeton.vide());
    EXPECT_EQ(o.reponse.compte, "");
    EXPECT_EQ(o.reponse.remarque, "");
    // A missing service and a silent one are told apart: here `muet` stays false and there is no
    // remark, while the tests of the time-outs expect both.
    EXPECT_FALSE(o.reponse.muet);
}

TEST(ComptesGnome, AbsentFromTheBusCostsNothing) {
    sans_service();
}

// Run with no session bus at all (see CMakeLists.txt): none is launched for the lookup.
TEST(SansBus, NoSessionBusCostsNothing) {
    sans_service();
}

// Run on a bus that starts a service never taking its name (see CMakeLists.txt): the start is
// not waited for past the time-out.
TEST(ServiceLent, AServiceThatHangsAtItsStartIsLeftAfterTheTimeOut) {
    const Obtenu o = demander("moi@gmail.com", {"google"}, {400, 400});
    EXPECT_TRUE(o.reponse.jeton.vide());
    // The service was being started, so it counts as silent and not as absent, unlike in
    // sans_service.
    EXPECT_TRUE(o.reponse.muet);
    EXPECT_EQ(o.reponse.remarque, "Les Comptes en ligne de GNOME n'ont pas répondu à temps.");
}

TEST(ComptesGnome, AServiceThatNeverAnswersIsLeftAfterItsTimeOut) {
    Autorisation serveur;
    // The last argument silences the whole service, so that even the list of accounts never comes.
    // The "jeton": "muet" of the first test is narrower: there the list arrives and only the token
    // call hangs.
    Bureau bureau({compte_du_bureau(serveur, "google", "moi@gmail.com", kPorteeGoogle)}, true);
    ASSERT_NE(bureau.service.port, 0);
    const Obtenu o = demander("moi@gmail.com", {"google"}, {300, 300});
    EXPECT_TRUE(o.reponse.jeton.vide());
    EXPECT_TRUE(o.reponse.muet);
    // The sentence names no account: without the list, none is known to have matched. When only
    // the token call hangs, the remark does name it.
    EXPECT_EQ(o.reponse.remarque, "Les Comptes en ligne de GNOME n'ont pas répondu à temps.");

    // Given up before the answer: nothing comes.
    bool appele = false;
    {
        // `op` dies at the end of this block, which is how a query is given up. The loop is turned
        // once before that, so that the query is already under way when it is dropped.
        auto op = oauth::demander_jeton({"moi@gmail.com", {"google"}, {300, 300}},
                                        [&](oauth::ReponseGnome) { appele = true; });
        vider_boucle();
    }
    bool passe = false;
    // 600 ms is the 300 of the list plus the 300 of the token. `appele` lives outside the block
    // above, so a callback that came late would still write to a live variable and be seen.
    plus_tard(600, [&] { passe = true; }); // past both time-outs
    // The wait has to turn the loop: a plain sleep would keep a late callback from running, and
    // the check below would pass for nothing.
    tourner_jusqua([&] { return passe; });
    EXPECT_FALSE(appele);
}

TEST(ComptesGnome, SameAddress) {
    // Two addresses match when the domains are equal whatever their case and the parts before the
    // @ are equal to the letter. An address that lacks the @ or either side of it matches nothing,
    // not even itself, so two empty settings are never the same account. With two @, the last case
    // matches whichever of them is taken as the separator.
    struct Cas {
        const char *a, *b;
        bool meme;
    } const cas[] = {
        {"moi@gmail.com", "moi@gmail.com", true},
        {"moi@gmail.com", "moi@GMAIL.com", true},
        {"moi@gmail.com", "Moi@gmail.com", false},
        {"moi@gmail.com", "moi@gmail.co", false},
        {"moi@gmail.com", "toi@gmail.com", false},
        {"", "", false},
        {"moi", "moi", false},
        {"@gmail.com", "@gmail.com", false},
        {"moi@", "moi@", false},
        {"a@b@gmail.com", "a@b@GMAIL.COM", true},
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(oauth::meme_adresse(c.a, c.b), c.meme) << c.a << " / " << c.b;
    }
}

TEST(ComptesGnome, TheProvidersFileNamesTheServicesTypes) {
    Chaine dossier(g_dir_make_tmp("clientmail-fournisseurs-XXXXXX", nullptr));
    const std::string fichier = std::string(dossier.get()) + "/fournisseurs.conf";
    // The list " un ; ;deux;" must give {"un", "deux"}: blanks around a name are trimmed, and a
    // blank entry or a closing semicolon adds nothing. The [Sans] group leaves the key out, which
    // must give an empty list and not an error.
    ASSERT_TRUE(g_file_set_contents(fichier.c_str(),
                                    "[Autre]\noauth2_autorisation=https://a/auth\n"
                                    "oauth2_jeton=https://a/token\noauth2_portee=p\n"
                                    "oauth2_mecanisme=XOAUTH2\noauth2_gnome= un ; ;deux;\n"
                                    "[Sans]\noauth2_autorisation=https://a/auth\n"
                                    "oauth2_jeton=https://a/token\noauth2_portee=p\n"
                                    "oauth2_mecanisme=XOAUTH2\n",
                                    -1, nullptr));
    // Both files go into one table: Autre and Sans come from the test's own file, so Gmail and
    // Outlook can only come from the one in data.
    const std::vector<std::string> livree = {TEST_SOURCE_DIR "/../data/fournisseurs.conf", fichier};
    const std::pair<const char*, std::vector<std::string>> attendus[] = {
        {"Gmail", {"google"}},
        {"Outlook", kTypesMicrosoft},
        {"Autre", {"un", "deux"}},
        {"Sans", {}},
    };
    for (const auto& [groupe, types] : attendus) {
        std::string erreur;
        // The Table is a temporary, gone at the end of this statement, while `f` is read below:
        // what oauth() returns has to hold its own data.
        const auto f = fournisseurs::Table::lire(livree).oauth(groupe, erreur);
        ASSERT_TRUE(f) << erreur;
        EXPECT_EQ(f->comptes_gnome, types) << groupe;
    }
    supprimer_dossier(dossier.get());
}

// --- the account of a send: the desktop's token first, the program's own sign-in after ---

struct Acces {
    oauth::BilanJetons resultat;
    Secret jeton;
};

// Waits for the account's answer and moves the token out of the callback. A failure still ends the
// wait: the token is then empty and `resultat` says why.
Acces obtenir(oauth::Compte& c) {
    Acces a;
    bool fini = false;
    c.obtenir([&](const oauth::BilanJetons& r, Secret s) {
        a.resultat = r;
        a.jeton = std::move(s);
        fini = true;
    });
    EXPECT_TRUE(tourner_jusqua([&] { return fini; }));
    return a;
}

// Sends one message through the relay, with the same address as sender and as user, and the
// mechanism of the provider. The token is taken by value and used up, so each further send needs
// another obtenir().
smtp::Resultat envoyer(const ServeurSmtp& relais, const oauth::ReglagesClient& reglages,
                       Secret jeton) {
    reglages::Parametres p = vers_le_relais(relais.port);
    p.expediteur = p.utilisateur = reglages.utilisateur;
    p.mecanisme_jeton = reglages.fournisseur.mecanisme;
    return envoyer_par_jeton(p, std::move(jeton));
}

// Returns only once the keyring has answered, so the token can be read back at once. False means a
// refusal as well as an answer that never came.
bool ecrire_au_trousseau(const trousseau::CleJeton& cle, const char* jeton) {
    bool fait = false, fini = false;
    auto op = trousseau::enregistrer_jeton(cle, Secret(jeton, strlen(jeton)),
                                           [&](bool ok, const std::string&) {
                                               fait = ok;
                                               fini = true;
                                           });
    tourner_jusqua([&] { return fini; });
    return fait;
}

// The status is dropped: an absent token and an unreadable keyring both give "". The result is
// therefore only worth comparing with a token that is not empty.
std::string dans_le_trousseau(const trousseau::CleJeton& cle) {
    std::string trouve;
    bool fini = false;
    auto op = trousseau::chercher_jeton(cle, [&](trousseau::Statut, Secret s) {
        trouve = s.valeur();
        fini = true;
    });
    tourner_jusqua([&] { return fini; });
    return trouve;
}

ServeurSmtp relais_pour(const Autorisation& serveur, const char* portee) {
    return relais_a_jetons(serveur, portee);
}

// Starts from the settings of the test server, so that its addresses stay in place, and changes
// only what makes it Google for these tests. `nom` shows up in the messages the tests compare, and
// `comptes_gnome` is the list of types looked for on the desktop.
oauth::ReglagesClient google(const Autorisation& serveur) {
    oauth::ReglagesClient r = serveur.reglages();
    r.fournisseur.nom = "Google";
    r.fournisseur.portee = kPorteeGoogle;
    r.fournisseur.mecanisme = "OAUTHBEARER";
    r.fournisseur.comptes_gnome = {"google"};
    r.utilisateur = "moi@gmail.com";
    return r;
}

TEST(CompteDuBureau, GoogleSendsWithTheDesktopsTokenWithoutSigningIn) {
    Autorisation serveur({"--utilisateur", "moi@gmail.com"});
    ServeurSmtp relais = relais_pour(serveur, kPorteeGoogle);
    Bureau bureau({compte_du_bureau(serveur, "google", "moi@gmail.com", kPorteeGoogle)});
    ASSERT_NE(relais.port, 0);
    ASSERT_NE(bureau.service.port, 0);
    // A refresh token of the program's own is there, and stays unused.
    const trousseau::CleJeton cle{"Gmail", "moi@gmail.com"};
    // The test server never issued this value, so it could not have renewed anything; finding it
    // unchanged at the end shows that it was not replaced or forgotten either.
    ASSERT_TRUE(ecrire_au_trousseau(cle, "rafraichi-jamais-servi"));

    oauth::ReglagesClient reglages = google(serveur);
    reglages.client_id.clear(); // no client of the program's own is needed
    oauth::Compte c(reglages, cle);
    // Without a token from the desktop, this text would be the answer, with the issue SansClient.
    // Here the desktop's token must come first and keep it from showing.
    c.sans_client("Aucun identifiant de client.");
    Acces a = obtenir(c);
    ASSERT_EQ(a.resultat.issue, IssueJetons::Succes) << a.resultat.cause;
    smtp::Resultat r = envoyer(relais, reglages, std::move(a.jeton));
    EXPECT_EQ(r.issue, smtp::Issue::Succes) << r.cause;
    EXPECT_EQ(relais.champ(1, "auth"), "OAUTHBEARER moi@gmail.com");
    EXPECT_EQ(relais.fichier("clair").find("acces-"), std::string::npos) << "not before TLS";
    // Keeps the line above honest: the record of what went in clear is not empty, so the absence
    // of a token in it means something.
    EXPECT_NE(relais.fichier("clair").find("STARTTLS"), std::string::npos);
    // The second send: the token in memory, the service not asked again.
    a = obtenir(c);
    ASSERT_EQ(a.resultat.issue, IssueJetons::Succes) << a.resultat.cause;
    EXPECT_EQ(envoyer(relais, reglages, std::move(a.jeton)).issue, smtp::Issue::Succes);
    // One call for two sends: the second obtenir() was served from the account's memory.
    EXPECT_EQ(bureau.appels(), 1);
    EXPECT_EQ(serveur.compteur("autorisations"), 0) << "no browser";
    EXPECT_EQ(serveur.compteur("rafraichissements"), 0);
    EXPECT_EQ(dans_le_trousseau(cle), "rafraichi-jamais-servi");
}

TEST(CompteDuBureau, MicrosoftsOlderTokenRefusedThenTheProgramsOwnSignIn) {
    Autorisation serveur;
    ServeurSmtp relais = relais_pour(serveur, kPorteeSmtpMicrosoft);
    Bureau bureau({compte_du_bureau(serveur, "windows_live", "moi@outlook.fr", kPorteeAncienne)});
    ASSERT_NE(relais.port, 0);
    ASSERT_NE(bureau.service.port, 0);
    oauth::ReglagesClient reglages = serveur.reglages();
    const trousseau::CleJeton cle{"Outlook", "moi@outlook.fr"};
    {
        // An earlier run signed in with the program's own client.
        oauth::Compte avant(reglages, cle);
        Navigateur navigateur;
        FinAttendue fin;
        std::string erreur;
        auto connexion =
            oauth::Connexion::demarrer(reglages, navigateur.ouvrir(), fin.fin(), erreur);
        ASSERT_TRUE(connexion) << erreur;
        ASSERT_TRUE(fin.attendre());
        ASSERT_EQ(fin.resultat.issue, IssueJetons::Succes) << fin.resultat.cause;
        bool fini = false;
        // The block must not end before this callback: the account has to live until the store is
        // over, or the keyring might hold nothing for the next one.
        avant.connecte(std::move(fin.jetons), [&](bool, const std::string&) { fini = true; });
        ASSERT_TRUE(tourner_jusqua([&] { return fini; }));
    }
    reglages.fournisseur.comptes_gnome = kTypesMicrosoft;
    oauth::Compte c(reglages, cle);
    Acces a = obtenir(c);
    // Success here only means that a token was obtained. Nothing looks at its scopes before the
    // relay does, so the mismatch shows at the send.
    ASSERT_EQ(a.resultat.issue, IssueJetons::Succes) << a.resultat.cause;
    EXPECT_EQ(bureau.appels(), 1);
    smtp::Resultat r = envoyer(relais, reglages, std::move(a.jeton));
    ASSERT_EQ(r.issue, smtp::Issue::AuthRefusee) << "the older scopes do not cover SMTP";
    // The program's own refresh token takes over, and the service is not asked again.
    c.jeton_refuse();
    a = obtenir(c);
    ASSERT_EQ(a.resultat.issue, IssueJetons::Succes) << a.resultat.cause;
    // The refusal dropped the desktop's token, and the refresh token stored by the earlier sign-in
    // gave this one.
    EXPECT_EQ(serveur.compteur("rafraichissements"), 1);
    r = envoyer(relais, reglages, std::move(a.jeton));
    EXPECT_EQ(r.issue, smtp::Issue::Succes) << r.cause;
    // The send went well, but the account is told otherwise: the access token in memory must be
    // dropped and a second refresh made, without going back to the desktop, whose refusal is still
    // remembered.
    c.jeton_refuse();
    a = obtenir(c);
    ASSERT_EQ(a.resultat.issue, IssueJetons::Succes) << a.resultat.cause;
    EXPECT_EQ(bureau.appels(), 1);
    EXPECT_EQ(serveur.compteur("rafraichissements"), 2);

    // With no refresh token of its own, the person signs in, told why, and by which server.
    const struct {
        bool par_la_reception;
        const char* serveur;
    } refus[] = {{false, "Le serveur d'envoi"}, {true, "Le serveur de réception"}};
    // Starts at the one call made by `c` above. The memory of a refusal belongs to one Compte, so
    // each new one below asks the desktop again: 2 calls, then 3.
    int appels = 1;
    for (const auto& cas : refus) {
        // Nothing is stored under "Outlook-neuf", so once the desktop's token is refused there is
        // nothing to refresh, and only a sign-in is left.
        oauth::Compte neuf(reglages, {"Outlook-neuf", "moi@outlook.fr"});
        a = obtenir(neuf);
        ASSERT_EQ(a.resultat.issue, IssueJetons::Succes) << a.resultat.cause;
        // The flag picks the server named in the cause: false for the one that sends, true for the
        // one that receives.
        neuf.jeton_refuse(cas.par_la_reception);
        a = obtenir(neuf);
        EXPECT_EQ(a.resultat.issue, IssueJetons::ReconnexionNecessaire);
        EXPECT_EQ(a.resultat.cause,
                  std::string(cas.serveur) +
                      " n'a pas accepté l'autorisation du compte "
                      "«\u00a0moi@outlook.fr\u00a0» des Comptes en ligne de GNOME.");
        EXPECT_EQ(bureau.appels(), ++appels);
    }
}

// When the desktop gives no token, the program's own path, with what the person should know.
TEST(CompteDuBureau, WithoutTheDesktopsTokenTheOwnPath) {
    Autorisation serveur({"--utilisateur", "moi@gmail.com"});
    const std::string attention = R"(, "attention": true)";
    const std::string erreur = R"(, "jeton": "erreur")";
    struct Cas {
        const char* nom;
        std::vector<std::string> comptes; // none: no service on the bus
        // The whole service is silent, list included.
        bool muet;
        bool sans_client;
        IssueJetons issue;
        // Compared in full, not in part, so any change of wording in these messages has to be made
        // here too. "" means that the person is told nothing, as when the desktop has no account
        // that fits.
        const char* cause;
    } const cas[] = {
        {"absent", {}, false, false, IssueJetons::ReconnexionNecessaire, ""},
        {"autre adresse",
         {compte_du_bureau(serveur, "google", "autre@gmail.com", kPorteeGoogle)},
         false,
         false,
         IssueJetons::ReconnexionNecessaire,
         ""},
        {"courrier coupé",
         {compte_du_bureau(serveur, "google", "moi@gmail.com", kPorteeGoogle,
                           R"(, "courrier": false)")},
         false,
         false,
         IssueJetons::ReconnexionNecessaire,
         ""},
        {"attention",
         {compte_du_bureau(serveur, "google", "moi@gmail.com", kPorteeGoogle, attention)},
         false,
         false,
         IssueJetons::ReconnexionNecessaire,
         "Le compte «\u00a0moi@gmail.com\u00a0» des Comptes en ligne de GNOME demande à être "
         "reconnecté "
         "(Paramètres, Comptes en ligne)."},
        {"erreur du service",
         {compte_du_bureau(serveur, "google", "moi@gmail.com", kPorteeGoogle, erreur)},
         false,
         false,
         IssueJetons::ReconnexionNecessaire,
         "Les Comptes en ligne de GNOME n'ont pas donné d'autorisation pour le compte "
         "«\u00a0moi@gmail.com\u00a0» : vérifiez-le (Paramètres, Comptes en ligne)."},
        {"muet",
         {compte_du_bureau(serveur, "google", "moi@gmail.com", kPorteeGoogle)},
         true,
         false,
         IssueJetons::ReconnexionNecessaire,
         "Les Comptes en ligne de GNOME n'ont pas répondu à temps."},
        {"sans client",
         {compte_du_bureau(serveur, "google", "moi@gmail.com", kPorteeGoogle, erreur)},
         false,
         true,
         IssueJetons::SansClient,
         "Les Comptes en ligne de GNOME n'ont pas donné d'autorisation pour le compte "
         "«\u00a0moi@gmail.com\u00a0» : vérifiez-le (Paramètres, Comptes en ligne). Aucun client."},
        // Refused as it arrives, and not asked for again: a command line to the relay.
        {"jeton illisible",
         {compte_du_bureau(serveur, "google", "moi@gmail.com", kPorteeGoogle,
                           R"(, "jeton": "texte:ya29.abc\r\nMAIL FROM:<x@y>")")},
         false,
         false,
         IssueJetons::ReconnexionNecessaire,
         "Le jeton d'accès de Google donné par les Comptes en ligne de GNOME (compte "
         "«\u00a0moi@gmail.com\u00a0») contient un retour à la ligne, un caractère de contrôle ou "
         "un "
         "caractère hors ASCII : clientmail l'a refusé."},
        {"jeton hors ASCII",
         {compte_du_bureau(serveur, "google", "moi@gmail.com", kPorteeGoogle,
                           R"(, "jeton": "texte:ya29.\u00e9t\u00e9")")},
         false,
         false,
         IssueJetons::ReconnexionNecessaire,
         "Le jeton d'accès de Google donné par les Comptes en ligne de GNOME (compte "
         "«\u00a0moi@gmail.com\u00a0») contient un retour à la ligne, un caractère de contrôle ou "
         "un "
         "caractère hors ASCII : clientmail l'a refusé."},
        {"sans client ni compte",
         {},
         false,
         true,
         IssueJetons::SansClient,
         "Aucun client. Ou bien ajoutez ce compte, avec le courrier, dans Paramètres, Comptes en "
         "ligne."},
    };
    for (const Cas& k : cas) {
        SCOPED_TRACE(k.nom);
        // Made only for the cases that list accounts, and destroyed at the end of each turn, so
        // that a case without accounts does not find the service of the one before.
        std::unique_ptr<Bureau> bureau;
        if (!k.comptes.empty()) {
            bureau = std::make_unique<Bureau>(k.comptes, k.muet);
            ASSERT_NE(bureau->service.port, 0);
        }
        // A new account for each case, so that no token or refusal is carried over, under a key
        // with no stored token, so that the program's own path cannot succeed and hide the cause.
        oauth::Compte c(google(serveur), {"Gmail-sans-jeton", "moi@gmail.com"});
        c.delais_du_bureau({300, 300});
        if (k.sans_client) {
            c.sans_client("Aucun client.");
        }
        const Acces a = obtenir(c);
        EXPECT_EQ(a.resultat.issue, k.issue);
        // With no client, the two texts are joined. After a failure of the desktop its remark
        // comes first, then "Aucun client."; with no account at all, "Aucun client." comes first,
        // then the advice to add one.
        EXPECT_EQ(a.resultat.cause, k.cause);
        // Holds for the two unreadable tokens as well: a token that was refused is not handed on
        // with the error.
        EXPECT_TRUE(a.jeton.vide());
        if (bureau) {
            // No call when no account fits (empty cause), when the list never came (`muet`) or
            // when the list already shows that the account wants attention. The others make
            // exactly 1: a service error or an unreadable token is not tried again. Comparing with
            // std::string() looks at the text and not at the pointer.
            EXPECT_EQ(bureau->appels(),
                      k.cause == std::string() || k.muet || std::string(k.nom) == "attention" ? 0
                                                                                              : 1);
        }
    }
}

} // namespace
