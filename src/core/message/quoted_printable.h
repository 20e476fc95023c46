// The body in quoted-printable: GMime's encoder read in pieces over the body, and the size of
// its output counted without encoding.
#pragma once

#include <gmime/gmime.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "message/octets.h"
#include "outils/glib_ptr.h"

namespace message {

// GMime initialised, once.
void gmime_pret();

// The body encoded quoted-printable, read through GMime's filter; its lines end with LF.
Objet<GMimeStream> flux_qp(std::string_view corps);

// Reads up to `place` bytes of the stream; fewer only at its end.
std::size_t lire_flux(GMimeStream* flux, char* destination, std::size_t place);

// The bytes read from GMime's filter at a time.
constexpr std::size_t kMorceau = std::size_t{64} * 1024;

// Reads the next piece of the quoted-printable stream into `tampon` and appends it to `sortie`
// as the payload has it. Returns false at the stream's end.
bool encoder_qp(GMimeStream* flux, std::vector<char>& tampon, FinsDeLigne& fins,
                std::string& sortie);

// GMime's encoder starts every line afresh and fills lines greedily: a character goes on the
// line when its width (1, or 3 for "=XX") keeps the line within 75 columns, else the line is
// ended with a soft break "=" first. A blank is written only once the next character is known:
// as it is before another character, as "=20" or "=09" before a line end or the text's end.
// The text's end after a pending blank gets a soft break too. Each line end is then CR LF, and
// the lines that start with a dot are counted apart. This counts those bytes a byte at
// a time without writing any of them, several times faster than encoding; the property test
// holds it against GMime's own output.
namespace taille_qp {

constexpr unsigned char kLargeur = 3; // 1 or 3
constexpr unsigned char kFin = 4;     // LF or CR: a line end
constexpr unsigned char kBlanc = 8;   // space or tab
constexpr unsigned char kPoint = 16;  // "."
constexpr unsigned kColonnes = 75;

struct Classes {
    unsigned char de[256];
};

constexpr Classes construire() {
    Classes c{};
    for (int o = 0; o < 256; ++o) {
        const bool sur = (o >= 33 && o <= 126 && o != '=') || o == ' ' || o == '\t';
        c.de[o] = sur ? 1 : 3;
    }
    c.de[static_cast<unsigned char>('\n')] = kFin;
    c.de[static_cast<unsigned char>('\r')] = kFin;
    c.de[static_cast<unsigned char>(' ')] |= kBlanc;
    c.de[static_cast<unsigned char>('\t')] |= kBlanc;
    c.de[static_cast<unsigned char>('.')] |= kPoint;
    return c;
}

constexpr Classes kClasses = construire();

} // namespace taille_qp

// What the quoted-printable body becomes in the payload, counted from the text given in pieces
// cut anywhere. A long piece is counted from both ends of a line end near its middle at once:
// every line is encoded on its own, so the second half starts afresh.
class CompteQp {
  public:
    void ajouter(std::string_view texte) {
        const auto* s = reinterpret_cast<const unsigned char*>(texte.data());
        const std::size_t n = texte.size();
        const void* lf = n < 4096 ? nullptr : std::memchr(s + n / 2, '\n', n - n / 2);
        const std::size_t milieu =
            lf != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - s) + 1
                          : n;
        // Locals, which the bytes read cannot alias: they stay in registers.
        Fil premier = fil_, second;
        std::size_t i = 0, j = 0;
        const std::size_t reste = n - milieu;
        entamer(premier, s, i, milieu);
        entamer(second, s + milieu, j, reste);
        while (i < milieu && j < reste) {
            pas(premier, s, i, milieu);
            pas(second, s + milieu, j, reste);
        }
        while (i < milieu) {
            pas(premier, s, i, milieu);
        }
        if (milieu < n) {
            while (j < reste) {
                pas(second, s + milieu, j, reste);
            }
            second.octets += premier.octets;
            second.points += premier.points;
            premier = second;
        }
        fil_ = premier;
    }

    // The bytes so far, with the text's end: a pending blank is encoded and a soft break ends it.
    std::uint64_t total() const { return fil_.octets + (fil_.blanc ? 2 + 3 : 0); }
    // The lines so far that start with a dot.
    std::uint64_t points() const { return fil_.points; }

  private:
    struct Fil {
        std::uint64_t octets = 0;
        std::uint64_t points = 0; // lines that start with a dot
        unsigned colonne = 0;
        bool blanc = false;    // the last character is a blank, not written yet
        bool debut = true;     // at a line start: a dot there is counted
        bool apres_cr = false; // a CR came last: an LF right after it belongs to it
    };

    // At a line start or at the start of a piece: the LF of a CR LF, a leading dot.
    static void entamer(Fil& f, const unsigned char* s, std::size_t& i, std::size_t n) {
        if (i < n && f.apres_cr) {
            f.apres_cr = false;
            i += s[i] == '\n' ? 1 : 0;
        }
        if (i < n && f.debut) {
            f.debut = false;
            f.points += s[i] == '.' ? 1 : 0;
        }
    }

    static void fin_de_ligne(Fil& f, const unsigned char* s, std::size_t& i, std::size_t n) {
        f.octets += f.blanc ? 2 + 2 : 2; // "=20" for a blank before it, then CR LF
        f.colonne = 0;
        f.blanc = false;
        f.apres_cr = s[i] == '\r';
        f.debut = true;
        ++i;
        entamer(f, s, i, n);
    }

    static void pas(Fil& f, const unsigned char* s, std::size_t& i, std::size_t n) {
        const unsigned char classe = taille_qp::kClasses.de[s[i]];
        if ((classe & taille_qp::kFin) != 0) {
            fin_de_ligne(f, s, i, n);
            return;
        }
        const unsigned largeur = classe & taille_qp::kLargeur;
        const unsigned suite = f.colonne + largeur;
        const unsigned coupure = suite > taille_qp::kColonnes ? 1 : 0;
        f.colonne = coupure != 0 ? largeur : suite;
        // A soft break is "=" and CR LF; the character after it starts a line.
        f.octets += largeur + coupure * 3;
        f.points += coupure * ((classe & taille_qp::kPoint) != 0 ? 1 : 0);
        f.blanc = (classe & taille_qp::kBlanc) != 0;
        ++i;
    }

    Fil fil_;
};

// Appends `texte` encoded quoted-printable (GMime's soft breaks keep lines within 76 columns;
// hard line breaks and the last line's end are CR LF).
void ajouter_quoted_printable(std::string_view texte, std::string& sortie);

// How many bytes ajouter_quoted_printable appends for `texte`, counted without encoding it.
std::uint64_t taille_quoted_printable(std::string_view texte);

} // namespace message
