#include "progression.h"

#include <gdk/gdkkeysyms.h>

#include <utility>

#include "variable.h"
#include "widgets_communs.h"

namespace {

constexpr guint kDelaiFenetreMs = 500; // a send shorter than this shows no window
const char kTitre[] = "Envoi du message en cours...";

} // namespace

Progression::Progression(std::function<void()> annuler) : annuler_(std::move(annuler)) {}

Progression::~Progression() {
    fermer();
}

void Progression::armer() {
    if (!minuteur_ && !fenetre_ && DialoguesOuverts() == 0)
        minuteur_ = g_timeout_add(kDelaiFenetreMs, sur_delai, this);
}

void Progression::fermer() {
    if (minuteur_)
        g_source_remove(minuteur_);
    minuteur_ = 0;
    if (fenetre_)
        gtk_widget_destroy(fenetre_);
    fenetre_ = nullptr;
    barre_ = nullptr;
}

void Progression::fraction(double part) {
    part_ = part;
    if (barre_)
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(barre_), part);
}

gboolean Progression::sur_delai(gpointer donnees) {
    auto* p = static_cast<Progression*>(donnees);
    p->minuteur_ = 0;
    // Another dialog is up (the quit confirmation): the window would cover it. Armed again
    // once that dialog has closed.
    if (DialoguesOuverts() == 0)
        p->montrer();
    return G_SOURCE_REMOVE;
}

void Progression::sur_annuler(GtkButton*, gpointer donnees) {
    static_cast<Progression*>(donnees)->annuler_();
}

gboolean Progression::sur_fermeture(GtkWidget*, GdkEvent*, gpointer donnees) {
    // Closing the window asks to stop, like "Annuler".
    static_cast<Progression*>(donnees)->annuler_();
    return TRUE;
}

gboolean Progression::sur_touche(GtkWidget*, GdkEventKey* event, gpointer donnees) {
    if (event->keyval != GDK_Escape)
        return FALSE;
    static_cast<Progression*>(donnees)->annuler_();
    return TRUE;
}

void Progression::montrer() {
    fenetre_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(fenetre_);
    gtk_window_set_title(w, kTitre);
    gtk_window_set_transient_for(w, GTK_WINDOW(window));
    gtk_window_set_position(w, GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_resizable(w, FALSE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_container_set_border_width(GTK_CONTAINER(w), 12);

    GtkWidget* vBox = gtk_vbox_new(FALSE, 10);
    gtk_container_add(GTK_CONTAINER(w), vBox);
    gtk_box_pack_start(GTK_BOX(vBox), gtk_label_new(kTitre), FALSE, FALSE, 0);
    barre_ = gtk_progress_bar_new();
    gtk_widget_set_size_request(barre_, 280, -1);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(barre_), part_);
    gtk_box_pack_start(GTK_BOX(vBox), barre_, FALSE, FALSE, 0);
    GtkWidget* hBtnBox = gtk_hbutton_box_new();
    gtk_button_box_set_layout(GTK_BUTTON_BOX(hBtnBox), GTK_BUTTONBOX_END);
    GtkWidget* annuler = gtk_button_new_with_label("Annuler");
    gtk_container_add(GTK_CONTAINER(hBtnBox), annuler);
    gtk_box_pack_start(GTK_BOX(vBox), hBtnBox, FALSE, FALSE, 0);

    g_signal_connect(annuler, "clicked", G_CALLBACK(sur_annuler), this);
    g_signal_connect(fenetre_, "delete_event", G_CALLBACK(sur_fermeture), this);
    // Escape stops the send as in a dialog.
    g_signal_connect(fenetre_, "key_press_event", G_CALLBACK(sur_touche), this);
    // The composer is already insensitive; the window is kept modal for the window manager
    // only, so that the composer's own close button still reaches the quit confirmation.
    gtk_window_set_modal(w, TRUE);
    gtk_widget_show_all(fenetre_);
    gtk_grab_remove(fenetre_);
    gtk_widget_grab_focus(annuler);
}
