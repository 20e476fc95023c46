// Building the message handed to the relay (with GMime), at once or in steps. No GTK, no I/O.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "message/pieces_jointes.h"
#include "message/saisie.h"

namespace message {

// What the relay offered in its EHLO reply.
struct Capacites {
    bool huit_bits = false;       // 8BITMIME
    bool smtputf8 = false;        // SMTPUTF8
    std::uint64_t taille_max = 0; // SIZE, 0 when not offered or unlimited
};

enum class Encodage { SeptBits, HuitBits, QuotedPrintable };

struct MessagePret {
    // The message: headers, empty line, body, empty line, every line ending CR LF. A line
    // starting with a dot is left as it is: the protocol that carries it escapes it.
    std::string donnees;
    std::uint64_t lignes_a_point = 0;       // lines of donnees that start with "."
    Encodage encodage = Encodage::SeptBits; // HuitBits means BODY=8BITMIME on MAIL FROM
    bool besoin_smtputf8 = false;           // an address is not ASCII: SMTPUTF8 on MAIL FROM
};

// Builds the message once the relay's capabilities are known. Returns false with a French
// cause when it cannot be sent to this relay (a non-ASCII address without SMTPUTF8, say).
// The checks of verifier_saisie are made again first. The body goes 7bit when it is ASCII with
// lines of at most 998 bytes, 8bit when it is UTF-8 with such lines and 8BITMIME is offered,
// quoted-printable otherwise. On failure `sortie` is left empty. The relay's SIZE is not
// checked here: compare donnees.size() with caps.taille_max.
bool composer(const Champs& champs, const std::string& expediteur, const Capacites& caps,
              std::time_t maintenant, MessagePret& sortie, std::string& cause);

// The same message built in steps, so that a long body never holds the main loop for long: the
// body is first examined slice by slice (preparer), which settles the encoding and the exact
// size, then the message is produced piece by piece (produire) just before each piece is
// written. The body never sits in memory twice: one that needs quoted-printable is only counted
// while it is examined, and encoded piece by piece as it is written. The bytes are those of
// composer, apart from the Message-ID, which is new for each message.
class Redaction {
  public:
    Redaction();
    ~Redaction();
    Redaction(Redaction&&) noexcept;
    Redaction& operator=(Redaction&&) noexcept;

    // The checks of verifier_saisie, and the headers. The body is read from `champs` until
    // the last piece is produced: it must stay where it is, unchanged, until then.
    bool commencer(const Champs& champs, const std::string& expediteur, std::time_t maintenant,
                   std::string& cause);
    // The relay's capabilities, once known: the refusals of composer that depend on them (an
    // address that is not ASCII without SMTPUTF8).
    bool adopter(const Capacites& caps, std::string& cause);
    // Both at once.
    bool commencer(const Champs& champs, const std::string& expediteur, const Capacites& caps,
                   std::time_t maintenant, std::string& cause);
    // The same, with the checks already made: a refused Saisie gives its refusal. Its files
    // are attached (joindre).
    bool commencer(const Saisie& saisie, std::time_t maintenant, std::string& cause);
    // Files attached, after commencer and before produire: the message becomes
    // multipart/mixed, the text part first, exactly as the body would be without them, then
    // each file as an attachment in base64, read from the file only as it is written. Without
    // files the message is unchanged.
    void joindre(std::vector<PieceJointe> pieces);
    // Before MAIL FROM: empty when every file attached is unchanged, else the cause naming it.
    std::string verifier_pieces() const;
    // Why produire stopped short: an attached file that changed while it was read. The
    // message is then incomplete and must not be ended.
    const std::string& echec() const;
    // A temporary would be gone before its body is read.
    bool commencer(const Saisie&&, std::time_t, std::string&) = delete;
    bool commencer(const Champs&&, const std::string&, std::time_t, std::string&) = delete;
    bool commencer(const Champs&&, const std::string&, const Capacites&, std::time_t,
                   std::string&) = delete;

    // Examines about `octets` more bytes of the body (slices end at line ends); it may start
    // before adopter, while the relay is still being reached. Returns true once the whole body
    // has been examined and the capabilities adopted: encodage() and taille() are then known
    // and produire() may start. This and what follows only after commencer succeeded.
    bool preparer(std::size_t octets);
    bool prete() const;      // preparer has returned true
    bool a_examiner() const; // preparer has work to do, with what is known so far

    Encodage encodage() const;
    bool besoin_smtputf8() const;
    std::uint64_t taille() const;         // bytes of the whole message, as MessagePret::donnees
    std::uint64_t lignes_a_point() const; // its lines that start with "."

    // Writes the next bytes of the message to `destination`, at most `place` of them, and
    // returns how many. With room for 8 bytes, or for all that is left, it always makes
    // progress; 0 means the message is complete.
    std::size_t produire(char* destination, std::size_t place);

    struct EtatRedaction;

  private:
    // commencer, once the checks have let the fields through.
    bool commencer_verifie(const Champs& champs, const std::string& expediteur,
                           std::time_t maintenant);

    std::unique_ptr<EtatRedaction> etat_;
};

// Pieces of the message, usable on their own.

// The Date header's value, GMime's form of the local time with the zone's offset:
// "Tue, 14 Nov 2023 23:13:20 +0100". Day and month names are English whatever the locale.
std::string date_rfc5322(std::time_t instant);

// The subject header, "SUBJECT:" then the subject, every line ending CR LF: GMime's encoded
// words and folding, or, for a subject those would not give back as typed (white space at
// either end, text that reads as an encoded word), UTF-8 encoded words throughout.
std::string entete_objet(const std::string& objet);

} // namespace message
