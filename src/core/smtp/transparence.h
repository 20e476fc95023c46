// SMTP's transparency for the DATA payload (RFC 5321 §4.5.2): every line end (LF, CR LF or a
// lone CR) goes out as CR LF, and a line starting with "." gets one more "." in front, so that
// no line of the text reads as the end-of-data line. A streaming stage: the text may come in
// pieces of any size, cut anywhere (between the CR and the LF of a line end, before a leading
// dot), and the output goes into a buffer of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "message/redaction.h"

namespace smtp {

class Transparence {
  public:
    struct Bilan {
        std::size_t lus = 0;    // bytes of the text taken
        std::size_t ecrits = 0; // bytes written to the output
    };

    // Transforms as much of `texte` as fits in `place` bytes at `sortie`. With room for 2
    // bytes it always takes at least one byte of a non-empty text.
    Bilan filtrer(std::string_view texte, char* sortie, std::size_t place);

    // Appends the whole of `texte`, transformed, to `sortie`.
    void ajouter(std::string_view texte, std::string& sortie);

    // The text so far ends with a line end (or nothing came yet).
    bool en_debut_de_ligne() const { return debut_de_ligne_; }

  private:
    // Writes the two bytes that stand for `c`: CR LF for a line end, two dots for a leading dot.
    void paire(char c, char* sortie);

    bool debut_de_ligne_ = true;
    bool apres_cr_ = false; // the last byte was a CR: an LF right after it belongs to it
};

// The DATA payload of a message written in steps (message::Redaction): its bytes through the
// transparency, then the end-of-data line ".\r\n". The Redaction is given at each call, so
// that the two can move with their owner.
class Donnees {
  public:
    // Bytes of the whole payload, once the Redaction is prete(): each line starting with a dot
    // gets one more, and the end-of-data line follows.
    static std::uint64_t taille(const message::Redaction& redaction);

    // Writes the next bytes of the payload, at most `place` of them, and returns how many.
    // With room for 8 bytes, or for all that is left, it always makes progress; 0 means the
    // payload is complete.
    std::size_t produire(message::Redaction& redaction, char* destination, std::size_t place);

  private:
    Transparence transparence_;
    std::vector<char> tampon_; // the Redaction's bytes not yet through the transparency
    std::size_t lu_ = 0, plein_ = 0;
    bool message_fini_ = false;
    std::size_t fin_ecrite_ = 0; // bytes of ".\r\n" written
};

// A whole message (message::composer) as the DATA payload.
std::string donnees_de(const message::MessagePret& message);

// The other way: the message as the relay delivers it, out of the DATA payload (CR LF lines,
// leading dots doubled, ".\r\n" at the end), fed in pieces cut anywhere. What a copy of the
// sent message keeps: streamed to where it goes, or gathered whole for a short one.
class Restitution {
  public:
    // Appends to `sortie` the message's bytes out of `donnees` (never more than it holds).
    void ajouter(std::string_view donnees, std::string& sortie);
    // The same into the message gathered here.
    void ajouter(std::string_view donnees) { ajouter(donnees, message_); }
    // What ajouter(donnees) gathered: complete once the end-of-data line has come.
    const std::string& message() const { return message_; }
    bool complet() const { return fin_; }

  private:
    std::string message_;
    bool debut_de_ligne_ = true;
    bool point_ = false; // a line began with ".": the next byte says whether it is the end
    bool fin_ = false;
};

} // namespace smtp
