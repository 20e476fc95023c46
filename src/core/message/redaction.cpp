// Building the message handed to the relay. This module owns the checks of what was typed (one
// strict mailbox for the recipient and for the sender, a subject without control characters),
// the three lines "TO:<…>", "FROM:<…>" and "SUBJECT:…", and the choice of the body's encoding
// among 7bit, 8bit and quoted-printable, made while the body is examined slice by slice. GMime
// does the MIME: the subject's encoded words and folding, the Date and Message-ID values, and
// the body's quoted-printable, read in pieces through a filter stream. Every line ends CR LF
// here; what a protocol does to lines that start with a dot is its own affair (the count of
// such lines is given for it).
#include "message/redaction.h"
#include "outils/affichage.h"
#include "outils/glib_ptr.h"

#include <gmime/gmime.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace message {

namespace {

// RFC 5322 line limit, CR LF excluded; a doubled leading dot does not count.
constexpr std::size_t kLigneMax = 998;
// A header line as RFC 5322 would have it: GMime keeps plain text within it, but may fold
// encoded words past it.
constexpr std::size_t kLigneObjetMax = 78;

void gmime_pret() {
    static const bool pret = (g_mime_init(), true);
    (void)pret;
}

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

// --- the body as GMime reads it ---

// A read-only GMime stream over the body, every line end (LF, CR LF, lone CR) read as LF. GMime's
// filters leave a lone CR as it is; the user meant a line end.
struct ClientmailFluxCorps {
    GMimeStream parent;
    const char* corps;
    std::size_t taille;
    std::size_t lu;
};
struct ClientmailFluxCorpsClass {
    GMimeStreamClass parent_class;
};
G_DEFINE_TYPE(ClientmailFluxCorps, clientmail_flux_corps, GMIME_TYPE_STREAM)

namespace {

ssize_t flux_corps_lire(GMimeStream* flux, char* tampon, std::size_t place) {
    auto* f = reinterpret_cast<ClientmailFluxCorps*>(flux);
    const char* const s = f->corps;
    std::size_t ecrit = 0;
    while (ecrit < place && f->lu < f->taille) {
        std::size_t k = std::min(place - ecrit, f->taille - f->lu);
        const void* cr = std::memchr(s + f->lu, '\r', k);
        if (cr != nullptr) {
            k = static_cast<std::size_t>(static_cast<const char*>(cr) - (s + f->lu));
        }
        std::memcpy(tampon + ecrit, s + f->lu, k);
        ecrit += k;
        f->lu += k;
        if (cr != nullptr) {
            // Of CR LF the LF is read; a lone CR reads as one (the CR was within the room left).
            if (f->lu + 1 == f->taille || s[f->lu + 1] != '\n') {
                tampon[ecrit++] = '\n';
            }
            ++f->lu;
        }
    }
    return static_cast<ssize_t>(ecrit);
}

gboolean flux_corps_fini(GMimeStream* flux) {
    const auto* f = reinterpret_cast<ClientmailFluxCorps*>(flux);
    return f->lu >= f->taille;
}

} // namespace

static void clientmail_flux_corps_class_init(ClientmailFluxCorpsClass* classe) {
    GMimeStreamClass* flux = GMIME_STREAM_CLASS(classe);
    flux->read = flux_corps_lire;
    flux->eos = flux_corps_fini;
}

static void clientmail_flux_corps_init(ClientmailFluxCorps*) {}

namespace {

// The body encoded quoted-printable, read through GMime's filter; its lines end with LF.
Objet<GMimeStream> flux_qp(std::string_view corps) {
    gmime_pret();
    Objet<GMimeStream> source(
        static_cast<GMimeStream*>(g_object_new(clientmail_flux_corps_get_type(), nullptr)));
    g_mime_stream_construct(source.get(), 0, -1);
    auto* f = reinterpret_cast<ClientmailFluxCorps*>(source.get());
    f->corps = corps.data();
    f->taille = corps.size();
    Objet<GMimeStream> flux(g_mime_stream_filter_new(source.get()));
    auto ajouter = [&](GMimeFilter* filtre) {
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(flux.get()), filtre);
        g_object_unref(filtre);
    };
    ajouter(g_mime_filter_basic_new(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, TRUE));
    return flux;
}

// Reads up to `place` bytes of the stream; fewer only at its end.
std::size_t lire_flux(GMimeStream* flux, char* destination, std::size_t place) {
    std::size_t n = 0;
    while (n < place) {
        const ssize_t k = g_mime_stream_read(flux, destination + n, place - n);
        if (k > 0) {
            n += static_cast<std::size_t>(k);
        } else if (k < 0 || g_mime_stream_eos(flux)) {
            break; // the filters may give nothing for a piece: only the end stops the reading
        }
    }
    return n;
}

// The bytes read from GMime's filter at a time.
constexpr std::size_t kMorceau = std::size_t{64} * 1024;

// Reads the next piece of the quoted-printable stream into `tampon` and appends it to `sortie`
// as the payload has it. Returns false at the stream's end.
bool encoder_qp(GMimeStream* flux, std::vector<char>& tampon, FinsDeLigne& fins,
                std::string& sortie) {
    const std::size_t k = lire_flux(flux, tampon.data(), tampon.size());
    fins.ajouter(std::string_view(tampon.data(), k), sortie);
    return k == tampon.size();
}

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

void ajouter_corps(std::string_view texte, bool qp, std::string& sortie) {
    FinsDeLigne fins;
    if (qp) {
        Objet<GMimeStream> flux = flux_qp(texte);
        std::vector<char> tampon(kMorceau);
        while (encoder_qp(flux.get(), tampon, fins, sortie)) {
        }
    } else {
        fins.ajouter(texte, sortie);
    }
    sortie += "\r\n";
}

constexpr std::size_t kAucune = static_cast<std::size_t>(-1);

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

enum class Lignes { Comptees, TropLongue, AvecCr };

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

} // namespace

// The state behind Redaction.
struct Redaction::Etat {
    std::string_view corps;
    bool capacites_connues = false;
    bool huit_bits = false; // 8BITMIME offered
    bool besoin_smtputf8 = false;
    std::string refus_sans_smtputf8; // the cause, when SMTPUTF8 is needed
    std::string entete;              // the header section; its last value once the body is examined

    // Examination: first for a copy without encoding, then, if that cannot be, counting what
    // the quoted-printable body will be, which is encoded only as it is written.
    std::size_t examine = 0; // the next byte to examine
    bool examen_fini = false;
    std::uint64_t octets = 0; // bytes of the body's part of the payload so far
    std::uint64_t points = 0; // lines of the body so far that start with a dot
    bool non_ascii = false;
    bool qp = false;
    CompteQp compte;
    bool pret = false;
    Encodage encodage = Encodage::SeptBits;

    // Production: the header section, the body, then the end of the payload.
    int partie = 0;
    std::size_t decalage = 0; // in the header section, a quoted-printable block or the end
    std::size_t lu = 0;       // of the body without encoding
    FinsDeLigne fins;
    // The quoted-printable body as it is written: GMime's encoder read a piece at a time.
    Objet<GMimeStream> flux;
    bool flux_fini = false;
    std::vector<char> encode;
    std::size_t encode_lu = 0, encode_taille = 0;

    // The last line's CR LF, then the empty line after the body.
    static constexpr std::string_view kFin = "\r\n\r\n";

    void passer_en_qp() {
        qp = true;
        octets = 0;
        points = 0;
        compte = CompteQp();
        examine = 0;
        examen_fini = false;
    }

    // Examines about `budget` more bytes for a copy without encoding, counting the bytes they
    // make with CR LF line ends, and the lines that start with a dot; false as soon as it is clear
    // the body needs quoted-printable.
    bool examiner(std::size_t budget) {
        const std::size_t n = corps.size();
        const std::size_t b = fin_de_tranche(corps, examine, budget);
        if (b == kAucune) {
            return false;
        }
        const bool hauts = a_des_octets_hauts(corps.substr(examine, b - examine));
        if (hauts && capacites_connues && !huit_bits) {
            return false; // 8-bit text without 8BITMIME
        }
        // A piece at a time, checked then counted while it is still in the processor's cache.
        std::uint64_t ajout = 0, a_point = 0;
        for (std::size_t p = examine; p < b;) {
            const std::size_t q = fin_de_piece(corps, p, b);
            if (!examiner_piece(corps, p, q, hauts, ajout, a_point)) {
                return false;
            }
            p = q;
        }
        non_ascii |= hauts;
        octets += ajout;
        points += a_point;
        examine = b;
        examen_fini = b == n;
        return true;
    }

    // The end of the piece that starts at `p`, a line start, within the slice that ends at `b`:
    // right after the last LF of its first 64 KiB, or `b`.
    static std::size_t fin_de_piece(std::string_view corps, std::size_t p, std::size_t b) {
        constexpr std::size_t kPiece = std::size_t{64} * 1024;
        if (b - p <= kPiece) {
            return b;
        }
        const void* lf = memrchr(corps.data() + p, '\n', kPiece);
        return lf != nullptr
                   ? static_cast<std::size_t>(static_cast<const char*>(lf) - corps.data()) + 1
                   : b;
    }

    // Checks the piece from `p` to `q` (UTF-8, or ASCII when `hauts` is false, without NUL, and
    // lines within the limit) and adds its bytes with CR LF line ends to `ajout`, its lines that
    // start with a dot to `points`.
    static bool examiner_piece(std::string_view corps, std::size_t p, std::size_t q, bool hauts,
                               std::uint64_t& ajout, std::uint64_t& points) {
        const std::string_view piece = corps.substr(p, q - p);
        if (hauts ? !utf8_sans_nul(piece)
                  : std::memchr(piece.data(), '\0', piece.size()) != nullptr) {
            return false; // not UTF-8, or a NUL byte
        }
        std::uint64_t octets_piece = 0, points_piece = 0;
        switch (compter_sans_cr(piece, octets_piece, points_piece)) {
        case Lignes::Comptees:
            break;
        case Lignes::TropLongue:
            return false;
        case Lignes::AvecCr:
            if (!compter_lignes(corps, p, q, std::memchr(piece.data(), '\r', piece.size()),
                                octets_piece, points_piece)) {
                return false;
            }
            break;
        }
        ajout += octets_piece;
        points += points_piece;
        return true;
    }

    // The bytes of the lines from `p` (a line start) to `b` (right after a line end, or the
    // text's end), CR at `cr` the first of them: each line's bytes and CR LF for its end, and
    // apart the lines that start with a dot. False when a line is too long.
    static bool compter_lignes(std::string_view corps, std::size_t p, std::size_t b, const void* cr,
                               std::uint64_t& ajout, std::uint64_t& points) {
        const char* const s = corps.data();
        const std::size_t n = corps.size();
        while (p < b) {
            const std::size_t borne =
                cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - s) : b;
            const void* lf = std::memchr(s + p, '\n', borne - p);
            std::size_t fin = b, suite = b; // the body's last line, when no line end follows
            if (lf != nullptr) {
                fin = static_cast<std::size_t>(static_cast<const char*>(lf) - s);
                suite = fin + 1;
            } else if (cr != nullptr) {
                fin = borne;
                suite = fin + 1 < n && s[fin + 1] == '\n' ? fin + 2 : fin + 1;
                cr = suite < b ? std::memchr(s + suite, '\r', b - suite) : nullptr;
            }
            if (fin - p > kLigneMax) {
                return false;
            }
            ajout += (fin - p) + (suite > fin ? 2 : 0);
            points += fin > p && s[p] == '.' ? 1 : 0;
            p = suite;
        }
        return true;
    }

    // Counts about `budget` more bytes of the body as quoted-printable.
    void compter(std::size_t budget) {
        const std::size_t k = std::min(budget, corps.size() - examine);
        compte.ajouter(corps.substr(examine, k));
        examine += k;
        if (examine == corps.size()) {
            examen_fini = true;
            octets = compte.total();
            points = compte.points();
        }
    }

    // The next encoded piece, once the last one is written; false at the encoded body's end.
    bool encoder_suite() {
        if (encode_lu < encode_taille) {
            return true;
        }
        if (flux_fini) {
            return false;
        }
        if (!flux) {
            flux = flux_qp(corps);
            encode.resize(kMorceau);
        }
        encode_taille = lire_flux(flux.get(), encode.data(), encode.size());
        encode_lu = 0;
        if (encode_taille < encode.size()) {
            flux_fini = true;
            flux.reset();
        }
        return encode_taille > 0;
    }

    // Writes the next bytes of the body's part of the payload; true once it is all written.
    bool produire_corps(char* destination, std::size_t place, std::size_t& n) {
        if (!qp) {
            const FinsDeLigne::Bilan b = fins.filtrer(corps.substr(lu), destination + n, place - n);
            n += b.ecrits;
            lu += b.lus;
            return lu == corps.size();
        }
        while (n < place && encoder_suite()) {
            const FinsDeLigne::Bilan b =
                fins.filtrer(std::string_view(encode.data() + encode_lu, encode_taille - encode_lu),
                             destination + n, place - n);
            if (b.lus == 0) {
                return false; // no room for a line end: the next call goes on
            }
            n += b.ecrits;
            encode_lu += b.lus;
        }
        if (flux_fini && encode_lu == encode_taille) {
            encode = std::vector<char>();
            return true;
        }
        return false;
    }

    bool examen_termine() const { return examen_fini; }

    void terminer_examen() {
        pret = true;
        encodage = qp          ? Encodage::QuotedPrintable
                   : non_ascii ? Encodage::HuitBits
                               : Encodage::SeptBits;
        entete += encodage == Encodage::QuotedPrintable ? "quoted-printable"
                  : encodage == Encodage::HuitBits      ? "8bit"
                                                        : "7bit";
        entete += "\r\n\r\n";
        fins = FinsDeLigne(); // for the body without encoding
    }
};

namespace {

// A subject in UTF-8 encoded words of whole characters, one a line.
std::string mots_encodes(const std::string& objet) {
    constexpr std::ptrdiff_t kOctetsParMot = 42; // 56 base64 columns, 68 with "=?UTF-8?B?" "?="
    std::string mots;
    const char* p = objet.c_str();
    const char* const fin = p + objet.size();
    auto suivant = [fin](const char* c) { return std::min<const char*>(g_utf8_next_char(c), fin); };
    while (p < fin) {
        // As many whole characters as fit, a multiple of three bytes where that can be: GMime's
        // own decoder loses what follows a word that ends in base64 padding.
        const char* q = suivant(p);
        const char* sans_remplissage = nullptr;
        for (const char* r = q; r - p <= kOctetsParMot; r = suivant(r)) {
            q = r;
            sans_remplissage = (r - p) % 3 == 0 ? r : sans_remplissage;
            if (r == fin) {
                break;
            }
        }
        if (q != fin && sans_remplissage != nullptr) {
            q = sans_remplissage;
        }
        Chaine b64(g_base64_encode(reinterpret_cast<const guchar*>(p), q - p));
        mots += mots.empty() ? "=?UTF-8?B?" : "\r\n =?UTF-8?B?";
        mots += b64.get();
        mots += "?=";
        p = q;
    }
    return mots;
}

// RFC 2047's bound on an encoded word, "=?" and "?=" included.
constexpr std::ptrdiff_t kMotEncodeMax = 75;

// The end (past its "?=") of the encoded word "=?charset?X?text?=" that starts at `mot`, or
// nullptr when none does. Its text holds no "?" but may start with "=", as a quoted-printable
// one does ("=?UTF-8?Q?=C3=A9?="): the "?=" that ends it comes after the third "?".
const char* fin_du_mot_encode(const char* mot) {
    const char* fin_jeu = std::strchr(mot + 2, '?');
    if (fin_jeu == nullptr || fin_jeu[1] == '\0' || fin_jeu[2] != '?') {
        return nullptr;
    }
    const char* fin = std::strstr(fin_jeu + 3, "?=");
    return fin != nullptr ? fin + 2 : nullptr;
}

// "SUBJECT:" then `valeur` folded by GMime, every line ending CR LF; "" when a line is still
// over the line limit or the folded value does not read back as `objet`.
std::string ligne_objet(const std::string& valeur, const std::string& objet) {
    const std::string champ = "SUBJECT: " + valeur;
    Chaine plie(g_mime_utils_unstructured_header_fold(nullptr, nullptr, champ.c_str()));
    if (!plie || std::strncmp(plie.get(), "SUBJECT: ", 9) != 0) {
        return "";
    }
    // The value follows the colon as it did before GMime's space.
    const char* const texte = plie.get() + 9;
    Chaine deplie(g_mime_utils_header_unfold(texte));
    Chaine relu(g_mime_utils_header_decode_text(nullptr, deplie.get()));
    if (!relu || objet != relu.get()) {
        return "";
    }
    // GMime may write an encoded word longer than the 75 characters RFC 2047 allows (a long
    // run of letters without spaces), which strict readers do not decode: our own words then.
    for (const char* mot = std::strstr(texte, "=?"); mot != nullptr;) {
        const char* fin_mot = fin_du_mot_encode(mot);
        if (fin_mot != nullptr && fin_mot - mot > kMotEncodeMax) {
            return "";
        }
        mot = std::strstr(fin_mot != nullptr ? fin_mot : mot + 2, "=?");
    }
    std::string ligne = "SUBJECT:";
    std::size_t colonne = ligne.size();
    for (const char* c = texte; *c != '\0'; ++c) {
        if (*c == '\n') {
            ligne += "\r\n";
            colonne = 0;
        } else if (++colonne > kLigneObjetMax) {
            return ""; // folded where no reader expects a line so long: our own words then
        } else {
            ligne += *c;
        }
    }
    if (colonne != 0) {
        ligne += "\r\n";
    }
    return ligne;
}

// --- input checks ---

// The text of a field as it may be quoted in a refusal: control and invisible characters
// become visible, a very long text is cut.
std::string visible(std::string_view texte) {
    return outils::texte_affichable(texte, 60, outils::Regle::Saisie);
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
    Chaine ace(g_hostname_to_ascii(copie.c_str()));
    return ace && std::strlen(ace.get()) <= 63;
}

// Faults anywhere in the address: bytes, control and invisible characters, white space,
// angle brackets, length.
bool caracteres_admis(std::string_view adresse, std::string& raison) {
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
    return true;
}

// The part before "@": a dot-atom.
bool partie_locale_valide(std::string_view local, std::string& raison) {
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
    return true;
}

// An address literal, "[192.0.2.1]" or "[IPv6:2001:db8::1]".
bool litteral_valide(std::string_view domaine, std::string& raison) {
    const bool ferme = domaine.size() >= 2 && domaine.back() == ']';
    std::string ip(ferme ? domaine.substr(1, domaine.size() - 2) : std::string_view());
    const bool ipv6 = ip.compare(0, 5, "IPv6:") == 0;
    if (ipv6) {
        ip.erase(0, 5);
    }
    // g_hostname_is_ip_address takes both families: the colon tells which one was written.
    const bool ok = !ip.empty() && (ip.find(':') != std::string::npos) == ipv6 &&
                    g_hostname_is_ip_address(ip.c_str());
    if (!ok) {
        raison = "L'adresse IP entre crochets est invalide.";
    }
    return ok;
}

// The part after "@": a host name (internationalised names allowed) or an address literal.
bool domaine_valide(std::string_view domaine, std::string& raison) {
    if (domaine.empty()) {
        raison = "Il manque le nom de domaine après « @ ».";
        return false;
    }
    if (domaine.front() == '[') {
        return litteral_valide(domaine, raison);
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
            raison = "Le nom de domaine « " + visible(domaine) + " » est invalide.";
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

} // namespace

// Checks one mailbox, local part "@" domain, as written between angle brackets on the envelope.
// Quoted local parts ("a b"@example.org) are refused on purpose: they are almost never meant,
// and they would let white space and brackets through. The local part is a dot-atom (UTF-8
// letters allowed); the domain is a host name (internationalised names allowed) or an address
// literal, [192.0.2.1] or [IPv6:2001:db8::1]. `raison` receives the French explanation.
bool adresse_valide(std::string_view adresse, std::string& raison) {
    if (!caracteres_admis(adresse, raison)) {
        return false;
    }
    const std::size_t arobase = adresse.rfind('@');
    if (arobase == std::string_view::npos) {
        raison = "Il manque « @ » suivi du nom de domaine.";
        return false;
    }
    return partie_locale_valide(adresse.substr(0, arobase), raison) &&
           domaine_valide(adresse.substr(arobase + 1), raison);
}

namespace {

// GMime's Message-ID at the domain of the sender's address, in its ASCII form when it has one.
std::string message_id(const std::string& expediteur) {
    const std::size_t arobase = expediteur.rfind('@');
    std::string domaine =
        arobase == std::string::npos ? std::string("localhost") : expediteur.substr(arobase + 1);
    if (!est_ascii(domaine)) {
        Chaine ace(g_hostname_to_ascii(domaine.c_str()));
        if (ace) {
            domaine = ace.get();
        }
    }
    Chaine id(g_mime_utils_generate_message_id(domaine.c_str()));
    return std::string("<") + id.get() + ">";
}

struct LibereDate {
    void operator()(GDateTime* d) const { g_date_time_unref(d); }
};

} // namespace

// --- public pieces ---

std::string date_rfc5322(std::time_t instant) {
    gmime_pret();
    const std::unique_ptr<GDateTime, LibereDate> date(g_date_time_new_from_unix_local(instant));
    if (!date || g_date_time_get_year(date.get()) < 1900) {
        // Outside what the header can say: the epoch is better than an unreadable date.
        return instant == 0 ? std::string("Thu, 01 Jan 1970 00:00:00 +0000") : date_rfc5322(0);
    }
    Chaine texte(g_mime_utils_header_format_date(date.get()));
    return texte.get();
}

std::string entete_objet(const std::string& objet) {
    gmime_pret();
    // GMime drops white space at either end and leaves alone text a reader could take for an
    // encoded word: such a subject goes as encoded words throughout.
    auto blanc = [](char c) { return c == ' ' || c == '\t'; };
    const bool blanc_au_bord = !objet.empty() && (blanc(objet.front()) || blanc(objet.back()));
    std::string ligne;
    if (!blanc_au_bord && objet.find("=?") == std::string::npos) {
        Chaine mots(g_mime_utils_header_encode_text(nullptr, objet.c_str(), "UTF-8"));
        ligne = mots ? ligne_objet(mots.get(), objet) : "";
    }
    return ligne.empty() ? "SUBJECT:" + mots_encodes(objet) + "\r\n" : ligne;
}

void ajouter_en_crlf(std::string_view texte, std::string& sortie) {
    ajouter_corps(texte, false, sortie);
}

void ajouter_quoted_printable(std::string_view texte, std::string& sortie) {
    ajouter_corps(texte, true, sortie);
}

std::uint64_t taille_quoted_printable(std::string_view texte) {
    CompteQp compte;
    compte.ajouter(texte);
    return compte.total() + 2;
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
        return "Aucune adresse d'expéditeur n'est configurée (clé « expediteur » de relais.conf, "
               "ou variable CLIENTMAIL_SENDER).";
    }
    if (!adresse_valide(expediteur, raison)) {
        return "Adresse de l'expéditeur invalide : « " + visible(expediteur) + " »\n" + raison +
               "\nVérifiez l'adresse configurée (clé « expediteur » de relais.conf, ou variable "
               "CLIENTMAIL_SENDER).";
    }
    return "";
}

// --- building the payload in steps ---

Redaction::Redaction() = default;
Redaction::~Redaction() = default;
Redaction::Redaction(Redaction&&) noexcept = default;
Redaction& Redaction::operator=(Redaction&&) noexcept = default;

Saisie::Saisie(Brouillon brouillon, std::string expediteur)
    : brouillon_(std::move(brouillon)), expediteur_(std::move(expediteur)),
      refus_(verifier_saisie(brouillon_, expediteur_)) {}

bool Redaction::commencer(const Brouillon& brouillon, const std::string& expediteur,
                          std::time_t maintenant, std::string& cause) {
    etat_.reset();
    cause = verifier_saisie(brouillon, expediteur);
    return cause.empty() && commencer_verifie(brouillon, expediteur, maintenant);
}

bool Redaction::commencer(const Saisie& saisie, std::time_t maintenant, std::string& cause) {
    etat_.reset();
    cause = saisie.refus();
    return cause.empty() && commencer_verifie(saisie.brouillon(), saisie.expediteur(), maintenant);
}

bool Redaction::commencer_verifie(const Brouillon& brouillon, const std::string& expediteur,
                                  std::time_t maintenant) {
    gmime_pret();
    auto e = std::make_unique<Etat>();
    e->corps = brouillon.corps;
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
    } else if (e.qp) {
        e.compter(octets);
    }
    if (e.capacites_connues && e.examen_termine()) {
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
    return etat_->capacites_connues || !etat_->examen_termine();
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

std::uint64_t Redaction::lignes_a_point() const {
    return etat_->points;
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
    if (e.partie == 1 && n < place && e.produire_corps(destination, place, n)) {
        ++e.partie;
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
    m.lignes_a_point = r.lignes_a_point();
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

} // namespace message
