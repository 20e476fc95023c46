// Quick configuration dialog and the Apply / Cancel actions shared with the profile dialog.
#pragma once

#include <gtk/gtk.h>

// "activate" handler of "Configuration rapide\tF4".
void FastConfig(GtkMenuItem* item, gpointer data);
// "clicked" handlers of Apply and Cancel; the user data is the dialog.
void save(GtkButton* data1, gpointer data);
void quit(GtkButton* data1, gpointer data);
