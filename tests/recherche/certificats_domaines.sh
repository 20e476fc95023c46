#!/bin/sh
# In DOSSIER: the test authorities of ../smtp/certificats.sh, then a certificate for the test
# domains NOM... signed by the test authority (domaines.pem) and one for the same names signed
# by the other authority, unknown to the tests (domaines_inconnue.pem); key serveur.key.
# Usage: certificats_domaines.sh DOSSIER NOM...
set -eu
dossier=$1
shift
sh "$(dirname "$0")/../smtp/certificats.sh" "$dossier" >/dev/null 2>&1
cd "$dossier"
noms=""
for nom in "$@"; do noms="${noms:+$noms,}DNS:$nom"; done
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$noms" \
    >domaines.ext
for autorite in ca autre_ca; do
    sortie=domaines.pem
    [ "$autorite" = ca ] || sortie=domaines_inconnue.pem
    openssl x509 -req -in serveur.csr -CA "$autorite.pem" -CAkey "$autorite.key" \
        -CAcreateserial -days 30 -sha256 -extfile domaines.ext -out "$sortie" 2>/dev/null
done
