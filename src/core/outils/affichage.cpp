// Outside text made safe for a dialog: broken UTF-8, control and invisible characters shown, long
// text cut.
#include "outils/affichage.h"

#include <glib.h>

#include "outils/glib_ptr.h"

namespace outils {

namespace {

// A character that changes how text around it is laid out or shown, or shows nothing itself.
bool invisible_ou_controle(gunichar u, Regle regle) {
    switch (g_unichar_type(u)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT: // among them the bidirectional controls
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
        return true;
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_SURROGATE:
        return regle != Regle::Saisie; // what was typed is quoted as typed
    default:
        return false;
    }
}

void ajouter_caractere(gunichar u, std::string& sortie) {
    char octets[6];
    sortie.append(octets, static_cast<std::size_t>(g_unichar_to_utf8(u, octets)));
}

// Appends the valid character `u`, spelt `octets` in the text, as `regle` shows it.
void ajouter(gunichar u, std::string_view octets, Regle regle, std::string& sortie) {
    if (regle == Regle::Saisie && (u < 0x20 || u == 0x7f)) {
        ajouter_caractere(u == 0x7f ? 0x2421 : 0x2400 + u, sortie); // "␡", "␀"…"␟"
    } else if (u == '\n' && regle == Regle::Lignes) {
        sortie += '\n';
    } else if (u == '\t') {
        sortie += ' ';
    } else if (invisible_ou_controle(u, regle)) {
        Chaine code(g_strdup_printf("[U+%04X]", u));
        sortie += code.get();
    } else {
        sortie += octets;
    }
}

} // namespace

std::string texte_affichable(std::string_view brut, std::size_t max_caracteres, Regle regle) {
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
        const gunichar u = *p == '\0' ? 0 : g_utf8_get_char_validated(p, fin - p);
        if (u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2)) {
            // Not UTF-8: one byte becomes the replacement character.
            sortie += "\xEF\xBF\xBD";
            ++p;
            continue;
        }
        const char* suivant = u == 0 ? p + 1 : g_utf8_next_char(p);
        ajouter(u, std::string_view(p, static_cast<std::size_t>(suivant - p)), regle, sortie);
        p = suivant;
    }
    return sortie;
}

std::string citer(std::string_view texte, std::size_t max_caracteres) {
    return "«\u00a0" + texte_affichable(texte, max_caracteres) + "\u00a0»";
}

} // namespace outils
