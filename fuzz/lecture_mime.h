// The message harness's own reading of MIME, written from the RFCs rather than taken from GMime
// (which builds what is read): header parameters with RFC 2231's extended values and
// continuations, a multipart body cut at its delimiters, base64 as GMime must write it. Each
// reader checks what it reads and stops the run on a fault.
#pragma once

#include <glib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "verifier.h"

namespace fuzz {

inline bool est_ascii(const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

inline std::string en_minuscules(std::string s) {
    for (char& c : s) {
        c = g_ascii_tolower(c);
    }
    return s;
}

// A header value with parameters: its first word ("attachment", "text/plain") and each
// parameter by its name in lower case, decoded.
struct Parametres {
    std::string valeur;
    std::map<std::string, std::string> liste;
};

namespace mime {

inline bool espace(char c) {
    return c == ' ' || c == '\t';
}

// RFC 2045's token characters: printable ASCII but space and tspecials.
inline bool car_token(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && std::string("()<>@,;:\\\"/[]?=").find(c) == std::string::npos;
}

// RFC 2231's attribute-char: a token character but "*", "'" and "%".
inline bool car_attribut(char c) {
    return car_token(c) && c != '*' && c != '\'' && c != '%';
}

// The percent-encoded text of an extended value, decoded.
inline std::string pourcents(const std::string& texte, const std::string& vue) {
    std::string octets;
    for (std::size_t i = 0; i < texte.size(); ++i) {
        if (texte[i] == '%') {
            VERIFIER(i + 2 < texte.size() && g_ascii_isxdigit(texte[i + 1]) &&
                         g_ascii_isxdigit(texte[i + 2]),
                     "%XX invalide dans " + echappe(texte) + ", " + vue);
            octets += static_cast<char>(g_ascii_xdigit_value(texte[i + 1]) * 16 +
                                        g_ascii_xdigit_value(texte[i + 2]));
            i += 2;
        } else {
            VERIFIER(car_attribut(texte[i]), "caractère brut " + echappe(std::string(1, texte[i])) +
                                                 " dans une valeur étendue " + echappe(texte) +
                                                 ", " + vue);
            octets += texte[i];
        }
    }
    return octets;
}

// A quoted-string from `p` (at its opening quote), unescaped; `p` then past its closing quote.
inline std::string guillemets(const std::string& v, std::size_t& p, const std::string& vue) {
    std::string texte;
    for (++p; p < v.size() && v[p] != '"'; ++p) {
        if (v[p] == '\\') {
            ++p;
            VERIFIER(p < v.size(), "échappement à la fin de " + echappe(v) + ", " + vue);
        }
        const auto c = static_cast<unsigned char>(v[p]);
        VERIFIER((c >= 0x20 && c < 0x7f) || c == '\t',
                 "caractère de contrôle ou non ASCII entre guillemets : " + echappe(v) + ", " +
                     vue);
        texte += v[p];
    }
    VERIFIER(p < v.size(), "guillemets non fermés : " + echappe(v) + ", " + vue);
    ++p;
    return texte;
}

struct Morceau {
    std::string texte;
    bool etendu = false;
};

// The parameter's sections in order: a plain value, one extended value, or continuations
// numbered from 0 without a gap. The first extended section opens with charset'language'.
inline std::string assembler(const std::string& nom, const std::map<int, Morceau>& sections,
                             const std::string& vue) {
    std::string octets;
    int attendu = 0;
    for (const auto& [numero, m] : sections) {
        VERIFIER(numero == attendu,
                 "suite de " + nom + " sans sa section " + std::to_string(attendu) + ", " + vue);
        ++attendu;
        std::string texte = m.texte;
        if (m.etendu && numero == 0) {
            const std::size_t a = texte.find('\'');
            const std::size_t b = a == std::string::npos ? a : texte.find('\'', a + 1);
            VERIFIER(b != std::string::npos,
                     "valeur étendue sans jeu de caractères : " + echappe(texte) + ", " + vue);
            const std::string jeu = en_minuscules(texte.substr(0, a));
            VERIFIER(jeu == "utf-8" || jeu == "us-ascii",
                     "jeu de caractères " + echappe(jeu) + ", " + vue);
            texte = texte.substr(b + 1);
        }
        octets += m.etendu ? pourcents(texte, vue) : texte;
    }
    return octets;
}

} // namespace mime

// `valeur` unfolded (the CR LF of each fold taken out): "x; nom=valeur; nom*=…".
inline Parametres lire_parametres(const std::string& v, const std::string& vue) {
    Parametres r;
    std::size_t p = 0;
    while (p < v.size() && mime::espace(v[p])) {
        ++p;
    }
    const std::size_t fin = std::min(v.find(';', p), v.size());
    r.valeur = v.substr(p, fin - p);
    while (!r.valeur.empty() && mime::espace(r.valeur.back())) {
        r.valeur.pop_back();
    }
    p = fin;
    // Each parameter's sections: -1 is the plain name, "*N" the Nth, "*" alone section 0.
    std::map<std::string, std::map<int, mime::Morceau>> sections;
    std::map<std::string, std::map<int, mime::Morceau>> etendues; // name* and name*N*
    while (p < v.size()) {
        VERIFIER(v[p] == ';', "paramètre sans « ; » : " + echappe(v) + ", " + vue);
        ++p;
        while (p < v.size() && mime::espace(v[p])) {
            ++p;
        }
        const std::size_t egal = v.find('=', p);
        VERIFIER(egal != std::string::npos, "paramètre sans « = » : " + echappe(v) + ", " + vue);
        std::string nom = en_minuscules(v.substr(p, egal - p));
        VERIFIER(!nom.empty() && std::all_of(nom.begin(), nom.end(), mime::car_token),
                 "nom de paramètre " + echappe(nom) + ", " + vue);
        p = egal + 1;
        mime::Morceau m;
        if (p < v.size() && v[p] == '"') {
            m.texte = mime::guillemets(v, p, vue);
        } else {
            const std::size_t debut = p;
            while (p < v.size() && mime::car_token(v[p])) {
                ++p;
            }
            m.texte = v.substr(debut, p - debut);
        }
        while (p < v.size() && mime::espace(v[p])) {
            ++p;
        }
        // name, name*, name*N, name*N*
        int numero = 0;
        m.etendu = nom.back() == '*';
        if (m.etendu) {
            nom.pop_back();
        }
        const std::size_t etoile = nom.find('*');
        if (etoile != std::string::npos) {
            const std::string chiffres = nom.substr(etoile + 1);
            VERIFIER(!chiffres.empty() && chiffres.size() < 6 &&
                         std::all_of(chiffres.begin(), chiffres.end(),
                                     [](char c) { return g_ascii_isdigit(c); }) &&
                         (chiffres == "0" || chiffres[0] != '0'),
                     "numéro de section " + echappe(chiffres) + ", " + vue);
            numero = std::stoi(chiffres);
            nom = nom.substr(0, etoile);
        }
        VERIFIER(!m.etendu || m.texte.find('"') == std::string::npos,
                 "valeur étendue entre guillemets : " + echappe(v) + ", " + vue);
        auto& table = etoile == std::string::npos && !m.etendu ? sections : etendues;
        VERIFIER(table[nom].count(numero) == 0,
                 "paramètre " + echappe(nom) + " en double : " + echappe(v) + ", " + vue);
        table[nom][numero] = m;
    }
    // RFC 2231: the extended form, when there is one, is the value.
    for (const auto& [nom, s] : sections) {
        r.liste[nom] = mime::assembler(nom, s, vue);
    }
    for (const auto& [nom, s] : etendues) {
        r.liste[nom] = mime::assembler(nom, s, vue);
    }
    return r;
}

// A part of a multipart body: its header section (CR LF lines, without the empty line) and
// its content, up to the CR LF that belongs to the next delimiter.
struct Partie {
    std::string section;
    std::string contenu;
};

// The parts of a multipart body: a delimiter line first, then parts, each ended by a
// delimiter, the last by the closing one and nothing after it.
inline std::vector<Partie> lire_parties(const std::string& corps, const std::string& frontiere,
                                        const std::string& vue) {
    const std::string delimiteur = "--" + frontiere;
    VERIFIER(corps.compare(0, delimiteur.size() + 2, delimiteur + "\r\n") == 0,
             "le corps multipart ne commence pas par son délimiteur, " + vue);
    std::vector<Partie> parties;
    std::size_t p = delimiteur.size() + 2;
    for (;;) {
        const std::size_t f = corps.find("\r\n" + delimiteur, p);
        VERIFIER(f != std::string::npos, "partie sans délimiteur après elle, " + vue);
        const std::string texte = corps.substr(p, f - p);
        const std::size_t vide = texte.find("\r\n\r\n"); // the end of its last header
        VERIFIER(vide != std::string::npos, "partie sans ligne vide après ses en-têtes, " + vue);
        parties.push_back({texte.substr(0, vide + 2),
                           vide + 4 <= texte.size() ? texte.substr(vide + 4) : std::string()});
        const std::size_t apres = f + 2 + delimiteur.size();
        if (corps.compare(apres, 4, "--\r\n") == 0) {
            VERIFIER(apres + 4 == corps.size(), "texte après le délimiteur de fin, " + vue);
            return parties;
        }
        VERIFIER(corps.compare(apres, 2, "\r\n") == 0,
                 "délimiteur suivi d'autre chose que CR LF, " + vue);
        p = apres + 2;
    }
}

// A part's base64, checked line by line (GMime's lines: 76 characters, the last shorter, each
// a multiple of 4) and decoded.
inline std::string lire_base64(const std::string& contenu, const std::string& vue) {
    std::string texte;
    std::size_t p = 0;
    while (p < contenu.size()) {
        const std::size_t e = contenu.find("\r\n", p);
        VERIFIER(e != std::string::npos, "ligne de base64 sans CR LF, " + vue);
        const std::string ligne = contenu.substr(p, e - p);
        p = e + 2;
        VERIFIER(!ligne.empty() && ligne.size() <= 76 && ligne.size() % 4 == 0 &&
                     (ligne.size() == 76 || p == contenu.size()),
                 "ligne de base64 de " + std::to_string(ligne.size()) + " caractères, " + vue);
        VERIFIER(ligne.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789+/=") == std::string::npos,
                 "caractère hors de base64 : " + echappe(ligne) + ", " + vue);
        texte += ligne;
    }
    gsize n = 0;
    guchar* octets = g_base64_decode(texte.c_str(), &n);
    std::string r(reinterpret_cast<const char*>(octets), n);
    g_free(octets);
    return r;
}

} // namespace fuzz
