// An OAuth 2.0 account's settings for a send, from relais.conf and the providers table, its
// relay checked to be the provider's own.
#include "oauth/reglages_compte.h"

namespace oauth {

bool reglages_du_compte(reglages::Parametres& p, const fournisseurs::Table& table,
                        ReglagesClient& r, std::string& sans_client, std::string& erreur) {
    r = ReglagesClient();
    sans_client.clear();
    const auto fournisseur = table.oauth(p.oauth2_fournisseur, erreur);
    if (!fournisseur) {
        return false;
    }
    std::string raison;
    if (!table.jeton_permis(p.oauth2_fournisseur, p.hote, raison)) {
        erreur = "Le serveur d'envoi " + raison +
                 " Choisissez son serveur dans «\u00a0Serveur d'envoi\u00a0».";
        return false;
    }
    p.mecanisme_jeton = fournisseur->mecanisme;
    p.serveurs_jeton = table.serveurs_du_jeton(p.oauth2_fournisseur);
    r.fournisseur = *fournisseur;
    r.client_id = p.oauth2_client_id.empty() ? fournisseur->client_id : p.oauth2_client_id;
    r.client_secret =
        p.oauth2_client_id.empty() ? fournisseur->client_secret : p.oauth2_client_secret;
    r.utilisateur = p.utilisateur;
    if (r.client_id.empty()) {
        const std::string pourquoi =
            "Aucun identifiant de client n'est enregistré pour la connexion à " + fournisseur->nom +
            " : ajoutez oauth2_client_id à relais.conf (le README explique comment en obtenir "
            "un).";
        // The desktop's account may serve without a client of the program's own.
        if (fournisseur->comptes_gnome.empty()) {
            erreur = pourquoi;
            return false;
        }
        sans_client = pourquoi;
    }
    return true;
}

} // namespace oauth
