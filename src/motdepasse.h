// The relay password dialog: asked when neither this run nor the keyring knows the password.
#pragma once

#include <string>

#include "outils/secret.h"

struct MotDePasseSaisi {
    bool valide = false;      // "Valider", or Return in the field
    bool enregistrer = false; // "Enregistrer dans le trousseau" was ticked
    Secret mot_de_passe;      // what was typed, when validated
};

struct DemandeMotDePasse {
    std::string utilisateur, hote;
    bool avec_trousseau = false; // a keyring answered: the check box shows
    std::string raison;          // why it is asked, above the field ("" for none)
    // False while another program's window (the keyring's prompt) may be taking the person's
    // keys: the dialog then shows without taking the focus from it.
    bool prendre_focus = true;
};

// Runs the dialog modally, transient for the composer, until the user answers. The field
// starts empty and is cleared before the dialog goes away: the typed text is left only in the
// returned Secret.
MotDePasseSaisi DemanderMotDePasse(const DemandeMotDePasse& demande);
