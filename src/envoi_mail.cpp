#include "envoi_mail.h"

#include <memory>
#include <string>
#include <utility>

#include "affichage.h"
#include "glib_ptr.h"
#include "relay_config.h"
#include "smtp_transport.h"
#include "variable.h"
#include "widgets_communs.h"

namespace {

constexpr guint kDelaiFenetreProgression = 500; // ms before the progress window shows

const char kTexteSucces[] = "Email envoyé avec succes.\nCliquez sur ok pour continuer.";
const char kTexteEchec[] =
    "Envoie du message impossible.\nVeuillez verifier le champs destinataire.";

// One send in progress: the conversation, the progress window and what blocks the composer.
struct EnvoiCourant {
    std::unique_ptr<smtp::Envoi> envoi;
    GtkWidget* contenu = nullptr;     // the composer's contents, insensitive while sending
    GtkWidget* focus = nullptr;       // the composer's focus before, given back after
    GtkWidget* progression = nullptr; // "Envoi du message en cours..." once shown
    GtkWidget* barre = nullptr;
    guint minuteur = 0;
    guint source_issue = 0;
    bool issue_differee = false; // the outcome waits for the open dialog to close
    double part_ecrite = 0.0;
    smtp::Resultat resultat;

    ~EnvoiCourant() {
        ArreterSources();
        if (progression)
            gtk_widget_destroy(progression);
        if (focus)
            g_object_remove_weak_pointer(G_OBJECT(focus), reinterpret_cast<gpointer*>(&focus));
        if (contenu) {
            g_object_remove_weak_pointer(G_OBJECT(contenu), reinterpret_cast<gpointer*>(&contenu));
            gtk_widget_set_sensitive(contenu, TRUE);
            if (focus)
                gtk_widget_grab_focus(focus);
        }
    }

    // Neither of these may fire once the send is over: both find their send through `courant`.
    void ArreterSources() {
        if (minuteur)
            g_source_remove(minuteur);
        minuteur = 0;
        if (source_issue)
            g_source_remove(source_issue);
        source_issue = 0;
    }
};

std::unique_ptr<EnvoiCourant> courant;

std::string TexteCorps(GtkWidget* sujetSaisie) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(sujetSaisie));
    GtkTextIter debut, fin;
    gtk_text_buffer_get_bounds(buffer, &debut, &fin);
    Chaine texte(gtk_text_buffer_get_text(buffer, &debut, &fin, TRUE));
    return texte ? texte.get() : "";
}

void OnBtnAnnulerEnvoi(GtkButton*, gpointer) {
    if (courant && courant->envoi)
        courant->envoi->annuler();
}

gboolean OnFermerProgression(GtkWidget*, GdkEvent*, gpointer) {
    // Closing the progress window asks to stop, like "Annuler".
    OnBtnAnnulerEnvoi(nullptr, nullptr);
    return TRUE;
}

void FenetreProgression(EnvoiCourant& e) {
    e.progression = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(e.progression);
    gtk_window_set_title(w, "Envoi du message en cours...");
    gtk_window_set_transient_for(w, GTK_WINDOW(window));
    gtk_window_set_position(w, GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_resizable(w, FALSE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_container_set_border_width(GTK_CONTAINER(w), 12);

    GtkWidget* vBox = gtk_vbox_new(FALSE, 10);
    gtk_container_add(GTK_CONTAINER(w), vBox);
    gtk_box_pack_start(GTK_BOX(vBox), gtk_label_new("Envoi du message en cours..."), FALSE, FALSE,
                       0);
    e.barre = gtk_progress_bar_new();
    gtk_widget_set_size_request(e.barre, 280, -1);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(e.barre), e.part_ecrite);
    gtk_box_pack_start(GTK_BOX(vBox), e.barre, FALSE, FALSE, 0);
    GtkWidget* hBtnBox = gtk_hbutton_box_new();
    gtk_button_box_set_layout(GTK_BUTTON_BOX(hBtnBox), GTK_BUTTONBOX_END);
    GtkWidget* annuler = gtk_button_new_with_label("Annuler");
    gtk_container_add(GTK_CONTAINER(hBtnBox), annuler);
    gtk_box_pack_start(GTK_BOX(vBox), hBtnBox, FALSE, FALSE, 0);

    g_signal_connect(annuler, "clicked", G_CALLBACK(OnBtnAnnulerEnvoi), nullptr);
    g_signal_connect(e.progression, "delete_event", G_CALLBACK(OnFermerProgression), nullptr);
    // The composer is already insensitive; the window is kept modal for the window manager
    // only, so that the composer's own close button still reaches the quit confirmation.
    gtk_window_set_modal(w, TRUE);
    gtk_widget_show_all(e.progression);
    gtk_grab_remove(e.progression);
    gtk_widget_grab_focus(annuler);
}

gboolean MontrerProgression(gpointer) {
    if (!courant)
        return G_SOURCE_REMOVE;
    // Another dialog is up (the quit confirmation): the progress window would cover it. Try
    // again later.
    if (DialoguesOuverts() > 0)
        return G_SOURCE_CONTINUE;
    courant->minuteur = 0;
    FenetreProgression(*courant);
    return G_SOURCE_REMOVE;
}

void MontrerIssue(const smtp::Resultat& resultat) {
    const bool succes = resultat.issue == smtp::Issue::Succes;
    GtkWidget* dialog =
        gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                               GTK_BUTTONS_OK, "%s", succes ? kTexteSucces : kTexteEchec);
    if (!succes && !resultat.cause.empty())
        gtk_message_dialog_format_secondary_text(
            GTK_MESSAGE_DIALOG(dialog), "%s",
            affichage::texte_affichable(resultat.cause, 0, true).c_str());
    LancerDialogue(dialog);
}

// Runs from the main loop once the relay has answered (or the send has failed): the composer
// is given back, then the outcome is told.
gboolean AnnoncerIssue(gpointer) {
    if (!courant)
        return G_SOURCE_REMOVE;
    courant->source_issue = 0;
    if (DialoguesOuverts() > 0) {
        // Told once the dialog the user is answering (the quit confirmation) has closed.
        courant->issue_differee = true;
        return G_SOURCE_REMOVE;
    }
    const smtp::Resultat resultat = courant->resultat;
    // The conversation may still be saying QUIT while the dialog is up; it ends with it. No
    // source of this send may run inside the dialog's loop.
    std::unique_ptr<EnvoiCourant> fini = std::move(courant);
    fini->ArreterSources();
    if (fini->progression) {
        gtk_widget_destroy(fini->progression);
        fini->progression = nullptr;
    }
    if (fini->contenu)
        gtk_widget_set_sensitive(fini->contenu, TRUE);
    MontrerIssue(resultat);
    return FALSE;
}

void OnProgression(double part) {
    if (!courant)
        return;
    courant->part_ecrite = part;
    if (courant->barre)
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(courant->barre), part);
}

void OnFin(const smtp::Resultat& resultat) {
    if (!courant || courant->source_issue)
        return;
    courant->resultat = resultat;
    courant->source_issue = g_idle_add(AnnoncerIssue, nullptr);
}

void ReprendreIssue() {
    if (courant && courant->issue_differee && !courant->source_issue) {
        courant->issue_differee = false;
        courant->source_issue = g_idle_add(AnnoncerIssue, nullptr);
    }
}

} // namespace

void envoie(GtkButton*, gpointer data) {
    if (courant)
        return; // one conversation at a time
    SurFinDialogues(ReprendreIssue);

    mail::Brouillon brouillon;
    brouillon.destinataire = recup_destinataire.texte();
    brouillon.objet = recup_objet.texte();
    brouillon.corps = TexteCorps(GTK_WIDGET(data));

    courant = std::make_unique<EnvoiCourant>();
    // The composer keeps redrawing but takes no input until the outcome is known.
    courant->contenu = gtk_bin_get_child(GTK_BIN(window));
    g_object_add_weak_pointer(G_OBJECT(courant->contenu),
                              reinterpret_cast<gpointer*>(&courant->contenu));
    courant->focus = gtk_window_get_focus(GTK_WINDOW(window));
    if (courant->focus)
        g_object_add_weak_pointer(G_OBJECT(courant->focus),
                                  reinterpret_cast<gpointer*>(&courant->focus));
    gtk_widget_set_sensitive(courant->contenu, FALSE);
    courant->minuteur = g_timeout_add(kDelaiFenetreProgression, MontrerProgression, nullptr);

    courant->envoi = smtp::Envoi::demarrer(smtp::parametres_depuis_environnement(),
                                           std::move(brouillon), OnProgression, OnFin);
}

bool EnvoiEnCours() {
    return courant != nullptr;
}

void AbandonnerEnvoi() {
    courant.reset();
}
