// The OAuth 2.0 part of the providers file (fournisseurs.conf, the tables of
// recherche::tables_fournisseurs()): for a provider's group, its
// endpoints, the scope to ask for and the relay's mechanism, under keys of their own beside
// those of the relay dialog's table.
//   oauth2_nom          the name shown to the person ("Microsoft"; the group's name if absent)
//   oauth2_autorisation authorization endpoint (https)
//   oauth2_jeton        token endpoint (https)
//   oauth2_appareil     device authorization endpoint (https), for a machine without a browser
//   oauth2_portee       the scope, its parts separated by spaces
//   oauth2_mecanisme    XOAUTH2 or OAUTHBEARER
//   oauth2_client_id, oauth2_client_secret
//                       the client a distributor registered, used when relais.conf names none
//   oauth2_gnome        the provider types of GNOME Online Accounts that are this provider,
//                       separated by ";": their accounts' tokens serve before a sign-in
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "oauth/client.h"
#include "reglages/relais.h"

namespace fournisseurs {

// The group `groupe` of the first of `fichiers` that has it with OAuth 2.0 endpoints. Nothing,
// with a French reason in `erreur`, when none has it or its values are unusable.
std::optional<oauth::Fournisseur> lire_fournisseur(const std::vector<std::string>& fichiers,
                                                   const std::string& groupe, std::string& erreur);

// The sign-in settings of the account relais.conf describes, with that provider; relais.conf's
// client, else the provider entry's. False with a French reason when there is no client.
bool reglages_du_compte(const reglages::Parametres& parametres,
                        const oauth::Fournisseur& fournisseur, oauth::ReglagesClient& reglages,
                        std::string& erreur);

} // namespace fournisseurs
