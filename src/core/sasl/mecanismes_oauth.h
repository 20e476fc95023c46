// The login with an OAuth 2.0 access token: the mechanisms XOAUTH2 (Google's and Microsoft's)
// and OAUTHBEARER (RFC 7628), which GNU SASL lacks and which are added to it here, and the
// reading of the JSON a relay sends when it refuses a token.
//
// The token reaches the mechanism as the session's GSASL_PASSWORD property: it is wiped with
// the password's other traces when the exchange ends (sasl::Echange::effacer).
#pragma once

#include <string>
#include <string_view>
#include <vector>

typedef struct Gsasl Gsasl;

namespace sasl {

// Adds XOAUTH2 and OAUTHBEARER to the library's client mechanisms. True when both are there.
bool enregistrer_mecanismes_jeton(Gsasl* contexte);

// Whether `mecanisme` logs in with a token rather than a password (case does not matter).
bool mecanisme_a_jeton(std::string_view mecanisme);

// For an account that signs in with OAuth 2.0: `prefere` (the provider's mechanism) when the
// relay offers it, else the other token mechanism it offers; "" when it offers neither. A
// password mechanism is never chosen for such an account, nor a token one for the others.
std::string choisir_mecanisme_jeton(const std::vector<std::string>& offerts,
                                    const std::string& prefere);

// The French reason in the JSON the server sends (as a challenge) when it refuses a token:
// {"status":"401","schemes":"bearer","scope":"..."}. Something readable also when the text is
// not that JSON. It names no server (the conversation's cause does); `pour_envoyer`: the token
// was for sending (else for the account's folders), said when the authorization does not cover
// it.
std::string cause_refus_jeton(std::string_view json, bool pour_envoyer = true);

} // namespace sasl
