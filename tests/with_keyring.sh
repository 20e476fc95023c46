#!/bin/sh
# Runs a command inside a private D-Bus session that has its own GNOME keyring, unlocked with a
# test password (kMotDePasseTrousseau of trousseau_test.h), in a scratch home: the user's own
# keyring and settings are never reached. Its prompts show on the current display.
# The keyring daemon's process id is left in CLIENTMAIL_TEST_KEYRING_PID, so that a test can
# make it stop answering for a while.
#
# With --sans-trousseau the private bus has no keyring and can start none: no Secret Service
# answers there.
set -u
ici="$(cd "$(dirname "$0")" && pwd)"
if [ -z "${CLIENTMAIL_TEST_BUS:-}" ]; then
    export CLIENTMAIL_TEST_BUS=1
    if [ "${1:-}" = "--sans-trousseau" ]; then
        shift
        export CLIENTMAIL_TEST_SANS_TROUSSEAU=1
        exec dbus-run-session --config-file="$ici/bus_sans_services.conf" -- "$0" "$@"
    fi
    exec dbus-run-session -- "$0" "$@"
fi

dossier="$(mktemp -d /tmp/clientmail-trousseau-XXXXXX)"
export HOME="$dossier"
export XDG_CONFIG_HOME="$dossier/config"
export XDG_DATA_HOME="$dossier/donnees"
export XDG_CACHE_HOME="$dossier/cache"
export XDG_RUNTIME_DIR="$dossier/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"

trousseau=""
if [ -z "${CLIENTMAIL_TEST_SANS_TROUSSEAU:-}" ]; then
    printf '%s' mdp-de-test-trousseau |
        gnome-keyring-daemon --foreground --unlock --components=secrets \
            >"$dossier/trousseau.log" 2>&1 &
    trousseau=$!
    # Asking the keyring before it owns its name would start another one.
    i=0
    while [ $i -lt 200 ] && ! dbus-send --session --print-reply --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
        sleep 0.05
        i=$((i + 1))
    done
    if [ $i -ge 200 ]; then
        echo "with_keyring.sh: gnome-keyring-daemon did not start" >&2
        cat "$dossier/trousseau.log" >&2
        kill $trousseau 2>/dev/null
        rm -rf "$dossier"
        exit 1
    fi
    export CLIENTMAIL_TEST_KEYRING_PID=$trousseau
fi

"$@"
rc=$?
if [ -n "$trousseau" ]; then
    kill -CONT $trousseau 2>/dev/null
    kill $trousseau 2>/dev/null
    wait $trousseau 2>/dev/null
fi
rm -rf "$dossier"
exit $rc
