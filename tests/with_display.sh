#!/bin/sh
# Runs a command on a private X server with a window manager, so that tests can use
# real windows, the window manager's close button and real input.
set -u
if [ -n "${CLIENTMAIL_TEST_DISPLAY:-}" ]; then
    exec "$@"
fi
dossier="$(mktemp -d /tmp/clientmail-x-XXXXXX)"
# The server picks a free display number itself and writes it to descriptor 3: no race with
# other servers starting at the same time. The resolution is a desktop's usual 96 dpi (Xvfb
# would otherwise derive about 100 from its screen size): the dialogs' fixed sizes are made for it.
# CLIENTMAIL_TEST_DPI gives another (120, a screen with larger text) to check that they still hold.
dpi="${CLIENTMAIL_TEST_DPI:-96}"
# -noreset: the server keeps its state (the keymap a script sets) whenever its last client goes,
# and a client arriving then (the window manager starting) is not dropped by a reset.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi "$dpi" -nolisten tcp -nolisten unix-abstract \
    -noreset 3>"$dossier/display" >"$dossier/xvfb.log" 2>&1 &
xvfb=$!
i=0
while [ $i -lt 100 ] && ! [ -s "$dossier/display" ]; do sleep 0.05; i=$((i + 1)); done
if ! [ -s "$dossier/display" ]; then
    echo "with_display.sh: Xvfb did not start" >&2
    cat "$dossier/xvfb.log" >&2
    kill $xvfb 2>/dev/null
    rm -rf "$dossier"
    exit 1
fi
DISPLAY=":$(cat "$dossier/display")"
export DISPLAY
export CLIENTMAIL_TEST_DISPLAY=1
openbox >/dev/null 2>&1 &
wm=$!
# Waits, fifteen seconds at most (a busy machine), for the root window's property $1 to read "$2".
attendre_racine() {
    i=0
    while [ $i -lt 750 ] && ! xprop -root "$1" 2>/dev/null | grep -q -- "$2"; do
        sleep 0.02
        i=$((i + 1))
    done
}
attendre_racine _NET_SUPPORTING_WM_CHECK "window id"
attendre_racine _NET_NUMBER_OF_DESKTOPS " = "
# It announces itself before it has finished taking over the screen. Once it answers a request
# (one desktop more, then as many as before: no window shows for that), its event loop runs.
bureaux="$(xprop -root _NET_NUMBER_OF_DESKTOPS 2>/dev/null | sed -n 's/.* = //p')"
if [ -n "$bureaux" ]; then
    xdotool set_num_desktops $((bureaux + 1))
    attendre_racine _NET_NUMBER_OF_DESKTOPS "= $((bureaux + 1))\$"
    xdotool set_num_desktops "$bureaux"
    attendre_racine _NET_NUMBER_OF_DESKTOPS "= $bureaux\$"
fi
if [ -z "$bureaux" ] || ! kill -0 $wm 2>/dev/null; then
    echo "with_display.sh: openbox did not take the screen" >&2
    kill $wm $xvfb 2>/dev/null
    rm -rf "$dossier"
    exit 1
fi
"$@"
rc=$?
kill $wm 2>/dev/null
kill $xvfb 2>/dev/null
wait $xvfb 2>/dev/null
rm -rf "$dossier"
exit $rc
