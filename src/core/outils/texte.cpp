// Small readings of text done by GLib: white space at either end, a decimal number within bounds,
// a dotted IPv4 address, the UTF-8 check, a size in megabytes, lists of words.
#include "outils/texte.h"
#include "outils/glib_ptr.h"

#include <gio/gio.h>

#include <algorithm>
#include <vector>

namespace outils {

std::string sans_blancs(std::string_view texte) {
    std::string copie(texte);
    g_strstrip(copie.data()); // in place: the text moves to the front, ended by a NUL
    copie.resize(std::char_traits<char>::length(copie.c_str()));
    return copie;
}

bool nombre(std::string_view texte, std::uint64_t min, std::uint64_t max, std::uint64_t& valeur) {
    const std::string copie(texte);
    if (copie.size() != std::char_traits<char>::length(copie.c_str())) {
        return false; // a NUL would end the number early
    }
    guint64 lu = 0;
    if (!g_ascii_string_to_unsigned(copie.c_str(), 10, min, max, &lu, nullptr)) {
        return false;
    }
    valeur = lu;
    return true;
}

bool est_ipv4(const std::string& texte) {
    Objet<GInetAddress> adresse(g_inet_address_new_from_string(texte.c_str()));
    return adresse && g_inet_address_get_family(adresse.get()) == G_SOCKET_FAMILY_IPV4;
}

bool utf8_valide(std::string_view texte) {
    return g_utf8_validate(texte.data(), static_cast<gssize>(texte.size()), nullptr) == TRUE;
}

std::string en_mo(std::uint64_t octets, int decimales) {
    // Exact integer arithmetic: 10^6 bytes to the megabyte, rounded to the nearest.
    static constexpr std::uint64_t puissances[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    decimales = decimales < 0 ? 0 : decimales > 6 ? 6 : decimales;
    const std::uint64_t pas = 1000000 / puissances[decimales];
    const std::uint64_t arrondi = (octets + pas / 2) / pas;
    std::string texte = std::to_string(arrondi / puissances[decimales]);
    if (decimales > 0) {
        std::string fraction = std::to_string(arrondi % puissances[decimales]);
        texte += "," + std::string(static_cast<std::size_t>(decimales) - fraction.size(), '0') +
                 fraction;
    }
    return texte;
}

std::string nom_dns(const std::string& hote) {
    if (hote.empty() || !utf8_valide(hote)) {
        return {};
    }
    Chaine ascii(g_hostname_to_ascii(hote.c_str()));
    if (!ascii) {
        return {};
    }
    Chaine bas(g_ascii_strdown(ascii.get(), -1));
    std::string s = bas.get();
    if (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s;
}

namespace {

std::vector<std::string> mots(const std::string& texte) {
    std::vector<std::string> liste;
    std::size_t i = 0;
    while (i < texte.size()) {
        const std::size_t debut = texte.find_first_not_of(' ', i);
        if (debut == std::string::npos) {
            break;
        }
        const std::size_t fin = std::min(texte.find(' ', debut), texte.size());
        liste.push_back(texte.substr(debut, fin - debut));
        i = fin;
    }
    return liste;
}

bool contient(const std::vector<std::string>& liste, const std::string& mot) {
    return std::any_of(liste.begin(), liste.end(), [&](const std::string& m) {
        return g_ascii_strcasecmp(m.c_str(), mot.c_str()) == 0;
    });
}

// The words of `b` that `a` lacks, each once, appended to `texte`.
std::string ajouter_absents(const std::vector<std::string>& a, const std::string& b,
                            std::string texte) {
    std::vector<std::string> vus = a;
    for (const std::string& m : mots(b)) {
        if (!contient(vus, m)) {
            texte += (texte.empty() ? "" : " ") + m;
            vus.push_back(m);
        }
    }
    return texte;
}

} // namespace

std::string reunion_de_mots(const std::string& a, const std::string& b) {
    return ajouter_absents({}, a + ' ' + b, std::string());
}

std::string mots_absents(const std::string& liste, const std::string& requis) {
    return ajouter_absents(mots(liste), requis, std::string());
}

} // namespace outils
