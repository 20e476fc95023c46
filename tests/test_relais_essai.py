"""The trial relay of scripts/run on its own: it announces a free port, offers 8BITMIME and
SMTPUTF8 but no AUTH, stores each message byte for byte under a name of its own, refuses (451)
what it could not store, prints no password, and stops on SIGTERM or when its parent dies.

Usage: /usr/bin/python3 test_relais_essai.py SOURCE_DIR
"""

import os
import re
import shutil
import signal
import smtplib
import socket
import stat
import subprocess
import sys
import tempfile
import time

SOURCE = sys.argv[1]
RELAIS = os.path.join(SOURCE, "scripts", "relais_essai.py")
MOT_DE_PASSE = "Secret-De-Test-42"
echecs = []


def verifier(condition, texte):
    if not condition:
        echecs.append(texte)
        print(f"ÉCHEC: {texte}", file=sys.stderr)


def attendre(condition, secondes=10.0):
    fin = time.monotonic() + secondes
    while time.monotonic() < fin:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def port_ouvert(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


class Relais:
    """The relay started the way scripts/run starts it, with its terminal output kept."""

    def __init__(self, racine, parent_shell=False):
        self.dossier = os.path.join(racine, "courrier")
        self.annonce = os.path.join(racine, "port")
        self.sortie = open(os.path.join(racine, "terminal"), "w+b")
        commande = [sys.executable, RELAIS, "--annonce", self.annonce, self.dossier]
        if parent_shell:
            # A shell between us and the relay, which the test can kill outright.
            commande = ["sh", "-c", '"$@" & echo $! >"$0.pid"; wait', self.annonce] + commande
        self.processus = subprocess.Popen(
            commande, stdin=subprocess.DEVNULL, stdout=self.sortie, stderr=self.sortie
        )
        verifier(attendre(lambda: os.path.exists(self.annonce)), "port jamais annoncé")
        with open(self.annonce) as f:
            self.port = int(f.read())

    def terminal(self):
        self.sortie.seek(0)
        return self.sortie.read().decode("utf-8", "replace")

    def messages(self):
        return sorted(n for n in os.listdir(self.dossier) if not n.startswith("."))


def envoyer(port, contenu, expediteur="moi@example.org", destinataire="toi@example.org", options=()):
    with smtplib.SMTP("127.0.0.1", port, timeout=10) as smtp:
        smtp.ehlo("[127.0.0.1]")
        smtp.sendmail(expediteur, [destinataire], contenu, mail_options=list(options))


racine = tempfile.mkdtemp(prefix="clientmail-relais-essai-")
try:
    relais = Relais(racine)
    verifier(1024 <= relais.port <= 65535, f"port {relais.port}")

    with smtplib.SMTP("127.0.0.1", relais.port, timeout=10) as smtp:
        smtp.ehlo("[127.0.0.1]")
        verifier(smtp.has_extn("8bitmime"), "8BITMIME non proposé")
        verifier(smtp.has_extn("smtputf8"), "SMTPUTF8 non proposé")
        verifier(not smtp.has_extn("auth"), "AUTH proposé")
        code, _ = smtp.docmd("AUTH", "PLAIN " + __import__("base64").b64encode(
            f"\0moi\0{MOT_DE_PASSE}".encode()).decode())
        verifier(code >= 500, f"AUTH accepté ({code})")

    # Messages as the program sends them: CR LF line ends, 8-bit text, a line that starts with
    # a dot; a UTF-8 address (SMTPUTF8), and a byte that is not UTF-8 at all.
    cas = [
        (
            "moi@example.org",
            ["BODY=8BITMIME"],
            b"From: moi@example.org\r\nTo: toi@example.org\r\nSubject: =?utf-8?q?=C3=89t=C3=A9?=\r\n"
            b"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
            b"Bonjour, \xc3\xa9t\xc3\xa9 \xe2\x82\xac\r\n.ligne qui commence par un point\r\n"
            b"..deux\r\nfin\r\n",
        ),
        (
            "j\u00e9r\u00f4me@exemple.fr",
            ["BODY=8BITMIME", "SMTPUTF8"],
            "From: jérôme@exemple.fr\r\nTo: toi@example.org\r\nSubject: Essai\r\n\r\n"
            "Texte en UTF-8 : çà et là\r\n".encode() + b"octet latin-1 : \xe9\r\n",
        ),
    ]
    for n, (expediteur, options, contenu) in enumerate(cas, 1):
        try:
            envoyer(relais.port, contenu, expediteur=expediteur, options=options)
        except smtplib.SMTPException as erreur:
            verifier(False, f"message {n} refusé: {erreur}")
        verifier(attendre(lambda: len(relais.messages()) == n), f"message {n} non enregistré")

    noms = relais.messages()
    for n, nom in enumerate(noms):
        verifier(re.fullmatch(r"\d{8}-\d{6}-\d+\.eml", nom), f"nom {nom!r}")
        chemin = os.path.join(relais.dossier, nom)
        with open(chemin, "rb") as f:
            recu = f.read()
        # Each name ends with the message's number, so the order is that of the sends.
        voulu = cas[int(nom.rsplit("-", 1)[1].split(".")[0]) - 1][2]
        verifier(recu == voulu, f"{nom}: {recu!r} != {voulu!r}")
        verifier(stat.S_IMODE(os.stat(chemin).st_mode) == 0o600, f"{nom}: mode")
        verifier(chemin in relais.terminal(), f"{nom} non annoncé sur le terminal")
    verifier(len(set(noms)) == len(cas), f"noms {noms}")

    # Nowhere to store it: the relay says so instead of accepting the message.
    shutil.rmtree(relais.dossier)
    try:
        envoyer(relais.port, cas[0][2])
        verifier(False, "message accepté sans être enregistré")
    except smtplib.SMTPDataError as erreur:
        verifier(erreur.smtp_code == 451, f"code {erreur.smtp_code}")
    verifier("impossible d'enregistrer" in relais.terminal(), "échec non annoncé")
    verifier(MOT_DE_PASSE not in relais.terminal(), "mot de passe sur le terminal")
    verifier("Bonjour" not in relais.terminal(), "texte du message sur le terminal")

    relais.processus.send_signal(signal.SIGTERM)
    try:
        verifier(relais.processus.wait(timeout=10) == 0, "statut après SIGTERM")
    except subprocess.TimeoutExpired:
        relais.processus.kill()
        verifier(False, "toujours là après SIGTERM")
    verifier(not port_ouvert(relais.port), "port encore ouvert après l'arrêt")

    # Its parent killed outright (SIGKILL, no trap can run): the relay stops by itself.
    racine2 = os.path.join(racine, "orphelin")
    os.mkdir(racine2)
    orphelin = Relais(racine2, parent_shell=True)
    with open(orphelin.annonce + ".pid") as f:
        pid = int(f.read())
    orphelin.processus.kill()
    orphelin.processus.wait()

    def disparu():
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        # Reparented to us or to init, it is a zombie once it has exited.
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"

    verifier(attendre(disparu, 10), "le relais survit à son parent")
    if not disparu():
        os.kill(pid, signal.SIGKILL)
    verifier(not port_ouvert(orphelin.port), "port de l'orphelin encore ouvert")
finally:
    shutil.rmtree(racine, ignore_errors=True)

if echecs:
    sys.exit(1)
print("ok: relais d'essai")
