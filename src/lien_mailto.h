// A mailto: link (or an address) given on the command line, put in the composer's fields.
#pragma once

#include <string>

// The fields filled from `argument` (see message::lire_lien); what the window cannot hold, or
// why the link was refused, said on the status bar. True when the link's message took the
// window; false when it was refused (the window is then a new message as without a link).
bool OuvrirLien(const std::string& argument);

// The command line after GTK took its options: no argument, or one link. True when a link's
// message took the window. Arguments after the first are said, not taken.
bool OuvrirLigneDeCommande(int argc, char** argv);

// The status-bar texts' beginnings.
extern const char* const kDebutRefusLien; // "Lien refusé : "
extern const char* const kDebutNonRepris; // "Non repris du lien : "
