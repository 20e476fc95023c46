// The window "Connexion à <fournisseur>": the sign-in to a Microsoft or Google account, in the
// system's browser, for relays that take a token instead of a password.
#pragma once

#include <string>

#include "oauth/client.h"

struct ConnexionObtenue {
    oauth::BilanJetons resultat; // Annule when the person gave up
    oauth::Jetons jetons;        // on Succes
};

// Runs the window modally, transient for the composer, until the sign-in ends or the person
// cancels. It opens the browser on the provider's page without waiting for it, says what is
// happening and shows the link to copy; where the provider has the device grant, it offers to
// sign in from another device with a code instead. `raison` (French, may be empty) says why a
// new sign-in is needed. Without `prendre_focus` (the keyring may be prompting the person), it
// maps without taking the keys.
ConnexionObtenue ConnexionOAuth(const oauth::ReglagesClient& reglages, const std::string& raison,
                                bool prendre_focus = true);
