#!/bin/sh
# The real program, closed with the window manager's close button and a real click on "Oui":
# it exits with status 0.
. "$(dirname "$0")/e2e_lib.sh"

demarrer
composer=$(attendre_fenetre "Client Mail ~Quillow's Production") || echec "pas de fenêtre"
sleep 0.5
set -- $(geometrie "$composer")
# The close button sits at the right end of the window manager's title bar, above the window.
xdotool mousemove $(($1 + $3 - 12)) $(($2 - 10)) click 1
boite=$(attendre_fenetre "Quitter") || echec "pas de confirmation après le bouton de fermeture"
kill -0 "$PID" || echec "le programme s'est arrêté sans confirmation"
sleep 0.3
set -- $(geometrie "$boite")
# "Oui" is the left half of the button row, above the dialog's empty action area.
xdotool mousemove $(($1 + $3 / 4)) $(($2 + $4 - 28)) click 1
attendre_fin || echec "le programme ne s'est pas arrêté après Oui"
[ "$STATUT" = 0 ] || echec "statut de sortie $STATUT"
echo "ok: sortie 0 après le bouton de fermeture puis Oui"
