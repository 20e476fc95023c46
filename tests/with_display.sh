#!/bin/sh
# Runs a command on a private X server with a window manager, so that tests can use
# real windows, the window manager's close button and real input.
set -u
if [ -n "${CLIENTMAIL_TEST_DISPLAY:-}" ]; then
    exec "$@"
fi
CLIENTMAIL_TEST_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    sh -c 'openbox >/dev/null 2>&1 & wm=$!
           # Give the window manager a moment to take the screen.
           i=0; while [ $i -lt 50 ] && ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window; do
               sleep 0.1; i=$((i+1)); done
           # It announces itself before it has finished taking over the screen.
           sleep 1
           "$@"; rc=$?; kill $wm 2>/dev/null; exit $rc' sh "$@"
