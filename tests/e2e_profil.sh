#!/bin/sh
# The real program's profile dialog, used with the pointer: opened from the "Configuration"
# menu, read a while, a name typed, another profile picked from the list, "Appliquer" clicked:
# the stored address stays as it was. The next opening starts again from the placeholder and
# "chaine 1"; "Annuler" closes it; the composer carries on and the program quits with status 0.
. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/e2e_accessible.sh"

printf 'garde@example.org\n' >"$TRAVAIL/usr.txt"
cp "$TRAVAIL/usr.txt" "$TRAVAIL/attendu"

ouvrir_profil() {
    cliquer_sur "$composer" "Configuration" menu || return 1
    cliquer_article "$composer" "Definir le profil" || return 1
    attendre_fenetre "Definir le profil courant"
}

demarrer_composer

boite=$(ouvrir_profil) || echec "le profil ne s'ouvre pas depuis le menu"
garder_ouverte $GARDER_DIALOGUE
voir "$boite" "Nom du profil :" "Profil actuel :" "personne@example.com" "chaine 1" ||
    echec "la boîte ne montre pas ses champs"
ecrire_dans "$boite" "Nom du profil" "Bureau" || echec "pas de champ pour le nom"
cliquer_sur "$boite" "Profil actuel" "combo box" || echec "pas de liste des profils"
cliquer_article "$boite" "chaine 7" || echec "la liste ne montre pas « chaine 7 »"
attendre_sans_menu || echec "la liste des profils reste ouverte"
voir "$boite" "Bureau" "chaine 7" || echec "le nom ou le profil choisi ne se voit pas"
cliquer_sur "$boite" "Appliquer" || echec "pas de bouton Appliquer"
attendre_disparition_id "$boite" || echec "la boîte reste ouverte après Appliquer"
vivant
cmp -s "$TRAVAIL/usr.txt" "$TRAVAIL/attendu" || echec "usr.txt changé: $(od -c "$TRAVAIL/usr.txt")"

boite=$(ouvrir_profil) || echec "le profil ne se rouvre pas"
garder_ouverte $GARDER_DIALOGUE
voir "$boite" "personne@example.com" "chaine 1" || echec "la réouverture ne repart pas de zéro"
cliquer_sur "$boite" "Annuler" || echec "pas de bouton Annuler"
attendre_disparition_id "$boite" || echec "la boîte reste ouverte après Annuler"
vivant
cmp -s "$TRAVAIL/usr.txt" "$TRAVAIL/attendu" || echec "usr.txt changé par Annuler"
voir "$composer" "Nouveau Message" "personne@example.com" || echec "la fenêtre a changé"
quitter_par_oui
echo "ok: profil choisi à la souris, Appliquer et Annuler laissent usr.txt, sortie 0"
