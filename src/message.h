// Building the message handed to the relay. No GTK, no I/O.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace mail {

// What the user typed, read from the composer at the moment of the click.
struct Brouillon {
    std::string destinataire;
    std::string objet;
    std::string corps;
};

// What the relay offered in its EHLO reply.
struct Capacites {
    bool huit_bits = false;       // 8BITMIME
    bool smtputf8 = false;        // SMTPUTF8
    std::uint64_t taille_max = 0; // SIZE, 0 when not offered or unlimited
};

enum class Encodage { SeptBits, HuitBits, QuotedPrintable };

struct MessagePret {
    // The DATA payload: headers, empty line, body, empty line, every line ending CR LF,
    // leading dots doubled, followed by the end-of-data line ".\r\n".
    std::string donnees;
    Encodage encodage = Encodage::SeptBits; // HuitBits means BODY=8BITMIME on MAIL FROM
    bool besoin_smtputf8 = false;           // an address is not ASCII: SMTPUTF8 on MAIL FROM
};

// Checks made before connecting. Returns the cause of a refusal in French, or "" when the
// recipient and subject can be sent.
std::string verifier_saisie(const Brouillon& brouillon, const std::string& expediteur);

// Builds the message once the relay's capabilities are known. Returns false with a French
// cause when it cannot be sent to this relay (a non-ASCII address without SMTPUTF8, say).
bool composer(const Brouillon& brouillon, const std::string& expediteur, const Capacites& caps,
              std::time_t maintenant, MessagePret& sortie, std::string& cause);

} // namespace mail
