// The copies in the folder of sent messages being made, and what the status bar says of them.
#include "copie_envoyes.h"

#include <list>
#include <memory>
#include <utility>

#include "StatusBar.h"
#include "outils/affichage.h"
#include "envoi_mail.h"
#include "envoyes/liste.h"
#include "fournisseurs/table.h"
#include "identification_copie.h"
#include "trousseau/trousseau.h"
#include "transport/copie_imap.h"

namespace {

// The copies under way; each takes itself out when it ends.
std::list<std::unique_ptr<transport::CopieImap>>& copies() {
    static std::list<std::unique_ptr<transport::CopieImap>> liste;
    return liste;
}

void (*rappel_fin)() = nullptr;
unsigned intervalle_recherches_ms = 0; // the transport's own (constant: set before any test's)

void dire(const std::string& texte) {
    AnnoncerStatut(outils::texte_affichable(texte, 600).c_str());
}

std::string dossier(const imap::Resultat& r) {
    return "« " + (r.dossier.empty() ? std::string("Envoyés") : r.dossier) + " »";
}

void annoncer(const imap::Resultat& r, const std::string& id) {
    const std::string etats = envoyes::fichier_etats_par_defaut();
    switch (r.issue) {
    case imap::Issue::Copiee:
        envoyes::noter(etats, id, envoyes::EtatCopie::Faite, r.dossier);
        dire("Copie du message rangée dans " + dossier(r) + ".");
        break;
    case imap::Issue::DejaPresente:
        envoyes::noter(etats, id, envoyes::EtatCopie::Fournisseur, r.dossier);
        dire("Le fournisseur a lui-même rangé le message dans " + dossier(r) + ".");
        break;
    default:
        envoyes::noter(etats, id, envoyes::EtatCopie::Echec, r.cause);
        dire("Le message est parti, mais sa copie dans « Envoyés » n'a pas pu être faite : " +
             r.cause + " Les messages envoyés de clientmail le gardent.");
        break;
    }
}

// The cause a first letter in upper case, as a sentence of its own in the record's window.
std::string phrase(std::string cause) {
    if (!cause.empty() && cause[0] >= 'a' && cause[0] <= 'z')
        cause[0] = static_cast<char>(cause[0] - 'a' + 'A');
    return cause;
}

} // namespace

void CopierDansEnvoyes(const envoyes::Decision& decision, Secret secret,
                       const envoyes::MessageGarde& message) {
    const std::string& id = message.message_id;
    if (!decision.compte) {
        if (decision.par_le_fournisseur)
            envoyes::noter(envoyes::fichier_etats_par_defaut(), id, envoyes::EtatCopie::Fournisseur,
                           std::string());
        if (!decision.raison.empty()) {
            envoyes::noter(envoyes::fichier_etats_par_defaut(), id, envoyes::EtatCopie::Echec,
                           decision.raison);
            dire(decision.raison);
        }
        return;
    }
    envoyes::noter(envoyes::fichier_etats_par_defaut(), id, envoyes::EtatCopie::EnCours,
                   std::string());
    transport::ReglagesImap reglages;
    reglages.compte = *decision.compte;
    reglages.fichier_ca = decision.fichier_ca;
    if (intervalle_recherches_ms != 0)
        reglages.intervalle_ms = intervalle_recherches_ms;
    auto& liste = copies();
    liste.emplace_back();
    auto place = std::prev(liste.end());
    *place = transport::CopieImap::demarrer(
        reglages, std::move(secret), decision.mode, message.chemin, id,
        [place, id, a_part = decision.identifiant_a_part,
         compte = *decision.compte](const imap::Resultat& r) {
            imap::Resultat dit = r;
            if (a_part && r.issue == imap::Issue::AuthRefusee)
                dit.cause = MotDePasseCopieRefuse(compte, r.cause);
            annoncer(dit, id);
            copies().erase(place); // destroys the copy: nothing of it runs after this
            if (rappel_fin)
                rappel_fin();
        });
}

void CopieEnAttente(const envoyes::MessageGarde& message) {
    envoyes::noter(envoyes::fichier_etats_par_defaut(), message.message_id,
                   envoyes::EtatCopie::EnCours, std::string());
}

void CopieNonFaite(const envoyes::MessageGarde& message, const std::string& cause) {
    imap::Resultat r;
    r.issue = imap::Issue::Annule;
    r.cause = phrase(cause);
    annoncer(r, message.message_id);
    if (rappel_fin)
        rappel_fin();
}

void ReessayerCopie(const std::string& chemin, void (*fin)()) {
    envoyes::MessageGarde message{chemin, std::string()};
    if (!envoyes::message_id_de(chemin, message.message_id)) {
        dire("Ce message envoyé n'a pas pu être relu : sa copie n'est pas faite.");
        fin();
        return;
    }
    const reglages::Parametres p = ParametresEnvoi();
    envoyes::Decision d = envoyes::decider(p, fournisseurs::table());
    if (!d.compte) {
        dire(!d.raison.empty() ? d.raison
                               : std::string("Aucune copie dans « Envoyés » n'est à faire avec les "
                                             "réglages actuels."));
        fin();
        return;
    }
    d.mode = imap::Mode::ChercherPuisAjouter; // it may have got there after all
    if (d.identifiant_a_part) {
        ReessayerAvecSonMotDePasse(d, std::move(message));
        fin();
        return;
    }
    if (p.authentification == reglages::Authentification::OAuth2) {
        dire("Un compte OAuth 2.0 ne peut pas réessayer une copie hors d'un envoi : elle n'est "
             "pas faite.");
        fin();
        return;
    }
    Secret connu = MotDePasseConnu(p);
    if (!connu.vide()) {
        CopierDansEnvoyes(d, std::move(connu), message);
        fin();
        return;
    }
    // The keyring's, looked for off the window; the request lives until it answers.
    static std::unique_ptr<trousseau::Requete> recherche;
    recherche = trousseau::chercher(
        {p.hote, p.port, p.utilisateur},
        [d, message, fin](trousseau::Statut statut, Secret mot_de_passe) mutable {
            if (statut == trousseau::Statut::Trouve)
                CopierDansEnvoyes(d, std::move(mot_de_passe), message);
            else
                dire("Le mot de passe de l'envoi n'est pas connu : la copie se fera après le "
                     "prochain envoi, une fois le mot de passe saisi.");
            fin();
            recherche.reset();
        });
}

void ReglerIntervalleRecherches(unsigned ms) {
    intervalle_recherches_ms = ms;
}

void SurFinCopie(void (*rappel)()) {
    rappel_fin = rappel;
}

bool CopieEnCours() {
    return !copies().empty() || IdentificationEnAttente();
}

void AbandonnerCopies() {
    copies().clear();
    AbandonnerIdentifications();
}
