// The window "Messages envoyés…" of the "Fichier" menu: the record of sent messages.
#pragma once

#include <gtk/gtk.h>

// "activate" handler of the menu entry: builds the window and runs it modally.
void MessagesEnvoyes(GtkMenuItem* item, gpointer data);
