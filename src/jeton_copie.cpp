// The token of the copy in « Envoyés »: the run's account asked, a refused token renewed once,
// the sign-in window when the person asked for the copy and must sign in again.
#include "jeton_copie.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "envoi_mail.h"
#include "envoi_oauth.h"
#include "trousseau/trousseau.h"

namespace {

const char kSeReconnecter[] = "Pour vous reconnecter, choisissez « Réessayer la copie » dans "
                              "« Messages envoyés… ».";

} // namespace

JetonCopie::JetonCopie(reglages::Parametres envoi, bool connexion_permise, oauth::Besoin besoin)
    : envoi_(std::move(envoi)), connexion_permise_(connexion_permise), besoin_(std::move(besoin)) {}

JetonCopie::~JetonCopie() {
    if (source_ != 0)
        g_source_remove(source_);
    auto& attente = en_attente();
    attente.erase(std::remove(attente.begin(), attente.end(), this), attente.end());
}

void JetonCopie::obtenir(Fin fin) {
    fin_ = std::move(fin);
    demander();
}

bool JetonCopie::renouveler(Fin fin) {
    if (renouvele_)
        return false;
    renouvele_ = true;
    std::string erreur;
    if (oauth::Compte* compte = envoi_oauth::compte(envoi_, erreur))
        compte->jeton_refuse(true); // by the IMAP server: the next one is renewed first
    obtenir(std::move(fin));
    return true;
}

void JetonCopie::demander() {
    std::string erreur;
    oauth::Compte* compte = envoi_oauth::compte(envoi_, erreur);
    if (compte == nullptr) {
        echec_ = erreur;
        differer(&JetonCopie::echouer); // told from the main loop, as any answer of the account
        return;
    }
    const std::weak_ptr<char> vivant = vie_;
    envoi_oauth::obtenir(
        *compte,
        [this, vivant](const oauth::BilanJetons& r, Secret jeton) {
            if (!vivant.expired())
                sur_acces(r, std::move(jeton));
        },
        nullptr, besoin_);
}

void JetonCopie::sur_acces(const oauth::BilanJetons& r, Secret jeton) {
    using oauth::IssueJetons;
    if (r.issue == IssueJetons::Succes) {
        finir(std::move(jeton), std::string());
    } else if (r.issue == IssueJetons::ReconnexionNecessaire && connexion_permise_ && !connecte_) {
        raison_connexion_ = r.cause;
        differer(&JetonCopie::connecter); // the window runs a loop of its own: not from inside
                                          // the account's answer
    } else if (r.issue == IssueJetons::ReconnexionNecessaire) {
        finir(Secret(), r.cause.empty() ? kSeReconnecter : r.cause + " " + kSeReconnecter);
    } else {
        finir(Secret(), r.cause);
    }
}

// The copies that came to a sign-in while another's window was up: its outcome serves them too.
std::vector<JetonCopie*>& JetonCopie::en_attente() {
    static std::vector<JetonCopie*> copies;
    return copies;
}

bool JetonCopie::connexion_ouverte = false;

// As a send does when the account has to sign in: the same window, the same keyring.
void JetonCopie::connecter() {
    if (connexion_ouverte) {
        en_attente().push_back(this);
        return;
    }
    std::string erreur;
    oauth::Compte* compte = envoi_oauth::compte(envoi_, erreur);
    if (compte == nullptr) {
        finir(Secret(), erreur);
        return;
    }
    // While the keyring may still be prompting the person, the window does not take their keys.
    const bool prendre_focus = !trousseau::invite_en_cours() &&
                               compte->statut_trousseau() != trousseau::Statut::SansReponse;
    const std::string fournisseur = compte->reglages().fournisseur.nom;
    const std::weak_ptr<char> vivant = vie_;
    connexion_ouverte = true;
    const oauth::BilanJetons r = envoi_oauth::connecter(
        *compte, raison_connexion_, prendre_focus,
        [fournisseur](const std::string& raison) { ConnexionNonGardee(fournisseur, raison); });
    connexion_ouverte = false;
    while (!en_attente().empty()) {
        JetonCopie* autre = en_attente().front();
        en_attente().erase(en_attente().begin());
        autre->apres_connexion(r, fournisseur);
    }
    if (!vivant.expired()) // else the program is quitting
        apres_connexion(r, fournisseur);
}

void JetonCopie::apres_connexion(const oauth::BilanJetons& r, const std::string& fournisseur) {
    if (r.issue == oauth::IssueJetons::Succes) {
        connecte_ = true;
        demander();
    } else if (r.issue == oauth::IssueJetons::Annule) {
        finir(Secret(), "Connexion à " + fournisseur + " annulée.");
    } else {
        finir(Secret(), r.cause);
    }
}

void JetonCopie::differer(void (JetonCopie::*etape)()) {
    etape_ = etape;
    source_ = g_idle_add(
        [](gpointer d) {
            auto* j = static_cast<JetonCopie*>(d);
            j->source_ = 0;
            (j->*(j->etape_))();
            return G_SOURCE_REMOVE;
        },
        this);
}

void JetonCopie::echouer() {
    finir(Secret(), echec_);
}

void JetonCopie::finir(Secret jeton, std::string echec) {
    const Fin fin = std::move(fin_);
    fin_ = nullptr;
    if (fin)
        fin(std::move(jeton), echec); // may destroy this
}
