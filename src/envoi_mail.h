// The "Envoyer" button: sends the composed message and tells the user the outcome.
#pragma once

#include <gtk/gtk.h>

// "clicked" handler of "Envoyer"; the user data is the body view.
void envoie(GtkButton* pWidget, gpointer data);
// True while a message is being sent.
bool EnvoiEnCours();
// Stops a send in progress without any dialog (used when the program quits).
void AbandonnerEnvoi();
