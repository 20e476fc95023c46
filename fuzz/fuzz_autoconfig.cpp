// A domain's autoconfig file (config-v1.1.xml), as the lookup of a sending server reads it:
// anyone who holds the domain's web server writes it. A server taken (the sending one, and the
// receiving IMAP one when the file names it) has a host name the
// resolver can take (an international one too), a port, and encryption unless it is on this
// machine; a refusal says why in text a dialog can show (no control character, no bidirectional
// override: the file's own text may be quoted in it).
//
// An input is the file.
#include <cstdint>
#include <string>

#include "adaptateurs.h"
#include "verifier.h"

namespace {

bool affichable(const std::string& s) {
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr))
        return false;
    for (const char* p = s.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar u = g_utf8_get_char(p);
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || (u >= 0x202a && u <= 0x202e) ||
            (u >= 0x2066 && u <= 0x2069) || u == 0x200e || u == 0x200f || u == 0xfeff)
            return false;
    }
    return true;
}

// A name the resolver can take: an IDN one too (shown in the dialog as the domain wrote it),
// but nothing that hides or reorders what is read, no white space, "/", "@" or "\\".
bool nom_d_hote(const std::string& h) {
    if (h.empty() || h.size() > 253 || !affichable(h))
        return false;
    for (const char c : h) {
        if (c == ' ' || c == '/' || c == '@' || c == '\\')
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    adapte::initialiser();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string xml(reinterpret_cast<const char*>(donnees), taille);
    const std::string vue = "entrée " + fuzz::echappe(xml);
    adapte::Autoconfig a;
    std::string raison;
    if (!adapte::lire_autoconfig(xml, "louise.martin@exemple.fr", a, raison)) {
        VERIFIER(!raison.empty() && affichable(raison),
                 "raison illisible " + fuzz::echappe(raison) + ", " + vue);
        return 0;
    }
    VERIFIER(nom_d_hote(a.hote), "hôte " + fuzz::echappe(a.hote) + ", " + vue);
    VERIFIER(a.port != 0, "port nul, " + vue);
    VERIFIER(a.chiffre || adapte::relais_local(a.hote),
             "en clair vers " + fuzz::echappe(a.hote) + ", " + vue);
    VERIFIER(
        g_utf8_validate(a.utilisateur.data(), static_cast<gssize>(a.utilisateur.size()), nullptr),
        "identifiant " + fuzz::echappe(a.utilisateur) + ", " + vue);
    if (!a.imap)
        return 0;
    VERIFIER(nom_d_hote(a.imap_hote), "hôte IMAP " + fuzz::echappe(a.imap_hote) + ", " + vue);
    VERIFIER(a.imap_port != 0, "port IMAP nul, " + vue);
    VERIFIER(a.imap_chiffre || adapte::relais_local(a.imap_hote),
             "IMAP en clair vers " + fuzz::echappe(a.imap_hote) + ", " + vue);
    VERIFIER(g_utf8_validate(a.imap_utilisateur.data(),
                             static_cast<gssize>(a.imap_utilisateur.size()), nullptr),
             "identifiant IMAP " + fuzz::echappe(a.imap_utilisateur) + ", " + vue);
    return 0;
}
