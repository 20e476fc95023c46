// The IMAP reply reader fed arbitrary bytes in arbitrary pieces: however the stream is cut, the
// same replies come out in the same order and it ends the same way; no line or literal past its
// bound is kept; every summary is fit for a dialog; once unreadable, the stream stays so. A LIST
// reply read as a folder gives a name that can be sent back and shown; modified UTF-7 decodes
// to UTF-8 that encodes back to the same name.
//
// An input is the server's byte stream; it is read whole, a byte at a time, and cut where a
// generator seeded by the input says.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adaptateurs.h"
#include "verifier.h"

namespace {

using adapte::LecteurImap;

using Lu = fuzz::Lecture<adapte::ReponseImap>;

bool utf8_sans_controle(const std::string& s) {
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
        return false;
    }
    for (const char* p = s.c_str(); *p; p = g_utf8_next_char(p)) {
        if (g_unichar_iscntrl(g_utf8_get_char(p))) {
            return false;
        }
    }
    return true;
}

std::size_t taille(const adapte::ValeurImap& v, int profondeur, const std::string& vue) {
    VERIFIER(profondeur <= 17, "valeurs imbriquées trop profondément, " + vue);
    std::size_t n = v.texte.size();
    for (const adapte::ValeurImap& e : v.elements) {
        n += taille(e, profondeur + 1, vue);
    }
    return n;
}

void verifier_reponse(const adapte::ReponseImap& r, const std::string& vue) {
    std::size_t n = r.texte.size() + r.nom.size() + r.code.size() + r.etiquette.size();
    for (const adapte::ValeurImap& v : r.valeurs) {
        n += taille(v, 1, vue);
    }
    VERIFIER(n <= LecteurImap::longueur_max_ligne + LecteurImap::longueur_max_litteral,
             std::to_string(n) + " octets gardés, " + vue);
    VERIFIER(!r.nom.empty() || r.genre == adapte::ReponseImap::Genre::Suite,
             "réponse sans nom, " + vue);
    if (r.genre == adapte::ReponseImap::Genre::Etiquetee) {
        VERIFIER(r.nom == "OK" || r.nom == "NO" || r.nom == "BAD",
                 "réponse étiquetée " + fuzz::echappe(r.nom) + ", " + vue);
        VERIFIER(!r.etiquette.empty() && r.etiquette != "*" && r.etiquette[0] != '+',
                 "étiquette " + fuzz::echappe(r.etiquette) + ", " + vue);
    }
    const std::string resume = r.resume();
    VERIFIER(utf8_sans_controle(resume), "résumé " + fuzz::echappe(resume));
    VERIFIER(g_utf8_strlen(resume.c_str(), -1) <= 9 * 400 + 1,
             "résumé de " + std::to_string(resume.size()) + " octets");
    adapte::DossierImap d;
    if (adapte::lire_liste(r, d)) {
        VERIFIER(!d.brut.empty() &&
                     d.brut.find_first_of(std::string("\r\n\0", 3)) == std::string::npos,
                 "dossier " + fuzz::echappe(d.brut) + ", " + vue);
        VERIFIER(utf8_sans_controle(d.nom), "nom affiché " + fuzz::echappe(d.nom));
    }
}

void verifier_utf7(const std::string& texte) {
    const std::optional<std::string> decode = adapte::decoder_utf7(texte);
    if (!decode) {
        return;
    }
    VERIFIER(g_utf8_validate(decode->data(), static_cast<gssize>(decode->size()), nullptr),
             "UTF-7 décodé en UTF-8 invalide : " + fuzz::echappe(texte));
    const std::optional<std::string> encode = adapte::encoder_utf7(*decode);
    VERIFIER(encode.has_value(), "nom décodé impossible à encoder : " + fuzz::echappe(texte));
    VERIFIER(adapte::decoder_utf7(*encode) == decode,
             "encodé puis décodé autrement : " + fuzz::echappe(texte) + " → " +
                 fuzz::echappe(*encode));
}

Lu lire(std::string_view flux, const std::vector<std::size_t>& coupes, const std::string& vue) {
    return fuzz::lire_par_coupes<LecteurImap, adapte::ReponseImap>(
        flux, coupes, "a1 OK fini\r\n", vue, [](const adapte::ReponseImap&) {});
}

bool memes_valeurs(const std::vector<adapte::ValeurImap>& a,
                   const std::vector<adapte::ValeurImap>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].genre != b[i].genre || a[i].texte != b[i].texte ||
            !memes_valeurs(a[i].elements, b[i].elements)) {
            return false;
        }
    }
    return true;
}

bool memes(const Lu& a, const Lu& b) {
    if (a.invalide != b.invalide || a.erreur != b.erreur ||
        a.reponses.size() != b.reponses.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.reponses.size(); ++i) {
        const adapte::ReponseImap &x = a.reponses[i], &y = b.reponses[i];
        if (x.genre != y.genre || x.etiquette != y.etiquette || x.nom != y.nom ||
            x.code != y.code || x.arguments_code != y.arguments_code || x.texte != y.texte ||
            x.valeurs_lisibles != y.valeurs_lisibles || !memes_valeurs(x.valeurs, y.valeurs)) {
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
    for (const adapte::ReponseImap& r : entier.reponses) {
        verifier_reponse(r, vue);
        for (const adapte::ValeurImap& v : r.valeurs) {
            verifier_utf7(v.texte);
        }
    }
    verifier_utf7(std::string(flux.substr(0, 256)));
    const Lu par_octet = lire(flux, c.octet_par_octet, vue);
    const Lu par_morceaux = lire(flux, c.hasard, vue);
    VERIFIER(memes(entier, par_octet) && memes(entier, par_morceaux),
             "d'un bloc : " + fuzz::decrire_lecture(entier) +
                 " ; octet par octet : " + fuzz::decrire_lecture(par_octet) +
                 " ; par morceaux : " + fuzz::decrire_lecture(par_morceaux) + ", " + vue);
    return 0;
}
