// Folder names (modified UTF-7, quoting) and the choice of the folder of sent messages.
#include "imap/dossiers.h"

#include <glib.h>

namespace imap {

namespace {

// The order is the preference: rang_usuel returns the index here and choisir_envoyes keeps the
// lowest one, so moving an entry changes which folder wins.
std::string_view const noms_usuels[] = {"Sent", "Sent Items", "Sent Messages", "Envoyés",
                                        "Éléments envoyés"};

// Byte lengths must match before any case folding. "É" and "é" both take two bytes in UTF-8, so
// "ENVOYÉS" still gets as far as the comparison with "Envoyés".
bool egaux_sans_casse(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    // A string_view need not end with NUL, and the -1 length given to GLib relies on one, hence
    // the copies.
    const std::string ca(a), cb(b);
    gchar* pa = g_utf8_casefold(ca.c_str(), -1);
    gchar* pb = g_utf8_casefold(cb.c_str(), -1);
    const bool egaux = pa != nullptr && pb != nullptr && g_strcmp0(pa, pb) == 0;
    g_free(pa);
    g_free(pb);
    return egaux;
}

// The name without "INBOX" and its separator in front.
std::string_view sans_inbox(std::string_view nom, char separateur) {
    // A separator of 0 stands for a NIL in the LIST reply, so there is nothing to strip. The size
    // must pass 6 so that something remains: "INBOX.Sent" with '.' gives "Sent", while "INBOX."
    // stays whole.
    if (separateur != 0 && nom.size() > 6 && g_ascii_strncasecmp(nom.data(), "INBOX", 5) == 0 &&
        nom[5] == separateur) {
        return nom.substr(6);
    }
    return nom;
}

// Rank among the usual names, or -1.
int rang_usuel(const Dossier& d) {
    const std::string_view court = sans_inbox(d.nom, d.separateur);
    for (std::size_t i = 0; i < std::size(noms_usuels); ++i) {
        if (egaux_sans_casse(court, noms_usuels[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The base64 between "&" and "-": UTF-16 in modified base64 ("," for "/", no padding).
std::optional<std::string> decoder_segment(std::string_view segment) {
    std::string b64(segment);
    // A real "/" or "=" is refused along with other foreign characters, since GLib's decoder would
    // skip what it does not know instead of failing.
    for (char& x : b64) {
        if (x == ',') {
            x = '/';
        } else if (!g_ascii_isalnum(x) && x != '+') {
            return std::nullopt;
        }
    }
    // One character left over after groups of four carries 6 bits, less than a byte, so no padding
    // can complete it.
    if (b64.size() % 4 == 1) {
        return std::nullopt;
    }
    // "AMk" becomes "AMk=", which decodes to the bytes 00 C9, the single unit U+00C9 ("É").
    while (b64.size() % 4 != 0) {
        b64 += '=';
    }
    gsize longueur = 0;
    guchar* octets = g_base64_decode(b64.c_str(), &longueur);
    std::vector<gunichar2> utf16(longueur / 2);
    for (std::size_t k = 0; k < utf16.size(); ++k) {
        // The high byte comes first whatever the host's byte order.
        utf16[k] = static_cast<gunichar2>((octets[2 * k] << 8) | octets[2 * k + 1]);
    }
    g_free(octets);
    if (longueur == 0 || longueur % 2 != 0) {
        return std::nullopt;
    }
    // GLib returns null when the units are not valid UTF-16, such as a surrogate without its pair.
    gchar* utf8 =
        g_utf16_to_utf8(utf16.data(), static_cast<glong>(utf16.size()), nullptr, nullptr, nullptr);
    if (utf8 == nullptr) {
        return std::nullopt;
    }
    std::string texte(utf8);
    g_free(utf8);
    return texte;
}

// UTF-16 units in modified base64, between "&" and "-".
std::string encoder_segment(const std::vector<gunichar2>& suite) {
    std::string octets;
    for (gunichar2 u : suite) {
        octets += static_cast<char>(u >> 8);
        octets += static_cast<char>(u & 0xff);
    }
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(octets.data()), octets.size());
    std::string m(b64);
    g_free(b64);
    while (!m.empty() && m.back() == '=') {
        m.pop_back();
    }
    for (char& x : m) {
        if (x == '/') {
            x = ',';
        }
    }
    return '&' + m + '-';
}

} // namespace

// Copies printable ASCII as it is and hands each "&...-" run to decoder_segment. For "&AMk-l",
// `fin` is 4, the segment is "AMk", and reading goes on at index 5 with "l". One bad run refuses
// the whole name.
std::optional<std::string> decoder_utf7(std::string_view nom) {
    std::string sortie;
    std::size_t i = 0;
    while (i < nom.size()) {
        const unsigned char c = static_cast<unsigned char>(nom[i]);
        if (c < 0x20 || c > 0x7e) {
            return std::nullopt;
        }
        if (c != '&') {
            sortie += static_cast<char>(c);
            ++i;
            continue;
        }
        const std::size_t fin = nom.find('-', i + 1);
        if (fin == std::string_view::npos) {
            return std::nullopt;
        }
        // "&-" is the escape for a plain "&"; this also keeps an empty segment from reaching
        // decoder_segment.
        if (fin == i + 1) {
            sortie += '&';
        } else {
            const std::optional<std::string> texte =
                decoder_segment(nom.substr(i + 1, fin - i - 1));
            if (!texte) {
                return std::nullopt;
            }
            sortie += *texte;
        }
        i = fin + 1;
    }
    return sortie;
}

std::optional<std::string> encoder_utf7(std::string_view utf8) {
    // The loop below steps by the length each lead byte announces, so invalid UTF-8 could carry it
    // past the end of the view.
    if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) {
        return std::nullopt;
    }
    std::string sortie;
    std::vector<gunichar2> suite; // characters waiting to be written in base64
    // Neighbouring characters outside printable ASCII share one base64 run. It has to be written
    // before the next ASCII character is added, or the order of the name would change.
    const auto vider = [&] {
        if (!suite.empty()) {
            sortie += encoder_segment(suite);
            suite.clear();
        }
    };
    for (const char* p = utf8.data(); p < utf8.data() + utf8.size(); p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (c >= 0x20 && c <= 0x7e) {
            vider();
            sortie += c == '&' ? std::string("&-") : std::string(1, static_cast<char>(c));
            continue;
        }
        glong n = 0;
        // A character above U+FFFF yields two units, a surrogate pair, so `n` is 1 or 2.
        gunichar2* u = g_ucs4_to_utf16(&c, 1, nullptr, &n, nullptr);
        if (u == nullptr) {
            return std::nullopt;
        }
        suite.insert(suite.end(), u, u + n);
        g_free(u);
    }
    // A name ending in a character such as "é" still has units waiting here.
    vider();
    return sortie;
}

std::optional<std::string> entre_guillemets(std::string_view texte) {
    std::string s = "\"";
    for (char c : texte) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == 0 || u == '\r' || u == '\n' || u > 0x7e) {
            return std::nullopt;
        }
        if (c == '"' || c == '\\') {
            s += '\\';
        }
        s += c;
    }
    return s + '"';
}

bool lire_liste(const Reponse& r, Dossier& d) {
    if (r.genre != Reponse::Genre::Donnee || r.nom != "LIST" || !r.valeurs_lisibles ||
        r.valeurs.size() < 3 || r.valeurs[0].genre != Valeur::Genre::Liste) {
        return false;
    }
    // Reset only once the reply has the shape of a LIST. A false returned further down can leave
    // the folder partly filled, so callers must go by the result.
    d = Dossier();
    for (const Valeur& attribut : r.valeurs[0].elements) {
        if (attribut.atome("\\Sent")) {
            d.envoyes = true;
        } else if (attribut.atome("\\Noselect") || attribut.atome("\\NonExistent")) {
            d.selectionnable = false;
        }
    }
    const Valeur& sep = r.valeurs[1];
    if (sep.genre == Valeur::Genre::Chaine && sep.texte.size() == 1) {
        // With NIL, for an account without hierarchy, the separator keeps its 0, which sans_inbox
        // and nom_a_creer test for.
        d.separateur = sep.texte[0];
    } else if (sep.genre != Valeur::Genre::Nil) {
        return false;
    }
    const Valeur& nom = r.valeurs[2];
    if (nom.genre != Valeur::Genre::Chaine && nom.genre != Valeur::Genre::Atome) {
        return false;
    }
    d.brut = nom.texte;
    // The raw name goes back to the server in commands, and a literal may have brought in bytes
    // that no quoted string can hold. The explicit length 3 keeps the NUL in the searched set.
    if (d.brut.empty() ||
        d.brut.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return false;
    }
    // A name that is not modified UTF-7 is shown as sent; either way made safe to show (a
    // decoded name may hold controls or bidirectional overrides). It is still usable.
    const std::optional<std::string> lisible = decoder_utf7(d.brut);
    d.nom = texte_affichable(lisible ? *lisible : d.brut);
    return true;
}

// Must accept the same folders as the loop of choisir_envoyes, since a folder dropped here can no
// longer be chosen there.
bool candidat_envoyes(const Dossier& d) {
    return d.selectionnable && (d.envoyes || rang_usuel(d) >= 0);
}

std::optional<Dossier> choisir_envoyes(const std::vector<Dossier>& dossiers) {
    const Dossier* meilleur = nullptr;
    int rang_meilleur = 0;
    for (const Dossier& d : dossiers) {
        if (!d.selectionnable) {
            continue;
        }
        // \Sent first, then the usual names in their order; the first listed on a tie.
        const int rang = d.envoyes ? -1 : rang_usuel(d);
        if (!d.envoyes && rang < 0) {
            continue;
        }
        // The strict comparison keeps the first of two equal ranks. With "Sent Items" (1), "Sent"
        // (0) and a folder marked \Sent (-1), each replaces the one before.
        if (meilleur == nullptr || rang < rang_meilleur) {
            meilleur = &d;
            rang_meilleur = rang;
        }
    }
    if (meilleur == nullptr) {
        return std::nullopt;
    }
    return *meilleur;
}

// With '.' as separator this gives "INBOX.Sent"; without a separator no child of INBOX can be
// named, so it is "Sent" even when `sous_inbox` is true.
std::string nom_a_creer(bool sous_inbox, char separateur) {
    return sous_inbox && separateur != 0 ? std::string("INBOX") + separateur + "Sent"
                                         : std::string("Sent");
}

} // namespace imap
