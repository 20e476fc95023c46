// A draft file as the next start finds it: damaged, cut short, written by anyone. A draft that
// reads has fields of valid UTF-8 and attached files' paths that a system could name (not
// empty, no NUL) and, written again, reads back the same; one that does not says why. Any three
// texts and any paths written as a draft read back exactly.
//
// An input is the file; split at its NULs, it is also the three fields of a draft, then the
// paths of its attached files (any bytes, as a Linux name).
#include <cstdint>
#include <string>

#include "adaptateurs.h"
#include "verifier.h"

namespace {

bool utf8(const std::string& s) {
    return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

bool memes(const adapte::Brouillon& a, const adapte::Brouillon& b) {
    return a.destinataire == b.destinataire && a.objet == b.objet && a.corps == b.corps &&
           a.pieces == b.pieces;
}

bool chemin_possible(const std::string& chemin) {
    return !chemin.empty() && chemin.find('\0') == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string octets(reinterpret_cast<const char*>(donnees), taille);
    const std::string vue = "entrée " + fuzz::echappe(octets);

    std::string raison;
    if (const auto b = adapte::lire_brouillon(octets, raison)) {
        VERIFIER(utf8(b->destinataire) && utf8(b->objet) && utf8(b->corps),
                 "champ qui n'est pas de l'UTF-8, " + vue);
        for (const std::string& chemin : b->pieces)
            VERIFIER(chemin_possible(chemin), "chemin de fichier joint impossible, " + vue);
        std::string encore;
        const auto relu = adapte::lire_brouillon(adapte::ecrire_brouillon(*b), encore);
        VERIFIER(relu && memes(*relu, *b),
                 "réécrit, il se relit autrement : " + encore + ", " + vue);
    } else {
        VERIFIER(!raison.empty() && utf8(raison), "refus sans raison, " + vue);
    }

    // The same bytes as what a person typed and attached: the composer holds valid UTF-8
    // without NUL, a path any bytes but NUL.
    const std::size_t a = octets.find('\0');
    const std::size_t b = a == std::string::npos ? a : octets.find('\0', a + 1);
    if (b == std::string::npos)
        return 0;
    const std::size_t c = octets.find('\0', b + 1);
    adapte::Brouillon saisi{octets.substr(0, a),
                            octets.substr(a + 1, b - a - 1),
                            octets.substr(b + 1, c == std::string::npos ? c : c - b - 1),
                            {}};
    for (std::size_t debut = c; debut != std::string::npos;) {
        const std::size_t fin = octets.find('\0', debut + 1);
        const std::string chemin =
            octets.substr(debut + 1, fin == std::string::npos ? fin : fin - debut - 1);
        if (!chemin.empty())
            saisi.pieces.push_back(chemin);
        debut = fin;
    }
    if (!utf8(saisi.destinataire) || !utf8(saisi.objet) || !utf8(saisi.corps))
        return 0;
    const auto relu = adapte::lire_brouillon(adapte::ecrire_brouillon(saisi), raison);
    VERIFIER(relu && memes(*relu, saisi),
             "un brouillon écrit ne se relit pas : " + raison + ", " + vue);
    return 0;
}
