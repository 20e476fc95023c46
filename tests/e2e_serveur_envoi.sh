#!/bin/sh
# From a fresh home to a message delivered through the person's own server, with the pointer
# and the keyboard: relais.conf holds only the certificates to trust; "Configuration" →
# "Serveur d'envoi…", the address typed, the lookup fills the server from the provider table
# (one of the user's, naming the test relay), "Tester" tells what the server offers,
# "Appliquer"; relais.conf has the settings and
# still its `ca`. "Envoyer" asks for the password, and aiosmtpd receives the message over
# STARTTLS after a login. Screenshots of the dialog's states are left in $CLIENTMAIL_CAPTURES
# when set. Run inside with_keyring.sh (its own home, bus and keyring) and with_display.sh.
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/e2e_accessible.sh"

MOT_DE_PASSE="mdp-de-test"
ADRESSE="moi@essai.exemple"

mkdir "$TRAVAIL/certificats"
sh "$SRC/tests/smtp/certificats.sh" "$TRAVAIL/certificats" >/dev/null 2>&1 ||
    echec "pas de certificats de test"
mkdir "$TRAVAIL/smtp"
mkfifo "$TRAVAIL/smtp.entree"
CLIENTMAIL_TEST_MOT_DE_PASSE="$MOT_DE_PASSE" /usr/bin/python3 "$SRC/tests/smtp/serveur_aiosmtpd.py" \
    "$TRAVAIL/smtp" --starttls "$TRAVAIL/certificats/valide.pem" "$TRAVAIL/certificats/serveur.key" \
    --auth PLAIN,LOGIN --utilisateur "$ADRESSE" --exiger-auth \
    <"$TRAVAIL/smtp.entree" >"$TRAVAIL/smtp.port" &
RELAIS=$!
exec 8>"$TRAVAIL/smtp.entree"
reessayer test -s "$TRAVAIL/smtp.port" || echec "aiosmtpd ne démarre pas"
PORT="$(head -n 1 "$TRAVAIL/smtp.port")"

conf="${XDG_CONFIG_HOME:-$HOME/.config}/clientmail/relais.conf"
mkdir -p "$(dirname "$conf")"
printf '[relais]\nca = %s\n' "$TRAVAIL/certificats/ca.pem" >"$conf"
table="${XDG_DATA_HOME:-$HOME/.local/share}/clientmail/fournisseurs.conf"
mkdir -p "$(dirname "$table")"
printf '[Essai]\ndomaines=essai.exemple\nhote=localhost\nport=%s\nsecurite=starttls\n' "$PORT" \
    >"$table"

demarrer_composer
cliquer_sur "$composer" "Configuration" menu || echec "pas de menu Configuration"
cliquer_article "$composer" "Serveur d'envoi…" || echec "pas d'entrée « Serveur d'envoi… »"
boite=$(attendre_fenetre "Serveur d'envoi") || echec "la boîte ne s'ouvre pas"
garder_ouverte $GARDER_DIALOGUE
voir "$boite" "Votre adresse e-mail" "Serveur" "Port" "Identifiant" "STARTTLS" ||
    echec "la boîte ne montre pas ses champs"
capturer 1-vide
ecrire_dans "$boite" "Votre adresse e-mail" "$ADRESSE" || echec "pas de champ pour l'adresse"
xdotool key Tab
garder_ouverte $GARDER_DIALOGUE
voir "$boite" "Réglages trouvés" "localhost" || echec "la recherche ne remplit pas"
accessible "$boite" valeur text "Port" "$PORT" >/dev/null ||
    echec "la recherche ne remplit pas le port"
capturer 2-trouve
cliquer_sur "$boite" "Tester" || echec "pas de bouton Tester"
garder_ouverte $GARDER_DIALOGUE
voir "$boite" "STARTTLS" "vérifié" "LOGIN" || echec "le test ne dit pas ce que le serveur offre"
capturer 3-teste
cliquer_sur "$boite" "Appliquer" || echec "pas de bouton Appliquer"
attendre_disparition_id "$boite" || echec "la boîte reste ouverte après Appliquer"
vivant
for ligne in "hote=localhost" "port=$PORT" "securite=starttls" "utilisateur=$ADRESSE" \
    "ca=$TRAVAIL/certificats/ca.pem"; do
    grep -qxF "$ligne" "$conf" || echec "relais.conf sans « $ligne » : $(cat "$conf")"
done
# The address lives in usr.txt, the quick configuration's file, and nowhere else.
grep -q "^expediteur" "$conf" && echec "relais.conf garde une copie de l'adresse : $(cat "$conf")"
[ "$(cat "$TRAVAIL/usr.txt")" = "$ADRESSE" ] || echec "usr.txt ne contient pas l'adresse"
[ "$(stat -c %a "$conf")" = 600 ] || echec "relais.conf lisible par d'autres"

ecrire_dans "$composer" "Destinataire" "marie.dupont@example.org" ||
    echec "pas de champ destinataire"
cliquer_sur "$composer" "Envoyer" || echec "pas de bouton Envoyer"
mdp=$(attendre_fenetre "Mot de passe") || echec "le mot de passe n'est pas demandé"
garder_ouverte $GARDER_DIALOGUE
voir "$mdp" "$ADRESSE" "localhost" || echec "la demande ne nomme pas le compte"
xdotool type --delay 30 "$MOT_DE_PASSE"
xdotool key Return
issue=$(attendre_dialogue_sans_titre) || echec "l'envoi ne dit pas son issue"
garder_ouverte $GARDER_ISSUE
vivant
voir "$issue" "succes" || echec "le dialogue ne dit pas le succès"
cliquer_sur "$issue" "Valider" || echec "pas de bouton Valider"
attendre_disparition_id "$issue" || echec "le dialogue reste ouvert après Valider"

[ -f "$TRAVAIL/smtp/1.raw" ] || echec "aiosmtpd n'a pas reçu le message"
grep -q "marie.dupont@example.org" "$TRAVAIL/smtp/1.rcpt_tos" || echec "mauvais destinataire"
[ "$(cat "$TRAVAIL/smtp/1.mail_from")" = "$ADRESSE" ] ||
    echec "expéditeur: $(cat "$TRAVAIL/smtp/1.mail_from")"
grep -q "TLS" "$TRAVAIL/smtp/1.tls" || echec "le message n'a pas été chiffré"
grep -q "$ADRESSE" "$TRAVAIL/smtp/1.auth" || echec "pas de connexion avec l'identifiant"
grep -rqF "$MOT_DE_PASSE" "$conf" "$TRAVAIL/stdout" "$TRAVAIL/stderr" &&
    echec "le mot de passe apparaît dans un fichier"
quitter_par_oui
echo "ok: serveur choisi dans la boîte, relais.conf écrit avec son ca, message remis en STARTTLS après connexion"
