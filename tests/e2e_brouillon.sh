#!/bin/sh
# The real program keeps what is typed: the fields typed into, a pause, the program killed
# (SIGKILL: no chance to save anything then), or ended by SIGTERM just after a key; started
# again, it shows the text and says so in its status bar. Quitting through "Oui" leaves no
# draft: the next start shows the placeholders.
# CLIENTMAIL_E2E_CAPTURES=DIR keeps a screenshot of the restored window there.
. "$(dirname "$0")/e2e_lib.sh"
BROUILLONS="$XDG_STATE_HOME/clientmail"

brouillons() {
    ls "$BROUILLONS"/*.brouillon 2>/dev/null
}
# The draft on disk holds the body $1.
garde_le_corps() {
    [ -n "$(brouillons)" ] && grep -qxF "corps=$1" $(brouillons)
}

# Nothing on the composer's screen says a draft was put back.
sans_annonce() {
    photographier "$composer" || return 1
    ! dechiffrer 1:3 | grep -q "Brouillon"
}

demarrer_composer
voir "$composer" "personne@example.com" "Mail's subject" "Veuillez saisir" ||
    echec "un premier démarrage ne montre pas les textes d'exemple"

ecrire_dans "$composer" "Destinataire" "jean@exemple.fr" || echec "pas de champ Destinataire"
ecrire_dans "$composer" "Objet" "Rendez-vous" || echec "pas de champ Objet"
cliquer_sur "$composer" "saisir" || echec "pas de corps"
xdotool key ctrl+a
xdotool type --delay 30 "Bonjour Jean, rendez-vous jeudi."
# A person stops typing; a moment later the draft is on disk (written by a worker thread: on a
# busy machine that moment may be long).
reessayer garde_le_corps "Bonjour Jean, rendez-vous jeudi." || echec "aucun brouillon après la pause"
[ "$(stat -c %a $(brouillons))" = 600 ] || echec "le brouillon n'est pas en mode 600"

kill -KILL "$PID"
wait "$PID" 2>/dev/null
PID=""

demarrer_composer
# The recipient's field has the focus, its text selected: OCR reads it less well.
voir "$composer" "jean@exemple" "Rendez-vous" "Bonjour Jean" "Brouillon retrouv" \
    "remis dans la" || echec "le texte tapé n'est pas revenu après SIGKILL"
if [ -n "${CLIENTMAIL_E2E_CAPTURES:-}" ]; then
    import -window root "$CLIENTMAIL_E2E_CAPTURES/brouillon-retrouve.png"
fi

# Typed, and the session ends at once (SIGTERM, no pause): that too is kept.
cliquer_apres "$composer" "Objet" 100 || echec "pas de champ Objet"
xdotool key End
xdotool type --delay 30 " demain"
# A hold, the person's own: the last key a moment before the session ends (the keys have reached
# the program; nothing on screen says so but OCR, which takes longer than the draft's pause).
sleep 0.3
kill -TERM "$PID"
attendre_fin || echec "le programme ne s'arrête pas sur SIGTERM"
[ "$STATUT" != 0 ] || echec "SIGTERM pris pour une fin voulue"
grep -q "^objet=Rendez-vous demain$" $(brouillons) || echec "la frappe d'avant SIGTERM est perdue"

demarrer_composer
voir "$composer" "Rendez-vous demain" "Brouillon retrouv" ||
    echec "le texte tapé n'est pas revenu après SIGTERM"
quitter_par_oui
[ -z "$(brouillons)" ] || echec "un brouillon reste après Oui: $(brouillons)"

demarrer_composer
voir "$composer" "personne@example.com" "Mail's subject" "Veuillez saisir" ||
    echec "après Oui, le démarrage suivant ne montre pas les textes d'exemple"
sans_annonce || echec "un brouillon est annoncé alors qu'il n'y en avait pas"
quitter_par_oui
echo "ok: le texte revient après SIGKILL et SIGTERM, annoncé; après Oui, les textes d'exemple"
