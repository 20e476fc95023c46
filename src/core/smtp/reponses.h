// The relay's replies: the byte stream cut into whole replies, each checked as SMTP.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace smtp {

// One whole reply of the relay: its code and the text of each of its lines.
struct Reponse {
    int code = 0;
    std::vector<std::string> lignes; // text after "250-" / "250 ", line end removed

    // "550 5.1.1 <x@y>: user unknown": the code then the lines joined by spaces, control,
    // bidirectional and invisible characters shown as "[U+XXXX]", invalid UTF-8 replaced, cut
    // to a length a dialog can show.
    std::string resume() const;
};

// Cuts the byte stream into replies. Lines end with CR LF or a bare LF.
class LecteurReponses {
  public:
    static constexpr std::size_t longueur_max_ligne = 2048; // line end included
    static constexpr std::size_t nombre_max_lignes = 100;

    enum class Statut { Incomplete, Complete, Invalide };

    void ajouter(std::string_view octets);

    // Takes the next whole reply out of what was received. Invalide leaves the reason (French)
    // in `erreur`; the stream cannot be read further after that.
    Statut extraire(Reponse& reponse, std::string& erreur);

    // Whether bytes are held that are not yet a whole reply (or the start of another).
    bool en_attente() const { return !tampon_.empty() || !en_cours_.lignes.empty(); }

  private:
    // Adds one line (line end removed) to the reply being read: nullptr, with `derniere` set
    // when it ends the reply, or why the line is not SMTP.
    const char* ajouter_ligne(std::string_view ligne, bool& derniere);
    Statut invalide(const char* raison, std::string& erreur);

    std::string tampon_; // bytes of the line being received
    Reponse en_cours_;   // lines of the reply already read
    std::string erreur_; // once set, the stream is unreadable
};

// Spaces and tabs taken off both ends.
std::string sans_espaces_autour(std::string_view texte);

// Text from the relay or the system, fit for a dialog, cut to the length of a reply's summary.
std::string texte_resume(std::string_view brut);

} // namespace smtp
