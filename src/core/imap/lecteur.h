// The IMAP server's replies: the byte stream cut into whole replies (lines and the literals
// they announce, read by their length), each read into its tag, its status or data, and its
// values. Every line and every literal is bounded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imap {

// A value of a data reply: an atom or a number, a string (quoted or literal), NIL, or a
// parenthesised list of values.
struct Valeur {
    enum class Genre { Atome, Chaine, Nil, Liste };
    Genre genre = Genre::Atome;
    std::string texte;            // atom or string
    std::vector<Valeur> elements; // Liste

    bool atome(std::string_view nom) const; // an atom of this name, case aside
};

// One whole reply.
struct Reponse {
    enum class Genre {
        Etiquetee, // "a3 OK …": the end of the command of that tag
        Donnee,    // "* …": untagged status (OK, NO, BAD, BYE, PREAUTH) or data
        Suite,     // "+ …": go on (a literal's go-ahead, a SASL challenge)
    };
    Genre genre = Genre::Donnee;
    std::string etiquette; // Etiquetee
    // "OK", "NO", "BAD", "BYE", "PREAUTH", or the data's name ("CAPABILITY", "LIST", "SEARCH",
    // "EXISTS" after its number), in capitals.
    std::string nom;
    // A status's response code: "TRYCREATE", "CAPABILITY" in capitals, and its arguments.
    std::string code;
    std::vector<std::string> arguments_code;
    std::string texte; // a status's or a continuation's text, as sent
    // A data reply's values after its name; empty when they did not read as IMAP values
    // (then `valeurs_lisibles` is false and the reply is not to be trusted).
    std::vector<Valeur> valeurs;
    bool valeurs_lisibles = true;

    bool statut() const; // OK, NO, BAD, BYE or PREAUTH
    // "NO [TRYCREATE] Mailbox doesn't exist": the name, the code and the text, fit for a
    // dialog (control and invisible characters shown, cut to a readable length).
    std::string resume() const;
};

// Cuts the byte stream into replies. Lines end with CR LF or a bare LF; "{12}" at a line's end
// announces 12 bytes that belong to the same reply.
class LecteurReponses {
  public:
    static constexpr std::size_t longueur_max_ligne = std::size_t{64} * 1024; // line end included
    static constexpr std::size_t longueur_max_litteral = std::size_t{1024} * 1024;
    static constexpr std::size_t nombre_max_litteraux = 64; // in one reply

    enum class Statut { Incomplete, Complete, Invalide };

    void ajouter(std::string_view octets);

    // Takes the next whole reply out of what was received. Invalide leaves the reason (French)
    // in `erreur`; the stream cannot be read further after that.
    Statut extraire(Reponse& reponse, std::string& erreur);

    // Whether bytes are held that are not yet a whole reply.
    bool en_attente() const { return debut_ < tampon_.size() || !morceaux_.empty(); }

  private:
    Statut invalide(const std::string& raison, std::string& erreur);
    bool lire_litteral();
    std::optional<std::string> ligne_suivante(std::string& erreur);
    std::string annoncer_litteral(std::string& morceau, bool& annonce);

    std::string tampon_;
    std::size_t debut_ = 0; // bytes of tampon_ already taken
    // The reply being read: its line pieces, each but the last followed by a literal.
    std::vector<std::string> morceaux_;
    std::vector<std::string> litteraux_;
    std::size_t litteral_attendu_ = 0; // bytes of the literal being read still to come
    bool dans_litteral_ = false;
    std::string erreur_; // once set, the stream is unreadable
};

// Reads one reply from its line pieces and literals (as LecteurReponses cuts them). False
// with the French reason when it is not an IMAP reply at all.
bool analyser(const std::vector<std::string>& morceaux, const std::vector<std::string>& litteraux,
              Reponse& reponse, std::string& erreur);

// Text from the server, fit for a dialog.
std::string texte_affichable(std::string_view brut);

} // namespace imap
