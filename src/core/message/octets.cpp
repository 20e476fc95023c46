// Scans of a text's bytes, done once for the whole message: bytes above ASCII, UTF-8 (with or
// without NUL bytes), the line ends written CR LF, and the lines of a body counted against the
// line limit.
#include "message/octets.h"

#include <glib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include <algorithm>
#include <cstring>

namespace message {

// Whether a byte of the text has its high bit set, eight bytes at a time.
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

// UTF-8 apart from NUL bytes, which g_utf8_validate refuses: the checks call them control
// characters.
bool utf8_valide(std::string_view s) {
    const char* p = s.data();
    const char* const fin = p + s.size();
    const gchar* arret = nullptr;
    while (!g_utf8_validate(p, fin - p, &arret)) {
        if (*arret != '\0') {
            return false;
        }
        p = arret + 1;
    }
    return true;
}

// GLib's validator goes a byte at a time with a branch for each; on French text, where one
// byte in five or so belongs to an accented letter, it was a third of an 8bit send. Where the
// processor has SSSE3, sixteen bytes are checked at a time instead, after Keiser and Lemire
// ("Validating UTF-8 in less than one instruction per byte", 2021): each kind of fault a pair
// of bytes can show is a bit, and three table look-ups (the first byte's high and low halves,
// the second byte's high half) each give the faults that half allows; a fault is where all
// three agree. A third or fourth byte of a sequence is checked against the bytes two and three
// places before. RFC 3629's rules, as GLib's: no overlong form, no surrogate, nothing above
// U+10FFFF; a NUL is refused too, as g_utf8_validate does given a length. The property test

namespace {

// holds the verdict against g_utf8_validate's.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define CLIENTMAIL_UTF8_SSSE3 1

namespace utf8_ssse3 {

// Faults of a pair of bytes (the byte before, the byte).
constexpr char kCourt = 1 << 0;     // a lead byte, then no continuation
constexpr char kLong = 1 << 1;      // ASCII, then a continuation
constexpr char kSurlong3 = 1 << 2;  // E0, then 80..9F
constexpr char kTropGrand = 1 << 3; // F4, then 90..BF; F5..FF, then 90..BF
constexpr char kSubstitut = 1 << 4; // ED, then A0..BF
constexpr char kSurlong2 = 1 << 5;  // C0 or C1, then a continuation
constexpr char kSurlong4 = 1 << 6;  // F0, then 80..8F; also F5..FF, then 80..8F
constexpr char kDeuxSuites = -128;  // a continuation after a continuation (bit 7)
constexpr char kReport = kCourt | kLong | kDeuxSuites; // decided by the high half alone

// The faults of the pairs ending at each byte of `v`, `precedent` being the 16 bytes before.
__attribute__((target("ssse3"))) inline __m128i defauts(__m128i v, __m128i precedent) {
    const __m128i quatre_bits = _mm_set1_epi8(0x0f);
    const __m128i haut_avant =
        _mm_setr_epi8(kLong, kLong, kLong, kLong, kLong, kLong, kLong, kLong, kDeuxSuites,
                      kDeuxSuites, kDeuxSuites, kDeuxSuites, kCourt | kSurlong2, kCourt,
                      kCourt | kSurlong3 | kSubstitut, kCourt | kTropGrand | kSurlong4);
    constexpr char kF = kReport | kTropGrand | kSurlong4; // F4 and above, and what shares it
    const __m128i bas_avant = _mm_setr_epi8(
        kReport | kSurlong3 | kSurlong2 | kSurlong4, kReport | kSurlong2, kReport, kReport,
        kReport | kTropGrand, kF, kF, kF, kF, kF, kF, kF, kF, kF | kSubstitut, kF, kF);
    const __m128i haut =
        _mm_setr_epi8(kCourt, kCourt, kCourt, kCourt, kCourt, kCourt, kCourt, kCourt,
                      kLong | kSurlong2 | kDeuxSuites | kSurlong3 | kSurlong4,   // 80..8F
                      kLong | kSurlong2 | kDeuxSuites | kSurlong3 | kTropGrand,  // 90..9F
                      kLong | kSurlong2 | kDeuxSuites | kSubstitut | kTropGrand, // A0..AF
                      kLong | kSurlong2 | kDeuxSuites | kSubstitut | kTropGrand, // B0..BF
                      kCourt, kCourt, kCourt, kCourt);
    const __m128i avant1 = _mm_alignr_epi8(v, precedent, 15);
    const __m128i paires = _mm_and_si128(
        _mm_and_si128(
            _mm_shuffle_epi8(haut_avant, _mm_and_si128(_mm_srli_epi16(avant1, 4), quatre_bits)),
            _mm_shuffle_epi8(bas_avant, _mm_and_si128(avant1, quatre_bits))),
        _mm_shuffle_epi8(haut, _mm_and_si128(_mm_srli_epi16(v, 4), quatre_bits)));
    // A byte two places after E0..FF, or three after F0..FF, must be a continuation: the pair
    // says "two continuations" exactly there, or the pair says nothing and it is not one.
    const __m128i avant2 = _mm_alignr_epi8(v, precedent, 14);
    const __m128i avant3 = _mm_alignr_epi8(v, precedent, 13);
    const __m128i suite_due = _mm_and_si128(
        _mm_or_si128(_mm_subs_epu8(avant2, _mm_set1_epi8(static_cast<char>(0xe0 - 0x80))),
                     _mm_subs_epu8(avant3, _mm_set1_epi8(static_cast<char>(0xf0 - 0x80)))),
        _mm_set1_epi8(kDeuxSuites));
    const __m128i nul = _mm_cmpeq_epi8(v, _mm_setzero_si128());
    return _mm_or_si128(_mm_xor_si128(suite_due, paires), nul);
}

__attribute__((target("ssse3"))) bool valide(const char* s, std::size_t n) {
    __m128i precedent = _mm_setzero_si128();
    __m128i erreurs = _mm_setzero_si128();
    std::size_t i = 0;
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        erreurs = _mm_or_si128(erreurs, defauts(v, precedent));
        precedent = v;
    }
    // The rest (fewer than sixteen bytes), then spaces: a sequence cut by the text's end meets
    // at least one and is a fault.
    char fin[16];
    std::memset(fin, ' ', sizeof fin);
    std::memcpy(fin, s + i, n - i);
    erreurs = _mm_or_si128(
        erreurs, defauts(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fin)), precedent));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(erreurs, _mm_setzero_si128())) == 0xffff;
}

} // namespace utf8_ssse3
#endif

} // namespace

bool utf8_sans_nul(std::string_view texte) {
#if defined(CLIENTMAIL_UTF8_SSSE3)
    static const bool ssse3 = __builtin_cpu_supports("ssse3") != 0;
    if (ssse3) {
        return utf8_ssse3::valide(texte.data(), texte.size());
    }
#endif
    return g_utf8_validate(texte.data(), static_cast<gssize>(texte.size()), nullptr) == TRUE;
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

namespace {

#if defined(__SSE2__)
// The bits set in a mask with few of them (the processor's own count is not in x86-64's base).
unsigned bits(unsigned masque) {
    unsigned n = 0;
    for (; masque != 0; masque &= masque - 1) {
        ++n;
    }
    return n;
}
#endif

} // namespace

// The same count for lines that end with LF alone, the usual case: their bytes, one more for
// each LF (it goes out as CR LF), and apart the lines that start with a dot. Sixteen bytes at
// a time where the processor allows, a fraction of the time of a search line by line. AvecCr,
// and nothing counted, when a CR is among them.
Lignes compter_sans_cr(std::string_view lignes, std::uint64_t& ajout, std::uint64_t& points) {
    const char* const s = lignes.data();
    const std::size_t n = lignes.size();
    std::uint64_t ajouts = 0, a_point = 0;
    std::size_t ligne = 0; // where the current line starts
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i point = _mm_set1_epi8('.');
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)) != 0) {
            return Lignes::AvecCr;
        }
        const auto fins = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        const auto dots = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, point)));
        // The bytes that start a line: after an LF of this block, or the first when the
        // current line starts there.
        const unsigned debuts = ((fins << 1) | (ligne == i ? 1U : 0U)) & 0xffffU;
        a_point += bits(dots & debuts);
        if (fins != 0) {
            if (i + static_cast<unsigned>(__builtin_ctz(fins)) - ligne > kLigneMax) {
                return Lignes::TropLongue; // the lines within the block are shorter than it
            }
            ajouts += bits(fins);
            ligne = i + 32 - static_cast<unsigned>(__builtin_clz(fins));
        }
    }
#endif
    for (; i < n; ++i) {
        a_point += ligne == i && s[i] == '.' ? 1 : 0;
        if (s[i] == '\r') {
            return Lignes::AvecCr;
        }
        if (s[i] == '\n') {
            if (i - ligne > kLigneMax) {
                return Lignes::TropLongue;
            }
            ++ajouts;
            ligne = i + 1;
        }
    }
    if (n - ligne > kLigneMax) {
        return Lignes::TropLongue; // the text's last line, without a line end
    }
    ajout = n + ajouts;
    points = a_point;
    return Lignes::Comptees;
}

} // namespace message
