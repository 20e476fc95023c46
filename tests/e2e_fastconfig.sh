#!/bin/sh
# The real program driven from the keyboard alone: the quick configuration is opened from the
# menu bar and read a while (its captions whole), an address is typed and applied; usr.txt then
# holds it, and the next opening echoes it on standard output and shows it. Annuler stores
# nothing; the composer carries on and the program quits with status 0.
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/e2e_accessible.sh"

ADRESSE="e2e.essai@example.org"

# Opens "Configuration rapide" from the menu bar: F10, then the second menu, its first item.
# Prints the dialog's id. Each key once the menu it goes to is open (X keeps their order).
ouvrir_configuration() {
    xdotool key F10
    attendre_menu || return 1
    xdotool key Right
    attendre_menu || return 1
    xdotool key Down Return
    attendre_fenetre "Configuration rapide"
}

demarrer_composer

boite=$(ouvrir_configuration) || echec "la configuration rapide ne s'ouvre pas depuis le menu"
garder_ouverte $GARDER_DIALOGUE
[ -s "$TRAVAIL/stdout" ] && echec "sortie inattendue sans usr.txt: $(cat "$TRAVAIL/stdout")"
# Where a caption was cut ("Votre adresse e-", "... au lancement du") it now reads whole: read
# off the screen, since at-spi gives a caption's whole text however little of it is drawn.
lire_a_l_ecran "$boite" "Votre adresse e-mail :" "Votre mot de passe :" "au lancement du pro" \
    "en attente au demarra" || echec "des légendes sont coupées"

# The e-mail field has the focus when the dialog opens.
xdotool key ctrl+a
xdotool type --delay 20 "$ADRESSE"
# Mot de passe, the two questions, then Appliquer (X delivers the keys in order).
xdotool key Tab Tab Tab Tab space
attendre_disparition_id "$boite" || echec "la boîte reste ouverte après Appliquer"
vivant

printf '%s\n' "$ADRESSE" >"$TRAVAIL/attendu"
[ -f "$TRAVAIL/usr.txt" ] || echec "usr.txt absent après Appliquer"
cmp -s "$TRAVAIL/usr.txt" "$TRAVAIL/attendu" || echec "usr.txt contient: $(od -c "$TRAVAIL/usr.txt")"
grep -qxF "$ADRESSE" "$TRAVAIL/stdout" && echec "adresse écrite sur la sortie avant la réouverture"

boite=$(ouvrir_configuration) || echec "la configuration rapide ne se rouvre pas"
garder_ouverte $GARDER_DIALOGUE
voir "$boite" "$ADRESSE" || echec "l'adresse enregistrée ne se voit pas à la réouverture"
reessayer grep -qxF "$ADRESSE" "$TRAVAIL/stdout"
cmp -s "$TRAVAIL/stdout" "$TRAVAIL/attendu" ||
    echec "sortie standard après la réouverture: $(od -c "$TRAVAIL/stdout")"

# Another address, then Annuler, one step after Appliquer: nothing is stored.
xdotool key ctrl+a
xdotool type --delay 20 "autre@example.org"
xdotool key Tab Tab Tab Tab Tab space
attendre_disparition_id "$boite" || echec "la boîte reste ouverte après Annuler"
cmp -s "$TRAVAIL/usr.txt" "$TRAVAIL/attendu" || echec "usr.txt modifié par Annuler"
vivant
voir "$composer" "Nouveau Message" "personne@example.com" || echec "la fenêtre a changé"
quitter_par_oui
echo "ok: adresse enregistrée depuis le clavier, puis relue et affichée, sortie 0"
