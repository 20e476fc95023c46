#!/bin/sh
# Makes the certificates of the TLS tests in DOSSIER, with openssl: a private authority
# (ca.pem) and, for one server key (serveur.key), certificates for 127.0.0.1 and localhost:
#   valide.pem      signed by the authority
#   expire.pem      valid in 2020 only
#   futur.pem       valid from 2090 on
#   autre_nom.pem   for autre.exemple only
#   faible.pem      signed with SHA-1
#   auto_signe.pem  signed by its own key
#   ca_inconnue.pem signed by another authority (autre_ca.pem), unknown to the tests
# Usage: certificats.sh DOSSIER
set -eu
cd "$1"

cle() { # FILE: an EC P-256 key (quick to make)
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1"
}
autorite() { # NAME
    cle "$1.key"
    openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 3650 -subj "/CN=$1 clientmail" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign"
}

autorite ca
autorite autre_ca
cle serveur.key
openssl req -new -key serveur.key -out serveur.csr -subj "/CN=127.0.0.1"

cat >ca.cnf <<'FIN'
[ca]
default_ca = essai
[essai]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = libre
unique_subject = no
[libre]
commonName = supplied
[serveur]
subjectAltName = IP:127.0.0.1,DNS:localhost
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
[autre_nom]
subjectAltName = DNS:autre.exemple
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
FIN
: >index.txt
echo 1000 >serial

signer() { # OUT AUTHORITY EXTENSIONS [openssl ca options]
    sortie=$1 autorite=$2 extensions=$3
    shift 3
    openssl ca -batch -notext -config ca.cnf -cert "$autorite.pem" -keyfile "$autorite.key" \
        -in serveur.csr -out "$sortie" -extensions "$extensions" "$@" 2>/dev/null
}

signer valide.pem ca serveur -days 30
signer expire.pem ca serveur -startdate 20200101000000Z -enddate 20210101000000Z
signer futur.pem ca serveur -startdate 20900101000000Z -enddate 20910101000000Z
signer autre_nom.pem ca autre_nom -days 30
signer faible.pem ca serveur -days 30 -md sha1
signer ca_inconnue.pem autre_ca serveur -days 30
openssl req -x509 -new -key serveur.key -out auto_signe.pem -days 30 -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost"
