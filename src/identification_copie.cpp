// The copy's own login: a receiving password looked for in the keyring or asked, an OAuth 2.0
// account signed in again for what the copy needs; the copies waiting for either, asked one at
// a time once the person is free.
#include "identification_copie.h"

#include <list>
#include <memory>
#include <utility>

#include "StatusBar.h"
#include "copie_envoyes.h"
#include "envoi_mail.h"
#include "envoi_oauth.h"
#include "envoyes/liste.h"
#include "motdepasse.h"
#include "outils/affichage.h"
#include "trousseau/trousseau.h"
#include "widgets_communs.h"

namespace {

const char kPour[] = "ranger la copie du message dans «\u00a0Envoyés\u00a0»";

// One copy waiting for its login.
struct Attente {
    envoyes::Decision decision;
    reglages::Parametres envoi; // an OAuth 2.0 account's settings
    envoyes::MessageGarde message;
    bool tout_de_suite = false; // asked for by the person: no waiting for other windows
    bool pret = false;          // the person is to be asked
    // A password: what the keyring answered. A token: why the person signs in again, and
    // whether they already did for this copy.
    trousseau::Statut statut = trousseau::Statut::Absent;
    std::string raison;
    bool reconnecte = false;
    std::unique_ptr<trousseau::Requete> recherche;
};

std::list<std::unique_ptr<Attente>>& attentes() {
    static std::list<std::unique_ptr<Attente>> liste;
    return liste;
}

// The receiving logins' passwords typed during this run and those the server refused: apart
// from sending's, never mixed with them.
trousseau::Memoire& memoire() {
    static trousseau::Memoire m;
    return m;
}

// The keyring's stores of those passwords, each dropped once it ended.
std::list<std::unique_ptr<trousseau::Requete>>& enregistrements() {
    static std::list<std::unique_ptr<trousseau::Requete>> liste;
    return liste;
}

guint source_suivante = 0;
unsigned generation = 0; // moves on when the waiting copies are dropped

trousseau::Cle cle_de(const imap::Compte& c) {
    return {c.hote, 0, c.utilisateur}; // the account's password, whatever the port
}

Secret copie(const Secret& s) {
    return Secret(s.valeur().data(), s.valeur().size());
}

std::list<std::unique_ptr<Attente>>::iterator trouver(const Attente* a) {
    auto& liste = attentes();
    for (auto i = liste.begin(); i != liste.end(); ++i)
        if (i->get() == a)
            return i;
    return liste.end();
}

// Takes `a` out of the waiting list: the caller holds it from now on.
std::unique_ptr<Attente> retirer(const Attente* a) {
    const auto i = trouver(a);
    if (i == attentes().end())
        return nullptr;
    std::unique_ptr<Attente> pris = std::move(*i);
    attentes().erase(i);
    return pris;
}

void copier(std::unique_ptr<Attente> a, Secret secret) {
    CopierDansEnvoyes(a->decision, std::move(secret), a->message, a->envoi, a->tout_de_suite);
}

void programmer();

// --- A password of its own -----------------------------------------------------------------

void sur_trousseau(Attente* a, trousseau::Statut statut, Secret mot_de_passe) {
    a->recherche.reset();
    const trousseau::Cle cle = cle_de(*a->decision.compte);
    if (statut == trousseau::Statut::Trouve && !memoire().a_redemander(cle)) {
        copier(retirer(a), std::move(mot_de_passe));
        return;
    }
    a->statut = statut;
    a->pret = true;
    programmer();
}

void chercher_mot_de_passe(std::unique_ptr<Attente> a) {
    const trousseau::Cle cle = cle_de(*a->decision.compte);
    if (const Secret* connu = memoire().connu(cle)) {
        copier(std::move(a), copie(*connu));
        return;
    }
    Attente* attente = a.get();
    attentes().push_back(std::move(a));
    attente->recherche =
        trousseau::chercher(trousseau::element_imap(cle.hote, cle.utilisateur),
                            [attente](trousseau::Statut statut, Secret mot_de_passe) {
                                sur_trousseau(attente, statut, std::move(mot_de_passe));
                            });
}

std::string raison_demande(const Attente& a, const trousseau::Cle& cle) {
    using trousseau::Statut;
    if (memoire().a_redemander(cle))
        return "Le serveur de réception a refusé le mot de passe précédent.";
    if (a.statut == Statut::SansReponse)
        return "Le trousseau n'a pas répondu : saisissez le mot de passe du serveur de réception.";
    if (a.statut == Statut::Verrouille)
        return "Le trousseau est resté verrouillé : saisissez le mot de passe du serveur de "
               "réception.";
    return "Pour la copie dans «\u00a0Envoyés\u00a0», le serveur de réception a son propre "
           "identifiant.";
}

void garder_dans_le_trousseau(const trousseau::Cle& cle, const Secret& mot_de_passe) {
    auto& liste = enregistrements();
    liste.emplace_back();
    const auto place = std::prev(liste.end());
    *place = trousseau::enregistrer(
        trousseau::element_imap(cle.hote, cle.utilisateur), mot_de_passe,
        [place](bool enregistre, const std::string& raison) {
            if (!enregistre)
                AnnoncerStatut(outils::texte_affichable("Le mot de passe du serveur de réception "
                                                        "n'a pas été enregistré dans le "
                                                        "trousseau : " +
                                                            raison + ".",
                                                        600)
                                   .c_str());
            enregistrements().erase(place); // the request ends here: nothing of it runs after
        });
}

void demander_mot_de_passe(std::unique_ptr<Attente> a) {
    using trousseau::Statut;
    const trousseau::Cle cle = cle_de(*a->decision.compte);
    if (const Secret* connu = memoire().connu(cle)) { // typed for another copy meanwhile
        copier(std::move(a), copie(*connu));
        return;
    }
    DemandeMotDePasse demande;
    demande.utilisateur = cle.utilisateur;
    demande.hote = cle.hote;
    demande.avec_trousseau = a->statut != Statut::Indisponible && a->statut != Statut::SansReponse;
    demande.raison = raison_demande(*a, cle);
    // A keyring given up may still bring up a prompt of its own: the window leaves it the keys.
    demande.prendre_focus = !trousseau::invite_en_cours() && a->statut != Statut::SansReponse;
    const unsigned avant = generation;
    MotDePasseSaisi saisi = DemanderMotDePasse(demande);
    if (avant != generation)
        return; // dropped meanwhile: the program is quitting
    if (!saisi.valide) {
        CopieNonFaite(a->message, "le mot de passe de " + cle.utilisateur + " sur " + cle.hote +
                                      " n'a pas été saisi.");
        return;
    }
    if (saisi.enregistrer)
        garder_dans_le_trousseau(cle, saisi.mot_de_passe);
    memoire().retenir(cle, copie(saisi.mot_de_passe));
    copier(std::move(a), std::move(saisi.mot_de_passe));
}

// --- A token granted what the copy needs ---------------------------------------------------

void obtenir_jeton(std::unique_ptr<Attente> a) {
    std::string erreur;
    oauth::Compte* compte = envoi_oauth::compte(a->envoi, erreur);
    if (compte == nullptr) {
        CopieNonFaite(a->message, erreur);
        return;
    }
    Attente* attente = a.get();
    attentes().push_back(std::move(a));
    const unsigned avant = generation;
    envoi_oauth::obtenir(
        *compte,
        [attente, avant](const oauth::BilanJetons& r, Secret jeton) {
            if (avant != generation)
                return;
            if (r.issue == oauth::IssueJetons::Succes) {
                copier(retirer(attente), std::move(jeton));
            } else if (r.issue == oauth::IssueJetons::ReconnexionNecessaire &&
                       !attente->reconnecte) {
                attente->raison = "Le message est bien parti. " + r.cause;
                attente->pret = true;
                programmer();
            } else if (r.issue == oauth::IssueJetons::ReconnexionNecessaire) {
                // Signed in just now, and still not granted it: no second window.
                const std::unique_ptr<Attente> finie = retirer(attente);
                CopieNonFaite(finie->message, "la connexion qui vient d'être faite n'a pas accordé "
                                              "l'autorisation que la copie demande. Elle sera "
                                              "demandée de nouveau à la prochaine copie.");
            } else {
                const std::unique_ptr<Attente> finie = retirer(attente);
                CopieNonFaite(finie->message, r.cause);
            }
        },
        nullptr, {attente->decision.portee_jeton, kPour});
}

void reconnecter(std::unique_ptr<Attente> a) {
    std::string erreur;
    oauth::Compte* compte = envoi_oauth::compte(a->envoi, erreur);
    if (compte == nullptr) {
        CopieNonFaite(a->message, erreur);
        return;
    }
    const std::string fournisseur = compte->reglages().fournisseur.nom;
    const unsigned avant = generation;
    const oauth::BilanJetons r = envoi_oauth::connecter(
        *compte, a->raison, !trousseau::invite_en_cours(),
        [fournisseur](const std::string& pourquoi) {
            AnnoncerStatut(outils::texte_affichable("La connexion à " + fournisseur +
                                                        " n'a pas été enregistrée dans le "
                                                        "trousseau : " +
                                                        pourquoi + ".",
                                                    600)
                               .c_str());
        });
    if (avant != generation)
        return;
    if (r.issue == oauth::IssueJetons::Succes) {
        a->reconnecte = true; // its token now, whatever it was granted: no second window
        a->pret = false;
        obtenir_jeton(std::move(a));
    } else if (r.issue == oauth::IssueJetons::Annule) {
        CopieNonFaite(a->message, "la connexion à " + fournisseur +
                                      " a été annulée. Elle sera demandée de nouveau à la "
                                      "prochaine copie.");
    } else {
        CopieNonFaite(a->message, r.cause);
    }
}

// --- Asking, one at a time -----------------------------------------------------------------

gboolean sur_suivante(gpointer) {
    source_suivante = 0;
    const bool occupe = DialoguesOuverts() > 0 || EnvoiEnCours();
    for (auto& a : attentes()) {
        // Once the person is free (the listener below), unless they asked for it.
        if (!a->pret || (occupe && !a->tout_de_suite))
            continue;
        std::unique_ptr<Attente> prise = retirer(a.get());
        if (prise->decision.compte->par_jeton)
            reconnecter(std::move(prise));
        else
            demander_mot_de_passe(std::move(prise));
        programmer(); // the next one, if any
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_REMOVE;
}

void programmer() {
    static const bool suivi = (SuivreModales([](bool en_cours) {
                                   if (!en_cours)
                                       programmer();
                               }),
                               true);
    (void)suivi;
    if (source_suivante == 0 && !attentes().empty())
        source_suivante = g_idle_add(sur_suivante, nullptr);
}

void commencer(std::unique_ptr<Attente> a) {
    CopieEnAttente(a->message);
    if (a->decision.compte->par_jeton)
        obtenir_jeton(std::move(a));
    else
        chercher_mot_de_passe(std::move(a));
}

} // namespace

void CopierApresEnvoi(const envoyes::Decision& decision, const reglages::Parametres& envoi,
                      Secret secret, envoyes::MessageGarde message) {
    const bool a_part = decision.compte && decision.identifiant_a_part;
    const bool portee =
        decision.compte && decision.compte->par_jeton && !decision.portee_jeton.empty();
    if (!a_part && !portee) {
        CopierDansEnvoyes(decision, std::move(secret), message, envoi);
        return;
    }
    secret.effacer(); // sending's: never the copy's own
    auto a = std::make_unique<Attente>();
    a->decision = decision;
    a->envoi = envoi;
    a->message = std::move(message);
    commencer(std::move(a));
}

void ReessayerAvecSonMotDePasse(const envoyes::Decision& decision, envoyes::MessageGarde message) {
    auto a = std::make_unique<Attente>();
    a->decision = decision;
    a->message = std::move(message);
    a->tout_de_suite = true;
    commencer(std::move(a));
}

std::string MotDePasseCopieRefuse(const imap::Compte& compte, const std::string& cause) {
    memoire().refuse(cle_de(compte));
    return cause + " Le mot de passe de " + compte.utilisateur +
           " sera demandé de nouveau à la prochaine copie.";
}

bool IdentificationEnAttente() {
    return !attentes().empty();
}

bool IdentificationEnAttenteDe(const std::string& message_id) {
    for (const auto& a : attentes())
        if (a->message.message_id == message_id)
            return true;
    return false;
}

void AbandonnerIdentifications() {
    ++generation;
    // Noted as failed, not left under way: the record's window offers to try them again.
    for (const auto& a : attentes())
        envoyes::noter(envoyes::fichier_etats_par_defaut(), a->message.message_id,
                       envoyes::EtatCopie::Echec, kCopieInterrompue);
    attentes().clear();
    enregistrements().clear();
    memoire().oublier_tout();
    if (source_suivante != 0)
        g_source_remove(source_suivante);
    source_suivante = 0;
}
