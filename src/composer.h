// The composer window.
#pragma once

#include <gtk/gtk.h>

// Builds the composer window with its menus and fields, sets the process-wide references and
// connects every handler. The window is not shown yet.
GtkWidget* FenetreComposition();

// The recipient field holds an address cut at its length limit (pasted or typed longer), not
// edited since: "Envoyer" refuses it.
bool DestinataireCoupe();

// Sets the locale from the environment, asking for French messages where the system has them:
// GTK's own texts (the quit item, the dialogs' buttons) and the system's reasons (a refused
// connection) are then French like the rest of the window, whatever the session's language.
// Number and date formats stay the user's; a user already running in French keeps their choice.
// Call before gtk_init, which is kept from setting the locale again.
void ParlerFrancais();
