"""Reads the folder of sent messages of the tests' Dovecot as a second program does (imaplib):
for each message its flags, then its bytes, into DOSSIER/lu.

Usage: lire_envoyes.py PORT CA DOSSIER [LOGIN] (LOGIN "moi@exemple.fr" by default, whose password
is DOSSIER/mot_de_passe; another's is DOSSIER/mot_de_passe.LOGIN)."""
import imaplib
import socket
import ssl
import sys


class Lecteur(imaplib.IMAP4_SSL):
    """From 127.0.0.3: a login the tests had refused from 127.0.0.1 makes Dovecot hold the next
    ones from that address for seconds, never those from another."""

    def _create_socket(self, timeout):
        brut = socket.create_connection((self.host, self.port), timeout,
                                        source_address=("127.0.0.3", 0))
        return self.ssl_context.wrap_socket(brut, server_hostname=self.host)


port, autorite, dossier = int(sys.argv[1]), sys.argv[2], sys.argv[3]
utilisateur = sys.argv[4] if len(sys.argv) > 4 else "moi@exemple.fr"
fichier = "mot_de_passe" if utilisateur == "moi@exemple.fr" else f"mot_de_passe.{utilisateur}"
with open(f"{dossier}/{fichier}") as f:
    mot_de_passe = f.read().strip()
contexte = ssl.create_default_context(cafile=autorite)
imap = Lecteur("127.0.0.1", port, ssl_context=contexte)
imap.login(utilisateur, mot_de_passe)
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
