// Where mail goes: build-time defaults, overridden by the environment at start-up.
#pragma once

#include <string>

#include "smtp_transport.h"

namespace smtp {

// Defaults set when the program is built, then CLIENTMAIL_RELAY ("host", "host:port",
// "[ipv6]:port") and CLIENTMAIL_SENDER. A malformed value leaves erreur_config set.
Parametres parametres_depuis_environnement();

// Parses a CLIENTMAIL_RELAY value. Returns false with a French reason when malformed.
bool analyser_relais(const std::string& valeur, std::string& hote, guint16& port,
                     std::string& erreur);

} // namespace smtp
