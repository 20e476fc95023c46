// "Serveur d'envoi" and the copy of each message sent in « Envoyés »: its fields under « Avancé »
// filled by the lookup of a domain's autoconfig file as the sending ones are, and "Tester" trying
// the receiving server too (Debian's Dovecot), its report apart from the sending server's.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "imap/dovecot_test.h"
#include "outils/glib_ptr.h"
#include "outils_serveur_envoi.h"
#include "recherche/https.h"
#include "recherche/serveur_autoconfig.h"
#include "verification_fenetre.h"

namespace {

// The test domain's certificates (the tests' authority's for 127.0.0.1 as well), its autoconfig
// server and a Dovecot, for the whole suite.
struct Banc {
    std::string dossier;
    std::unique_ptr<ServeurAutoconfig> autoconfig;
    ServeurDovecot dovecot;
    bool pret = false;
};
Banc* banc = nullptr;

class CopieDansEnvoyes : public ServeurEnvoiTest {
  protected:
    static void SetUpTestSuite() {
        ServeurEnvoiTest::SetUpTestSuite();
        banc = new Banc; // NOLINT(cppcoreguidelines-owning-memory): the suite's, freed below
        Chaine d(g_dir_make_tmp("clientmail-copie-XXXXXX", nullptr));
        banc->dossier = d.get();
        const gchar* argv[] = {"/bin/sh",
                               TEST_SOURCE_DIR "/recherche/certificats_domaines.sh",
                               banc->dossier.c_str(),
                               "bon.exemple.test",
                               "autoconfig.bon.exemple.test",
                               nullptr};
        gint statut = -1;
        if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                          nullptr, nullptr, nullptr, &statut, nullptr) ||
            statut != 0)
            return;
        banc->autoconfig = std::make_unique<ServeurAutoconfig>(std::vector<std::string>{
            banc->dossier + "/domaines.pem", banc->dossier + "/serveur.key"});
        banc->pret = banc->autoconfig->port != 0 && banc->dovecot.demarrer(banc->dossier);
    }
    static void TearDownTestSuite() {
        recherche::essais(0, "");
        const std::string dossier = banc->dossier;
        delete banc; // NOLINT(cppcoreguidelines-owning-memory)
        banc = nullptr;
        const gchar* argv[] = {"rm", "-rf", dossier.c_str(), nullptr};
        g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    void SetUp() override {
        ServeurEnvoiTest::SetUp();
        ASSERT_TRUE(banc->pret) << banc->dovecot.journal();
    }
};

GtkWidget* avance(GtkWidget* boite) {
    GtkWidget* e = ui::expandeur(boite, "Avancé");
    gtk_expander_set_expanded(GTK_EXPANDER(e), TRUE);
    ui::patienter(200);
    return e;
}

// The domain's file names its IMAP server: filled in under « Avancé », its login too as it is
// not the sending one. A server the person typed is kept, and the message says what the file
// gives; what the lookup filled goes when a later one finds nothing.
TEST_F(CopieDansEnvoyes, LaRechercheRemplitLeServeurDeReception) {
    recherche::essais(banc->autoconfig->port, banc->dossier + "/ca.pem");
    ouvrir([&](GtkWidget* boite) {
        const Champs c = champs(boite);
        avance(boite);
        GtkWidget* hote = par_nom(boite, "Serveur IMAP de réception");
        GtkWidget* surete = par_nom(boite, "Sécurité IMAP");
        GtkWidget* identifiant = par_nom(boite, "Identifiant IMAP");
        ASSERT_TRUE(hote && surete && identifiant);
        taper_dans(c.adresse, "jean@bon.exemple.test");
        ui::touche(c.adresse, GDK_Tab);
        ASSERT_TRUE(
            ui::attendre([&] { return texte(c.serveur) == "smtp.bon.exemple.test"; }, 10000))
            << texte(c.message);
        EXPECT_EQ(texte(hote), "imap.x");
        EXPECT_EQ(securite(surete), "TLS (port 993)");
        EXPECT_EQ(texte(c.identifiant), "jean");
        EXPECT_EQ(texte(identifiant), "jean@bon.exemple.test");
        ui::capturer("serveur-envoi-copie-recherche");

        // The person's server and security survive a new lookup; the message says so.
        taper_dans(hote, "imap.perso.exemple.test:1993");
        gtk_combo_box_set_active(GTK_COMBO_BOX(surete), 1);
        cliquer(boite, "Rechercher");
        ASSERT_TRUE(ui::attendre(
            [&] { return texte(c.message).find("garde votre saisie") != std::string::npos; },
            10000));
        EXPECT_NE(texte(c.message).find("«\u00a0Serveur IMAP de réception\u00a0» garde votre "
                                        "saisie ; le fournisseur indique «\u00a0imap.x\u00a0»"),
                  std::string::npos)
            << texte(c.message);
        EXPECT_EQ(texte(hote), "imap.perso.exemple.test:1993");
        EXPECT_EQ(securite(surete), "STARTTLS (port 143)");

        // Nothing found for another address: the lookup's login goes, the person's server stays.
        taper_dans(c.adresse, "jean@nulle-part.exemple.test");
        cliquer(boite, "Rechercher");
        ASSERT_TRUE(ui::attendre(
            [&] { return texte(c.message).rfind("Aucun réglage trouvé", 0) == 0; }, 10000))
            << texte(c.message);
        EXPECT_EQ(texte(identifiant), "");
        EXPECT_EQ(texte(hote), "imap.perso.exemple.test:1993");

        // Applied: the file has the receiving server, its port and security apart.
        taper_dans(c.serveur, "smtp.exemple.test");
        cliquer(boite, "Appliquer");
    });
    const std::optional<std::string> ecrit = lire(conf());
    ASSERT_TRUE(ecrit);
    EXPECT_NE(ecrit->find("imap_hote=imap.perso.exemple.test\n"), std::string::npos) << *ecrit;
    EXPECT_NE(ecrit->find("imap_port=1993\n"), std::string::npos) << *ecrit;
    EXPECT_NE(ecrit->find("imap_securite=starttls\n"), std::string::npos) << *ecrit;
    EXPECT_EQ(ecrit->find("imap_utilisateur"), std::string::npos) << *ecrit;
}

// "Tester" with a copy to make: the receiving server tried as the copy would reach it, its
// report after the sending server's, nothing written there. Its failure is the copy's alone.
TEST_F(CopieDansEnvoyes, TesterEssaieAussiLeServeurDeReception) {
    const std::string avant = banc->dovecot.envoyes();
    // A port where nothing listens, held for the whole test.
    Objet<GSocket> ferme(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr));
    Objet<GInetAddress> boucle(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    Objet<GSocketAddress> a(g_inet_socket_address_new(boucle.get(), 0));
    ASSERT_TRUE(g_socket_bind(ferme.get(), a.get(), FALSE, nullptr));
    Objet<GSocketAddress> lie(g_socket_get_local_address(ferme.get(), nullptr));
    const guint16 port_ferme = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(lie.get()));
    const struct Cas {
        const char* nom;
        guint16 port;
        std::vector<std::string> attendus;
    } cas[] = {
        {"dovecot",
         banc->dovecot.port_tls(),
         {"Chiffrement : TLS 1.", " dès la connexion.\nCertificat : vérifié, établi pour ",
          "SCRAM-SHA-256", "Identification non essayée", "Rien n'a été écrit sur ce serveur."}},
        {"injoignable",
         port_ferme,
         {"Connexion au serveur IMAP 127.0.0.1:" + std::to_string(port_ferme) + " impossible",
          "L'envoi des messages n'en dépend pas : seule leur copie dans «\u00a0Envoyés\u00a0» "
          "ne se ferait pas."}},
    };
    for (const Cas& k : cas) {
        SCOPED_TRACE(k.nom);
        ui::Relais relais;
        ASSERT_NE(relais.port, 0);
        ouvrir([&](GtkWidget* boite) {
            const Champs c = champs(boite);
            vers_le_relais(c, relais);
            taper_dans(c.identifiant, "moi@exemple.fr");
            avance(boite);
            taper_dans(c.autorite, banc->dossier + "/ca.pem");
            taper_dans(par_nom(boite, "Serveur IMAP de réception"),
                       "127.0.0.1:" + std::to_string(k.port));
            gtk_combo_box_set_active(GTK_COMBO_BOX(par_nom(boite, "Copie dans « Envoyés »")), 1);
            cliquer(boite, "Tester");
            const std::string serveurs =
                "Test de «\u00a0127.0.0.1\u00a0», port " + std::to_string(relais.port) +
                " et du serveur IMAP «\u00a0127.0.0.1\u00a0», port " + std::to_string(k.port) + "…";
            EXPECT_EQ(texte(c.message), serveurs);
            ASSERT_TRUE(ui::attendre(
                [&] { return texte(c.message).find("Copie dans") != std::string::npos; }, 20000))
                << texte(c.message);
            const std::string rapport = texte(c.message);
            // The sending server's part first, whole, then the copy's.
            const std::size_t copie =
                rapport.find("\n\nCopie dans «\u00a0Envoyés\u00a0», serveur IMAP «\u00a0127.0.0.1"
                             "\u00a0», port " +
                             std::to_string(k.port) + " : ");
            ASSERT_NE(copie, std::string::npos) << rapport;
            const std::string envoi = rapport.substr(0, copie);
            EXPECT_EQ(envoi.rfind("Serveur «\u00a0127.0.0.1\u00a0», port ", 0), 0u) << envoi;
            EXPECT_NE(envoi.find("il répond."), std::string::npos) << envoi;
            EXPECT_NE(envoi.find("Aucun message ni mot de passe n'a été envoyé au serveur "
                                 "d'envoi."),
                      std::string::npos)
                << envoi;
            for (const std::string& attendu : k.attendus)
                EXPECT_NE(rapport.find(attendu, copie), std::string::npos) << attendu << "\n"
                                                                           << rapport;
            EXPECT_EQ(rapport.find(ServeurDovecot::kMotDePasse), std::string::npos);
            EXPECT_TRUE(gtk_widget_is_sensitive(ui::par_texte(boite, "Tester")));
            // The report of both servers, « Avancé » open: the dialog within the screen, the
            // report and the buttons in view.
            EXPECT_TRUE(ui::attendre([&] {
                return message_entier(c.message) && fenetres::en_place(boite) &&
                       fenetres::dans_la_vue(c.message);
            })) << fenetres::dans_l_ecran(boite).message()
                << fenetres::dans_la_vue(c.message).message();
            ui::capturer(std::string("tester-copie-") + k.nom);
            ui::patienter(ui::kGarderDialogue);
            cliquer(boite, "Annuler");
        });
        EXPECT_FALSE(relais.a_le_message(1));
    }
    EXPECT_FALSE(lire(conf()));
    EXPECT_EQ(banc->dovecot.envoyes(), avant);
}

// An OAuth 2.0 account: its token is looked for as a send would (none without signing in; no
// window opens), and the receiving server's report says whether it takes the account's
// mechanism. The provider's receiving server is the table's.
TEST_F(CopieDansEnvoyes, TesterUnCompteOAuth) {
    const std::string dossier = std::string(g_get_user_data_dir()) + "/clientmail";
    const std::string table = dossier + "/fournisseurs.conf";
    g_mkdir_with_parents(dossier.c_str(), 0700);
    std::ofstream(table) << "[Essai]\ndomaines=oauth.exemple.test\nhote=127.0.0.1\n"
                            "securite=starttls\nauthentification=oauth2\n"
                            "oauth2_autorisation=https://oauth.exemple.test/autoriser\n"
                            "oauth2_jeton=https://oauth.exemple.test/jeton\n"
                            "oauth2_client_id=essai\noauth2_portee=smtp\noauth2_mecanisme=XOAUTH2\n"
                            "imap_hote=127.0.0.1\nimap_port="
                         << banc->dovecot.port_tls() << "\nimap_securite=tls\n";
    fournisseurs::utiliser_tables_d_essai({});
    ui::Relais relais;
    ouvrir([&](GtkWidget* boite) {
        const Champs c = champs(boite);
        taper_dans(c.adresse, "jean@oauth.exemple.test");
        ui::touche(c.adresse, GDK_Tab);
        ASSERT_TRUE(ui::attendre([&] { return texte(c.serveur) == "127.0.0.1"; }));
        ui::patienter(300);
        EXPECT_EQ(securite(connexion(boite)), "Compte Essai (OAuth 2.0)");
        taper_dans(c.port, std::to_string(relais.port));
        avance(boite);
        taper_dans(c.autorite, banc->dossier + "/ca.pem");
        cliquer(boite, "Tester");
        ASSERT_TRUE(ui::attendre(
            [&] { return texte(c.message).find("\n\nCopie dans") != std::string::npos; }, 20000))
            << texte(c.message);
        const std::string rapport = texte(c.message);
        for (const char* attendu :
             {"Aucun message ni jeton de connexion n'a été envoyé au serveur d'envoi.",
              "serveur IMAP «\u00a0127.0.0.1\u00a0», port ", " dès la connexion.",
              "Connexion OAuth 2.0 : le serveur ne propose pas XOAUTH2, le mécanisme du compte",
              "Le serveur IMAP ne propose pas de connexion par jeton OAuth 2.0"})
            EXPECT_NE(rapport.find(attendu), std::string::npos) << attendu << "\n" << rapport;
        ui::patienter(ui::kGarderDialogue);
        cliquer(boite, "Annuler");
    });
    std::remove(table.c_str());
    fournisseurs::utiliser_tables_d_essai({});
}

// Closed while both servers are being tried, the copy's waiting for a greeting that never
// comes: the dialog goes at once, and nothing of the test comes back to it.
TEST_F(CopieDansEnvoyes, FermerPendantLeTest) {
    Objet<GSocketListener> muet(g_socket_listener_new());
    const guint16 port = g_socket_listener_add_any_inet_port(muet.get(), nullptr, nullptr);
    ASSERT_NE(port, 0);
    ui::Relais relais;
    const auto o = ouvrir([&](GtkWidget* boite) {
        const Champs c = champs(boite);
        vers_le_relais(c, relais);
        taper_dans(c.identifiant, "moi@exemple.fr");
        avance(boite);
        taper_dans(par_nom(boite, "Serveur IMAP de réception"),
                   "127.0.0.1:" + std::to_string(port));
        gtk_combo_box_set_active(GTK_COMBO_BOX(par_nom(boite, "Copie dans « Envoyés »")), 1);
        cliquer(boite, "Tester");
        ASSERT_TRUE(ui::attendre([&] {
            return texte(c.message).find("Serveur «\u00a0127.0.0.1") != std::string::npos ||
                   relais.a_ouvert(1);
        }));
        EXPECT_NE(texte(c.message).find("et du serveur IMAP"), std::string::npos);
        cliquer(boite, "Annuler");
    });
    EXPECT_TRUE(o.vu);
    EXPECT_FALSE(lire(conf()));
}

} // namespace
