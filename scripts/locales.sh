#!/bin/sh
# Generates the UTF-8 locales named in $@ (fr_FR, en_US…) that the system does not have yet:
# clientmail shows the system's and GTK's messages in French when fr_FR.UTF-8 exists, and the
# tests also run it under en_US.UTF-8.
set -eu
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
for l in "$@"; do
    if ! locale -a 2>/dev/null | grep -qi "^$l\.utf-\?8\$"; then
        $SUDO localedef -i "$l" -f UTF-8 "$l.UTF-8" || echo "$l.UTF-8 indisponible" >&2
    fi
done
