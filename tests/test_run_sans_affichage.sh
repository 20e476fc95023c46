#!/bin/sh
# Without a graphical session: scripts/run says so in French and stops before installing or
# building anything; the program given a display that does not answer says so in French too.
# Usage: test_run_sans_affichage.sh CLIENTMAIL SOURCES
set -u
BIN="$1"
SRC="$2"
D="$(mktemp -d /tmp/clientmail-sans-affichage-XXXXXX)"
trap 'rm -rf "$D"' EXIT
fautes=0
echec() {
    echo "ÉCHEC: $*" >&2
    fautes=$((fautes + 1))
}

# deps.sh and cmake would leave traces: apt-get's lines on the terminal, the build folder.
env -u DISPLAY -u WAYLAND_DISPLAY CLIENTMAIL_BUILD_DIR="$D/build" CLIENTMAIL_WORKDIR="$D/run" \
    sh "$SRC/scripts/run" >"$D/sortie" 2>&1 </dev/null
rc=$?
[ $rc -ne 0 ] || echec "scripts/run sans affichage finit avec le statut 0"
grep -q "il faut une session graphique" "$D/sortie" || echec "scripts/run ne dit pas qu'il faut une session graphique"
grep -q "cannot open display" "$D/sortie" && echec "le message anglais de GTK"
[ -e "$D/build" ] && echec "scripts/run a compilé sans affichage"
[ -e "$D/run" ] && echec "scripts/run a préparé son dossier sans affichage"
grep -q "apt-get\|Reading\|Lecture des listes" "$D/sortie" && echec "scripts/run a installé sans affichage"
sed 's/^/  scripts\/run: /' "$D/sortie"

# A display named but with no server behind it (a socket folder of our own: nobody listens).
for affichage in "$D/personne:0"; do
    env -u WAYLAND_DISPLAY DISPLAY="$affichage" "$BIN" >"$D/programme" 2>&1 </dev/null
    rc=$?
    [ $rc -ne 0 ] || echec "le programme sans affichage « $affichage » finit avec le statut 0"
    grep -q "il faut une session graphique" "$D/programme" ||
        echec "le programme ne dit pas en français qu'il faut une session graphique ($affichage)"
    grep -q "cannot open display" "$D/programme" && echec "le message anglais de GTK ($affichage)"
    sed 's/^/  clientmail: /' "$D/programme"
done
[ $fautes -eq 0 ] && echo "sans affichage : tout est dit en français"
exit $fautes
