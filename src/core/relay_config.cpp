#include "relay_config.h"
#include "glib_ptr.h"
#include "message.h"

#include <gio/gio.h>

#include <cstdlib>
#include <memory>

namespace smtp {

namespace {

// The SMTP port, used when CLIENTMAIL_RELAY names a host without a port.
constexpr guint16 port_smtp = 25;

struct LibereAdresse {
    void operator()(GInetAddress* a) const { g_object_unref(a); }
};

// Quotes a value in a message without letting control characters or broken UTF-8 through.
std::string citer(const std::string& valeur) {
    Chaine valide(g_utf8_make_valid(valeur.data(), static_cast<gssize>(valeur.size())));
    std::string sortie = "« ";
    for (const gchar* p = valide.get(); *p != '\0'; p = g_utf8_next_char(p)) {
        if (g_unichar_iscntrl(g_utf8_get_char(p))) {
            sortie += '?';
        } else {
            sortie.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
        }
    }
    return sortie + " »";
}

GSocketFamily famille(const std::string& texte) {
    std::unique_ptr<GInetAddress, LibereAdresse> adresse(
        g_inet_address_new_from_string(texte.c_str()));
    return adresse ? g_inet_address_get_family(adresse.get()) : G_SOCKET_FAMILY_INVALID;
}

bool nom_valide(std::string nom) {
    if (!nom.empty() && nom.back() == '.') {
        nom.pop_back(); // fully qualified form
    }
    if (nom.empty() || nom.size() > 253) {
        return false;
    }
    std::size_t debut = 0;
    while (true) {
        std::size_t fin = nom.find('.', debut);
        if (fin == std::string::npos) {
            fin = nom.size();
        }
        const std::string etiquette = nom.substr(debut, fin - debut);
        if (etiquette.empty() || etiquette.size() > 63 || etiquette.front() == '-' ||
            etiquette.back() == '-') {
            return false;
        }
        for (char c : etiquette) {
            if (!g_ascii_isalnum(c) && c != '-' && c != '_') {
                return false;
            }
        }
        if (fin == nom.size()) {
            return true;
        }
        debut = fin + 1;
    }
}

// A host name, or an IPv4 address in dotted form. Internationalised names become their
// ASCII form, which is what the resolver knows.
bool analyser_hote(const std::string& texte, std::string& hote, std::string& erreur) {
    if (texte.empty()) {
        erreur = "le nom du relais est vide";
        return false;
    }
    if (texte.find_first_not_of("0123456789.") == std::string::npos) {
        if (famille(texte) != G_SOCKET_FAMILY_IPV4) {
            erreur = citer(texte) + " n'est pas une adresse IPv4";
            return false;
        }
        hote = texte;
        return true;
    }
    std::string ascii = texte;
    if (g_hostname_is_non_ascii(texte.c_str())) {
        Chaine converti(g_hostname_to_ascii(texte.c_str()));
        if (!converti) {
            erreur = citer(texte) + " n'est pas un nom d'hôte valide";
            return false;
        }
        ascii = converti.get();
    }
    if (!nom_valide(ascii)) {
        erreur = citer(texte) + " n'est pas un nom d'hôte valide";
        return false;
    }
    hote = ascii;
    return true;
}

bool analyser_port(const std::string& texte, guint16& port, std::string& erreur) {
    unsigned long valeur = 0;
    bool valide = !texte.empty() && texte.size() <= 5;
    for (char c : texte) {
        valide = valide && g_ascii_isdigit(c);
        if (valide) {
            valeur = valeur * 10 + static_cast<unsigned long>(c - '0');
        }
    }
    if (!valide || valeur < 1 || valeur > 65535) {
        erreur = "le port " + citer(texte) + " n'est pas un nombre de 1 à 65535";
        return false;
    }
    port = static_cast<guint16>(valeur);
    return true;
}

// The sender is held to the same rule as at send time, so start-up tells what sending would.
bool boite_valide(const std::string& adresse, std::string& erreur) {
    std::string raison;
    if (mail::adresse_valide(adresse, raison))
        return true;
    erreur = citer(adresse) + " n'est pas une adresse e-mail valide";
    return false;
}

} // namespace

bool analyser_relais(const std::string& valeur, std::string& hote, guint16& port,
                     std::string& erreur) {
    if (valeur.empty()) {
        erreur = "la valeur est vide";
        return false;
    }
    for (unsigned char c : valeur) {
        if (c <= 0x20 || c == 0x7f) {
            erreur = "la valeur contient un espace ou un caractère de contrôle";
            return false;
        }
    }
    std::string texte_hote;
    std::string texte_port;
    bool avec_port = false;
    if (valeur.front() == '[') {
        const auto fermant = valeur.find(']');
        if (fermant == std::string::npos) {
            erreur = "le crochet ouvrant n'est pas refermé";
            return false;
        }
        const std::string litteral = valeur.substr(1, fermant - 1);
        if (famille(litteral) != G_SOCKET_FAMILY_IPV6) {
            erreur = "entre crochets doit figurer une adresse IPv6, pas " + citer(litteral);
            return false;
        }
        const std::string reste = valeur.substr(fermant + 1);
        if (!reste.empty()) {
            if (reste.front() != ':') {
                erreur = "après l'adresse entre crochets, seul « :port » peut suivre";
                return false;
            }
            avec_port = true;
            texte_port = reste.substr(1);
        }
        texte_hote = litteral;
    } else {
        if (valeur.find_first_of("[]") != std::string::npos) {
            erreur = "crochets mal placés (une adresse IPv6 s'écrit « [::1]:25 »)";
            return false;
        }
        const auto deux_points = valeur.find(':');
        if (deux_points != std::string::npos &&
            valeur.find(':', deux_points + 1) != std::string::npos) {
            // "2001:db8::25": is the last group a port? Brackets settle it.
            erreur = "une adresse IPv6 s'écrit entre crochets, par exemple « [::1]:25 »";
            return false;
        }
        if (deux_points != std::string::npos) {
            avec_port = true;
            texte_port = valeur.substr(deux_points + 1);
        }
        if (!analyser_hote(valeur.substr(0, deux_points), texte_hote, erreur)) {
            return false;
        }
    }
    guint16 numero = port_smtp;
    if (avec_port && !analyser_port(texte_port, numero, erreur)) {
        return false;
    }
    hote = texte_hote;
    port = numero;
    return true;
}

Parametres parametres_depuis_environnement() {
    static_assert(CLIENTMAIL_DEFAULT_RELAY_PORT >= 1 && CLIENTMAIL_DEFAULT_RELAY_PORT <= 65535,
                  "the relay port must be 1 to 65535");
    Parametres p;
    p.hote = CLIENTMAIL_DEFAULT_RELAY_HOST;
    p.port = static_cast<guint16>(CLIENTMAIL_DEFAULT_RELAY_PORT);
    p.expediteur = CLIENTMAIL_DEFAULT_SENDER;
    p.ehlo_ident = CLIENTMAIL_DEFAULT_EHLO_IDENT;
    p.delai_connexion_ms = static_cast<guint>(CLIENTMAIL_DEFAULT_CONNECT_TIMEOUT_S) * 1000u;
    p.delai_reponse_ms = static_cast<guint>(CLIENTMAIL_DEFAULT_REPLY_TIMEOUT_S) * 1000u;

    std::string erreur;
    if (const char* relais = g_getenv("CLIENTMAIL_RELAY")) {
        std::string hote;
        guint16 port = 0;
        if (analyser_relais(relais, hote, port, erreur)) {
            p.hote = hote;
            p.port = port;
        } else {
            p.erreur_config = "La variable CLIENTMAIL_RELAY (" + citer(relais) +
                              ") est invalide : " + erreur + ".";
        }
    }
    if (const char* expediteur = g_getenv("CLIENTMAIL_SENDER")) {
        if (boite_valide(expediteur, erreur)) {
            p.expediteur = expediteur;
        } else if (p.erreur_config.empty()) {
            p.erreur_config = "La variable CLIENTMAIL_SENDER est invalide : " + erreur + ".";
        }
    } else if (!boite_valide(p.expediteur, erreur) && p.erreur_config.empty()) {
        p.erreur_config = "L'adresse de l'expéditeur est invalide : " + erreur + ".";
    }
    if (famille(p.ehlo_ident) != G_SOCKET_FAMILY_IPV4 && p.erreur_config.empty()) {
        p.erreur_config =
            "L'identité de salutation " + citer(p.ehlo_ident) + " n'est pas une adresse IPv4.";
    }
    return p;
}

} // namespace smtp
