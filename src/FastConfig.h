// Quick configuration dialog and the Apply / Cancel actions shared with the profile dialog.
#pragma once

#include <gtk/gtk.h>

// "activate" handler of "Configuration rapide\tF4".
void FastConfig(GtkMenuItem* item, gpointer data);
// "clicked" handlers of Apply and Cancel; the user data is the dialog.
void save(GtkButton* data1, gpointer data);
void quit(GtkButton* data1, gpointer data);

// A settings caption: `texte` bold and underlined in black Times New Roman 10, with the size
// request of LegendeFormulaire.
GtkWidget* LegendeReglages(const char* texte, int largeur, int hauteur);
// Apply then Cancel in a horizontal box, wired to `appliquer` (`save` unless told otherwise)
// and `quit` on `dialog` and to their hints. Shared by the settings dialogs.
GtkWidget* BoutonsReglages(GtkWidget* dialog, GCallback appliquer = G_CALLBACK(save));
// Runs a settings dialog modally; afterwards an address that Apply could not store is told to
// the user.
void ExecuterReglages(GtkWidget* dialog);
