// The token endpoint's answer, as a sign-in and a refresh read it: anyone on the provider's
// side, or a proxy the person's machine trusts, writes it. A token taken can go into a command
// line to the relay (no CR, LF, control byte or byte beyond ASCII) and lives at most a day,
// never in the past; a refusal says why in text a dialog can show, the tokens empty. The
// sentence an error answer gives quotes the provider's description made fit to show.
//
// An input is the answer's body.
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
            (u >= 0x2066 && u <= 0x2069))
            return false;
    }
    return true;
}

bool pour_une_commande(const std::string& jeton) {
    for (const char c : jeton) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string corps(reinterpret_cast<const char*>(donnees), taille);
    const std::string vue = "entrée " + fuzz::echappe(corps);

    adapte::Jetons j;
    std::string cause;
    const std::int64_t avant = g_get_monotonic_time();
    const bool ok = adapte::lire_jetons(corps, j, cause);
    const std::int64_t apres = g_get_monotonic_time();
    if (ok) {
        VERIFIER(!j.acces.empty() && pour_une_commande(j.acces),
                 "jeton d'accès inutilisable " + fuzz::echappe(j.acces) + ", " + vue);
        VERIFIER(j.expiration_us >= avant &&
                     j.expiration_us <= apres + adapte::kDureeMaxS * G_USEC_PER_SEC,
                 "durée hors bornes, " + vue);
    } else {
        VERIFIER(j.acces.empty() && j.rafraichissement.empty(), "jetons laissés, " + vue);
        VERIFIER(!cause.empty() && affichable(cause),
                 "cause illisible " + fuzz::echappe(cause) + ", " + vue);
    }
    const std::string refus = adapte::cause_refus(corps);
    VERIFIER(!refus.empty() && affichable(refus),
             "cause de refus illisible " + fuzz::echappe(refus) + ", " + vue);
    return 0;
}
