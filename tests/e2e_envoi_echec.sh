#!/bin/sh
# The real program, in an English session, sends to a relay that refuses the connection: the
# outcome dialog, read for two seconds, tells the failure and its cause in French ("Connexion
# refusée", the system's own reason); "Valider" is clicked; the program carries on with what was
# typed and quits with status 0.
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/e2e_accessible.sh"
export LANG=C LANGUAGE="" LC_ALL="" LC_MESSAGES=""

reserver_port_ferme
export CLIENTMAIL_RELAY="127.0.0.1:$PORT_FERME"
demarrer_composer
ecrire_dans "$composer" "Destinataire" "marie.dupont@example.org" ||
    echec "pas de champ destinataire"

issue=$(envoyer_et_lire) || echec "l'envoi ne dit pas son issue"
vivant
voir "$issue" "Envoie du message impossible" "Connexion refusée" "Valider" ||
    echec "le dialogue ne dit pas l'échec et sa cause en français"
cliquer_sur "$issue" "Valider" || echec "pas de bouton Valider"
attendre_disparition_id "$issue" || echec "le dialogue reste ouvert après Valider"
garder_ouverte $GARDER_DIALOGUE
vivant
voir "$composer" "marie.dupont@example.org" "Mail's subject" || echec "ce qui était tapé a changé"
quitter_par_oui
echo "ok: échec et cause lus en français deux secondes, fenêtre intacte, sortie 0"
