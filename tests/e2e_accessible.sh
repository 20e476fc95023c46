# Sourced after e2e_lib.sh by the end-to-end scripts that read the program through at-spi.
# What a window shows, where its buttons and fields are, what they hold: read through at-spi,
# as a screen reader's tools do (the program runs with GTK's accessibility module and its
# bridge, on the accessibility bus of this script's D-Bus session), and the clicks and keys
# real ones where those objects are. For the script they replace e2e_lib.sh's readings by OCR
# of the same names, which its shared steps (the quit confirmation's) call too.
export GTK_MODULES=gail:atk-bridge
unset NO_AT_BRIDGE
# tests/accessible.py asked about window $1 (an X id): question and arguments follow.
accessible() {
    interieur="$(geometrie "$1")"
    shift
    [ "$(echo $interieur | wc -w)" = 4 ] || return 1
    /usr/bin/python3 "$SRC/tests/accessible.py" $interieur "$@"
}
# Window $1 shows each of the texts that follow.
voir() {
    fenetre_vue="$1"
    shift
    accessible "$fenetre_vue" voir "$@"
}
# A real click in the middle of the object of window $1 of role $3 (a button by default) called
# $2, once it takes clicks.
cliquer_sur() {
    position="$(accessible "$1" position "${3:-push button}" "$2")" || return 1
    timeout 5 xdotool mousemove --sync $position
    cliquer_ici
}
# In window $1, a click in the field called $2, everything in it selected once it has the keys,
# $3 typed, until the field holds it.
ecrire_dans() {
    cliquer_sur "$1" "$2" text || return 1
    accessible "$1" focus text "$2" || return 1
    xdotool key ctrl+a
    xdotool type --delay 30 "$3"
    accessible "$1" valeur text "$2" "$3" >/dev/null
}
# The screen as NOM.png in $CLIENTMAIL_CAPTURES, when set.
capturer() {
    [ -n "${CLIENTMAIL_CAPTURES:-}" ] && mkdir -p "$CLIENTMAIL_CAPTURES" &&
        import -window root "$CLIENTMAIL_CAPTURES/$1.png" 2>/dev/null
    return 0
}
