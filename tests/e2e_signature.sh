#!/bin/sh
# The signature as a person sets it: "Configuration → Signature…" clicked, two lines typed,
# saved with the dialog's mnemonic; the file is there (0600, UTF-8), the message being written
# shows it below "-- ", and the message the trial relay stores has that one "-- " line and the
# signature under it. The next start's new message has it once.
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/e2e_accessible.sh"

export XDG_CONFIG_HOME="$TRAVAIL/config"
unset CLIENTMAIL_RELAY CLIENTMAIL_SENDER
SIGNATURE="$XDG_CONFIG_HOME/clientmail/signature.txt"
COURRIER="$TRAVAIL/courrier"

# The trial relay of scripts/run, as it runs there.
/usr/bin/python3 "$SRC/scripts/relais_essai.py" --annonce "$TRAVAIL/port" "$COURRIER" </dev/null &
AUXILIAIRES="$!"
reessayer test -s "$TRAVAIL/port" || echec "le relais d'essai ne démarre pas"
export CLIENTMAIL_RELAY_ESSAI="127.0.0.1:$(cat "$TRAVAIL/port")"

demarrer_composer
cliquer_sur "$composer" "Configuration" menu || echec "pas de menu Configuration"
cliquer_article "$composer" "Signature…" || echec "pas d'entrée « Signature… »"
boite=$(attendre_fenetre "Signature") || echec "pas de dialogue Signature"
voir "$boite" "Texte ajouté à chaque nouveau message" "Annuler" "Enregistrer" ||
    echec "le dialogue ne montre pas ses textes"
# The field has the focus: typing goes there.
xdotool type --delay 30 "Jean Dupont"
xdotool key Return
xdotool type --delay 30 "Paris"
garder_ouverte $GARDER_DIALOGUE
voir "$boite" "Jean Dupont" "Paris" || echec "la signature tapée n'est pas dans le champ"
xdotool key alt+e
attendre_disparition_id "$boite" || echec "Alt+E n'enregistre pas"
vivant
[ "$(cat "$SIGNATURE")" = "Jean Dupont
Paris" ] || echec "fichier: $(cat "$SIGNATURE")"
[ "$(stat -c %a "$SIGNATURE")" = 600 ] || echec "mode $(stat -c %a "$SIGNATURE")"
voir "$composer" "Veuillez saisir" "Jean Dupont" "Paris" || echec "le message ne montre pas la signature"
echo "ok: signature enregistrée (0600) et montrée dans le message"

ecrire_dans "$composer" "Destinataire" "marie@exemple.fr" || echec "pas de champ destinataire"
issue=$(envoyer_et_lire) || echec "l'envoi ne dit pas son issue"
voir "$issue" "Email envoyé" || echec "l'envoi n'a pas réussi"
cliquer_sur "$issue" "Valider" || echec "pas de bouton Valider"
attendre_disparition_id "$issue" || echec "le dialogue reste ouvert"
message=$(ls "$COURRIER"/*.eml 2>/dev/null | head -1)
[ -n "$message" ] || echec "le relais d'essai n'a rien gardé"
/usr/bin/python3 - "$message" <<'FIN' || echec "message gardé: $(cat "$message")"
import email, email.policy, sys
m = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=email.policy.default)
lignes = m.get_content().rstrip("\r\n").splitlines()
assert lignes.count("-- ") == 1, lignes
i = lignes.index("-- ")
assert lignes[i + 1:] == ["Jean Dupont", "Paris"], lignes
assert lignes[0] == "Veuillez saisir votre sujet !!", lignes
FIN
echo "ok: le message gardé par le relais d'essai a une ligne « -- » et la signature dessous"

quitter_par_oui
demarrer_composer
voir "$composer" "Veuillez saisir" "Jean Dupont" "Paris" || echec "pas de signature au démarrage"
[ "$(accessible "$composer" valeur text "Sujet" | grep -c 'Jean Dupont')" = 1 ] ||
    echec "la signature n'est pas là une fois"
quitter_par_oui
echo "ok: le message neuf du démarrage suivant a la signature, une fois"
