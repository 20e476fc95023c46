// The result area of "Serveur d'envoi": its message, and the lookup's details under it.
#include "details_recherche.h"

#include "ecran.h"
#include "outils/glib_ptr.h"
#include "widgets_communs.h"

namespace {

// The height of `n` lines of text at `w`'s font.
int hauteur_de_lignes(GtkWidget* w, int n) {
    Objet<PangoLayout> cinq(gtk_widget_create_pango_layout(w, "\n\n\n\n\n"));
    int l = 0, h = 0;
    pango_layout_get_pixel_size(cinq.get(), &l, &h);
    return h * n / 6;
}

// A height below which the message does not go: its room for a few lines at this display's
// font, so that the dialog keeps its size as the message changes.
void HauteurDuMessage(GtkWidget* message, GtkRequisition* r, gpointer lignes) {
    r->height = MAX(r->height, hauteur_de_lignes(message, GPOINTER_TO_INT(lignes)));
}

constexpr int kRetrait = 12;      // EnRetrait's, as under "Avancé"
constexpr int kLignesDetails = 5; // shown at once; more scroll, so the dialog fits the screen

GtkWidget* texte_des_details(GtkWidget* expandeur) {
    return GTK_WIDGET(g_object_get_data(G_OBJECT(expandeur), "texte"));
}

// As tall as the details, up to a few lines at this display's font.
void HauteurDesDetails(GtkWidget*, GtkRequisition* r, gpointer texte) {
    GtkRequisition t{};
    gtk_widget_size_request(GTK_WIDGET(texte), &t);
    r->height = MAX(r->height, MIN(t.height, hauteur_de_lignes(GTK_WIDGET(texte), kLignesDetails)) +
                                   kEspaceFormulaire);
}

} // namespace

GtkWidget* ConstruireMessage(int lignes) {
    GtkWidget* message = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
    // Selectable, to copy a reason from, but out of the Tab order: taking the focus would select
    // all of it.
    gtk_label_set_selectable(GTK_LABEL(message), TRUE);
    gtk_widget_set_can_focus(message, FALSE);
    gtk_misc_set_alignment(GTK_MISC(message), 0, 0);
    g_signal_connect_after(message, "size-request", G_CALLBACK(HauteurDuMessage),
                           GINT_TO_POINTER(lignes));
    return message;
}

GtkWidget* ConstruireDetails() {
    // "D_étails": every other letter of the word is taken by a field or a button of the dialog.
    GtkWidget* expandeur = gtk_expander_new_with_mnemonic("D_étails");
    MontrerQuandDeplie(expandeur);
    AtkObject* a = gtk_widget_get_accessible(expandeur);
    atk_object_set_name(a, "Détails");
    atk_object_set_description(a, "Ce que chaque source consultée par la recherche a répondu");
    GtkWidget* texte = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(texte), TRUE);
    // Selectable, and reachable by Tab once opened, for a screen reader to read it line by line.
    gtk_label_set_selectable(GTK_LABEL(texte), TRUE);
    gtk_misc_set_alignment(GTK_MISC(texte), 0, 0);
    g_object_set_data(G_OBJECT(expandeur), "texte", texte);
    GtkWidget* defilement = Defilement(EnRetrait(texte), false);
    g_signal_connect_after(defilement, "size-request", G_CALLBACK(HauteurDesDetails), texte);
    gtk_container_add(GTK_CONTAINER(expandeur), defilement);
    // Shown by MontrerDetails alone, not by the dialog's gtk_widget_show_all.
    gtk_widget_show_all(defilement);
    gtk_widget_set_no_show_all(expandeur, TRUE);
    return expandeur;
}

void MontrerDetails(GtkWidget* expandeur, const std::string& details) {
    gtk_label_set_text(GTK_LABEL(texte_des_details(expandeur)), details.c_str());
    gtk_expander_set_expanded(GTK_EXPANDER(expandeur), FALSE);
    gtk_widget_set_visible(expandeur, !details.empty());
}

void LargeurDesDetails(GtkWidget* expandeur, int largeur) {
    // Their scroll bar beside them within the width.
    const int barre = ReserveDeBarre(gtk_bin_get_child(GTK_BIN(expandeur)));
    gtk_widget_set_size_request(texte_des_details(expandeur), MAX(largeur - kRetrait - barre, 1),
                                -1);
}
