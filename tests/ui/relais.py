"""A small SMTP relay for the window tests, on a free loopback port.

Usage: relais.py DOSSIER [--muet] [--delai SECONDES] [--refuse-destinataire]
                 [--auth UTILISATEUR:MOT_DE_PASSE] [--pause SECONDES] [--refuse-expediteur]
                 [--taille OCTETS] [--coupe] [--invalide] [--starttls-muet] [--inactif SECONDES]
                 [--refuse-donnees]

Prints its port once it listens. Each connection is logged in DOSSIER/journal ("ouverte N",
"fermee N"); each message accepted is stored whole in DOSSIER/N.eml before the 250 reply.
With --muet it accepts connections and never answers; with --delai it waits that long before
its greeting; with --refuse-destinataire it answers every RCPT with 550; with --auth it offers
AUTH PLAIN (in plain text: the tests' relay is on loopback) and takes only that login, answering
535 otherwise. With --pause it waits that long before each reply after the greeting; with
--refuse-expediteur it answers MAIL with 550; --taille announces that SIZE; --coupe closes the
connection in answer to MAIL; --invalide greets with a line that is not SMTP; --starttls-muet
offers STARTTLS, accepts it and then says nothing more; --inactif answers 421 and closes the
connection once the client has said nothing for that long (logged "inactif N"). With
--refuse-donnees it reads the whole message, logs "donnees N", and answers 554 once the file
DOSSIER/feu exists (within 30 s), so that a test sees what the client holds meanwhile. Each password it receives is written to DOSSIER/mots_de_passe, one a line, for
the test to compare (never to print). Stops when standard input closes.
"""

import base64
import binascii
import os
import socket
import sys
import threading
import time

REFUS_DESTINATAIRE = b"550 5.1.1 destinataire inconnu ici\r\n"


def journal(dossier, texte):
    with open(os.path.join(dossier, "journal"), "a") as f:
        f.write(texte + "\n")


def servir(conn, numero, dossier, options):
    journal(dossier, f"ouverte {numero}")
    fichier = conn.makefile("rwb")
    try:
        if options["muet"]:
            while fichier.read(1):
                pass
            return
        time.sleep(options["delai"])
        if options["invalide"]:
            fichier.write(b"HTTP/1.1 400 Bad Request\r\n")
            fichier.flush()
        fichier.write(b"220 relais.test ESMTP\r\n")
        fichier.flush()
        if options["inactif"]:
            conn.settimeout(options["inactif"])
        while True:
            try:
                ligne = fichier.readline()
            except socket.timeout:
                journal(dossier, f"inactif {numero}")
                fichier.write(b"421 4.4.2 relais.test: delai d'inactivite depasse\r\n")
                fichier.flush()
                return
            if not ligne:
                return
            commande = ligne.strip().upper()
            time.sleep(options["pause"])
            if commande.startswith(b"EHLO"):
                auth = b"250-AUTH PLAIN\r\n" if options["auth"] else b""
                starttls = b"250-STARTTLS\r\n" if options["starttls_muet"] else b""
                taille = b"250 SIZE " + str(options["taille"]).encode() + b"\r\n"
                fichier.write(b"250-relais.test\r\n" + auth + starttls + b"250-8BITMIME\r\n" + taille)
            elif commande == b"STARTTLS" and options["starttls_muet"]:
                fichier.write(b"220 2.0.0 go ahead\r\n")
                fichier.flush()
                while fichier.read(1):
                    pass
                return
            elif commande.startswith(b"MAIL") and options["coupe"]:
                return
            elif commande.startswith(b"MAIL") and options["refuse_expediteur"]:
                fichier.write(b"550 5.7.1 expediteur refuse ici\r\n")
            elif commande.startswith(b"AUTH PLAIN") and options["auth"]:
                reponse = ligne.strip()[len(b"AUTH PLAIN"):].strip()
                if not reponse:
                    fichier.write(b"334 \r\n")
                    fichier.flush()
                    reponse = fichier.readline().strip()
                try:
                    _, utilisateur, mot_de_passe = base64.b64decode(reponse, validate=True).split(b"\0")
                    with open(os.path.join(dossier, "mots_de_passe"), "ab") as f:
                        f.write(mot_de_passe + b"\n")
                    accepte = (utilisateur + b":" + mot_de_passe) == options["auth"]
                except (binascii.Error, ValueError):
                    accepte = False
                journal(dossier, f"auth {numero} {'acceptee' if accepte else 'refusee'}")
                fichier.write(b"235 2.7.0 ok\r\n" if accepte
                              else b"535 5.7.8 identifiants refuses\r\n")
            elif commande.startswith(b"RCPT") and options["refuse_destinataire"]:
                fichier.write(REFUS_DESTINATAIRE)
            elif commande == b"DATA":
                fichier.write(b"354 go ahead\r\n")
                fichier.flush()
                donnees = bytearray()  # grows in place: a long message is read in linear time
                while not donnees.endswith(b"\r\n.\r\n"):
                    morceau = fichier.readline()
                    if not morceau:
                        return
                    donnees += morceau
                time.sleep(options["pause"])
                if options["refuse_donnees"]:
                    journal(dossier, f"donnees {numero}")
                    limite = time.monotonic() + 30
                    while not os.path.exists(os.path.join(dossier, "feu")) and time.monotonic() < limite:
                        time.sleep(0.02)
                    fichier.write(b"554 5.7.1 message refuse\r\n")
                    fichier.flush()
                    continue
                chemin = os.path.join(dossier, f"{numero}.eml")
                with open(chemin + ".tmp", "wb") as f:
                    f.write(donnees)
                os.replace(chemin + ".tmp", chemin)
                fichier.write(b"250 2.0.0 accepted\r\n")
            elif commande == b"QUIT":
                fichier.write(b"221 bye\r\n")
                fichier.flush()
                return
            else:
                fichier.write(b"250 ok\r\n")
            fichier.flush()
    finally:
        journal(dossier, f"fermee {numero}")
        conn.close()


def main():
    dossier = sys.argv[1]
    options = {
        "muet": "--muet" in sys.argv,
        "delai": float(sys.argv[sys.argv.index("--delai") + 1]) if "--delai" in sys.argv else 0.0,
        "refuse_destinataire": "--refuse-destinataire" in sys.argv,
        "auth": sys.argv[sys.argv.index("--auth") + 1].encode() if "--auth" in sys.argv else b"",
        "pause": float(sys.argv[sys.argv.index("--pause") + 1]) if "--pause" in sys.argv else 0.0,
        "refuse_expediteur": "--refuse-expediteur" in sys.argv,
        "taille": int(sys.argv[sys.argv.index("--taille") + 1]) if "--taille" in sys.argv else 50000000,
        "coupe": "--coupe" in sys.argv,
        "refuse_donnees": "--refuse-donnees" in sys.argv,
        "invalide": "--invalide" in sys.argv,
        "starttls_muet": "--starttls-muet" in sys.argv,
        "inactif": float(sys.argv[sys.argv.index("--inactif") + 1]) if "--inactif" in sys.argv else 0.0,
    }
    ecoute = socket.socket()
    ecoute.bind(("127.0.0.1", 0))
    ecoute.listen(8)
    print(ecoute.getsockname()[1], flush=True)

    def accepter():
        numero = 0
        while True:
            conn, _ = ecoute.accept()
            numero += 1
            threading.Thread(target=servir, args=(conn, numero, dossier, options), daemon=True).start()

    threading.Thread(target=accepter, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
