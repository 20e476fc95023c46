#!/bin/sh
# Installs the Debian packages named in $@ that are not installed yet.
set -eu
manquants=""
for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || manquants="$manquants $p"
done
[ -z "$manquants" ] && exit 0
echo "Installation des paquets :$manquants"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# Another apt-get (an unattended upgrade, say) may hold the lock: wait for it instead of
# failing. apt-get waits by itself for dpkg's locks, but not for the package lists' lock
# (update) nor the downloads' (install): those are waited for here, as long.
delai=600
attente="-o DPkg::Lock::Timeout=$delai"
eval "$(apt-config shell listes Dir::State::Lists/d archives Dir::Cache::Archives/d)"
verrous="${listes:-/var/lib/apt/lists/}lock ${archives:-/var/cache/apt/archives/}lock"

# True when another process holds an fcntl lock on one of the files named (apt's kind of
# lock). Read from /proc/locks by inode number: no privilege, no message to parse.
verrou_tenu() {
    inodes=""
    for f in "$@"; do
        [ -e "$f" ] && inodes="$inodes $(stat -c %i "$f")"
    done
    [ -n "$inodes" ] || return 1
    awk -v inodes="$inodes" '
        BEGIN { n = split(inodes, liste, " "); for (k = 1; k <= n; k++) voulu[liste[k]] = 1 }
        { for (k = 1; k <= NF; k++) if ($k ~ /^[0-9a-f]+:[0-9a-f]+:[0-9]+$/) {
              split($k, champs, ":"); if (champs[3] in voulu) tenu = 1 } }
        END { exit !tenu }' /proc/locks 2>/dev/null
}

# Runs apt-get "$@", first waiting while the lock is held, and again if it failed because
# another apt-get took the lock in the meantime. sudo keeps no environment: env passes the
# front end on.
apt_get() {
    fin=$(($(date +%s) + delai))
    annonce=""
    while :; do
        while verrou_tenu $verrous && [ "$(date +%s)" -lt "$fin" ]; do
            [ -n "$annonce" ] || echo "Un autre programme utilise apt (verrou tenu) : attente…"
            annonce=1
            sleep 2
        done
        if $SUDO env DEBIAN_FRONTEND=noninteractive apt-get $attente "$@"; then
            return 0
        else
            statut=$?
        fi
        verrou_tenu $verrous && [ "$(date +%s)" -lt "$fin" ] || return $statut
    done
}

apt_get update -qq
apt_get install -y -qq --no-install-recommends $manquants
