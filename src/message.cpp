// Building the message handed to the relay: input checks, headers, body encoding and the
// transparency of the DATA payload.
#include "message.h"

#include <glib.h>

#include <cstring>
#include <memory>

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
// crossed sixteen bytes at a time: a long body goes through here.
bool utf8_valide(const unsigned char* s, std::size_t n) {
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

// Calls ligne(debut, fin) for each line of `texte`, in order. Line ends are LF, CR LF and a
// lone CR; what follows the last line end is a line too, possibly empty. Stops early, returning
// false, when ligne does.
template <typename F> bool pour_chaque_ligne(std::string_view texte, F&& ligne) {
    const char* p = texte.data();
    const char* const fin = p + texte.size();
    if (std::memchr(p, '\r', fin - p) == nullptr) {
        // What the text view gives: line feeds only.
        for (;;) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', fin - p));
            if (!ligne(p, lf ? lf : fin)) {
                return false;
            }
            if (!lf) {
                return true;
            }
            p = lf + 1;
        }
    }
    for (;;) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', fin - p));
        const char* bout = lf ? lf : fin;
        if (lf && bout > p && bout[-1] == '\r') {
            --bout; // CR LF: one line end
        }
        const char* q = p;
        while (const char* cr = static_cast<const char*>(std::memchr(q, '\r', bout - q))) {
            if (!ligne(q, cr)) {
                return false;
            }
            q = cr + 1;
        }
        if (!ligne(q, bout)) {
            return false;
        }
        if (!lf) {
            return true;
        }
        p = lf + 1;
    }
}

void ajouter_ligne_transparente(const char* debut, const char* fin, std::string& sortie) {
    if (debut != fin && *debut == '.') {
        sortie.push_back('.');
    }
    sortie.append(debut, fin - debut);
    sortie.append("\r\n", 2);
}

// The 7bit / 8bit path: copies the body with transparency when it needs no encoding. Gives up
// (false) when it would need quoted-printable: a NUL byte, a byte above 127 when 8BITMIME is not
// offered, text that is not UTF-8, or a line over the limit.
bool transcrire_sans_encodage(std::string_view corps, bool huit_bits, std::string& sortie,
                              bool& non_ascii) {
    const auto* octets = reinterpret_cast<const unsigned char*>(corps.data());
    bool nuls = false;
    examiner_octets(octets, corps.size(), non_ascii, nuls);
    if (nuls || (non_ascii && (!huit_bits || !utf8_valide(octets, corps.size())))) {
        return false;
    }
    return pour_chaque_ligne(corps, [&](const char* debut, const char* fin) {
        if (static_cast<std::size_t>(fin - debut) > kLigneMax) {
            return false;
        }
        ajouter_ligne_transparente(debut, fin, sortie);
        return true;
    });
}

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
    pour_chaque_ligne(texte, [&](const char* debut, const char* fin) {
        ajouter_ligne_transparente(debut, fin, sortie);
        return true;
    });
}

void ajouter_quoted_printable(std::string_view texte, std::string& sortie) {
    static const char hexa[] = "0123456789ABCDEF";
    pour_chaque_ligne(texte, [&](const char* debut, const char* fin) {
        // Room for the worst case of this line (every byte as "=XX", a soft break every 25
        // bytes, each output line starting with a doubled dot), written through a pointer and
        // trimmed afterwards: a long body is encoded without growing the string byte by byte.
        const std::size_t n = fin - debut;
        const std::size_t base = sortie.size();
        sortie.resize(base + 3 * n + 4 * (n / 25 + 1) + 2);
        char* const depart = &sortie[base];
        char* w = depart;
        std::size_t colonne = 0;
        for (const char* p = debut; p < fin; ++p) {
            const unsigned char c = *p;
            const bool dernier = p + 1 == fin;
            // White space at the end of a line would be dropped on the way: it is encoded.
            const bool tel_quel =
                (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !dernier);
            const std::size_t lg = tel_quel ? 1 : 3;
            // Leave room for the soft break's "=" unless this is the line's last character.
            if (colonne + lg > (dernier ? kColonnesQP : kColonnesQP - 1)) {
                *w++ = '=';
                *w++ = '\r';
                *w++ = '\n';
                colonne = 0;
            }
            if (tel_quel) {
                if (colonne == 0 && c == '.') {
                    *w++ = '.';
                }
                *w++ = static_cast<char>(c);
            } else {
                *w++ = '=';
                *w++ = hexa[c >> 4];
                *w++ = hexa[c & 15];
            }
            colonne += lg;
        }
        *w++ = '\r';
        *w++ = '\n';
        sortie.resize(base + (w - depart));
        return true;
    });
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

bool composer(const Brouillon& brouillon, const std::string& expediteur, const Capacites& caps,
              std::time_t maintenant, MessagePret& sortie, std::string& cause) {
    sortie = MessagePret{};
    cause = verifier_saisie(brouillon, expediteur);
    if (!cause.empty()) {
        return false;
    }
    const bool destinataire_ascii = est_ascii(brouillon.destinataire);
    const bool expediteur_ascii = est_ascii(expediteur);
    if (!caps.smtputf8 && !(destinataire_ascii && expediteur_ascii)) {
        const bool dest = !destinataire_ascii;
        cause = std::string("Le serveur de messagerie n'accepte pas les adresses contenant des "
                            "caractères non ASCII (extension SMTPUTF8 absente) : « ") +
                visible(dest ? brouillon.destinataire : expediteur) + " »" +
                (dest ? "" : "\nC'est l'adresse de l'expéditeur.");
        return false;
    }

    MessagePret m;
    m.besoin_smtputf8 = !(destinataire_ascii && expediteur_ascii);
    std::string& d = m.donnees;
    const std::string& corps = brouillon.corps;
    d.reserve(600 + brouillon.destinataire.size() + expediteur.size() + 3 * brouillon.objet.size() +
              corps.size() + corps.size() / 16);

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
         "Content-Transfer-Encoding: ";
    // One pass for the usual case: the body is copied as "7bit" and the value is patched to
    // "8bit" (same length) afterwards; only a body that needs quoted-printable is redone.
    const std::size_t position_encodage = d.size();
    d += "7bit\r\n\r\n";
    bool non_ascii = false;
    if (transcrire_sans_encodage(corps, caps.huit_bits, d, non_ascii)) {
        m.encodage = non_ascii ? Encodage::HuitBits : Encodage::SeptBits;
        if (non_ascii) {
            d[position_encodage] = '8';
        }
    } else {
        // Too long lines, NUL bytes, 8-bit text without 8BITMIME, or bytes that are not UTF-8:
        // quoted-printable carries any of them unchanged.
        m.encodage = Encodage::QuotedPrintable;
        d.resize(position_encodage);
        d += "quoted-printable\r\n\r\n";
        ajouter_quoted_printable(corps, d);
    }
    d += "\r\n.\r\n"; // the empty line after the body, then the end of data
    sortie = std::move(m);
    cause.clear();
    return true;
}

} // namespace mail
