#!/bin/sh
# Runs clang-tidy (the checks of .clang-tidy) over every .cpp of src/ and src/core, with the
# compile commands of an existing build, one file per processor at a time. Fails on any
# finding, error or warning.
# Usage: scripts/tidy.sh [build directory, default build/]
set -eu
racine="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${CLIENTMAIL_BUILD_DIR:-$racine/build}}"
tidy="${CLANG_TIDY:-clang-tidy-14}"
if [ ! -f "$build/compile_commands.json" ]; then
    echo "tidy.sh: $build/compile_commands.json is missing: configure the build first" >&2
    exit 2
fi
journal="$(mktemp)"
trap 'rm -f "$journal"' EXIT
echec=0
printf '%s\n' "$racine"/src/*.cpp "$racine"/src/core/*/*.cpp |
    xargs -P "$(nproc)" -n 1 "$tidy" --quiet -p "$build" >"$journal" 2>&1 || echec=1
if grep -E ': (warning|error):' "$journal"; then
    echec=1
fi
if [ "$echec" -ne 0 ]; then
    grep -v 'warnings generated\.$' "$journal" | grep -vE ': (warning|error):' | head -50 >&2
    echo "tidy.sh: clang-tidy found problems (see above)" >&2
    exit 1
fi
echo "tidy.sh: no finding"
