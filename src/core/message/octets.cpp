// Scans of a text's bytes, done once for the whole message: bytes above ASCII, the line ends
// written CR LF, and the lines of a body counted against the line limit.
#include "message/octets.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

namespace message {

// Whether a byte of the text has its high bit set, a machine word at a time (portable C++: the
// high bits of eight bytes tested at once).
bool a_des_octets_hauts(std::string_view texte) {
    const char* p = texte.data();
    const char* const fin = p + texte.size();
    for (; fin - p >= 8; p += 8) {
        std::uint64_t mot = 0;
        std::memcpy(&mot, p, sizeof mot);
        if ((mot & 0x8080808080808080U) != 0) {
            return true;
        }
    }
    return std::any_of(p, fin, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool est_ascii(std::string_view s) {
    return !a_des_octets_hauts(s);
}

void ajouter_en_crlf(std::string_view texte, std::string& sortie) {
    FinsDeLigne().ajouter(texte, sortie);
    sortie += "\r\n";
}

// The end of the slice that starts at `a` (a line start) and is about `octets` long: right
// after a line end, or the text's end. kAucune when no line ends within that many bytes: the
// line is then too long to go without quoted-printable.
std::size_t fin_de_tranche(std::string_view t, std::size_t a, std::size_t octets) {
    const std::size_t n = t.size();
    // Any line short enough ends within the slice, whatever slice was asked for.
    octets = std::max(octets, kLigneMax + 2);
    if (octets >= n - a) {
        return n;
    }
    const char* const s = t.data();
    const std::size_t b = a + octets;
    if (const void* lf = memrchr(s + a, '\n', b - a)) {
        return static_cast<std::size_t>(static_cast<const char*>(lf) - s) + 1;
    }
    if (const void* cr = memrchr(s + a, '\r', b - a)) {
        const std::size_t j = static_cast<std::size_t>(static_cast<const char*>(cr) - s);
        return j + 1 < n && s[j + 1] == '\n' ? j + 2 : j + 1;
    }
    return kAucune;
}

// The same count for lines that end with LF alone, the usual case: their bytes, one more for
// each LF (it goes out as CR LF), and apart the lines that start with a dot. AvecCr, and
// nothing counted, when a CR is among them.
Lignes compter_sans_cr(std::string_view lignes, std::uint64_t& ajout, std::uint64_t& points) {
    const char* const s = lignes.data();
    const std::size_t n = lignes.size();
    if (std::memchr(s, '\r', n) != nullptr) {
        return Lignes::AvecCr;
    }
    std::uint64_t ajouts = 0, a_point = 0;
    for (std::size_t ligne = 0; ligne < n;) {
        a_point += s[ligne] == '.' ? 1 : 0;
        const void* lf = std::memchr(s + ligne, '\n', n - ligne);
        const std::size_t fin =
            lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - s) : n;
        if (fin - ligne > kLigneMax) {
            return Lignes::TropLongue;
        }
        ajouts += lf != nullptr ? 1 : 0;
        ligne = fin + 1;
    }
    ajout = n + ajouts;
    points = a_point;
    return Lignes::Comptees;
}

} // namespace message
