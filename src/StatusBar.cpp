// The status bar: the hints of the buttons under the pointer, and the program's own messages.
#include "StatusBar.h"

#include "variable.h"
#include "widgets_communs.h"

#include <string>

guint iContextId1 = 0;
guint iContextId2 = 0;

namespace {

bool annonce_affichee = false; // a message of AnnoncerStatut is on the stack
std::string annonces;          // the messages AjouterAuStatut put together, one a line

void PushHint(gpointer iContextId, const char* texte) {
    if (pStatusBar)
        gtk_statusbar_push(GTK_STATUSBAR(pStatusBar), GPOINTER_TO_UINT(iContextId), texte);
}

} // namespace

void OnBtnEnvoyer(GtkButton*, gpointer iContextId) {
    PushHint(iContextId, "Envoyer votre message");
}
void OnBtnJoindre(GtkButton*, gpointer iContextId) {
    PushHint(iContextId, "Joindre un fichier au message");
}
void OnBtnYesQuit(GtkButton*, gpointer iContextId) {
    PushHint(iContextId, "Quitter le programme");
}
void OnBtnNoQuit(GtkButton*, gpointer iContextId) {
    PushHint(iContextId, "Revenir au programme");
}
void OnBtnAccept(GtkButton*, gpointer iContextId) {
    PushHint(iContextId, "Enregistrer vos parametres");
}
void OnBtnDecline(GtkButton*, gpointer iContextId) {
    PushHint(iContextId, "Annuler les modifications");
}

void PopHint(guint context) {
    // gtk_statusbar_pop on an empty stack is already a no-op.
    if (pStatusBar)
        gtk_statusbar_pop(GTK_STATUSBAR(pStatusBar), context);
}

guint NombreHints() {
    const guint messages = pStatusBar ? g_slist_length(GTK_STATUSBAR(pStatusBar)->messages) : 0;
    // An announcement sits on the same stack, so it comes off the count: one announcement and two
    // hints give 3 - 1 = 2.
    return messages - (annonce_affichee ? 1 : 0);
}

void AnnoncerStatut(const char* texte) {
    if (!pStatusBar)
        return;
    GtkStatusbar* barre = GTK_STATUSBAR(pStatusBar);
    const guint contexte = gtk_statusbar_get_context_id(barre, "messages du programme");
    gtk_statusbar_remove_all(barre, contexte);
    gtk_statusbar_push(barre, contexte, texte);
    annonce_affichee = true;
    // Said to a screen reader too: the program's own messages are results, the hints are not.
    FaireEntendre(barre->label);
    annonces = texte;
    gtk_widget_set_tooltip_text(pStatusBar, nullptr);
}

void AjouterAuStatut(const char* texte) {
    if (!pStatusBar)
        return;
    std::string tous =
        annonce_affichee && !annonces.empty() ? annonces + "\n" + texte : std::string(texte);
    std::string ligne = tous;
    for (char& c : ligne)
        if (c == '\n')
            c = ' ';
    AnnoncerStatut(ligne.c_str());
    annonces = tous;
    gtk_widget_set_tooltip_text(pStatusBar, tous.c_str());
}

void RetirerAnnonce() {
    if (!pStatusBar || !annonce_affichee)
        return;
    GtkStatusbar* barre = GTK_STATUSBAR(pStatusBar);
    gtk_statusbar_remove_all(barre, gtk_statusbar_get_context_id(barre, "messages du programme"));
    annonce_affichee = false;
}

void RetirerStatut(const char* texte) {
    if (annonce_affichee && annonces == texte)
        RetirerAnnonce();
}

void ClearStatus(GtkButton*, gpointer iContextId) {
    PopHint(GPOINTER_TO_UINT(iContextId));
}
