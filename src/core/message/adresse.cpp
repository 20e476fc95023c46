// The address check: one strict mailbox, dot-atom local part "@" host name or address
// literal, UTF-8 allowed, with the French reason of a refusal.
#include "message/adresse.h"
#include "message/octets.h"
#include "outils/texte.h"
#include "outils/affichage.h"
#include "outils/glib_ptr.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

namespace message {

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

// --- checks and composition ---

namespace {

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
    // A NUL byte is a control character here, whatever else the address holds.
    const bool nul = adresse.find('\0') != std::string_view::npos;
    if (!nul && !outils::utf8_valide(adresse)) {
        raison = "L'adresse contient des octets qui ne forment pas un texte UTF-8 valide.";
        return false;
    }
    if (nul || contient_controle(adresse)) {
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
            raison = "L'adresse s'écrit sans «\u00a0<\u00a0» ni «\u00a0>\u00a0».";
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
        raison = "L'adresse contient plusieurs «\u00a0@\u00a0».";
        return false;
    }
    if (local.empty()) {
        raison = "Il manque le nom avant «\u00a0@\u00a0».";
        return false;
    }
    if (local.size() > 64) {
        raison = "Le nom avant «\u00a0@\u00a0» est trop long (64 octets au plus).";
        return false;
    }
    for (unsigned char c : local) {
        if (c != '.' && !est_atext(c)) {
            raison = "Le nom avant «\u00a0@\u00a0» contient un caractère interdit : «\u00a0";
            raison.push_back(static_cast<char>(c));
            raison += "\u00a0».";
            return false;
        }
    }
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) {
        raison = "Le nom avant «\u00a0@\u00a0» ne peut ni commencer ni finir par un point, ni en "
                 "contenir "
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
        raison = "Il manque le nom de domaine après «\u00a0@\u00a0».";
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
            raison = "Le nom de domaine «\u00a0" + visible(domaine) + "\u00a0» est invalide.";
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
        raison = "Il manque «\u00a0@\u00a0» suivi du nom de domaine.";
        return false;
    }
    return partie_locale_valide(adresse.substr(0, arobase), raison) &&
           domaine_valide(adresse.substr(arobase + 1), raison);
}

} // namespace message
