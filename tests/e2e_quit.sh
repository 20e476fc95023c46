#!/bin/sh
# The real program in an English session, used as a person does: the window's close button, the
# question read a while, a click on "Non": the composer carries on as it was. Then "Quitter"
# from the "Fichier" menu (GTK's own text, French too), the question again, "Oui": the program
# exits with status 0.
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/e2e_accessible.sh"
export LANG=C LANGUAGE="" LC_ALL="" LC_MESSAGES=""

demarrer_composer
voir "$composer" "Nouveau Message" "personne@example.com" || echec "la fenêtre ne montre pas ses champs"

fermer_composer
boite=$(attendre_fenetre "Quitter") || echec "pas de confirmation après le bouton de fermeture"
kill -0 "$PID" || echec "le programme s'est arrêté sans confirmation"
garder_ouverte $GARDER_DIALOGUE
voir "$boite" "vouloir quitter" "Oui" "Non" || echec "la confirmation ne montre pas sa question"
cliquer_sur "$boite" "Non" || echec "pas de bouton Non"
attendre_disparition_id "$boite" || echec "la confirmation reste ouverte après Non"
vivant
voir "$composer" "Nouveau Message" "personne@example.com" "Mail's subject" ||
    echec "la fenêtre a changé après Non"

cliquer_sur "$composer" "Fichier" menu || echec "pas de menu Fichier"
attendre_menu || echec "le menu Fichier ne s'ouvre pas"
cliquer_article "$composer" "Quitter" ||
    echec "l'article de GTK pour quitter n'est pas en français"
boite=$(attendre_fenetre "Quitter") || echec "pas de confirmation après Fichier > Quitter"
repondre_oui "$boite"
echo "ok: Non garde la fenêtre telle quelle; Fichier > Quitter puis Oui sort avec 0"
