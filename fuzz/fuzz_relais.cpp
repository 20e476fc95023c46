// Where mail goes, from the environment: CLIENTMAIL_RELAY ("host", "host:port", "[ipv6]:port")
// and the CLIENTMAIL_SENDER check. A value that is accepted is sound: an ASCII host name, an
// IPv4 or a bracketed IPv6 address and a port from 1 to 65535, which read back the same once
// written out again; a value that is not UTF-8 is never accepted. An accepted sender can go
// between the angle brackets of a command line. What is refused is explained in text a dialog
// can show. The host-name functions of GLib are watched for reads past the end of their text
// (see garde_glib.cpp).
//
// An input is the value, used both as CLIENTMAIL_RELAY and as CLIENTMAIL_SENDER.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adaptateurs.h"
#include "verifier.h"

namespace {

bool utf8(const std::string& s) {
    return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

bool sans_controle(const std::string& s) {
    for (const char* p = s.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar u = g_utf8_get_char(p);
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) {
            return false;
        }
    }
    return true;
}

void verifier_explication(const std::string& texte, const std::string& vue) {
    VERIFIER(!texte.empty() && utf8(texte) && sans_controle(texte),
             "explication illisible " + fuzz::echappe(texte) + ", " + vue);
}

// A host as the resolver gets it: ASCII, no white space, brackets, slash or "@".
void verifier_hote(const std::string& hote, const std::string& vue) {
    VERIFIER(!hote.empty() && hote.find_first_of("[]/@ ") == std::string::npos,
             "hôte " + fuzz::echappe(hote) + ", " + vue);
    for (unsigned char c : hote) {
        VERIFIER(c > 0x20 && c < 0x7f, "hôte non ASCII " + fuzz::echappe(hote) + ", " + vue);
    }
}

void verifier_relais(const std::string& valeur, const std::string& vue) {
    std::string hote, erreur;
    std::uint16_t port = 0;
    if (!adapte::analyser_relais(valeur, hote, port, erreur)) {
        verifier_explication(erreur, vue);
        return;
    }
    VERIFIER(utf8(valeur), "valeur qui n'est pas de l'UTF-8 acceptée, " + vue);
    VERIFIER(port >= 1, "port 0 accepté, " + vue);
    verifier_hote(hote, vue);
    const bool ipv6 = hote.find(':') != std::string::npos;
    VERIFIER(!ipv6 || g_hostname_is_ip_address(hote.c_str()),
             "hôte avec «\u00a0:\u00a0» qui n'est pas une adresse IPv6 : " + fuzz::echappe(hote));
    const std::string ecrit = (ipv6 ? "[" + hote + "]" : hote) + ":" + std::to_string(port);
    std::string hote2, erreur2;
    std::uint16_t port2 = 0;
    VERIFIER(adapte::analyser_relais(ecrit, hote2, port2, erreur2) && hote2 == hote &&
                 port2 == port,
             "réécrit en " + fuzz::echappe(ecrit) + ", relu " + fuzz::echappe(hote2) + " port " +
                 std::to_string(port2) + " (" + erreur2 + "), " + vue);
}

bool verifier_expediteur(const std::string& adresse, const std::string& vue) {
    std::string raison;
    if (!adapte::adresse_valide(adresse, raison)) {
        verifier_explication(raison, vue);
        return false;
    }
    VERIFIER(utf8(adresse) && adresse.size() <= 254, "adresse acceptée, " + vue);
    VERIFIER(adresse.find('@') != std::string::npos, "adresse sans @ acceptée, " + vue);
    for (unsigned char c : adresse) {
        VERIFIER(c > 0x20 && c != 0x7f && c != '<' && c != '>',
                 "adresse acceptée avec l'octet " + std::to_string(c) + ", " + vue);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string valeur(reinterpret_cast<const char*>(donnees), taille);
    const std::string vue = "entrée " + fuzz::echappe(valeur);
    verifier_relais(valeur, vue);
    const bool expediteur_valide = verifier_expediteur(valeur, vue);

    // The same values read from the environment at start-up, one at a time.
    if (valeur.find('\0') != std::string::npos) {
        return 0;
    }
    g_unsetenv("CLIENTMAIL_SENDER");
    g_setenv("CLIENTMAIL_RELAY", valeur.c_str(), TRUE);
    std::string hote, erreur;
    std::uint16_t port = 0;
    const bool relais_valide = adapte::analyser_relais(valeur, hote, port, erreur);
    const std::string pour_le_relais = adapte::erreur_de_configuration();
    g_unsetenv("CLIENTMAIL_RELAY");
    g_setenv("CLIENTMAIL_SENDER", valeur.c_str(), TRUE);
    const std::string pour_l_expediteur = adapte::erreur_de_configuration();
    g_unsetenv("CLIENTMAIL_SENDER");

    VERIFIER(pour_le_relais.empty() == relais_valide,
             "CLIENTMAIL_RELAY : " + fuzz::echappe(pour_le_relais) + ", " + vue);
    VERIFIER(pour_l_expediteur.empty() == expediteur_valide,
             "CLIENTMAIL_SENDER : " + fuzz::echappe(pour_l_expediteur) + ", " + vue);
    if (!relais_valide) {
        verifier_explication(pour_le_relais, vue);
    }
    if (!expediteur_valide) {
        verifier_explication(pour_l_expediteur, vue);
    }
    return 0;
}
