// The OAuth 2.0 refresh tokens in the desktop keyring: a kind of secret of their own beside the
// relay passwords, keyed by the provider and the address signing in, reached through the same
// requests as the passwords (trousseau.h): none blocks, each can be cancelled, a keyring that
// does not answer is given up after the time-out, and one that asks the person to unlock it is
// waited for as long as the person takes. Only the refresh token is kept there, with the scope
// it was granted (an attribute, not a secret); the access token stays in memory.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <string>

#include "outils/operation.h"
#include "outils/secret.h"
#include "trousseau/trousseau.h"

namespace trousseau {

// What a refresh token is stored under.
struct CleJeton {
    std::string fournisseur; // the providers file's entry ("microsoft", "google")
    std::string utilisateur; // the address
};

// Each `fin` (FinRecherche, FinEnregistrement of trousseau.h) is called exactly once, later from
// the main loop, unless the Operation is destroyed first; it may destroy the Operation.
// Told when the keyring's unlock prompt for the call comes up (true) and goes (false).
using SuiviInvite = std::function<void(bool en_cours)>;

std::unique_ptr<outils::Operation> chercher_jeton(const CleJeton& cle, FinRecherche fin,
                                                  guint delai_ms = delai(),
                                                  SuiviInvite invite = nullptr);
// The same, with the scope kept beside the token: "" when none was (an entry stored before
// scopes were kept, or a provider that said none).
using FinJeton = std::function<void(Statut, Secret, const std::string& portee)>;
std::unique_ptr<outils::Operation> lire_jeton(const CleJeton& cle, FinJeton fin,
                                              guint delai_ms = delai(),
                                              SuiviInvite invite = nullptr);
// Replaces what the key held, whatever scope it had (a provider rotating its refresh tokens
// makes each one used once); `portee`, when known, is kept with it.
std::unique_ptr<outils::Operation> enregistrer_jeton(const CleJeton& cle, const Secret& jeton,
                                                     FinEnregistrement fin,
                                                     guint delai_ms = delai());
std::unique_ptr<outils::Operation> enregistrer_jeton(const CleJeton& cle, const Secret& jeton,
                                                     const std::string& portee,
                                                     FinEnregistrement fin,
                                                     guint delai_ms = delai());
// A dead refresh token (invalid_grant) is removed; done also when there was none.
std::unique_ptr<outils::Operation> oublier_jeton(const CleJeton& cle, FinEnregistrement fin,
                                                 guint delai_ms = delai());

// Why the person signs in to `fournisseur` ("Microsoft") when the keyring gave no refresh
// token, in French, with what else they may do; "" when it holds none (a first sign-in).
std::string raison_sans_jeton(Statut statut, const std::string& fournisseur);

} // namespace trousseau
