// An OAuth 2.0 account for the send: its settings read from relais.conf and the providers file,
// and the sign-in window that gives it its tokens.
#include "envoi_oauth.h"

#include <memory>
#include <utility>

#include "ConnexionOAuth.h"
#include "fournisseurs/table.h"
#include "oauth/reglages_compte.h"

namespace envoi_oauth {

oauth::Compte* compte(reglages::Parametres& p, std::string& erreur) {
    oauth::ReglagesClient reglages;
    std::string sans_client;
    if (!oauth::reglages_du_compte(p, fournisseurs::table(), reglages, sans_client, erreur)) {
        return nullptr;
    }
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
