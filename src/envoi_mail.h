// The "Envoyer" button: sends the composed message and tells the user the outcome. When the
// relay wants a login, the password comes from this run, the keyring or the user, in that order.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "reglages/relais.h"
#include "outils/secret.h"

// "clicked" handler of "Envoyer"; the user data is the body view.
void envoie(GtkButton* pWidget, gpointer data);
// True while a message is being sent.
bool EnvoiEnCours();
// Stops a send in progress without any dialog (used when the program quits).
void AbandonnerEnvoi();

// The keyring did not keep a sign-in to `fournisseur` (why: `raison`): told like a password it
// did not store, with the outcome of the send under way, else on the status bar.
void ConnexionNonGardee(const std::string& fournisseur, const std::string& raison);

// The relay settings a send would read now.
reglages::Parametres ParametresEnvoi();
// The sending password typed during this run for these settings; empty when none is known.
Secret MotDePasseConnu(const reglages::Parametres& parametres);
// The relay refused the password of these settings during this run: the keyring's is not
// used again before the person has typed it anew.
bool MotDePasseARedemander(const reglages::Parametres& parametres);

// For the tests only: where each send reads its relay settings (nullptr: the environment and
// the settings files, as reglages::parametres_depuis_environnement).
void SourceParametresEnvoi(reglages::Parametres (*source)());
