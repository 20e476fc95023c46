// An OAuth 2.0 account for the send: its settings read from relais.conf and the providers file,
// and the sign-in window that gives it its tokens.
#include "envoi_oauth.h"

#include <deque>
#include <map>
#include <memory>
#include <utility>

#include "ConnexionOAuth.h"
#include "fournisseurs/table.h"
#include "oauth/reglages_compte.h"

namespace envoi_oauth {

namespace {

// The requests for an account's token, in the order they came; the first is the one asked.
struct File {
    struct Demande {
        oauth::Compte::FinAcces fin;
        trousseau::SuiviInvite attente;
        oauth::Besoin besoin;
    };
    std::deque<Demande> demandes;
    bool en_cours = false;
};

std::map<oauth::Compte*, File>& files() {
    static std::map<oauth::Compte*, File> f;
    return f;
}

void suivante(oauth::Compte& compte) {
    const auto f = files().find(&compte);
    if (f == files().end() || f->second.en_cours) {
        return;
    }
    if (f->second.demandes.empty()) {
        files().erase(f);
        return;
    }
    f->second.en_cours = true;
    compte.obtenir(
        [&compte](const oauth::BilanJetons& r, Secret acces) {
            File& file = files()[&compte];
            File::Demande d = std::move(file.demandes.front());
            file.demandes.pop_front();
            file.en_cours = false;
            d.fin(r, std::move(acces)); // may ask again: it then waits behind the others
            suivante(compte);
        },
        [&compte](bool en_cours) {
            const auto file = files().find(&compte);
            if (file != files().end() && !file->second.demandes.empty() &&
                file->second.demandes.front().attente) {
                file->second.demandes.front().attente(en_cours);
            }
        },
        f->second.demandes.front().besoin);
}

} // namespace

oauth::Compte* compte(reglages::Parametres& p, std::string& erreur) {
    oauth::ReglagesClient reglages;
    std::string sans_client;
    if (!oauth::reglages_du_compte(p, fournisseurs::table(), reglages, sans_client, erreur)) {
        return nullptr;
    }
    return &oauth::compte_du_run(reglages, trousseau::CleJeton{p.oauth2_fournisseur, p.utilisateur},
                                 sans_client);
}

void obtenir(oauth::Compte& compte, oauth::Compte::FinAcces fin, trousseau::SuiviInvite attente,
             oauth::Besoin besoin) {
    files()[&compte].demandes.push_back({std::move(fin), std::move(attente), std::move(besoin)});
    suivante(compte);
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
    files().clear(); // the accounts go: none of them answers any more
    oauth::oublier_comptes();
}

} // namespace envoi_oauth
