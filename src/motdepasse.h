// The relay password dialog: asked when neither this run nor the keyring knows the password.
#pragma once

#include <string>

#include "secret.h"

struct MotDePasseSaisi {
    bool valide = false;      // "Valider", or Return in the field
    bool enregistrer = false; // "Enregistrer dans le trousseau" was ticked
    Secret mot_de_passe;      // what was typed, when validated
};

// Runs the dialog modally, transient for the composer, until the user answers. The check box
// shows only when `avec_trousseau` (a keyring answered). The field is cleared before the
// dialog goes away: the typed text is left only in the returned Secret.
MotDePasseSaisi DemanderMotDePasse(const std::string& utilisateur, const std::string& hote,
                                   bool avec_trousseau);
