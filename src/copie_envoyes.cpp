// The copies in the folder of sent messages being made, and what the status bar says of them.
#include "copie_envoyes.h"

#include <list>
#include <memory>
#include <utility>

#include "StatusBar.h"
#include "affichage.h"
#include "transport/copie_imap.h"

namespace {

// The copies under way; each takes itself out when it ends.
std::list<std::unique_ptr<transport::CopieImap>>& copies() {
    static std::list<std::unique_ptr<transport::CopieImap>> liste;
    return liste;
}

void dire(const std::string& texte) {
    AnnoncerStatut(affichage::texte_affichable(texte, 600).c_str());
}

std::string dossier(const imap::Resultat& r) {
    return "« " + (r.dossier.empty() ? std::string("Envoyés") : r.dossier) + " »";
}

void annoncer(const imap::Resultat& r) {
    switch (r.issue) {
    case imap::Issue::Copiee:
        dire("Copie du message rangée dans " + dossier(r) + ".");
        break;
    case imap::Issue::DejaPresente:
        dire("Le fournisseur a lui-même rangé le message dans " + dossier(r) + ".");
        break;
    default:
        dire("Le message est parti, mais sa copie dans « Envoyés » n'a pas pu être faite : " +
             r.cause + " Les messages envoyés de clientmail le gardent.");
        break;
    }
}

} // namespace

void CopierDansEnvoyes(const envoyes::Decision& decision, Secret secret, std::string message) {
    if (!decision.compte) {
        if (!decision.raison.empty())
            dire(decision.raison);
        return;
    }
    transport::ReglagesImap reglages;
    reglages.compte = *decision.compte;
    reglages.fichier_ca = decision.fichier_ca;
    const std::string id = envoyes::message_id(message);
    auto& liste = copies();
    liste.emplace_back();
    auto place = std::prev(liste.end());
    *place = transport::CopieImap::demarrer(
        reglages, std::move(secret), decision.mode, std::move(message), id,
        [place](const imap::Resultat& r) {
            annoncer(r);
            copies().erase(place); // destroys the copy: nothing of it runs after this
        });
}

bool CopieEnCours() {
    return !copies().empty();
}

void AbandonnerCopies() {
    copies().clear();
}
