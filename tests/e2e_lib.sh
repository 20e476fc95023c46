# Shared by the end-to-end scripts: a scratch working directory holding Images/, the program
# started in it on the current display, and what a person does with it: look at a window (OCR),
# click on a word seen there, read a dialog a while before answering it.
set -u
BIN="$1"
SRC="$2"
TRAVAIL="$(mktemp -d /tmp/clientmail-e2e-XXXXXX)"
ln -s "$SRC/Images" "$TRAVAIL/Images"
# OCR on one thread: tesseract's OpenMP threads spin against each other on a busy machine, and
# one reading then takes minutes instead of a second.
export OMP_THREAD_LIMIT=1
# Drafts of the script's own runs only.
export XDG_STATE_HOME="$TRAVAIL/etat"
PID=""
RELAIS=""
# Other servers of a script's own (their process ids), stopped with it.
AUXILIAIRES=""
nettoyer() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null
    [ -n "$RELAIS" ] && kill "$RELAIS" 2>/dev/null
    for auxiliaire in $AUXILIAIRES; do
        kill "$auxiliaire" 2>/dev/null
    done
    rm -rf "$TRAVAIL"
}
trap nettoyer EXIT

# French letters on keys of their own: xdotool types a letter missing from the keymap by
# remapping a key for an instant, and a program that reads the key before the new mapping
# loses the letter.
if command -v xmodmap >/dev/null 2>&1; then
    xmodmap -e "keycode 248 = eacute Eacute" -e "keycode 249 = egrave Egrave" \
        -e "keycode 250 = agrave Agrave" -e "keycode 251 = ccedilla Ccedilla" \
        -e "keycode 252 = ecircumflex Ecircumflex" -e "keycode 253 = ugrave Ugrave" \
        -e "keycode 254 = ocircumflex Ocircumflex" -e "keycode 255 = icircumflex Icircumflex"
fi

echec() {
    echo "ÉCHEC: $*" >&2
    [ -f "$TRAVAIL/stderr" ] && sed "s/^/  stderr: /" "$TRAVAIL/stderr" >&2
    # Where a click that went astray went: the pointer, the window under it, the focus.
    echo "  pointeur: $(xdotool getmouselocation 2>/dev/null)," \
        "fenêtre active: $(xdotool getactivewindow getwindowname 2>/dev/null)" >&2
    # One picture per script: the scripts run side by side.
    import -window root "/tmp/clientmail-e2e-echec-$(basename "$0" .sh).png" 2>/dev/null || true
    exit 1
}

# The program keeps none of the script's own descriptors (a relay's input, say).
demarrer() {
    (cd "$TRAVAIL" && exec "$BIN" >"$TRAVAIL/stdout" 2>"$TRAVAIL/stderr" 7>&- 8>&- 9>&-) &
    PID=$!
}

# Runs "$@" every tenth of a second until it succeeds, for thirty seconds at most: on a busy
# machine a window or a file may take many seconds to come.
reessayer() {
    i=0
    while [ $i -lt 300 ]; do
        "$@" && return 0
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}

# The French letters' keys are in the server's keymap before the program reads it.
clavier_francais() {
    xmodmap -pke 2>/dev/null | grep -q "^keycode 255 = icircumflex"
}
if command -v xmodmap >/dev/null 2>&1; then
    reessayer clavier_francais || echo "la table du clavier n'a pas les lettres françaises" >&2
fi

# xwininfo about window $1. Given no id, xwininfo would wait for a click on a window.
infos_fenetre() {
    [ -n "$1" ] && xwininfo -id "$1" 2>/dev/null
}

visible() {
    infos_fenetre "$1" | grep -q "IsViewable"
}
cachee() {
    ! visible "$1"
}

# Prints the first of the windows given that is on screen.
premiere_visible() {
    for id in "$@"; do
        visible "$id" && echo "$id" && return 0
    done
    return 1
}

fenetre_titree() {
    premiere_visible $(xdotool search --name "^$1\$" 2>/dev/null)
}

# A window of the program with no title: a message dialog.
dialogue_sans_titre() {
    for id in $(xdotool search --onlyvisible --pid "$PID" 2>/dev/null); do
        [ -z "$(xdotool getwindowname "$id" 2>/dev/null)" ] && premiere_visible "$id" && return 0
    done
    return 1
}

# Wait for a visible window whose title is exactly $1, for a message dialog, each printing its
# id; or for window $1 to go away.
attendre_fenetre() {
    reessayer fenetre_titree "$1"
}
attendre_dialogue_sans_titre() {
    reessayer dialogue_sans_titre
}
attendre_disparition_id() {
    reessayer cachee "$1"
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
    infos_fenetre "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
        /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}'
}

# Reading a dialog, as a person does, while every timer the program arms meanwhile has its turn:
# held longer than the longest (the send's 500 ms progress window; the QUIT of a send whose
# outcome is up waits 2 s at most for its answer). A hold, not a wait: nothing is awaited.
GARDER_DIALOGUE=1
GARDER_ISSUE=2
garder_ouverte() {
    sleep "$1"
}

# OCR. What a person sees of window $1, or with "menu" of the screen around the composer (where
# its menus and their lists open), enlarged five times; ORIGINE is where it starts on the screen.
# The picture is cut from the root window, which is always there: `import -window ID` on a
# window that has just gone (a dialog that closes by itself) asks for a click on another one
# instead, and waits for it for ever.
ECHELLE=5
# ImageMagick on a few cores when they are free (the same picture, in a third of the time); its
# waiting threads sleep instead of spinning.
retoucher() {
    OMP_THREAD_LIMIT=4 OMP_WAIT_POLICY=PASSIVE convert "$@"
}
photographier() {
    cible="$1"
    [ "$cible" = menu ] && cible="$composer"
    set -- $(geometrie "$cible")
    [ $# = 4 ] || return 1
    ORIGINE="$1 $2"
    import -window root -crop "$3x$4+$1+$2" +repage "$TRAVAIL/ecran-brut.png" 2>/dev/null ||
        return 1
    retoucher "$TRAVAIL/ecran-brut.png" -colorspace Gray -filter Lanczos \
        -resize $((ECHELLE * 100))% -sharpen 0x1 "$TRAVAIL/ecran-1.png"
    rm -f "$TRAVAIL/ecran-2.png"
}

# One reading of the last photograph, in French: $1 is picture:layout, 1 as drawn or 2 without
# underlines, 11 scattered words (menus, buttons) or 3 a page. Options follow.
PASSES="1:11 1:3 2:11 2:3"
dechiffrer() {
    passe="$1"
    shift
    # The picture without the underlines of the captions, made when first needed: tesseract
    # reads underlined text badly.
    [ "${passe%%:*}" = 2 ] && ! [ -f "$TRAVAIL/ecran-2.png" ] &&
        retoucher "$TRAVAIL/ecran-1.png" \( +clone -threshold 50% -negate \
            -morphology open rectangle:40x1 \) -compose plus -composite "$TRAVAIL/ecran-2.png"
    tesseract "$TRAVAIL/ecran-${passe%%:*}.png" - -l fra --psm "${passe#*:}" "$@" 2>/dev/null
}

# Window $1 shows each of the texts that follow; a few tries while it draws. The scripts that
# read the program through at-spi (tests/e2e_accessible.sh) keep lire_a_l_ecran for what is
# about the drawing itself: captions drawn whole, in French.
voir() {
    lire_a_l_ecran "$@"
}
lire_a_l_ecran() {
    fenetre_vue="$1"
    shift
    essai=0
    while [ $essai -lt 3 ]; do
        photographier "$fenetre_vue" || return 1
        texte=""
        for passe in $PASSES; do
            texte="$texte $(dechiffrer "$passe" | tr '\n' ' ' | tr -s ' ')"
            manque=""
            for attendu in "$@"; do
                printf '%s' "$texte" | grep -qF -- "$attendu" || manque="$attendu"
            done
            [ -z "$manque" ] && return 0
        done
        essai=$((essai + 1))
        sleep 0.3
    done
    echo "lu: $texte" >&2
    echo "« $manque » n'est pas à l'écran" >&2
    return 1
}

# No pointer button down, as the X server sees it. A click into a program's window goes first to
# the window manager (its grab decides the focus) and only reaches the program once the window
# manager lets it through; until then the button still counts as down, while keys already go to
# the field that had the focus before.
boutons_relaches() {
    /usr/bin/python3 -c 'import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(1)
fenetres = [ctypes.c_ulong() for _ in range(2)]
positions = [ctypes.c_int() for _ in range(4)]
masque = ctypes.c_uint()
x.XQueryPointer(d, x.XDefaultRootWindow(d), *[ctypes.byref(v) for v in fenetres + positions],
                ctypes.byref(masque))
x.XCloseDisplay(d)
sys.exit(1 if masque.value & 0x1F00 else 0)'
}

# The pointer moved to $1 $2, there as the server sees it before a button goes down (xdotool's
# own --sync waits for ever when it is there already).
pointeur_en() {
    xdotool getmouselocation 2>/dev/null | grep -q "^x:$1 y:$2 "
}
amener_pointeur() {
    xdotool mousemove "$1" "$2"
    reessayer pointeur_en "$1" "$2"
}

# A real click of the left button where the pointer is, back once the program has it: what is
# typed next goes where the click put the focus.
cliquer_ici() {
    xdotool click 1
    reessayer boutons_relaches || echo "le clic n'est pas arrivé au programme" >&2
}

# A real pointer click on the word $2 as read in window $1 (or "menu"); what the edges of a
# button or a focus line add around the word is not counted. cliquer_apres clicks $3 pixels
# right of the end of the first word that holds $2: in the field beside a caption.
cliquer_sur() {
    cliquer_mot "$1" "$2" exact
}
cliquer_apres() {
    cliquer_mot "$1" "$2" "$3"
}
cliquer_mot() {
    essai=0
    while [ $essai -lt 3 ]; do
        photographier "$1" || return 1
        for passe in $PASSES; do
            position="$(dechiffrer "$passe" tsv | awk -F'\t' -v m="$2" -v mode="$3" -v e=$ECHELLE \
                -v ox="${ORIGINE% *}" -v oy="${ORIGINE#* }" \
                '{ w = $12; gsub(/^[^[:alnum:]]+|[^[:alnum:]]+$/, "", w) }
                 mode == "exact" && w == m {
                     printf "%d %d", ox + ($7 + $9 / 2) / e, oy + ($8 + $10 / 2) / e; exit }
                 mode != "exact" && index(w, m) > 0 {
                     printf "%d %d", ox + ($7 + $9) / e + mode, oy + ($8 + $10 / 2) / e; exit }')"
            if [ -n "$position" ]; then
                amener_pointeur $position || echo "le pointeur ne va pas en $position" >&2
                cliquer_ici
                return 0
            fi
        done
        essai=$((essai + 1))
        sleep 0.3
    done
    echo "« $2 » introuvable à l'écran" >&2
    return 1
}

# The program is still running and its composer window on screen.
vivant() {
    kill -0 "$PID" 2>/dev/null || echec "le programme s'est arrêté"
    visible "$composer" || echec "la fenêtre de composition a disparu"
}

# A menu or a drop-down list of the program is on screen.
menu_ouvert() {
    geometrie_menu >/dev/null
}
sans_menu() {
    ! menu_ouvert
}
# Prints "x y width height" of the menu or list open.
geometrie_menu() {
    for id in $(xdotool search --onlyvisible --classname clientmail 2>/dev/null); do
        xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null |
            grep -qE "_NET_WM_WINDOW_TYPE_(DROPDOWN_MENU|POPUP_MENU|COMBO)" &&
            geometrie "$id" && return 0
    done
    return 1
}
# A real click on the item $2 of the menu (or list) open over window $1, found through at-spi
# (tests/e2e_accessible.sh) within the menu's window.
cliquer_article() {
    zone="$(reessayer geometrie_menu)" || return 1
    position="$(accessible "$1" article $zone "$2")" || return 1
    amener_pointeur $position || echo "le pointeur ne va pas en $position" >&2
    cliquer_ici
}
# Waits for a menu (or a list) to open, or for the one open to close.
attendre_menu() {
    reessayer menu_ouvert
}
attendre_sans_menu() {
    reessayer sans_menu
}

# Window $1 has the keyboard's focus.
a_le_focus() {
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$(printf '%d' "$1")" ]
}
# Window $1 stands still where the window manager put it: shown again after it was put away,
# it moves there in steps (openbox's animation), and a click on its frame meanwhile goes astray.
immobile() {
    avant="$(geometrie "$1")"
    sleep 0.05
    [ -n "$avant" ] && [ "$(geometrie "$1")" = "$avant" ]
}
# Gives the composer window the focus, as a click on its title would.
activer() {
    timeout 5 xdotool windowactivate --sync "$1" 2>/dev/null ||
        timeout 5 xdotool windowfocus --sync "$1"
    reessayer a_le_focus "$1" || echo "la fenêtre $1 n'a pas le focus" >&2
    reessayer immobile "$1" || echo "la fenêtre $1 ne s'arrête pas" >&2
}

# Starts the program and waits for its composer window (COMPOSER), given the focus.
demarrer_composer() {
    demarrer
    composer=$(attendre_fenetre "Client Mail ~Quillow's Production") || echec "pas de fenêtre"
    activer "$composer"
}

# The quit confirmation $1 is read a while, then "Oui" clicked: the program exits with status 0.
repondre_oui() {
    garder_ouverte $GARDER_DIALOGUE
    voir "$1" "vouloir quitter" || echec "la confirmation ne montre pas sa question"
    cliquer_sur "$1" "Oui" || echec "pas de bouton Oui"
    attendre_fin || echec "le programme ne s'est pas arrêté après Oui"
    [ "$STATUT" = 0 ] || echec "statut de sortie $STATUT"
}

# Quits the way a person does: the window's close button, then the confirmation's "Oui".
quitter_par_oui() {
    fermer_composer
    boite=$(attendre_fenetre "Quitter") || echec "pas de confirmation après le bouton de fermeture"
    repondre_oui "$boite"
}

# A click on the close button of the composer's title bar (the window manager's).
fermer_composer() {
    set -- $(geometrie "$composer")
    # It sits at the right end of the title bar, above the window.
    xdotool mousemove $(($1 + $3 - 12)) $(($2 - 10)) click 1
}

# Starts the tests' relay (tests/ui/relais.py, options in $@) on a free port: RELAIS_PORT, and
# RELAIS_DOSSIER where it keeps each message. It stops with the script.
relais_demarrer() {
    RELAIS_DOSSIER="$TRAVAIL/relais"
    mkdir -p "$RELAIS_DOSSIER"
    mkfifo "$TRAVAIL/relais.entree"
    /usr/bin/python3 "$SRC/tests/ui/relais.py" "$RELAIS_DOSSIER" "$@" \
        <"$TRAVAIL/relais.entree" >"$TRAVAIL/relais.port" &
    RELAIS=$!
    # Its input stays open as long as this script runs.
    exec 7>"$TRAVAIL/relais.entree"
    i=0
    while ! [ -s "$TRAVAIL/relais.port" ] && [ $i -lt 100 ]; do
        sleep 0.05
        i=$((i + 1))
    done
    RELAIS_PORT="$(head -n 1 "$TRAVAIL/relais.port")"
    [ -n "$RELAIS_PORT" ] || echec "le relais des tests ne démarre pas"
}

# A loopback port nobody listens on, in PORT_FERME: a connection to it is refused. It stays bound
# (never listening) while the script runs, so that no test beside this one is given it.
reserver_port_ferme() {
    /usr/bin/python3 -c 'import signal, socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
signal.pause()' </dev/null >"$TRAVAIL/port_ferme" &
    AUXILIAIRES="$AUXILIAIRES $!"
    reessayer test -s "$TRAVAIL/port_ferme" || echec "pas de port fermé"
    PORT_FERME="$(head -n 1 "$TRAVAIL/port_ferme")"
}

# In window $1, a click in the field beside the caption word $2 (100 pixels past its end: beyond
# the caption's padding, inside the field), everything in it selected, $3 typed.
# The click is the program's before the keys (cliquer_ici), and X delivers them in order.
ecrire_dans() {
    cliquer_apres "$1" "$2" 100 || return 1
    xdotool key ctrl+a
    xdotool type --delay 30 "$3"
}

# A click on "Envoyer" in the composer; once the outcome dialog shows, it is read for
# GARDER_ISSUE seconds. Prints the dialog's id.
envoyer_et_lire() {
    cliquer_sur "$composer" "Envoyer" || return 1
    issue=$(attendre_dialogue_sans_titre) || {
        echo "pas de dialogue d'issue" >&2
        return 1
    }
    garder_ouverte $GARDER_ISSUE
    echo "$issue"
}
