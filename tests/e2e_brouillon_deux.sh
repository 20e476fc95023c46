#!/bin/sh
# Two copies of the real program at once keep a draft each; a start takes only the draft of a
# program that is gone, and of those the newest.
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/e2e_accessible.sh"
BROUILLONS="$XDG_STATE_HOME/clientmail"

nombre_brouillons() {
    ls "$BROUILLONS"/*.brouillon 2>/dev/null | wc -l
}

# The composer window of the program just started (PID), given the focus, in COMPOSER.
composer_du_pid() {
    for id in $(xdotool search --onlyvisible --pid "$PID" --name "^Client Mail" 2>/dev/null); do
        echo "$id"
        return 0
    done
    return 1
}
# The windows open at the same place: the one before is put away, so that the new one is seen.
demarrer_un() {
    if [ -n "${composer:-}" ]; then
        xdotool windowminimize "$composer" 2>/dev/null
        attendre_disparition_id "$composer" || echec "la fenêtre d'avant reste à l'écran"
    fi
    demarrer
    composer=$(reessayer composer_du_pid) || echec "pas de fenêtre pour $PID"
    activer "$composer"
}

# There are $2 drafts, one of them with the body $1.
brouillons_avec() {
    [ "$(nombre_brouillons)" = "$2" ] && grep -qxF "corps=$1" "$BROUILLONS"/*.brouillon
}

# The body of the composer replaced with $1, then the pause after which the draft is written:
# there are $2 drafts then.
taper_corps() {
    cliquer_sur "$composer" "Sujet" text || echec "pas de corps"
    xdotool key ctrl+a
    xdotool type --delay 30 "$1"
    reessayer brouillons_avec "$1" "$2"
}

demarrer_un
A=$PID
taper_corps "Texte de Anne." 1 || echec "le premier programme n'a pas son brouillon"
brouillon_a=$(ls "$BROUILLONS"/*.brouillon)

demarrer_un
B=$PID
voir "$composer" "Veuillez saisir" || echec "le second a pris le brouillon d'un programme qui tourne"
[ -f "$brouillon_a" ] || echec "le brouillon du premier a changé de main"
taper_corps "Texte de Bruno." 2 || echec "deux programmes, $(nombre_brouillons) brouillon(s)"

kill -KILL "$A"
wait "$A" 2>/dev/null
demarrer_un
C=$PID
voir "$composer" "Texte de Anne" || echec "le brouillon du programme tué n'est pas repris"
[ ! -f "$brouillon_a" ] || echec "le brouillon repris est resté sous le nom du programme tué"
[ "$(nombre_brouillons)" = 2 ] || echec "après la reprise, $(nombre_brouillons) brouillon(s)"

# Both gone: the next start takes the newer, Bruno's (Anne's was written first).
kill -KILL "$B" "$C"
wait "$B" "$C" 2>/dev/null
demarrer_un
voir "$composer" "Texte de Bruno" "Brouillon retrouv" || echec "pas le plus récent des brouillons"
kill -KILL "$PID"
wait "$PID" 2>/dev/null
PID=""
echo "ok: un brouillon par programme; repris seulement d'un programme parti, le plus récent"
