// The access to one OAuth 2.0 account's relay, for the run: the access token kept in memory and
// used while it has more than a minute left. A new one comes first from the desktop's own
// account of the address (GNOME Online Accounts), when the provider entry names the service's
// types and the relay has not refused that account's token during the run; else it is renewed
// with the refresh token kept in the keyring; when there is none, or the provider says it is
// dead (invalid_grant), the person has to sign in again, which the caller (a window) does with
// oauth::Connexion. The scope each sign-in was granted is kept with its refresh token; a use
// that needs more than sending (the copy in Envoyés) says so, and the person signs in again.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "oauth/comptes_gnome.h"
#include "trousseau/jetons.h"
#include "oauth/client.h"

namespace oauth {

// What a use of the token needs beyond sending: the scope's words it must have been granted,
// and what for, in French, to say why the person signs in again ("ranger la copie du message
// dans « Envoyés »").
struct Besoin {
    std::string portee;
    std::string pour;
};

class Compte {
  public:
    Compte(ReglagesClient reglages, trousseau::CleJeton cle);
    ~Compte();
    Compte(const Compte&) = delete;
    Compte& operator=(const Compte&) = delete;

    // Called once, later from the main loop, unless the Compte is destroyed or asked again
    // first. Succes with a copy of the access token for one connection; ReconnexionNecessaire
    // when the person must sign in (the cause says why; "" when this account never signed
    // in); any other issue when the provider could not renew the token (network, refusal).
    // `attente` is told while the keyring asks the person to unlock it for the refresh token
    // (the request then waits for the person, not for the provider).
    // With a `besoin`, a token whose sign-in was not granted its scope (or of a sign-in whose
    // scope is unknown: one kept before scopes were) ends with ReconnexionNecessaire and a
    // cause saying so; the desktop's account's token is given as it is (its scope is the
    // service's).
    using FinAcces = std::function<void(const BilanJetons&, Secret acces)>;
    void obtenir(FinAcces fin, trousseau::SuiviInvite attente = nullptr, Besoin besoin = {});

    // The tokens of a sign-in: the access token kept for the run, the refresh token stored in
    // the keyring with the scope granted (the one asked when the provider did not say) (`fin(false,
    // raison)` when it could not be, with the keyring's reason in French: it is then kept for this
    // run only).
    void connecte(Jetons jetons, trousseau::FinEnregistrement fin = nullptr);

    // The relay (or, `par_la_reception`, the receiving server) refused the access token: the
    // next obtenir() renews it first. A token of the desktop's account is not asked for again
    // during the run: the program's own sign-in takes over, told which server refused it.
    void jeton_refuse(bool par_la_reception = false);

    // No client is registered for the program's own sign-in: only the desktop's account can
    // give a token; otherwise obtenir() ends with SansClient and this reason.
    void sans_client(std::string raison) { sans_client_ = std::move(raison); }

    // Tests only: the time-outs of the desktop's accounts service.
    void delais_du_bureau(oauth::DelaisGnome delais) { delais_bureau_ = delais; }

    const ReglagesClient& reglages() const { return reglages_; }
    // The scope the sign-in in use was granted, as far as it is known ("" when not).
    const std::string& portee() const { return jetons_.portee; }
    // The keyring's answer to the last look-up of the refresh token (Trouve before any).
    trousseau::Statut statut_trousseau() const { return statut_trousseau_; }

  private:
    void livrer(BilanJetons r);
    void demander_au_bureau();
    void par_ses_moyens();
    void rafraichir_avec(const Secret& rafraichissement);
    void garder(Jetons jetons, trousseau::FinEnregistrement fin = nullptr);
    // A write of the keyring, started with what it calls once it has ended.
    using Ecriture = std::function<std::unique_ptr<outils::Operation>(std::function<void()>)>;
    void ecrire(Ecriture ecriture);
    void ecrire_la_suivante();
    std::string avec_remarque(const std::string& cause) const;

    ReglagesClient reglages_;
    trousseau::CleJeton cle_;
    trousseau::Statut statut_trousseau_ = trousseau::Statut::Trouve;
    Jetons jetons_;
    FinAcces fin_;
    Besoin besoin_;                               // of the request under way
    std::unique_ptr<outils::Operation> en_cours_; // the keyring's lookup, or the refresh
    std::unique_ptr<outils::Operation> ecriture_; // the keyring's store or removal
    Ecriture suivante_;                           // waiting for it to end
    trousseau::SuiviInvite attente_;
    guint differe_ = 0;
    BilanJetons resultat_differe_;
    // The desktop's account (GNOME Online Accounts).
    oauth::DelaisGnome delais_bureau_;
    bool jeton_du_bureau_ = false; // the token in memory is that account's
    bool bureau_ecarte_ = false;   // refused by the relay, or the service did not answer
    std::string compte_bureau_;    // its name, as the service shows it
    std::string remarque_bureau_;  // why it gave no token, told when the person has to sign in
    std::string sans_client_;
};

// The accounts of the run, one per provider entry, address and client (a change of relais.conf
// makes another): the one for these settings, made at its first use and kept until
// oublier_comptes(). `sans_client` as for Compte::sans_client.
Compte& compte_du_run(const ReglagesClient& reglages, const trousseau::CleJeton& cle,
                      const std::string& sans_client);

// Every account of the run forgotten, their tokens wiped (the program quits).
void oublier_comptes();

} // namespace oauth
