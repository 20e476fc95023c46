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
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $manquants
