// The program's HTTPS client (libsoup 3): HTTPS only, certificates always verified, no
// redirect to plain HTTP. Every HTTPS request of the program goes through here.
#pragma once

#include <libsoup/soup.h>

#include <string>

#include "outils/glib_ptr.h"

namespace recherche {

// A session for one piece of work: it trusts the system's certificates (or the test
// authority, see essais()), sends a neutral User-Agent and uses the system's proxy settings.
Objet<SoupSession> nouvelle_session();

// A GET of `url` for `session`'s use, or null with a French reason when `url` is not
// https://… (a plain-HTTP address is never fetched). Redirections are not followed by libsoup:
// the caller asks suivre_redirection() whether and where to go.
Objet<SoupMessage> requete(const std::string& url, std::string& erreur);

// After a 3xx reply: the https:// address to fetch next, or empty with a French reason when
// the reply names none or names a plain-HTTP one.
std::string suivre_redirection(SoupMessage* message, std::string& erreur);

// Tests only: from now on every https:// request connects to `port` instead of the address's
// own (the host name, still resolved by the default GResolver, is what the certificate must
// name) and trusts only the authorities of the PEM file `fichier_ca`. A port of 0 and an empty
// file restore the defaults.
void essais(guint16 port, const std::string& fichier_ca);

} // namespace recherche
