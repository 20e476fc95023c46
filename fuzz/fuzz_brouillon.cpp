// A draft file as the next start finds it: damaged, cut short, written by anyone. A draft that
// reads has fields of valid UTF-8 and, written again, reads back the same; one that does not
// says why. Any three texts written as a draft read back exactly.
//
// An input is the file; split at its first two NULs, it is also the three fields of a draft.
#include <cstdint>
#include <string>

#include "adaptateurs.h"
#include "verifier.h"

namespace {

bool utf8(const std::string& s) {
    return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

bool memes(const adapte::Brouillon& a, const adapte::Brouillon& b) {
    return a.destinataire == b.destinataire && a.objet == b.objet && a.corps == b.corps;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string octets(reinterpret_cast<const char*>(donnees), taille);
    const std::string vue = "entrée " + fuzz::echappe(octets);

    std::string raison;
    if (const auto b = adapte::lire_brouillon(octets, raison)) {
        VERIFIER(utf8(b->destinataire) && utf8(b->objet) && utf8(b->corps),
                 "champ qui n'est pas de l'UTF-8, " + vue);
        std::string encore;
        const auto relu = adapte::lire_brouillon(adapte::ecrire_brouillon(*b), encore);
        VERIFIER(relu && memes(*relu, *b),
                 "réécrit, il se relit autrement : " + encore + ", " + vue);
    } else {
        VERIFIER(!raison.empty() && utf8(raison), "refus sans raison, " + vue);
    }

    // The same bytes as what a person typed: the composer holds valid UTF-8 without NUL.
    const std::size_t a = octets.find('\0');
    const std::size_t b = a == std::string::npos ? a : octets.find('\0', a + 1);
    if (b == std::string::npos)
        return 0;
    const adapte::Brouillon saisi{octets.substr(0, a), octets.substr(a + 1, b - a - 1),
                                  octets.substr(b + 1)};
    if (!utf8(saisi.destinataire) || !utf8(saisi.objet) || !utf8(saisi.corps) ||
        saisi.corps.find('\0') != std::string::npos)
        return 0;
    const auto relu = adapte::lire_brouillon(adapte::ecrire_brouillon(saisi), raison);
    VERIFIER(relu && memes(*relu, saisi),
             "un brouillon écrit ne se relit pas : " + raison + ", " + vue);
    return 0;
}
