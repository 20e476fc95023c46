#include "affichage.h"

#include <glib.h>

#include "glib_ptr.h"

namespace affichage {

namespace {

// A character that changes how text around it is laid out or shown, or shows nothing itself.
bool invisible_ou_controle(gunichar u) {
    switch (g_unichar_type(u)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT: // among them the bidirectional controls
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_SURROGATE:
        return true;
    default:
        return false;
    }
}

} // namespace

std::string texte_affichable(std::string_view brut, std::size_t max_caracteres, bool garder_sauts) {
    std::string sortie;
    std::size_t caracteres = 0;
    const char* p = brut.data();
    const char* const fin = brut.data() + brut.size();
    while (p < fin) {
        if (max_caracteres != 0 && caracteres == max_caracteres) {
            sortie += "…";
            break;
        }
        ++caracteres;
        if (*p == '\0') {
            sortie += "[U+0000]";
            ++p;
            continue;
        }
        const gunichar u = g_utf8_get_char_validated(p, fin - p);
        if (u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2)) {
            // Not UTF-8: one byte becomes the replacement character.
            sortie += "\xEF\xBF\xBD";
            ++p;
            continue;
        }
        const char* suivant = g_utf8_next_char(p);
        if (u == '\n' && garder_sauts) {
            sortie += '\n';
        } else if (u == '\t') {
            sortie += ' ';
        } else if (invisible_ou_controle(u)) {
            Chaine code(g_strdup_printf("[U+%04X]", u));
            sortie += code.get();
        } else {
            sortie.append(p, static_cast<std::size_t>(suivant - p));
        }
        p = suivant;
    }
    return sortie;
}

} // namespace affichage
