// Text from outside the program (the relay's replies, environment values, the system's reasons,
// what the user typed) made safe to show in a dialog. No GTK.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace outils {

// How characters that cannot be shown as they are get written.
enum class Regle {
    // A line of a dialog: a tab becomes a space, control characters "[U+XXXX]".
    Ligne,
    // The same, but line feeds are kept (a cause of several lines).
    Lignes,
    // A field the user typed, quoted in a refusal: C0 controls and DEL become the symbols of
    // Unicode's Control Pictures ("␊" for a pasted line feed, "␉" for a tab), so that the user
    // recognises what was pasted.
    Saisie,
};

// Valid UTF-8 (a byte that is not becomes U+FFFD); control characters, bidirectional
// embeddings, overrides and isolates (U+202A–U+202E, U+2066–U+2069) and other invisible
// format characters shown as "[U+XXXX]" (or as `regle` says), so that nothing can reorder or
// hide what the user reads. Cut after `max_caracteres` characters with "…" (0: no limit).
std::string texte_affichable(std::string_view brut, std::size_t max_caracteres = 0,
                             Regle regle = Regle::Ligne);

// The former spelling: `garder_sauts` is Regle::Lignes.
inline std::string texte_affichable(std::string_view brut, std::size_t max_caracteres,
                                    bool garder_sauts) {
    return texte_affichable(brut, max_caracteres, garder_sauts ? Regle::Lignes : Regle::Ligne);
}

// A value quoted in a French sentence, « like this », made safe to show (texte_affichable, cut
// after `max_caracteres`). The spaces inside the quotes do not break: a quote never ends a line
// on its own.
std::string citer(std::string_view texte, std::size_t max_caracteres = 200);

} // namespace outils
