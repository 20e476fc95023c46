#!/bin/sh
# The installed copy: installed to one prefix and started, installed again to another and the
# first removed, the launcher still shows the window (it links Images/ afresh at each start);
# the desktop entry names the launcher by an absolute, properly quoted path and starts the
# program with that prefix off PATH. The prefixes hold a space and an apostrophe.
. "$(dirname "$0")/e2e_lib.sh"

BUILD="$(dirname "$BIN")"
COMPOSEUR="Client Mail ~Quillow's Production"
A="$TRAVAIL/préfixe a"
B="$TRAVAIL/l'autre préfixe"
export HOME="$TRAVAIL/maison"
unset XDG_DATA_HOME
mkdir -p "$HOME"
DOSSIER="$HOME/.local/share/clientmail"
CHEMIN_SYSTEME="/usr/local/bin:/usr/bin:/bin"

# Process $1 (not this shell's child) has gone.
sans_processus() {
    ! kill -0 "$1" 2>/dev/null
}

installer() {
    cmake --install "$BUILD" --prefix "$1" >"$TRAVAIL/install.log" 2>&1 ||
        echec "cmake --install --prefix $1: $(cat "$TRAVAIL/install.log")"
}

# Starts "$@" from / with the prefixes off PATH; its window must show, at a person's pace.
lancer() {
    (cd / && PATH="$CHEMIN_SYSTEME" exec "$@" >"$TRAVAIL/stdout" 2>"$TRAVAIL/stderr") &
    PID=$!
}

fenetre_montree() {
    composeur=$(attendre_fenetre "$COMPOSEUR") || echec "$1: pas de fenêtre"
    garder_ouverte $GARDER_DIALOGUE
    kill -0 "$PID" 2>/dev/null || echec "$1: le programme s'est arrêté"
    [ "$(readlink "/proc/$PID/cwd")" = "$DOSSIER" ] || echec "$1: dossier de travail"
}

sans_composeur() {
    ! xdotool search --onlyvisible --name "^$COMPOSEUR\$" >/dev/null 2>&1
}

arreter() {
    kill "$PID"
    attendre_fin || echec "le programme ne s'arrête pas"
    reessayer sans_composeur
}

installer "$A"
lancer "$A/bin/clientmail-launch"
fenetre_montree "première installation"
[ "$(readlink -f "$DOSSIER/Images")" = "$A/share/clientmail/Images" ] ||
    echec "Images -> $(readlink "$DOSSIER/Images")"
arreter

# The install moves: the old link now dangles.
installer "$B"
rm -rf "$A"
[ -L "$DOSSIER/Images" ] && ! [ -e "$DOSSIER/Images" ] || echec "le lien devrait pendre"
lancer "$B/bin/clientmail-launch"
fenetre_montree "installation déplacée"
[ "$(readlink -f "$DOSSIER/Images")" = "$B/share/clientmail/Images" ] ||
    echec "Images après déplacement -> $(readlink "$DOSSIER/Images")"
[ -f "$DOSSIER/Images/validate.bmp" ] || echec "images illisibles"
[ -z "$(find "$DOSSIER" -name '.Images.*')" ] || echec "lien provisoire laissé"
# What the user sees: the quit confirmation shows the installed icons.
timeout 5 xdotool windowactivate --sync "$composeur" 2>/dev/null || true
set -- $(geometrie "$composeur")
xdotool mousemove $(($1 + $3 - 12)) $(($2 - 10)) click 1
attendre_fenetre "Quitter" >/dev/null || echec "pas de confirmation de sortie"
garder_ouverte $GARDER_DIALOGUE
import -window root "$TRAVAIL/ecran.png"
arreter
echo "ok: le lanceur refait le lien Images après une installation déplacée"

# The desktop entry: Exec is the absolute launcher, quoted; a desktop environment's parser
# (GIO's) starts it with the prefix off PATH.
ENTREE="$B/share/applications/clientmail.desktop"
exec_ligne=$(grep '^Exec=' "$ENTREE")
[ "$exec_ligne" = "Exec=\"$B/bin/clientmail-launch\" %u" ] || echec "ligne $exec_ligne"
grep -qx 'MimeType=x-scheme-handler/mailto;' "$ENTREE" || echec "$(grep '^MimeType=' "$ENTREE")"
grep -qx "Icon=$B/share/icons/hicolor/32x32/apps/clientmail.png" "$ENTREE" ||
    echec "$(grep '^Icon=' "$ENTREE")"
[ -f "$B/share/icons/hicolor/32x32/apps/clientmail.png" ] || echec "icône absente"
(cd / && PATH="$CHEMIN_SYSTEME" gio launch "$ENTREE") >"$TRAVAIL/gio.log" 2>&1 ||
    echec "gio launch: $(cat "$TRAVAIL/gio.log")"
composeur=$(attendre_fenetre "$COMPOSEUR") || echec "l'entrée de bureau ne démarre rien"
PID=$(xdotool getwindowpid "$composeur")
garder_ouverte $GARDER_DIALOGUE
kill -0 "$PID" 2>/dev/null || echec "le programme s'est arrêté"
[ "$(readlink "/proc/$PID/cwd")" = "$DOSSIER" ] || echec "entrée de bureau: dossier de travail"
kill "$PID"
reessayer sans_processus "$PID" || echec "le programme ne s'arrête pas"
PID=""
echo "ok: l'entrée de bureau démarre le lanceur par son chemin absolu"
