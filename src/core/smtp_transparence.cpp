// SMTP's transparency over memchr and memcpy: a line is copied in one piece, and only its end
// and its first byte are looked at on their own.
#include "smtp_transparence.h"

#include <algorithm>
#include <cstring>

namespace smtp {

Transparence::Bilan Transparence::filtrer(std::string_view texte, char* sortie, std::size_t place) {
    const char* const s = texte.data();
    const std::size_t t = texte.size();
    // Each byte taken writes at least one, but for the LF of a CR LF, whose CR wrote two (in
    // this call, or in the one before for an LF in front): no more than `place` + 1 bytes can
    // be taken, and the search for CRs (rare) stays within them.
    const std::size_t fenetre = place < t ? place + 1 : t;
    std::size_t cr = 0; // the next CR from there on, or `fenetre`
    bool cr_connu = false;
    Bilan b;
    while (b.lus < t && b.ecrits < place) {
        const std::size_t i = b.lus;
        const std::size_t reste = place - b.ecrits;
        if (apres_cr_) {
            apres_cr_ = false;
            if (s[i] == '\n') {
                ++b.lus; // the CR has written the line end
                continue;
            }
        }
        if (s[i] == '\n' || s[i] == '\r' || (debut_de_ligne_ && s[i] == '.')) {
            if (reste < 2) {
                break;
            }
            const bool fin_de_ligne = s[i] != '.';
            sortie[b.ecrits] = fin_de_ligne ? '\r' : '.';
            sortie[b.ecrits + 1] = fin_de_ligne ? '\n' : '.';
            b.ecrits += 2;
            ++b.lus;
            apres_cr_ = s[i] == '\r';
            debut_de_ligne_ = fin_de_ligne;
            continue;
        }
        debut_de_ligne_ = false;
        // The rest of the line, as far as the room allows.
        if (!cr_connu || cr < i) {
            const void* p = std::memchr(s + i, '\r', fenetre - i);
            cr = p != nullptr ? static_cast<std::size_t>(static_cast<const char*>(p) - s) : fenetre;
            cr_connu = true;
        }
        std::size_t fin = std::min({t, i + reste, cr});
        if (const void* lf = std::memchr(s + i, '\n', fin - i)) {
            fin = static_cast<std::size_t>(static_cast<const char*>(lf) - s);
        }
        std::memcpy(sortie + b.ecrits, s + i, fin - i);
        b.ecrits += fin - i;
        b.lus = fin;
    }
    return b;
}

void Transparence::ajouter(std::string_view texte, std::string& sortie) {
    while (!texte.empty()) {
        // At most twice as long: every byte a line end or a leading dot.
        const std::size_t base = sortie.size();
        const std::size_t morceau = std::min<std::size_t>(texte.size(), 1 << 20);
        sortie.resize(base + 2 * morceau);
        const Bilan b = filtrer(texte.substr(0, morceau), &sortie[base], 2 * morceau);
        sortie.resize(base + b.ecrits);
        texte.remove_prefix(b.lus);
    }
}

} // namespace smtp
