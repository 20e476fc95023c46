// The providers table: an address's provider, a host's, the servers a token may go to, the
// program's table read once; and an OAuth 2.0 account's relay checked against it when the
// settings are read for a send (relais.conf, CLIENTMAIL_RELAY).
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dossier_essai.h"
#include "fournisseurs/offre.h"
#include "fournisseurs/table.h"
#include "oauth/reglages_compte.h"
#include "outils/glib_ptr.h"
#include "reglages/relais.h"

namespace {

// The table shipped with the program, found from the source directory so the tests do not depend
// on the working directory.
const std::string kLivree = TEST_SOURCE_DIR "/../data/fournisseurs.conf";

// A second table with irregular entries on purpose: capitals in a host, blank items in
// autres_hotes, a Unicode domain, a [Gmail] group with a sign-in but no servers, and a [Sans
// serveur] group with no host whatever.
const char* const kAjout = "[Maison]\ndomaines=maison.test\nhote=Smtp.Maison.test\n"
                           "autres_hotes=relais.ailleurs.test; ;\nimap_hote=imap.maison.test\n"
                           "imap_autres_hotes=imap2.maison.test\nsecurite=starttls\n"
                           "authentification=oauth2\noauth2_autorisation=https://m/a\n"
                           "oauth2_jeton=https://m/t\noauth2_portee=p\noauth2_mecanisme=XOAUTH2\n"
                           "[Unicode]\ndomaines=exämple.test\nhote=smtp.exämple.test\n"
                           "securite=tls\n"
                           // Only the sign-in, for the shipped group: its servers stay.
                           "[Gmail]\noauth2_nom=Google\noauth2_autorisation=https://g/a\n"
                           "oauth2_jeton=https://g/t\noauth2_portee=p\n"
                           "oauth2_mecanisme=OAUTHBEARER\n"
                           "[Orange]\ndomaines=orange.fr\nhote=relais.orange.test\n"
                           "securite=tls\n"
                           "[Sans serveur]\noauth2_autorisation=https://s/a\n"
                           "oauth2_jeton=https://s/t\noauth2_portee=p\n"
                           "oauth2_mecanisme=XOAUTH2\n";

TEST(TableFournisseurs, TheServersOfAGroup) {
    Dossier d;
    // The order of the list is the order of precedence: a.conf is consulted before the shipped
    // table.
    const auto table = fournisseurs::Table::lire({d.ecrire("a.conf", kAjout), kLivree});
    // Capitals and the final dot of a fully qualified name must not prevent the match.
    const auto maison = table.du_domaine("MAISON.test.");
    ASSERT_TRUE(maison);
    // The full list is compared, so it also fixes the order (hote, autres_hotes, imap_hote,
    // imap_autres_hotes), the lower case, and the dropping of the blank items between semicolons.
    EXPECT_EQ(maison->serveurs,
              (std::vector<std::string>{"smtp.maison.test", "relais.ailleurs.test",
                                        "imap.maison.test", "imap2.maison.test"}));
    struct Cas {
        const char* hote;
        bool serveur;
    };
    // Hosts are matched whole, apart from case and a final dot. The provider's own domain, another
    // name under it, a longer name that merely begins with a server's, and an empty host are all
    // refused.
    const Cas cas[] = {
        {"smtp.maison.test", true},       {"SMTP.MAISON.TEST.", true},
        {"relais.ailleurs.test", true},   {"imap.maison.test", true},
        {"imap2.maison.test", true},      {"maison.test", false},
        {"smtp.maison.test.evil", false}, {"", false},
        {"autre.maison.test", false},
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(maison->est_serveur(c.hote), c.serveur) << c.hote;
    }
    // A host written in Unicode and its IDNA form are one server.
    const auto unicode = table.de_l_adresse("moi@exämple.test");
    ASSERT_TRUE(unicode);
    // The table wrote this host in Unicode; asking in the xn-- form and then in mixed-case Unicode
    // shows that both sides are brought to one form before they are compared.
    EXPECT_TRUE(unicode->est_serveur("smtp.xn--exmple-cua.test"));
    EXPECT_TRUE(unicode->est_serveur("SMTP.exämple.test"));
}

TEST(TableFournisseurs, TheFirstTableNamingADomainWins) {
    Dossier d;
    const auto table = fournisseurs::Table::lire({d.ecrire("a.conf", kAjout), kLivree});
    // This host stands in a.conf, the first table of the list.
    EXPECT_EQ(table.de_l_adresse("moi@orange.fr")->hote, "relais.orange.test");
    // The [Gmail] group of a.conf has no domaines or hote, so the lookup must go past it to the
    // shipped table instead of stopping at the first group of that name.
    EXPECT_EQ(table.de_l_adresse("moi@gmail.com")->hote, "smtp.gmail.com")
        << "a group with no submission settings names no domain";
    EXPECT_EQ(table.du_serveur("smtp.office365.com")->nom, "Outlook");
    // The same host passes est_serveur, since a token may go to it; du_serveur looks for the
    // servers that take outgoing mail.
    EXPECT_FALSE(table.du_serveur("imap.maison.test")) << "not a submission server";
    std::string erreur;
    const auto google = table.oauth("Gmail", erreur);
    ASSERT_TRUE(google) << erreur;
    EXPECT_EQ(google->jeton, "https://g/t");
    // Sign-in settings are not merged between tables. a.conf gives no comptes_gnome for [Gmail],
    // so the list stays empty whatever the shipped group holds.
    EXPECT_EQ(google->comptes_gnome, std::vector<std::string>{}) << "the first sign-in, whole";
}

// The check made before a token is handed over, with the sentence shown to the user when it is
// refused.
TEST(TableFournisseurs, ATokenGoesOnlyToTheProvidersServers) {
    Dossier d;
    const auto table = fournisseurs::Table::lire({d.ecrire("a.conf", kAjout), kLivree});
    struct Cas {
        const char* groupe;
        const char* hote;
        const char* raison; // nullptr: given
    };
    // The sentence uses the sign-in's name when there is one, hence "Google" for the group Gmail,
    // and otherwise the group's name, as for Maison. It also lists the servers that would do, or
    // says that the table names none. An unknown group is refused like any other, even for a host
    // that belongs to a known provider.
    const Cas cas[] = {
        {"Gmail", "smtp.gmail.com", nullptr},
        {"Gmail", "smtp.gmail.com.evil",
         "«\u00a0smtp.gmail.com.evil\u00a0» n'est pas un serveur de Google : le jeton "
         "de votre compte Google n'est confié qu'à ses propres serveurs "
         "(smtp.gmail.com)."},
        {"Gmail", "smtp.example.net", "n'est pas un serveur de Google"},
        {"Outlook", "smtp.office365.com", nullptr},
        {"Outlook", "SMTP-MAIL.outlook.com.", nullptr},
        {"Outlook", "smtp.gmail.com", "(smtp-mail.outlook.com, smtp.office365.com)"},
        {"Maison", "imap.maison.test", nullptr},
        {"Maison", "127.0.0.1", "n'est pas un serveur de Maison"},
        {"Sans serveur", "smtp.sans.test", "et la table des fournisseurs n'en nomme aucun."},
        {"Inconnu", "smtp.gmail.com", "n'est pas un serveur de Inconnu"},
    };
    for (const Cas& c : cas) {
        std::string raison;
        // The raison column serves twice: null means the token is allowed, and a text means a
        // refusal whose message contains it.
        EXPECT_EQ(table.jeton_permis(c.groupe, c.hote, raison), c.raison == nullptr)
            << c.groupe << " " << c.hote;
        if (c.raison != nullptr) {
            EXPECT_NE(raison.find(c.raison), std::string::npos) << raison;
        }
    }
}

// The relay dialog offers a provider's sign-in only for one of its servers.
TEST(TableFournisseurs, TheSignInOfferedForTheProvidersServersOnly) {
    const auto table = fournisseurs::Table::lire({kLivree});
    struct Cas {
        const char* adresse;
        const char* hote;
        const char* groupe; // nullptr: none offered
        bool seule;
    };
    // The host decides, not the address: an Outlook address on Gmail's server is offered Gmail,
    // and a company address unknown to the table is offered Outlook on smtp.office365.com. A known
    // address gets nothing when the host is foreign or still empty.
    const Cas cas[] = {
        {"moi@gmail.com", "smtp.gmail.com", "Gmail", false},
        {"moi@gmail.com", "smtp.example.net", nullptr, false},
        {"moi@gmail.com", "", nullptr, false},
        {"moi@outlook.fr", "smtp-mail.outlook.com", "Outlook", true},
        {"moi@outlook.fr", "smtp.gmail.com", "Gmail", false}, // the server's provider
        {"moi@entreprise.test", "smtp.office365.com", "Outlook", true},
        {"moi@entreprise.test", "smtp.entreprise.test", nullptr, false},
        {"moi@free.fr", "smtp.free.fr", nullptr, false}, // no OAuth 2.0 there
    };
    for (const Cas& c : cas) {
        const auto o = fournisseurs::offre_pour(table, c.adresse, c.hote);
        // Must stop the test on a mismatch, as the lines below read the offer; a row that expects
        // none ends here.
        ASSERT_EQ(o.has_value(), c.groupe != nullptr) << c.adresse << " " << c.hote;
        if (o) {
            EXPECT_EQ(o->groupe, c.groupe);
            EXPECT_EQ(o->seule, c.seule) << c.groupe;
        }
    }
    // Without a group there is no offer, even though the host alone would point to Gmail.
    EXPECT_FALSE(fournisseurs::offre_du_groupe(table, "", "smtp.gmail.com"));
    // The offer carries the sign-in's name, "Microsoft", while the table's group is called
    // Outlook.
    EXPECT_EQ(fournisseurs::offre_du_groupe(table, "Outlook", "outlook.office365.com")->nom,
              "Microsoft");
}

TEST(TableFournisseurs, TheProgramsTableIsReadOnce) {
    Dossier d;
    const std::string fichier = d.ecrire("a.conf", kAjout);
    // Replaces the table shared by the whole program, so the test has to put it back before it
    // ends.
    fournisseurs::utiliser_tables_d_essai({fichier});
    EXPECT_TRUE(fournisseurs::table().du_domaine("maison.test"));
    // With the file gone, the next lookup can succeed only from what was kept in memory.
    g_remove(fichier.c_str());
    EXPECT_TRUE(fournisseurs::table().du_domaine("maison.test")) << "read again";
    // An empty list brings the shipped table back: the added domain disappears and gmail.com is
    // found. It also leaves the shared table as other tests expect it.
    fournisseurs::utiliser_tables_d_essai({});
    EXPECT_FALSE(fournisseurs::table().du_domaine("maison.test"));
    EXPECT_TRUE(fournisseurs::table().du_domaine("gmail.com")) << "the shipped table";
}

// The relay of an OAuth 2.0 account as the send reads it: the file's host, or the one
// CLIENTMAIL_RELAY puts over it, must be the provider's.
TEST(CompteOAuth, TheRelayReadForASendMustBeTheProviders) {
    Dossier d;
    const auto table = fournisseurs::Table::lire({kLivree});
    struct Cas {
        const char* groupe;
        const char* hote;
        const char* variable; // CLIENTMAIL_RELAY, or nullptr
        const char* erreur;   // nullptr: the account's settings are given
    };
    // The fourth row has a good host in the file and a foreign one in the variable, and is refused
    // with the variable's host in the message: the check bears on the host that will really be
    // used. The fifth replaces one Outlook server by another and is accepted.
    const Cas cas[] = {
        {"Gmail", "smtp.gmail.com", nullptr, nullptr},
        {"Gmail", "Smtp.Gmail.com.", nullptr, nullptr},
        {"Gmail", "smtp.example.net", nullptr,
         "Le serveur d'envoi «\u00a0smtp.example.net\u00a0» n'est pas un serveur de Google"},
        {"Gmail", "smtp.gmail.com", "smtp.example.net:587",
         "Le serveur d'envoi «\u00a0smtp.example.net\u00a0» n'est pas un serveur de Google"},
        {"Outlook", "smtp-mail.outlook.com", "smtp.office365.com:587", nullptr},
        {"Outlook", "smtp-mail.outlook.com", "127.0.0.1:2525", "«\u00a0127.0.0.1\u00a0»"},
    };
    for (const Cas& c : cas) {
        // Written again for each row, as the host and the provider change; everything else is the
        // same valid OAuth 2.0 account.
        const std::string conf =
            d.ecrire("relais.conf", std::string("[relais]\nhote = ") + c.hote +
                                        "\nsecurite = starttls\nutilisateur = moi@exemple.fr\n"
                                        "authentification = oauth2\noauth2_fournisseur = " +
                                        c.groupe + "\noauth2_client_id = client\n");
        if (c.variable != nullptr) {
            g_setenv("CLIENTMAIL_RELAY", c.variable, TRUE);
        } else {
            // Removed explicitly, so a value inherited from the shell that runs the tests cannot
            // replace the file's host.
            g_unsetenv("CLIENTMAIL_RELAY");
        }
        reglages::Parametres p = reglages::charger_parametres(conf, d.chemin + "/usr.txt");
        // Cleared as soon as the settings are loaded and before the ASSERT, which would leave the
        // test at once and pass the variable on to the next one.
        g_unsetenv("CLIENTMAIL_RELAY");
        // A foreign host is no error at this stage: the file loads normally, and the refusal comes
        // from reglages_du_compte, which has the table.
        ASSERT_EQ(p.erreur_config, "") << c.hote;
        oauth::ReglagesClient r;
        std::string sans_client, erreur;
        const bool pris = oauth::reglages_du_compte(p, table, r, sans_client, erreur);
        EXPECT_EQ(pris, c.erreur == nullptr) << c.hote << " " << erreur;
        if (c.erreur != nullptr) {
            EXPECT_NE(erreur.find(c.erreur), std::string::npos) << erreur;
            // A refused account must leave with no server allowed to receive its token.
            EXPECT_TRUE(p.serveurs_jeton.empty());
        } else {
            // An accepted account carries the provider's full list, not just the host chosen, so
            // later steps can check a host against it.
            EXPECT_EQ(p.serveurs_jeton, table.serveurs_du_jeton(c.groupe));
            EXPECT_EQ(r.client_id, "client");
        }
    }
}

} // namespace
