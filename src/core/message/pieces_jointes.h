// Files attached to a message: their check when chosen and before sending, their MIME part's
// headers, and their base64 read from the file block by block while the message is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace message {

// A file as it was when attached: what its part says, and what tells a changed file apart.
struct PieceJointe {
    std::string chemin; // as the system names it (not necessarily UTF-8)
    std::string nom;    // its name for people and for the part, UTF-8
    std::string type;   // MIME type from GIO; "application/octet-stream" when unknown, or a
                        // message/ or multipart/ type, which base64 may not carry
    std::uint64_t taille = 0;
    std::int64_t modification_us = 0; // last modification, microseconds since the epoch
    std::uint64_t inode = 0;
    std::uint64_t peripherique = 0;
};

// The file's name for people (UTF-8, whatever bytes the system's name holds), as the part and
// the refusals give it.
std::string nom_de_piece(const std::string& chemin);

// Looks at the file at `chemin` without opening it. Returns false with a French refusal
// naming the file for a folder, something that is not a regular file (a FIFO, a device), a
// file that cannot be read or is not there.
bool examiner_piece(const std::string& chemin, PieceJointe& piece, std::string& refus);

// Empty when the file is still the one attached (same size, modification time and inode);
// otherwise the French cause, naming the file.
std::string verifier_piece(const PieceJointe& piece);

// The part's headers, CR LF line ends, the empty line that ends them included:
// Content-Type with the name, Content-Disposition: attachment with the file name (RFC 2231
// in UTF-8 beyond ASCII; a control character or a line break in it made "_"),
// Content-Transfer-Encoding: base64. Built by GMime.
std::string entete_piece(const PieceJointe& piece);

// Whether `texte` speaks of an attachment, in whole words, in any case, with or without
// accents: "pièce jointe", "pièces jointes", "ci-joint", "ci-jointe", "en PJ", "joint",
// "jointe"; never "rejoint" or "conjoint".
bool mentionne_piece_jointe(const std::string& texte);

// Bytes of GMime's base64 for `octets` bytes: lines of 76 characters, each ended by CR LF.
std::uint64_t taille_base64(std::uint64_t octets);

// The file's base64, read block by block as it is asked for: never the whole file in memory.
// Each byte read is counted, and the file is checked again at its end; a file that changed
// ends the reading with a cause instead of the last bytes.
class LecturePiece {
  public:
    explicit LecturePiece(const PieceJointe& piece);
    ~LecturePiece();
    LecturePiece(LecturePiece&&) noexcept;
    LecturePiece& operator=(LecturePiece&&) noexcept;

    // Writes the next bytes of the base64, at most `place`, and returns how many; 0 once it is
    // complete or has failed (then echec() is not empty).
    std::size_t produire(char* destination, std::size_t place);
    const std::string& echec() const;
    std::uint64_t lus() const; // bytes of the file read so far

    struct Etat;

  private:
    std::unique_ptr<Etat> etat_;
};

} // namespace message
