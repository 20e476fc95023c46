#!/bin/sh
# A mailto: link clicked on the desktop. The program is installed as a person installs it
# (prefix ~/.local), its desktop entry made the handler of mailto: links with xdg-mime, and
# xdg-open given a link: the composer shows filled (recipient, subject, body, the signature
# below it), what it cannot hold said on the status bar. A draft waiting to be restored stays in
# the store under its own name, whatever the link's message saves, and comes back at the next
# start without a link. With the program running, xdg-email starts a second one, with its own
# window. A hostile link opens a new message and says why it was refused.
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/e2e_accessible.sh"

BUILD="$(dirname "$BIN")"
COMPOSEUR="Client Mail ~Quillow's Production"
export HOME="$TRAVAIL/maison"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_STATE_HOME="$HOME/.local/state"
# A desktop xdg-open does not know: it reads the desktop entry itself.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION
BROUILLONS="$XDG_STATE_HOME/clientmail"
mkdir -p "$HOME" "$BROUILLONS" "$XDG_CONFIG_HOME/clientmail"
CHEMIN_SYSTEME="/usr/local/bin:/usr/bin:/bin"

cmake --install "$BUILD" --prefix "$HOME/.local" >"$TRAVAIL/install.log" 2>&1 ||
    echec "cmake --install: $(cat "$TRAVAIL/install.log")"
[ -f "$XDG_DATA_HOME/applications/clientmail.desktop" ] || echec "pas d'entrée de bureau"
PATH="$CHEMIN_SYSTEME" xdg-mime default clientmail.desktop x-scheme-handler/mailto ||
    echec "xdg-mime default"
[ "$(PATH="$CHEMIN_SYSTEME" xdg-mime query default x-scheme-handler/mailto)" = clientmail.desktop ] ||
    echec "xdg-mime ne rend pas clientmail.desktop"

printf 'Jean Dupont\nTél. 06 12 34 56 78\n' >"$XDG_CONFIG_HOME/clientmail/signature.txt"
# A draft left by a program that is gone.
corps_laisse="Texte du brouillon laissé"
cat >"$BROUILLONS/1-parti.brouillon" <<FIN
[Brouillon]
version=1
destinataire=louise@exemple.org
objet=Compte rendu
corps=$corps_laisse
octets=$(printf '%s' "$corps_laisse" | wc -c)
FIN
cp "$BROUILLONS/1-parti.brouillon" "$TRAVAIL/laisse.copie"

# The composer window of process $1 (started by xdg-open: found by its window).
composer_de() {
    for id in $(xdotool search --onlyvisible --name "^$COMPOSEUR\$" 2>/dev/null); do
        [ "$(xdotool getwindowpid "$id" 2>/dev/null)" = "$1" ] || continue
        echo "$id"
        return 0
    done
    return 1
}
# A composer window of a process not in $@.
nouveau_composer() {
    for id in $(xdotool search --onlyvisible --name "^$COMPOSEUR\$" 2>/dev/null); do
        pid=$(xdotool getwindowpid "$id" 2>/dev/null) || continue
        case " $* " in *" $pid "*) continue ;; esac
        echo "$id $pid"
        return 0
    done
    return 1
}
parti_pid() { ! kill -0 "$PID" 2>/dev/null; }
ouvrir() {
    (cd / && PATH="$CHEMIN_SYSTEME" exec "$@" >>"$TRAVAIL/xdg.log" 2>&1) &
}

ouvrir xdg-open "mailto:marie@exemple.fr?subject=R%C3%A9union%20de%20lundi&body=Bonjour%20Marie%2C%0D%0A%C3%A0%20lundi.&cc=chef@exemple.fr"
set -- $(reessayer nouveau_composer) || echec "xdg-open n'ouvre pas de fenêtre: $(cat "$TRAVAIL/xdg.log")"
composer=$1
PID=$2
PREMIER=$PID
PREMIER_COMPOSER=$composer
[ "$(readlink "/proc/$PID/cwd")" = "$XDG_DATA_HOME/clientmail" ] || echec "dossier de travail"
activer "$composer"
voir "$composer" "marie@exemple.fr" "Réunion de lundi" "Bonjour Marie" "lundi." "Jean Dupont" \
    "Non repris du lien" "chef@exemple.fr" || echec "la fenêtre n'est pas remplie par le lien"
garder_ouverte $GARDER_DIALOGUE
vivant
cmp -s "$BROUILLONS/1-parti.brouillon" "$TRAVAIL/laisse.copie" ||
    echec "le brouillon laissé a changé"
echo "ok: xdg-open d'un lien mailto: ouvre la fenêtre remplie"

# What the link's message saves is its own draft, beside the one that waits.
cliquer_sur "$composer" "Sujet" text || echec "pas de corps"
# The end of the body's first line, "Bonjour Marie,".
xdotool key ctrl+Home End
xdotool type --delay 30 " Merci."
propres() {
    for f in "$BROUILLONS"/*.brouillon; do
        [ "$f" != "$BROUILLONS/1-parti.brouillon" ] && grep -q "Merci" "$f" && return 0
    done
    return 1
}
reessayer propres || echec "le message du lien n'a pas son brouillon"
cmp -s "$BROUILLONS/1-parti.brouillon" "$TRAVAIL/laisse.copie" ||
    echec "l'enregistrement du lien a remplacé le brouillon laissé"
grep -q '^corps=.*\\n-- \\nJean Dupont' "$(grep -l Merci "$BROUILLONS"/*.brouillon)" ||
    echec "la signature n'est pas dans le corps"

# With it running, xdg-email starts a second program, its own window; the draft still waits,
# and this second window, whose link drops nothing, says so.
xdotool windowminimize "$composer"
ouvrir xdg-email --subject "Deuxième" --body "Salut Paul" paul@exemple.fr
set -- $(reessayer nouveau_composer "$PREMIER") || echec "xdg-email n'ouvre pas de seconde fenêtre: $(cat "$TRAVAIL/xdg.log")"
composer=$1
PID=$2
SECOND=$PID
activer "$composer"
voir "$composer" "paul@exemple.fr" "Deuxième" "Salut Paul" "Brouillon non envoyé gardé" ||
    echec "la seconde fenêtre"
kill -0 "$PREMIER" 2>/dev/null || echec "le premier programme s'est arrêté"
[ -f "$BROUILLONS/1-parti.brouillon" ] || echec "le brouillon laissé a disparu"
echo "ok: avec le programme ouvert, xdg-email en démarre un second"

# The second ends as a logout ends it (it leaves nothing: untouched), the first by the person's
# "Oui" (its own draft goes); the next start without a link puts back the draft that waited.
kill "$SECOND"
second_parti() { ! kill -0 "$SECOND" 2>/dev/null; }
reessayer second_parti || echec "le second programme ne s'arrête pas"
PID=$PREMIER
composer=$PREMIER_COMPOSER
activer "$composer"
fermer_composer
boite=$(attendre_fenetre "Quitter") || echec "pas de confirmation après le bouton de fermeture"
garder_ouverte $GARDER_DIALOGUE
cliquer_sur "$boite" "Oui" || echec "pas de bouton Oui"
# Started by xdg-open, not by this shell: watched, not waited for.
parti() { ! kill -0 "$PREMIER" 2>/dev/null; }
reessayer parti || echec "le premier programme ne s'arrête pas après Oui"
PID=""
[ "$(ls "$BROUILLONS"/*.brouillon)" = "$BROUILLONS/1-parti.brouillon" ] ||
    echec "brouillons restants: $(ls "$BROUILLONS")"
ouvrir "$HOME/.local/bin/clientmail-launch"
set -- $(reessayer nouveau_composer) || echec "pas de fenêtre sans lien"
composer=$1
PID=$2
activer "$composer"
voir "$composer" "$corps_laisse" "Brouillon retrouvé" || echec "le brouillon laissé n'est pas revenu"
kill "$PID"
reessayer parti_pid || echec "le programme ne s'arrête pas"
PID=""
echo "ok: le brouillon laissé revient au démarrage suivant sans lien"

# Refused: what a web page must not do; the window is a new message and says why (the draft
# put back just now still waits).
ouvrir xdg-open "mailto:marie@exemple.fr?subject=Facture&attach=%2Fetc%2Fpasswd"
set -- $(reessayer nouveau_composer) || echec "pas de fenêtre pour le lien refusé"
composer=$1
PID=$2
activer "$composer"
voir "$composer" "Lien refusé" "joindre des fichiers" "Veuillez saisir" ||
    echec "le refus n'est pas dit"
garder_ouverte $GARDER_DIALOGUE
vivant
echo "ok: un lien qui demande une pièce jointe est refusé, et la raison dite"
