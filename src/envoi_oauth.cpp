// An OAuth 2.0 account for the send: its settings read from relais.conf and the providers file,
// and the sign-in window that gives it its tokens.
#include "envoi_oauth.h"

#include <memory>
#include <utility>

#include "ConnexionOAuth.h"
#include "fournisseurs/oauth.h"
#include "recherche/relais.h"

namespace envoi_oauth {

oauth::Compte* compte(reglages::Parametres& p, std::string& erreur) {
    const auto fournisseur = fournisseurs::lire_fournisseur(recherche::tables_fournisseurs(),
                                                            p.oauth2_fournisseur, erreur);
    if (!fournisseur) {
        return nullptr;
    }
    oauth::ReglagesClient reglages;
    std::string sans_client;
    if (!fournisseurs::reglages_du_compte(p, *fournisseur, reglages, erreur)) {
        if (fournisseur->comptes_gnome.empty()) {
            return nullptr;
        }
        // The desktop's account may serve without a client of the program's own.
        sans_client = erreur;
        erreur.clear();
    }
    p.mecanisme_jeton = fournisseur->mecanisme;
    return &oauth::compte_du_run(reglages, trousseau::CleJeton{p.oauth2_fournisseur, p.utilisateur},
                                 sans_client);
}

oauth::BilanJetons connecter(oauth::Compte& compte, const std::string& raison, bool prendre_focus,
                             std::function<void(const std::string&)> non_gardee) {
    ConnexionObtenue obtenue = ConnexionOAuth(compte.reglages(), raison, prendre_focus);
    if (obtenue.resultat.issue == oauth::IssueJetons::Succes) {
        compte.connecte(
            std::move(obtenue.jetons),
            [non_gardee = std::move(non_gardee)](bool enregistre, const std::string& pourquoi) {
                if (!enregistre && non_gardee) {
                    non_gardee(pourquoi);
                }
            });
    }
    return obtenue.resultat;
}

void oublier_tout() {
    oauth::oublier_comptes();
}

} // namespace envoi_oauth
