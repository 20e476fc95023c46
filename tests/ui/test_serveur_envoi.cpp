// The "Serveur d'envoi" dialog, driven in-process at a person's pace: its fields and their
// order, what it fills in from relais.conf and from a lookup, what Apply writes and refuses,
// what Cancel and the close button leave.
#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "outils/glib_ptr.h"
#include "outils_serveur_envoi.h"
#include "recherche/relais.h"
#include "reglages/relais.h"
#include "reglages/usr.h"
#include "ui_helpers.h"
#include "variable.h"

namespace {

// The menu's third entry, after a separator, with no key name.
TEST_F(ServeurEnvoiTest, EntreeDuMenu) {
    std::vector<std::string> items;
    for (GtkWidget* w : ui::tous(window, GTK_TYPE_MENU_ITEM)) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(w))
            items.push_back("—");
        else if (GtkWidget* l = gtk_bin_get_child(GTK_BIN(w)); l && GTK_IS_LABEL(l))
            items.push_back(gtk_label_get_text(GTK_LABEL(l)));
    }
    const std::vector<std::string> configuration(items.end() - 6, items.end());
    EXPECT_EQ(configuration, (std::vector<std::string>{"Configuration rapide\tF4", "—",
                                                       "Definir le profil\t\t\tF5", "—",
                                                       "Serveur d'envoi…", "Signature…"}));
}

// Captions, fields, their Tab order and their accessible names; the house buttons.
TEST_F(ServeurEnvoiTest, ChampsDansLOrdre) {
    const auto o = ouvrir([](GtkWidget* boite) {
        EXPECT_TRUE(gtk_window_get_transient_for(GTK_WINDOW(boite)) == GTK_WINDOW(window));
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(boite)));
        const Champs c = champs(boite);
        const std::vector<std::pair<GtkWidget*, std::string>> attendus = {
            {c.adresse, "Votre adresse e-mail"},
            {c.serveur, "Serveur"},
            {c.port, "Port"},
            {c.securite, "Sécurité"},
            {c.identifiant, "Identifiant"}};
        for (const auto& [champ, nom] : attendus) {
            AtkObject* a = gtk_widget_get_accessible(champ);
            EXPECT_EQ(atk_object_get_name(a), nom);
            AtkRelation* r = atk_relation_set_get_relation_by_type(atk_object_ref_relation_set(a),
                                                                   ATK_RELATION_LABELLED_BY);
            ASSERT_NE(r, nullptr) << nom;
            GPtrArray* cibles = atk_relation_get_target(r);
            ASSERT_EQ(cibles->len, 1u);
            AtkObject* legende = ATK_OBJECT(g_ptr_array_index(cibles, 0));
            GtkWidget* l = GTK_ACCESSIBLE(legende)->widget;
            EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(l))), nom + " :");
            // Its mnemonic takes the person to the field.
            EXPECT_EQ(gtk_label_get_mnemonic_widget(GTK_LABEL(l)), champ) << nom;
        }
        GtkTreeModel* modele = gtk_combo_box_get_model(GTK_COMBO_BOX(c.securite));
        EXPECT_EQ(gtk_tree_model_iter_n_children(modele, nullptr), 3);
        std::vector<std::string> choix;
        for (int i = 0; i < 3; ++i) {
            gtk_combo_box_set_active(GTK_COMBO_BOX(c.securite), i);
            choix.push_back(securite(c.securite));
        }
        EXPECT_EQ(choix,
                  (std::vector<std::string>{"STARTTLS (port 587)", "TLS (port 465)", "Aucune"}));
        // Tab goes through the fields in their order.
        gtk_widget_grab_focus(c.adresse);
        for (size_t i = 1; i < attendus.size(); ++i) {
            ui::touche(c.adresse, GDK_Tab);
            ui::patienter(100);
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(boite));
            EXPECT_TRUE(focus == attendus[i].first ||
                        gtk_widget_is_ancestor(focus, attendus[i].first))
                << attendus[i].second;
        }
        EXPECT_NE(ui::par_texte(boite, "Rechercher"), nullptr);
        EXPECT_NE(ui::par_texte(boite, "Tester"), nullptr);
        // Every caption and button has a mnemonic of its own; the desktop's own group caption.
        std::vector<guint> touches;
        for (GtkWidget* l : ui::tous(boite, GTK_TYPE_LABEL)) {
            const std::string t = gtk_label_get_text(GTK_LABEL(l));
            EXPECT_EQ(t.find("Veuillez"), std::string::npos) << t;
            const bool legende = !t.empty() && t.back() == ':';
            const bool bouton = GTK_IS_BUTTON(gtk_widget_get_parent(l)) ||
                                GTK_IS_EXPANDER(gtk_widget_get_parent(l));
            if (!legende && !bouton)
                continue;
            const guint touche = gtk_label_get_mnemonic_keyval(GTK_LABEL(l));
            EXPECT_NE(touche, guint(GDK_VoidSymbol)) << t;
            touches.push_back(gdk_keyval_to_lower(touche));
        }
        EXPECT_GE(touches.size(), 14u);
        std::sort(touches.begin(), touches.end());
        EXPECT_EQ(std::adjacent_find(touches.begin(), touches.end()), touches.end())
            << "deux fois la même lettre soulignée";
        // Annuler on the left of Appliquer, which is the default.
        GtkWidget* gauche = ui::par_texte(boite, "Annuler");
        GtkWidget* droite = ui::par_texte(boite, "Appliquer");
        ASSERT_TRUE(gauche && droite);
        EXPECT_LT(gauche->allocation.x + gauche->allocation.width, droite->allocation.x);
        EXPECT_TRUE(gtk_widget_has_default(droite));
        // The hints of the house's Apply and Cancel.
        GtkWidget* appliquer = ui::par_texte(boite, "Appliquer");
        g_signal_emit_by_name(appliquer, "enter");
        EXPECT_EQ(ui::statut(), "Enregistrer vos parametres");
        g_signal_emit_by_name(appliquer, "leave");
        GtkWidget* annuler = ui::par_texte(boite, "Annuler");
        g_signal_emit_by_name(annuler, "enter");
        EXPECT_EQ(ui::statut(), "Annuler les modifications");
        g_signal_emit_by_name(annuler, "leave");
        cliquer(boite, "Annuler");
    });
    EXPECT_TRUE(o.vu);
    EXPECT_EQ(o.detruit, 1);
    EXPECT_EQ(ui::profondeur_statut(), 0);
    EXPECT_FALSE(lire(conf()));
}

// Leaving the address field looks it up; Apply writes what was found, keeps `ca` and the
// comments, in a file only its owner reads.
TEST_F(ServeurEnvoiTest, RechercheEtApplique) {
    const std::string ca = conf() + ".ca.pem";
    creer_dossier_conf();
    std::ofstream(ca) << "pas lu ici\n";
    ecrire_conf("# mon relais\n[relais]\nca = " + ca + "\n");
    const auto o = ouvrir([](GtkWidget* boite) {
        const Champs c = champs(boite);
        taper_dans(c.adresse, "jean@free.fr");
        ui::touche(c.adresse, GDK_Tab);
        ASSERT_TRUE(ui::attendre([&] { return texte(c.serveur) == "smtp.free.fr"; }));
        EXPECT_EQ(texte(c.port), "465");
        EXPECT_EQ(securite(c.securite), "TLS (port 465)");
        EXPECT_EQ(texte(c.identifiant), "jean");
        EXPECT_NE(texte(c.message).find("Réglages trouvés dans la table des fournisseurs connus"),
                  std::string::npos)
            << texte(c.message);
        ui::patienter(ui::kGarderDialogue);
        cliquer(boite, "Appliquer");
    });
    EXPECT_EQ(o.detruit, 1);
    const auto ecrit = lire(conf());
    ASSERT_TRUE(ecrit);
    EXPECT_NE(ecrit->find("# mon relais"), std::string::npos) << *ecrit;
    EXPECT_NE(ecrit->find("ca=" + ca), std::string::npos) << *ecrit;
    for (const char* ligne : {"hote=smtp.free.fr", "port=465", "securite=tls", "utilisateur=jean"})
        EXPECT_NE(ecrit->find(ligne), std::string::npos) << ligne << " dans\n" << *ecrit;
    // The address goes to usr.txt, its one place.
    EXPECT_EQ(ecrit->find("expediteur"), std::string::npos) << *ecrit;
    EXPECT_EQ(lire(reglages::kFichier).value_or(""), "jean@free.fr\n");
    struct stat s {};
    ASSERT_EQ(stat(conf().c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    // What a send reads from it.
    const reglages::Parametres p = reglages::charger_parametres(conf());
    EXPECT_EQ(p.erreur_config, "");
    EXPECT_EQ(p.hote, "smtp.free.fr");
    EXPECT_EQ(p.securite, reglages::Securite::Tls);
}

// A lookup fills only the fields the person has not typed into since it began; the sentence
// on app passwords; "Rechercher" interrupts a running lookup.
TEST_F(ServeurEnvoiTest, RechercheRespecteLaSaisie) {
    ouvrir([](GtkWidget* boite) {
        const Champs c = champs(boite);
        taper_dans(c.adresse, "moi@tardif.exemple.test");
        ui::touche(c.adresse, GDK_Tab);
        ui::patienter(300);
        EXPECT_NE(texte(c.message).find("Recherche des réglages de « tardif.exemple.test »"),
                  std::string::npos)
            << texte(c.message);
        taper_dans(c.serveur, "mon.serveur.test");
        ASSERT_TRUE(ui::attendre([&] { return texte(c.port) == "465"; }));
        EXPECT_EQ(texte(c.serveur), "mon.serveur.test");
        EXPECT_EQ(texte(c.identifiant), "moi@tardif.exemple.test");
        EXPECT_NE(texte(c.message).find("le DNS du domaine"), std::string::npos);

        // Interrupted by the same button.
        cliquer(boite, "Rechercher");
        ui::patienter(200);
        EXPECT_NE(ui::par_texte(boite, "Interrompre"), nullptr);
        cliquer(boite, "Interrompre");
        ASSERT_TRUE(ui::attendre([&] { return texte(c.message) == "Recherche interrompue."; }));
        EXPECT_NE(ui::par_texte(boite, "Rechercher"), nullptr);

        // Another provider: what the lookup filled is replaced, what the person typed is kept,
        // and the message says what the provider gives instead.
        taper_dans(c.adresse, "moi@yahoo.fr");
        cliquer(boite, "Rechercher");
        ASSERT_TRUE(ui::attendre([&] { return texte(c.identifiant) == "moi@yahoo.fr"; }));
        EXPECT_EQ(texte(c.serveur), "mon.serveur.test");
        EXPECT_NE(texte(c.message).find("«\u00a0Serveur\u00a0» garde votre saisie ; le fournisseur "
                                        "indique «\u00a0smtp.mail.yahoo.com\u00a0»."),
                  std::string::npos)
            << texte(c.message);
        EXPECT_NE(texte(c.message).find("Ce fournisseur demande un mot de passe d'application, "
                                        "créé dans les réglages de votre compte."),
                  std::string::npos);
        ui::patienter(ui::kGarderDialogue);
        cliquer(boite, "Annuler");
    });
    EXPECT_FALSE(lire(conf()));
}

// A lookup that finds nothing clears what the previous one filled in (another provider's
// server, login and sign-in), never what the person typed.
TEST_F(ServeurEnvoiTest, RechercheSansResultatOublieLaPrecedente) {
    ouvrir([](GtkWidget* boite) {
        const Champs c = champs(boite);
        taper_dans(c.adresse, "jean@outlook.fr");
        ui::touche(c.adresse, GDK_Tab);
        ASSERT_TRUE(ui::attendre([&] { return texte(c.serveur) == "smtp-mail.outlook.com"; }));
        ui::patienter(300);
        EXPECT_TRUE(gtk_widget_get_mapped(connexion(boite)));
        auto sans_resultat = [&](const char* adresse, const char* domaine) {
            taper_dans(c.adresse, adresse);
            ui::touche(c.adresse, GDK_Tab);
            return ui::attendre(
                [&] {
                    return texte(c.message).rfind(std::string("Aucun réglage trouvé pour «\u00a0") +
                                                      domaine + "\u00a0»",
                                                  0) == 0;
                },
                10000);
        };
        ASSERT_TRUE(sans_resultat("jean@inconnu.exemple.test", "inconnu.exemple.test"))
            << texte(c.message);
        EXPECT_EQ(texte(c.serveur), "");
        EXPECT_EQ(texte(c.identifiant), "");
        EXPECT_EQ(texte(c.port), "587");
        EXPECT_EQ(securite(c.securite), "STARTTLS (port 587)");
        EXPECT_FALSE(gtk_widget_get_mapped(connexion(boite)));

        taper_dans(c.serveur, "smtp.inconnu.exemple.test");
        taper_dans(c.identifiant, "jean");
        ASSERT_TRUE(sans_resultat("jean@autre.exemple.test", "autre.exemple.test"));
        EXPECT_EQ(texte(c.serveur), "smtp.inconnu.exemple.test");
        EXPECT_EQ(texte(c.identifiant), "jean");
        ui::patienter(ui::kGarderDialogue);
        cliquer(boite, "Appliquer");
    });
    const auto ecrit = lire(conf()).value_or("");
    EXPECT_NE(ecrit.find("hote=smtp.inconnu.exemple.test"), std::string::npos) << ecrit;
    EXPECT_NE(ecrit.find("utilisateur=jean\n"), std::string::npos) << ecrit;
    EXPECT_EQ(ecrit.find("oauth2"), std::string::npos) << ecrit;
    EXPECT_EQ(ecrit.find("outlook"), std::string::npos) << ecrit;
}

// A lookup the DNS fails says so in plain words; the resolver's reason waits under it in
// "Détails", closed, named for screen readers, and goes with the next message.
TEST_F(ServeurEnvoiTest, RaisonsTechniquesSousDetails) {
    ouvrir([](GtkWidget* boite) {
        const Champs c = champs(boite);
        GtkWidget* details = ui::expandeur(boite, "Détails");
        ASSERT_NE(details, nullptr);
        EXPECT_FALSE(gtk_widget_get_visible(details));
        taper_dans(c.adresse, "moi@panne.exemple.test");
        cliquer(boite, "Rechercher");
        ASSERT_TRUE(ui::attendre(
            [&] { return texte(c.message).rfind("Aucun réglage trouvé", 0) == 0; }, 10000))
            << texte(c.message);
        ui::patienter(300);
        for (const char* technique : {"_submission", "Impossible temporairement", "autoconfig"})
            EXPECT_EQ(texte(c.message).find(technique), std::string::npos) << texte(c.message);
        EXPECT_NE(texte(c.message).find("renseignez le serveur d'envoi"), std::string::npos);

        ASSERT_TRUE(gtk_widget_get_mapped(details));
        EXPECT_FALSE(gtk_expander_get_expanded(GTK_EXPANDER(details)));
        EXPECT_GE(details->allocation.y, c.message->allocation.y + c.message->allocation.height);
        EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(details)), "Détails");
        GtkWidget* legende = gtk_expander_get_label_widget(GTK_EXPANDER(details));
        EXPECT_EQ(gtk_label_get_mnemonic_keyval(GTK_LABEL(legende)), guint(GDK_eacute));
        GtkWidget* raisons = nullptr;
        for (GtkWidget* l : ui::tous(details, GTK_TYPE_LABEL))
            if (gtk_label_get_selectable(GTK_LABEL(l)))
                raisons = l;
        ASSERT_NE(raisons, nullptr);
        EXPECT_NE(texte(raisons).find("_submissions._tcp.panne.exemple.test : Impossible "
                                      "temporairement de résoudre"),
                  std::string::npos)
            << texte(raisons);
        EXPECT_FALSE(gtk_widget_get_mapped(raisons));
        // Opened, its reasons show whole.
        gtk_expander_set_expanded(GTK_EXPANDER(details), TRUE);
        ui::patienter(300);
        EXPECT_TRUE(gtk_widget_get_mapped(raisons));
        EXPECT_TRUE(message_entier(raisons)) << texte(raisons);
        ui::patienter(ui::kGarderDialogue);

        // A provider the table knows: nothing to detail.
        taper_dans(c.adresse, "jean@free.fr");
        cliquer(boite, "Rechercher");
        ASSERT_TRUE(ui::attendre([&] { return texte(c.serveur) == "smtp.free.fr"; }));
        ui::patienter(200);
        EXPECT_FALSE(gtk_widget_get_visible(details));
        cliquer(boite, "Annuler");
    });
}

// Return in a field applies once the values hold: before that the dialog says what is missing
// and stays; in a new address it looks the address up first. Applied, the status bar says
// what was chosen.
TEST_F(ServeurEnvoiTest, EntreeApplique) {
    const auto o = ouvrir([](GtkWidget* boite) {
        const Champs c = champs(boite);
        taper_dans(c.serveur, "smtp.exemple.fr");
        ui::touche(c.serveur, GDK_Return);
        ui::patienter(300);
        EXPECT_EQ(texte(c.message).rfind("Votre adresse e-mail :", 0), 0u) << texte(c.message);
        EXPECT_TRUE(gtk_widget_has_focus(c.adresse));
        ui::taper(c.adresse, "moi@exemple.fr");
        ui::touche(c.adresse, GDK_Return);
        ASSERT_TRUE(ui::attendre(
            [&] { return texte(c.message).rfind("Aucun réglage trouvé", 0) == 0; }, 10000))
            << texte(c.message);
        EXPECT_TRUE(GTK_IS_WIDGET(boite) && gtk_widget_get_mapped(boite));
        EXPECT_EQ(texte(c.serveur), "smtp.exemple.fr");
        ui::patienter(ui::kGarderDialogue);
        ui::touche(c.adresse, GDK_Return);
    });
    EXPECT_EQ(o.detruit, 1);
    const auto ecrit = lire(conf()).value_or("");
    EXPECT_NE(ecrit.find("hote=smtp.exemple.fr"), std::string::npos) << ecrit;
    EXPECT_EQ(lire(reglages::kFichier).value_or(""), "moi@exemple.fr\n"); // its one place
    EXPECT_EQ(ui::statut(), "Serveur d'envoi enregistré : smtp.exemple.fr, STARTTLS");
}

// What the status bar says was chosen.
TEST_F(ServeurEnvoiTest, StatutApresAppliquer) {
    const struct {
        const char *adresse, *serveur, *attendu;
    } cas[] = {
        {"jean@orange.fr", "smtp.orange.fr", "smtp.orange.fr, TLS"},
        {"jean@outlook.fr", "smtp-mail.outlook.com",
         "smtp-mail.outlook.com, STARTTLS, compte Microsoft"},
    };
    for (const auto& k : cas) {
        ouvrir([&](GtkWidget* boite) {
            const Champs c = champs(boite);
            taper_dans(c.adresse, k.adresse);
            ui::touche(c.adresse, GDK_Tab);
            ASSERT_TRUE(ui::attendre([&] { return texte(c.serveur) == k.serveur; }));
            ui::patienter(ui::kGarderDialogue);
            cliquer(boite, "Appliquer");
        });
        EXPECT_EQ(ui::statut(), std::string("Serveur d'envoi enregistré : ") + k.attendu);
        // Told to a screen reader too.
        EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(GTK_STATUSBAR(pStatusBar)->label)),
                  ATK_ROLE_NOTIFICATION);
        effacer();
    }
}

// Apply refuses what relais.conf's reading would, says which field and why, stays open.
TEST_F(ServeurEnvoiTest, AppliqueRefuseEtNommeLeChamp) {
    ouvrir([](GtkWidget* boite) {
        const Champs c = champs(boite);
        struct {
            GtkWidget* champ;
            const char* valeur;
            const char* nom;
            GtkWidget* fautif;
        } cas[] = {
            {c.adresse, "pas une adresse", "Votre adresse e-mail :", c.adresse},
            {c.adresse, "moi@exemple.fr", "Serveur :", c.serveur}, // the server left empty
            {c.serveur, "smtp exemple", "Serveur :", c.serveur},
            {c.serveur, "smtp.exemple.fr", nullptr, nullptr},
            {c.port, "99999", "Port :", c.port},
            {c.port, "25", nullptr, nullptr},
        };
        for (const auto& k : cas) {
            taper_dans(k.champ, k.valeur);
            if (!k.nom)
                continue;
            cliquer(boite, "Appliquer");
            ui::patienter(300);
            EXPECT_EQ(texte(c.message).rfind(k.nom, 0), 0u)
                << k.valeur << " : " << texte(c.message);
            EXPECT_TRUE(GTK_IS_WIDGET(boite) && gtk_widget_get_mapped(boite));
            EXPECT_TRUE(gtk_widget_has_focus(k.fautif)) << k.nom;
        }
        // A login in plain text to a remote server.
        gtk_combo_box_set_active(GTK_COMBO_BOX(c.securite), 2);
        taper_dans(c.identifiant, "moi");
        cliquer(boite, "Appliquer");
        ui::patienter(300);
        EXPECT_EQ(texte(c.message).rfind("Sécurité :", 0), 0u) << texte(c.message);
        EXPECT_FALSE(lire(conf()));
        ui::patienter(ui::kGarderDialogue);
        ui::fermer_par_le_gestionnaire(boite);
    });
    EXPECT_FALSE(lire(conf()));
}

// Filled from the file: its security shown, its port kept when the security changes, no
// `securite` written when nobody chose one; the address from usr.txt when the file has none.
TEST_F(ServeurEnvoiTest, PreRemplissage) {
    ecrire_conf("[relais]\nhote = relais.exemple.fr\nutilisateur = moi\n");
    std::ofstream(reglages::kFichier) << "moi@exemple.fr\n";
    ouvrir([](GtkWidget* boite) {
        const Champs c = champs(boite);
        EXPECT_EQ(texte(c.adresse), "moi@exemple.fr");
        EXPECT_EQ(texte(c.serveur), "relais.exemple.fr");
        EXPECT_EQ(texte(c.port), "587");
        EXPECT_EQ(securite(c.securite), "STARTTLS (port 587)");
        EXPECT_EQ(texte(c.identifiant), "moi");
        ui::patienter(ui::kGarderDialogue);
        cliquer(boite, "Appliquer");
    });
    auto ecrit = lire(conf()).value_or("");
    EXPECT_EQ(ecrit.find("securite"), std::string::npos) << ecrit;
    EXPECT_EQ(ecrit.find("expediteur"), std::string::npos) << ecrit;

    ouvrir([](GtkWidget* boite) {
        const Champs c = champs(boite);
        gtk_combo_box_set_active(GTK_COMBO_BOX(c.securite), 1);
        EXPECT_EQ(texte(c.port), "465"); // the port follows the security...
        taper_dans(c.port, "2465");
        gtk_combo_box_set_active(GTK_COMBO_BOX(c.securite), 0);
        EXPECT_EQ(texte(c.port), "2465"); // ... until the person types one
        ui::patienter(ui::kGarderDialogue);
        cliquer(boite, "Appliquer");
    });
    ecrit = lire(conf()).value_or("");
    EXPECT_NE(ecrit.find("securite=starttls"), std::string::npos) << ecrit;
    EXPECT_NE(ecrit.find("port=2465"), std::string::npos) << ecrit;
}

// Over a file that cannot be read: told with its line, filled as far as it goes; Apply keeps
// the old file as relais.conf.bak. Cancel before that changes nothing.
TEST_F(ServeurEnvoiTest, FichierIllisible) {
    const std::string ancien = "[relais]\nhote = relais.exemple.fr\nport = quatre\n";
    ecrire_conf(ancien);
    ouvrir([](GtkWidget* boite) {
        const Champs c = champs(boite);
        EXPECT_NE(texte(c.message).find("ligne 3"), std::string::npos) << texte(c.message);
        EXPECT_NE(texte(c.message).find("relais.conf"), std::string::npos);
        EXPECT_EQ(texte(c.serveur), "relais.exemple.fr");
        taper_dans(c.adresse, "moi@exemple.fr");
        ui::patienter(ui::kGarderDialogue);
        cliquer(boite, "Annuler");
    });
    EXPECT_EQ(lire(conf()), ancien);
    ouvrir([](GtkWidget* boite) {
        const Champs c = champs(boite);
        taper_dans(c.adresse, "moi@exemple.fr");
        taper_dans(c.port, "587");
        ui::patienter(ui::kGarderDialogue);
        cliquer(boite, "Appliquer");
    });
    EXPECT_EQ(lire(conf() + ".bak"), ancien);
    EXPECT_EQ(reglages::charger_parametres(conf()).erreur_config, "");
}

} // namespace

namespace {

// "Tester" connects with the values shown and tells what the server offers, in the dialog;
// the relay receives no message.
TEST_F(ServeurEnvoiTest, TesterLeServeur) {
    // With the provider's sign-in chosen ("Connexion" at Microsoft's account), the report
    // looks for its mechanism instead of speaking of passwords.
    const struct {
        const char* adresse;
        std::vector<const char*> attendus;
    } cas[] = {
        {"", {"il répond", "Aucun message ni mot de passe n'a été envoyé."}},
        {"jean@oauth.exemple.test",
         {"il répond", "Connexion OAuth 2.0 : le serveur ne propose pas XOAUTH2",
          "Aucun message ni jeton de connexion n'a été envoyé."}},
    };
    const std::string table = std::string(g_get_user_data_dir()) + "/clientmail/fournisseurs.conf";
    for (const auto& k : cas) {
        if (*k.adresse != '\0') {
            // A provider whose server is the relay of the test: its sign-in is offered for it.
            g_mkdir_with_parents((std::string(g_get_user_data_dir()) + "/clientmail").c_str(),
                                 0700);
            std::ofstream(table) << "[Essai]\ndomaines=oauth.exemple.test\nhote=127.0.0.1\n"
                                    "securite=starttls\nauthentification=oauth2\n"
                                    "oauth2_autorisation=https://oauth.exemple.test/autoriser\n"
                                    "oauth2_jeton=https://oauth.exemple.test/jeton\n"
                                    "oauth2_portee=smtp\noauth2_mecanisme=XOAUTH2\n";
            fournisseurs::utiliser_tables_d_essai({});
        }
        ui::Relais relais;
        ASSERT_NE(relais.port, 0);
        ouvrir([&](GtkWidget* boite) {
            const Champs c = champs(boite);
            if (*k.adresse != '\0') {
                taper_dans(c.adresse, k.adresse);
                ui::touche(c.adresse, GDK_Tab);
                ASSERT_TRUE(ui::attendre([&] { return !texte(c.serveur).empty(); }));
                ui::patienter(300);
            }
            vers_le_relais(c, relais);
            cliquer(boite, "Tester");
            ASSERT_TRUE(ui::attendre(
                [&] { return texte(c.message).find("Aucun message ni") != std::string::npos; },
                10000))
                << texte(c.message);
            for (const char* attendu : k.attendus)
                EXPECT_NE(texte(c.message).find(attendu), std::string::npos) << texte(c.message);
            EXPECT_TRUE(gtk_widget_is_sensitive(ui::par_texte(boite, "Tester")));
            ui::capturer(std::string("tester-") + (*k.adresse ? "oauth" : "mot-de-passe"));
            ui::patienter(ui::kGarderDialogue);
            cliquer(boite, "Annuler");
        });
        EXPECT_FALSE(relais.a_le_message(1));
        EXPECT_FALSE(lire(conf()));
    }
    std::remove(table.c_str());
}

} // namespace

namespace {

// Nothing chosen yet and an address in usr.txt: the dialog opens looking it up.
TEST_F(ServeurEnvoiTest, RechercheALOuverture) {
    std::ofstream(reglages::kFichier) << "jean@free.fr\n";
    ouvrir([](GtkWidget* boite) {
        const Champs c = champs(boite);
        EXPECT_EQ(texte(c.adresse), "jean@free.fr");
        ASSERT_TRUE(ui::attendre([&] { return texte(c.serveur) == "smtp.free.fr"; }));
        EXPECT_EQ(texte(c.identifiant), "jean");
        ui::patienter(ui::kGarderDialogue);
        cliquer(boite, "Annuler");
    });
    EXPECT_FALSE(lire(conf()));
}

} // namespace

namespace {

// The address looked up decides whether "Connexion" is offered, with what, and what it starts
// at: OAuth only at Microsoft, both at Google, nothing for a provider without OAuth.
TEST_F(ServeurEnvoiTest, ConnexionSelonLeFournisseur) {
    const struct {
        const char* adresse;
        const char* serveur;
        std::vector<std::string> choix; // empty: not offered
        const char* choisi;
        const char* phrase; // in the message; nullptr: none checked
    } cas[] = {
        {"jean@outlook.fr",
         "smtp-mail.outlook.com",
         {"Mot de passe", "Compte Microsoft (OAuth 2.0)"},
         "Compte Microsoft (OAuth 2.0)",
         "un mot de passe n'y suffit pas"},
        {"jean@gmail.com",
         "smtp.gmail.com",
         {"Mot de passe", "Compte Google (OAuth 2.0)"},
         "Mot de passe",
         "mot de passe d'application"},
        {"jean@free.fr", "smtp.free.fr", {}, nullptr, nullptr},
    };
    ouvrir([&](GtkWidget* boite) {
        const Champs c = champs(boite);
        GtkWidget* choix = connexion(boite);
        EXPECT_EQ(atk_object_get_name(gtk_widget_get_accessible(choix)), std::string("Connexion"));
        EXPECT_FALSE(gtk_widget_get_mapped(choix)); // no address yet
        for (const auto& k : cas) {
            taper_dans(c.adresse, k.adresse);
            ui::touche(c.adresse, GDK_Tab);
            ASSERT_TRUE(ui::attendre([&] { return texte(c.serveur) == k.serveur; })) << k.adresse;
            ui::patienter(300);
            EXPECT_EQ(gtk_widget_get_mapped(choix), !k.choix.empty()) << k.adresse;
            if (k.choix.empty())
                continue;
            EXPECT_EQ(ui::textes_combo(choix), k.choix);
            EXPECT_EQ(securite(choix), k.choisi);
            EXPECT_NE(texte(c.message).find(k.phrase), std::string::npos) << texte(c.message);
            // No client in the table nor in relais.conf: the desktop's account of the address
            // serves, else where a client goes.
            EXPECT_NE(texte(c.message).find("Pour OAuth 2.0, le compte de l'adresse dans Comptes "
                                            "en ligne sert s'il y est. Sinon, clientmail ne "
                                            "fournit pas d'ID client pour "),
                      std::string::npos)
                << texte(c.message);
            // What to do is done in the window, not in a file or a manual.
            EXPECT_NE(texte(c.message).find("indiquez-le sous «\u00a0Avancé\u00a0»"),
                      std::string::npos)
                << texte(c.message);
            for (const char* ailleurs : {"README", "relais.conf", "oauth2_"})
                EXPECT_EQ(texte(c.message).find(ailleurs), std::string::npos) << texte(c.message);
            EXPECT_TRUE(message_entier(c.message)) << texte(c.message);
            ui::capturer(std::string("serveur-envoi-") + fournisseurs::domaine_de(k.adresse));
            ui::patienter(ui::kGarderDialogue);
        }
        cliquer(boite, "Annuler");
    });
    EXPECT_FALSE(lire(conf()));
}

// A provider whose accounts the desktop's Online Accounts do not hold: only a client of the
// program's own can sign in, and the message says nothing of the desktop.
TEST_F(ServeurEnvoiTest, ConnexionSansComptesDuBureau) {
    const std::string dossier = std::string(g_get_user_data_dir()) + "/clientmail";
    const std::string table = dossier + "/fournisseurs.conf";
    g_mkdir_with_parents(dossier.c_str(), 0700);
    std::ofstream(table) << "[Exemple]\ndomaines=oauth.exemple.test\nhote=smtp.oauth.exemple.test\n"
                            "port=587\nsecurite=starttls\nidentifiant=adresse\n"
                            "authentification=oauth2\noauth2_nom=Exemple\n"
                            "oauth2_autorisation=https://oauth.exemple.test/autoriser\n"
                            "oauth2_jeton=https://oauth.exemple.test/jeton\n"
                            "oauth2_portee=smtp\noauth2_mecanisme=XOAUTH2\n";
    fournisseurs::utiliser_tables_d_essai({}); // read again, with this one
    ouvrir([](GtkWidget* boite) {
        const Champs c = champs(boite);
        taper_dans(c.adresse, "jean@oauth.exemple.test");
        ui::touche(c.adresse, GDK_Tab);
        ASSERT_TRUE(ui::attendre([&] { return texte(c.serveur) == "smtp.oauth.exemple.test"; }));
        ui::patienter(300);
        EXPECT_EQ(securite(connexion(boite)), "Compte Exemple (OAuth 2.0)");
        EXPECT_NE(texte(c.message).find("Pour OAuth 2.0, clientmail ne fournit pas d'ID client "
                                        "pour Exemple : enregistrez le vôtre chez Exemple"),
                  std::string::npos)
            << texte(c.message);
        EXPECT_EQ(texte(c.message).find("Comptes en ligne"), std::string::npos) << texte(c.message);
        EXPECT_TRUE(message_entier(c.message)) << texte(c.message);
        ui::patienter(ui::kGarderDialogue);
        cliquer(boite, "Annuler");
    });
    std::remove(table.c_str());
}

// Apply writes the OAuth 2.0 choice beside the file's client and comments; reopened, the
// dialog shows it; "Mot de passe" then removes both keys and keeps the client.
TEST_F(ServeurEnvoiTest, ConnexionOAuthEcriteEtRetiree) {
    ecrire_conf("[relais]\n# mon client\noauth2_client_id = 1234-abcd\n");
    ouvrir([](GtkWidget* boite) {
        const Champs c = champs(boite);
        taper_dans(c.adresse, "jean@outlook.fr");
        ui::touche(c.adresse, GDK_Tab);
        ASSERT_TRUE(ui::attendre([&] { return texte(c.serveur) == "smtp-mail.outlook.com"; }));
        EXPECT_EQ(securite(connexion(boite)), "Compte Microsoft (OAuth 2.0)");
        // The client is known: no sentence about registering one.
        EXPECT_EQ(texte(c.message).find("Avancé"), std::string::npos) << texte(c.message);
        ui::patienter(ui::kGarderDialogue);
        cliquer(boite, "Appliquer");
    });
    auto ecrit = lire(conf()).value_or("");
    for (const char* ligne :
         {"# mon client", "oauth2_client_id=1234-abcd", "authentification=oauth2",
          "oauth2_fournisseur=Outlook", "utilisateur=jean@outlook.fr"})
        EXPECT_NE(ecrit.find(ligne), std::string::npos) << ligne << " dans\n" << ecrit;
    const reglages::Parametres p = reglages::charger_parametres(conf());
    EXPECT_EQ(p.erreur_config, "");
    EXPECT_EQ(p.authentification, reglages::Authentification::OAuth2);
    EXPECT_EQ(p.oauth2_fournisseur, "Outlook");

    ouvrir([](GtkWidget* boite) {
        GtkWidget* choix = connexion(boite);
        EXPECT_TRUE(gtk_widget_get_mapped(choix));
        EXPECT_EQ(securite(choix), "Compte Microsoft (OAuth 2.0)");
        ui::patienter(ui::kGarderDialogue);
        gtk_combo_box_set_active(GTK_COMBO_BOX(choix), 0);
        ui::patienter(ui::kGarderDialogue);
        cliquer(boite, "Appliquer");
    });
    ecrit = lire(conf()).value_or("");
    EXPECT_EQ(ecrit.find("authentification"), std::string::npos) << ecrit;
    EXPECT_EQ(ecrit.find("oauth2_fournisseur"), std::string::npos) << ecrit;
    EXPECT_NE(ecrit.find("oauth2_client_id=1234-abcd"), std::string::npos) << ecrit;
    EXPECT_EQ(reglages::charger_parametres(conf()).authentification,
              reglages::Authentification::MotDePasse);
}

// Google's account chosen by the person is written with Google's entry.
TEST_F(ServeurEnvoiTest, ConnexionGoogleChoisie) {
    ouvrir([](GtkWidget* boite) {
        const Champs c = champs(boite);
        taper_dans(c.adresse, "jean@gmail.com");
        ui::touche(c.adresse, GDK_Tab);
        ASSERT_TRUE(ui::attendre([&] { return texte(c.serveur) == "smtp.gmail.com"; }));
        ui::patienter(ui::kGarderDialogue);
        gtk_combo_box_set_active(GTK_COMBO_BOX(connexion(boite)), 1);
        ui::patienter(300);
        EXPECT_NE(texte(c.message).find("sous «\u00a0Avancé\u00a0»"), std::string::npos)
            << texte(c.message);
        ui::patienter(ui::kGarderDialogue);
        cliquer(boite, "Appliquer");
    });
    const auto ecrit = lire(conf()).value_or("");
    EXPECT_NE(ecrit.find("authentification=oauth2"), std::string::npos) << ecrit;
    EXPECT_NE(ecrit.find("oauth2_fournisseur=Gmail"), std::string::npos) << ecrit;
}

} // namespace

namespace {

// From the keyboard: the focus comes back to "Tester" when the test ends, so that the next key
// goes where it was meant to, not into a field.
TEST_F(ServeurEnvoiTest, TesterRendLeFocus) {
    ui::Relais relais;
    ASSERT_NE(relais.port, 0);
    ouvrir([&](GtkWidget* boite) {
        const Champs c = champs(boite);
        vers_le_relais(c, relais);
        GtkWidget* tester = ui::par_texte(boite, "Tester");
        gtk_widget_grab_focus(tester);
        ui::touche(tester, GDK_space);
        ASSERT_TRUE(ui::attendre(
            [&] { return texte(c.message).find("Aucun message ni") != std::string::npos; }, 10000))
            << texte(c.message);
        ui::patienter(300);
        EXPECT_TRUE(gtk_widget_has_focus(tester));
        EXPECT_EQ(texte(c.adresse), "");
        // The focus moved on during the test: it stays where the person put it.
        ui::touche(tester, GDK_space);
        ASSERT_TRUE(ui::attendre([&] { return !gtk_widget_is_sensitive(tester); }));
        gtk_widget_grab_focus(c.identifiant);
        ASSERT_TRUE(ui::attendre([&] { return gtk_widget_is_sensitive(tester); }, 10000));
        EXPECT_TRUE(gtk_widget_has_focus(c.identifiant));
        ui::patienter(ui::kGarderDialogue);
        cliquer(boite, "Annuler");
    });
}

// "Avancé": the file's authority and client shown; an authority that cannot be read refused
// with the part opened; the chooser's file and the client written to relais.conf.
TEST_F(ServeurEnvoiTest, Avance) {
    const std::string ca = conf() + ".ca.pem";
    ecrire_conf("[relais]\nhote = smtp.exemple.fr\nexpediteur = moi@exemple.fr\n"
                "oauth2_client_id = 1234-abcd\n");
    std::ofstream(ca) << "pas lu ici\n";
    ouvrir([&](GtkWidget* boite) {
        const Champs c = champs(boite);
        GtkWidget* avance = ui::expandeur(boite, "Avancé");
        ASSERT_NE(avance, nullptr);
        EXPECT_FALSE(gtk_expander_get_expanded(GTK_EXPANDER(avance)));
        EXPECT_FALSE(gtk_widget_get_mapped(c.autorite));
        EXPECT_EQ(texte(c.client), "1234-abcd");
        gtk_expander_set_expanded(GTK_EXPANDER(avance), TRUE);
        ui::patienter(300);
        taper_dans(c.autorite, "absent.pem");
        gtk_expander_set_expanded(GTK_EXPANDER(avance), FALSE);
        cliquer(boite, "Appliquer");
        ui::patienter(300);
        EXPECT_EQ(texte(c.message).rfind("Autorité de certification : ", 0), 0u)
            << texte(c.message);
        EXPECT_TRUE(gtk_expander_get_expanded(GTK_EXPANDER(avance)));
        EXPECT_TRUE(gtk_widget_has_focus(c.autorite));
        bool vu = false;
        ui::pendant(
            "Autorité de certification",
            [&](GtkWidget* choix) {
                gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(choix), ca.c_str());
                ui::attendre([&] {
                    Chaine f(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(choix)));
                    return f && ca == f.get();
                });
                gtk_button_clicked(GTK_BUTTON(ui::par_texte(choix, "Choisir")));
            },
            [&] { cliquer(boite, "Choisir…"); }, &vu);
        EXPECT_TRUE(vu);
        EXPECT_EQ(texte(c.autorite), ca);
        ui::capturer("serveur-envoi-avance");
        taper_dans(c.client, "5678-efgh");
        taper_dans(c.secret, "pas-un-mot-de-passe");
        ui::patienter(ui::kGarderDialogue);
        cliquer(boite, "Appliquer");
    });
    const auto ecrit = lire(conf()).value_or("");
    for (const std::string& ligne : {"ca=" + ca, std::string("oauth2_client_id=5678-efgh"),
                                     std::string("oauth2_client_secret=pas-un-mot-de-passe")})
        EXPECT_NE(ecrit.find(ligne), std::string::npos) << ligne << " dans\n" << ecrit;
    const reglages::Parametres p = reglages::charger_parametres(conf());
    EXPECT_EQ(p.erreur_config, "");
    EXPECT_EQ(p.fichier_ca, ca);
    EXPECT_EQ(p.oauth2_client_id, "5678-efgh");
}

} // namespace
