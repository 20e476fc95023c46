// Scans of a text's bytes shared by the message's parts: bytes above ASCII, UTF-8, the line
// ends written CR LF, the lines of a body counted against RFC 5322's limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace message {

// RFC 5322 line limit, CR LF excluded.
constexpr std::size_t kLigneMax = 998;

// Whether a byte of the text has its high bit set.
bool a_des_octets_hauts(std::string_view texte);
bool est_ascii(std::string_view s);

// Every line end of a text given in pieces cut anywhere (between the CR and the LF of a line end
// too), LF, CR LF or a lone CR, written CR LF; the rest copied as it is.
class FinsDeLigne {
  public:
    struct Bilan {
        std::size_t lus = 0;    // bytes of the text taken
        std::size_t ecrits = 0; // bytes written to the output
    };

    // As much of `texte` as fits in `place` bytes at `sortie`; with room for 2 bytes, at least
    // one byte of a non-empty text is taken.
    Bilan filtrer(std::string_view texte, char* sortie, std::size_t place) {
        const char* const s = texte.data();
        const std::size_t t = texte.size();
        Bilan b;
        while (b.lus < t && b.ecrits < place) {
            if (apres_cr_) {
                apres_cr_ = false;
                if (s[b.lus] == '\n') {
                    ++b.lus; // the CR has written the line end
                    continue;
                }
            }
            if (s[b.lus] == '\n' || s[b.lus] == '\r') {
                if (place - b.ecrits < 2) {
                    break;
                }
                apres_cr_ = s[b.lus] == '\r';
                sortie[b.ecrits++] = '\r';
                sortie[b.ecrits++] = '\n';
                ++b.lus;
                continue;
            }
            // The rest of the line, as far as the room allows.
            std::size_t fin = std::min(t, b.lus + (place - b.ecrits));
            if (const void* lf = std::memchr(s + b.lus, '\n', fin - b.lus)) {
                fin = static_cast<std::size_t>(static_cast<const char*>(lf) - s);
            }
            if (const void* cr = std::memchr(s + b.lus, '\r', fin - b.lus)) {
                fin = static_cast<std::size_t>(static_cast<const char*>(cr) - s);
            }
            std::memcpy(sortie + b.ecrits, s + b.lus, fin - b.lus);
            b.ecrits += fin - b.lus;
            b.lus = fin;
        }
        return b;
    }

    // Appends the whole of `texte`, its line ends written CR LF, to `sortie`.
    void ajouter(std::string_view texte, std::string& sortie) {
        while (!texte.empty()) {
            // At most twice as long: every byte a line end.
            const std::size_t base = sortie.size();
            const std::size_t morceau = std::min<std::size_t>(texte.size(), 1 << 20);
            sortie.resize(base + 2 * morceau);
            const Bilan b = filtrer(texte.substr(0, morceau), &sortie[base], 2 * morceau);
            sortie.resize(base + b.ecrits);
            texte.remove_prefix(b.lus);
        }
    }

  private:
    bool apres_cr_ = false; // the last byte was a CR: an LF right after it belongs to it
};

// Appends `texte` as lines of the message: every line end (LF, CR LF or a lone CR) becomes
// CR LF, and the last line gets its CR LF too (an empty text gives one empty line).
void ajouter_en_crlf(std::string_view texte, std::string& sortie);

constexpr std::size_t kAucune = static_cast<std::size_t>(-1);

// The end of the slice that starts at `a` (a line start) and is about `octets` long: right
// after a line end, or the text's end. kAucune when no line ends within that many bytes: the
// line is then too long to go without quoted-printable.
std::size_t fin_de_tranche(std::string_view t, std::size_t a, std::size_t octets);

enum class Lignes { Comptees, TropLongue, AvecCr };

// The bytes of lines that end with LF alone, the usual case: their bytes, one more for each LF
// (it goes out as CR LF), and apart the lines that start with a dot. AvecCr, and nothing
// counted, when a CR is among them.
Lignes compter_sans_cr(std::string_view lignes, std::uint64_t& ajout, std::uint64_t& points);

} // namespace message
