// What the tests of the "Serveur d'envoi" dialog share: relais.conf of the test, the dialog's
// fields found by the names assistive tools read, a person's typing and clicks, and the
// fixture with the test resolver's records.
#pragma once

#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ServeurEnvoi.h"
#include "fournisseurs/table.h"
#include "recherche/resolveur_essai.h"
#include "reglages/relais.h"
#include "reglages/usr.h"
#include "ui_helpers.h"

inline const std::string kTitre = "Serveur d'envoi";

inline std::string conf() {
    return reglages::chemin_reglages_relais();
}

inline std::optional<std::string> lire(const std::string& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    if (!f)
        return std::nullopt;
    std::ostringstream contenu;
    contenu << f.rdbuf();
    return contenu.str();
}

inline void creer_dossier_conf() {
    const std::string dossier = conf().substr(0, conf().rfind('/'));
    g_mkdir_with_parents(dossier.c_str(), 0700);
}

inline void ecrire_conf(const std::string& texte) {
    creer_dossier_conf();
    std::ofstream(conf(), std::ios::binary | std::ios::trunc) << texte;
}

inline void effacer() {
    std::remove(conf().c_str());
    std::remove((conf() + ".bak").c_str());
    std::remove((conf() + ".ca.pem").c_str());
    std::remove(reglages::kFichier);
}

struct Champs {
    GtkWidget *adresse, *serveur, *port, *securite, *identifiant, *message;
    GtkWidget *autorite, *client, *secret;
};

// The field below `boite` that assistive tools call `nom`.
inline GtkWidget* par_nom(GtkWidget* boite, const std::string& nom) {
    for (GtkWidget* w : ui::descendants(boite))
        if ((GTK_IS_ENTRY(w) || GTK_IS_COMBO_BOX(w)) &&
            atk_object_get_name(gtk_widget_get_accessible(w)) == nom)
            return w;
    return nullptr;
}

inline GtkWidget* connexion(GtkWidget* boite) {
    return par_nom(boite, "Connexion");
}

inline Champs champs(GtkWidget* boite) {
    Champs c{};
    c.adresse = par_nom(boite, "Votre adresse e-mail");
    c.serveur = par_nom(boite, "Serveur");
    c.port = par_nom(boite, "Port");
    c.identifiant = par_nom(boite, "Identifiant");
    c.securite = par_nom(boite, "Sécurité");
    c.autorite = par_nom(boite, "Autorité de certification");
    c.client = par_nom(boite, "ID client OAuth");
    c.secret = par_nom(boite, "Secret du client");
    // The message is the one selectable label outside the lookup's details.
    for (GtkWidget* l : ui::tous(boite, GTK_TYPE_LABEL))
        if (gtk_label_get_selectable(GTK_LABEL(l)) &&
            !gtk_widget_get_ancestor(l, GTK_TYPE_EXPANDER))
            c.message = l;
    return c;
}

inline std::string texte(GtkWidget* w) {
    if (GTK_IS_LABEL(w))
        return gtk_label_get_text(GTK_LABEL(w));
    return gtk_entry_get_text(GTK_ENTRY(w));
}
inline std::string securite(GtkWidget* combo) {
    gchar* t = gtk_combo_box_get_active_text(GTK_COMBO_BOX(combo));
    std::string s = t ? t : "";
    g_free(t);
    return s;
}

// The person clicks into a field, empties it and types.
inline void taper_dans(GtkWidget* champ, const std::string& ascii) {
    gtk_widget_grab_focus(champ);
    gtk_editable_select_region(GTK_EDITABLE(champ), 0, -1);
    ui::touche(champ, GDK_BackSpace);
    ui::taper(champ, ascii);
    ui::patienter(200);
}

// "Serveur" and "Port" typed for the tests' relay on this machine.
inline void vers_le_relais(const Champs& c, const ui::Relais& relais) {
    taper_dans(c.serveur, "127.0.0.1");
    taper_dans(c.port, std::to_string(relais.port));
}

inline void cliquer(GtkWidget* boite, const std::string& nom) {
    GtkWidget* bouton = ui::par_texte(boite, nom);
    ASSERT_NE(bouton, nullptr) << nom;
    // The pointer goes onto the button, then it is clicked; the pointer leaves it if it is
    // still there.
    g_object_add_weak_pointer(G_OBJECT(bouton), reinterpret_cast<gpointer*>(&bouton));
    g_signal_emit_by_name(bouton, "enter");
    gtk_button_clicked(GTK_BUTTON(bouton));
    if (bouton) {
        g_signal_emit_by_name(bouton, "leave");
        g_object_remove_weak_pointer(G_OBJECT(bouton), reinterpret_cast<gpointer*>(&bouton));
    }
}

inline ui::Ouverture ouvrir(const std::function<void(GtkWidget*)>& action) {
    return ui::ouvrir(
        kTitre, [] { ServeurEnvoi(nullptr, nullptr); }, action);
}

class ServeurEnvoiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        essai_dns::installer_resolveur_essai();
        // Found only after a while: a person can type meanwhile.
        essai_dns::enregistrements()["_submissions._tcp.tardif.exemple.test"] = {
            {"smtp.tardif.exemple.test", 465}};
        essai_dns::retards()["_submissions._tcp.tardif.exemple.test"] = 1500;
        // A domain of its own hosted at Microsoft 365.
        essai_dns::enregistrements()["_submission._tcp.entreprise.exemple.test"] = {
            {"smtp.office365.com", 587}};
    }
    void SetUp() override {
        effacer();
        fournisseurs::utiliser_tables_d_essai({}); // a table a test wrote is read again
    }
    void TearDown() override { effacer(); }
};

// The message's text shows whole within the room the label has.
inline bool message_entier(GtkWidget* message) {
    int largeur = 0, hauteur = 0;
    pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(message)), &largeur, &hauteur);
    return hauteur <= message->allocation.height && largeur <= message->allocation.width;
}
