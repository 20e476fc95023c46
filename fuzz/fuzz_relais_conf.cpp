// relais.conf as the person may have left it: read by the send (charger_parametres) and by the
// relay dialog (lire_relais) alike. Both agree on whether it holds; an error names the file and
// is text a dialog can show; what the dialog reads from a file that holds passes the dialog's
// own check, and written back then read again gives the same values.
//
// An input is the file's content.
#include <cstdint>
#include <string>

#include "adaptateurs.h"
#include "fichier_essai.h"
#include "verifier.h"

namespace {

fuzz::DossierEssai* dossier = nullptr;

bool lisible(const std::string& s) {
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    adapte::initialiser();
    // The environment's values would hide the file's.
    g_unsetenv("CLIENTMAIL_RELAY");
    g_unsetenv("CLIENTMAIL_RELAY_ESSAI");
    g_unsetenv("CLIENTMAIL_SENDER");
    static fuzz::DossierEssai d("fuzz-relais-conf-XXXXXX");
    dossier = &d;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string contenu(reinterpret_cast<const char*>(donnees), taille);
    const std::string vue = "entrée " + fuzz::echappe(contenu);
    const std::string chemin = dossier->ecrire("relais.conf", contenu);
    const std::string usr = dossier->nom("usr.txt");

    const adapte::LectureRelais l = adapte::lire_relais(chemin);
    const std::string a_l_envoi = adapte::erreur_a_l_envoi(chemin, usr);
    VERIFIER(l.existe, "le fichier écrit n'est pas vu, " + vue);
    VERIFIER(l.erreur.empty() || lisible(l.erreur),
             "erreur illisible " + fuzz::echappe(l.erreur) + ", " + vue);
    VERIFIER(a_l_envoi.empty() || lisible(a_l_envoi),
             "erreur d'envoi illisible " + fuzz::echappe(a_l_envoi) + ", " + vue);
    VERIFIER(l.erreur.empty() || !a_l_envoi.empty(),
             "le dialogue refuse (" + fuzz::echappe(l.erreur) + ") ce que l'envoi prend, " + vue);
    if (!l.erreur.empty())
        return 0;

    // What the dialog shows of a file that holds is what Apply writes and reads back.
    std::string erreur;
    const std::string copie = dossier->nom("copie.conf");
    g_remove(copie.c_str());
    g_remove((copie + ".bak").c_str());
    if (adapte::verifier_et_reecrire(chemin, copie, erreur)) {
        const adapte::LectureRelais relue = adapte::lire_relais(copie);
        VERIFIER(relue.erreur.empty(),
                 "la copie écrite ne se relit pas : " + fuzz::echappe(relue.erreur) + ", " + vue);
        VERIFIER(relue.valeurs == l.valeurs, "la copie relue diffère, " + vue);
    } else {
        VERIFIER(lisible(erreur), "raison illisible " + fuzz::echappe(erreur) + ", " + vue);
    }
    return 0;
}
