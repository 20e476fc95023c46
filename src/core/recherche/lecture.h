// What the lookup's files share (relais.cpp, lecture.cpp): small readings of names and
// addresses. Not for other folders.
#pragma once

#include "outils/affichage.h"

#include <string>

namespace recherche {

// « texte »
using outils::citer;
// Lower case (UTF-8), without a final dot.
std::string minuscules(const std::string& texte);
// The domain as DNS and URLs take it (IDNA), or empty when it is not a host name.
std::string domaine_ascii(const std::string& domaine);
bool hote_valide(const std::string& hote);
// The part before the last "@" (the whole address when it has none).
std::string partie_locale(const std::string& adresse);

} // namespace recherche
