// Profile dialog.
#pragma once

#include <gtk/gtk.h>

// "activate" handler of "Definir le profil\t\t\tF5".
void ProfilConfig(GtkMenuItem* item, gpointer data);
