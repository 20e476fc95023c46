#!/bin/sh
# Files dragged from another program onto the composer, as from a file manager: a GTK 3 window
# (tests/source_fichiers.py, another X client) offers two files, one with a long name beyond
# ASCII, as text/uri-list; the pointer takes them there with its button down and lets them go
# on the message's text. The row lists them and the status bar says the total. A folder let go
# on the window is refused, the dialog saying why, read a while; the files stay. The message
# then goes, with real clicks and keys, through aiosmtpd, and the parts of what it stored are
# the files, byte for byte, under their names (Python's email package, tests/message/
# lire_pieces.py). The windows are read through at-spi. Run inside with_keyring.sh (a D-Bus
# session, where the accessibility bus starts) and with_display.sh.
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/e2e_accessible.sh"

# Each dialog is read longer than the longest timer the program arms meanwhile: the draft's
# pause of 2 s after typing or attaching, which starts again once a dialog closes.
LIRE=3

# aiosmtpd, on descriptor 8 (the program keeps none of 7, 8, 9).
mkdir "$TRAVAIL/recu"
mkfifo "$TRAVAIL/smtp.entree"
/usr/bin/python3 "$SRC/tests/smtp/serveur_aiosmtpd.py" "$TRAVAIL/recu" \
    <"$TRAVAIL/smtp.entree" >"$TRAVAIL/smtp.port" &
AUXILIAIRES="$!"
exec 8>"$TRAVAIL/smtp.entree"
reessayer test -s "$TRAVAIL/smtp.port" || echec "aiosmtpd ne démarre pas"
export CLIENTMAIL_RELAY="127.0.0.1:$(head -n 1 "$TRAVAIL/smtp.port")"

FICHIERS="$TRAVAIL/fichiers"
mkdir -p "$FICHIERS/Photos de l'été"
PREMIER="$FICHIERS/Compte rendu de la réunion du conseil d'école — décembre.pdf"
SECOND="$FICHIERS/notes.txt"
head -c 150001 /dev/urandom >"$PREMIER"
printf 'Liste des courses\n.\n' >"$SECOND"

# The other program, on descriptor 9; what it says goes to source.sortie.
mkfifo "$TRAVAIL/source.entree"
# Another toolkit, off the accessibility bus: the script reads the program alone there.
env -u GTK_MODULES NO_AT_BRIDGE=1 /usr/bin/python3 "$SRC/tests/source_fichiers.py" \
    "$PREMIER:$SECOND" "$FICHIERS/Photos de l'été" \
    <"$TRAVAIL/source.entree" >"$TRAVAIL/source.sortie" 2>"$TRAVAIL/source.erreurs" &
AUXILIAIRES="$AUXILIAIRES $!"
exec 9>"$TRAVAIL/source.entree"
reessayer grep -q "^zone 2 " "$TRAVAIL/source.sortie" ||
    echec "la source des fichiers ne s'ouvre pas"
# The middle of area $1 of the source.
milieu_zone() {
    awk -v n="$1" '$1 == "zone" && $2 == n { print int($3 + $5 / 2), int($4 + $6 / 2) }' \
        "$TRAVAIL/source.sortie"
}
# The source said $1 (a line), $2 times at least.
source_dit() {
    [ "$(grep -c "^$1\$" "$TRAVAIL/source.sortie")" -ge "$2" ]
}

demarrer_composer

# Area $1 of the source dragged to $2 $3 with the pointer, as a person does: the button down,
# a few steps to start the drag, the way to the window, held there until the window takes the
# files, then let go; it ends once the source is told the drop is over.
glisser() {
    set -- "$1" "$2" "$3" $(milieu_zone "$1")
    amener_pointeur "$4" "$5" || return 1
    xdotool mousedown 1
    for pas in 4 8 16 24; do
        amener_pointeur $(($4 + pas)) $(($5 + pas)) || return 1
    done
    reessayer source_dit "debut $1" 1 || { echo "le glisser ne commence pas" >&2; return 1; }
    acceptes=$(grep -c "^accepte$" "$TRAVAIL/source.sortie")
    amener_pointeur $((($4 + $2) / 2)) $((($5 + $3) / 2)) || return 1
    amener_pointeur "$2" "$3" || return 1
    amener_pointeur $(($2 + 3)) $(($3 + 3)) || return 1
    reessayer source_dit accepte $((acceptes + 1)) ||
        { echo "la fenêtre ne prend pas les fichiers" >&2; xdotool mouseup 1; return 1; }
    xdotool mouseup 1
    reessayer source_dit "fin $1" 1 || {
        echo "le dépôt ne finit pas; la source a dit :" >&2
        cat "$TRAVAIL/source.sortie" "$TRAVAIL/source.erreurs" >&2
        return 1
    }
}

# The two files, let go on the message's text (which takes text otherwise).
set -- $(accessible "$composer" position text "Sujet") || echec "pas de corps du message"
glisser 1 "$1" "$2" || echec "les deux fichiers ne sont pas déposés"
voir "$composer" "Compte rendu de la réunion" "notes.txt" "Total :" \
    "Pièces jointes : 2 fichiers, 150,0 ko au total." || echec "les fichiers ne sont pas listés"
voir "$composer" "Veuillez saisir votre sujet !!" || echec "le texte du message a changé"
accessible "$composer" position "push button" "Retirer notes.txt" >/dev/null ||
    echec "pas de bouton « Retirer notes.txt »"
capturer glisser-deposer-deux-fichiers
vivant

# A folder, let go beside the fields: refused, with the reason.
set -- $(accessible "$composer" position label "Objet :") || echec "pas de légende Objet"
glisser 2 $(($1 - 40)) "$2" || echec "le dossier n'est pas déposé"
boite=$(attendre_fenetre "Fichier non joint") || echec "pas de refus du dossier"
voir "$boite" "« Photos de l'été » est un dossier" || echec "le refus ne dit pas pourquoi"
capturer glisser-deposer-refus
garder_ouverte $LIRE
vivant
cliquer_sur "$boite" "Valider" || echec "pas de bouton Valider au refus"
attendre_disparition_id "$boite" || echec "le refus reste ouvert après Valider"
voir "$composer" "Pièces jointes : 2 fichiers" "notes.txt" ||
    echec "les fichiers joints ont changé"

# Sent, with a click on Envoyer.
ecrire_dans "$composer" "Destinataire" "marie@example.org" || echec "pas de champ Destinataire"
cliquer_sur "$composer" "Envoyer" || echec "pas de bouton Envoyer"
issue=$(attendre_dialogue_sans_titre) || echec "l'envoi ne dit pas son issue"
garder_ouverte $LIRE
vivant
voir "$issue" "Email envoyé avec succes" || echec "l'envoi n'a pas réussi"
cliquer_sur "$issue" "Valider" || echec "pas de bouton Valider à l'issue"
attendre_disparition_id "$issue" || echec "l'issue reste ouverte après Valider"

# What the relay stored, read as a mail reader does: the text, then each file, whole.
[ -f "$TRAVAIL/recu/1.raw" ] || echec "aiosmtpd n'a pas reçu le message"
/usr/bin/python3 "$SRC/tests/message/lire_pieces.py" "$TRAVAIL/recu/1.raw" >"$TRAVAIL/lu" ||
    echec "le message reçu ne se lit pas"
attendu() {
    nom_hex="$(basename "$1" | tr -d '\n' | od -An -tx1 | tr -d ' \n')"
    printf 'piece %s %s attachment %s\n' "$nom_hex" "$2" "$(sha256sum "$1" | cut -d' ' -f1)"
}
{
    echo "defauts 0"
    echo "type multipart/mixed"
    attendu "$PREMIER" application/pdf
    attendu "$SECOND" text/plain
} >"$TRAVAIL/attendu"
grep -v "^texte " "$TRAVAIL/lu" | diff "$TRAVAIL/attendu" - >&2 ||
    echec "les parties du message ne sont pas les fichiers"
vivant
quitter_par_oui
echo "ok: deux fichiers glissés depuis un autre programme, un dossier refusé," \
    "le message remis avec les deux fichiers entiers"
