// What the lookup's files share (relais.cpp, lecture.cpp): small readings of names and
// addresses. Not for other folders.
#pragma once

#include "outils/affichage.h"

#include <string>

#include "fournisseurs/table.h"

namespace recherche {

// The providers table's readings of names, ports and security serve the other sources too.
using fournisseurs::domaine_de;
using fournisseurs::hote_valide;
using fournisseurs::lire_port;
using fournisseurs::lire_securite;
using fournisseurs::minuscules;
using fournisseurs::port_par_defaut;

// « texte »
using outils::citer;
// The domain as DNS and URLs take it (IDNA), or empty when it is not a host name.
std::string domaine_ascii(const std::string& domaine);
// The part before the last "@" (the whole address when it has none).
std::string partie_locale(const std::string& adresse);

} // namespace recherche
