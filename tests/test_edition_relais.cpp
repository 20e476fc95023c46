// The relay dialog's side of relais.conf: its values read for the fields, checked as the
// send's reading checks them, and written back.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>

#include "outils/affichage.h"
#include "outils/texte.h"
#include "outils/glib_ptr.h"
#include "reglages/edition_relais.h"
#include "reglages/relais.h"
#include "reglages/outils_relais.h"

using reglages::Securite;

namespace {

// ---------------------------------------------------------------------------------------------
// The relay dialog's reading: what holds is filled, the first fault is told with its line.

struct CasLecture {
    // Becomes the test's name through the generator given to INSTANTIATE_TEST_SUITE_P, so it must
    // be unique in its table and hold letters, digits and underscores.
    const char* nom;
    // The raw bytes of relais.conf, before GKeyFile's escapes are undone: `jean\sdupont` in the
    // file is expected as "jean dupont".
    std::string texte; // empty with `absent`: no file
    bool absent;
    // Filled by position: sender, host, port, security, login, OAuth2 provider. Fields after these
    // stay at their defaults, and this test does not compare them.
    reglages::ValeursRelais attendu;
    int ligne;          // of the fault; 0: none named
    const char* raison; // "": no fault
};

const CasLecture cas_lectures[] = {
    {"absent", "", true, {}, 0, ""},
    {"complet",
     "# mon fournisseur\n[relais]\nhote = MÜNCHEN.example\nport = 2525\nsecurite = TLS\n"
     "utilisateur = jean\\sdupont\nexpediteur = moi@exemple.fr\nca = absent.pem\n",
     false,
     {"moi@exemple.fr", "MÜNCHEN.example", "2525", Securite::Tls, "jean dupont", ""},
     8,
     "n'existe pas"},
    {"port_faux",
     "[relais]\nhote = smtp.exemple.fr\nport = 70000\nutilisateur = moi\n",
     false,
     {"", "smtp.exemple.fr", "", std::nullopt, "moi", ""},
     3,
     "1 à 65535"},
    {"ligne_refusee",
     "[relais]\nhote = smtp.exemple.fr\nn'importe quoi\nport = 25\n",
     false,
     {"", "smtp.exemple.fr", "", std::nullopt, "", ""},
     3,
     "ni un groupe"},
    {"utf8",
     "[relais]\nexpediteur = moi@exemple.fr\nhote = caf\xE9\nport = 25\n",
     false,
     {"moi@exemple.fr", "", "", std::nullopt, "", ""},
     3,
     "UTF-8"},
    {"cle_inconnue",
     "[relais]\nserveur = x\nhote = a.exemple\n",
     false,
     {"", "a.exemple", "", std::nullopt, "", ""},
     2,
     "clé inconnue"},
    {"aucune_avec_login",
     "[relais]\nhote = smtp.exemple.fr\nsecurite = aucune\nutilisateur = moi\n",
     false,
     {"", "smtp.exemple.fr", "", Securite::Aucune, "moi", ""},
     3,
     "en clair"},
    {"oauth2",
     "[relais]\nhote = smtp-mail.outlook.com\nutilisateur = moi@outlook.fr\n"
     "authentification = oauth2\noauth2_fournisseur = Outlook\n",
     false,
     {"", "smtp-mail.outlook.com", "", std::nullopt, "moi@outlook.fr", "Outlook"},
     0,
     ""},
    {"mot_de_passe_ignore_le_fournisseur",
     "[relais]\nutilisateur = moi\nauthentification = motdepasse\noauth2_fournisseur = Gmail\n",
     false,
     {"", "", "", std::nullopt, "moi", ""},
     0,
     ""},
};

// Environnement is already a test fixture, as its use with TEST_F shows, so the parameter comes
// from WithParamInterface; TestWithParam would bring in a second ::testing::Test base.
class LectureDuDialogue : public Environnement, public ::testing::WithParamInterface<CasLecture> {};

// Fields are compared before the fault, so a file with an error must still give the values that
// hold. A row with an error then has its message checked piece by piece.
TEST_P(LectureDuDialogue, RemplitCeQuiTient) {
    const CasLecture& c = GetParam();
    if (!c.absent) {
        dossier.ecrire("relais.conf", c.texte);
    }
    // usr.txt's path is passed too, because the sender's address can come from that file as well
    // as from relais.conf.
    const reglages::LectureRelais l = reglages::lire_relais(dossier.conf(), dossier.usr());
    EXPECT_EQ(l.existe, !c.absent);
    EXPECT_EQ(l.valeurs.expediteur, c.attendu.expediteur);
    EXPECT_EQ(l.valeurs.hote, c.attendu.hote);
    EXPECT_EQ(l.valeurs.port, c.attendu.port);
    // Presence is compared on its own: nullopt means that no security was chosen, which differs
    // from any chosen value.
    EXPECT_EQ(l.valeurs.securite.has_value(), c.attendu.securite.has_value());
    // Both sides are tested because EXPECT_EQ above does not stop the test, and reading an empty
    // optional here would be undefined behaviour.
    if (l.valeurs.securite && c.attendu.securite) {
        EXPECT_STREQ(nom_securite(*l.valeurs.securite), nom_securite(*c.attendu.securite));
    }
    EXPECT_EQ(l.valeurs.utilisateur, c.attendu.utilisateur);
    EXPECT_EQ(l.valeurs.oauth2_fournisseur, c.attendu.oauth2_fournisseur);
    // Without a fault the error must be exactly empty. The checks below look for fragments, and an
    // empty fragment would be found in any message.
    if (*c.raison == '\0') {
        EXPECT_EQ(l.erreur, "");
        return;
    }
    EXPECT_NE(l.erreur.find(outils::citer(dossier.conf())), std::string::npos) << l.erreur;
    EXPECT_NE(l.erreur.find(", ligne " + std::to_string(c.ligne) + " : "), std::string::npos)
        << l.erreur;
    EXPECT_NE(l.erreur.find(c.raison), std::string::npos) << l.erreur;
    // What charger_parametres refuses, the dialog's reading says too.
    EXPECT_EQ(l.erreur, reglages::charger_parametres(dossier.conf()).erreur_config);
}

INSTANTIATE_TEST_SUITE_P(Cas, LectureDuDialogue, ::testing::ValuesIn(cas_lectures),
                         [](const auto& cas_de_test) {
                             // GoogleTest would otherwise number the cases; with this, a failure
                             // names its row, such as
                             // Cas/LectureDuDialogue.RemplitCeQuiTient/port_faux.
                             return std::string(cas_de_test.param.nom);
                         });

// A choice wins whatever the host. Without one, the host decides: a local name or address gives
// Opportuniste, another host gives StartTls. The blanks in " localhost " must not make it count as
// remote.
TEST(SecuriteEffective, ChoisieOuDeduite) {
    const struct {
        const char* hote;
        std::optional<Securite> choisie;
        Securite attendue;
    } cas[] = {
        {"smtp.exemple.fr", std::nullopt, Securite::StartTls},
        {"127.0.0.1", std::nullopt, Securite::Opportuniste},
        {" localhost ", std::nullopt, Securite::Opportuniste},
        {"smtp.exemple.fr", Securite::Tls, Securite::Tls},
        {"127.0.0.1", Securite::Aucune, Securite::Aucune},
    };
    for (const auto& c : cas) {
        // A new object for each row, so that a security chosen in one cannot reach the next. The
        // port and login stay empty: the deduction needs the host alone.
        reglages::ValeursRelais v;
        v.hote = c.hote;
        v.securite = c.choisie;
        // Compared by name so that a failure prints readable words instead of enum values.
        EXPECT_STREQ(nom_securite(reglages::securite_effective(v)), nom_securite(c.attendue))
            << c.hote;
    }
}

// ---------------------------------------------------------------------------------------------
// The dialog's values checked as relais.conf's are, each reason naming its field.

struct CasValeurs {
    const char* nom;
    // Values as typed in the fields, so blanks around them are possible; the six given by position
    // are in the same order as in the reading cases.
    reglages::ValeursRelais valeurs;
    reglages::ChampRelais champ; // Aucun: accepted
    // A fragment looked for in the message, not the whole of it. Where it starts with the field's
    // label, as "Port : ", it checks that the label is there too.
    const char* raison;
};

// Empty fields are accepted, as in "vide", and so are blanks around a host. The choice of security
// depends on other fields: Aucune with a login is refused for smtp.exemple.fr but accepted for
// 127.0.0.1. Opportuniste is refused as a choice, even with no host, although securite_effective
// may deduce it. A host that IDNA would change into another name, "¹.example" into "1.example", is
// refused and the result shown. In "identifiant" the tab is quoted as a space, so the message
// carries no control character.
const CasValeurs cas_valeurs[] = {
    {"vide", {}, reglages::ChampRelais::Aucun, ""},
    {"fournisseur",
     {"moi@fournisseur.fr", " smtp.fournisseur.fr ", "465", Securite::Tls, "moi@fournisseur.fr",
      ""},
     reglages::ChampRelais::Aucun,
     ""},
    {"adresse",
     {"moi@", "", "", std::nullopt, "", ""},
     reglages::ChampRelais::Expediteur,
     "Votre adresse e-mail : «\u00a0moi@\u00a0» n'est pas une adresse e-mail valide."},
    {"hote",
     {"", "relais exemple", "", std::nullopt, "", ""},
     reglages::ChampRelais::Hote,
     "Serveur : «\u00a0relais exemple\u00a0» n'est pas un nom d'hôte valide."},
    {"hote_avec_port",
     {"", "smtp.exemple.fr:587", "", std::nullopt, "", ""},
     reglages::ChampRelais::Hote,
     "Serveur : «\u00a0smtp.exemple.fr:587\u00a0» n'est ni un nom d'hôte"},
    {"hote_idna",
     {"", "¹.example", "", std::nullopt, "", ""},
     reglages::ChampRelais::Hote,
     "deviendrait «\u00a01.example\u00a0»"},
    {"port",
     {"", "", "0", std::nullopt, "", ""},
     reglages::ChampRelais::Port,
     "Port : le port «\u00a00\u00a0» n'est pas un nombre de 1 à 65535."},
    {"port_lettres",
     {"", "", "smtp", std::nullopt, "", ""},
     reglages::ChampRelais::Port,
     "1 à 65535"},
    {"identifiant",
     {"", "", "", std::nullopt, "a\tb", ""},
     reglages::ChampRelais::Utilisateur,
     "Identifiant : l'utilisateur «\u00a0a b\u00a0» contient un caractère de contrôle."},
    {"aucune_distante",
     {"", "smtp.exemple.fr", "", Securite::Aucune, "moi", ""},
     reglages::ChampRelais::Securite,
     "Sécurité : «\u00a0Aucune\u00a0» avec un identifiant"},
    {"aucune_locale",
     {"", "127.0.0.1", "2525", Securite::Aucune, "moi", ""},
     reglages::ChampRelais::Aucun,
     ""},
    {"opportuniste",
     {"", "", "", Securite::Opportuniste, "", ""},
     reglages::ChampRelais::Securite,
     "Sécurité : "},
    {"oauth2_sans_identifiant",
     {"moi@outlook.fr", "smtp-mail.outlook.com", "", std::nullopt, "", "Outlook"},
     reglages::ChampRelais::Utilisateur,
     "Identifiant : indiquez l'adresse du compte"},
};

// No folder is needed here: the values go straight to verifier_valeurs, and the test neither
// writes nor reads a file.
class ValeursDuDialogue : public ::testing::TestWithParam<CasValeurs> {};

TEST_P(ValeursDuDialogue, MemesRefusQueLeFichier) {
    const CasValeurs& c = GetParam();
    // Starts at a value other than Aucun, so an accepted row passes only if verifier_valeurs sets
    // the field itself.
    reglages::ChampRelais champ = reglages::ChampRelais::Port;
    // A refused row fails if this text is left as it is, since no expected fragment occurs in it.
    std::string raison = "inchangée";
    const bool ok = reglages::verifier_valeurs(c.valeurs, champ, raison);
    EXPECT_EQ(ok, c.champ == reglages::ChampRelais::Aucun) << raison;
    // The cast lets GoogleTest compare and print plain integers for the scoped enum.
    EXPECT_EQ(static_cast<int>(champ), static_cast<int>(c.champ)) << raison;
    if (!ok) {
        EXPECT_NE(raison.find(c.raison), std::string::npos) << raison;
        // The reason quotes what was typed and adds no-break spaces, so it must still be valid
        // UTF-8 as a whole; -1 reads up to the final NUL.
        EXPECT_TRUE(g_utf8_validate(raison.c_str(), -1, nullptr));
    }
}

INSTANTIATE_TEST_SUITE_P(Cas, ValeursDuDialogue, ::testing::ValuesIn(cas_valeurs),
                         [](const auto& cas_de_test) {
                             return std::string(cas_de_test.param.nom);
                         });

// ---------------------------------------------------------------------------------------------
// The dialog's writing: atomic, 0600, comments and other keys kept, a copy of a file that
// could not be read.

std::string lire(const std::string& chemin) {
    gchar* texte = nullptr;
    gsize taille = 0;
    // A failed read gives a marker instead of a test failure, so that a missing file can be an
    // expected result, as for relais.conf.bak below.
    if (!g_file_get_contents(chemin.c_str(), &texte, &taille, nullptr)) {
        return "(absent)";
    }
    // Built from the length, so a NUL byte in the file would show in the comparison instead of
    // cutting the text short.
    std::string s(texte, taille);
    // GLib allocated the buffer and the caller owns it; it is freed once the string has its copy.
    g_free(texte);
    return s;
}

struct CasEcriture {
    const char* nom;
    const char* avant; // nullptr: no file
    // The first six fields rule their keys entirely: an empty one removes its key. The later ones
    // are optional: nullopt leaves the key as it is, "" removes it, and text replaces it.
    reglages::ValeursRelais valeurs;
    // Includes GKeyFile's own layout: no blanks around "=", a replaced key at its old place, a new
    // key at the end of the group, and an empty line between a leading comment and the group.
    const char* apres; // the file written, exactly
    // Expected when the old file had a fault, whether a line that cannot be parsed or just a bad
    // value such as `port = x`.
    const char* copie; // relais.conf.bak, nullptr: none
};

// In "garde_commentaires_et_ca", `hote` changes in place, `ca` stays because its field is nullopt,
// `securite` goes because none is chosen, and `port` is added last. In "illisible_copie_gardee"
// the file is rebuilt around the bad line: `ca` is carried over and `hote` now follows it. Going
// back to a password removes `authentification` and `oauth2_fournisseur` but keeps the client's
// identifier. In "nouveau" the sender does not appear, since it is written to usr.txt.
const CasEcriture cas_ecritures[] = {
    {"nouveau",
     nullptr,
     {"moi@exemple.fr", "smtp.exemple.fr", "", Securite::StartTls, "moi", ""},
     "[relais]\nhote=smtp.exemple.fr\nsecurite=starttls\nutilisateur=moi\n",
     nullptr},
    {"garde_commentaires_et_ca",
     "# Mon relais\n[relais]\n# le serveur\nhote = ancien.exemple\nca = ca.pem\nsecurite = tls\n",
     {"", "nouveau.exemple", "2525", std::nullopt, "", ""},
     "# Mon relais\n\n[relais]\n# le serveur\nhote=nouveau.exemple\nca=ca.pem\nport=2525\n",
     nullptr},
    {"securite_choisie_seulement_si_choisie",
     "[relais]\nhote = a.exemple\n",
     {"", "a.exemple", "", Securite::Tls, "", ""},
     "[relais]\nhote=a.exemple\nsecurite=tls\n",
     nullptr},
    {"champ_vide_retire_sa_cle",
     "[relais]\nhote = a.exemple\nutilisateur = moi\nport = 25\n",
     {"", "a.exemple", "", std::nullopt, "", ""},
     "[relais]\nhote=a.exemple\n",
     nullptr},
    {"blancs_echappes",
     nullptr,
     {"", "", "", std::nullopt, "jean dupont", ""},
     "[relais]\nutilisateur=jean dupont\n",
     nullptr},
    {"illisible_copie_gardee",
     "[relais]\nhote = a.exemple\nca = ca.pem\nn'importe quoi\n",
     {"", "b.exemple", "", std::nullopt, "", ""},
     "[relais]\nca=ca.pem\nhote=b.exemple\n",
     "[relais]\nhote = a.exemple\nca = ca.pem\nn'importe quoi\n"},
    {"valeur_fausse_copie_gardee",
     "[relais]\nport = x\n",
     {"", "b.exemple", "", std::nullopt, "", ""},
     "[relais]\nhote=b.exemple\n",
     "[relais]\nport = x\n"},
    {"oauth2_choisi_garde_le_client",
     "[relais]\n# mon client\noauth2_client_id = abc\nutilisateur = moi@outlook.fr\n",
     {"", "", "", std::nullopt, "moi@outlook.fr", "Outlook"},
     "[relais]\n# mon client\noauth2_client_id=abc\nutilisateur=moi@outlook.fr\n"
     "authentification=oauth2\noauth2_fournisseur=Outlook\n",
     nullptr},
    {"mot_de_passe_retire_oauth2",
     "[relais]\nutilisateur = moi@gmail.com\nauthentification = oauth2\n"
     "oauth2_fournisseur = Gmail\noauth2_client_id = abc\n",
     {"", "", "", std::nullopt, "moi@gmail.com", ""},
     "[relais]\nutilisateur=moi@gmail.com\noauth2_client_id=abc\n",
     nullptr},
    // "Avancé": each key set, replaced or removed as its field says.
    {"avance_ecrit",
     nullptr,
     {"", "a.exemple", "", std::nullopt, "", "", "ca.pem", "1234-abcd", "pas-secret"},
     "[relais]\nhote=a.exemple\nca=ca.pem\noauth2_client_id=1234-abcd\n"
     "oauth2_client_secret=pas-secret\n",
     nullptr},
    {"avance_vide_retire",
     "[relais]\nhote = a.exemple\nca = ca.pem\noauth2_client_id = abc\n"
     "oauth2_client_secret = s\n",
     {"", "a.exemple", "", std::nullopt, "", "", "", " efgh ", ""},
     "[relais]\nhote=a.exemple\noauth2_client_id=efgh\n",
     nullptr},
    // The copy in Envoyés: its receiving server and choice, under "Avancé" too.
    {"copie_envoyes_ecrite",
     "[relais]\nhote = a.exemple\ncopie_envoyes = oui\n",
     {"", "a.exemple", "", std::nullopt, "", "", std::nullopt, std::nullopt, std::nullopt,
      "imap.exemple", "non"},
     "[relais]\nhote=a.exemple\ncopie_envoyes=non\nimap_hote=imap.exemple\n",
     nullptr},
    // Its port, security and login of its own; emptied, the choice's key goes.
    {"copie_serveur_entier",
     "[relais]\nhote = a.exemple\ncopie_envoyes = oui\n",
     {"", "a.exemple", "", std::nullopt, "", "", std::nullopt, std::nullopt, std::nullopt,
      "imap.exemple", "", "10993", "starttls", "lecteur@exemple.fr"},
     "[relais]\nhote=a.exemple\nimap_hote=imap.exemple\nimap_port=10993\n"
     "imap_securite=starttls\nimap_utilisateur=lecteur@exemple.fr\n",
     nullptr},
};

// Built like LectureDuDialogue, on the folder fixture with a parameter added, because each row
// reads and writes real files.
class EcritureDuDialogue : public Environnement,
                           public ::testing::WithParamInterface<CasEcriture> {};

// Each row goes full circle: an old file, the write, an exact comparison of the text, then a
// reading that must give back the values without error.
TEST_P(EcritureDuDialogue, ParGKeyFile) {
    const CasEcriture& c = GetParam();
    // Rows that name ca.pem need it to exist: an authority that is missing is refused, and the
    // write would fail before the comparison.
    dossier.ecrire("ca.pem", "-----BEGIN CERTIFICATE-----\n");
    if (c.avant != nullptr) {
        dossier.ecrire("relais.conf", c.avant);
    }
    std::string erreur;
    ASSERT_TRUE(reglages::enregistrer_relais(dossier.conf(), c.valeurs, erreur, dossier.usr()))
        << erreur;
    EXPECT_EQ(lire(dossier.conf()), c.apres);
    // Checked for every row, so a copy made without need fails as much as a missing one.
    EXPECT_EQ(lire(dossier.conf() + ".bak"), c.copie ? c.copie : "(absent)");
    struct stat etat {};
    ASSERT_EQ(stat(dossier.conf().c_str(), &etat), 0);
    // The mask keeps the permission and special bits and drops the file type. The mode must be
    // exact, since the file can hold `oauth2_client_secret`.
    EXPECT_EQ(etat.st_mode & 07777, 0600u);
    // What was written reads back as the values, and as a valid file.
    const reglages::LectureRelais l = reglages::lire_relais(dossier.conf(), dossier.usr());
    EXPECT_EQ(l.erreur, "");
    // The host is written without the blanks around it, so the expected value is trimmed the same
    // way.
    EXPECT_EQ(l.valeurs.hote, outils::sans_blancs(c.valeurs.hote));
    EXPECT_EQ(l.valeurs.utilisateur, c.valeurs.utilisateur);
    EXPECT_EQ(l.valeurs.securite.has_value(), c.valeurs.securite.has_value());
    // Compared only when the row sets it: with nullopt the key keeps the file's own value, such as
    // ca.pem in "garde_commentaires_et_ca". A removed key must read back as an empty string, as
    // "avance_vide_retire" expects.
    if (c.valeurs.ca) {
        EXPECT_EQ(l.valeurs.ca, outils::sans_blancs(*c.valeurs.ca));
    }
    if (c.valeurs.oauth2_client_id) {
        // " efgh " typed in the field is written, and read back, as "efgh".
        EXPECT_EQ(l.valeurs.oauth2_client_id, outils::sans_blancs(*c.valeurs.oauth2_client_id));
    }
    if (c.valeurs.imap_hote) {
        EXPECT_EQ(l.valeurs.imap_hote, c.valeurs.imap_hote);
        EXPECT_EQ(l.valeurs.copie_envoyes, c.valeurs.copie_envoyes);
    }
    // The row that sets the port also sets the security and login of the receiving server, so the
    // three are compared together.
    if (c.valeurs.imap_port) {
        EXPECT_EQ(l.valeurs.imap_port, c.valeurs.imap_port);
        EXPECT_EQ(l.valeurs.imap_securite, c.valeurs.imap_securite);
        EXPECT_EQ(l.valeurs.imap_utilisateur, c.valeurs.imap_utilisateur);
    }
}

// An authority that cannot be read, or a client with a control character, is refused as the
// send's reading refuses it; nothing is written.
TEST_F(Environnement, AvanceRefuse) {
    // The blanks around "=" matter: any rewrite would give `hote=a.exemple`, so finding this text
    // unchanged at the end proves that the file was not written again.
    dossier.ecrire("relais.conf", "[relais]\nhote = a.exemple\n");
    reglages::ValeursRelais v;
    v.hote = "a.exemple";
    // Each row has one bad value and leaves the other empty, so the reason can come from that
    // value alone.
    for (const auto& [ca, client, raison] : {std::tuple{"absent.pem", "", "il n'existe pas"},
                                             std::tuple{"", "ab\x01", "caractère de contrôle"}}) {
        // Both fields are set in each round; otherwise the missing authority of the first would
        // still be refused in the second.
        v.ca = ca;
        v.oauth2_client_id = client;
        std::string erreur;
        EXPECT_FALSE(reglages::enregistrer_relais(dossier.conf(), v, erreur));
        EXPECT_NE(erreur.find(raison), std::string::npos) << erreur;
        EXPECT_EQ(lire(dossier.conf()), "[relais]\nhote = a.exemple\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Cas, EcritureDuDialogue, ::testing::ValuesIn(cas_ecritures),
                         [](const auto& cas_de_test) {
                             return std::string(cas_de_test.param.nom);
                         });

// The person's address lives in usr.txt only. Applying "Serveur d'envoi" writes it there and
// leaves relais.conf without a copy; a copy an earlier version wrote goes; a sender set by hand
// in `expediteur` (another address) stays the person's choice.
TEST_F(Environnement, LAdresseVaDansUsrTxt) {
    struct Cas {
        const char* nom;
        const char* conf;     // relais.conf before
        const char* usr;      // usr.txt before, nullptr: none
        const char* applique; // "Votre adresse e-mail"
        const char* cle;      // `expediteur` after, nullptr: none
    } const cas[] = {
        {"sans_copie", "[relais]\nhote = a.exemple\n", nullptr, "moi@exemple.fr", nullptr},
        {"copie_de_la_nouvelle", "[relais]\nhote = a.exemple\nexpediteur = moi@exemple.fr\n",
         nullptr, "moi@exemple.fr", nullptr},
        {"copie_de_l_ancienne", "[relais]\nexpediteur = ancien@exemple.fr\nhote = a.exemple\n",
         "ancien@exemple.fr\n", "moi@exemple.fr", nullptr},
        {"choisi_a_la_main", "[relais]\nexpediteur = perso@exemple.fr\nhote = a.exemple\n",
         "ancien@exemple.fr\n", "moi@exemple.fr", "perso@exemple.fr"},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        dossier.ecrire("relais.conf", c.conf);
        // The round before wrote the applied address here, and a row without usr.txt must not
        // inherit it. On the first round there may be nothing to remove, so the result is ignored.
        std::remove(dossier.usr().c_str());
        if (c.usr != nullptr) {
            dossier.ecrire("usr.txt", c.usr);
        }
        std::string erreur;
        // `expediteur` is dropped when it equals the new address or the one usr.txt held before,
        // so the old content of usr.txt has to be known before it is replaced.
        ASSERT_TRUE(reglages::enregistrer_relais(
            dossier.conf(), {c.applique, "a.exemple", "", std::nullopt, "", ""}, erreur,
            dossier.usr()))
            << erreur;
        EXPECT_EQ(lire(dossier.usr()), std::string(c.applique) + "\n");
        const reglages::LectureRelais l = reglages::lire_relais(dossier.conf(), dossier.usr());
        // The key as it stands in relais.conf, apart from the address shown in the dialog; empty
        // when the key is gone.
        EXPECT_EQ(l.expediteur_du_fichier, c.cle ? c.cle : "");
        EXPECT_EQ(l.valeurs.expediteur, c.applique) << "the dialog shows usr.txt's address";
        EXPECT_EQ(reglages::charger_parametres(dossier.conf(), dossier.usr()).expediteur,
                  c.cle ? c.cle : c.applique);
    }
}

// "Serveur d'envoi" applied, then "Configuration rapide" with another address: the one applied
// last is the sender, whichever dialog it was.
TEST_F(Environnement, LAdresseAppliqueeEnDernierEstLExpediteur) {
    std::string erreur;
    ASSERT_TRUE(reglages::enregistrer_relais(
        dossier.conf(), {"moi@exemple.fr", "a.exemple", "", std::nullopt, "", ""}, erreur,
        dossier.usr()))
        << erreur;
    // The quick configuration's Apply.
    ASSERT_TRUE(reglages::enregistrer_adresse("autre@exemple.fr", erreur, dossier.usr()));
    // Takes the address being replaced, not the new one. The first write left no `expediteur` in
    // relais.conf, so this must succeed with nothing to remove.
    ASSERT_TRUE(reglages::retirer_copie_expediteur(dossier.conf(), "moi@exemple.fr", erreur));
    EXPECT_EQ(reglages::charger_parametres(dossier.conf(), dossier.usr()).expediteur,
              "autre@exemple.fr");
    ASSERT_TRUE(reglages::enregistrer_relais(
        dossier.conf(), {"troisieme@exemple.fr", "a.exemple", "", std::nullopt, "", ""}, erreur,
        dossier.usr()))
        << erreur;
    EXPECT_EQ(reglages::charger_parametres(dossier.conf(), dossier.usr()).expediteur,
              "troisieme@exemple.fr");

    // A copy of the old address left by hand goes with it; another address set by hand stays.
    dossier.ecrire("relais.conf", "# à moi\n[relais]\nexpediteur = troisieme@exemple.fr\n");
    ASSERT_TRUE(reglages::retirer_copie_expediteur(dossier.conf(), "troisieme@exemple.fr", erreur));
    // The group stays even when its last key goes, and the comment is kept; the added empty line
    // shows that the file was written again.
    EXPECT_EQ(lire(dossier.conf()), "# à moi\n\n[relais]\n");
    dossier.ecrire("relais.conf", "[relais]\nexpediteur = perso@exemple.fr\n");
    ASSERT_TRUE(reglages::retirer_copie_expediteur(dossier.conf(), "troisieme@exemple.fr", erreur));
    // The blanks around "=" are still there: when the address differs, the call succeeds without
    // rewriting the file.
    EXPECT_EQ(lire(dossier.conf()), "[relais]\nexpediteur = perso@exemple.fr\n");
}

// A refused value writes nothing; a folder that does not exist yet is made.
TEST_F(Environnement, EcritureRefuseeOuDossierNeuf) {
    dossier.ecrire("relais.conf", "[relais]\nhote = a.exemple\n");
    std::string erreur;
    // 99999 is above the highest port, 65535. The other fields are empty, which is accepted, so
    // the port is the sole cause of the refusal.
    EXPECT_FALSE(reglages::enregistrer_relais(dossier.conf(),
                                              {"", "", "99999", std::nullopt, "", ""}, erreur));
    EXPECT_NE(erreur.find("Port : "), std::string::npos) << erreur;
    EXPECT_EQ(lire(dossier.conf()), "[relais]\nhote = a.exemple\n");

    // Two folder levels are missing, so creating just the last one would not be enough.
    const std::string neuf = dossier.chemin + "/config/clientmail/relais.conf";
    ASSERT_TRUE(
        reglages::enregistrer_relais(neuf, {"", "a.exemple", "", std::nullopt, "", ""}, erreur))
        << erreur;
    EXPECT_EQ(lire(neuf), "[relais]\nhote=a.exemple\n");
}

// Where the file cannot be replaced (a folder stands in its place), the reason is told and
// nothing is lost.
TEST_F(Environnement, EcritureImpossible) {
    // A file cannot be renamed over a folder, which makes the write fail whatever the user's
    // rights, even for root.
    ASSERT_EQ(g_mkdir(dossier.conf().c_str(), 0700), 0);
    std::string erreur;
    EXPECT_FALSE(reglages::enregistrer_relais(dossier.conf(),
                                              {"", "a.exemple", "", std::nullopt, "", ""}, erreur));
    EXPECT_NE(erreur.find("n'a pas pu être écrit"), std::string::npos) << erreur;
    // The failed write must not have removed what stood at that path to make room for the new
    // file.
    EXPECT_TRUE(g_file_test(dossier.conf().c_str(), G_FILE_TEST_IS_DIR));
}

} // namespace
