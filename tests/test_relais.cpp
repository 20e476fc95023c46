// The relay settings read at each send: the file relais.conf, the environment over it and
// CLIENTMAIL_RELAY's values, the choice of security, and host names that are not what they
// seem (broken UTF-8, IDNA mappings).
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "outils/affichage.h"
#include "outils/texte.h"
#include "outils/glib_ptr.h"
#include "reglages/edition_relais.h"
#include "reglages/relais.h"
#include "reglages/outils_relais.h"

using reglages::Securite;

namespace {

// ---------------------------------------------------------------------------------------------
// Files that are read, alone or under the environment.

struct CasBon {
    // One row of the accepted files. The first four fields are what the test sets up: relais and
    // expediteur_env go to poser as the values of CLIENTMAIL_RELAY and CLIENTMAIL_SENDER. The rest
    // is what charger_parametres must then give. A nullptr or 0 there stands for a build-time
    // value, so that the table holds whatever relay the program was built with.
    const char* nom;
    const char* texte; // nullptr: no file
    const char* relais;
    const char* expediteur_env;
    const char* hote; // nullptr: the build-time host
    guint16 port;     // 0: the build-time port
    Securite securite;
    const char* utilisateur;
    const char* expediteur; // nullptr: the build-time sender
};

const CasBon cas_bons[] = {
    {"absent", nullptr, nullptr, nullptr, nullptr, 0, Securite::Opportuniste, "", nullptr},
    {"vide", "", nullptr, nullptr, nullptr, 0, Securite::Opportuniste, "", nullptr},
    {"groupe_seul", "# rien\n[relais]\n", nullptr, nullptr, nullptr, 0, Securite::Opportuniste, "",
     nullptr},
    {"fournisseur",
     "[relais]\nhote = smtp.fournisseur.fr\nsecurite = starttls\nutilisateur = moi@fournisseur.fr"
     "\nexpediteur = moi@fournisseur.fr\n",
     nullptr, nullptr, "smtp.fournisseur.fr", 587, Securite::StartTls, "moi@fournisseur.fr",
     "moi@fournisseur.fr"},
    {"hote_distant_seul", "[relais]\nhote = smtp.fournisseur.fr\n", nullptr, nullptr,
     "smtp.fournisseur.fr", 587, Securite::StartTls, "", nullptr},
    {"tls", "[relais]\nhote = smtp.fournisseur.fr\nsecurite = tls\n", nullptr, nullptr,
     "smtp.fournisseur.fr", 465, Securite::Tls, "", nullptr},
    {"tls_seule", "[relais]\nsecurite = tls\n", nullptr, nullptr, nullptr, 465, Securite::Tls, "",
     nullptr},
    {"port_donne", "[relais]\nhote=smtp.fournisseur.fr\nport=2525\n", nullptr, nullptr,
     "smtp.fournisseur.fr", 2525, Securite::StartTls, "", nullptr},
    {"localhost", "[relais]\nhote = localhost\n", nullptr, nullptr, "localhost", 25,
     Securite::Opportuniste, "", nullptr},
    {"sous_localhost", "[relais]\nhote = Relais.Localhost.\n", nullptr, nullptr,
     "Relais.Localhost.", 25, Securite::Opportuniste, "", nullptr},
    {"boucle_8", "[relais]\nhote = 127.3.4.5\nutilisateur = moi\n", nullptr, nullptr, "127.3.4.5",
     25, Securite::Opportuniste, "moi", nullptr},
    {"ipv6", "[relais]\nhote = [::1]\n", nullptr, nullptr, "::1", 25, Securite::Opportuniste, "",
     nullptr},
    {"ipv6_distante", "[relais]\nhote = 2001:db8::25\n", nullptr, nullptr, "2001:db8::25", 587,
     Securite::StartTls, "", nullptr},
    {"aucune_dite", "[relais]\nhote = 192.168.1.2\nsecurite = aucune\n", nullptr, nullptr,
     "192.168.1.2", 25, Securite::Aucune, "", nullptr},
    {"blancs_crlf",
     "  [relais]  \r\n\thote =   smtp.fournisseur.fr \t\r\n  securite = STARTTLS\r\n", nullptr,
     nullptr, "smtp.fournisseur.fr", 587, Securite::StartTls, "", nullptr},
    {"idn", "[relais]\nhote = MÜNCHEN.example\n", nullptr, nullptr, "xn--mnchen-3ya.example", 587,
     Securite::StartTls, "", nullptr},
    {"echappement", "[relais]\nutilisateur = jean\\sdupont\n", nullptr, nullptr, nullptr, 0,
     Securite::Opportuniste, "jean dupont", nullptr},
    // The environment names the relay, host and port; the file's security stays.
    {"env_sur_tls", "[relais]\nhote = smtp.fournisseur.fr\nsecurite = tls\n", "127.0.0.1:2525",
     nullptr, "127.0.0.1", 2525, Securite::Tls, "", nullptr},
    {"env_local", "[relais]\nhote = smtp.fournisseur.fr\nport = 2587\n", "127.0.0.1:2525", nullptr,
     "127.0.0.1", 2525, Securite::Opportuniste, "", nullptr},
    {"env_sans_port", "[relais]\nhote = localhost\nport = 2525\n", "relais.exemple", nullptr,
     "relais.exemple", 25, Securite::StartTls, "", nullptr},
    {"env_sans_port_starttls", "[relais]\nsecurite = starttls\n", "relais.exemple", nullptr,
     "relais.exemple", 587, Securite::StartTls, "", nullptr},
    {"env_distant", nullptr, "relais.exemple:2525", nullptr, "relais.exemple", 2525,
     Securite::StartTls, "", nullptr},
    {"env_distant_25", nullptr, "relais.exemple", nullptr, "relais.exemple", 25, Securite::StartTls,
     "", nullptr},
    {"env_localhost", nullptr, "localhost", nullptr, "localhost", 25, Securite::Opportuniste, "",
     nullptr},
    {"env_ipv6_locale", nullptr, "[::1]:2525", nullptr, "::1", 2525, Securite::Opportuniste, "",
     nullptr},
    {"env_expediteur", "[relais]\nexpediteur = fichier@exemple.fr\n", nullptr, "env@exemple.fr",
     nullptr, 0, Securite::Opportuniste, "", "env@exemple.fr"},
};

// Joins the Environnement fixture, with its folder and its helpers, to GoogleTest's parameter
// interface. TestWithParam would not do here, as it brings in the base class Test a second time.
class FichierBon : public Environnement, public ::testing::WithParamInterface<CasBon> {};

TEST_P(FichierBon, DonneLesReglages) {
    const CasBon& c = GetParam();
    // A path where nothing was written gives the build-time settings. They are read before the
    // case sets its variables, so that construit.expediteur is the sender to expect in rows whose
    // expediteur is nullptr.
    const reglages::Parametres construit =
        reglages::charger_parametres(dossier.chemin + "/absent.conf");
    // nullptr leaves the folder without relais.conf, whereas "" writes an empty one. Both rows
    // expect the same settings here, but SansChoix shows that an empty file still counts as a
    // choice of relay.
    if (c.texte != nullptr) {
        dossier.ecrire("relais.conf", c.texte);
    }
    poser("CLIENTMAIL_RELAY", c.relais);
    poser("CLIENTMAIL_SENDER", c.expediteur_env);
    const reglages::Parametres p = reglages::charger_parametres(dossier.conf());
    // An ASSERT, since after a refusal the checks below would only add failures that hide the
    // reason.
    ASSERT_EQ(p.erreur_config, "");
    EXPECT_EQ(p.fichier_conf, dossier.conf());
    EXPECT_EQ(p.hote, c.hote ? c.hote : hote_construit);
    EXPECT_EQ(p.port, c.port != 0 ? c.port : port_construit);
    // Rows without a host state the security that suits a local build-time relay. Built with a
    // remote one, the program may derive another, so the check is left out unless the row names
    // its host or hote_construit is local.
    if (c.hote != nullptr || reglages::relais_local(hote_construit)) {
        // Compared by name so that a failure prints words such as StartTls rather than the raw
        // value of the enum.
        EXPECT_STREQ(nom_securite(p.securite), nom_securite(c.securite));
    }
    EXPECT_EQ(p.utilisateur, c.utilisateur);
    EXPECT_EQ(p.expediteur, c.expediteur ? c.expediteur : construit.expediteur);
    EXPECT_EQ(p.fichier_ca, "");
}

// The third argument turns nom into the end of the test's name, as in
// Cas/FichierBon.DonneLesReglages/ipv6. GoogleTest wants these names unique and made of ASCII
// letters, digits and underscores, which binds each new row.
INSTANTIATE_TEST_SUITE_P(Cas, FichierBon, ::testing::ValuesIn(cas_bons),
                         [](const auto& cas_de_test) {
                             return std::string(cas_de_test.param.nom);
                         });

// Here the folder of the file is missing too, not just the file. That is no error either: the
// build-time relay applies.
TEST_F(Environnement, SansFichierCommeAvant) {
    const reglages::Parametres p =
        reglages::charger_parametres(dossier.chemin + "/nulle/part.conf");
    EXPECT_EQ(p.erreur_config, "");
    EXPECT_EQ(p.hote, hote_construit);
    EXPECT_EQ(p.port, port_construit);
    if (hote_construit == "127.0.0.1") {
        EXPECT_STREQ(nom_securite(p.securite), "Opportuniste");
    }
}

// A relative ca is resolved against the folder of relais.conf, not the working directory: "ca =
// ca.pem" must give the same full path that dossier.ecrire returned for the certificate. An
// absolute path comes back unchanged. Unlike the host, the certificate file has to exist, as the
// ca_absent row shows.
TEST_F(Environnement, CertificatsRelatifsOuAbsolus) {
    const std::string pem = dossier.ecrire("ca.pem", "-----BEGIN CERTIFICATE-----\n");
    dossier.ecrire("relais.conf", "[relais]\nhote = relais.prive\nca = ca.pem\n");
    EXPECT_EQ(reglages::charger_parametres(dossier.conf()).fichier_ca, pem);
    dossier.ecrire("relais.conf", "[relais]\nhote = relais.prive\nca = " + pem + "\n");
    const reglages::Parametres p = reglages::charger_parametres(dossier.conf());
    EXPECT_EQ(p.erreur_config, "");
    EXPECT_EQ(p.fichier_ca, pem);
}

TEST_F(Environnement, LienVersUnFichierEstLu) {
    const std::string vrai = dossier.ecrire("vrai.conf", "[relais]\nhote = smtp.fournisseur.fr\n");
    // relais.conf itself is the link here, so the kind of file is judged on what the link leads
    // to. PasUnFichierOrdinaire holds the other side: a link to a device is refused.
    ASSERT_EQ(symlink(vrai.c_str(), dossier.conf().c_str()), 0);
    const reglages::Parametres p = reglages::charger_parametres(dossier.conf());
    EXPECT_EQ(p.erreur_config, "");
    EXPECT_EQ(p.hote, "smtp.fournisseur.fr");
}

// The commented example shipped with the program is itself a valid file.
TEST_F(Environnement, ExempleLivre) {
    // TEST_SOURCE_DIR has to be a string literal defined by the build, as it is joined to the rest
    // of the path at compile time. The values below repeat those of the example, so a change to
    // one calls for a change to the other.
    const reglages::Parametres p =
        reglages::charger_parametres(TEST_SOURCE_DIR "/../data/relais.conf.example");
    EXPECT_EQ(p.erreur_config, "");
    EXPECT_EQ(p.hote, "smtp.fournisseur.example");
    EXPECT_EQ(p.port, 587);
    EXPECT_STREQ(nom_securite(p.securite), "StartTls");
    EXPECT_EQ(p.utilisateur, "prenom.nom@fournisseur.example");
    EXPECT_EQ(p.expediteur, "prenom.nom@fournisseur.example");
}

// Read at each call, so that an edit counts at the next send.
TEST_F(Environnement, ModificationLueAuProchainEnvoi) {
    // The same path is read twice with another content in between. If charger_parametres kept its
    // first result, the second check would still see un.exemple.
    dossier.ecrire("relais.conf", "[relais]\nhote = un.exemple\n");
    EXPECT_EQ(reglages::charger_parametres(dossier.conf()).hote, "un.exemple");
    dossier.ecrire("relais.conf", "[relais]\nhote = deux.exemple\n");
    EXPECT_EQ(reglages::charger_parametres(dossier.conf()).hote, "deux.exemple");
}

// ---------------------------------------------------------------------------------------------
// Files that are refused: the reason names the file, the line and what is wrong.

struct CasMauvais {
    // One row of the refused files. raison is a part of the message, not the whole of it. texte is
    // a std::string because one row holds a NUL byte, where a C string would end, and another is
    // put together at run time.
    const char* nom;
    std::string texte;
    int ligne; // 0: the reason names no line
    const char* raison;
};

const CasMauvais cas_mauvais[] = {
    {"motdepasse", "[relais]\nhote = smtp.fournisseur.fr\nmotdepasse = s3cr3t-Xq\n", 3,
     "trousseau"},
    {"mot_de_passe", "[relais]\nMot_De_Passe = s3cr3t-Xq\n", 2, "trousseau"},
    {"password_hors_groupe", "password = s3cr3t-Xq\n", 1, "trousseau"},
    {"cle_inconnue", "[relais]\nhote = a.exemple\nserveur = b\n", 3,
     "clé inconnue «\u00a0serveur\u00a0»"},
    {"cle_localisee", "[relais]\nhote[fr] = a.exemple\n", 2, "clé inconnue"},
    {"cle_vide", "[relais]\n= a.exemple\n", 2, "nom de la clé"},
    {"groupe_inconnu", "[relai]\nhote = a.exemple\n", 1, "groupe inconnu «\u00a0relai\u00a0»"},
    {"second_groupe", "[relais]\nhote = a.exemple\n[autre]\n", 3,
     "groupe inconnu «\u00a0autre\u00a0»"},
    {"groupe_double", "[relais]\n[relais]\n", 2, "figure déjà ligne 1"},
    {"groupe_mal_ferme", "[relais\nhote = a\n", 1, "crochets"},
    {"cle_avant_groupe", "# x\nhote = a.exemple\n[relais]\n", 2, "précède le groupe"},
    {"ligne_sans_egal", "[relais]\n\nhote a.exemple\n", 3, "ni un groupe"},
    {"cle_double", "[relais]\nhote = a.exemple\nport = 25\nhote = b.exemple\n", 4,
     "figure déjà ligne 2"},
    {"valeur_vide", "[relais]\nhote =   \n", 2, "n'a pas de valeur"},
    {"securite_inconnue", "[relais]\nsecurite = ssl\n", 2, "securite «\u00a0ssl\u00a0» inconnue"},
    {"port_0", "[relais]\nport = 0\n", 2, "1 à 65535"},
    {"port_65536", "[relais]\nport = 65536\n", 2, "1 à 65535"},
    {"port_negatif", "[relais]\nport = -25\n", 2, "1 à 65535"},
    {"port_commentaire", "[relais]\nport = 587 # soumission\n", 2, "1 à 65535"},
    {"hote_espace", "[relais]\nhote = relais exemple\n", 2, "nom d'hôte valide"},
    {"hote_avec_port", "[relais]\nhote = smtp.fournisseur.fr:587\n", 2, "clé «\u00a0port\u00a0»"},
    {"hote_idna", "[relais]\nhote = ¹.example\n", 2, "deviendrait «\u00a01.example\u00a0»"},
    {"hote_bidi", "[relais]\nhote = a\u202Eb.example\n", 2, "[U+202E]"},
    {"utf8_invalide", "[relais]\n\nhote = caf\xE9.exemple\n", 3, "UTF-8"},
    {"octet_nul", std::string("[relais]\nhote = a\0b\n", 19), 2, "UTF-8"},
    {"echappement_invalide", "[relais]\nutilisateur = a\\qb\n", 2, "mal écrite"},
    {"utilisateur_controle", "[relais]\nutilisateur = a\\tb\n", 2, "caractère de contrôle"},
    {"expediteur", "[relais]\nexpediteur = pas une adresse\n", 2, "adresse e-mail valide"},
    {"ca_absent", "[relais]\nca = absent.pem\n", 2, "n'existe pas"},
    {"ca_dossier", "[relais]\nca = .\n", 2, "dossier"},
    {"aucune_avec_login",
     "[relais]\nhote = smtp.fournisseur.fr\nsecurite = aucune\nutilisateur "
     "= moi\n",
     3, "en clair"},
    {"trop_grand", "[relais]\n" + std::string(70000, '#') + "\n", 0, "64 Kio"},
    {"authentification_inconnue", "[relais]\nauthentification = jeton\n", 2,
     "authentification «\u00a0jeton\u00a0» inconnue (motdepasse ou oauth2)"},
    {"oauth2_sans_fournisseur",
     "[relais]\nutilisateur = moi@outlook.fr\nauthentification = oauth2\n"
     "oauth2_client_id = abc\n",
     3, "«\u00a0authentification = oauth2\u00a0» demande aussi la clé oauth2_fournisseur"},
    {"oauth2_sans_utilisateur",
     "[relais]\nauthentification = oauth2\noauth2_fournisseur = Outlook\n"
     "oauth2_client_id = abc\n",
     2, "la clé utilisateur"},
    {"oauth2_controle", "[relais]\noauth2_client_id = a\\tb\n", 2,
     "refusée : oauth2_client_id «\u00a0a"},
};

// The same pairing as FichierBon: the fixture's folder and environment, with a CasMauvais as
// parameter.
class FichierMauvais : public Environnement, public ::testing::WithParamInterface<CasMauvais> {};

TEST_P(FichierMauvais, EstRefuseAvecSaRaison) {
    const CasMauvais& c = GetParam();
    dossier.ecrire("relais.conf", c.texte);
    // The environment does not hide a faulty file.
    g_setenv("CLIENTMAIL_RELAY", "relais.exemple:2525", TRUE);
    // Only the message is kept. The variable set above is valid on its own, so an error can come
    // from nothing but the file.
    const std::string e = reglages::charger_parametres(dossier.conf()).erreur_config;
    EXPECT_NE(e.find(outils::citer(dossier.conf())), std::string::npos) << e;
    if (c.ligne > 0) {
        EXPECT_NE(e.find(", ligne " + std::to_string(c.ligne) + " : "), std::string::npos) << e;
    } else {
        // This is the case of trop_grand, refused for its size as a whole, where no single line is
        // at fault.
        EXPECT_EQ(e.find(", ligne "), std::string::npos) << e;
    }
    EXPECT_NE(e.find(c.raison), std::string::npos) << e;
    // The message may quote what the file holds, yet must stay displayable: valid UTF-8 even when
    // the file has a stray \xE9, and without a raw U+202E, which would reverse the text shown
    // after it. hote_bidi expects the visible form [U+202E] in its place.
    EXPECT_TRUE(g_utf8_validate(e.c_str(), -1, nullptr)) << e;
    EXPECT_EQ(e.find("s3cr3t"), std::string::npos) << "a password is never repeated: " << e;
    EXPECT_EQ(e.find("\u202E"), std::string::npos) << e;
}

INSTANTIATE_TEST_SUITE_P(Cas, FichierMauvais, ::testing::ValuesIn(cas_mauvais),
                         [](const auto& cas_de_test) {
                             return std::string(cas_de_test.param.nom);
                         });

// The four OAuth2 keys reach Parametres unchanged. The second file has a user but no
// authentification key, and must give MotDePasse: OAuth2 is used when asked for and is not deduced
// from a user name.
TEST_F(Environnement, CompteOAuth2) {
    dossier.ecrire("relais.conf", "[relais]\nhote = smtp.gmail.com\nutilisateur = moi@gmail.com\n"
                                  "authentification = oauth2\noauth2_fournisseur = Gmail\n"
                                  "oauth2_client_id = 123.apps.example\n"
                                  "oauth2_client_secret = pas-confidentiel\n");
    const reglages::Parametres p = reglages::charger_parametres(dossier.conf());
    EXPECT_EQ(p.erreur_config, "");
    EXPECT_EQ(p.authentification, reglages::Authentification::OAuth2);
    EXPECT_EQ(p.oauth2_fournisseur, "Gmail");
    EXPECT_EQ(p.oauth2_client_id, "123.apps.example");
    EXPECT_EQ(p.oauth2_client_secret, "pas-confidentiel");
    dossier.ecrire("relais.conf", "[relais]\nutilisateur = moi\n");
    EXPECT_EQ(reglages::charger_parametres(dossier.conf()).authentification,
              reglages::Authentification::MotDePasse);
}

// Something other than a regular file where relais.conf should be: refused, and at once (a
// watchdog ends the test should reading it wait).
TEST_F(Environnement, PasUnFichierOrdinaire) {
    // Opening a named pipe for reading blocks until someone opens it for writing, and nobody does
    // here. A reader that opened the path before looking at its kind would wait for ever.
    const std::string tube = dossier.chemin + "/tube";
    ASSERT_EQ(mkfifo(tube.c_str(), 0600), 0);
    const std::string sous_dossier = dossier.chemin + "/dossier.conf";
    ASSERT_EQ(g_mkdir(sous_dossier.c_str(), 0700), 0);
    // /dev/zero never ends, so reading up to the end of the file would not finish. The link also
    // shows that the kind is checked behind a link.
    const std::string lien_vers_zero = dossier.chemin + "/zero.conf";
    ASSERT_EQ(symlink("/dev/zero", lien_vers_zero.c_str()), 0);
    // A link whose target is missing is refused, although a missing relais.conf is accepted in
    // SansFichierCommeAvant. Someone put the link there, so going on with the build-time relay
    // would ignore their setting.
    const std::string lien_mort = dossier.chemin + "/mort.conf";
    ASSERT_EQ(symlink("nulle-part.conf", lien_mort.c_str()), 0);
    const struct {
        std::string chemin;
        const char* raison;
    } cas[] = {
        {tube, "tube nommé"},
        {sous_dossier, "dossier"},
        {lien_vers_zero, "périphérique"},
        {lien_mort, "n'existe pas"},
    };
    for (const auto& c : cas) {
        // The default action of SIGALRM ends the whole test program, not just this test. The alarm
        // is therefore set anew for each path, ten seconds apiece, and cancelled with alarm(0)
        // straight after the read, so that it cannot strike a later test.
        alarm(10);
        const std::string e = reglages::charger_parametres(c.chemin).erreur_config;
        alarm(0);
        EXPECT_NE(e.find(c.chemin), std::string::npos) << e;
        EXPECT_NE(e.find(c.raison), std::string::npos) << e;
    }
}

// ---------------------------------------------------------------------------------------------
// Host names: text that is not UTF-8 is refused before any host-name function sees it, and so
// is a name IDNA would change into another.

struct CasNom {
    // One relay name, tried as a relay value and as the file's host. valeur may carry a port,
    // which the file's key does not take. raison is read for refused names alone.
    std::string valeur;
    const char* hote; // nullptr: refused
    const char* raison;
};

// A name with letters beyond ASCII is accepted when it becomes their xn-- form: München gives
// xn--mnchen-3ya whether its ü is one character or u followed by U+0308, and the ß of straße is
// kept, not turned into ss. A name is refused when the mapping leaves a different plain one, as ¹
// becoming 1, full-width letters becoming abc, or a zero-width space vanishing. The rows with \x
// bytes are broken UTF-8 of several kinds: cut short, overlong, surrogate, stray continuation.
const CasNom cas_noms[] = {
    {"München.example", "xn--mnchen-3ya.example", ""},
    {"straße.de:587", "xn--strae-oqa.de", ""},
    {"mu\u0308nchen.example", "xn--mnchen-3ya.example", ""}, // decomposed ü
    {"relais-exemple-assez-long\xC3", nullptr, "UTF-8"},
    {"relais-exemple-assez-long\xE2\x82:25", nullptr, "UTF-8"},
    {"\xFF\xFE.example", nullptr, "UTF-8"},
    {"caf\xC0\xAF.example", nullptr, "UTF-8"},                     // overlong form
    {"a\xED\xA0\x80.example", nullptr, "UTF-8"},                   // surrogate
    {"\x80relais.example", nullptr, "UTF-8"},                      // lone continuation byte
    {"¹.example", nullptr, "deviendrait «\u00a01.example\u00a0»"}, // superscript one
    {"ＡＢＣ.example", nullptr, "deviendrait «\u00a0abc.example\u00a0»"},
    {"a\u200Bb.example", nullptr,
     "«\u00a0a[U+200B]b.example\u00a0» deviendrait «\u00a0ab.example\u00a0»"},
    {"x\u3002example", nullptr, "deviendrait «\u00a0x.example\u00a0»"}, // ideographic full stop
    {"a\u202Eb.example", nullptr, "[U+202E]"},
};

// Needs the Environnement fixture, unlike AnalyseRelais below, because each name is also tried
// through the variable and through a file.
class NomDeRelais : public Environnement, public ::testing::WithParamInterface<CasNom> {};

TEST_P(NomDeRelais, DansLaVariableEtLeFichier) {
    const CasNom& c = GetParam();
    // Values that no row expects, to show that a refusal leaves the caller's variables untouched.
    std::string hote = "inchangé";
    guint16 port = 7;
    std::string erreur;
    // Each name takes three ways in turn: straight through analyser_relais, then as
    // CLIENTMAIL_RELAY, then as hote in relais.conf. They must agree on what is accepted and on
    // the resulting host.
    const bool ok = reglages::analyser_relais(c.valeur, hote, port, erreur);
    ASSERT_EQ(ok, c.hote != nullptr) << erreur;
    if (ok) {
        EXPECT_EQ(hote, c.hote);
    } else {
        EXPECT_EQ(hote, "inchangé");
        EXPECT_NE(erreur.find(c.raison), std::string::npos) << erreur;
        EXPECT_TRUE(g_utf8_validate(erreur.c_str(), -1, nullptr)) << erreur;
    }

    g_setenv("CLIENTMAIL_RELAY", c.valeur.c_str(), TRUE);
    // relais.conf has not been written yet, so an error here comes from the variable, and the
    // message must name it for the reader to know where to look.
    const reglages::Parametres p = reglages::charger_parametres(dossier.conf());
    EXPECT_EQ(p.erreur_config.empty(), ok) << p.erreur_config;
    if (!ok) {
        EXPECT_NE(p.erreur_config.find("CLIENTMAIL_RELAY"), std::string::npos);
        EXPECT_TRUE(g_utf8_validate(p.erreur_config.c_str(), -1, nullptr));
    }

    // The same name as the file's host.
    g_unsetenv("CLIENTMAIL_RELAY");
    // hote takes no port, so the value is cut at its first colon: "straße.de:587" becomes
    // "straße.de". Without a colon, find gives npos and substr keeps the whole. This holds as long
    // as the table has no IPv6 address.
    const std::string nom = c.valeur.substr(0, c.valeur.find(':'));
    dossier.ecrire("relais.conf", "[relais]\nhote = " + nom + "\n");
    const reglages::Parametres q = reglages::charger_parametres(dossier.conf());
    if (ok) {
        EXPECT_EQ(q.erreur_config, "");
        EXPECT_EQ(q.hote, c.hote);
    } else {
        EXPECT_NE(q.erreur_config.find(c.raison), std::string::npos) << q.erreur_config;
        EXPECT_NE(q.erreur_config.find("ligne 2"), std::string::npos) << q.erreur_config;
    }
}

// The names hold characters that GoogleTest does not allow in a test's name, so the row's index is
// used. Inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cas, NomDeRelais, ::testing::ValuesIn(cas_noms),
                         [](const auto& cas_de_test) { return std::to_string(cas_de_test.index); });

TEST(RelaisLocal, BoucleOuNon) {
    for (const char* local :
         {"127.0.0.1", "127.255.0.9", "::1", "localhost", "LocalHost.", "relais.localhost"}) {
        EXPECT_TRUE(reglages::relais_local(local)) << local;
    }
    for (const char* distant : {"128.0.0.1", "10.0.0.1", "::2", "localhost.exemple.fr",
                                "monlocalhost", "xlocalhost", "smtp.fournisseur.fr"}) {
        EXPECT_FALSE(reglages::relais_local(distant)) << distant;
    }
}

// ---------------------------------------------------------------------------------------------
// The user's own file. GLib settles the configuration folder once per process, so this runs
// in a fresh one.

// Reads the user's file from a fresh configuration folder; 0 when it gives what it holds.
int lire_dossier_utilisateur() {
    Dossier config;
    // Has to come before the first call that asks GLib for the configuration folder, since a later
    // change of XDG_CONFIG_HOME would have no effect in this process.
    g_setenv("XDG_CONFIG_HOME", config.chemin.c_str(), TRUE);
    g_unsetenv("CLIENTMAIL_RELAY");
    const std::string sous_dossier = config.chemin + "/clientmail";
    g_mkdir(sous_dossier.c_str(), 0700);
    config.ecrire("clientmail/relais.conf", "[relais]\nhote = smtp.fournisseur.fr\n");
    const reglages::Parametres p = reglages::parametres_depuis_environnement();
    // Not mere tracing: the death test below looks for "smtp.fournisseur.fr:587" in this output,
    // so host and port must stay side by side. If the test fails, it also shows what was read.
    std::fprintf(stderr, "lu %s : %s:%u %s\n", p.fichier_conf.c_str(), p.hote.c_str(), p.port,
                 p.erreur_config.c_str());
    // The path is checked against chemin_reglages_relais as well, so that the file read at a send
    // and the one that function names cannot drift apart.
    const bool bon = p.fichier_conf == sous_dossier + "/relais.conf" &&
                     p.fichier_conf == reglages::chemin_reglages_relais() &&
                     p.hote == "smtp.fournisseur.fr" && p.port == 587 && p.erreur_config.empty();
    return bon ? 0 : 1;
}

TEST(DossierUtilisateur, LitClientmailRelaisConf) {
    // The threadsafe style starts the test program again for the child instead of going on from a
    // fork. A plain fork would inherit the configuration folder GLib may have settled during an
    // earlier test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The argument is evaluated first, so the temporary folder's destructor has run by the time
    // _Exit ends the child without unwinding or atexit handlers. Both the exit code 0 and the text
    // on stderr are required.
    EXPECT_EXIT(std::_Exit(lire_dossier_utilisateur()), ::testing::ExitedWithCode(0),
                "smtp.fournisseur.fr:587");
}

// ---------------------------------------------------------------------------------------------
// Where mail goes without a choice: the sender from usr.txt, the trial relay, whether a relay
// was chosen at all.

struct CasSansChoix {
    const char* nom;
    const char* conf;  // relais.conf, nullptr: none
    const char* usr;   // usr.txt, nullptr: none
    const char* relay; // CLIENTMAIL_RELAY
    const char* essai; // the trial relay (reglages::relais_d_essai)
    const char* sender;
    const char* hote;       // nullptr: the build-time host
    guint16 port;           // 0: the build-time port
    const char* expediteur; // nullptr: the build-time sender
    bool choisi;
};

// For the sender, CLIENTMAIL_SENDER wins over relais.conf, then comes usr.txt, then the build. For
// the relay, CLIENTMAIL_RELAY wins over the file, then comes the trial relay, then the build.
// usr.txt gives its first line, without a carriage return, and an invalid address there is passed
// over without an error. relais_choisi is true once relais.conf exists, even empty, or
// CLIENTMAIL_RELAY is set; a sender, usr.txt or the trial relay does not count.
const CasSansChoix cas_sans_choix[] = {
    {"rien", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, false},
    {"usr", nullptr, "moi@exemple.fr\n", nullptr, nullptr, nullptr, nullptr, 0, "moi@exemple.fr",
     false},
    {"usr_crlf", nullptr, "moi@exemple.fr\r\nautre\n", nullptr, nullptr, nullptr, nullptr, 0,
     "moi@exemple.fr", false},
    {"usr_invalide", nullptr, "pas une adresse\n", nullptr, nullptr, nullptr, nullptr, 0, nullptr,
     false},
    {"usr_vide", nullptr, "\n", nullptr, nullptr, nullptr, nullptr, 0, nullptr, false},
    {"fichier_avant_usr", "[relais]\nexpediteur = fichier@exemple.fr\n", "moi@exemple.fr\n",
     nullptr, nullptr, nullptr, nullptr, 0, "fichier@exemple.fr", true},
    {"variable_avant_usr", nullptr, "moi@exemple.fr\n", nullptr, nullptr, "env@exemple.fr", nullptr,
     0, "env@exemple.fr", false},
    {"fichier_sans_expediteur", "[relais]\nhote = localhost\n", "moi@exemple.fr\n", nullptr,
     nullptr, nullptr, "localhost", 25, "moi@exemple.fr", true},
    {"essai", nullptr, nullptr, nullptr, "127.0.0.1:2526", nullptr, "127.0.0.1", 2526, nullptr,
     false},
    {"essai_cede_au_fichier", "[relais]\nhote = localhost\nport = 2600\n", nullptr, nullptr,
     "127.0.0.1:2526", nullptr, "localhost", 2600, nullptr, true},
    {"essai_cede_au_fichier_vide", "", nullptr, nullptr, "127.0.0.1:2526", nullptr, nullptr, 0,
     nullptr, true},
    {"essai_cede_a_la_variable", nullptr, nullptr, "127.0.0.1:2527", "127.0.0.1:2526", nullptr,
     "127.0.0.1", 2527, nullptr, true},
    {"variable_sur_fichier", "[relais]\nhote = localhost\n", nullptr, "127.0.0.1:2527", nullptr,
     nullptr, "127.0.0.1", 2527, nullptr, true},
};

class SansChoix : public Environnement, public ::testing::WithParamInterface<CasSansChoix> {
  protected:
    // The trial relay outlives the read that uses it, as it is set by a call and not passed to
    // charger_parametres. It is cleared here rather than at the end of the test, because a failed
    // ASSERT leaves the test early while TearDown still runs.
    void TearDown() override {
        Environnement::TearDown();
        reglages::relais_d_essai("");
    }
};

TEST_P(SansChoix, ExpediteurEtRelais) {
    const CasSansChoix& c = GetParam();
    // The second argument is the path of usr.txt. With both files missing, what remains is the
    // build-time sender, the one to expect in rows whose expediteur is nullptr.
    const reglages::Parametres construit = reglages::charger_parametres(
        dossier.chemin + "/absent.conf", dossier.chemin + "/absent.txt");
    if (c.conf != nullptr) {
        dossier.ecrire("relais.conf", c.conf);
    }
    if (c.usr != nullptr) {
        dossier.ecrire("usr.txt", c.usr);
    }
    poser("CLIENTMAIL_RELAY", c.relay);
    reglages::relais_d_essai(c.essai ? c.essai : "");
    poser("CLIENTMAIL_SENDER", c.sender);
    // Both paths are given even when a row wrote neither file: a missing one is a normal case and
    // leaves the next source its turn.
    const reglages::Parametres p =
        reglages::charger_parametres(dossier.conf(), dossier.chemin + "/usr.txt");
    ASSERT_EQ(p.erreur_config, "");
    EXPECT_EQ(p.hote, c.hote ? c.hote : hote_construit);
    EXPECT_EQ(p.port, c.port != 0 ? c.port : port_construit);
    EXPECT_EQ(p.expediteur, c.expediteur ? c.expediteur : construit.expediteur);
    EXPECT_EQ(p.relais_choisi, c.choisi);
}

INSTANTIATE_TEST_SUITE_P(Cas, SansChoix, ::testing::ValuesIn(cas_sans_choix),
                         [](const auto& cas_de_test) {
                             return std::string(cas_de_test.param.nom);
                         });

TEST_F(Environnement, RelaisDEssaiInvalideNommeSaVariable) {
    // An IPv6 address whose bracket is not closed. No relais.conf is written here, since a file
    // would take precedence over the trial relay and the faulty value might go unseen.
    reglages::relais_d_essai("[::1");
    const std::string e = reglages::charger_parametres(dossier.conf()).erreur_config;
    // Cleared before the check, with the message already copied, so that the tests that follow do
    // not inherit a faulty relay.
    reglages::relais_d_essai("");
    EXPECT_NE(e.find("CLIENTMAIL_RELAY_ESSAI"), std::string::npos) << e;
}

// The trial relay is the test build's: the program itself follows no such variable, whatever a
// profile left exported.
TEST_F(Environnement, LaVariableDuRelaisDEssaiNEstPasLue) {
    const reglages::Parametres construit = reglages::charger_parametres(dossier.conf());
    g_setenv("CLIENTMAIL_RELAY_ESSAI", "127.0.0.1:2526", TRUE);
    const reglages::Parametres p = reglages::charger_parametres(dossier.conf());
    g_unsetenv("CLIENTMAIL_RELAY_ESSAI");
    EXPECT_EQ(p.erreur_config, "");
    EXPECT_EQ(p.hote, construit.hote);
    EXPECT_EQ(p.port, construit.port);
}

// A faulty file is a choice too: it is what the person wrote.
TEST_F(Environnement, FichierFautifEstUnChoix) {
    // "port = x" is refused, yet relais_choisi stays true. A caller can so tell a setting to be
    // corrected from the absence of one, and need not treat the two alike.
    dossier.ecrire("relais.conf", "[relais]\nport = x\n");
    const reglages::Parametres p = reglages::charger_parametres(dossier.conf());
    EXPECT_NE(p.erreur_config, "");
    EXPECT_TRUE(p.relais_choisi);
}

// ---------------------------------------------------------------------------------------------
// Where mail goes.

struct CasRelais {
    // One value for analyser_relais. hote and port are compared for valid rows alone; the refused
    // ones fill them with "" and 0.
    const char* valeur;
    bool valide;
    const char* hote;
    guint16 port;
};

const CasRelais cas_relais[] = {
    {"relais.exemple.fr", true, "relais.exemple.fr", 25},
    {"relais.exemple.fr:2525", true, "relais.exemple.fr", 2525},
    {"relais.exemple.fr.", true, "relais.exemple.fr.", 25},
    {"localhost:65535", true, "localhost", 65535},
    {"127.0.0.1:1", true, "127.0.0.1", 1},
    {"[::1]:2525", true, "::1", 2525},
    {"[::1]", true, "::1", 25},
    {"[2001:db8::25]:587", true, "2001:db8::25", 587},
    {"münchen.example", true, "xn--mnchen-3ya.example", 25},
    {"", false, "", 0},
    {" relais", false, "", 0},
    {"relais exemple", false, "", 0},
    {"relais\n", false, "", 0},
    {"relais\t:25", false, "", 0},
    {"relais:", false, "", 0},
    {":25", false, "", 0},
    {"relais:0", false, "", 0},
    {"relais:65536", false, "", 0},
    {"relais:99999999999999999999", false, "", 0},
    {"relais:-1", false, "", 0},
    {"relais:2x", false, "", 0},
    {"relais:25:26", false, "", 0},
    {"::1", false, "", 0},
    {"2001:db8::25", false, "", 0},
    {"[::1", false, "", 0},
    {"::1]:25", false, "", 0},
    {"[::1]25", false, "", 0},
    {"[::1]:", false, "", 0},
    {"[]:25", false, "", 0},
    {"[127.0.0.1]:25", false, "", 0},
    {"[relais]:25", false, "", 0},
    {"256.1.1.1", false, "", 0},
    {"relais..exemple", false, "", 0},
    {"-relais.exemple", false, "", 0},
    {"relais/exemple", false, "", 0},
};

// No fixture is needed: analyser_relais gets its value as an argument, and the test touches
// neither the environment nor a file.
class AnalyseRelais : public ::testing::TestWithParam<CasRelais> {};

TEST_P(AnalyseRelais, AccepteOuExplique) {
    const CasRelais& cas = GetParam();
    // As in NomDeRelais, the starting values reveal a partial write: "relais:65536" has a good
    // host, but neither hote nor port may change when the port is refused.
    std::string hote = "inchangé";
    guint16 port = 7;
    std::string erreur;
    const bool ok = reglages::analyser_relais(cas.valeur, hote, port, erreur);
    ASSERT_EQ(ok, cas.valide) << erreur;
    if (ok) {
        EXPECT_EQ(hote, cas.hote);
        EXPECT_EQ(port, cas.port);
        // The reason stays empty on success, so a caller that shows erreur when it is not empty
        // displays nothing by mistake.
        EXPECT_EQ(erreur, "");
    } else {
        EXPECT_FALSE(erreur.empty());
        EXPECT_TRUE(g_utf8_validate(erreur.c_str(), -1, nullptr));
        EXPECT_EQ(hote, "inchangé");
        EXPECT_EQ(port, 7);
    }
}

INSTANTIATE_TEST_SUITE_P(Valeurs, AnalyseRelais, ::testing::ValuesIn(cas_relais),
                         [](const auto& cas_de_test) { return std::to_string(cas_de_test.index); });

// Goes through parametres_depuis_environnement instead of a given path. Being a plain TEST without
// the Environnement fixture, it sets and removes the two variables itself.
TEST(VariablesDuRelais, OverridesOrExplains) {
    struct Cas {
        const char* relais;     // nullptr: unset
        const char* expediteur; // nullptr: unset
        const char* erreur;     // part of erreur_config, "" when none
        const char* hote;
        guint16 port;
        const char* attendu_expediteur;
    } const cas[] = {
        {"relais.exemple:587", "moi@exemple.fr", "", "relais.exemple", 587, "moi@exemple.fr"},
        {"[::1]:2525", nullptr, "", "::1", 2525, nullptr},
        {"relais exemple", nullptr, "CLIENTMAIL_RELAY", nullptr, 0, nullptr},
        {nullptr, "pas une adresse", "CLIENTMAIL_SENDER", nullptr, 0, nullptr},
        {nullptr, "a@b@c", "CLIENTMAIL_SENDER", nullptr, 0, nullptr},
        {nullptr, "<moi@exemple.fr>", "CLIENTMAIL_SENDER", nullptr, 0, nullptr},
        {nullptr, "moi@", "CLIENTMAIL_SENDER", nullptr, 0, nullptr},
        {nullptr, "", "CLIENTMAIL_SENDER", nullptr, 0, nullptr},
    };
    // A lambda called on the spot, so that both variables are gone before the read and defaut can
    // still be const. It serves as the reference sender for the rows below.
    const reglages::Parametres defaut = [] {
        g_unsetenv("CLIENTMAIL_RELAY");
        g_unsetenv("CLIENTMAIL_SENDER");
        return reglages::parametres_depuis_environnement();
    }();
    EXPECT_EQ(defaut.erreur_config, "");
    EXPECT_FALSE(defaut.hote.empty());
    EXPECT_NE(defaut.port, 0);
    // A delay of zero would leave the exchange with the relay no time, so the defaults must be
    // above it.
    EXPECT_GT(defaut.delai_connexion_ms, 0u);
    EXPECT_GT(defaut.delai_reponse_ms, 0u);

    for (const Cas& c : cas) {
        // The rows share one test, so the trace names the values in play when a check fails.
        SCOPED_TRACE(std::string(c.relais ? c.relais : "-") + " / " +
                     (c.expediteur ? c.expediteur : "-"));
        // Both variables are set or removed at each turn, so no row sees the values of the one
        // before. nullptr and "" differ: the first removes the variable, the second leaves it set
        // but empty, which the last row expects to be refused for CLIENTMAIL_SENDER.
        for (const auto& [nom, valeur] :
             {std::pair<const char*, const char*>{"CLIENTMAIL_RELAY", c.relais},
              {"CLIENTMAIL_SENDER", c.expediteur}}) {
            if (valeur != nullptr) {
                g_setenv(nom, valeur, TRUE);
            } else {
                g_unsetenv(nom);
            }
        }
        const reglages::Parametres p = reglages::parametres_depuis_environnement();
        if (*c.erreur == '\0') {
            EXPECT_EQ(p.erreur_config, "");
            EXPECT_EQ(p.hote, c.hote);
            EXPECT_EQ(p.port, c.port);
            // A row without an expected sender must give the one read with no variable set: naming
            // a relay leaves the sender alone.
            EXPECT_EQ(p.expediteur,
                      c.attendu_expediteur ? c.attendu_expediteur : defaut.expediteur);
        } else {
            // The message must name the variable at fault, which is what erreur holds in the
            // refused rows.
            EXPECT_NE(p.erreur_config.find(c.erreur), std::string::npos) << p.erreur_config;
            EXPECT_TRUE(g_utf8_validate(p.erreur_config.c_str(), -1, nullptr));
        }
    }
    g_unsetenv("CLIENTMAIL_RELAY");
    g_unsetenv("CLIENTMAIL_SENDER");
}

} // namespace
