#!/bin/sh
# scripts/run on a machine where no relay has been chosen: it starts the trial relay, says on
# the terminal where mail goes, and the message sent with a real click on "Envoyer" lands in
# courrier/ as a .eml holding the typed text. The relay stops with the program, whether it is
# quit or interrupted by Ctrl-C, and nothing is left running. Once a relay is chosen
# (CLIENTMAIL_RELAY, or the relay settings file), no trial relay is started.
. "$(dirname "$0")/e2e_lib.sh"

BUILD="$(dirname "$BIN")"
TEXTE="Premier essai du relais local, envoyé depuis clientmail."
COMPOSEUR="Client Mail ~Quillow's Production"
export CLIENTMAIL_BUILD_DIR="$BUILD"
export CLIENTMAIL_WORKDIR="$TRAVAIL/run"
export XDG_CONFIG_HOME="$TRAVAIL/config"
unset CLIENTMAIL_RELAY CLIENTMAIL_SENDER
SESSION=""
arreter_session() {
    # Only what this test started: the processes of the session it made.
    [ -n "$SESSION" ] && for p in $(ps -o pid= -s "$SESSION"); do kill "$p" 2>/dev/null; done
    nettoyer
}
trap arreter_session EXIT

# Starts scripts/run the way a terminal does: its own session and process group, Ctrl-C not
# ignored (a background job of a script would ignore it).
lancer_run() {
    /usr/bin/python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp("sh", ["sh"] + sys.argv[1:])' "$SRC/scripts/run" >"$TRAVAIL/terminal" 2>&1 &
    PID=$!
    SESSION=$PID
}

# The processes left in the session, one "pid command" a line.
restants() {
    ps -o pid=,args= -s "$SESSION" 2>/dev/null | grep -v '^ *[0-9]* *\[' || true
}

# The window the program opens beside the composer (the outcome dialog), or nothing after
# ten seconds.
attendre_issue() {
    i=0
    while [ $i -lt 100 ]; do
        w=$(xdotool search --onlyvisible --pid "$PROGRAMME" 2>/dev/null | grep -vx "$composeur" | head -1)
        [ -n "$w" ] && echo "$w" && return 0
        sleep 0.1
        i=$((i + 1))
    done
}

attendre_composeur() {
    i=0
    while [ $i -lt 6 ]; do
        attendre_fenetre "$COMPOSEUR" && return 0
        i=$((i + 1))
    done
    return 1
}

# The trial relay has kept a message.
courrier_recu() {
    [ -n "$(ls "$TRAVAIL/run/courrier" 2>/dev/null)" ]
}

pid_programme() {
    ps -o pid=,comm= -s "$SESSION" | awk '$2 == "clientmail" { print $1 }'
}

port_ouvert() {
    /usr/bin/python3 -c 'import socket, sys
try:
    socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
except OSError:
    sys.exit(1)' "$1"
}

# --- No relay chosen: the trial relay, a real send, then quitting. ---
lancer_run
composeur=$(attendre_composeur) || echec "pas de fenêtre: $(cat "$TRAVAIL/terminal")"
grep -q "relais d'essai local (127.0.0.1:[0-9]*)" "$TRAVAIL/terminal" ||
    echec "pas d'annonce du relais d'essai: $(cat "$TRAVAIL/terminal")"
grep -qF "$TRAVAIL/run/courrier/" "$TRAVAIL/terminal" || echec "dossier du courrier non annoncé"
grep -q "CLIENTMAIL_RELAY=hote:port" "$TRAVAIL/terminal" || echec "vrai relais non expliqué"
PORT=$(sed -n 's/.*relais d.essai local (127\.0\.0\.1:\([0-9]*\)).*/\1/p' "$TRAVAIL/terminal")
restants | grep -q "relais_essai.py" || echec "relais d'essai absent: $(restants)"
PROGRAMME=$(pid_programme)
[ -n "$PROGRAMME" ] || echec "programme introuvable: $(restants)"
tr '\0' '\n' <"/proc/$PROGRAMME/environ" | grep -qx "CLIENTMAIL_RELAY_ESSAI=127.0.0.1:$PORT" ||
    echec "le programme n'est pas dirigé vers le relais d'essai"
tr '\0' '\n' <"/proc/$PROGRAMME/environ" | grep -q "^CLIENTMAIL_RELAY=" &&
    echec "CLIENTMAIL_RELAY posé: il passerait devant le fichier de réglages"
activer "$composeur"

set -- $(geometrie "$composeur")
# The message text fills the middle of the window; "Envoyer" is centred at its foot, above
# the frame's edge and the status bar.
amener_pointeur $(($1 + $3 / 2)) $(($2 + $4 / 2)) || echec "le pointeur ne va pas au texte"
cliquer_ici
# X delivers the keys and the click on "Envoyer" in order.
xdotool key ctrl+a
xdotool type --delay 15 "$TEXTE"
xdotool mousemove $(($1 + $3 / 2)) $(($2 + $4 - 53)) click 1

reessayer courrier_recu
eml=$(ls "$TRAVAIL/run/courrier"/*.eml 2>/dev/null | head -1)
[ -n "$eml" ] || echec "aucun message dans courrier/ après Envoyer"
case "$(basename "$eml")" in
[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]-[0-9][0-9][0-9][0-9][0-9][0-9]-1.eml) ;;
*) echec "nom du message: $eml" ;;
esac
/usr/bin/python3 - "$eml" "$TEXTE" <<'EOF' || echec "message enregistré: $(cat "$eml")"
import email, email.policy, sys
m = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=email.policy.default)
assert m["To"] == "personne@example.com", m["To"]
corps = m.get_body(preferencelist=("plain",)).get_content()
assert corps.strip() == sys.argv[2], repr(corps)
EOF

# The outcome dialog, read at a person's pace, then dismissed with its OK button.
issue=$(attendre_issue)
[ -n "$issue" ] || echec "pas de dialogue après l'envoi"
garder_ouverte $GARDER_ISSUE
import -window root "$TRAVAIL/ecran.png"
import -window "$issue" -resize 200% "$TRAVAIL/issue.png"
lu=$(tesseract "$TRAVAIL/issue.png" - -l fra 2>/dev/null)
printf '%s' "$lu" | grep -q "envoy.* avec succes" || echec "le dialogue ne dit pas le succès: $lu"
grep -qF "message enregistré dans $eml" "$TRAVAIL/terminal" || echec "message non annoncé au terminal"
timeout 5 xdotool windowactivate --sync "$issue" 2>/dev/null || true
xdotool key Return
garder_ouverte $GARDER_DIALOGUE
kill -0 "$PROGRAMME" || echec "le programme s'est arrêté après le dialogue"

# The relay settings file written while the program runs (as the relay dialog does): the next
# send goes where it says, not to the trial relay.
relais_demarrer
mkdir -p "$XDG_CONFIG_HOME/clientmail"
printf '[relais]\nhote = 127.0.0.1\nport = %s\n' "$RELAIS_PORT" >"$XDG_CONFIG_HOME/clientmail/relais.conf"
set -- $(geometrie "$composeur")
xdotool mousemove $(($1 + $3 / 2)) $(($2 + $4 - 53)) click 1
reessayer test -f "$RELAIS_DOSSIER/1.eml"
[ -f "$RELAIS_DOSSIER/1.eml" ] || echec "le fichier de réglages écrit pendant l'essai n'est pas suivi"
[ "$(ls "$TRAVAIL/run/courrier" | wc -l)" = 1 ] || echec "second message au relais d'essai"
issue=$(attendre_issue)
[ -n "$issue" ] || echec "pas de dialogue après le second envoi"
garder_ouverte $GARDER_ISSUE
timeout 5 xdotool windowactivate --sync "$issue" 2>/dev/null || true
xdotool key Return
garder_ouverte $GARDER_DIALOGUE
kill -0 "$PROGRAMME" || echec "le programme s'est arrêté après le second dialogue"
rm -f "$XDG_CONFIG_HOME/clientmail/relais.conf"
echo "ok: le fichier de réglages écrit pendant l'essai passe devant le relais d'essai"

# Quit: the window manager's close button, then "Oui".
set -- $(geometrie "$composeur")
xdotool mousemove $(($1 + $3 - 12)) $(($2 - 10)) click 1
boite=$(attendre_fenetre "Quitter") || echec "pas de confirmation de sortie"
garder_ouverte $GARDER_DIALOGUE
set -- $(geometrie "$boite")
xdotool mousemove $(($1 + $3 / 4)) $(($2 + $4 - 28)) click 1
attendre_fin || echec "scripts/run ne s'arrête pas avec le programme: $(restants)"
[ "$STATUT" = 0 ] || echec "scripts/run: statut $STATUT"
[ -z "$(restants)" ] || echec "processus restants: $(restants)"
port_ouvert "$PORT" && echec "le relais d'essai écoute encore"
echo "ok: message envoyé au relais d'essai et enregistré, relais arrêté avec le programme"

# --- Ctrl-C on the terminal: the program and the relay both go. ---
lancer_run
attendre_composeur >/dev/null || echec "pas de fenêtre au second lancement"
PORT=$(sed -n 's/.*relais d.essai local (127\.0\.0\.1:\([0-9]*\)).*/\1/p' "$TRAVAIL/terminal")
port_ouvert "$PORT" || echec "relais d'essai muet au second lancement"
/bin/kill -INT -- "-$SESSION"
attendre_fin || echec "scripts/run survit à Ctrl-C: $(restants)"
[ "$STATUT" != 0 ] || echec "statut 0 après Ctrl-C"
[ -z "$(restants)" ] || echec "processus restants après Ctrl-C: $(restants)"
port_ouvert "$PORT" && echec "le relais d'essai écoute encore après Ctrl-C"
echo "ok: Ctrl-C arrête le programme et le relais d'essai"

# --- A relay chosen: no trial relay. ---
mkdir -p "$XDG_CONFIG_HOME/clientmail"
for choix in variable fichier; do
    rm -f "$XDG_CONFIG_HOME/clientmail/relais.conf"
    if [ "$choix" = variable ]; then
        export CLIENTMAIL_RELAY=127.0.0.1:2525
    else
        unset CLIENTMAIL_RELAY
        printf '[relais]\nhote=127.0.0.1\nport=2525\n' >"$XDG_CONFIG_HOME/clientmail/relais.conf"
    fi
    lancer_run
    # scripts/run starts its trial relay, if any, before the program: it would be there now.
    attendre_composeur >/dev/null || echec "$choix: pas de fenêtre: $(cat "$TRAVAIL/terminal")"
    restants | grep -q "relais_essai.py" && echec "$choix: relais d'essai démarré"
    grep -q "relais d'essai" "$TRAVAIL/terminal" && echec "$choix: relais d'essai annoncé"
    kill "$(pid_programme)"
    attendre_fin || echec "$choix: le programme ne s'arrête pas"
    echo "ok: relais choisi par $choix, pas de relais d'essai"
done
unset CLIENTMAIL_RELAY
