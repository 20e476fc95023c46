// SMTP's transparency over memchr and memcpy: a line is copied in one piece, and only its end
// and its first byte are looked at on their own.
#include "smtp_transparence.h"

#include <algorithm>
#include <cstring>

namespace smtp {

namespace {

// The next CR at or after a place of the text, within its first `fenetre` bytes (`fenetre`
// when there is none), searched again only once passed: CRs are rare.
struct ProchainCr {
    const char* s;
    std::size_t fenetre;
    std::size_t cr = 0;
    bool connu = false;

    std::size_t depuis(std::size_t i) {
        if (!connu || cr < i) {
            const void* p = std::memchr(s + i, '\r', fenetre - i);
            cr = p != nullptr ? static_cast<std::size_t>(static_cast<const char*>(p) - s) : fenetre;
            connu = true;
        }
        return cr;
    }
};

} // namespace

void Transparence::paire(char c, char* sortie) {
    const bool fin_de_ligne = c != '.';
    sortie[0] = fin_de_ligne ? '\r' : '.';
    sortie[1] = fin_de_ligne ? '\n' : '.';
    apres_cr_ = c == '\r';
    debut_de_ligne_ = fin_de_ligne;
}

Transparence::Bilan Transparence::filtrer(std::string_view texte, char* sortie, std::size_t place) {
    const char* const s = texte.data();
    const std::size_t t = texte.size();
    // Each byte taken writes at least one, but for the LF of a CR LF, whose CR wrote two (in
    // this call, or in the one before for an LF in front): no more than `place` + 1 bytes can
    // be taken, and the search for CRs stays within them.
    ProchainCr cr{s, place < t ? place + 1 : t};
    Bilan b;
    while (b.lus < t && b.ecrits < place) {
        const std::size_t i = b.lus;
        if (apres_cr_) {
            apres_cr_ = false;
            if (s[i] == '\n') {
                ++b.lus; // the CR has written the line end
                continue;
            }
        }
        if (s[i] == '\n' || s[i] == '\r' || (debut_de_ligne_ && s[i] == '.')) {
            if (place - b.ecrits < 2) {
                break;
            }
            paire(s[i], sortie + b.ecrits);
            b.ecrits += 2;
            ++b.lus;
            continue;
        }
        debut_de_ligne_ = false;
        // The rest of the line, as far as the room allows.
        std::size_t fin = std::min({t, i + (place - b.ecrits), cr.depuis(i)});
        if (const void* lf = std::memchr(s + i, '\n', fin - i)) {
            fin = static_cast<std::size_t>(static_cast<const char*>(lf) - s);
        }
        std::copy(s + i, s + fin, sortie + b.ecrits);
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
