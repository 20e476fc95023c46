// A mailto: link (or a bare address) from the command line: whatever the bytes, it is refused
// with a reason or taken, never both. What is taken is UTF-8 without NUL; the recipient and the
// subject hold no line break (CR, LF, NEL, U+2028, U+2029) nor any other control character but
// a tab in the subject, at most 50 characters each, so that nothing of the link becomes a
// header of its own; the body has no CR left; what is said as not taken is UTF-8. A link over
// 64 KiB is refused, and so is one asking to attach a file.
//
// An input is the argument.
#include <cstdint>
#include <string>

#include "adaptateurs.h"
#include "verifier.h"

namespace {

void verifier_entete(const std::string& s, bool tab_admis, const std::string& entree) {
    VERIFIER(g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr),
             "pas UTF-8 : " + fuzz::echappe(s) + " de " + entree);
    VERIFIER(g_utf8_strlen(s.c_str(), -1) <= 50, "plus de 50 caractères : " + fuzz::echappe(s));
    for (const char* p = s.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        VERIFIER(c != 0x2028 && c != 0x2029 && c != 0x85 &&
                     (!g_unichar_iscntrl(c) || (tab_admis && c == '\t')),
                 "caractère U+" + std::to_string(c) + " dans " + fuzz::echappe(s) + " de " +
                     entree);
    }
    VERIFIER(s.find('\0') == std::string::npos, "NUL dans " + fuzz::echappe(s));
}

// Whether a query field's name, as written, is "attach" or "attachment" in any case, unencoded.
bool demande_piece_jointe(const std::string& lien) {
    gchar* bas = g_ascii_strdown(lien.c_str(), static_cast<gssize>(lien.size()));
    const std::string s(bas);
    g_free(bas);
    if (s.rfind("mailto:", 0) != 0 || s.find('%') != std::string::npos)
        return false;
    const std::size_t q = s.find('?');
    if (q == std::string::npos)
        return false;
    for (std::size_t i = q; i != std::string::npos; i = s.find('&', i + 1))
        for (const char* nom : {"attach=", "attachment="})
            if (s.compare(i + 1, std::char_traits<char>::length(nom), nom) == 0)
                return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string entree(reinterpret_cast<const char*>(donnees), taille);
    const std::string vue = fuzz::echappe(entree);
    const message::LectureLien l = adapte::lire_lien(entree);
    VERIFIER(l.lien.has_value() == l.refus.empty(), "pris et refusé à la fois : " + vue);
    if (taille > 64 * 1024)
        VERIFIER(!l.lien, "plus de 64 Kio pris");
    if (demande_piece_jointe(entree) && entree.size() <= 64 * 1024 &&
        g_utf8_validate(entree.data(), static_cast<gssize>(entree.size()), nullptr))
        VERIFIER(!l.lien, "pièce jointe prise : " + vue);
    if (!l.lien)
        return 0;
    verifier_entete(l.lien->destinataire, false, vue);
    if (l.lien->objet)
        verifier_entete(*l.lien->objet, true, vue);
    if (l.lien->corps) {
        const std::string& c = *l.lien->corps;
        VERIFIER(g_utf8_validate(c.data(), static_cast<gssize>(c.size()), nullptr) &&
                     c.find('\0') == std::string::npos && c.find('\r') == std::string::npos,
                 "corps " + fuzz::echappe(c) + " de " + vue);
    }
    for (const std::string& n : l.lien->non_repris)
        VERIFIER(g_utf8_validate(n.data(), static_cast<gssize>(n.size()), nullptr),
                 "non repris pas UTF-8 : " + fuzz::echappe(n));
    return 0;
}
