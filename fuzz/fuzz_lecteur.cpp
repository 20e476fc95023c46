// The reply reader fed arbitrary bytes in arbitrary pieces: however the stream is cut, the same
// replies come out in the same order and it ends the same way; every reply is well formed and
// its summary fit for a dialog; once unreadable, the stream stays so.
//
// An input is the relay's byte stream; it is read whole, a byte at a time, and cut where a
// generator seeded by the input says.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adaptateurs.h"
#include "verifier.h"

namespace {

using adapte::Lecteur;

// How much of a reply a dialog quotes, as the conversation cuts it.
constexpr long kCaracteresResume = 400;

using Lu = fuzz::Lecture<adapte::Reponse>;

void verifier_reponse(const adapte::Reponse& r, const std::string& vue) {
    VERIFIER(r.code >= 200 && r.code <= 559 && (r.code / 10) % 10 <= 5,
             "code " + std::to_string(r.code) + ", " + vue);
    VERIFIER(!r.lignes.empty() && r.lignes.size() <= Lecteur::nombre_max_lignes,
             std::to_string(r.lignes.size()) + " lignes, " + vue);
    for (const std::string& l : r.lignes) {
        VERIFIER(l.size() + 5 <= Lecteur::longueur_max_ligne && l.find('\n') == std::string::npos,
                 "ligne " + fuzz::echappe(l) + ", " + vue);
    }
    VERIFIER(g_utf8_validate(r.resume.data(), static_cast<gssize>(r.resume.size()), nullptr),
             "résumé en UTF-8 invalide : " + fuzz::echappe(r.resume));
    // The summary keeps the reply's first kCaracteresResume characters; each is shown as at
    // most 9 ("[U+E0001]"), then "…".
    VERIFIER(g_utf8_strlen(r.resume.c_str(), -1) <= 9 * kCaracteresResume + 1,
             "résumé de " + std::to_string(r.resume.size()) + " octets");
    for (const char* p = r.resume.c_str(); *p; p = g_utf8_next_char(p)) {
        VERIFIER(!g_unichar_iscntrl(g_utf8_get_char(p)),
                 "caractère de contrôle dans le résumé " + fuzz::echappe(r.resume));
    }
    VERIFIER(r.resume.rfind(std::to_string(r.code), 0) == 0,
             "le résumé ne commence pas par le code : " + fuzz::echappe(r.resume));
}

Lu lire(std::string_view flux, const std::vector<std::size_t>& coupes, const std::string& vue) {
    return fuzz::lire_par_coupes<Lecteur, adapte::Reponse>(
        flux, coupes, "250 Ok\r\n", vue,
        [&](const adapte::Reponse& r) { verifier_reponse(r, vue); });
}

bool memes(const Lu& a, const Lu& b) {
    // The error text counts too: it must not depend on where the stream was cut.
    if (a.invalide != b.invalide || a.erreur != b.erreur ||
        a.reponses.size() != b.reponses.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.reponses.size(); ++i) {
        if (a.reponses[i].code != b.reponses[i].code ||
            a.reponses[i].lignes != b.reponses[i].lignes) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string_view flux(reinterpret_cast<const char*>(donnees), taille);
    const std::string vue = "entrée " + fuzz::echappe(std::string(flux));

    const fuzz::Coupes c = fuzz::coupes(flux);
    const Lu entier = lire(flux, {}, vue);
    const Lu par_octet = lire(flux, c.octet_par_octet, vue);
    const Lu par_morceaux = lire(flux, c.hasard, vue);
    VERIFIER(memes(entier, par_octet) && memes(entier, par_morceaux),
             "d'un bloc : " + fuzz::decrire_lecture(entier) +
                 " ; octet par octet : " + fuzz::decrire_lecture(par_octet) +
                 " ; par morceaux : " + fuzz::decrire_lecture(par_morceaux) + ", " + vue);
    return 0;
}
