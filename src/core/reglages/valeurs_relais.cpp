// Each value of relais.conf and of CLIENTMAIL_RELAY checked as the reading does: host names
// (IDNA), addresses, ports, the sender's mailbox, the security, the login, the CA file, the
// OAuth 2.0 keys.
#include "reglages/lecture_relais.h"
#include "reglages/edition_relais.h"
#include "message/adresse.h"
#include "outils/affichage.h"
#include "outils/glib_ptr.h"
#include "outils/texte.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace reglages {

bool est_ipv6(const std::string& texte) {
    Objet<GInetAddress> adresse(g_inet_address_new_from_string(texte.c_str()));
    return adresse && g_inet_address_get_family(adresse.get()) == G_SOCKET_FAMILY_IPV6;
}

namespace {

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

// Lower case, composed, without the final dot: two spellings of one name compare equal.
std::string forme_comparable(std::string nom) {
    if (!nom.empty() && nom.back() == '.') {
        nom.pop_back();
    }
    Chaine minuscules(g_utf8_strdown(nom.c_str(), -1));
    Chaine composee(g_utf8_normalize(minuscules.get(), -1, G_NORMALIZE_NFC));
    return composee ? composee.get() : std::string();
}

// The ASCII form of an internationalised name, which is what the resolver knows. IDNA also
// maps some characters to others ("¹" to "1", full-width letters to ASCII ones, invisible ones
// to nothing): the relay reached would not be the one typed, so such a name is refused.
bool forme_ascii(const std::string& texte, std::string& ascii, std::string& erreur) {
    Chaine converti(g_hostname_to_ascii(texte.c_str()));
    Chaine retour(converti ? g_hostname_to_unicode(converti.get()) : nullptr);
    if (!retour) {
        erreur = citer(texte) + " n'est pas un nom d'hôte valide";
        return false;
    }
    if (forme_comparable(retour.get()) != forme_comparable(texte)) {
        erreur = citer(texte) + " deviendrait " + citer(retour.get()) +
                 ", un autre nom que celui écrit ; si ce serveur d'envoi est le bon, écrivez " +
                 citer(retour.get());
        return false;
    }
    ascii = converti.get();
    return true;
}

// A host name, or an IPv4 address in dotted form.
bool analyser_hote(const std::string& texte, std::string& hote, std::string& erreur) {
    if (texte.empty()) {
        erreur = "le nom du serveur d'envoi est vide";
        return false;
    }
    if (!outils::utf8_valide(texte)) {
        erreur = citer(texte) + " n'est pas du texte UTF-8 valide";
        return false;
    }
    if (texte.find_first_not_of("0123456789.") == std::string::npos) {
        if (!outils::est_ipv4(texte)) {
            erreur = citer(texte) + " n'est pas une adresse IPv4";
            return false;
        }
        hote = texte;
        return true;
    }
    std::string ascii = texte;
    if (g_hostname_is_non_ascii(texte.c_str()) && !forme_ascii(texte, ascii, erreur)) {
        return false;
    }
    if (!nom_valide(ascii)) {
        erreur = citer(texte) + " n'est pas un nom d'hôte valide";
        return false;
    }
    hote = ascii;
    return true;
}

} // namespace

bool analyser_port(const std::string& texte, guint16& port, std::string& erreur) {
    std::uint64_t valeur = 0;
    if (!outils::nombre(texte, 1, 65535, valeur)) {
        erreur = "le port " + citer(texte) + " n'est pas un nombre de 1 à 65535";
        return false;
    }
    port = static_cast<guint16>(valeur);
    return true;
}

// The sender is held to the same rule as at send time, so start-up tells what sending would.
bool boite_valide(const std::string& adresse, std::string& erreur) {
    std::string raison;
    if (message::adresse_valide(adresse, raison))
        return true;
    erreur = citer(adresse) + " n'est pas une adresse e-mail valide";
    return false;
}

namespace {

// A CLIENTMAIL_RELAY value as a whole: text, without white space or control characters.
bool valeur_de_relais_admise(const std::string& valeur, std::string& erreur) {
    if (valeur.empty()) {
        erreur = "la valeur est vide";
        return false;
    }
    if (!outils::utf8_valide(valeur)) {
        erreur = "la valeur n'est pas du texte UTF-8 valide";
        return false;
    }
    for (unsigned char c : valeur) {
        if (c <= 0x20 || c == 0x7f) {
            erreur = "la valeur contient un espace ou un caractère de contrôle";
            return false;
        }
    }
    return true;
}

// A relay's host and port as written, before either is checked; `avec_port` tells whether a
// port was written.
struct RelaisEcrit {
    std::string hote;
    std::string port;
    bool avec_port = false;
};

// "[ipv6]" or "[ipv6]:port".
bool decouper_crochets(const std::string& valeur, RelaisEcrit& ecrit, std::string& erreur) {
    const auto fermant = valeur.find(']');
    if (fermant == std::string::npos) {
        erreur = "le crochet ouvrant n'est pas refermé";
        return false;
    }
    const std::string litteral = valeur.substr(1, fermant - 1);
    if (!est_ipv6(litteral)) {
        erreur = "entre crochets doit figurer une adresse IPv6, pas " + citer(litteral);
        return false;
    }
    const std::string reste = valeur.substr(fermant + 1);
    if (!reste.empty()) {
        if (reste.front() != ':') {
            erreur = "après l'adresse entre crochets, seul «\u00a0:port\u00a0» peut suivre";
            return false;
        }
        ecrit.avec_port = true;
        ecrit.port = reste.substr(1);
    }
    ecrit.hote = litteral;
    return true;
}

// "host" or "host:port", the host a name or an IPv4 address.
bool decouper_nom(const std::string& valeur, RelaisEcrit& ecrit, std::string& erreur) {
    if (valeur.find_first_of("[]") != std::string::npos) {
        erreur = "crochets mal placés (une adresse IPv6 s'écrit «\u00a0[::1]:25\u00a0»)";
        return false;
    }
    const auto deux_points = valeur.find(':');
    if (deux_points != std::string::npos &&
        valeur.find(':', deux_points + 1) != std::string::npos) {
        // "2001:db8::25": is the last group a port? Brackets settle it.
        erreur = "une adresse IPv6 s'écrit entre crochets, par exemple «\u00a0[::1]:25\u00a0»";
        return false;
    }
    if (deux_points != std::string::npos) {
        ecrit.avec_port = true;
        ecrit.port = valeur.substr(deux_points + 1);
    }
    return analyser_hote(valeur.substr(0, deux_points), ecrit.hote, erreur);
}

} // namespace

// A CLIENTMAIL_RELAY value; `avec_port` tells whether it named a port.
bool decouper_relais(const std::string& valeur, std::string& hote, guint16& port, bool& avec_port,
                     std::string& erreur) {
    avec_port = false;
    if (!valeur_de_relais_admise(valeur, erreur)) {
        return false;
    }
    RelaisEcrit ecrit;
    const bool decoupe = valeur.front() == '[' ? decouper_crochets(valeur, ecrit, erreur)
                                               : decouper_nom(valeur, ecrit, erreur);
    avec_port = ecrit.avec_port;
    if (!decoupe) {
        return false;
    }
    guint16 numero = port_smtp;
    if (ecrit.avec_port && !analyser_port(ecrit.port, numero, erreur)) {
        return false;
    }
    hote = ecrit.hote;
    port = numero;
    return true;
}

guint16 port_de(Securite s) {
    switch (s) {
    case Securite::StartTls:
        return port_soumission;
    case Securite::Tls:
        return port_tls;
    case Securite::Aucune:
    case Securite::Opportuniste:
        break;
    }
    return port_smtp;
}

namespace {

bool analyser_securite(const std::string& texte, Securite& s, std::string& erreur) {
    Chaine minuscules(g_ascii_strdown(texte.c_str(), -1));
    const std::string mot = minuscules.get();
    if (mot == "starttls") {
        s = Securite::StartTls;
    } else if (mot == "tls") {
        s = Securite::Tls;
    } else if (mot == "aucune") {
        s = Securite::Aucune;
    } else {
        erreur = "securite " + citer(texte) + " inconnue (starttls, tls ou aucune)";
        return false;
    }
    return true;
}

} // namespace

// The relay's host in the file: a name, an IPv4 address, or an IPv6 one with or without
// brackets (the port has its own key).
bool analyser_hote_conf(const std::string& texte, std::string& hote, std::string& erreur) {
    std::string sans_crochets = texte;
    if (texte.size() > 2 && texte.front() == '[' && texte.back() == ']') {
        sans_crochets = texte.substr(1, texte.size() - 2);
    }
    if (est_ipv6(sans_crochets)) {
        hote = sans_crochets;
        return true;
    }
    if (texte.find(':') != std::string::npos) {
        erreur = citer(texte) + " n'est ni un nom d'hôte ni une adresse IPv6 (le port se donne "
                                "par la clé «\u00a0port\u00a0»)";
        return false;
    }
    return analyser_hote(texte, hote, erreur);
}

bool utilisateur_valide(const std::string& texte, std::string& erreur) {
    for (const gchar* p = texte.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        if (g_unichar_iscntrl(g_utf8_get_char(p))) {
            erreur = "l'utilisateur " + citer(texte) + " contient un caractère de contrôle";
            return false;
        }
    }
    return true;
}

namespace {

// motdepasse (the relay password, the default) or oauth2 (a token from the provider's sign-in).
bool analyser_authentification(const std::string& texte, Authentification& a, std::string& erreur) {
    if (texte == "motdepasse") {
        a = Authentification::MotDePasse;
    } else if (texte == "oauth2") {
        a = Authentification::OAuth2;
    } else {
        erreur = "authentification " + citer(texte) + " inconnue (motdepasse ou oauth2)";
        return false;
    }
    return true;
}

// The OAuth 2.0 values: printable text, no control character.
bool valeur_oauth2_valide(const std::string& cle, const std::string& texte, std::string& erreur) {
    for (const gchar* p = texte.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        if (g_unichar_iscntrl(g_utf8_get_char(p))) {
            erreur = cle + " " + citer(texte) + " contient un caractère de contrôle";
            return false;
        }
    }
    return true;
}

// A certificate file named relative to the settings file's folder, or absolute.
bool analyser_ca(const std::string& texte, const std::string& chemin_conf, std::string& ca,
                 std::string& erreur) {
    Chaine dossier(g_path_get_dirname(chemin_conf.c_str()));
    Chaine chemin(g_path_is_absolute(texte.c_str())
                      ? g_strdup(texte.c_str())
                      : g_build_filename(dossier.get(), texte.c_str(), nullptr));
    Descripteur f;
    std::string raison;
    switch (ouvrir_ordinaire(chemin.get(), f, raison)) {
    case Ouverture::Ouvert:
        ca = chemin.get();
        return true;
    case Ouverture::Absent:
        raison = "il n'existe pas";
        break;
    case Ouverture::Refuse:
        break;
    }
    erreur = "le fichier de certificats " + citer(chemin.get()) + " : " + raison;
    return false;
}

// authentification and the oauth2_ keys.
bool verifier_oauth2_cle(const std::string& cle, const std::string& valeur, ReglagesLus& r,
                         std::string& erreur) {
    if (cle == "authentification") {
        Authentification a = Authentification::MotDePasse;
        if (!analyser_authentification(valeur, a, erreur))
            return false;
        r.authentification = a;
    } else if (cle.rfind("oauth2_", 0) == 0) {
        if (!valeur_oauth2_valide(cle, valeur, erreur))
            return false;
        (cle == "oauth2_fournisseur" ? r.oauth2_fournisseur
         : cle == "oauth2_client_id" ? r.oauth2_client_id
                                     : r.oauth2_client_secret) = valeur;
    }
    return true;
}

} // namespace

bool verifier(const std::string& cle, const std::string& valeur, const std::string& chemin_conf,
              ReglagesLus& r, std::string& erreur) {
    if (cle == "hote") {
        std::string hote;
        if (!analyser_hote_conf(valeur, hote, erreur))
            return false;
        r.hote = hote;
    } else if (cle == "port") {
        guint16 port = 0;
        if (!analyser_port(valeur, port, erreur))
            return false;
        r.port = port;
    } else if (cle == "securite") {
        Securite s = Securite::StartTls;
        if (!analyser_securite(valeur, s, erreur))
            return false;
        r.securite = s;
    } else if (cle == "utilisateur") {
        if (!utilisateur_valide(valeur, erreur))
            return false;
        r.utilisateur = valeur;
    } else if (cle == "expediteur") {
        if (!boite_valide(valeur, erreur))
            return false;
        r.expediteur = valeur;
    } else if (cle == "ca") {
        std::string ca;
        if (!analyser_ca(valeur, chemin_conf, ca, erreur))
            return false;
        r.ca = ca;
    } else {
        return verifier_oauth2_cle(cle, valeur, r, erreur);
    }
    return true;
}

bool fichier_ca(const std::string& texte, const std::string& chemin_conf, std::string& chemin,
                std::string& erreur) {
    return analyser_ca(texte, chemin_conf, chemin, erreur);
}

} // namespace reglages
