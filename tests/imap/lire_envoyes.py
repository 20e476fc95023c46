"""Reads the folder of sent messages of the tests' Dovecot as a second program does (imaplib):
for each message its flags, then its bytes, into DOSSIER/lu.

Usage: lire_envoyes.py PORT CA DOSSIER [UTILISATEUR] (the password is DOSSIER/mot_de_passe):
UTILISATEUR's folder (moi@exemple.fr's by default), read as Dovecot's master user "lecteur"."""
import imaplib
import ssl
import sys

port, autorite, dossier = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with open(f"{dossier}/mot_de_passe") as f:
    mot_de_passe = f.read().strip()
contexte = ssl.create_default_context(cafile=autorite)
imap = imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=contexte)
utilisateur = sys.argv[4] if len(sys.argv) > 4 else "moi@exemple.fr"
imap.login(f"{utilisateur}*lecteur", mot_de_passe)
typ, _ = imap.select('"&AMk-l&AOk-ments envoy&AOk-s"', readonly=True)
assert typ == "OK"
typ, donnees = imap.uid("SEARCH", None, "ALL")
sortie = bytearray()
for uid in donnees[0].split():
    typ, reponse = imap.uid("FETCH", uid, "(FLAGS BODY.PEEK[])")
    entete, octets = reponse[0]
    # \Recent belongs to the session that reads it first, not to the message.
    drapeaux = [d for d in imaplib.ParseFlags(entete) if d != b"\\Recent"]
    sortie += b"%d %s\n" % (len(octets), b" ".join(sorted(drapeaux)))
    sortie += octets
imap.logout()
with open(f"{dossier}/lu", "wb") as f:
    f.write(bytes(sortie))
