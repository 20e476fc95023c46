// The token mechanisms (XOAUTH2, OAUTHBEARER): what they write, how a refusal is read, when
// they are chosen; then real sends to a relay that accepts nothing else.
#include <gsasl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sasl/authentification.h"
#include "outils_oauth.h"
#include "sasl/mecanismes_oauth.h"
#include "transport/envoi.h"

namespace {

// The output of a test showing this text fails it (tests/CMakeLists.txt).
const std::string jeton = "jeton-de-test-Xq7.Zr~9+/w==";

// Encodes by explicit length, so control bytes or NULs in `brut` are kept. The challenge sent back
// to the client below is built with it.
std::string base64(const std::string& brut) {
    Chaine b(g_base64_encode(reinterpret_cast<const guchar*>(brut.data()), brut.size()));
    return b.get();
}

// `g_base64_decode` needs a NUL-terminated string, which a `string_view` does not promise, hence
// the copy. The result is built from the decoded length `n`, because the output is raw bytes with
// no terminator.
std::string debase64(std::string_view texte) {
    gsize n = 0;
    const std::string copie(texte);
    Chaine b(reinterpret_cast<gchar*>(g_base64_decode(copie.c_str(), &n)));
    return std::string(b.get(), n);
}

// Hands the Secret constructor a local copy, so the shared constant `jeton` is never the string it
// works on.
Secret secret(const std::string& texte) {
    std::string copie = texte;
    return Secret(copie);
}

// One exchange: the account, then the decoded bytes expected at each of the two steps.
struct CasMecanisme {
    std::string mecanisme;
    std::string utilisateur;
    std::string reponse_initiale; // "" when the mechanism must refuse to start
    std::string acquittement;     // the answer to the relay's error challenge
};

// Drives a `sasl::Echange` alone, without a relay. An empty challenge draws the initial response,
// a base64 JSON challenge plays the relay's refusal, and a second one checks that the exchange is
// over.
TEST(MecanismeJeton, WritesTheTokenAsTheRelayExpectsAndAcknowledgesARefusal) {
    const std::vector<CasMecanisme> cas = {
        {"XOAUTH2", "moi@outlook.fr",
         "user=moi@outlook.fr\x01"
         "auth=Bearer " +
             jeton + "\x01\x01",
         ""},
        {"OAUTHBEARER", "moi@gmail.com",
         "n,a=moi@gmail.com,\x01"
         "auth=Bearer " +
             jeton + "\x01\x01",
         "\x01"},
        // A saslname escapes the gs2 header's own separators.
        {"OAUTHBEARER", "a,b=c@exemple.fr",
         "n,a=a=2Cb=3Dc@exemple.fr,\x01"
         "auth=Bearer " +
             jeton + "\x01\x01",
         "\x01"},
        // A name with a control character could add fields of its own.
        {"XOAUTH2",
         "moi\x01"
         "auth=Bearer x@exemple.fr",
         "", ""},
    };
    for (const CasMecanisme& c : cas) {
        SCOPED_TRACE(c.mecanisme + " " + c.utilisateur);
        sasl::Echange echange;
        std::string erreur;
        // Made anew for each case, because `commencer` empties the Secret it is given, as checked
        // just below.
        Secret s = secret(jeton);
        ASSERT_TRUE(echange.commencer(c.mecanisme, c.utilisateur, s, erreur)) << erreur;
        EXPECT_TRUE(s.vide());
        EXPECT_TRUE(echange.reponse_initiale());
        sasl::Sortie sortie;
        // The initial response comes from a step with an empty challenge. A name that cannot be
        // sent is refused here, not by `commencer`, which must succeed for every row.
        const auto etat = echange.etape("", sortie, erreur);
        if (c.reponse_initiale.empty()) {
            EXPECT_EQ(etat, sasl::Echange::Avancement::Erreur);
            continue;
        }
        ASSERT_EQ(etat, sasl::Echange::Avancement::Fini) << erreur;
        EXPECT_EQ(debase64(sortie.texte()), c.reponse_initiale);
        // The relay's reason, then its 535: one answer, then nothing more.
        const std::string defi = base64(R"({"status":"401","schemes":"bearer","scope":"s"})");
        // A refusal is still answered, so the step ends in `Fini` and not `Erreur`. The decoded
        // answer is empty for XOAUTH2 and a single \x01 for OAUTHBEARER.
        ASSERT_EQ(echange.etape(defi, sortie, erreur), sasl::Echange::Avancement::Fini) << erreur;
        EXPECT_EQ(debase64(sortie.texte()), c.acquittement);
        // The cause is kept on the exchange itself. Status 401 must give the "a expiré" wording
        // that RelayRefusalInFrench checks in full.
        EXPECT_NE(echange.refus_jeton().find("expiré"), std::string::npos);
        EXPECT_EQ(echange.etape(defi, sortie, erreur), sasl::Echange::Avancement::Erreur);
    }
}

// The token sits between "auth=Bearer " and \x01, so a byte that could close or split that field
// must stop the exchange before anything is written.
TEST(MecanismeJeton, RefusesATokenThatCouldEndItsField) {
    // Refused here: an empty token, a space, a control character, "=" followed by more text, and a
    // non-ASCII letter. `jeton` ends in "==" and is accepted above, so "=" is wrong only before
    // the end. The \x01 literal is cut in two because "def" would otherwise be read as more
    // hexadecimal digits.
    for (const std::string mauvais : {"", "a b",
                                      "abc\x01"
                                      "def",
                                      "abc=def", "é"}) {
        sasl::Echange echange;
        std::string erreur;
        Secret s = secret(mauvais);
        ASSERT_TRUE(echange.commencer("XOAUTH2", "moi@exemple.fr", s, erreur));
        sasl::Sortie sortie;
        EXPECT_EQ(echange.etape("", sortie, erreur), sasl::Echange::Avancement::Erreur) << mauvais;
        // An error must leave no partial response that a caller could send by mistake.
        EXPECT_TRUE(sortie.texte().empty());
    }
}

// Gives the same offers to both choosers, the one for token accounts and the one for password
// accounts, and checks that neither picks a mechanism of the other kind.
TEST(MecanismeJeton, ChosenOnlyForATokenAccount) {
    // `jeton` and `mot_de_passe` are the mechanisms expected for each kind of account; "" means
    // that none of the offers is usable.
    struct Cas {
        std::vector<std::string> offerts;
        std::string prefere, jeton, mot_de_passe;
    };
    const std::vector<Cas> cas = {
        {{"PLAIN", "LOGIN", "XOAUTH2"}, "XOAUTH2", "XOAUTH2", "PLAIN"},
        {{"XOAUTH2", "OAUTHBEARER"}, "xoauth2", "XOAUTH2", ""},
        {{"xoauth2", "oauthbearer"}, "", "OAUTHBEARER", ""},
        {{"OAUTHBEARER"}, "XOAUTH2", "OAUTHBEARER", ""},
        {{"PLAIN", "LOGIN"}, "XOAUTH2", "", "PLAIN"},
        // A provider's file naming a password mechanism does not make one usable with a token.
        {{"PLAIN"}, "PLAIN", "", "PLAIN"},
    };
    for (const Cas& c : cas) {
        // The preference is matched without regard to case and the answer is in capitals:
        // "xoauth2" gives "XOAUTH2". With no preference OAUTHBEARER wins over XOAUTH2, and a
        // preferred mechanism that is not offered gives way to the other one.
        EXPECT_EQ(sasl::choisir_mecanisme_jeton(c.offerts, c.prefere), c.jeton) << c.prefere;
        EXPECT_EQ(sasl::choisir(c.offerts), c.mot_de_passe);
    }
}

// Statuses 400 and 401 share one cause. 403, here a JSON number, and "insufficient_scope" both
// name the scope that is needed. An unknown status is quoted as it came, and text that is not a
// JSON object is shown whole with its control characters made visible: the escape byte becomes
// [U+001B].
TEST(MecanismeJeton, RelayRefusalInFrench) {
    const char* const expire =
        "le jeton d'accès a expiré, a été révoqué ou appartient à un autre compte";
    const struct {
        std::string json;
        // Picks the wording for a missing scope: sending mail when true, reading the account's
        // folders when false.
        bool pour_envoyer;
        std::string cause;
    } cas[] = {
        {R"({"status":"401","schemes":"bearer","scope":"https://outlook.office.com/SMTP.Send"})",
         true, expire},
        {R"({"status":"400","schemes":"Bearer","scope":"https://mail.google.com/"})", false,
         expire},
        {R"({"status":403,"scope":"https://mail.google.com/"})", true,
         "l'autorisation donnée ne permet pas d'envoyer du courrier (il faut «\u00a0"
         "https://mail.google.com/\u00a0») : reconnectez-vous et acceptez l'envoi de courrier"},
        {R"({"status":"insufficient_scope","scope":"IMAP.AccessAsUser.All"})", false,
         "l'autorisation donnée ne permet pas d'accéder aux dossiers du compte (il faut «\u00a0"
         "IMAP.AccessAsUser.All\u00a0») : reconnectez-vous et acceptez l'accès au courrier"},
        {R"({"status":"418"})", true, "jeton d'accès refusé (état «\u00a0418\u00a0»)"},
        {R"(["status"])", true, "jeton d'accès refusé («\u00a0[\"status\"]\u00a0»)"},
        {"pas\x1b[31m du json", false,
         "jeton d'accès refusé («\u00a0pas[U+001B][31m du json\u00a0»)"},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(sasl::cause_refus_jeton(c.json, c.pour_envoyer), c.cause) << c.json;
    }
}

// ---------------------------------------------------------------------------------------------
// Real sends.

const auto* const certificats =
    ::testing::AddGlobalTestEnvironment(new CertificatsDeTest); // gtest owns it

// The defaults describe a send that succeeds with XOAUTH2, so each case sets only what differs
// from that.
struct CasEnvoi {
    std::string nom;
    std::string offerts = "XOAUTH2,OAUTHBEARER";
    reglages::Authentification authentification = reglages::Authentification::OAuth2;
    std::string prefere = "XOAUTH2";
    bool bon_jeton = true;
    smtp::Issue issue = smtp::Issue::Succes;
    std::string cause_contient;
    std::string mecanisme; // used, on success
    // The provider's servers; the relay of the tests (127.0.0.1) is one of them by default.
    std::vector<std::string> serveurs_jeton = {"127.0.0.1"};
    // gtest prints a parameter with this operator; without it a failure would show a dump of the
    // object's bytes.
    friend std::ostream& operator<<(std::ostream& os, const CasEnvoi& c) { return os << c.nom; }
};

std::vector<CasEnvoi> cas_envoi() {
    // The size must follow the number of cases filled in below. An entry left over would have an
    // empty name, and gtest needs a unique, non-empty one for each instance.
    std::vector<CasEnvoi> tous(8);
    tous[0].nom = "xoauth2";
    tous[0].mecanisme = "XOAUTH2";
    tous[1].nom = "oauthbearer_prefere";
    tous[1].prefere = "OAUTHBEARER";
    tous[1].mecanisme = "OAUTHBEARER";
    tous[2].nom = "seul_offert";
    tous[2].offerts = "OAUTHBEARER";
    tous[2].mecanisme = "OAUTHBEARER";
    tous[3].nom = "jeton_refuse";
    tous[3].bon_jeton = false;
    tous[3].issue = smtp::Issue::AuthRefusee;
    // Matched as a substring, so it may stop after "535 5.7.8" and leave out the rest of the
    // relay's reply.
    tous[3].cause_contient =
        "Authentification refusée par le serveur d'envoi : le jeton d'accès a expiré, a été "
        "révoqué ou appartient à un autre compte (535 5.7.8";
    // Copies the finished case, so it must come after the last change to `tous[3]`.
    tous[4] = tous[3];
    tous[4].nom = "jeton_refuse_oauthbearer";
    tous[4].prefere = "OAUTHBEARER";
    tous[5].nom = "relais_sans_jeton";
    tous[5].offerts = "PLAIN,LOGIN";
    tous[5].issue = smtp::Issue::SecuriteInsuffisante;
    tous[5].cause_contient = "Le serveur d'envoi n'accepte pas la connexion par jeton OAuth 2.0 "
                             "(XOAUTH2 ou OAUTHBEARER ; il propose LOGIN PLAIN) : rien n'a été "
                             "envoyé.";
    // A password account never hands its password to a token mechanism.
    tous[6].nom = "compte_a_mot_de_passe";
    tous[6].authentification = reglages::Authentification::MotDePasse;
    // The default offers hold only token mechanisms, so a password account finds nothing it can
    // use.
    tous[6].issue = smtp::Issue::SecuriteInsuffisante;
    tous[6].cause_contient = "Aucun mécanisme d'authentification en commun";
    // Settings that name another provider's servers: the token stays here, whatever the relay
    // offers.
    tous[7].nom = "relais_hors_du_fournisseur";
    tous[7].serveurs_jeton = {"smtp-mail.outlook.com", "smtp.office365.com"};
    tous[7].issue = smtp::Issue::SecuriteInsuffisante;
    tous[7].cause_contient =
        "Le jeton de votre compte n'est confié qu'aux serveurs de son "
        "fournisseur, par une connexion chiffrée : «\u00a0127.0.0.1\u00a0» n'en est "
        "pas un, rien n'a été envoyé.";
    return tous;
}

class EnvoiParJeton : public ::testing::TestWithParam<CasEnvoi> {};

// Each case starts its own relay, sends one message through it, then compares the result given to
// the callback with what the relay wrote in its folder.
TEST_P(EnvoiParJeton, UsesTheAccountsMechanismAndNeverShowsTheToken) {
    const CasEnvoi& c = GetParam();
    // The certificate paths exist only once the `CertificatsDeTest` environment has been set up,
    // so they are asked for here and not in the table of cases. The good token reaches the relay
    // through its environment.
    ServeurSmtp relais({"--starttls", CertificatsDeTest::chemin("valide.pem"),
                        CertificatsDeTest::chemin("serveur.key"), "--auth", c.offerts},
                       {{"CLIENTMAIL_TEST_JETON", jeton}},
                       TEST_SOURCE_DIR "/oauth/relais_oauth.py");
    ASSERT_NE(relais.port, 0) << "the relay did not start";
    reglages::Parametres p = vers_le_relais(relais.port);
    p.authentification = c.authentification;
    p.mecanisme_jeton = c.prefere;
    p.serveurs_jeton = c.serveurs_jeton;
    smtp::Resultat resultat;
    bool fini = false;
    // The callback writes to `resultat` and `fini` by reference. Both are declared before `envoi`,
    // so they are destroyed after it.
    auto envoi = transport::Envoi::demarrer(
        p, secret(c.bon_jeton ? jeton : "jeton-de-test-perime"),
        message::Champs{"toi@exemple.fr", "Par jeton", "Bonjour.\n"}, [](double) {},
        [&](const smtp::Resultat& r) {
            resultat = r;
            fini = true;
        });
    // The send advances only while the main loop runs. This returns false if the callback has not
    // come after 20 seconds.
    ASSERT_TRUE(tourner_jusqua([&] { return fini; }));
    EXPECT_EQ(resultat.issue, c.issue) << resultat.cause;
    // On success `cause_contient` is empty, and finding an empty string always succeeds, so the
    // check then asks for nothing.
    EXPECT_NE(resultat.cause.find(c.cause_contient), std::string::npos) << resultat.cause;
    if (c.issue == smtp::Issue::Succes) {
        EXPECT_EQ(relais.champ(1, "auth"), c.mecanisme + " moi@outlook.fr");
    } else {
        // A missing file reads as "", so this means that the relay stored no message.
        EXPECT_EQ(relais.champ(1, "raw"), "");
    }
    // The refused-token cases are left out: there the token does go to the relay, under TLS, and
    // is turned down.
    if (c.issue == smtp::Issue::SecuriteInsuffisante) {
        EXPECT_EQ(relais.champ(1, "auth"), "") << "the token left";
    }
    // The relay saw STARTTLS in clear, and nothing of the token before TLS was up.
    const std::string clair = relais.fichier("clair");
    // Also proves that the clear-text record is not empty; the two absence checks below would pass
    // on an empty one.
    EXPECT_NE(clair.find("STARTTLS"), std::string::npos);
    EXPECT_EQ(clair.find("AUTH"), std::string::npos);
    // This prefix is common to `jeton` and to the wrong token "jeton-de-test-perime", so one
    // search covers both.
    EXPECT_EQ(clair.find("jeton-de-test"), std::string::npos);
}

// Names each instance after its case, so a failure reads "jeton_refuse" and not an index.
INSTANTIATE_TEST_SUITE_P(Cas, EnvoiParJeton, ::testing::ValuesIn(cas_envoi()),
                         [](const auto& cas_de_test) { return cas_de_test.param.nom; });

} // namespace
