// What the relay offers in its reply to EHLO.
#pragma once

#include <string>
#include <vector>

#include "message/redaction.h"
#include "smtp/reponses.h"

namespace smtp {

struct Offre {
    message::Capacites capacites;
    bool taille_offerte = false;         // SIZE offered, even without a limit
    bool starttls = false;               // STARTTLS
    std::vector<std::string> mecanismes; // AUTH, upper case, each once, in the relay's order
};

// Reads the extensions of a 250 reply to EHLO. The first line names the relay; each following
// line is one extension. What is unknown or malformed is left out.
Offre lire_offre(const Reponse& reponse);

} // namespace smtp
