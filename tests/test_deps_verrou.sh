#!/bin/sh
# scripts/deps.sh while another program holds apt's locks: "apt-get update" waits for the
# package lists' lock, "apt-get install" for dpkg's front-end lock; neither fails on them.
# apt runs on a private state (APT_CONFIG, no sources): the system's lists, caches and dpkg
# database are left alone, and nothing is downloaded.
set -u
SRC="$1"
if [ "$(id -u)" -ne 0 ]; then
    echo "apt-get needs root here: skipped"
    exit 77
fi
D="$(mktemp -d /tmp/clientmail-apt-XXXXXX)"
TENEUR=""
trap '[ -n "$TENEUR" ] && kill "$TENEUR" 2>/dev/null; rm -rf "$D"' EXIT
echec() {
    echo "ÉCHEC: $*" >&2
    sed "s/^/  deps.sh: /" "$D/sortie" >&2
    sed "s/^/  journal: /" "$D/journal" >&2
    exit 1
}

mkdir -p "$D/listes/partial" "$D/cache/archives/partial" "$D/dpkg/updates" "$D/log" \
    "$D/parts" "$D/sources"
: >"$D/dpkg/status"
: >"$D/journal"
cat >"$D/apt.conf" <<EOF
Dir::State::Lists "$D/listes/";
Dir::State::status "$D/dpkg/status";
Dir::Cache "$D/cache/";
Dir::Log "$D/log/";
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$D/sources/";
Dir::Etc::Parts "$D/parts/";
DPkg::Options { "--admindir=$D/dpkg"; };
APT::Update::Post-Invoke { "echo mise-a-jour >>$D/journal"; };
EOF
export APT_CONFIG="$D/apt.conf"
export LC_ALL=C

# Holds the lists' and the front end's locks the way apt takes them (fcntl), lets the lists
# go after a while, and the front end once the update has run.
/usr/bin/python3 - "$D" <<'EOF' &
import fcntl, os, sys, time
d = sys.argv[1]
def journal(t):
    with open(os.path.join(d, "journal"), "a") as f:
        f.write(t + "\n")
listes = open(os.path.join(d, "listes/lock"), "a")
frontal = open(os.path.join(d, "dpkg/lock-frontend"), "a")
fcntl.lockf(listes, fcntl.LOCK_EX)
fcntl.lockf(frontal, fcntl.LOCK_EX)
journal("tenu")
time.sleep(3)
journal("libere listes")
listes.close()
fin = time.time() + 60
while "mise-a-jour" not in open(os.path.join(d, "journal")).read() and time.time() < fin:
    time.sleep(0.1)
time.sleep(3)
journal("libere frontal")
frontal.close()
EOF
TENEUR=$!
i=0
while ! grep -q tenu "$D/journal" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
grep -q tenu "$D/journal" || echec "les verrous ne sont pas tenus"

# A package that does not exist: update runs, install then finds nothing, after its lock.
sh "$SRC/scripts/deps.sh" clientmail-paquet-inexistant >"$D/sortie" 2>&1
statut=$?
printf 'fin deps.sh\n' >>"$D/journal"

grep -q "Could not get lock\|Unable to lock" "$D/sortie" && echec "apt-get a échoué sur un verrou"
grep -q "attente" "$D/sortie" || echec "aucune annonce de l'attente"
grep -q "Unable to locate package clientmail-paquet-inexistant" "$D/sortie" ||
    echec "apt-get install ne s'est pas exécuté"
[ "$statut" -ne 0 ] || echec "paquet introuvable annoncé comme installé"
printf 'tenu\nlibere listes\nmise-a-jour\nlibere frontal\nfin deps.sh\n' >"$D/attendu"
cmp -s "$D/journal" "$D/attendu" || echec "ordre des événements"
echo "ok: update attend le verrou des listes, install celui de dpkg"
