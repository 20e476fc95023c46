// The sign-in settings of the OAuth 2.0 account relais.conf describes, for a send: its
// provider's entry in the providers table, the relay checked to be one of that provider's
// servers (a token goes nowhere else), and the client it signs in with.
#pragma once

#include <string>

#include "fournisseurs/table.h"
#include "oauth/client.h"
#include "reglages/relais.h"

namespace oauth {

// The settings of the account of `p` (authentification = oauth2, the relay as read at send
// time: relais.conf, then CLIENTMAIL_RELAY) with the provider `table` names: relais.conf's
// client, else the provider entry's. Sets p.mecanisme_jeton and p.serveurs_jeton from the
// entry. False with a French reason when the entry is missing or unusable, when p.hote is not
// one of that provider's servers, or when neither a client nor the desktop's Online Accounts
// can sign in. Without a client but with the desktop's accounts, true with `sans_client` set
// to the reason a sign-in of the program's own would fail.
bool reglages_du_compte(reglages::Parametres& p, const fournisseurs::Table& table,
                        ReglagesClient& reglages, std::string& sans_client, std::string& erreur);

} // namespace oauth
