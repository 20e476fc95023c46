#!/bin/sh
# The real program keeps what is typed and attached: the fields typed into, two files attached
# through "Joindre un fichier", a pause, the program killed (SIGKILL: no chance to save anything
# then), one of the files deleted; started again, it shows the text and the file still there,
# and its status bar names the one gone. Ended by SIGTERM just after a key, the same. Quitting
# through "Oui" leaves no draft: the next start shows the placeholders.
# CLIENTMAIL_E2E_CAPTURES=DIR keeps a screenshot of the restored window there.
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/e2e_accessible.sh"
BROUILLONS="$XDG_STATE_HOME/clientmail"

brouillons() {
    ls "$BROUILLONS"/*.brouillon 2>/dev/null
}
# The draft on disk holds the body $1.
garde_le_corps() {
    [ -n "$(brouillons)" ] && grep -qxF "corps=$1" $(brouillons)
}

# The draft on disk lists the attached file $1.
garde_la_piece() {
    [ -n "$(brouillons)" ] && grep "^pieces=" $(brouillons) | grep -qF "$1;"
}

# Ctrl+J, then in the chooser, read a moment, the file system chosen on its left (it opens on
# the recent files, and leaving them eats the keys typed meanwhile), the path $1 typed in its
# location field and Return: the file is attached.
joindre() {
    # The pointer away from where the chooser opens: left over one of its places, it would show
    # that place's tooltip over the words read there.
    amener_pointeur 0 0 || echec "le pointeur ne va pas dans le coin de l'écran"
    xdotool key ctrl+j
    choix=$(attendre_fenetre "Joindre un fichier") || echec "Ctrl+J n'ouvre pas le choix de fichiers"
    activer "$choix"
    garder_ouverte $GARDER_DIALOGUE
    cliquer_sur "$choix" "Système de fichiers" "table cell" ||
        echec "le choix de fichiers n'a pas de « Système de fichiers »"
    xdotool key ctrl+l
    xdotool type --delay 30 "$1"
    xdotool key Return
    attendre_disparition_id "$choix" || echec "le choix de fichiers reste ouvert"
}

# Nothing in the composer, once it shows its texts, says a draft was put back.
sans_annonce() {
    accessible "$composer" voir "Veuillez saisir" || return 1
    ! accessible "$composer" textes | grep -q "Brouillon"
}

demarrer_composer
voir "$composer" "personne@example.com" "Mail's subject" "Veuillez saisir" ||
    echec "un premier démarrage ne montre pas les textes d'exemple"

ecrire_dans "$composer" "Destinataire" "jean@exemple.fr" || echec "pas de champ Destinataire"
ecrire_dans "$composer" "Objet" "Rendez-vous" || echec "pas de champ Objet"
cliquer_sur "$composer" "Sujet" text || echec "pas de corps"
xdotool key ctrl+a
xdotool type --delay 30 "Bonjour Jean, rendez-vous jeudi."
PIECES="$TRAVAIL/pieces"
mkdir -p "$PIECES"
printf 'Devis du jardin.\n' >"$PIECES/devis-jardin.txt"
printf 'Plan.\n' >"$PIECES/plan-acces.txt"
joindre "$PIECES/devis-jardin.txt"
joindre "$PIECES/plan-acces.txt"
# A person stops typing; a moment later the draft is on disk (written by a worker thread: on a
# busy machine that moment may be long).
reessayer garde_le_corps "Bonjour Jean, rendez-vous jeudi." || echec "aucun brouillon après la pause"
reessayer garde_la_piece "$PIECES/plan-acces.txt" || echec "le brouillon n'a pas les fichiers joints"
garde_la_piece "$PIECES/devis-jardin.txt" || echec "le brouillon n'a pas le premier fichier joint"
[ "$(stat -c %a $(brouillons))" = 600 ] || echec "le brouillon n'est pas en mode 600"

kill -KILL "$PID"
wait "$PID" 2>/dev/null
PID=""
rm "$PIECES/plan-acces.txt"

demarrer_composer
voir "$composer" "jean@exemple" "Rendez-vous" "Bonjour Jean" "devis-jardin.txt" "17 octets" \
    "Brouillon retrouv" "sans le fichier joint" "plan-acces.txt" ||
    echec "le texte tapé, le fichier joint ou l'annonce du fichier disparu manque après SIGKILL"
if [ -n "${CLIENTMAIL_E2E_CAPTURES:-}" ]; then
    import -window root "$CLIENTMAIL_E2E_CAPTURES/brouillon-retrouve.png"
fi

# Typed, and the session ends at once (SIGTERM, no pause): that too is kept.
cliquer_sur "$composer" "Objet" text || echec "pas de champ Objet"
xdotool key End
xdotool type --delay 30 " demain"
# The last key has reached the field, and the session ends at once, before the draft's pause.
accessible "$composer" valeur text "Objet" "Rendez-vous demain" >/dev/null ||
    echec "la frappe n'arrive pas dans le champ Objet"
kill -TERM "$PID"
attendre_fin || echec "le programme ne s'arrête pas sur SIGTERM"
[ "$STATUT" != 0 ] || echec "SIGTERM pris pour une fin voulue"
grep -q "^objet=Rendez-vous demain$" $(brouillons) || echec "la frappe d'avant SIGTERM est perdue"

demarrer_composer
voir "$composer" "Rendez-vous demain" "devis-jardin.txt" "17 octets" "Brouillon retrouv" \
    "remis dans la" ||
    echec "le texte tapé n'est pas revenu après SIGTERM"
! garde_la_piece "$PIECES/plan-acces.txt" || echec "le fichier disparu reste dans le brouillon"
quitter_par_oui
[ -z "$(brouillons)" ] || echec "un brouillon reste après Oui: $(brouillons)"

demarrer_composer
voir "$composer" "personne@example.com" "Mail's subject" "Veuillez saisir" ||
    echec "après Oui, le démarrage suivant ne montre pas les textes d'exemple"
sans_annonce || echec "un brouillon est annoncé alors qu'il n'y en avait pas"
quitter_par_oui
echo "ok: le texte et les fichiers joints reviennent après SIGKILL et SIGTERM, le fichier disparu" \
    "nommé; après Oui, les textes d'exemple"
