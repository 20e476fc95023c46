// Text from outside made fit for a dialog: whatever the bytes, the result is valid UTF-8 with
// no control character (but a kept line feed), no bidirectional embedding, override or
// isolate, no other invisible format character and no line or paragraph separator; plain
// printable ASCII is left as it is; the result is already fit (doing it again changes nothing);
// a cut text is the start of the whole one, followed by "…". The same text quoted as typed in a
// field holds the same, its control characters (line feeds too) shown as Control Pictures.
//
// An input is one byte (bit 0: keep line feeds; bits 1-7: the character limit, 0 for none),
// then the text.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "adaptateurs.h"
#include "verifier.h"

namespace {

bool interdit(gunichar u, bool garder_sauts) {
    if (u == '\n') {
        return !garder_sauts;
    }
    if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) {
        return true; // C0, DEL, C1
    }
    if ((u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069)) {
        return true;
    }
    switch (g_unichar_type(u)) {
    case G_UNICODE_FORMAT:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return false;
    }
}

// Characters as the function counts them: a byte that is not UTF-8 is one.
std::size_t caracteres(std::string_view s) {
    std::size_t n = 0;
    for (const char* p = s.data(); p < s.data() + s.size(); ++n) {
        const gunichar u = g_utf8_get_char_validated(p, s.data() + s.size() - p);
        p = (u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2) || *p == '\0')
                ? p + 1
                : g_utf8_next_char(p);
    }
    return n;
}

// Every character of `s` may be shown; returns how many line feeds it keeps.
std::size_t verifier_caracteres(const std::string& s, bool garder_sauts, const std::string& vue) {
    VERIFIER(g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr),
             "UTF-8 invalide : " + fuzz::echappe(s) + ", " + vue);
    std::size_t sauts = 0;
    for (const char* p = s.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar u = g_utf8_get_char(p);
        VERIFIER(!interdit(u, garder_sauts),
                 "U+" + std::to_string(u) + " dans " + fuzz::echappe(s) + ", " + vue);
        sauts += u == '\n' ? 1 : 0;
    }
    return sauts;
}

// A cut text is the start of the whole one, then "…"; an uncut one is the whole one.
void verifier_coupe(const std::string& s, const std::string& entier, bool coupe,
                    const std::string& vue) {
    if (!coupe) {
        VERIFIER(s == entier, "la limite a changé le texte, " + vue);
        return;
    }
    const std::string debut = s.size() >= 3 ? s.substr(0, s.size() - 3) : std::string();
    VERIFIER(s.size() >= 3 && s.compare(s.size() - 3, 3, "…") == 0 &&
                 entier.compare(0, debut.size(), debut) == 0,
             "coupé en " + fuzz::echappe(s) + " au lieu du début de " + fuzz::echappe(entier) +
                 " et «\u00a0…\u00a0», " + vue);
}

// The typed field's rule: C0 controls and DEL become U+2400 + c and U+2421.
void verifier_saisie(std::string_view brut, std::size_t max, bool coupe, const std::string& vue) {
    const std::string s = adapte::saisie_affichable(brut, max);
    verifier_caracteres(s, false, vue);
    verifier_coupe(s, max == 0 ? s : adapte::saisie_affichable(brut, 0), coupe, vue);
    const bool controle = std::any_of(brut.begin(), brut.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    VERIFIER(coupe || !controle || s.find("\xE2\x90") != std::string::npos,
             "caractère de contrôle sans son symbole : " + fuzz::echappe(s) + ", " + vue);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    if (taille == 0) {
        return 0;
    }
    const bool garder_sauts = (donnees[0] & 1) != 0;
    const std::size_t max = donnees[0] >> 1;
    const std::string_view brut(reinterpret_cast<const char*>(donnees) + 1, taille - 1);
    const std::string vue =
        "entrée " + fuzz::echappe(std::string(reinterpret_cast<const char*>(donnees), taille));

    const std::string s = adapte::affichable(brut, max, garder_sauts);
    const std::size_t sauts = verifier_caracteres(s, garder_sauts, vue);
    const bool coupe = max != 0 && caracteres(brut) > max;
    verifier_coupe(s, max == 0 ? s : adapte::affichable(brut, 0, garder_sauts), coupe, vue);
    verifier_saisie(brut, max, coupe, vue);

    std::size_t sauts_bruts = 0;
    bool imprimable = true;
    for (unsigned char c : brut) {
        sauts_bruts += c == '\n' ? 1 : 0;
        imprimable = imprimable && ((c >= 0x20 && c < 0x7f) || (c == '\n' && garder_sauts));
    }
    VERIFIER(!garder_sauts || coupe || sauts == sauts_bruts, "saut de ligne perdu, " + vue);
    VERIFIER(!imprimable || coupe || s == brut,
             "ASCII imprimable changé en " + fuzz::echappe(s) + ", " + vue);
    VERIFIER(adapte::affichable(s, 0, garder_sauts) == s,
             "pas stable : " + fuzz::echappe(s) + " devient " +
                 fuzz::echappe(adapte::affichable(s, 0, garder_sauts)) + ", " + vue);
    return 0;
}
