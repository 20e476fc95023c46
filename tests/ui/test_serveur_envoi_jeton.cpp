// The "Serveur d'envoi" dialog and the provider's servers: OAuth 2.0 offered only for one of
// them, Apply refusing an account's token for another host (the server field named), and a
// server the DNS names outside the address's domain waiting for the person to choose it.
#include <gtest/gtest.h>

#include <string>

#include "outils_serveur_envoi.h"

namespace {

bool visible(GtkWidget* w) {
    return w != nullptr && gtk_widget_get_mapped(w);
}

GtkWidget* utiliser(GtkWidget* boite) {
    return ui::par_texte(boite, "Utiliser ce serveur");
}

// "Connexion" follows the server field: the provider's OAuth 2.0 sign-in for its own servers
// only, back when the field names one again.
TEST_F(ServeurEnvoiTest, ConnexionSuitLeServeur) {
    ouvrir([](GtkWidget* boite) {
        const Champs c = champs(boite);
        GtkWidget* choix = connexion(boite);
        taper_dans(c.adresse, "jean@gmail.com");
        ui::touche(c.adresse, GDK_Tab);
        ASSERT_TRUE(ui::attendre([&] { return texte(c.serveur) == "smtp.gmail.com"; }));
        ui::patienter(300);
        EXPECT_TRUE(visible(choix));
        for (const auto& [serveur, offert] :
             {std::pair<const char*, bool>{"smtp.example.net", false},
              {"smtp.gmail.com.example.net", false},
              {"SMTP.Gmail.com", true},
              {"", false},
              {"smtp.gmail.com", true}}) {
            taper_dans(c.serveur, serveur);
            EXPECT_EQ(visible(choix), offert) << serveur;
            if (offert) {
                EXPECT_EQ(ui::textes_combo(choix),
                          (std::vector<std::string>{"Mot de passe", "Compte Google (OAuth 2.0)"}));
            }
        }
        ui::patienter(ui::kGarderDialogue);
        cliquer(boite, "Annuler");
    });
    EXPECT_FALSE(lire(conf()));
}

// The person chose the provider's account, then typed another server: Apply says why it cannot
// take it, on the server field, and writes nothing.
TEST_F(ServeurEnvoiTest, AppliquerRefuseLeJetonAUnAutreServeur) {
    ouvrir([](GtkWidget* boite) {
        const Champs c = champs(boite);
        taper_dans(c.adresse, "jean@gmail.com");
        ui::touche(c.adresse, GDK_Tab);
        ASSERT_TRUE(ui::attendre([&] { return texte(c.serveur) == "smtp.gmail.com"; }));
        gtk_combo_box_set_active(GTK_COMBO_BOX(connexion(boite)), 1);
        taper_dans(c.serveur, "smtp.example.net");
        EXPECT_EQ(securite(connexion(boite)), "Compte Google (OAuth 2.0)") << "the person's choice";
        cliquer(boite, "Appliquer");
        ui::patienter(300);
        EXPECT_NE(texte(c.message).find(
                      "Serveur : «\u00a0smtp.example.net\u00a0» n'est pas un serveur de "
                      "Google : le jeton de votre compte Google n'est confié "
                      "qu'à ses propres serveurs (smtp.gmail.com)."),
                  std::string::npos)
            << texte(c.message);
        EXPECT_TRUE(gtk_widget_has_focus(c.serveur));
        EXPECT_TRUE(message_entier(c.message)) << texte(c.message);
        ui::patienter(ui::kGarderDialogue);
        cliquer(boite, "Annuler");
    });
    EXPECT_FALSE(lire(conf()));
}

// The DNS of a domain of its own names Microsoft 365's server: not filled in, told in words,
// and the person's choice fills it, with the provider's sign-in.
TEST_F(ServeurEnvoiTest, ServeurHorsDuDomaineAChoisir) {
    ouvrir([](GtkWidget* boite) {
        const Champs c = champs(boite);
        EXPECT_FALSE(visible(utiliser(boite)));
        taper_dans(c.adresse, "jean@entreprise.exemple.test");
        ui::touche(c.adresse, GDK_Tab);
        ASSERT_TRUE(ui::attendre([&] { return visible(utiliser(boite)); }));
        ui::patienter(300);
        EXPECT_EQ(texte(c.serveur), "") << "never filled in on its own";
        EXPECT_FALSE(visible(connexion(boite)));
        const std::string phrase = texte(c.message);
        for (const char* mot : {"Le DNS de «\u00a0entreprise.exemple.test\u00a0» désigne le "
                                "serveur «\u00a0smtp.office365.com\u00a0», "
                                "qui n'est pas de ce domaine.",
                                "ne sont pas authentifiées", "C'est un serveur de Outlook",
                                "«\u00a0Utiliser ce serveur\u00a0» le remplit."})
            EXPECT_NE(phrase.find(mot), std::string::npos) << phrase;
        EXPECT_EQ(phrase.find("Réglages trouvés"), std::string::npos) << phrase;
        EXPECT_TRUE(message_entier(c.message)) << phrase;
        ui::capturer("serveur-envoi-hors-domaine");
        ui::patienter(ui::kGarderDialogue);
        // Apply before choosing: nothing of the DNS's is taken.
        cliquer(boite, "Appliquer");
        EXPECT_NE(texte(c.message).find("Serveur : indiquez le serveur"), std::string::npos);
        cliquer(boite, "Utiliser ce serveur");
        ui::patienter(300);
        EXPECT_EQ(texte(c.serveur), "smtp.office365.com");
        EXPECT_EQ(texte(c.port), "587");
        EXPECT_FALSE(visible(utiliser(boite)));
        EXPECT_TRUE(visible(connexion(boite)));
        EXPECT_EQ(securite(connexion(boite)), "Compte Microsoft (OAuth 2.0)");
        EXPECT_NE(texte(c.message).find("Réglages trouvés dans le DNS du domaine "
                                        "(_submission._tcp.entreprise.exemple.test)."),
                  std::string::npos)
            << texte(c.message);
        ui::patienter(ui::kGarderDialogue);
        cliquer(boite, "Appliquer");
    });
    const std::string ecrit = lire(conf()).value_or("");
    for (const char* ligne : {"hote=smtp.office365.com", "oauth2_fournisseur=Outlook"})
        EXPECT_NE(ecrit.find(ligne), std::string::npos) << ligne << " dans\n" << ecrit;
}

} // namespace
