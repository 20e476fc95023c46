// The desktop's own accounts (GNOME Online Accounts, org.gnome.OnlineAccounts on the session
// bus, spoken to over GDBus): when it holds the account of the address sending, with mail
// sending on, its access token serves for the relay and the program's own sign-in is not
// needed. Every call is asynchronous, cancellable and bounded in time; a desktop without the
// service (no name on the bus, no session bus) costs one quick answer, or nothing.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "oauth/client.h"
#include "outils/secret.h"

namespace oauth {

// The list of the accounts, the service's start included when the bus has to start it.
constexpr guint kDelaiListeMs = 5000;
// The token, which the service may have to renew with the provider over the network.
constexpr guint kDelaiJetonMs = 30000;

struct DelaisGnome {
    guint liste_ms = kDelaiListeMs;
    guint jeton_ms = kDelaiJetonMs;
};

struct DemandeGnome {
    std::string adresse;            // the address sending (its domain compared without case)
    std::vector<std::string> types; // the service's provider types that are this provider
    DelaisGnome delais;
};

struct ReponseGnome {
    Secret jeton;         // empty when the service gave none
    gint64 duree_s = 0;   // how long the token is good for, as the service said; 0: not known
    std::string compte;   // the account's name as the service shows it; "" when none fits
    std::string remarque; // French, whole sentences: why the service gave no token although it
                          // may hold the account; "" when it simply has none (or is absent)
    bool muet = false;    // the service did not answer in time
};

// `fin` is called once, later from the main loop, unless the Operation is destroyed first.
using FinGnome = std::function<void(ReponseGnome)>;
std::unique_ptr<outils::Operation> demander_jeton(const DemandeGnome& demande, FinGnome fin);

// The same mailbox: the part before "@" as written, the domain in any case.
bool meme_adresse(const std::string& a, const std::string& b);

} // namespace oauth
