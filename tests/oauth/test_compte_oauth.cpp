// An OAuth 2.0 account from its first sign-in to its sends: the authorization server of the
// tests, the browser stand-in, a private GNOME keyring (with_keyring.sh), and aiosmtpd taking
// only tokens, each checked against the authorization server. No token shows in any output:
// ctest fails the run if one does.
#include <gtest/gtest.h>

#include <string>

#include "oauth/compte.h"
#include "outils/texte.h"
#include "outils_oauth.h"
#include "transport/envoi.h"
#include "trousseau/jetons.h"

namespace {

using oauth::IssueJetons;

const auto* const certificats =
    ::testing::AddGlobalTestEnvironment(new CertificatsDeTest); // gtest owns it

struct Acces {
    int appels = 0;
    oauth::BilanJetons resultat;
    Secret jeton;
};

Acces obtenir(oauth::Compte& compte, oauth::Besoin besoin = {}) {
    Acces a;
    compte.obtenir(
        [&](const oauth::BilanJetons& r, Secret s) {
            ++a.appels;
            a.resultat = r;
            a.jeton = std::move(s);
        },
        nullptr, std::move(besoin));
    EXPECT_EQ(a.appels, 0) << "never from inside obtenir";
    EXPECT_TRUE(tourner_jusqua([&] { return a.appels > 0; }));
    vider_boucle();
    EXPECT_EQ(a.appels, 1);
    return a;
}

// The person signs in through the browser stand-in; the tokens go to the account. `adresse`
// receives the provider's page the browser was sent to.
void se_connecter(oauth::Compte& compte, std::string* adresse = nullptr) {
    oauth::Jetons jetons = se_connecter_par_le_navigateur(compte.reglages(), adresse);
    ASSERT_FALSE(jetons.acces.vide());
    bool enregistre = false, fini = false;
    compte.connecte(std::move(jetons), [&](bool ok, const std::string&) {
        enregistre = ok;
        fini = true;
    });
    ASSERT_TRUE(tourner_jusqua([&] { return fini; }));
    EXPECT_TRUE(enregistre);
}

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

// A send to the relay of the tests with the access token.
smtp::Resultat envoyer(const ServeurSmtp& relais, Secret jeton) {
    return envoyer_par_jeton(vers_le_relais(relais.port), std::move(jeton));
}

TEST(Compte, FirstSignInThenSendsThenANewRunThenRevoked) {
    Autorisation serveur({"--duree-acces", "3600"});
    ASSERT_NE(serveur.serveur.port, 0);
    ServeurSmtp relais = relais_a_jetons(serveur, "https://outlook.office.com/SMTP.Send");
    ASSERT_NE(relais.port, 0);
    const trousseau::CleJeton cle{"Outlook", "moi@outlook.fr"};
    std::string ancien_rafraichissement;
    {
        oauth::Compte compte(serveur.reglages(), cle);
        // Never signed in: the person has to, and nothing says it went wrong.
        Acces a = obtenir(compte);
        EXPECT_EQ(a.resultat.issue, IssueJetons::ReconnexionNecessaire);
        EXPECT_EQ(a.resultat.cause, "");
        se_connecter(compte);
        ancien_rafraichissement = dans_le_trousseau(cle);
        EXPECT_FALSE(ancien_rafraichissement.empty());

        a = obtenir(compte);
        ASSERT_EQ(a.resultat.issue, IssueJetons::Succes) << a.resultat.cause;
        smtp::Resultat r = envoyer(relais, std::move(a.jeton));
        EXPECT_EQ(r.issue, smtp::Issue::Succes) << r.cause;
        // A second send: the token in memory, no browser, no provider.
        a = obtenir(compte);
        ASSERT_EQ(a.resultat.issue, IssueJetons::Succes);
        r = envoyer(relais, std::move(a.jeton));
        EXPECT_EQ(r.issue, smtp::Issue::Succes) << r.cause;
        EXPECT_EQ(relais.champ(2, "auth"), "XOAUTH2 moi@outlook.fr");
        EXPECT_EQ(serveur.compteur("autorisations"), 1);
        EXPECT_EQ(serveur.compteur("rafraichissements"), 0);

        // The relay refused the token: the next one is a renewed one.
        compte.jeton_refuse();
        a = obtenir(compte);
        ASSERT_EQ(a.resultat.issue, IssueJetons::Succes) << a.resultat.cause;
        EXPECT_EQ(serveur.compteur("rafraichissements"), 1);
        // The rotated token reaches the keyring while the account is there to store it.
        EXPECT_TRUE(
            tourner_jusqua([&] { return !(dans_le_trousseau(cle) == ancien_rafraichissement); }));
    }
    // The next run: the refresh token from the keyring, rotated there.
    {
        oauth::Compte compte(serveur.reglages(), cle);
        const std::string avant = dans_le_trousseau(cle);
        EXPECT_FALSE(avant == ancien_rafraichissement) << "rotated after the refresh";
        Acces a = obtenir(compte);
        ASSERT_EQ(a.resultat.issue, IssueJetons::Succes) << a.resultat.cause;
        EXPECT_EQ(serveur.compteur("rafraichissements"), 2);
        EXPECT_EQ(envoyer(relais, std::move(a.jeton)).issue, smtp::Issue::Succes);
        tourner_jusqua([&] { return !(dans_le_trousseau(cle) == avant); });
        EXPECT_FALSE(dans_le_trousseau(cle) == avant);
        EXPECT_EQ(serveur.compteur("autorisations"), 1);
    }
    // Withdrawn at the provider: the person is told to sign in again, and the dead token is
    // gone from the keyring.
    serveur.demander("POST", "/revoquer");
    {
        oauth::Compte compte(serveur.reglages(), cle);
        const Acces a = obtenir(compte);
        EXPECT_EQ(a.resultat.issue, IssueJetons::ReconnexionNecessaire);
        EXPECT_NE(a.resultat.cause.find("reconnectez-vous"), std::string::npos) << a.resultat.cause;
        EXPECT_TRUE(a.jeton.vide());
        tourner_jusqua([&] { return dans_le_trousseau(cle).empty(); });
        EXPECT_TRUE(dans_le_trousseau(cle).empty());
    }
}

const char kImap[] = "https://outlook.office.com/IMAP.AccessAsUser.All";

// Microsoft's sign-in asks for the copy's IMAP access too. An older sign-in, kept without its
// scope, still sends; the copy's use asks for a new sign-in, saying why; the new sign-in's
// scope is kept with its token (the granted one, or the one asked when the provider says
// none), in place of the old item, and a refresh keeps it, in this run and the next.
TEST(Compte, TheCopysScopeAsksAnOlderSignInAgainSayingWhy) {
    for (const char* mode : {"", "sans_portee"}) {
        SCOPED_TRACE(mode);
        Autorisation serveur({"--mode", mode});
        ASSERT_NE(serveur.serveur.port, 0);
        const trousseau::CleJeton cle{"Outlook", std::string("avant") + mode + "@outlook.fr"};
        connexion_d_avant(serveur, cle);
        oauth::ReglagesClient reglages = serveur.reglages();
        reglages.utilisateur = cle.utilisateur;
        reglages.fournisseur.portee_imap = kImap;
        reglages.fournisseur.portee = outils::reunion_de_mots(reglages.fournisseur.portee, kImap);
        const oauth::Besoin copie{kImap, "ranger la copie du message dans «\u00a0Envoyés\u00a0»"};
        {
            oauth::Compte compte(reglages, cle);
            // The send is never held by it.
            Acces a = obtenir(compte);
            ASSERT_EQ(a.resultat.issue, IssueJetons::Succes) << a.resultat.cause;
            EXPECT_FALSE(a.jeton.vide());
            a = obtenir(compte, copie);
            EXPECT_EQ(a.resultat.issue, IssueJetons::ReconnexionNecessaire);
            EXPECT_EQ(a.resultat.cause,
                      "Pour ranger la copie du message dans «\u00a0Envoyés\u00a0», Microsoft doit "
                      "accorder à clientmail une autorisation que la connexion précédente n'a pas "
                      "donnée : connectez-vous de nouveau.");
            EXPECT_TRUE(a.jeton.vide());
            std::string page;
            se_connecter(compte, &page);
            EXPECT_NE(page.find("IMAP.AccessAsUser.All"), std::string::npos) << "asked for";
            a = obtenir(compte, copie);
            ASSERT_EQ(a.resultat.issue, IssueJetons::Succes) << a.resultat.cause;
            EXPECT_EQ(compte.portee(), reglages.fournisseur.portee);
            EXPECT_EQ(entrees_jeton(cle), std::make_pair(1, reglages.fournisseur.portee));
            // A refresh, with its rotation, keeps the scope.
            const std::string avant = dans_le_trousseau(cle);
            compte.jeton_refuse();
            ASSERT_EQ(obtenir(compte, copie).resultat.issue, IssueJetons::Succes);
            EXPECT_EQ(serveur.compteur("rafraichissements"), 2);
            EXPECT_TRUE(tourner_jusqua([&] {
                const std::string apres = dans_le_trousseau(cle);
                return !apres.empty() && !(apres == avant);
            }));
            EXPECT_EQ(entrees_jeton(cle), std::make_pair(1, reglages.fournisseur.portee));
        }
        // The next run: from the keyring, with its scope, no sign-in.
        oauth::Compte compte(reglages, cle);
        const Acces a = obtenir(compte, copie);
        ASSERT_EQ(a.resultat.issue, IssueJetons::Succes) << a.resultat.cause;
        EXPECT_EQ(serveur.compteur("autorisations"), 2);
        EXPECT_EQ(compte.portee(), reglages.fournisseur.portee);
    }
}

TEST(Compte, AnExpiringTokenIsRenewedBeforeItIsUsed) {
    // 30 s left: under the minute's margin, so each use renews it.
    Autorisation serveur({"--duree-acces", "30"});
    ServeurSmtp relais = relais_a_jetons(serveur);
    oauth::Compte compte(serveur.reglages(), {"Outlook", "expire@outlook.fr"});
    se_connecter(compte);
    Acces a = obtenir(compte);
    ASSERT_EQ(a.resultat.issue, IssueJetons::Succes) << a.resultat.cause;
    EXPECT_EQ(serveur.compteur("rafraichissements"), 1);
    EXPECT_EQ(envoyer(relais, std::move(a.jeton)).issue, smtp::Issue::Succes);
}

// A provider that gives no refresh token: the sign-in serves this run, and the account says
// why the keyring keeps nothing of it.
TEST(Compte, ASignInWithoutARefreshTokenIsToldNotKept) {
    oauth::ReglagesClient reglages;
    reglages.fournisseur.nom = "Microsoft";
    const trousseau::CleJeton cle{"Outlook", "sans-renouvellement@outlook.fr"};
    oauth::Compte compte(reglages, cle);
    oauth::Jetons jetons;
    std::string valeur = "jeton-de-test-seul";
    jetons.acces = Secret(valeur);
    jetons.expiration_us = g_get_monotonic_time() + gint64{3600} * G_USEC_PER_SEC;
    int appels = 0;
    bool enregistre = true;
    std::string raison;
    compte.connecte(std::move(jetons), [&](bool ok, const std::string& r) {
        ++appels;
        enregistre = ok;
        raison = r;
    });
    vider_boucle();
    EXPECT_EQ(appels, 1);
    EXPECT_FALSE(enregistre);
    EXPECT_EQ(raison, "Microsoft n'a pas permis de la garder ; elle ne servira que le temps de "
                      "l'autorisation donnée, puis il faudra vous reconnecter");
    EXPECT_EQ(obtenir(compte).resultat.issue, IssueJetons::Succes);
    EXPECT_TRUE(dans_le_trousseau(cle).empty());
}

TEST(Compte, RelayRefusesAnOldToken) {
    Autorisation serveur;
    ServeurSmtp relais = relais_a_jetons(serveur);
    std::string perime = "acces-perime-de-test";
    const smtp::Resultat r = envoyer(relais, Secret(perime));
    EXPECT_EQ(r.issue, smtp::Issue::AuthRefusee);
    EXPECT_NE(r.cause.find("a expiré, a été révoqué"), std::string::npos) << r.cause;
}

} // namespace
