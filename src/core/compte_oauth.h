// The access to one OAuth 2.0 account's relay, for the run: the access token kept in memory and
// used while it has more than a minute left, renewed with the refresh token kept in the
// keyring; when there is none, or the provider says it is dead (invalid_grant), the person
// has to sign in again, which the caller (a window) does with oauth2::Connexion.
#pragma once

#include <functional>
#include <memory>

#include "jeton_trousseau.h"
#include "oauth2.h"

namespace oauth2 {

class Compte {
  public:
    Compte(Reglages reglages, jeton_trousseau::Cle cle);
    ~Compte();
    Compte(const Compte&) = delete;
    Compte& operator=(const Compte&) = delete;

    // Called once, later from the main loop, unless the Compte is destroyed or asked again
    // first. Succes with a copy of the access token for one connection; ReconnexionNecessaire
    // when the person must sign in (the cause says why; "" when this account never signed
    // in); any other issue when the provider could not renew the token (network, refusal).
    using FinAcces = std::function<void(const Resultat&, Secret acces)>;
    void obtenir(FinAcces fin);

    // The tokens of a sign-in: the access token kept for the run, the refresh token stored in
    // the keyring (`fin(false)` when it could not be: it is then kept for this run only).
    void connecte(Jetons jetons, std::function<void(bool enregistre)> fin = nullptr);

    // The relay refused the access token: the next obtenir() renews it first.
    void jeton_refuse();

    const Reglages& reglages() const { return reglages_; }
    // The keyring's answer to the last look-up of the refresh token (Trouve before any).
    trousseau::Statut statut_trousseau() const { return statut_trousseau_; }

  private:
    void livrer(const Resultat& r);
    void rafraichir_avec(const Secret& rafraichissement);
    void garder(Jetons jetons);

    Reglages reglages_;
    jeton_trousseau::Cle cle_;
    trousseau::Statut statut_trousseau_ = trousseau::Statut::Trouve;
    Jetons jetons_;
    FinAcces fin_;
    std::unique_ptr<Operation> en_cours_; // the keyring's lookup, or the refresh
    std::unique_ptr<Operation> ecriture_; // the keyring's store or removal
    std::function<void(bool)> fin_ecriture_;
    guint differe_ = 0;
    Resultat resultat_differe_;
};

} // namespace oauth2
