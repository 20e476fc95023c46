// One OAuth 2.0 account's access for the run: the token in memory, renewed from the desktop's
// accounts, the keyring's refresh token or a sign-in.
#include "oauth/compte.h"

#include <map>

#include <utility>

#include "outils/texte.h"

namespace oauth {

namespace {

// What a sign-in the keyring did not keep means for the person.
constexpr const char* kGardeeCeTempsLa = " ; elle ne sera gardée que jusqu'à la fermeture de "
                                         "clientmail";

Secret copie(const Secret& s) {
    return Secret(s.valeur().data(), s.valeur().size());
}

} // namespace

Compte::Compte(ReglagesClient reglages, trousseau::CleJeton cle)
    : reglages_(std::move(reglages)), cle_(std::move(cle)) {}

Compte::~Compte() {
    if (differe_ != 0) {
        g_source_remove(differe_);
    }
}

// Ends the request under way: the access token goes with a success, when its sign-in was
// granted what the use needs.
void Compte::livrer(BilanJetons r) {
    FinAcces fin = std::move(fin_);
    fin_ = nullptr;
    attente_ = nullptr;
    const std::string manque = outils::mots_absents(jetons_.portee, besoin_.portee);
    if (r.issue == IssueJetons::Succes && !jeton_du_bureau_ && !manque.empty()) {
        r = {IssueJetons::ReconnexionNecessaire,
             "Pour " + besoin_.pour + ", " + reglages_.fournisseur.nom +
                 " doit accorder à clientmail une autorisation que la connexion précédente n'a "
                 "pas donnée : connectez-vous de nouveau."};
    }
    if (fin) {
        fin(r, r.issue == IssueJetons::Succes ? copie(jetons_.acces) : Secret());
    }
}

void Compte::obtenir(FinAcces fin, trousseau::SuiviInvite attente, Besoin besoin) {
    fin_ = std::move(fin);
    attente_ = std::move(attente);
    besoin_ = std::move(besoin);
    en_cours_.reset();
    if (differe_ != 0) {
        g_source_remove(differe_);
        differe_ = 0;
    }
    if (!a_rafraichir(jetons_, g_get_monotonic_time())) {
        // Still good: no provider, no keyring. Answered from the main loop all the same.
        differe_ = g_idle_add(
            [](gpointer d) {
                auto* c = static_cast<Compte*>(d);
                c->differe_ = 0;
                c->livrer(BilanJetons());
                return G_SOURCE_REMOVE;
            },
            this);
        return;
    }
    if (!bureau_ecarte_ && !reglages_.fournisseur.comptes_gnome.empty()) {
        demander_au_bureau();
        return;
    }
    par_ses_moyens();
}

// The desktop's account of the address, when there is one: its token, renewed by the service.
void Compte::demander_au_bureau() {
    const oauth::DemandeGnome demande{reglages_.utilisateur, reglages_.fournisseur.comptes_gnome,
                                      delais_bureau_};
    en_cours_ = oauth::demander_jeton(demande, [this](oauth::ReponseGnome r) {
        remarque_bureau_ = std::move(r.remarque);
        // A service that did not answer is not waited for again during the run.
        bureau_ecarte_ = r.muet;
        if (r.jeton.vide()) {
            par_ses_moyens();
            return;
        }
        std::string raison;
        if (!jeton_acceptable(r.jeton,
                              "de " + reglages_.fournisseur.nom +
                                  " donné par les Comptes en ligne de GNOME (compte «\u00a0" +
                                  r.compte + "\u00a0»)",
                              raison)) {
            // Not used, and not asked for again during the run: the program's own way.
            bureau_ecarte_ = true;
            remarque_bureau_ = raison;
            par_ses_moyens();
            return;
        }
        compte_bureau_ = std::move(r.compte);
        jetons_.acces = std::move(r.jeton);
        // Of unknown life: asked again at each use (the service keeps it meanwhile).
        jetons_.expiration_us =
            r.duree_s > 0 ? g_get_monotonic_time() + duree_bornee(r.duree_s) * G_USEC_PER_SEC : 0;
        jeton_du_bureau_ = true;
        livrer(BilanJetons());
    });
}

// The program's own sign-in: the refresh token of this run or of the keyring.
void Compte::par_ses_moyens() {
    if (!jetons_.rafraichissement.vide()) {
        const Secret r = copie(jetons_.rafraichissement);
        rafraichir_avec(r);
        return;
    }
    if (!sans_client_.empty()) {
        // When the desktop holds no such account, adding it there is the other way.
        livrer({IssueJetons::SansClient,
                remarque_bureau_.empty() ? sans_client_ + " Ou bien ajoutez ce compte, avec le "
                                                          "courrier, dans Paramètres, Comptes en "
                                                          "ligne."
                                         : avec_remarque(sans_client_)});
        return;
    }
    const auto fin = [this](trousseau::Statut statut, Secret jeton, const std::string& portee) {
        statut_trousseau_ = statut;
        if (statut == trousseau::Statut::Trouve) {
            jetons_.portee = portee; // what the refresh is granted unless the provider says
            rafraichir_avec(jeton);
            return;
        }
        livrer({IssueJetons::ReconnexionNecessaire,
                avec_remarque(trousseau::raison_sans_jeton(statut, reglages_.fournisseur.nom))});
    };
    en_cours_ = trousseau::lire_jeton(cle_, fin, trousseau::delai(), [this](bool en_cours) {
        if (attente_)
            attente_(en_cours);
    });
}

// Why the desktop's account did not serve comes first: the person may mend it there instead.
std::string Compte::avec_remarque(const std::string& cause) const {
    if (remarque_bureau_.empty() || cause.empty()) {
        return remarque_bureau_.empty() ? cause : remarque_bureau_;
    }
    return remarque_bureau_ + ' ' + cause;
}

void Compte::rafraichir_avec(const Secret& rafraichissement) {
    en_cours_ =
        oauth::rafraichir(reglages_, rafraichissement, [this](const BilanJetons& r, Jetons jetons) {
            if (r.issue == IssueJetons::Succes) {
                garder(std::move(jetons));
            } else if (r.issue == IssueJetons::ReconnexionNecessaire) {
                // Dead for good: no use trying it again at the next send.
                jetons_ = Jetons();
                ecrire([this](std::function<void()> finie) {
                    return trousseau::oublier_jeton(
                        cle_, [finie = std::move(finie)](bool, const std::string&) { finie(); });
                });
            }
            livrer(r);
        });
}

void Compte::garder(Jetons jetons, trousseau::FinEnregistrement fin) {
    if (jetons.portee.empty()) {
        // A refresh keeps the scope it had (RFC 6749 6): what the provider does not restate.
        jetons.portee = std::move(jetons_.portee);
    }
    if (jetons.rafraichissement.vide()) {
        // Not rotated: the one there was stays good.
        jetons.rafraichissement = std::move(jetons_.rafraichissement);
    } else {
        auto jeton = std::make_shared<Secret>(copie(jetons.rafraichissement));
        ecrire([this, jeton, portee = jetons.portee,
                fin = std::move(fin)](std::function<void()> finie) {
            return trousseau::enregistrer_jeton(
                cle_, *jeton, portee,
                [fin, finie = std::move(finie)](bool fait, const std::string& raison) {
                    if (fin) {
                        fin(fait, raison + kGardeeCeTempsLa);
                    }
                    finie();
                });
        });
    }
    jetons_ = std::move(jetons);
    jeton_du_bureau_ = false;
}

// One write after the other: an earlier one still reaching the keyring could land after a
// later one, and stay beside it (another scope) or over it. Only the last one waiting counts:
// each replaces what the key holds.
void Compte::ecrire(Ecriture ecriture) {
    suivante_ = std::move(ecriture);
    if (!ecriture_) {
        ecrire_la_suivante();
    }
}

void Compte::ecrire_la_suivante() {
    Ecriture ecriture = std::move(suivante_);
    suivante_ = nullptr;
    if (ecriture) {
        ecriture_ = ecriture([this] {
            ecriture_.reset(); // ended: allowed from its own callback
            ecrire_la_suivante();
        });
    }
}

void Compte::connecte(Jetons jetons, trousseau::FinEnregistrement fin) {
    const bool a_enregistrer = !jetons.rafraichissement.vide();
    if (jetons.portee.empty()) {
        jetons.portee = reglages_.fournisseur.portee; // granted as asked, the provider not saying
    }
    if (!a_enregistrer && fin) {
        // Nothing to keep: once the access token ends, the person signs in again.
        fin(false, reglages_.fournisseur.nom +
                       " n'a pas permis de la garder ; elle ne servira que le temps "
                       "de l'autorisation donnée, puis il faudra vous reconnecter");
        fin = nullptr;
    }
    garder(std::move(jetons), std::move(fin));
}

void Compte::jeton_refuse(bool par_la_reception) {
    if (jeton_du_bureau_) {
        jeton_du_bureau_ = false;
        bureau_ecarte_ = true;
        remarque_bureau_ =
            std::string(par_la_reception ? "Le serveur de réception" : "Le serveur d'envoi") +
            " n'a pas accepté l'autorisation du compte «\u00a0" + compte_bureau_ +
            "\u00a0» des Comptes en ligne de GNOME.";
    }
    jetons_.acces.effacer();
    jetons_.expiration_us = 0;
}

namespace {

std::map<std::string, std::unique_ptr<Compte>>& comptes_du_run() {
    static std::map<std::string, std::unique_ptr<Compte>> comptes;
    return comptes;
}

} // namespace

Compte& compte_du_run(const ReglagesClient& reglages, const trousseau::CleJeton& cle,
                      const std::string& sans_client) {
    const std::string nom = cle.fournisseur + '\n' + cle.utilisateur + '\n' + reglages.client_id +
                            '\n' + reglages.fournisseur.jeton;
    std::unique_ptr<Compte>& compte = comptes_du_run()[nom];
    if (!compte) {
        compte = std::make_unique<Compte>(reglages, cle);
        compte->sans_client(sans_client);
    }
    return *compte;
}

void oublier_comptes() {
    comptes_du_run().clear();
}

} // namespace oauth
