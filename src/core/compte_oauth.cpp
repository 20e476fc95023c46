/*
 * Hands out an access token for one account, taking the cheapest route that works. obtenir() first
 * answers from the token in memory, then refreshes with the refresh token in memory, then looks
 * that token up in the keyring. Each route ends in livrer(), which empties the stored callback and
 * calls it. New tokens, from a refresh or a sign-in, pass through garder(), which updates memory
 * and starts the keyring write. One request is held at a time: a new one replaces the callback,
 * operation and idle source of the last.
 */
#include "compte_oauth.h"

#include <utility>

namespace oauth2 {

namespace {

Secret copie(const Secret& s) {
    return Secret(s.valeur().data(), s.valeur().size());
}

} // namespace

Compte::Compte(Reglages reglages, jeton_trousseau::Cle cle)
    : reglages_(std::move(reglages)), cle_(std::move(cle)) {}

Compte::~Compte() {
    // The idle source holds a bare pointer to this object, so it must not outlive it.
    if (differe_ != 0) {
        g_source_remove(differe_);
    }
}

// Ends the request under way: the access token goes with a success.
void Compte::livrer(const Resultat& r) {
    // fin_ is emptied before the call, so the callback may itself call obtenir() and install a new
    // one.
    FinAcces fin = std::move(fin_);
    fin_ = nullptr;
    if (fin) {
        fin(r, r.issue == Issue::Succes ? copie(jetons_.acces) : Secret());
    }
}

void Compte::obtenir(FinAcces fin) {
    fin_ = std::move(fin);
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
                c->livrer(Resultat());
                return G_SOURCE_REMOVE;
            },
            this);
        return;
    }
    if (!jetons_.rafraichissement.vide()) {
        // A copy, because the refresh's callback overwrites jetons_.
        const Secret r = copie(jetons_.rafraichissement);
        rafraichir_avec(r);
        return;
    }
    en_cours_ = jeton_trousseau::chercher(cle_, [this](trousseau::Statut statut, Secret jeton) {
        statut_trousseau_ = statut;
        if (statut == trousseau::Statut::Trouve) {
            rafraichir_avec(jeton);
            return;
        }
        livrer({Issue::ReconnexionNecessaire,
                jeton_trousseau::raison_sans_jeton(statut, reglages_.fournisseur.nom)});
    });
}

void Compte::rafraichir_avec(const Secret& rafraichissement) {
    en_cours_ =
        oauth2::rafraichir(reglages_, rafraichissement, [this](const Resultat& r, Jetons jetons) {
            if (r.issue == Issue::Succes) {
                garder(std::move(jetons));
            } else if (r.issue == Issue::ReconnexionNecessaire) {
                // Dead for good: no use trying it again at the next send.
                jetons_ = Jetons();
                ecriture_ = jeton_trousseau::oublier(cle_, [](bool) {});
            }
            livrer(r);
        });
}

void Compte::garder(Jetons jetons) {
    if (jetons.rafraichissement.vide()) {
        // Not rotated: the one there was stays good.
        jetons.rafraichissement = std::move(jetons_.rafraichissement);
    } else {
        // A rotated token replaces the stored one; fin_ecriture_ is set only by connecte(), so a
        // plain refresh reports to nobody.
        ecriture_ = jeton_trousseau::enregistrer(cle_, jetons.rafraichissement, [this](bool fait) {
            auto fin = std::move(fin_ecriture_);
            fin_ecriture_ = nullptr;
            if (fin) {
                fin(fait);
            }
        });
    }
    jetons_ = std::move(jetons);
}

void Compte::connecte(Jetons jetons, std::function<void(bool)> fin) {
    const bool a_enregistrer = !jetons.rafraichissement.vide();
    fin_ecriture_ = std::move(fin);
    garder(std::move(jetons));
    // garder() started no write here, so nothing else would call fin.
    if (!a_enregistrer && fin_ecriture_) {
        fin_ecriture_(false); // nothing to keep: the next run signs in again
        fin_ecriture_ = nullptr;
    }
}

void Compte::jeton_refuse() {
    jetons_.acces.effacer();
    jetons_.expiration_us = 0;
}

} // namespace oauth2
