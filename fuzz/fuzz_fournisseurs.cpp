// The providers file (fournisseurs.conf), as the relay dialog's lookup and the OAuth 2.0 sign-in
// read it. Every provider taken has a domain, a host and a port; the lookup by each of its
// domains finds a provider; an OAuth 2.0 entry taken has https endpoints and a mechanism the
// relay knows, and a refusal says why in text a dialog can show.
//
// An input is the file's content; its groups are tried for OAuth 2.0, and two fixed names.
#include <cstdint>
#include <memory>
#include <string>

#include "adaptateurs.h"
#include "fichier_essai.h"
#include "verifier.h"

namespace {

fuzz::DossierEssai* dossier = nullptr;

// The scheme is read without case, as URLs are.
bool https(const std::string& url) {
    return g_ascii_strncasecmp(url.c_str(), "https://", 8) == 0 && url.size() > 8;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    adapte::initialiser();
    static fuzz::DossierEssai d("fuzz-fournisseurs-XXXXXX");
    dossier = &d;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string contenu(reinterpret_cast<const char*>(donnees), taille);
    const std::string vue = "entrée " + fuzz::echappe(contenu);
    const std::string chemin = dossier->ecrire("fournisseurs.conf", contenu);

    for (const adapte::Fournisseur& f : adapte::lire_fournisseurs(chemin)) {
        VERIFIER(!f.domaines.empty() && !f.hote.empty() && f.port != 0,
                 "fournisseur incomplet " + fuzz::echappe(f.hote) + ", " + vue);
        for (const std::string& domaine : f.domaines) {
            std::string hote;
            VERIFIER(adapte::trouve_par_domaine(chemin, domaine, hote),
                     "le domaine " + fuzz::echappe(domaine) + " ne se retrouve pas, " + vue);
        }
    }

    // Every group the file names, as a relais.conf could name it.
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> cles(g_key_file_new(), g_key_file_free);
    std::vector<std::string> groupes = {"gmail", "absent"};
    if (g_key_file_load_from_data(cles.get(), contenu.data(), contenu.size(), G_KEY_FILE_NONE,
                                  nullptr)) {
        gchar** noms = g_key_file_get_groups(cles.get(), nullptr);
        for (gchar** n = noms; n && *n; ++n)
            groupes.emplace_back(*n);
        g_strfreev(noms);
    }
    for (const std::string& groupe : groupes) {
        std::string erreur;
        const auto f = adapte::lire_fournisseur_oauth(chemin, groupe, erreur);
        if (!f) {
            VERIFIER(!erreur.empty() && g_utf8_validate(erreur.data(), -1, nullptr),
                     "refus sans raison lisible pour " + fuzz::echappe(groupe) + ", " + vue);
            continue;
        }
        VERIFIER(https(f->autorisation) && https(f->jeton) &&
                     (f->appareil.empty() || https(f->appareil)),
                 "un point d'accès n'est pas en https pour " + fuzz::echappe(groupe) + ", " + vue);
        VERIFIER(f->mecanisme == "XOAUTH2" || f->mecanisme == "OAUTHBEARER",
                 "mécanisme " + fuzz::echappe(f->mecanisme) + ", " + vue);
        VERIFIER(!f->nom.empty() && g_utf8_validate(f->nom.data(), -1, nullptr),
                 "nom " + fuzz::echappe(f->nom) + ", " + vue);
    }
    return 0;
}
