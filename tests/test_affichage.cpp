// Text from outside shown in a dialog: nothing in it may reorder or hide what the user reads.
#include "outils/affichage.h"

#include <gtest/gtest.h>

namespace {

// Runs a table of raw texts through outils::texte_affichable and compares each result with the
// exact text expected. Direction overrides and control characters must come out as visible
// [U+XXXX] marks, and invalid UTF-8 bytes as replacement characters.
struct Cas {
    const char* nom;
    std::string brut;
    // 0 means no limit. Otherwise characters are counted, not bytes: "ééééé" with 2 keeps two
    // letters, four bytes, and the ellipsis comes on top.
    std::size_t max;
    bool sauts;
    std::string attendu;
};

TEST(TexteAffichable, Table) {
    const Cas cas[] = {
        {"ascii", "550 5.1.1 inconnu", 0, false, "550 5.1.1 inconnu"},
        {"accents", "Connexion refusée", 0, false, "Connexion refusée"},
        // "exe.txt" written backwards after an override would read "txt.exe".
        {"rlo", "fichier\u202Etxt.exe", 0, false, "fichier[U+202E]txt.exe"},
        {"lre_pdf", "a\u202Ab\u202Cc", 0, false, "a[U+202A]b[U+202C]c"},
        {"isolats", "\u2066x\u2067y\u2068z\u2069", 0, false, "[U+2066]x[U+2067]y[U+2068]z[U+2069]"},
        {"controles", std::string("a\rb\x1b[31m\x7f", 9), 0, false,
         "a[U+000D]b[U+001B][31m[U+007F]"},
        {"nul", std::string("a\0b", 3), 0, false, "a[U+0000]b"},
        {"saut_garde", "ligne 1\nligne 2", 0, true, "ligne 1\nligne 2"},
        {"saut_montre", "ligne 1\nligne 2", 0, false, "ligne 1[U+000A]ligne 2"},
        {"tab", "a\tb", 0, false, "a b"},
        {"utf8_invalide", "a\xff\xc3(b", 0, false, "a\xEF\xBF\xBD\xEF\xBF\xBD(b"},
        {"separateur_ligne", "a\u2028b", 0, false, "a[U+2028]b"},
        {"coupe", "abcdef", 3, false, "abc…"},
        {"coupe_multioctet", "ééééé", 2, false, "éé…"},
        {"vide", "", 0, false, ""},
    };
    for (const Cas& c : cas) {
        // EXPECT rather than ASSERT, so one failing row does not hide the next; the name tells
        // which.
        EXPECT_EQ(outils::texte_affichable(c.brut, c.max, c.sauts), c.attendu) << c.nom;
    }
}

} // namespace
