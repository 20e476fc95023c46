// What the person typed in the composer, and the checks made on it before connecting.
#pragma once

#include <string>
#include <vector>

#include "message/pieces_jointes.h"

namespace message {

// What the user typed, read from the composer at the moment of the click.
struct Champs {
    std::string destinataire;
    std::string objet;
    std::string corps;
};

// Checks made before connecting. Returns the cause of a refusal in French, or "" when the
// recipient and subject can be sent. The recipient and the sender must each be one mailbox
// (adresse_valide says what is accepted); the subject may hold no control character but tab.
// The cause's first line names the field and quotes what was typed, with control characters
// shown as visible symbols; its second line says what is wrong. Non-ASCII addresses pass here:
// whether the relay takes them is decided once its offer is known (Redaction::adopter).
std::string verifier_saisie(const Champs& champs, const std::string& expediteur);

// The field a refusal is about.
enum class ChampRefuse { Aucun, Destinataire, Objet, Expediteur };
// The same, saying which field is refused (Aucun when none is).
std::string verifier_saisie(const Champs& champs, const std::string& expediteur,
                            ChampRefuse& fautif);

// What was typed and the sender, with the verdict of verifier_saisie taken when it is made: a
// send makes one at the click and hands it on (to the password's question, the transport, the
// conversation, the message), so that the checks run once per send.
class Saisie {
  public:
    Saisie(Champs champs, std::string expediteur);

    bool valide() const { return refus_.empty(); }
    // The cause of the refusal, as verifier_saisie gives it; "" when it can be sent.
    const std::string& refus() const { return refus_; }
    ChampRefuse champ_refuse() const { return fautif_; }
    const Champs& champs() const { return champs_; }
    const std::string& expediteur() const { return expediteur_; }
    // The files attached, as they were when chosen (examiner_piece).
    void joindre(std::vector<PieceJointe> pieces) { pieces_ = std::move(pieces); }
    const std::vector<PieceJointe>& pieces() const { return pieces_; }

  private:
    Champs champs_;
    std::string expediteur_;
    ChampRefuse fautif_ = ChampRefuse::Aucun;
    std::string refus_;
    std::vector<PieceJointe> pieces_;
};

} // namespace message
