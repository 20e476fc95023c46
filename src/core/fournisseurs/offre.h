// The OAuth 2.0 sign-in the relay dialog may offer in "Connexion": only a provider whose table
// says OAuth 2.0, and only for a server field naming one of that provider's servers (its token
// goes nowhere else).
#pragma once

#include <optional>
#include <string>

#include "fournisseurs/table.h"

namespace fournisseurs {

struct OffreOAuth {
    std::string groupe;    // its entry in the providers file: relais.conf's oauth2_fournisseur
    std::string nom;       // shown: "Microsoft"
    bool seule = false;    // it refuses passwords
    bool client = false;   // its entry gives a client ID
    bool bureau = false;   // the desktop's Online Accounts may hold its accounts
    std::string mecanisme; // how its relay takes the token: XOAUTH2, OAUTHBEARER
};

// The offer of the group `groupe` for the server `hote`; nothing when there is no group or
// `hote` is not one of its servers.
std::optional<OffreOAuth> offre_du_groupe(const Table& table, const std::string& groupe,
                                          const std::string& hote);
// The offer for an address and the server field: the address's provider, else the one whose
// submission server `hote` is (a domain it hosts), when its table says OAuth 2.0 and `hote` is
// one of its servers.
std::optional<OffreOAuth> offre_pour(const Table& table, const std::string& adresse,
                                     const std::string& hote);

// What the OAuth 2.0 choice still needs when neither the providers table nor the person
// gives a client: the desktop's Online Accounts, if they may hold the address, else a client
// registered with the provider, its ID under "Avancé" (clientmail ships none).
std::string phrase_sans_client(const OffreOAuth& offre);

} // namespace fournisseurs
