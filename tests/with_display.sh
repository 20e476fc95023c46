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
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi "$dpi" -nolisten tcp -nolisten unix-abstract \
    3>"$dossier/display" >"$dossier/xvfb.log" 2>&1 &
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
# Give the window manager a moment to take the screen.
i=0
while [ $i -lt 50 ] && ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window; do
    sleep 0.1
    i=$((i + 1))
done
# It announces itself before it has finished taking over the screen.
sleep 1
"$@"
rc=$?
kill $wm 2>/dev/null
kill $xvfb 2>/dev/null
wait $xvfb 2>/dev/null
rm -rf "$dossier"
exit $rc
