// Building the message handed to the relay. No GTK, no I/O.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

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
// recipient and subject can be sent. The recipient and the sender must each be one mailbox
// (see message.cpp for what is accepted); the subject may hold no control character but tab.
// The cause's first line names the field and quotes what was typed, with control characters
// shown as visible symbols; its second line says what is wrong. Non-ASCII addresses pass here:
// whether the relay takes them is decided by composer.
std::string verifier_saisie(const Brouillon& brouillon, const std::string& expediteur);

// Builds the message once the relay's capabilities are known. Returns false with a French
// cause when it cannot be sent to this relay (a non-ASCII address without SMTPUTF8, say).
// The checks of verifier_saisie are made again first. The body goes 7bit when it is ASCII with
// lines of at most 998 bytes, 8bit when it is UTF-8 with such lines and 8BITMIME is offered,
// quoted-printable otherwise. On failure `sortie` is left empty. The relay's SIZE is not
// checked here: compare donnees.size() with caps.taille_max.
bool composer(const Brouillon& brouillon, const std::string& expediteur, const Capacites& caps,
              std::time_t maintenant, MessagePret& sortie, std::string& cause);

// Pieces of the message, usable on their own.

// The Date header's value, local time with the zone's offset: "Tue, 14 Nov 2023 23:13:20 +0100".
// Day and month names are English whatever the locale.
std::string date_rfc5322(std::time_t instant);

// The subject header, "SUBJECT:" then the subject, every line ending CR LF. A plain ASCII
// subject is written as typed (folded at white space when long); any other subject is written as
// UTF-8 encoded words, folded so that each line stays under 78 columns.
std::string entete_objet(const std::string& objet);

// Appends `texte` as lines for the DATA payload: every line end (LF, CR LF or a lone CR) becomes
// CR LF, a line starting with "." gets one more "." in front, and the last line gets its CR LF
// too (an empty text gives one empty line).
void ajouter_transparent(std::string_view texte, std::string& sortie);

// The same, with each line encoded quoted-printable first (soft breaks keep lines within 76
// columns; hard line breaks stay CR LF).
void ajouter_quoted_printable(std::string_view texte, std::string& sortie);

} // namespace mail
