// Text from outside the program (the relay's replies, environment values, the system's reasons)
// made safe to show in a dialog. No GTK.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace affichage {

// Valid UTF-8 (a byte that is not becomes U+FFFD); control characters, bidirectional
// embeddings, overrides and isolates (U+202A–U+202E, U+2066–U+2069) and other invisible
// format characters shown as "[U+XXXX]", so that nothing can reorder or hide what the user
// reads. Line feeds are kept when `garder_sauts` (a cause of several lines), else shown too.
// Cut after `max_caracteres` characters with "…" (0: no limit).
std::string texte_affichable(std::string_view brut, std::size_t max_caracteres = 0,
                             bool garder_sauts = false);

} // namespace affichage
