# Shared by the end-to-end scripts: a scratch working directory holding Images/, and the
# program started in it on the current display.
set -u
BIN="$1"
SRC="$2"
TRAVAIL="$(mktemp -d /tmp/clientmail-e2e-XXXXXX)"
ln -s "$SRC/Images" "$TRAVAIL/Images"
PID=""
nettoyer() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null
    rm -rf "$TRAVAIL"
}
trap nettoyer EXIT

echec() {
    echo "ÉCHEC: $*" >&2
    [ -f "$TRAVAIL/stderr" ] && sed "s/^/  stderr: /" "$TRAVAIL/stderr" >&2
    import -window root "/tmp/clientmail-e2e-echec.png" 2>/dev/null || true
    exit 1
}

demarrer() {
    (cd "$TRAVAIL" && exec "$BIN" >"$TRAVAIL/stdout" 2>"$TRAVAIL/stderr") &
    PID=$!
}

# Waits for a visible window whose title is exactly $1 and prints its id.
attendre_fenetre() {
    i=0
    while [ $i -lt 100 ]; do
        for id in $(xdotool search --name "^$1\$" 2>/dev/null); do
            if xwininfo -id "$id" 2>/dev/null | grep -q "IsViewable"; then
                echo "$id"
                return 0
            fi
        done
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}

# Waits for the program to exit and leaves its status in STATUT (not in a subshell: only
# this shell can wait for its child).
attendre_fin() {
    i=0
    while kill -0 "$PID" 2>/dev/null && [ $i -lt 100 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    kill -0 "$PID" 2>/dev/null && return 1
    wait "$PID"
    STATUT=$?
    PID=""
}

# Prints "x y width height" of a window, frame excluded.
geometrie() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
        /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}'
}
