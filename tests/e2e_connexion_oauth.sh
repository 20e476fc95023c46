#!/bin/sh
# Sending with a Microsoft account, as a person meets it, with the real program, its keyring and
# the desktop's browser: relais.conf says `authentification = oauth2` for a provider of the
# user's providers file whose endpoints are the tests' authorization server; the relay (aiosmtpd)
# takes only tokens, checked with that server. The message is typed, "Envoyer" clicked; the
# window "Connexion à Microsoft" is read for several seconds while the browser stand-in (the
# session's handler of https links) sits on the provider's page, then the person is done there:
# the window closes by itself and the message leaves, by token. A second send opens no browser;
# the program started again takes its refresh token from the keyring and opens none either.
# Once the person withdrew the access at the provider, the next start asks to sign in again,
# saying why; "Annuler" there is told in French and the program goes on; the next send is
# signed in from another device, with the code and the address the window shows. The windows
# are read through at-spi, and answered with real clicks and keys. No token shows in any
# output, file or byte the relay got before TLS. Screenshots of the sign-in window and of each
# outcome are left in $CLIENTMAIL_CAPTURES when set.
# Run inside with_keyring.sh (its own home, bus and keyring) and with_display.sh.
. "$(dirname "$0")/e2e_lib.sh"

ADRESSE="moi@outlook.fr"
TITRE="Connexion à Microsoft"
# A person's pace: each window is read longer than the longest timer the program arms
# meanwhile. That is the draft's pause of 2 s after typing, which starts again once a dialog
# closes; in the sign-in window, the code's poll each second; an outcome dialog, read
# GARDER_ISSUE seconds, comes after the send's own timers are gone.
LIRE=3

# The windows read through at-spi, answered with real clicks and keys (tests/e2e_accessible.sh).
. "$(dirname "$0")/e2e_accessible.sh"

mkdir "$TRAVAIL/certificats"
sh "$SRC/tests/smtp/certificats.sh" "$TRAVAIL/certificats" >/dev/null 2>&1 ||
    echec "pas de certificats de test"
CA="$TRAVAIL/certificats/ca.pem"

# The authorization server, on descriptor 9 (the program keeps none of 7, 8, 9).
mkfifo "$TRAVAIL/autorisation.entree"
/usr/bin/python3 "$SRC/tests/oauth/serveur_oauth.py" "$TRAVAIL" \
    "$TRAVAIL/certificats/valide.pem" "$TRAVAIL/certificats/serveur.key" \
    --utilisateur "$ADRESSE" <"$TRAVAIL/autorisation.entree" >"$TRAVAIL/autorisation.port" &
AUXILIAIRES="$!"
exec 9>"$TRAVAIL/autorisation.entree"
reessayer test -s "$TRAVAIL/autorisation.port" || echec "le serveur d'autorisation ne démarre pas"
BASE="https://127.0.0.1:$(head -n 1 "$TRAVAIL/autorisation.port")"

# The relay, on descriptor 8.
mkdir "$TRAVAIL/smtp"
mkfifo "$TRAVAIL/smtp.entree"
/usr/bin/python3 "$SRC/tests/oauth/relais_oauth.py" "$TRAVAIL/smtp" \
    --starttls "$TRAVAIL/certificats/valide.pem" "$TRAVAIL/certificats/serveur.key" \
    --auth XOAUTH2 --introspection "$BASE/introspection" "$CA" \
    <"$TRAVAIL/smtp.entree" >"$TRAVAIL/smtp.port" &
RELAIS=$!
exec 8>"$TRAVAIL/smtp.entree"
reessayer test -s "$TRAVAIL/smtp.port" || echec "le relais ne démarre pas"
PORT="$(head -n 1 "$TRAVAIL/smtp.port")"

conf="$XDG_CONFIG_HOME/clientmail/relais.conf"
mkdir -p "$(dirname "$conf")"
cat >"$conf" <<FIN
[relais]
hote = 127.0.0.1
port = $PORT
securite = starttls
ca = $CA
utilisateur = $ADRESSE
expediteur = $ADRESSE
authentification = oauth2
oauth2_fournisseur = Essai
oauth2_client_id = client-de-test
FIN
mkdir -p "$XDG_DATA_HOME/clientmail" "$XDG_DATA_HOME/applications"
cat >"$XDG_DATA_HOME/clientmail/fournisseurs.conf" <<FIN
[Essai]
hote=127.0.0.1
oauth2_nom=Microsoft
oauth2_autorisation=$BASE/autoriser
oauth2_jeton=$BASE/jeton
oauth2_appareil=$BASE/appareil
oauth2_portee=https://outlook.office.com/SMTP.Send offline_access
oauth2_mecanisme=XOAUTH2
FIN

# The browser stand-in is the session's browser; it waits on the provider's page until the
# person is done there (FEU appears).
cat >"$XDG_DATA_HOME/applications/navigateur-essai.desktop" <<FIN
[Desktop Entry]
Type=Application
Name=Navigateur d'essai
Exec=/usr/bin/python3 $SRC/tests/oauth/navigateur.py %u
MimeType=x-scheme-handler/https;
FIN
printf '[Default Applications]\nx-scheme-handler/https=navigateur-essai.desktop\n' \
    >"$XDG_CONFIG_HOME/mimeapps.list"
FEU="$TRAVAIL/feu"
export CLIENTMAIL_TEST_FEU="$FEU"
# The authority the program (its build for the tests, $1) and the browser trust for HTTPS.
export CLIENTMAIL_TEST_CA="$CA"

# One of the authorization server's counters.
compteur() {
    curl -s --max-time 10 --cacert "$CA" "$BASE/compteurs" | /usr/bin/python3 -c \
        "import json, sys; print(json.load(sys.stdin)['$1'])"
}

# The message N the relay got, from the composer's fields, by token.
recu() {
    [ -f "$TRAVAIL/smtp/$1.raw" ] || echec "le relais n'a pas reçu le message $1"
    grep -q "marie.dupont@example.org" "$TRAVAIL/smtp/$1.rcpt_tos" ||
        echec "message $1 : mauvais destinataire"
    grep -q "Compte rendu" "$TRAVAIL/smtp/$1.raw" || echec "message $1 : objet perdu"
    [ "$(cat "$TRAVAIL/smtp/$1.auth")" = "XOAUTH2 $ADRESSE" ] ||
        echec "message $1 : connexion $(cat "$TRAVAIL/smtp/$1.auth")"
}

# "Envoyer", then the outcome dialog (no sign-in on the way) read and closed; $1 is what it says.
envoyer_sans_connexion() {
    issue=$(envoyer_et_lire) || echec "l'envoi ne dit pas son issue"
    vivant
    [ -z "$(fenetre_titree "$TITRE")" ] || echec "la connexion est redemandée"
    voir "$issue" "$1" || echec "le dialogue ne dit pas « $1 »"
    cliquer_sur "$issue" "Valider" || echec "pas de bouton Valider"
    attendre_disparition_id "$issue" || echec "le dialogue reste ouvert après Valider"
}

# --- First send: the sign-in ---
demarrer_composer
ecrire_dans "$composer" "Destinataire" "marie.dupont@example.org" ||
    echec "pas de champ destinataire"
ecrire_dans "$composer" "Objet" "Compte rendu" || echec "pas de champ objet"
cliquer_sur "$composer" "Envoyer" || echec "pas de bouton Envoyer"
boite=$(attendre_fenetre "$TITRE") || echec "la fenêtre « $TITRE » ne vient pas"
# The person reads it, longer than any timer of the program, while the browser shows the
# provider's page.
garder_ouverte 5
vivant
voir "$boite" "navigateur" "$ADRESSE" "Lien de la page" "Copier le lien" \
    "Annuler" "autre appareil" || echec "la fenêtre ne dit pas ce qui se passe"
capturer 1-connexion
[ "$(compteur autorisations)" = 1 ] || echec "le navigateur n'a pas ouvert la page du fournisseur"
[ "$(compteur echanges)" = 0 ] || echec "un code échangé avant que la personne ait fini"
touch "$FEU"
attendre_disparition_id "$boite" || echec "la fenêtre ne se ferme pas une fois connecté"
issue=$(attendre_dialogue_sans_titre) || echec "l'envoi ne dit pas son issue"
garder_ouverte $GARDER_ISSUE
vivant
voir "$issue" "Email envoyé avec succes" || echec "le dialogue ne dit pas le succès"
capturer 2-envoye
cliquer_sur "$issue" "Valider" || echec "pas de bouton Valider"
attendre_disparition_id "$issue" || echec "le dialogue reste ouvert après Valider"
recu 1

# --- Second send: the token of this run, no browser ---
rm -f "$FEU"
envoyer_sans_connexion "Email envoyé avec succes"
recu 2
[ "$(compteur autorisations)" = 1 ] || echec "le navigateur a été rouvert"
quitter_par_oui

# --- Started again: the refresh token of the keyring ---
demarrer_composer
ecrire_dans "$composer" "Destinataire" "marie.dupont@example.org" ||
    echec "pas de champ destinataire"
ecrire_dans "$composer" "Objet" "Compte rendu" || echec "pas de champ objet"
envoyer_sans_connexion "Email envoyé avec succes"
recu 3
[ "$(compteur rafraichissements)" = 1 ] || echec "le jeton du trousseau n'a pas servi"
[ "$(compteur autorisations)" = 1 ] || echec "le navigateur a été rouvert après le redémarrage"
quitter_par_oui

# --- The access withdrawn at the provider: a new sign-in, which the person cancels ---
curl -s --max-time 10 --cacert "$CA" -d a=b "$BASE/revoquer" >/dev/null || echec "révocation impossible"
demarrer_composer
ecrire_dans "$composer" "Destinataire" "marie.dupont@example.org" ||
    echec "pas de champ destinataire"
cliquer_sur "$composer" "Envoyer" || echec "pas de bouton Envoyer"
boite=$(attendre_fenetre "$TITRE") || echec "la connexion n'est pas redemandée"
garder_ouverte $LIRE
vivant
voir "$boite" "plus valable" "reconnectez-vous" || echec "la fenêtre ne dit pas pourquoi"
capturer 3-reconnexion
cliquer_sur "$boite" "Annuler" || echec "pas de bouton Annuler"
attendre_disparition_id "$boite" || echec "la fenêtre reste ouverte après Annuler"
# The person leaves the provider's page too: the stand-in finds no listener and ends.
touch "$FEU"
issue=$(attendre_dialogue_sans_titre) || echec "l'abandon n'est pas annoncé"
garder_ouverte $GARDER_ISSUE
vivant
voir "$issue" "Envoi annulé" "pas été envoyé" || echec "l'abandon n'est pas dit en français"
capturer 4-annule
cliquer_sur "$issue" "Valider" || echec "pas de bouton Valider"
attendre_disparition_id "$issue" || echec "le dialogue reste ouvert après Valider"
garder_ouverte $LIRE
vivant
voir "$composer" "marie.dupont@example.org" || echec "le destinataire tapé a disparu"
[ ! -f "$TRAVAIL/smtp/4.raw" ] || echec "un message est parti malgré Annuler"

# --- No browser at hand: the code typed on another device ---
# (The browser opens all the same, and stays on the provider's page.)
rm -f "$FEU"
ecrire_dans "$composer" "Objet" "Compte rendu" || echec "pas de champ objet"
cliquer_sur "$composer" "Envoyer" || echec "pas de bouton Envoyer"
boite=$(attendre_fenetre "$TITRE") || echec "la connexion n'est pas demandée"
garder_ouverte $LIRE
cliquer_sur "$boite" "Pas de navigateur ici ? Se connecter depuis un autre appareil" ||
    echec "pas de bouton pour un autre appareil"
# The person reads the code and the address where to type it, as their captions name them,
# while the program asks the provider each second whether the code was typed.
code="$(accessible "$boite" legende "Code à saisir :")" || echec "la fenêtre ne montre pas de code"
garder_ouverte $LIRE
vivant
voir "$boite" "saisissez ce code" "Code à saisir" "Adresse où saisir le code" "valider" ||
    echec "la fenêtre ne montre pas le code et son adresse"
capturer 5-appareil
# Both as the provider issued them (its codes are eight of these letters).
printf '%s' "$code" | grep -qx '[BCDFGHJKLMNPQRSTVWXZ]\{8\}' || echec "le code montré est « $code »"
adresse="$(accessible "$boite" legende "Adresse où saisir le code :")" ||
    echec "la fenêtre ne montre pas où saisir le code"
[ "$adresse" = "$BASE/appareil/valider" ] || echec "l'adresse montrée est « $adresse »"
# ... and types the code there on the other device: the window closes by itself, the message
# leaves.
curl -s --max-time 10 --cacert "$CA" "$adresse?user_code=$code" >/dev/null ||
    echec "le serveur ne prend pas le code"
attendre_disparition_id "$boite" || echec "la fenêtre ne se ferme pas une fois le code saisi"
issue=$(attendre_dialogue_sans_titre) || echec "l'envoi ne dit pas son issue"
garder_ouverte $GARDER_ISSUE
vivant
voir "$issue" "Email envoyé avec succes" || echec "le dialogue ne dit pas le succès"
cliquer_sur "$issue" "Valider" || echec "pas de bouton Valider"
attendre_disparition_id "$issue" || echec "le dialogue reste ouvert après Valider"
recu 4
[ "$(compteur appareils)" = 1 ] || echec "le code n'a pas été demandé une fois"
touch "$FEU"
quitter_par_oui

# No token anywhere a person or a log could see it, nor in clear before STARTTLS.
for f in "$TRAVAIL/stdout" "$TRAVAIL/stderr" "$conf" "$TRAVAIL/smtp/clair"; do
    [ -f "$f" ] && grep -qE "acces-|rafraichi-" "$f" && echec "un jeton apparaît dans $f"
done
echo "ok: connexion dans le navigateur lue cinq secondes, envois par jeton, pas de navigateur" \
    "ensuite ni après redémarrage, reconnexion demandée après révocation, Annuler annoncé," \
    "code lu et saisi sur un autre appareil"
