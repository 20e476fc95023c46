// SMTP's transparency a line at a time: a line is found with memchr and copied in one piece, and
// only its end and its first byte are looked at on their own.
#include "smtp/transparence.h"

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

// Copies the text from `debut` towards `fin` to `sortie`, up to its first line end (CR or LF)
// or `fin`, and returns where it stopped: memchr finds the LF and `cr` the CR.
std::size_t copier_ligne(const char* s, std::size_t debut, std::size_t fin, ProchainCr& cr,
                         char* sortie) {
    std::size_t arret = std::min(fin, cr.depuis(debut));
    if (const void* p = std::memchr(s + debut, '\n', arret - debut)) {
        arret = static_cast<std::size_t>(static_cast<const char*>(p) - s);
    }
    std::copy(s + debut, s + arret, sortie);
    return arret;
}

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
        const std::size_t fin =
            copier_ligne(s, i, std::min(t, i + (place - b.ecrits)), cr, sortie + b.ecrits);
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

namespace {

constexpr std::string_view kFinDonnees = ".\r\n";
constexpr std::size_t kTampon = std::size_t{64} * 1024;

} // namespace

std::uint64_t Donnees::taille(const message::Redaction& redaction) {
    return redaction.taille() + redaction.lignes_a_point() + kFinDonnees.size();
}

std::size_t Donnees::produire(message::Redaction& redaction, char* destination, std::size_t place) {
    std::size_t n = 0;
    while (n < place && !message_fini_) {
        if (lu_ == plein_) {
            tampon_.resize(kTampon);
            plein_ = redaction.produire(tampon_.data(), tampon_.size());
            lu_ = 0;
            if (plein_ == 0 && !redaction.echec().empty()) {
                return n; // an attached file changed: no end of data, the relay keeps nothing
            }
            if (plein_ == 0) {
                message_fini_ = true;
                tampon_ = std::vector<char>();
                break;
            }
        }
        const Transparence::Bilan b = transparence_.filtrer(
            std::string_view(tampon_.data() + lu_, plein_ - lu_), destination + n, place - n);
        if (b.lus == 0) {
            return n; // no room for a doubled dot or a line end: the next call goes on
        }
        n += b.ecrits;
        lu_ += b.lus;
    }
    if (message_fini_) {
        const std::size_t k = std::min(kFinDonnees.size() - fin_ecrite_, place - n);
        std::memcpy(destination + n, kFinDonnees.data() + fin_ecrite_, k);
        fin_ecrite_ += k;
        n += k;
    }
    return n;
}

std::string donnees_de(const message::MessagePret& message) {
    std::string donnees;
    donnees.reserve(message.donnees.size() + message.lignes_a_point + kFinDonnees.size());
    Transparence().ajouter(message.donnees, donnees);
    donnees += kFinDonnees;
    return donnees;
}

void Restitution::ajouter(std::string_view d, std::string& sortie) {
    std::size_t i = 0;
    while (i < d.size() && !fin_) {
        if (point_) {
            point_ = false;
            if (d[i] != '.') {
                fin_ = true; // ".\r\n": the end of data, which is not the message's
                return;
            }
            sortie += '.';
            ++i;
            debut_de_ligne_ = false;
            continue;
        }
        if (debut_de_ligne_ && d[i] == '.') {
            point_ = true;
            ++i;
            continue;
        }
        // The rest of the line, in one piece.
        const void* lf = std::memchr(d.data() + i, '\n', d.size() - i);
        const std::size_t fin =
            lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - d.data()) + 1
                          : d.size();
        sortie.append(d.data() + i, fin - i);
        debut_de_ligne_ = lf != nullptr;
        i = fin;
    }
}

} // namespace smtp
