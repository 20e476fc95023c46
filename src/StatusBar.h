// Status-bar hints shown while the pointer is over a button.
#pragma once

#include <gtk/gtk.h>

extern guint iContextId1; // 0 for the whole run: every hint shares context 0
extern guint iContextId2;

// Handlers of a button's "enter" / "leave" signals; the user data carries the context.
void OnBtnEnvoyer(GtkButton* pButton, gpointer iContextId);
void OnBtnJoindre(GtkButton* pButton, gpointer iContextId);
void OnBtnYesQuit(GtkButton* pButton, gpointer iContextId);
void OnBtnNoQuit(GtkButton* pButton, gpointer iContextId);
void OnBtnAccept(GtkButton* pButton, gpointer iContextId);
void OnBtnDecline(GtkButton* pButton, gpointer iContextId);
void ClearStatus(GtkButton* pButton, gpointer iContextId);

// Pops one hint of the given context; nothing happens when none is shown.
void PopHint(guint context);
// Number of hints on the status bar's stack (the program's own messages not counted).
guint NombreHints();

// A message of the program's own (what became of a send's password, say), in a context of its
// own: the hints' pops never take it down. It replaces the previous one.
void AnnoncerStatut(const char* texte);
// Takes that message down.
void RetirerAnnonce();
// The same, said after the program's message already shown instead of replacing it (what
// start-up has to say: a link, a draft, the spelling dictionary). The whole text is also the
// status bar's tooltip, one message a line, for when the line is too long to show whole.
void AjouterAuStatut(const char* texte);
// Takes that message down if it is still `texte` (it no longer holds).
void RetirerStatut(const char* texte);

// The user data that carries a context, as connected to the handlers above.
inline gpointer ContextData(guint context) {
    return GUINT_TO_POINTER(context);
}
