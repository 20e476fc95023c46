// The relay password dialog: the reason it is asked, the field, and what the person chose.
#include "motdepasse.h"

#include <gtk/gtk.h>
#include <string.h>

#include "outils/affichage.h"
#include "variable.h"
#include "widgets_communs.h"

namespace {

// User and host come from the settings file: shown safe and of a size a dialog can hold.
constexpr std::size_t kLongueurNomMax = 64;
// The width where a long reason, login or server name wraps, so that the window fits a screen
// with larger text.
constexpr gint kLargeurTexte = 48;

// A text of the window, packed in `boite`: wider than kLargeurTexte characters of this
// display's font, it wraps there (a server's name, without spaces, between characters).
GtkWidget* Texte(GtkWidget* boite, const std::string& texte) {
    GtkWidget* label = gtk_label_new(texte.c_str());
    gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
    gtk_box_pack_start(GTK_BOX(boite), label, FALSE, FALSE, 0);
    gtk_widget_ensure_style(label);
    PangoContext* contexte = gtk_widget_get_pango_context(label);
    PangoFontMetrics* mesures =
        pango_context_get_metrics(contexte, pango_context_get_font_description(contexte),
                                  pango_context_get_language(contexte));
    const int largeur =
        PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(mesures) * kLargeurTexte);
    pango_font_metrics_unref(mesures);
    int l = 0, h = 0;
    pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &l, &h);
    if (l > largeur) {
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
        // GTK 2 keeps a wrapped label's width only when it is asked for.
        gtk_widget_set_size_request(label, largeur, -1);
    }
    return label;
}

struct Saisie {
    GtkWidget* champ = nullptr;
    GtkWidget* enregistrer = nullptr; // the check box, absent without a keyring
    MotDePasseSaisi* reponse = nullptr;
};

// Runs before the dialog goes away, whatever ended it: the text is taken only when validated,
// and the field emptied in every case (its buffer wipes what it held).
void OnReponseMotDePasse(GtkDialog*, gint reponse, gpointer data) {
    auto* saisie = static_cast<Saisie*>(data);
    if (reponse == GTK_RESPONSE_OK) {
        const gchar* texte = gtk_entry_get_text(GTK_ENTRY(saisie->champ));
        saisie->reponse->valide = true;
        saisie->reponse->mot_de_passe = Secret(texte, strlen(texte));
        saisie->reponse->enregistrer =
            saisie->enregistrer &&
            gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(saisie->enregistrer));
    }
    gtk_entry_set_text(GTK_ENTRY(saisie->champ), "");
}

} // namespace

MotDePasseSaisi DemanderMotDePasse(const DemandeMotDePasse& demande) {
    MotDePasseSaisi reponse;
    GtkWidget* BoiteMotDePasse = gtk_dialog_new_with_buttons(
        "Mot de passe", GTK_WINDOW(window),
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_NO_SEPARATOR), "Annuler", GTK_RESPONSE_CANCEL,
        "Valider", GTK_RESPONSE_OK, nullptr);
    GtkDialog* dialog = GTK_DIALOG(BoiteMotDePasse);
    gtk_dialog_set_default_response(dialog, GTK_RESPONSE_OK);
    gtk_window_set_resizable(GTK_WINDOW(BoiteMotDePasse), FALSE);
    gtk_window_set_position(GTK_WINDOW(BoiteMotDePasse), GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(BoiteMotDePasse), TRUE);

    GtkWidget* vBox = ColonneAuthentification(dialog);
    if (!demande.raison.empty()) {
        Texte(vBox, demande.raison);
    }
    const std::string question = "Mot de passe pour " +
                                 outils::texte_affichable(demande.utilisateur, kLongueurNomMax) +
                                 " sur " + outils::texte_affichable(demande.hote, kLongueurNomMax);
    // Plain text, never markup: the names are not the program's.
    GtkWidget* labelMotDePasse = Texte(vBox, question);

    Saisie saisie;
    saisie.reponse = &reponse;
    saisie.champ = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(saisie.champ), FALSE);
    gtk_entry_set_activates_default(GTK_ENTRY(saisie.champ), TRUE);
    gtk_entry_set_width_chars(GTK_ENTRY(saisie.champ), 32);
    gtk_box_pack_start(GTK_BOX(vBox), saisie.champ, FALSE, FALSE, 0);
    LierLegende(labelMotDePasse, saisie.champ);
    NommerFenetre(BoiteMotDePasse, "Mot de passe",
                  demande.raison.empty() ? nullptr : demande.raison.c_str());
    if (demande.avec_trousseau) {
        saisie.enregistrer = gtk_check_button_new_with_label("Enregistrer dans le trousseau");
        gtk_box_pack_start(GTK_BOX(vBox), saisie.enregistrer, FALSE, FALSE, 0);
    }

    g_signal_connect(BoiteMotDePasse, "response", G_CALLBACK(OnReponseMotDePasse), &saisie);
    gtk_widget_show_all(dialog->vbox);
    gtk_widget_grab_focus(saisie.champ);
    gtk_window_set_focus_on_map(GTK_WINDOW(BoiteMotDePasse), demande.prendre_focus);
    // Escape and the window manager's close button end it as "Annuler" does.
    LancerDialogue(BoiteMotDePasse);
    return reponse;
}
