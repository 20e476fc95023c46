// The progress window of a send: its step, its bar and "Annuler", shown only when the send lasts.
#include "progression.h"

#include <gdk/gdkkeysyms.h>

#include <utility>

#include "variable.h"
#include "widgets_communs.h"

namespace {

constexpr guint kPulsationMs = 100;
const char kTitre[] = "Envoi du message en cours…";

} // namespace

guint Progression::delai_ms_ = Progression::kDelaiMs;

void Progression::regler_delai(guint ms) {
    delai_ms_ = ms;
}

Progression::Progression(std::function<void()> annuler, std::function<bool()> prendre_focus)
    : annuler_(std::move(annuler)), prendre_focus_(std::move(prendre_focus)), etape_(kTitre) {}

Progression::~Progression() {
    fermer();
}

void Progression::armer() {
    if (DialoguesOuverts() > 0)
        return;
    if (!minuteur_ && !fenetre_)
        minuteur_ = g_timeout_add(delai_ms_, sur_delai, this);
    animer();
}

void Progression::fermer() {
    if (minuteur_)
        g_source_remove(minuteur_);
    minuteur_ = 0;
    arreter_pulsation();
    if (fenetre_)
        gtk_widget_destroy(fenetre_);
    fenetre_ = nullptr;
    texte_ = nullptr;
    barre_ = nullptr;
}

void Progression::etape(const std::string& texte) {
    if (texte == etape_)
        return;
    etape_ = texte;
    part_ = -1.0;
    if (texte_)
        gtk_label_set_text(GTK_LABEL(texte_), texte.c_str());
    animer();
}

void Progression::fraction(double part) {
    part_ = part;
    arreter_pulsation();
    if (barre_)
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(barre_), part);
}

// The bar pulses while the window is up, no share is known and no dialog is up (a dialog's
// own loop must not run it: armer starts it again once the last one has closed).
void Progression::animer() {
    if (fenetre_ && part_ < 0 && !pulsation_ && DialoguesOuverts() == 0) {
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(barre_));
        pulsation_ = g_timeout_add(kPulsationMs, sur_pulsation, this);
    }
}

void Progression::arreter_pulsation() {
    if (pulsation_)
        g_source_remove(pulsation_);
    pulsation_ = 0;
}

gboolean Progression::sur_pulsation(gpointer donnees) {
    auto* p = static_cast<Progression*>(donnees);
    if (DialoguesOuverts() > 0) {
        p->pulsation_ = 0;
        return G_SOURCE_REMOVE;
    }
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(p->barre_));
    return G_SOURCE_CONTINUE;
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
    texte_ = gtk_label_new(etape_.c_str());
    gtk_misc_set_alignment(GTK_MISC(texte_), 0.0, 0.5);
    gtk_box_pack_start(GTK_BOX(vBox), texte_, FALSE, FALSE, 0);
    barre_ = gtk_progress_bar_new();
    LierLegende(texte_, barre_);
    gtk_widget_set_size_request(barre_, 320, -1);
    gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(barre_), 0.05);
    if (part_ >= 0)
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
    gtk_window_set_focus_on_map(w, prendre_focus_());
    gtk_widget_show_all(fenetre_);
    gtk_grab_remove(fenetre_);
    // Nothing has the focus inside: Return or Space, typed for another window, cancel nothing.
    // Tab still reaches "Annuler".
    gtk_window_set_focus(w, nullptr);
    animer();
}
