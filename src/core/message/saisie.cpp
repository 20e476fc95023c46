// What was typed, checked before connecting: the recipient and the sender each one mailbox,
// the subject UTF-8 without control characters; the refusal said in French.
#include "message/saisie.h"
#include "message/adresse.h"
#include "message/octets.h"
#include "outils/texte.h"

#include <glib.h>

namespace message {

// Runs the checks in a fixed order, recipient, subject, then sender, and stops at the first
// refusal, so one cause is reported even when several fields are bad. The body is not examined.
// This overload drops the refused field, while Saisie keeps it beside the cause.
std::string verifier_saisie(const Champs& champs, const std::string& expediteur) {
    ChampRefuse fautif = ChampRefuse::Aucun;
    return verifier_saisie(champs, expediteur, fautif);
}

std::string verifier_saisie(const Champs& champs, const std::string& expediteur,
                            ChampRefuse& fautif) {
    std::string raison;
    // Set ahead of each group of checks, so that every early return below already names the right
    // field.
    fautif = ChampRefuse::Destinataire;
    if (champs.destinataire.empty()) {
        return "Veuillez indiquer l'adresse du destinataire.";
    }
    if (!adresse_valide(champs.destinataire, raison)) {
        return "Adresse du destinataire invalide : «\u00a0" + visible(champs.destinataire) +
               "\u00a0»\n" + raison;
    }
    fautif = ChampRefuse::Objet;
    // A NUL byte is a control character here, whatever else the subject holds.
    const bool nul = champs.objet.find('\0') != std::string::npos;
    // A subject holding a NUL skips this test and is refused below as a control character, even if
    // its UTF-8 is also broken.
    if (!nul && !outils::utf8_valide(champs.objet)) {
        return "Objet invalide : «\u00a0" + visible(champs.objet) +
               "\u00a0»\nIl contient des octets qui ne forment pas un texte UTF-8 valide.";
    }
    if (nul || contient_controle(champs.objet)) {
        return "Objet invalide : «\u00a0" + visible(champs.objet) +
               "\u00a0»\nIl contient un caractère de contrôle (un retour à la ligne collé, par "
               "exemple).";
    }
    fautif = ChampRefuse::Expediteur;
    if (expediteur.empty()) {
        return "Aucune adresse d'expéditeur n'est configurée (clé «\u00a0expediteur\u00a0» de "
               "relais.conf, "
               "ou variable CLIENTMAIL_SENDER).";
    }
    if (!adresse_valide(expediteur, raison)) {
        return "Adresse de l'expéditeur invalide : «\u00a0" + visible(expediteur) + "\u00a0»\n" +
               raison +
               "\nVérifiez l'adresse configurée (clé «\u00a0expediteur\u00a0» de relais.conf, ou "
               "variable "
               "CLIENTMAIL_SENDER).";
    }
    // Without this reset, an accepted message would still report Expediteur, left by the last
    // group.
    fautif = ChampRefuse::Aucun;
    return "";
}

// Members are initialised in declaration order: fautif_ must stay declared before refus_, or its
// default Aucun would overwrite the field verifier_saisie has just stored.
Saisie::Saisie(Champs champs, std::string expediteur)
    : champs_(std::move(champs)), expediteur_(std::move(expediteur)),
      refus_(verifier_saisie(champs_, expediteur_, fautif_)) {}

} // namespace message
