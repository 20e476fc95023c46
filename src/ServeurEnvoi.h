// The "Serveur d'envoi" dialog: where mail goes, set up from the person's address. It fills
// its fields from relais.conf, looks the provider's settings up, tests the server and writes
// relais.conf.
#pragma once

#include <gtk/gtk.h>

// "activate" handler of "Serveur d'envoi…".
void ServeurEnvoi(GtkMenuItem* item, gpointer data);
