// Quit confirmation.
#pragma once

#include <gtk/gtk.h>

// Builds, runs and destroys the "Quitter" dialog.
void ConfirmQuit();
// "activate" of the quit menu item.
void ConfirmQuitMenu(GtkMenuItem* item, gpointer data);
// "delete_event" of the composer window: always handled, the toolkit never closes it itself.
gboolean ConfirmQuitDelete(GtkWidget* widget, GdkEvent* event, gpointer data);
// "clicked" of Oui and Non; the user data is the dialog.
void accept_(GtkButton* data1, gpointer data2);
void decline(GtkButton* data1, gpointer data2);
