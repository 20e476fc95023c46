// The copies in the folder of sent messages being made, and what the status bar says of them.
#include "copie_envoyes.h"

#include <list>
#include <memory>
#include <utility>

#include "StatusBar.h"
#include "outils/affichage.h"
#include "envoi_mail.h"
#include "envoi_oauth.h"
#include "envoyes/liste.h"
#include "jeton_copie.h"
#include "fournisseurs/table.h"
#include "identification_copie.h"
#include "trousseau/trousseau.h"
#include "transport/copie_imap.h"
#include "variable.h"

namespace {

class Copie;

// The copies under way; each takes itself out when it ends.
std::list<std::unique_ptr<Copie>>& copies() {
    static std::list<std::unique_ptr<Copie>> liste;
    return liste;
}

void (*rappel_fin)() = nullptr;
unsigned intervalle_recherches_ms = 0; // the transport's own (constant: set before any test's)

void dire(const std::string& texte) {
    const std::string dit = outils::texte_affichable(texte, 600);
    AnnoncerStatut(dit.c_str());
    // A cause seldom fits on the line: the whole of it under the pointer.
    if (pStatusBar != nullptr)
        gtk_widget_set_tooltip_text(pStatusBar, dit.c_str());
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
        // What a person must know first, the cause after it: the line shows only its start.
        // The record's file that could not be read keeps nothing the person could use.
        dire(std::string("La copie dans « Envoyés » n'a pas pu être faite, ") +
             (r.message_illisible
                  ? "et les messages envoyés de clientmail n'en ont plus de copie lisible : "
                  : "le message reste dans « Messages envoyés… » : ") +
             r.cause);
        break;
    }
}

// The cause a first letter in upper case, as a sentence of its own in the record's window.
std::string phrase(std::string cause) {
    if (!cause.empty() && cause[0] >= 'a' && cause[0] <= 'z')
        cause[0] = static_cast<char>(cause[0] - 'a' + 'A');
    return cause;
}

// One copy under way: its IMAP conversation, and for an OAuth 2.0 account its token first
// when it has none (again, once, when the server refused it).
class Copie {
  public:
    Copie(const envoyes::Decision& decision, envoyes::MessageGarde message,
          std::unique_ptr<JetonCopie> jeton, bool reessai)
        : decision_(decision), message_(std::move(message)), id_(message_.message_id),
          jeton_(std::move(jeton)), reessai_(reessai) {}

    // Noted as under way, then the conversation with `secret`, or the account's token first.
    // `place` is where the list holds it.
    void commencer(std::list<std::unique_ptr<Copie>>::iterator place, Secret secret) {
        place_ = place;
        envoyes::noter(envoyes::fichier_etats_par_defaut(), id_, envoyes::EtatCopie::EnCours,
                       std::string());
        if (jeton_ && secret.vide())
            jeton_->obtenir([this](Secret jeton, const std::string& echec) {
                sur_jeton(std::move(jeton), echec);
            });
        else
            converser(std::move(secret));
    }

    const std::string& id() const { return id_; }

    // The program quits before the copy ends.
    void interrompre() const {
        envoyes::noter(envoyes::fichier_etats_par_defaut(), id_, envoyes::EtatCopie::Echec,
                       kCopieInterrompue);
    }

  private:
    void converser(Secret secret) {
        transport::ReglagesImap reglages;
        reglages.compte = *decision_.compte;
        reglages.fichier_ca = decision_.fichier_ca;
        if (reessai_)
            reglages.recherches = 1; // sent a while ago: it is there by now, or will not be
        if (intervalle_recherches_ms != 0)
            reglages.intervalle_ms = intervalle_recherches_ms;
        imap_ = transport::CopieImap::demarrer(reglages, std::move(secret), decision_.mode,
                                               message_.chemin, id_,
                                               [this](const imap::Resultat& r) { sur_fin(r); });
    }

    void sur_jeton(Secret jeton, const std::string& echec) {
        if (jeton.vide()) {
            imap::Resultat r;
            r.issue = imap::Issue::AuthRefusee;
            r.cause = echec;
            finir(r);
            return;
        }
        converser(std::move(jeton));
    }

    void sur_fin(const imap::Resultat& r) {
        if (r.issue == imap::Issue::AuthRefusee && jeton_ &&
            jeton_->renouveler([this](Secret jeton, const std::string& echec) {
                sur_jeton(std::move(jeton), echec);
            }))
            return;
        finir(r);
    }

    void finir(const imap::Resultat& r) {
        imap::Resultat dit = r;
        if (decision_.identifiant_a_part && r.issue == imap::Issue::AuthRefusee)
            dit.cause = MotDePasseCopieRefuse(*decision_.compte, r.cause);
        annoncer(dit, id_);
        copies().erase(place_); // destroys the copy: nothing of it runs after this
        if (rappel_fin)
            rappel_fin();
    }

    envoyes::Decision decision_;
    envoyes::MessageGarde message_; // its file in the record, read as it is copied
    std::string id_;
    std::unique_ptr<JetonCopie> jeton_;
    std::unique_ptr<transport::CopieImap> imap_;
    bool reessai_;
    std::list<std::unique_ptr<Copie>>::iterator place_;
};

// Starts the copy `decision` asks for; `jeton` gets an OAuth 2.0 account's token. `reessai`:
// the person asked for it again, from "Messages envoyés…".
void Demarrer(const envoyes::Decision& decision, Secret secret, envoyes::MessageGarde message,
              std::unique_ptr<JetonCopie> jeton, bool reessai) {
    const std::string id = message.message_id;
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
    auto& liste = copies();
    liste.push_back(
        std::make_unique<Copie>(decision, std::move(message), std::move(jeton), reessai));
    liste.back()->commencer(std::prev(liste.end()), std::move(secret));
}

// What the copy needs of an OAuth 2.0 account's sign-in beyond sending.
oauth::Besoin besoin(const envoyes::Decision& decision) {
    return {decision.portee_jeton, "ranger la copie du message dans «\u00a0Envoyés\u00a0»"};
}

} // namespace

void CopierDansEnvoyes(const envoyes::Decision& decision, Secret secret,
                       const envoyes::MessageGarde& message, const reglages::Parametres& envoi,
                       bool reessai) {
    std::unique_ptr<JetonCopie> jeton;
    if (decision.compte && decision.compte->par_jeton)
        jeton = std::make_unique<JetonCopie>(envoi, false, besoin(decision));
    Demarrer(decision, std::move(secret), message, std::move(jeton), reessai);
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
    reglages::Parametres p = ParametresEnvoi();
    const bool par_jeton = p.authentification == reglages::Authentification::OAuth2;
    std::string erreur;
    if (par_jeton && envoi_oauth::compte(p, erreur) == nullptr) { // its mechanism, into p
        dire(erreur);
        fin();
        return;
    }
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
    if (par_jeton) {
        // The account's token, as sending gets it; the person may be asked to sign in.
        Demarrer(d, Secret(), std::move(message), std::make_unique<JetonCopie>(p, true, besoin(d)),
                 true);
        fin();
        return;
    }
    Secret connu = MotDePasseConnu(p);
    if (!connu.vide()) {
        Demarrer(d, std::move(connu), std::move(message), nullptr, true);
        fin();
        return;
    }
    // The keyring's, looked for off the window; the request lives until it answers.
    static std::unique_ptr<trousseau::Requete> recherche;
    recherche = trousseau::chercher(
        {p.hote, p.port, p.utilisateur},
        [d, message, fin](trousseau::Statut statut, Secret mot_de_passe) mutable {
            if (statut == trousseau::Statut::Trouve)
                Demarrer(d, std::move(mot_de_passe), std::move(message), nullptr, true);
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

const char kCopieInterrompue[] = "clientmail a été fermé avant la fin de la copie.";

bool CopieEnCoursDe(const std::string& message_id) {
    for (const auto& c : copies())
        if (c->id() == message_id)
            return true;
    return IdentificationEnAttenteDe(message_id);
}

bool CopieEnCours() {
    return !copies().empty() || IdentificationEnAttente();
}

void AbandonnerCopies() {
    // Noted as failed, not left under way: the record's window offers to try them again.
    for (const auto& c : copies())
        c->interrompre();
    copies().clear();
    AbandonnerIdentifications();
}
