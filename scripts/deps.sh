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
# Another apt-get (an unattended upgrade, say) may hold the lock: wait for it instead of failing.
attente="-o DPkg::Lock::Timeout=600"
$SUDO apt-get $attente update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get $attente install -y -qq --no-install-recommends \
    $manquants
