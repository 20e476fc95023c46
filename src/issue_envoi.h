// The dialog that tells how a send ended: a headline, then what caused it and what to do next.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include "transport/envoi.h"

// What the window knows when a send ends.
struct IssueEnvoi {
    smtp::Resultat resultat;
    smtp::Etape etape = smtp::Etape::Connexion; // the last step the conversation reached
    bool relais_choisi = true;                  // false: the person never chose a relay
    std::uint64_t taille_max = 0;               // what the relay accepts (SIZE), 0: unknown
    std::string enregistrement;    // why the password (or the sign-in) was not kept in the keyring
    std::string fournisseur_oauth; // an OAuth 2.0 account: its provider ("Microsoft"), else ""
};

struct Annonce {
    GtkMessageType type = GTK_MESSAGE_WARNING;
    std::string titre;      // the headline
    std::string secondaire; // cause, next step, and what became of the password
};

// The words of the dialog, decided from one table of outcomes.
Annonce AnnonceIssue(const IssueEnvoi& issue);

// Runs the outcome dialog, transient for the composer, until the person dismisses it. Shown
// without taking the focus when `prendre_focus` is false (a keyring prompt may be up).
void MontrerIssue(const IssueEnvoi& issue, bool prendre_focus);
