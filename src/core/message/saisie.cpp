// What was typed, checked before connecting: the recipient and the sender each one mailbox,
// the subject UTF-8 without control characters; the refusal said in French.
#include "message/saisie.h"
#include "message/adresse.h"
#include "message/octets.h"

#include <glib.h>

namespace message {

std::string verifier_saisie(const Brouillon& brouillon, const std::string& expediteur) {
    std::string raison;
    if (brouillon.destinataire.empty()) {
        return "Veuillez indiquer l'adresse du destinataire.";
    }
    if (!adresse_valide(brouillon.destinataire, raison)) {
        return "Adresse du destinataire invalide : « " + visible(brouillon.destinataire) + " »\n" +
               raison;
    }
    if (!utf8_valide(brouillon.objet)) {
        return "Objet invalide : « " + visible(brouillon.objet) +
               " »\nIl contient des octets qui ne forment pas un texte UTF-8 valide.";
    }
    if (contient_controle(brouillon.objet)) {
        return "Objet invalide : « " + visible(brouillon.objet) +
               " »\nIl contient un caractère de contrôle (un retour à la ligne collé, par "
               "exemple).";
    }
    if (expediteur.empty()) {
        return "Aucune adresse d'expéditeur n'est configurée (clé « expediteur » de relais.conf, "
               "ou variable CLIENTMAIL_SENDER).";
    }
    if (!adresse_valide(expediteur, raison)) {
        return "Adresse de l'expéditeur invalide : « " + visible(expediteur) + " »\n" + raison +
               "\nVérifiez l'adresse configurée (clé « expediteur » de relais.conf, ou variable "
               "CLIENTMAIL_SENDER).";
    }
    return "";
}

Saisie::Saisie(Brouillon brouillon, std::string expediteur)
    : brouillon_(std::move(brouillon)), expediteur_(std::move(expediteur)),
      refus_(verifier_saisie(brouillon_, expediteur_)) {}

} // namespace message
