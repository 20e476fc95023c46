// The OAuth 2.0 accounts of this run, for the send: each account's access found from relais.conf
// and the providers file.
#include "envoi_oauth.h"

#include <map>
#include <memory>
#include <utility>

#include "ConnexionOAuth.h"
#include "fournisseurs/oauth.h"
#include "recherche/relais.h"

namespace envoi_oauth {

namespace {

// One per provider entry, address and client: a change of relais.conf makes another.
std::map<std::string, std::unique_ptr<oauth::Compte>>& comptes() {
    static std::map<std::string, std::unique_ptr<oauth::Compte>> c;
    return c;
}

} // namespace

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
    const std::string cle = p.oauth2_fournisseur + '\n' + p.utilisateur + '\n' +
                            reglages.client_id + '\n' + reglages.fournisseur.jeton;
    std::unique_ptr<oauth::Compte>& c = comptes()[cle];
    if (!c) {
        c = std::make_unique<oauth::Compte>(
            reglages, trousseau::CleJeton{p.oauth2_fournisseur, p.utilisateur});
        c->sans_client(sans_client);
    }
    return c.get();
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
    comptes().clear();
}

} // namespace envoi_oauth
