// Building the message handed to the relay: input checks, headers, body encoding and the
// transparency of the DATA payload.
#include "message.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mail {

namespace {

// RFC 5322 line limit, CR LF excluded; a doubled leading dot does not count.
constexpr std::size_t kLigneMax = 998;
// Header lines we write are kept within this many columns where possible.
constexpr std::size_t kColonnesEntete = 76;
// Quoted-printable lines, the soft break's "=" included.
constexpr std::size_t kColonnesQP = 76;

constexpr std::uint64_t kOctetsHauts = 0x8080808080808080ULL;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GChaine = std::unique_ptr<gchar, GFree>;

bool est_ascii(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

// Index of the first byte above 127 in the eight bytes of w (read in memory order), which has one.
inline std::size_t premier_octet_haut(std::uint64_t w) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<std::size_t>(__builtin_ctzll(w & kOctetsHauts)) / 8;
#else
    unsigned char octets[8];
    std::memcpy(octets, &w, 8);
    std::size_t i = 0;
    while (octets[i] < 0x80) {
        ++i;
    }
    return i;
#endif
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF). Runs of ASCII are
// crossed sixteen bytes at a time.
bool utf8_valide_scalaire(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        while (n - i >= 16) {
            std::uint64_t w[2];
            std::memcpy(w, s + i, 16);
            if (((w[0] | w[1]) & kOctetsHauts) != 0) {
                i += (w[0] & kOctetsHauts) != 0 ? premier_octet_haut(w[0])
                                                : 8 + premier_octet_haut(w[1]);
                break;
            }
            i += 16;
        }
        while (i < n && s[i] < 0x80) {
            ++i;
        }
        if (i == n) {
            break;
        }
        const unsigned c = s[i];
        if (c >= 0xC2 && c <= 0xDF) { // the common case in Latin scripts, checked first
            if (n - i < 2 || (s[i + 1] & 0xC0) != 0x80) {
                return false;
            }
            i += 2;
            continue;
        }
        std::size_t lg;
        unsigned bas = 0x80, haut = 0xBF; // allowed range of the second byte
        if (c == 0xE0) {
            lg = 3;
            bas = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            lg = 3;
        } else if (c == 0xED) {
            lg = 3;
            haut = 0x9F;
        } else if (c == 0xF0) {
            lg = 4;
            bas = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            lg = 4;
        } else if (c == 0xF4) {
            lg = 4;
            haut = 0x8F;
        } else {
            return false;
        }
        if (n - i < lg || s[i + 1] < bas || s[i + 1] > haut) {
            return false;
        }
        for (std::size_t k = 2; k < lg; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += lg;
    }
    return true;
}

#if defined(__GNUC__) && defined(__x86_64__)
#define CLIENTMAIL_AVX2 1

// UTF-8 checked 32 bytes a step with AVX2, by table look-ups on the nibbles of each byte and of
// the one before it: each table gives the errors that pair may take part in, and an error
// stands when all three agree (the approach of Keiser and Lemire, "Validating UTF-8 in less
// than one instruction per byte", 2021). The same strictness as utf8_valide_scalaire. Blocks
// are given in order; valide() tells about all of them.
class Utf8Avx2 {
  public:
    __attribute__((target("avx2"))) Utf8Avx2() {
        constexpr char kTropCourt = 1 << 0; // a lead byte not followed by a continuation
        constexpr char kTropLong = 1 << 1;  // a continuation after ASCII
        constexpr char kLong3 = 1 << 2;     // overlong 3-byte form
        constexpr char kTropGrand = 1 << 3; // above U+10FFFF
        constexpr char kSubstitut = 1 << 4; // U+D800 to U+DFFF
        constexpr char kLong2 = 1 << 5;     // overlong 2-byte form
        constexpr char kTropGrand1000 = 1 << 6;
        constexpr char kLong4 = 1 << 6;                         // overlong 4-byte form
        constexpr char kDeuxSuites = static_cast<char>(1 << 7); // a continuation after one
        constexpr char kReport = kTropCourt | kTropLong | kDeuxSuites;
        // By the high nibble of the byte before.
        haut1_ = _mm256_setr_epi8(
            kTropLong, kTropLong, kTropLong, kTropLong, kTropLong, kTropLong, kTropLong, kTropLong,
            kDeuxSuites, kDeuxSuites, kDeuxSuites, kDeuxSuites, kTropCourt | kLong2, kTropCourt,
            kTropCourt | kLong3 | kSubstitut, kTropCourt | kTropGrand | kTropGrand1000 | kLong4,
            kTropLong, kTropLong, kTropLong, kTropLong, kTropLong, kTropLong, kTropLong, kTropLong,
            kDeuxSuites, kDeuxSuites, kDeuxSuites, kDeuxSuites, kTropCourt | kLong2, kTropCourt,
            kTropCourt | kLong3 | kSubstitut, kTropCourt | kTropGrand | kTropGrand1000 | kLong4);
        // By the low nibble of the byte before.
        constexpr char kGrand = kReport | kTropGrand | kTropGrand1000;
        bas1_ = _mm256_setr_epi8(
            kReport | kLong3 | kLong2 | kLong4, kReport | kLong2, kReport, kReport,
            kReport | kTropGrand, kGrand, kGrand, kGrand, kGrand, kGrand, kGrand, kGrand, kGrand,
            kGrand | kSubstitut, kGrand, kGrand, kReport | kLong3 | kLong2 | kLong4,
            kReport | kLong2, kReport, kReport, kReport | kTropGrand, kGrand, kGrand, kGrand,
            kGrand, kGrand, kGrand, kGrand, kGrand, kGrand | kSubstitut, kGrand, kGrand);
        // By the high nibble of the byte itself.
        constexpr char kSuite8 =
            kTropLong | kLong2 | kDeuxSuites | kLong3 | kTropGrand1000 | kLong4;
        constexpr char kSuite9 = kTropLong | kLong2 | kDeuxSuites | kLong3 | kTropGrand;
        constexpr char kSuiteAB = kTropLong | kLong2 | kDeuxSuites | kSubstitut | kTropGrand;
        haut2_ = _mm256_setr_epi8(kTropCourt, kTropCourt, kTropCourt, kTropCourt, kTropCourt,
                                  kTropCourt, kTropCourt, kTropCourt, kSuite8, kSuite9, kSuiteAB,
                                  kSuiteAB, kTropCourt, kTropCourt, kTropCourt, kTropCourt,
                                  kTropCourt, kTropCourt, kTropCourt, kTropCourt, kTropCourt,
                                  kTropCourt, kTropCourt, kTropCourt, kSuite8, kSuite9, kSuiteAB,
                                  kSuiteAB, kTropCourt, kTropCourt, kTropCourt, kTropCourt);
        // The largest byte that may end a block at each place.
        fin_max_ = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                    static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
                                    static_cast<char>(0xC0 - 1));
        erreur_ = precedent_ = incomplet_ = _mm256_setzero_si256();
    }

    __attribute__((target("avx2"), always_inline)) inline void bloc(__m256i v) {
        if (_mm256_movemask_epi8(v) == 0) {
            // ASCII: only a sequence left open by the block before is an error.
            erreur_ = _mm256_or_si256(erreur_, incomplet_);
        } else {
            const __m256i quartet = _mm256_set1_epi8(0x0F);
            const __m256i pont = _mm256_permute2x128_si256(precedent_, v, 0x21);
            const __m256i avant1 = _mm256_alignr_epi8(v, pont, 15);
            const __m256i avant2 = _mm256_alignr_epi8(v, pont, 14);
            const __m256i avant3 = _mm256_alignr_epi8(v, pont, 13);
            const __m256i h1 = _mm256_shuffle_epi8(
                haut1_, _mm256_and_si256(_mm256_srli_epi16(avant1, 4), quartet));
            const __m256i b1 = _mm256_shuffle_epi8(bas1_, _mm256_and_si256(avant1, quartet));
            const __m256i h2 =
                _mm256_shuffle_epi8(haut2_, _mm256_and_si256(_mm256_srli_epi16(v, 4), quartet));
            const __m256i cas = _mm256_and_si256(_mm256_and_si256(h1, b1), h2);
            // Where the second and third continuations of 3- and 4-byte sequences must be.
            const __m256i troisieme = _mm256_subs_epu8(avant2, _mm256_set1_epi8(0xE0 - 0x80));
            const __m256i quatrieme = _mm256_subs_epu8(avant3, _mm256_set1_epi8(0xF0 - 0x80));
            const __m256i suites = _mm256_and_si256(_mm256_or_si256(troisieme, quatrieme),
                                                    _mm256_set1_epi8(static_cast<char>(0x80)));
            erreur_ = _mm256_or_si256(erreur_, _mm256_xor_si256(suites, cas));
            // A sequence cut by the end of the block: one of the last three bytes starts a
            // sequence longer than what is left.
            incomplet_ = _mm256_subs_epu8(v, fin_max_);
        }
        precedent_ = v;
    }

    // After the last block: whether everything was UTF-8, the end included.
    __attribute__((target("avx2"))) bool valide() const {
        const __m256i e = _mm256_or_si256(erreur_, incomplet_);
        return _mm256_testz_si256(e, e) != 0;
    }

  private:
    __m256i haut1_, bas1_, haut2_, fin_max_;
    __m256i erreur_, precedent_, incomplet_;
};

__attribute__((target("avx2"))) bool utf8_valide_avx2(const unsigned char* s, std::size_t n) {
    Utf8Avx2 u;
    std::size_t i = 0;
    for (; n - i >= 32; i += 32) {
        u.bloc(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
    }
    if (i < n) {
        unsigned char reste[32] = {}; // padded with NULs, which are ASCII
        std::memcpy(reste, s + i, n - i);
        u.bloc(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(reste)));
    }
    return u.valide();
}

bool avx2_present() {
    static const bool present = __builtin_cpu_supports("avx2");
    return present;
}
#endif

bool utf8_valide(const unsigned char* s, std::size_t n) {
#if defined(CLIENTMAIL_AVX2)
    if (n >= 64 && avx2_present()) {
        return utf8_valide_avx2(s, n);
    }
#endif
    return utf8_valide_scalaire(s, n);
}

// Whether some byte is above 127, and whether some byte is NUL.
void examiner_octets(const unsigned char* s, std::size_t n, bool& hauts, bool& nuls) {
    std::size_t i = 0;
    unsigned char h = 0, z = 0;
#if defined(__GNUC__)
    // Sixteen bytes a step with the compiler's vector types (SSE2, NEON or plain words).
    typedef unsigned char V __attribute__((vector_size(16)));
    V vh = {}, vz = {};
    for (; i + 16 <= n; i += 16) {
        V v;
        std::memcpy(&v, s + i, 16);
        vh |= v;
        vz |= (V)(v == 0);
    }
    for (int k = 0; k < 16; ++k) {
        h |= vh[k];
        z |= vz[k];
    }
#endif
    for (; i < n; ++i) {
        h |= s[i];
        z |= s[i] == 0 ? 0x80 : 0;
    }
    hauts = (h & 0x80) != 0;
    nuls = (z & 0x80) != 0;
}

bool utf8_valide(std::string_view s) {
    return utf8_valide(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// --- the body's lines and its two transcriptions, resumable at any point ---

#if defined(__SSE2__)
// One bit per byte of the 64 in v, set where the byte is c.
inline std::uint64_t masque(const __m128i v[4], char c) {
    const __m128i x = _mm_set1_epi8(c);
    const auto bits = [&](int k) {
        return static_cast<std::uint64_t>(
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], x))));
    };
    return bits(0) | bits(1) << 16 | bits(2) << 32 | bits(3) << 48;
}

// Line feeds among the 64 bytes at s, one bit each.
inline std::uint64_t fins_de_ligne_64(const char* s) {
    const __m128i v[4] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48))};
    return masque(v, '\n');
}
#endif

// One line of a text: its characters are [debut, fin) and the next line starts at `suite`.
// `derniere` for the text's last line, the one no line end follows (possibly empty).
struct Ligne {
    std::size_t debut = 0, fin = 0, suite = 0;
    bool derniere = true;
};

// Finds the lines of a text one after the other. Line ends are LF, CR LF and a lone CR; what
// follows the last line end is a line too, possibly empty. Where the next CR is, is remembered,
// so a text without any (what the text view gives) is searched for line feeds once per line
// and for CRs once in all; that search goes a window at a time so no call takes long.
class Lignes {
  public:
    explicit Lignes(std::string_view texte = {})
        : t_(texte.data() != nullptr ? texte : std::string_view("")) {}

    std::string_view texte() const { return t_; }

    // How far from p the text is known to hold no CR (p itself when nothing is known).
    std::size_t sans_cr_jusqua(std::size_t p) const {
        return p >= sans_cr_depuis_ && p <= cr_ ? cr_ : p;
    }

    Ligne depuis(std::size_t debut) {
        const std::size_t n = t_.size();
        const char* const s = t_.data();
        if (debut < sans_cr_depuis_ || debut > cr_) {
            sans_cr_depuis_ = debut;
            chercher_cr(debut);
        }
        Ligne l;
        l.debut = debut;
        std::size_t p = debut; // no line feed in [debut, p)
        for (;;) {
            // Only line feeds before the next CR can end this line.
            if (const void* lf = std::memchr(s + p, '\n', cr_ - p)) {
                l.fin = static_cast<std::size_t>(static_cast<const char*>(lf) - s);
                l.suite = l.fin + 1;
                l.derniere = false;
                return l;
            }
            if (cr_ == n) {
                l.fin = l.suite = n;
                return l;
            }
            if (s[cr_] == '\r') {
                l.fin = cr_;
                l.suite = cr_ + 1 < n && s[cr_ + 1] == '\n' ? cr_ + 2 : cr_ + 1;
                l.derniere = false;
                return l;
            }
            // The end of the window searched so far: search on.
            p = cr_;
            chercher_cr(cr_);
        }
    }

  private:
    static constexpr std::size_t kFenetre = 64 * 1024;

    // cr_: the first CR at or after `depuis`, or the end of the window searched.
    void chercher_cr(std::size_t depuis) {
        const std::size_t borne = std::min(t_.size(), depuis + kFenetre);
        const void* cr = std::memchr(t_.data() + depuis, '\r', borne - depuis);
        cr_ = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - t_.data()) : borne;
    }

    std::string_view t_;
    std::size_t sans_cr_depuis_ = 1; // no CR in [sans_cr_depuis_, cr_) (nothing known yet)
    std::size_t cr_ = 0;
};

// Where copier_lignes got to: the next byte to copy, the start of its line, the next byte to
// write.
struct Avance {
    std::size_t p, debut_ligne;
    char* w;
};

#if defined(__SSE2__)
// The transparent copy from a.p, whose line's doubled dot is already written, while there are
// 64 bytes before `limite` (with no CR up to it) and 80 bytes of room: blocks of 64 bytes are
// copied whole, what follows their first line feed being overwritten next, so no line end is
// searched for on its own. A line feed ending a block is left to the caller.
inline Avance copier_lignes(const char* s, Avance a, std::size_t limite, const char* bout) {
    while (limite - a.p >= 64 && bout - a.w >= 80) {
        const std::uint64_t m = fins_de_ligne_64(s + a.p);
        std::memcpy(a.w, s + a.p, 64);
        const std::size_t q = m == 0 ? 64 : static_cast<std::size_t>(__builtin_ctzll(m));
        if (q >= 63) {
            a.w += q;
            a.p += q;
            if (q == 63) {
                break;
            }
            continue;
        }
        a.w[q] = '\r';
        a.w[q + 1] = '\n';
        a.w += q + 2;
        a.p += q + 1;
        a.debut_ligne = a.p;
        if (s[a.p] == '.') {
            *a.w++ = '.';
        }
    }
    return a;
}
#endif

// Where the transparent copy of a text has got to: the line being copied, the next byte of it
// to copy, and whether its doubled leading dot has been written.
struct CopieTransparente {
    Ligne ligne;
    std::size_t p = 0;
    bool point_fait = false;
    bool fini = false;

    explicit CopieTransparente(Lignes& lignes) : ligne(lignes.depuis(0)) {}
};

// Writes what fits in [w, w + place) of the rest of the copy: each line as it is, one more "."
// in front when it starts with one, CR LF after it. Returns how many bytes were written.
std::size_t copier_transparent(Lignes& lignes, CopieTransparente& e, char* w, std::size_t place) {
    const char* const s = lignes.texte().data();
    char* const depart = w;
    char* const bout = w + place;
    while (!e.fini) {
        if (!e.point_fait) {
            if (e.ligne.debut < e.ligne.fin && s[e.ligne.debut] == '.') {
                if (w == bout) {
                    break;
                }
                *w++ = '.';
            }
            e.point_fait = true;
        }
#if defined(__SSE2__)
        // Away from the text's end and from any CR, with room to spare: whole lines at a time.
        const std::size_t limite = lignes.sans_cr_jusqua(e.p);
        if (limite - e.p >= 64 && bout - w >= 80) {
            const Avance a = copier_lignes(s, Avance{e.p, e.ligne.debut, w}, limite, bout);
            w = a.w;
            if (a.p != e.p) {
                e.ligne = lignes.depuis(a.debut_ligne);
                e.p = a.p;
            }
        }
#endif
        const Ligne l = e.ligne;
        const std::size_t n = std::min(l.fin - e.p, static_cast<std::size_t>(bout - w));
        std::memcpy(w, s + e.p, n);
        w += n;
        e.p += n;
        if (e.p < l.fin || bout - w < 2) {
            break;
        }
        *w++ = '\r';
        *w++ = '\n';
        if (l.derniere) {
            e.fini = true;
            break;
        }
        e.ligne = lignes.depuis(l.suite);
        e.p = e.ligne.debut;
        e.point_fait = false;
    }
    return static_cast<std::size_t>(w - depart);
}

// Where the quoted-printable encoding of a text has got to: the line being encoded, its next
// byte, and the column reached on the current output line.
struct EncodageQP {
    Ligne ligne;
    std::size_t p = 0;
    std::size_t colonne = 0;
    bool fini = false;

    explicit EncodageQP(Lignes& lignes) : ligne(lignes.depuis(0)) {}
};

// Columns each byte takes in quoted-printable, white space ending a line aside: 1 for those
// written as they are, 3 for "=XX".
struct LongueursQP {
    unsigned char colonnes[256] = {};
    constexpr LongueursQP() {
        for (int c = 0; c < 256; ++c) {
            colonnes[c] = (c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t' ? 1 : 3;
        }
    }
};
constexpr LongueursQP kLongueursQP;

// Encodes the rest of the text, each line on its own: soft breaks keep output lines within
// kColonnesQP columns, white space at the end of a line is encoded (it would be dropped on the
// way), an output line starting with "." gets one more, hard line breaks are CR LF.
// With kEcrire the bytes go to [w, w + place) as long as they fit; without, they are only
// counted, for at most `budget` bytes of the text. Returns how many bytes were written or
// counted.
template <bool kEcrire>
std::size_t encoder_qp(Lignes& lignes, EncodageQP& e, char* w, std::size_t place,
                       std::size_t budget) {
    static const char hexa[] = "0123456789ABCDEF";
    const auto* const s = reinterpret_cast<const unsigned char*>(lignes.texte().data());
    // Kept in locals: the bytes written could otherwise be taken to change them.
    std::size_t p = e.p, colonne = e.colonne, sortie = 0;
    Ligne l = e.ligne;
    bool fini = e.fini;
    while (!fini && budget > 0) {
        const std::size_t fin = l.fin - p > budget ? p + budget : l.fin;
        const std::size_t depart = p;
        while (p < fin) {
            // Every byte but the line's last, while there is room for the most one byte can
            // take (soft break, doubled dot, "=XX"): no case to tell apart but the rare ones.
            const std::size_t fin_rapide = std::min(fin, l.fin - 1);
            if (!kEcrire || place - sortie >= 8) {
                const std::size_t limite =
                    kEcrire ? std::min(fin_rapide, p + (place - sortie) / 7) : fin_rapide;
                for (; p < limite; ++p) {
                    const unsigned char c = s[p];
                    const std::size_t lg = kLongueursQP.colonnes[c];
                    if (colonne + lg > kColonnesQP - 1) {
                        if (kEcrire) {
                            w[sortie] = '=';
                            w[sortie + 1] = '\r';
                            w[sortie + 2] = '\n';
                        }
                        sortie += 3;
                        colonne = 0;
                    }
                    if (colonne == 0 && c == '.') {
                        if (kEcrire) {
                            w[sortie] = '.';
                        }
                        ++sortie;
                    }
                    if (kEcrire) {
                        // Three bytes always; one of them is kept when the byte goes as it is.
                        w[sortie] = lg == 1 ? static_cast<char>(c) : '=';
                        w[sortie + 1] = hexa[c >> 4];
                        w[sortie + 2] = hexa[c & 15];
                    }
                    sortie += lg;
                    colonne += lg;
                }
                if (p >= fin) {
                    break;
                }
            }
            const unsigned char c = s[p];
            const bool dernier = p + 1 == l.fin;
            const bool tel_quel =
                (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !dernier);
            const std::size_t lg = tel_quel ? 1 : 3;
            // Room for the soft break's "=" unless this is the line's last character.
            const bool coupure = colonne + lg > (dernier ? kColonnesQP : kColonnesQP - 1);
            const bool point = c == '.' && (coupure || colonne == 0);
            const std::size_t besoin = (coupure ? 3 : 0) + lg + (point ? 1 : 0);
            if (kEcrire) {
                if (besoin > place - sortie) {
                    break;
                }
                char* o = w + sortie;
                if (coupure) {
                    o[0] = '=';
                    o[1] = '\r';
                    o[2] = '\n';
                    o += 3;
                }
                if (point) {
                    *o++ = '.';
                }
                if (tel_quel) {
                    *o = static_cast<char>(c);
                } else {
                    o[0] = '=';
                    o[1] = hexa[c >> 4];
                    o[2] = hexa[c & 15];
                }
            }
            sortie += besoin;
            colonne = (coupure ? 0 : colonne) + lg;
            ++p;
        }
        budget -= p - depart;
        if (p < l.fin || (kEcrire && place - sortie < 2)) {
            break; // out of room, or of budget
        }
        if (kEcrire) {
            w[sortie] = '\r';
            w[sortie + 1] = '\n';
        }
        sortie += 2;
        if (l.derniere) {
            fini = true;
            break;
        }
        l = lignes.depuis(l.suite);
        p = l.debut;
        colonne = 0;
    }
    e.ligne = l;
    e.p = p;
    e.colonne = colonne;
    e.fini = fini;
    return sortie;
}

// What examining a slice of whole lines found out.
struct Examen {
    std::size_t fins_de_ligne = 0; // line feeds
    std::size_t points = 0;        // lines starting with "."
    bool hauts = false;            // a byte above 127
    bool rare = false;             // a CR or a NUL
    bool trop_longue = false;      // a line over kLigneMax
};

// Examines s[a, b), which starts a line and ends at a line end or at the text's end, in one
// pass: 64 bytes a step where SSE2 is there. Stops early at a line that is too long, and at a
// CR or a NUL (`rare`): the slice must then be looked at the slow way, and nothing else found
// is meaningful.
Examen examiner_lignes(const char* s, std::size_t a, std::size_t b) {
    Examen x;
    std::size_t debut_ligne = a;
    std::size_t i = a;
    x.points = a < b && s[a] == '.';
    // A line feed at q: checks the line it ends, counts it, looks at the next line's start.
    auto fin_de_ligne = [&](std::size_t q) {
        if (q - debut_ligne > kLigneMax) {
            x.trop_longue = true;
            return false;
        }
        ++x.fins_de_ligne;
        debut_ligne = q + 1;
        x.points += q + 1 < b && s[q + 1] == '.';
        return true;
    };
#if defined(__SSE2__)
    __m128i ou = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128(), retour = _mm_set1_epi8('\r');
    for (; b - i >= 64; i += 64) {
        __m128i v[4];
        __m128i rares = _mm_setzero_si128();
        for (int k = 0; k < 4; ++k) {
            v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16 * k));
            ou = _mm_or_si128(ou, v[k]);
            rares = _mm_or_si128(
                rares, _mm_or_si128(_mm_cmpeq_epi8(v[k], zero), _mm_cmpeq_epi8(v[k], retour)));
        }
        if (_mm_movemask_epi8(rares) != 0) {
            x.rare = true;
            return x;
        }
        for (std::uint64_t m = masque(v, '\n'); m != 0; m &= m - 1) {
            if (!fin_de_ligne(i + static_cast<std::size_t>(__builtin_ctzll(m)))) {
                return x;
            }
        }
        if (i + 64 - debut_ligne > kLigneMax) {
            x.trop_longue = true;
            return x;
        }
    }
    x.hauts = _mm_movemask_epi8(ou) != 0;
#endif
    for (; i < b; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\r' || c == 0) {
            x.rare = true;
            return x;
        }
        x.hauts |= c >= 0x80;
        if (c == '\n' && !fin_de_ligne(i)) {
            return x;
        }
    }
    x.trop_longue = b - debut_ligne > kLigneMax;
    return x;
}

#if defined(CLIENTMAIL_AVX2)
// examiner_lignes and the UTF-8 check in one pass, 64 bytes a step with AVX2. The last bytes
// are looked at in a copy padded with spaces, which change nothing. `utf8` is meaningful only
// when the slice was examined to its end.
__attribute__((target("avx2"))) Examen examiner_lignes_avx2(const char* s, std::size_t a,
                                                            std::size_t b, bool& utf8) {
    Examen x;
    Utf8Avx2 u;
    std::size_t debut_ligne = a;
    x.points = a < b && s[a] == '.';
    const __m256i zero = _mm256_setzero_si256(), retour = _mm256_set1_epi8('\r'),
                  lf = _mm256_set1_epi8('\n');
    char reste[64];
    for (std::size_t i = a; i < b; i += 64) {
        const char* bloc = s + i;
        if (b - i < 64) {
            std::memset(reste, ' ', sizeof reste);
            std::memcpy(reste, s + i, b - i);
            bloc = reste;
        }
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bloc));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bloc + 32));
        const __m256i rares = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(v0, zero), _mm256_cmpeq_epi8(v0, retour)),
            _mm256_or_si256(_mm256_cmpeq_epi8(v1, zero), _mm256_cmpeq_epi8(v1, retour)));
        if (_mm256_testz_si256(rares, rares) == 0) {
            x.rare = true;
            return x;
        }
        x.hauts |= _mm256_movemask_epi8(_mm256_or_si256(v0, v1)) != 0;
        u.bloc(v0);
        u.bloc(v1);
        std::uint64_t m =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, lf))) |
            static_cast<std::uint64_t>(
                static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, lf))))
                << 32;
        for (; m != 0; m &= m - 1) {
            const std::size_t q = i + static_cast<std::size_t>(__builtin_ctzll(m));
            if (q - debut_ligne > kLigneMax) {
                x.trop_longue = true;
                return x;
            }
            ++x.fins_de_ligne;
            debut_ligne = q + 1;
            x.points += q + 1 < b && s[q + 1] == '.';
        }
        if (std::min(i + 64, b) - debut_ligne > kLigneMax) {
            x.trop_longue = true;
            return x;
        }
    }
    utf8 = u.valide();
    return x;
}
#endif

constexpr std::size_t kAucune = static_cast<std::size_t>(-1);

// The last c in s[0, n), or null.
const char* dernier(const char* s, char c, std::size_t n) {
#if defined(__GLIBC__)
    return static_cast<const char*>(memrchr(s, c, n));
#else
    while (n > 0) {
        if (s[--n] == c) {
            return s + n;
        }
    }
    return nullptr;
#endif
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
    if (const char* lf = dernier(s + a, '\n', b - a)) {
        return static_cast<std::size_t>(lf - s) + 1;
    }
    if (const char* cr = dernier(s + a, '\r', b - a)) {
        const std::size_t j = static_cast<std::size_t>(cr - s);
        return j + 1 < n && s[j + 1] == '\n' ? j + 2 : j + 1;
    }
    return kAucune;
}

} // namespace

// The state behind Redaction.
struct Redaction::Etat {
    std::string_view corps;
    bool capacites_connues = false;
    bool huit_bits = false; // 8BITMIME offered
    bool besoin_smtputf8 = false;
    std::string refus_sans_smtputf8; // the cause, when SMTPUTF8 is needed
    std::string entete;              // the header section; its last value once the body is examined
    Lignes lignes;

    // Examination: first for a copy without encoding, then, if that cannot be, counting the
    // quoted-printable bytes.
    std::size_t examine = 0; // the next line to examine
    bool examen_fini = false;
    std::uint64_t octets = 0; // bytes of the body's part of the payload so far
    bool non_ascii = false;
    bool qp = false;
    std::optional<EncodageQP> compte_qp;
    bool pret = false;
    Encodage encodage = Encodage::SeptBits;

    // Production: the header section, the body, then the end of the payload.
    int partie = 0;
    std::size_t decalage = 0; // in the header section or the end
    std::optional<CopieTransparente> copie;
    std::optional<EncodageQP> qp_ecrit;

    // The empty line after the body, then the end-of-data line.
    static constexpr std::string_view kFin = "\r\n.\r\n";

    void passer_en_qp() {
        qp = true;
        octets = 0;
        lignes = Lignes(corps);
        compte_qp.emplace(lignes);
    }

    // Examines about `budget` more bytes for a copy without encoding; false as soon as it is
    // clear the body needs quoted-printable.
    bool examiner(std::size_t budget) {
        const std::size_t n = corps.size();
        const std::size_t b = fin_de_tranche(corps, examine, budget);
        if (b == kAucune) {
            return false;
        }
        const char* const s = corps.data();
        const auto* const octets_bruts = reinterpret_cast<const unsigned char*>(s);
        Examen x;
        bool utf8_connu = false, utf8 = true;
#if defined(CLIENTMAIL_AVX2)
        if (avx2_present()) {
            x = examiner_lignes_avx2(s, examine, b, utf8);
            utf8_connu = !x.rare;
        } else
#endif
        {
            x = examiner_lignes(s, examine, b);
        }
        bool nul = false;
        if (x.rare) {
            examiner_octets(octets_bruts + examine, b - examine, x.hauts, nul);
        }
        if (x.trop_longue || nul || (x.hauts && capacites_connues && !huit_bits)) {
            return false;
        }
        if (x.hauts && !utf8_connu) {
            utf8 = utf8_valide(octets_bruts + examine, b - examine);
        }
        if (x.hauts && !utf8) {
            return false;
        }
        non_ascii |= x.hauts;
        if (!x.rare) {
            // Each line feed becomes CR LF, and the last line gets one too.
            octets += (b - examine) + x.fins_de_ligne + x.points + (b == n ? 2 : 0);
            examine = b;
            examen_fini = b == n;
            return true;
        }
        // Lone CRs or CR LFs: line by line, up to the slice's end (or the last line).
        for (;;) {
            const Ligne l = lignes.depuis(examine);
            if (l.fin - l.debut > kLigneMax) {
                return false;
            }
            octets += (l.fin - l.debut) + 2 + (l.debut < l.fin && s[l.debut] == '.' ? 1 : 0);
            if (l.derniere) {
                examine = n;
                examen_fini = true;
                return true;
            }
            examine = l.suite;
            if (examine >= b && b < n) {
                return true;
            }
        }
    }

    void terminer_examen() {
        pret = true;
        encodage = qp          ? Encodage::QuotedPrintable
                   : non_ascii ? Encodage::HuitBits
                               : Encodage::SeptBits;
        entete += encodage == Encodage::QuotedPrintable ? "quoted-printable"
                  : encodage == Encodage::HuitBits      ? "8bit"
                                                        : "7bit";
        entete += "\r\n\r\n";
        lignes = Lignes(corps);
        if (qp) {
            qp_ecrit.emplace(lignes);
        } else {
            copie.emplace(lignes);
        }
    }
};

namespace {

void ajouter_base64(const unsigned char* s, std::size_t n, std::string& sortie) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (s[i] << 16) | (s[i + 1] << 8) | s[i + 2];
        sortie.push_back(alphabet[v >> 18]);
        sortie.push_back(alphabet[(v >> 12) & 63]);
        sortie.push_back(alphabet[(v >> 6) & 63]);
        sortie.push_back(alphabet[v & 63]);
    }
    if (n - i == 1) {
        const unsigned v = s[i] << 16;
        sortie.push_back(alphabet[v >> 18]);
        sortie.push_back(alphabet[(v >> 12) & 63]);
        sortie.append("==");
    } else if (n - i == 2) {
        const unsigned v = (s[i] << 16) | (s[i + 1] << 8);
        sortie.push_back(alphabet[v >> 18]);
        sortie.push_back(alphabet[(v >> 12) & 63]);
        sortie.push_back(alphabet[(v >> 6) & 63]);
        sortie.push_back('=');
    }
}

// Length of the UTF-8 sequence starting at s[i], so that an encoded word never splits a
// character. A stray byte counts as one.
std::size_t longueur_caractere(std::string_view s, std::size_t i) {
    const unsigned char c = s[i];
    std::size_t lg = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (lg > s.size() - i) {
        return 1;
    }
    for (std::size_t k = 1; k < lg; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return lg;
}

// "SUBJECT:" then encoded words "=?UTF-8?B?...?=", one per line, each line within
// kColonnesEntete columns. Decoders drop the folding white space between adjacent encoded words,
// so the subject decodes back byte for byte.
void ajouter_mots_encodes(std::string_view objet, std::string& ligne) {
    static constexpr std::string_view debut_mot = "=?UTF-8?B?";
    static constexpr std::size_t enveloppe = debut_mot.size() + 2; // "=?UTF-8?B?" "?="
    std::size_t colonne = ligne.size();
    std::size_t i = 0;
    while (i < objet.size()) {
        if (i != 0) {
            ligne.append("\r\n ");
            colonne = 1;
        }
        // Bytes that fit: base64 turns 3 bytes into 4 columns. Encoded words stay within 75.
        std::size_t place = kColonnesEntete - colonne - enveloppe;
        if (place > 75 - enveloppe) {
            place = 75 - enveloppe;
        }
        const std::size_t max_octets = place / 4 * 3;
        std::size_t n = 0;
        while (i + n < objet.size()) {
            const std::size_t lg = longueur_caractere(objet, i + n);
            if (n + lg > max_octets) {
                break;
            }
            n += lg;
        }
        ligne.append(debut_mot);
        ajouter_base64(reinterpret_cast<const unsigned char*>(objet.data()) + i, n, ligne);
        ligne.append("?=");
        i += n;
    }
}

// A subject that can go as typed: printable ASCII and tabs, no white space at either end (a
// reader drops it) and nothing a reader would take for an encoded word.
bool objet_simple(std::string_view objet) {
    for (unsigned char c : objet) {
        if ((c < 0x20 && c != '\t') || c >= 0x7F) {
            return false;
        }
    }
    if (!objet.empty()) {
        const char premier = objet.front(), dernier = objet.back();
        if (premier == ' ' || premier == '\t' || dernier == ' ' || dernier == '\t') {
            return false;
        }
    }
    return objet.find("=?") == std::string_view::npos;
}

// Folds a plain subject before white space so that lines stay within kColonnesEntete columns
// where a fold is possible. False when some line would still exceed the line limit.
bool ajouter_objet_plie(std::string_view objet, std::string& ligne) {
    std::size_t colonne = ligne.size();
    std::size_t debut = 0;
    while (debut < objet.size()) {
        // The next piece: its leading white space, then up to the next white space.
        std::size_t fin = debut;
        while (fin < objet.size() && (objet[fin] == ' ' || objet[fin] == '\t')) {
            ++fin;
        }
        while (fin < objet.size() && objet[fin] != ' ' && objet[fin] != '\t') {
            ++fin;
        }
        const std::size_t lg = fin - debut;
        if (debut != 0 && colonne + lg > kColonnesEntete) {
            ligne.append("\r\n");
            colonne = 0;
        }
        ligne.append(objet.substr(debut, lg));
        colonne += lg;
        if (colonne > kLigneMax) {
            return false;
        }
        debut = fin;
    }
    return true;
}

void ajouter_nombre(std::string& s, long v, int chiffres) {
    std::string n = std::to_string(v);
    if (n.size() < static_cast<std::size_t>(chiffres)) {
        s.append(chiffres - n.size(), '0');
    }
    s += n;
}

// --- input checks ---

// The text of a field as it may be shown in a message: control and invisible characters
// become visible, a very long text is cut.
std::string visible(std::string_view texte) {
    constexpr std::size_t kMaxCaracteres = 60;
    std::string r;
    std::size_t caracteres = 0;
    std::size_t i = 0;
    while (i < texte.size()) {
        if (caracteres == kMaxCaracteres) {
            r += "…";
            break;
        }
        const std::size_t lg = longueur_caractere(texte, i);
        const std::string_view un = texte.substr(i, lg);
        const unsigned char c = texte[i];
        if (lg == 1 && c >= 0x80) {
            r += "\xEF\xBF\xBD"; // U+FFFD for a byte that is not UTF-8
        } else if (c < 0x20) {
            // Control Pictures block: U+2400 + c, e.g. "␊" for a line feed.
            r += "\xE2\x90";
            r.push_back(static_cast<char>(0x80 + c));
        } else if (c == 0x7F) {
            r += "\xE2\x90\xA1"; // "␡"
        } else if (!utf8_valide(un)) {
            r += "\xEF\xBF\xBD";
        } else {
            const gunichar u = g_utf8_get_char(un.data());
            const GUnicodeType type = g_unichar_type(u);
            if (type == G_UNICODE_CONTROL || type == G_UNICODE_FORMAT ||
                type == G_UNICODE_LINE_SEPARATOR || type == G_UNICODE_PARAGRAPH_SEPARATOR) {
                GChaine code(g_strdup_printf("[U+%04X]", u));
                r += code.get();
            } else {
                r += un;
            }
        }
        i += lg;
        ++caracteres;
    }
    return r;
}

// Finds a character that may not appear in the recipient or subject: any control character
// but tab, and the Unicode line and paragraph separators (a pasted line break either way).
bool contient_controle(std::string_view texte) {
    for (const char* p = texte.data(); p < texte.data() + texte.size(); p = g_utf8_next_char(p)) {
        const gunichar u = g_utf8_get_char(p);
        if (u == '\t') {
            continue;
        }
        const GUnicodeType type = g_unichar_type(u);
        if (type == G_UNICODE_CONTROL || type == G_UNICODE_LINE_SEPARATOR ||
            type == G_UNICODE_PARAGRAPH_SEPARATOR) {
            return true;
        }
    }
    return false;
}

bool est_atext(unsigned char c) {
    return g_ascii_isalnum(c) || std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr || c >= 0x80;
}

bool etiquette_valide(std::string_view etiquette) {
    if (etiquette.empty() || etiquette.front() == '-' || etiquette.back() == '-') {
        return false;
    }
    for (unsigned char c : etiquette) {
        if (!g_ascii_isalnum(c) && c != '-' && c < 0x80) {
            return false;
        }
    }
    if (est_ascii(etiquette)) {
        return etiquette.size() <= 63;
    }
    // An internationalised label: its ASCII form must exist and fit the label limit.
    const std::string copie(etiquette);
    GChaine ace(g_hostname_to_ascii(copie.c_str()));
    return ace && std::strlen(ace.get()) <= 63;
}

} // namespace

// Checks one mailbox, local part "@" domain, as written between angle brackets on the envelope.
// Quoted local parts ("a b"@example.org) are refused on purpose: they are almost never meant,
// and they would let white space and brackets through. The local part is a dot-atom (UTF-8
// letters allowed); the domain is a host name (internationalised names allowed) or an address
// literal, [192.0.2.1] or [IPv6:2001:db8::1]. `raison` receives the French explanation.
bool adresse_valide(std::string_view adresse, std::string& raison) {
    if (!utf8_valide(adresse)) {
        raison = "L'adresse contient des octets qui ne forment pas un texte UTF-8 valide.";
        return false;
    }
    if (contient_controle(adresse)) {
        raison = "L'adresse contient un caractère de contrôle (un retour à la ligne collé, par "
                 "exemple).";
        return false;
    }
    for (const char* p = adresse.data(); p < adresse.data() + adresse.size();
         p = g_utf8_next_char(p)) {
        const gunichar u = g_utf8_get_char(p);
        const GUnicodeType type = g_unichar_type(u);
        if (g_unichar_isspace(u) || type == G_UNICODE_SPACE_SEPARATOR) {
            raison = "L'adresse ne doit pas contenir d'espace.";
            return false;
        }
        if (type == G_UNICODE_FORMAT && u != 0x200C && u != 0x200D) {
            raison = "L'adresse contient un caractère invisible.";
            return false;
        }
        if (u == '<' || u == '>') {
            raison = "L'adresse s'écrit sans « < » ni « > ».";
            return false;
        }
    }
    if (adresse.size() > 254) {
        raison = "L'adresse est trop longue (254 octets au plus).";
        return false;
    }
    const std::size_t arobase = adresse.rfind('@');
    if (arobase == std::string_view::npos) {
        raison = "Il manque « @ » suivi du nom de domaine.";
        return false;
    }
    const std::string_view local = adresse.substr(0, arobase);
    const std::string_view domaine = adresse.substr(arobase + 1);
    if (local.find('@') != std::string_view::npos) {
        raison = "L'adresse contient plusieurs « @ ».";
        return false;
    }
    if (local.empty()) {
        raison = "Il manque le nom avant « @ ».";
        return false;
    }
    if (local.size() > 64) {
        raison = "Le nom avant « @ » est trop long (64 octets au plus).";
        return false;
    }
    for (unsigned char c : local) {
        if (c != '.' && !est_atext(c)) {
            raison = "Le nom avant « @ » contient un caractère interdit : « ";
            raison.push_back(static_cast<char>(c));
            raison += " ».";
            return false;
        }
    }
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) {
        raison = "Le nom avant « @ » ne peut ni commencer ni finir par un point, ni en contenir "
                 "deux de suite.";
        return false;
    }
    if (domaine.empty()) {
        raison = "Il manque le nom de domaine après « @ ».";
        return false;
    }
    if (domaine.front() == '[') {
        const bool ferme = domaine.size() >= 2 && domaine.back() == ']';
        std::string ip(ferme ? domaine.substr(1, domaine.size() - 2) : std::string_view());
        bool ok = false;
        if (ip.compare(0, 5, "IPv6:") == 0) {
            ip.erase(0, 5);
            ok = ip.find(':') != std::string::npos && g_hostname_is_ip_address(ip.c_str());
        } else {
            ok = !ip.empty() && ip.find(':') == std::string::npos &&
                 g_hostname_is_ip_address(ip.c_str());
        }
        if (!ok) {
            raison = "L'adresse IP entre crochets est invalide.";
            return false;
        }
        return true;
    }
    if (g_hostname_is_ip_address(std::string(domaine).c_str())) {
        raison = "Une adresse IP s'écrit entre crochets, par exemple nom@[192.0.2.1].";
        return false;
    }
    std::size_t taille_ascii = 0;
    std::size_t debut = 0;
    for (;;) {
        const std::size_t point = domaine.find('.', debut);
        const std::string_view etiquette = domaine.substr(debut, point - debut);
        if (!etiquette_valide(etiquette)) {
            raison = "Le nom de domaine « ";
            raison += visible(domaine);
            raison += " » est invalide.";
            return false;
        }
        taille_ascii += etiquette.size() + 1;
        if (point == std::string_view::npos) {
            break;
        }
        debut = point + 1;
    }
    if (taille_ascii > 254) {
        raison = "Le nom de domaine est trop long.";
        return false;
    }
    return true;
}

namespace {

// The domain of the sender's address, for the Message-ID: its ASCII form when it has one.
std::string domaine_message_id(const std::string& expediteur) {
    const std::size_t arobase = expediteur.rfind('@');
    std::string domaine =
        arobase == std::string::npos ? std::string("localhost") : expediteur.substr(arobase + 1);
    if (!est_ascii(domaine)) {
        GChaine ace(g_hostname_to_ascii(domaine.c_str()));
        if (ace) {
            domaine = ace.get();
        }
    }
    return domaine;
}

void ajouter_hexa(std::string& s, std::uint64_t v) {
    static const char chiffres[] = "0123456789abcdef";
    char tampon[16];
    int n = 0;
    do {
        tampon[n++] = chiffres[v & 15];
        v >>= 4;
    } while (v != 0);
    while (n > 0) {
        s.push_back(tampon[--n]);
    }
}

// "<time.random.count@domain>": the microsecond clock, 64 random bits and a count kept by this
// process, so two messages never share an identifier even when composed in the same instant.
std::string message_id(const std::string& expediteur) {
    static std::uint64_t compteur = 0;
    std::string id = "<";
    ajouter_hexa(id, static_cast<std::uint64_t>(g_get_real_time()));
    id.push_back('.');
    ajouter_hexa(id, (static_cast<std::uint64_t>(g_random_int()) << 32) | g_random_int());
    id.push_back('.');
    ajouter_hexa(id, ++compteur);
    id += "@" + domaine_message_id(expediteur) + ">";
    return id;
}

} // namespace

// --- public pieces ---

std::string date_rfc5322(std::time_t instant) {
    static const char* const jours[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const mois[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    long decalage = 0;
    if (localtime_r(&instant, &tm) != nullptr) {
        decalage = tm.tm_gmtoff;
    } else if (gmtime_r(&instant, &tm) == nullptr) {
        const std::time_t zero = 0;
        gmtime_r(&zero, &tm);
    }
    const long annee = tm.tm_year + 1900L;
    if (annee < 1900 || annee > 9999 || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 ||
        tm.tm_mon > 11) {
        // Outside what the header can say: the epoch is better than an unreadable date.
        return date_rfc5322(0);
    }
    std::string s;
    s.reserve(32);
    s += jours[tm.tm_wday];
    s += ", ";
    ajouter_nombre(s, tm.tm_mday, 2);
    s += ' ';
    s += mois[tm.tm_mon];
    s += ' ';
    ajouter_nombre(s, annee, 4);
    s += ' ';
    ajouter_nombre(s, tm.tm_hour, 2);
    s += ':';
    ajouter_nombre(s, tm.tm_min, 2);
    s += ':';
    ajouter_nombre(s, tm.tm_sec, 2);
    s += ' ';
    s += decalage < 0 ? '-' : '+';
    // Zones of old dates can be off by seconds: the header counts minutes.
    const long minutes = ((decalage < 0 ? -decalage : decalage) + 30) / 60;
    ajouter_nombre(s, minutes / 60, 2);
    ajouter_nombre(s, minutes % 60, 2);
    return s;
}

std::string entete_objet(const std::string& objet) {
    std::string ligne = "SUBJECT:";
    if (!objet_simple(objet) || !ajouter_objet_plie(objet, ligne)) {
        ligne = "SUBJECT:";
        ajouter_mots_encodes(objet, ligne);
    }
    ligne.append("\r\n");
    return ligne;
}

void ajouter_transparent(std::string_view texte, std::string& sortie) {
    Lignes lignes(texte);
    CopieTransparente copie(lignes);
    std::size_t morceau = texte.size() + texte.size() / 8 + 64;
    while (!copie.fini) {
        const std::size_t base = sortie.size();
        sortie.resize(base + morceau);
        sortie.resize(base + copier_transparent(lignes, copie, &sortie[base], morceau));
        morceau = 4096;
    }
}

void ajouter_quoted_printable(std::string_view texte, std::string& sortie) {
    Lignes lignes(texte);
    EncodageQP encodage(lignes);
    std::size_t morceau = texte.size() + texte.size() / 2 + 64;
    while (!encodage.fini) {
        const std::size_t base = sortie.size();
        sortie.resize(base + morceau);
        sortie.resize(base + encoder_qp<true>(lignes, encodage, &sortie[base], morceau,
                                              static_cast<std::size_t>(-1)));
        morceau = 4096;
    }
}

// --- checks and composition ---

std::string verifier_saisie(const Brouillon& brouillon, const std::string& expediteur) {
    std::string raison;
    if (brouillon.destinataire.empty()) {
        return "Veuillez indiquer l'adresse du destinataire.";
    }
    if (!adresse_valide(brouillon.destinataire, raison)) {
        return "Adresse du destinataire invalide : « " + visible(brouillon.destinataire) + " »\n" +
               raison;
    }
    if (!utf8_valide(brouillon.objet)) {
        return "Objet invalide : « " + visible(brouillon.objet) +
               " »\nIl contient des octets qui ne forment pas un texte UTF-8 valide.";
    }
    if (contient_controle(brouillon.objet)) {
        return "Objet invalide : « " + visible(brouillon.objet) +
               " »\nIl contient un caractère de contrôle (un retour à la ligne collé, par "
               "exemple).";
    }
    if (expediteur.empty()) {
        return "Aucune adresse d'expéditeur n'est configurée (variable CLIENTMAIL_SENDER).";
    }
    if (!adresse_valide(expediteur, raison)) {
        return "Adresse de l'expéditeur invalide : « " + visible(expediteur) + " »\n" + raison +
               "\nVérifiez l'adresse configurée (variable CLIENTMAIL_SENDER).";
    }
    return "";
}

// --- building the payload in steps ---

Redaction::Redaction() = default;
Redaction::~Redaction() = default;
Redaction::Redaction(Redaction&&) noexcept = default;
Redaction& Redaction::operator=(Redaction&&) noexcept = default;

bool Redaction::commencer(const Brouillon& brouillon, const std::string& expediteur,
                          std::time_t maintenant, std::string& cause) {
    etat_.reset();
    cause = verifier_saisie(brouillon, expediteur);
    if (!cause.empty()) {
        return false;
    }
    auto e = std::make_unique<Etat>();
    e->corps = brouillon.corps;
    e->lignes = Lignes(e->corps);
    const bool destinataire_ascii = est_ascii(brouillon.destinataire);
    e->besoin_smtputf8 = !(destinataire_ascii && est_ascii(expediteur));
    if (e->besoin_smtputf8) {
        const bool dest = !destinataire_ascii;
        e->refus_sans_smtputf8 =
            std::string("Le serveur de messagerie n'accepte pas les adresses contenant des "
                        "caractères non ASCII (extension SMTPUTF8 absente) : « ") +
            visible(dest ? brouillon.destinataire : expediteur) + " »" +
            (dest ? "" : "\nC'est l'adresse de l'expéditeur.");
    }
    std::string& d = e->entete;
    d += "TO:<";
    d += brouillon.destinataire;
    d += ">\r\nFROM:<";
    d += expediteur;
    d += ">\r\n";
    d += entete_objet(brouillon.objet);
    d += "Date: ";
    d += date_rfc5322(maintenant);
    d += "\r\nMessage-ID: ";
    d += message_id(expediteur);
    d += "\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=UTF-8\r\n"
         "Content-Transfer-Encoding: "; // its value once the body has been examined
    etat_ = std::move(e);
    return true;
}

bool Redaction::adopter(const Capacites& caps, std::string& cause) {
    Etat& e = *etat_;
    if (e.besoin_smtputf8 && !caps.smtputf8) {
        cause = e.refus_sans_smtputf8;
        return false;
    }
    e.capacites_connues = true;
    e.huit_bits = caps.huit_bits;
    if (!e.qp && !e.huit_bits && e.non_ascii) {
        e.passer_en_qp(); // what was examined so far needs quoted-printable after all
    }
    cause.clear();
    return true;
}

bool Redaction::commencer(const Brouillon& brouillon, const std::string& expediteur,
                          const Capacites& caps, std::time_t maintenant, std::string& cause) {
    if (commencer(brouillon, expediteur, maintenant, cause) && adopter(caps, cause)) {
        return true;
    }
    etat_.reset();
    return false;
}

bool Redaction::preparer(std::size_t octets) {
    Etat& e = *etat_;
    if (e.pret) {
        return true;
    }
    if (!e.qp && !e.examen_fini) {
        if (!e.examiner(octets)) {
            // Too long lines, NUL bytes, 8-bit text without 8BITMIME, or bytes that are not
            // UTF-8: quoted-printable carries any of them unchanged. Counted from the start.
            e.passer_en_qp();
        }
    } else if (e.qp && !e.compte_qp->fini) {
        e.octets +=
            encoder_qp<false>(e.lignes, *e.compte_qp, nullptr, 0, std::max<std::size_t>(octets, 1));
    }
    if (e.capacites_connues && (e.qp ? e.compte_qp->fini : e.examen_fini)) {
        e.terminer_examen();
    }
    return e.pret;
}

bool Redaction::prete() const {
    return etat_ && etat_->pret;
}

bool Redaction::a_examiner() const {
    if (!etat_ || etat_->pret) {
        return false;
    }
    // Once the capabilities are known, only preparer can say it is done.
    return etat_->capacites_connues || (etat_->qp ? !etat_->compte_qp->fini : !etat_->examen_fini);
}

Encodage Redaction::encodage() const {
    return etat_->encodage;
}

bool Redaction::besoin_smtputf8() const {
    return etat_->besoin_smtputf8;
}

std::uint64_t Redaction::taille() const {
    return etat_->entete.size() + etat_->octets + Etat::kFin.size();
}

std::size_t Redaction::produire(char* destination, std::size_t place) {
    Etat& e = *etat_;
    std::size_t n = 0;
    auto recopier = [&](std::string_view texte) {
        const std::size_t k = std::min(texte.size() - e.decalage, place - n);
        std::memcpy(destination + n, texte.data() + e.decalage, k);
        n += k;
        e.decalage += k;
        if (e.decalage == texte.size()) {
            e.decalage = 0;
            ++e.partie;
        }
    };
    if (e.partie == 0) {
        recopier(e.entete);
    }
    if (e.partie == 1 && n < place) {
        if (e.qp) {
            n += encoder_qp<true>(e.lignes, *e.qp_ecrit, destination + n, place - n,
                                  static_cast<std::size_t>(-1));
            e.partie += e.qp_ecrit->fini ? 1 : 0;
        } else {
            n += copier_transparent(e.lignes, *e.copie, destination + n, place - n);
            e.partie += e.copie->fini ? 1 : 0;
        }
    }
    if (e.partie == 2 && n < place) {
        recopier(Etat::kFin);
    }
    return n;
}

bool composer(const Brouillon& brouillon, const std::string& expediteur, const Capacites& caps,
              std::time_t maintenant, MessagePret& sortie, std::string& cause) {
    sortie = MessagePret{};
    Redaction r;
    if (!r.commencer(brouillon, expediteur, caps, maintenant, cause)) {
        return false;
    }
    while (!r.preparer(static_cast<std::size_t>(-1))) {
    }
    MessagePret m;
    m.encodage = r.encodage();
    m.besoin_smtputf8 = r.besoin_smtputf8();
    // The exact size is known: one allocation, filled in place.
    m.donnees.resize(r.taille());
    std::size_t n = 0;
    while (n < m.donnees.size()) {
        const std::size_t k = r.produire(&m.donnees[n], m.donnees.size() - n);
        if (k == 0) {
            break;
        }
        n += k;
    }
    m.donnees.resize(n);
    sortie = std::move(m);
    return true;
}

} // namespace mail
