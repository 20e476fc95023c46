#!/bin/sh
# The real program sends a message as a person does it, in an English session: clicks in the
# recipient and subject fields, typing, a click on "Envoyer"; the outcome dialog is read for two
# seconds, then "Valider" is clicked. The relay has the message, the program carries on with
# what was typed, and quits with status 0.
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/e2e_accessible.sh"
export LANG=C LANGUAGE="" LC_ALL="" LC_MESSAGES=""

relais_demarrer
export CLIENTMAIL_RELAY="127.0.0.1:$RELAIS_PORT"
demarrer_composer
ecrire_dans "$composer" "Destinataire" "marie.dupont@example.org" ||
    echec "pas de champ destinataire"
ecrire_dans "$composer" "Objet" "Compte rendu" || echec "pas de champ objet"

issue=$(envoyer_et_lire) || echec "l'envoi ne dit pas son issue"
vivant
voir "$issue" "Email envoyé avec succes" "Valider" || echec "le dialogue ne dit pas le succès"
cliquer_sur "$issue" "Valider" || echec "pas de bouton Valider"
attendre_disparition_id "$issue" || echec "le dialogue reste ouvert après Valider"
garder_ouverte $GARDER_DIALOGUE
vivant
voir "$composer" "marie.dupont@example.org" "Compte rendu" || echec "ce qui était tapé a changé"

message="$RELAIS_DOSSIER/1.eml"
[ -f "$message" ] || echec "le relais n'a pas reçu le message"
grep -q "^TO:<marie.dupont@example.org>" "$message" || echec "destinataire: $(grep -i "^to:" "$message")"
grep -q "^SUBJECT:Compte rendu" "$message" || echec "objet: $(grep -i "^subject:" "$message")"
quitter_par_oui
echo "ok: message remis au relais, succès lu deux secondes, fenêtre intacte, sortie 0"
