// Whether and where the copy in the folder of sent messages goes: relais.conf's keys, the
// shipped provider table's servers and habits, the token rule; the Message-ID read back.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "envoyes/reglages_copie.h"
#include "outils/glib_ptr.h"

using reglages::Securite;

namespace {

// The path is fixed at build time from TEST_SOURCE_DIR and leads to the shipped table itself, so a
// changed server or habit in data/fournisseurs.conf can change what the rows below must expect.
const std::string table = std::string(TEST_SOURCE_DIR) + "/../data/fournisseurs.conf";

// One row of the table test. The members with defaults come last so that a row may leave them out;
// a row that sets identifiant_envoi must therefore also spell out a_part and portee.
struct Cas {
    const char* nom;
    const char* relais_conf; // the [relais] group's lines, after hote=
    const char* hote;        // the sending server
    bool oauth2;
    // Expected: the IMAP server ("" for no copy), its port and security, the mode, and a part
    // of the reason told.
    const char* imap;
    // With no imap_port in relais.conf, the rows for a server of its own expect 143 under starttls
    // and 993 when no imap_securite is given.
    guint16 port;
    Securite securite;
    imap::Mode mode;
    const char* utilisateur;
    const char* raison;
    bool a_part = false;     // a login set apart, with a password of its own
    const char* portee = ""; // what the token's sign-in must have been granted besides
    const char* identifiant_envoi = "moi@orange.fr"; // relais.conf's `utilisateur` ("": no AUTH)
};

// Each row writes its own relais.conf and fills the Parametres by hand; the copy's keys reach
// decider() only through the path in fichier_conf.
TEST(ReglagesCopie, DecideSelonRelaisConfEtLaTable) {
    using imap::Mode;
    const Cas cas[] = {
        {"Orange: appended", "", "smtp.orange.fr", false, "imap.orange.fr", 993, Securite::Tls,
         Mode::Ajouter, "moi@orange.fr", ""},
        {"Gmail files its own", "", "smtp.gmail.com", false, "", 0, Securite::Tls, Mode::Ajouter,
         "", ""},
        {"Gmail, copy asked for: searched first", "copie_envoyes=oui\n", "smtp.gmail.com", false,
         "imap.gmail.com", 993, Securite::Tls, Mode::ChercherPuisAjouter, "moi@orange.fr", ""},
        {"iCloud: searched first", "", "smtp.mail.me.com", false, "imap.mail.me.com", 993,
         Securite::Tls, Mode::ChercherPuisAjouter, "moi@orange.fr", ""},
        {"no copy", "copie_envoyes=non\n", "smtp.orange.fr", false, "", 0, Securite::Tls,
         Mode::Ajouter, "", ""},
        {"unknown relay", "", "relais.exemple.fr", false, "", 0, Securite::Tls, Mode::Ajouter, "",
         ""},
        {"unknown relay, copy asked for", "copie_envoyes=oui\n", "relais.exemple.fr", false, "", 0,
         Securite::Tls, Mode::Ajouter, "", "aucun serveur de réception connu"},
        {"a server of its own",
         "imap_hote=imap.exemple.fr\nimap_securite=starttls\nimap_utilisateur=moi\n",
         "relais.exemple.fr", false, "imap.exemple.fr", 143, Securite::StartTls, Mode::Ajouter,
         "moi", "", true},
        // Sending without a login: the receiving login is apart, its own password asked or
        // found, never sending's (there is none) nor an empty one.
        {"no sending login, a receiving one", "imap_hote=imap.exemple.fr\nimap_utilisateur=moi\n",
         "relais.exemple.fr", false, "imap.exemple.fr", 993, Securite::Tls, Mode::Ajouter, "moi",
         "", true, "", ""},
        {"no login at all", "imap_hote=imap.exemple.fr\n", "relais.exemple.fr", false, "", 0,
         Securite::Tls, Mode::Ajouter, "", "aucun identifiant pour le serveur de réception", false,
         "", ""},
        {"the sending login named again", "imap_utilisateur=Moi@Orange.fr\n", "smtp.orange.fr",
         false, "imap.orange.fr", 993, Securite::Tls, Mode::Ajouter, "Moi@Orange.fr", ""},
        {"a wrong choice", "copie_envoyes=peut-etre\n", "smtp.orange.fr", false, "", 0,
         Securite::Tls, Mode::Ajouter, "", "copie_envoyes « peut-etre » inconnue"},
        {"a wrong port", "imap_hote=imap.exemple.fr\nimap_port=0\n", "smtp.orange.fr", false, "", 0,
         Securite::Tls, Mode::Ajouter, "", "imap_port « 0 »"},
        {"Microsoft by token, copy asked for", "copie_envoyes=oui\n", "smtp-mail.outlook.com", true,
         "outlook.office365.com", 993, Securite::Tls, Mode::ChercherPuisAjouter, "moi@orange.fr",
         "", false, "https://outlook.office.com/IMAP.AccessAsUser.All"},
        {"Microsoft by token, another login: the token's all the same",
         "copie_envoyes=oui\nimap_utilisateur=partage@orange.fr\n", "smtp-mail.outlook.com", true,
         "outlook.office365.com", 993, Securite::Tls, Mode::ChercherPuisAjouter,
         "partage@orange.fr", "", false, "https://outlook.office.com/IMAP.AccessAsUser.All"},
        {"a token never to another server", "copie_envoyes=oui\nimap_hote=imap.exemple.fr\n",
         "smtp-mail.outlook.com", true, "", 0, Securite::Tls, Mode::Ajouter, "",
         "ne va qu'aux serveurs de son fournisseur"},
    };
    const Chaine dossier(g_dir_make_tmp("reglages-copie-XXXXXX", nullptr));
    const std::string conf = std::string(dossier.get()) + "/relais.conf";
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        // The group header must come before any key. The "no copy" row gives
        // "[relais]\nhote=smtp.orange.fr\ncopie_envoyes=non\n", which replaces the file of the row
        // before.
        const std::string texte = std::string("[relais]\nhote=") + c.hote + "\n" + c.relais_conf;
        ASSERT_TRUE(g_file_set_contents(conf.c_str(), texte.c_str(), -1, nullptr));
        reglages::Parametres p;
        p.hote = c.hote;
        // The same in every row, even with no sending login: "no login at all" then expects no
        // account, so the sender's address must not stand in for a missing login.
        p.expediteur = "moi@orange.fr";
        p.utilisateur = c.identifiant_envoi;
        p.fichier_conf = conf;
        p.authentification =
            c.oauth2 ? reglages::Authentification::OAuth2 : reglages::Authentification::MotDePasse;
        const envoyes::Decision d = envoyes::decider(p, fournisseurs::Table::lire({table}));
        // An empty raison is found at position 0 of any text, so such a row says nothing about the
        // reason.
        EXPECT_NE(d.raison.find(c.raison), std::string::npos) << d.raison;
        // Without an expected server only the reason and the absence of an account are checked;
        // the row's port, security and mode are fillers.
        if (*c.imap == '\0') {
            // The message after << is evaluated only when the check fails, that is when compte
            // holds a value, so reading it is valid there.
            EXPECT_FALSE(d.compte.has_value()) << d.compte->hote;
            continue;
        }
        // ASSERT and not EXPECT, since the lines below read compte; a failure ends the whole test,
        // later rows included.
        ASSERT_TRUE(d.compte.has_value()) << d.raison;
        EXPECT_EQ(d.compte->hote, c.imap);
        EXPECT_EQ(d.compte->port, c.port);
        EXPECT_EQ(d.compte->securite, c.securite);
        EXPECT_EQ(d.compte->utilisateur, c.utilisateur);
        EXPECT_EQ(d.compte->par_jeton, c.oauth2);
        EXPECT_EQ(d.mode, c.mode);
        EXPECT_EQ(d.identifiant_a_part, c.a_part);
        EXPECT_EQ(d.portee_jeton, c.portee);
    }
    // The sending settings take the copy's keys as their own.
    const reglages::Parametres lus = reglages::charger_parametres(conf);
    // The file is still the last row's, so the keys tried here are copie_envoyes and imap_hote;
    // reordering the rows changes which ones are covered.
    EXPECT_EQ(lus.erreur_config, "");
}

TEST(ReglagesCopie, MessageId) {
    // The value stops at the line's end and keeps its angle brackets.
    EXPECT_EQ(envoyes::message_id("From: a\r\nMessage-ID: <1.2@exemple.fr>\r\n\r\nx"),
              "<1.2@exemple.fr>");
    // The name matches in any case, and a value folded onto the next line is read without the line
    // break and leading space.
    EXPECT_EQ(envoyes::message_id("message-id:\r\n <plie@exemple.fr>\r\nTo: b\r\n\r\n"),
              "<plie@exemple.fr>");
    // The blank line ends the headers, so a Message-ID in the body is not taken.
    EXPECT_EQ(envoyes::message_id("From: a\r\n\r\nMessage-ID: <corps@exemple.fr>\r\n"), "");
    // A value without angle brackets counts as none.
    EXPECT_EQ(envoyes::message_id("Message-ID: sans-chevrons\r\n\r\n"), "");
}

} // namespace
