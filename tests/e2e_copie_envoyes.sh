#!/bin/sh
# The copy of what was sent, as a person meets it, against real servers: aiosmtpd takes the
# mail (no login), Debian's Dovecot receives the copy over TLS under a receiving login of its
# own ("Identifiant IMAP"), whose password only the keyring knows. A message typed and sent:
# the outcome is read, then the status bar says the copy is in "Éléments envoyés". With Dovecot
# stopped, a second send still succeeds, and the status bar says the copy could not be made and
# that the record of sent messages keeps it. Dovecot back, "Fichier → Messages envoyés…" opened
# from the keyboard: every field and column named, the rows (newest first) with recipient,
# subject and what became of the copy; "Réessayer la copie" makes the failed one, "Réutiliser"
# puts the first message back in the composer. Dovecot's folder then holds both, once each,
# \Seen, byte for byte the record's files, which Python's mailbox.Maildir reads with the same
# bytes. Read through at-spi; run inside with_keyring.sh and with_display.sh. Screenshots of the
# status bar's news and of the window are left in $CLIENTMAIL_CAPTURES when set.
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/e2e_accessible.sh"

# Each dialog is read longer than the longest timer the program arms meanwhile: the draft's
# pause of 2 s after typing.
LIRE=2.5
UTILISATEUR="moi@exemple.fr"
EXPEDITEUR="moi@exemple.fr"
ENVOYES="$XDG_DATA_HOME/clientmail/envoyes"

# Dovecot drops its rights to a user who cannot enter the script's own folder.
DOVECOT="$(mktemp -d /tmp/clientmail-e2e-dovecot-XXXXXX)"
DOVECOT_PID=""
arreter_dovecot() {
    [ -n "$DOVECOT_PID" ] || return 0
    kill "$DOVECOT_PID" 2>/dev/null
    wait "$DOVECOT_PID" 2>/dev/null
    DOVECOT_PID=""
}
trap 'arreter_dovecot; rm -rf "$DOVECOT"; nettoyer' EXIT

# A loopback port that takes connections, or none ("ferme").
ecoute() {
    /usr/bin/python3 -c 'import socket, sys
try:
    socket.create_connection((sys.argv[1], int(sys.argv[2])), 1).close()
except OSError:
    sys.exit(1)' "$@"
}
ferme() {
    ! ecoute "$@"
}

mkdir "$TRAVAIL/certificats"
sh "$SRC/tests/smtp/certificats.sh" "$TRAVAIL/certificats" >/dev/null 2>&1 ||
    echec "pas de certificats de test"
CA="$TRAVAIL/certificats/ca.pem"

# Dovecot's password, never printed: the keyring and lire_envoyes.py read it from its file.
/usr/bin/python3 -c 'import secrets; print(secrets.token_urlsafe(12), end="")' \
    >"$DOVECOT/mot_de_passe"
# Two free ports in a row (TLS, then clear), the second also free at 127.0.0.2.
PORT_IMAP="$(/usr/bin/python3 -c 'import socket
for _ in range(50):
    a, b, c = socket.socket(), socket.socket(), socket.socket()
    try:
        a.bind(("127.0.0.1", 0))
        p = a.getsockname()[1]
        b.bind(("127.0.0.1", p + 1))
        c.bind(("127.0.0.2", p + 1))
        print(p)
        break
    except OSError:
        pass
    finally:
        a.close(), b.close(), c.close()')"
[ -n "$PORT_IMAP" ] || echec "pas de ports libres pour Dovecot"
demarrer_dovecot() {
    sh "$SRC/tests/imap/dovecot.sh" "$DOVECOT" "$PORT_IMAP" "$TRAVAIL/certificats" \
        </dev/null >/dev/null 2>&1 &
    DOVECOT_PID=$!
    reessayer ecoute 127.0.0.1 "$PORT_IMAP" || {
        cat "$DOVECOT/dovecot.log" >&2
        echec "Dovecot ne démarre pas"
    }
}
demarrer_dovecot

# aiosmtpd, on descriptor 8 (the program keeps none of 7, 8, 9).
mkdir "$TRAVAIL/recu"
mkfifo "$TRAVAIL/smtp.entree"
/usr/bin/python3 "$SRC/tests/smtp/serveur_aiosmtpd.py" "$TRAVAIL/recu" \
    <"$TRAVAIL/smtp.entree" >"$TRAVAIL/smtp.port" &
RELAIS=$!
exec 8>"$TRAVAIL/smtp.entree"
reessayer test -s "$TRAVAIL/smtp.port" || echec "aiosmtpd ne démarre pas"

conf="$XDG_CONFIG_HOME/clientmail/relais.conf"
mkdir -p "$(dirname "$conf")"
cat >"$conf" <<FIN
[relais]
hote=127.0.0.1
port=$(head -n 1 "$TRAVAIL/smtp.port")
securite=aucune
ca=$CA
imap_hote=127.0.0.1
imap_port=$PORT_IMAP
imap_securite=tls
imap_utilisateur=$UTILISATEUR
FIN
printf '%s\n' "$EXPEDITEUR" >"$TRAVAIL/usr.txt"
# The receiving login's password, stored in the keyring as another program would.
secret-tool store --label="Serveur IMAP de test" xdg:schema org.clientmail.Imap \
    hote 127.0.0.1 utilisateur "$UTILISATEUR" protocole imap <"$DOVECOT/mot_de_passe" ||
    echec "le trousseau ne garde pas le mot de passe"

# The status bar says $1, within the thirty seconds accessible.py waits.
statut_dit() {
    voir "$composer" "$1"
}

# Field $1 of the composer typed $2 with the keys.
taper() {
    ecrire_dans "$composer" "$1" "$2" || echec "« $1 » ne tient pas ce qui a été tapé"
}

# "Envoyer" clicked; the outcome read a while, the program alive, its success seen, closed.
envoyer() {
    cliquer_sur "$composer" "Envoyer" || echec "pas de bouton Envoyer"
    issue=$(attendre_dialogue_sans_titre) || echec "l'envoi ne dit pas son issue"
    garder_ouverte $LIRE
    vivant
    voir "$issue" "Email envoyé avec succes" || echec "l'envoi n'a pas réussi ($1)"
    cliquer_sur "$issue" "Valider" || echec "pas de bouton Valider"
    attendre_disparition_id "$issue" || echec "l'issue reste ouverte après Valider"
}

demarrer_composer

DEST1="marie@example.org"
OBJET1="Réunion de jeudi"
CORPS1="Bonjour Marie, à jeudi à l'école."
taper Destinataire "$DEST1"
taper Objet "$OBJET1"
taper Sujet "$CORPS1"
envoyer "premier"
statut_dit "Copie du message rangée dans « Éléments envoyés »." ||
    echec "la barre d'état ne dit pas la copie faite"

# Dovecot stopped: the send succeeds all the same, the copy's failure is told.
arreter_dovecot
reessayer ferme 127.0.0.1 "$PORT_IMAP" || echec "Dovecot ne s'arrête pas"
DEST2="paul@example.org"
OBJET2="Photos"
taper Destinataire "$DEST2"
taper Objet "$OBJET2"
taper Sujet "Les photos suivent."
envoyer "second"
# First what the copy became and where the message stays, then why: the line shows its start.
statut_dit "La copie dans « Envoyés » n'a pas pu être faite, le message reste dans « Messages envoyés… » : Connexion au serveur IMAP 127.0.0.1:$PORT_IMAP impossible" ||
    echec "la barre d'état ne dit pas la copie manquée, où reste le message, pourquoi"
capturer copie-manquee
[ "$(ls "$TRAVAIL/recu"/*.raw | wc -l)" = 2 ] || echec "aiosmtpd n'a pas reçu les deux messages"

demarrer_dovecot
# "Fichier → Messages envoyés…" from the keyboard: F10 opens "Fichier", its fourth entry.
xdotool key F10
attendre_menu || echec "F10 n'ouvre pas le menu Fichier"
xdotool key Down Down Down Down Return
boite=$(attendre_fenetre "Messages envoyés") || echec "« Messages envoyés » ne s'ouvre pas"
garder_ouverte $LIRE
vivant
LISTE="Messages envoyés, du plus récent"
# Line $1 of the list as last read: 1 its columns, then its rows.
ligne() {
    sed -n "$1p" "$TRAVAIL/liste"
}
accessible "$boite" nommes || echec "un objet de « Messages envoyés » n'a pas de nom"
accessible "$boite" tableau "$LISTE" "Échec" >"$TRAVAIL/liste" ||
    echec "la liste ne montre pas la copie manquée"
# Columns, then the newest first, selected: date, recipient, subject, the copy.
ligne 1 | grep -qxF "$(printf 'Date\tDestinataire\tObjet\tCopie dans « Envoyés »')" ||
    echec "colonnes : $(ligne 1)"
ligne 2 | grep -q "^> " || echec "le dernier envoyé n'est pas choisi : $(ligne 2)"
ligne 2 | grep -qF "$(printf '\t%s\t%s\tÉchec : ' "$DEST2" "$OBJET2")" ||
    echec "dernier envoyé : $(ligne 2)"
ligne 3 |
    grep -qF "$(printf '\t%s\t%s\tFaite (« Éléments envoyés »)' "$DEST1" "$OBJET1")" ||
    echec "premier envoyé : $(ligne 3)"
[ "$(wc -l <"$TRAVAIL/liste")" = 3 ] || echec "la liste n'a pas deux messages"
capturer messages-envoyes

# The failed one (selected: the newest) tried again; the window stays open.
cliquer_sur "$boite" "Réessayer la copie" || echec "« Réessayer la copie » ne prend pas de clic"
statut_dit "Copie du message rangée dans « Éléments envoyés »." ||
    echec "la barre d'état ne dit pas la copie réessayée"
accessible "$boite" tableau "$LISTE" >"$TRAVAIL/liste"
ligne 2 | grep -qF "$(printf '\t%s\tFaite (« Éléments envoyés »)' "$OBJET2")" ||
    echec "après « Réessayer la copie » : $(ligne 2)"
ligne 2 | grep -q "^> " || echec "le message réessayé n'est plus choisi : $(ligne 2)"
vivant

# The first one put back in the composer: the list given the keys by its caption's mnemonic,
# Down chooses it.
xdotool key alt+m
xdotool key Down
choisi_premier() {
    accessible "$boite" tableau "$LISTE" >"$TRAVAIL/liste" && ligne 3 | grep -q "^> "
}
reessayer choisi_premier || echec "Alt+M puis Bas ne choisit pas le premier envoyé : $(ligne 3)"
cliquer_sur "$boite" "Réutiliser" || echec "« Réutiliser » ne prend pas de clic"
attendre_disparition_id "$boite" || echec "« Messages envoyés » reste ouverte après Réutiliser"
vivant
accessible "$composer" valeur text Destinataire "$DEST1" >/dev/null ||
    echec "Réutiliser ne remet pas le destinataire : $(accessible "$composer" valeur text Destinataire)"
accessible "$composer" valeur text Objet "$OBJET1" >/dev/null ||
    echec "Réutiliser ne remet pas l'objet"
accessible "$composer" valeur text Sujet "$CORPS1" >/dev/null ||
    echec "Réutiliser ne remet pas le texte"

# Dovecot's folder of sent messages as a second program reads it, and the record as Python's
# mailbox.Maildir reads it: the same two messages, oldest first, each once, \Seen.
/usr/bin/python3 "$SRC/tests/imap/lire_envoyes.py" "$PORT_IMAP" "$CA" "$DOVECOT" ||
    echec "le dossier « Éléments envoyés » ne se lit pas"
/usr/bin/python3 - "$ENVOYES" "$DOVECOT/lu" <<'FIN' || echec "la copie n'est pas le message gardé"
import mailbox, os, sys
dossier, lu = sys.argv[1], sys.argv[2]
boite = mailbox.Maildir(dossier, factory=None, create=False)
attendu = bytearray()
noms = sorted(os.listdir(os.path.join(dossier, "cur")))
assert len(noms) == 2 and not os.listdir(os.path.join(dossier, "new")), noms
for nom in noms:  # unique names start with the time: oldest first
    cle = nom.split(":")[0]
    with open(os.path.join(dossier, "cur", nom), "rb") as f:
        octets = f.read()
    assert boite.get_bytes(cle) == octets, f"{nom} : mailbox.Maildir lit d'autres octets"
    assert boite.get_message(cle).get_flags() == "S", f"{nom} : drapeaux"
    attendu += b"%d \\Seen\n" % len(octets) + octets
with open(lu, "rb") as f:
    recu = f.read()
assert recu == bytes(attendu), "« Éléments envoyés » ne tient pas les messages gardés"
FIN
[ "$(stat -c %a "$ENVOYES")" = 700 ] || echec "le dossier des envoyés est lisible par d'autres"
grep -rqF "$(cat "$DOVECOT/mot_de_passe")" "$conf" "$TRAVAIL/stdout" "$TRAVAIL/stderr" \
    "$XDG_STATE_HOME" && echec "le mot de passe apparaît dans un fichier"
quitter_par_oui
echo "ok: copies dans « Éléments envoyés » de Dovecot, une manquée puis réessayée," \
    "Réutiliser, le dossier local lu par mailbox.Maildir"
