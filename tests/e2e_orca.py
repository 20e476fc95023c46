"""What a blind person hears of "Serveur d'envoi", from Orca itself.

Usage: e2e_orca.py CLIENTMAIL SOURCES   (on a display, in a D-Bus session: run through
with_display.sh and with_keyring.sh)

Debian's Orca runs as the person's screen reader, with no sound device: every line it speaks
goes to its debug log ("SPEECH OUTPUT: '…'"), which this script reads. The program is driven
through at-spi as a keyboard user would have it done: an address typed and the focus moved
on (the lookup's result, with its sentence on app passwords), "Tester" pressed (its report),
"Appliquer" over a wrong address (its refusal), then over good values (the status bar's
"Serveur d'envoi enregistré : …"). Each of them must be spoken, whole, while the dialog is
read as a person does. Then files are dropped on the composer from another program: the total
is spoken, and the note past 20 MB; a folder dropped is refused, the dialog's reason spoken;
a file removed with its "Retirer" button is said gone.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_lecteur_ecran as lecteur  # noqa: E402  the at-spi helpers
from e2e_lecteur_ecran import attendre, fenetre, objet, presser, verifier  # noqa: E402

BIN, SOURCES = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
ICI = os.path.dirname(os.path.abspath(__file__))


class Orca:
    """Orca with settings of its own, speaking into its debug log."""

    def __init__(self, travail):
        self.journal = os.path.join(travail, "orca.log")
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(travail, "orca-config"),
                   XDG_DATA_HOME=os.path.join(travail, "orca-donnees"),
                   XDG_CACHE_HOME=os.path.join(travail, "orca-cache"))
        # Orca's own program, its debug file written line by line (it is otherwise written in
        # blocks, and read here while Orca runs). Orca looks for other Orcas of this user on the
        # whole machine (pgrep) and kills them with --replace, or refuses to start without it:
        # this one, in the test's own session, is told there are none, so that the person's own
        # screen reader, or another run of this test, is neither killed nor in its way.
        lanceur = ("import builtins, runpy, subprocess, sys\n"
                   "ouvrir, journal = builtins.open, sys.argv[1]\n"
                   "def par_ligne(f, mode='r', *a, **k):\n"
                   "    return ouvrir(f, mode, 1) if f == journal else ouvrir(f, mode, *a, **k)\n"
                   "builtins.open = par_ligne\n"
                   "lancer = subprocess.Popen\n"
                   "def sans_autres(c, *a, **k):\n"
                   "    seul = isinstance(c, str) and c.startswith('pgrep ')\n"
                   "    return lancer('true' if seul else c, *a, **k)\n"
                   "subprocess.Popen = sans_autres\n"
                   "sys.argv = ['orca', '--debug-file=' + journal]\n"
                   "runpy.run_path(shutil_which, run_name='__main__')\n").replace(
                       "shutil_which", repr(shutil.which("orca")))
        self.processus = subprocess.Popen(
            [sys.executable, "-c", lanceur, self.journal], env=env,
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(travail, "orca.err"), "w"))
        self.lu = 0

    def dits(self):
        """Every line spoken so far."""
        try:
            with open(self.journal, encoding="utf-8", errors="replace") as f:
                texte = f.read()
        except FileNotFoundError:
            return []
        # A line spoken may hold line feeds: it ends at the voice Orca gives after it, or at the
        # next line of the log.
        return re.findall(r"SPEECH OUTPUT: '(.*?)'(?:\{|\n\d\d:\d\d:|\Z)", texte, re.S)

    def entendre(self, *morceaux, delai=20.0):
        """Waits for a line spoken after the last one heard that holds every piece; returns it."""
        def trouver():
            dits = self.dits()
            for i in range(self.lu, len(dits)):
                if all(m in dits[i] for m in morceaux):
                    self.lu = i + 1
                    return dits[i]
            return None
        return attendre(trouver, delai)

    def arreter(self):
        self.processus.terminate()
        try:
            self.processus.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.processus.kill()
            self.processus.wait()


def champ(w, nom):
    return objet(w, "text", nom)


def saisir(w, nom, valeur):
    c = champ(w, nom)
    if verifier(c is not None, f"champ « {nom} » introuvable"):
        c.queryEditableText().setTextContents(valeur)
    return c


def focus_sur(w, nom):
    """The focus goes to the field `nom`, as Tab would take it there."""
    c = champ(w, nom)
    if verifier(c is not None, f"champ « {nom} » introuvable"):
        c.queryComponent().grabFocus()


def scenario(app, orca, port):
    w = lecteur.ouvrir_par_menu(app, "Serveur d'envoi…", "Serveur d'envoi")
    if not w:
        return
    verifier(orca.entendre("Serveur d'envoi") is not None, "l'ouverture n'est pas dite")
    # Nothing to say yet: the empty message is not announced.
    verifier(orca.entendre("notification.", delai=2) is None, "un message vide est annoncé")

    # The lookup's result, when the focus leaves the address.
    saisir(w, "Votre adresse e-mail", "jean@gmail.com")
    focus_sur(w, "Serveur")
    dit = orca.entendre("Réglages trouvés", "mot de passe d'application",
                        "indiquez-le sous «\u00a0Avancé\u00a0»")
    verifier(dit is not None, "le résultat de la recherche n'est pas dit")
    lecteur.lire(w)

    # Tester's report.
    saisir(w, "Serveur", "127.0.0.1")
    saisir(w, "Port", str(port))
    presser(w, "Tester")
    # The server does not speak TLS, as the lookup chose: the report says so.
    verifier(orca.entendre(f"Serveur «\u00a0127.0.0.1\u00a0», port {port} :", "TLS") is not None,
             "le rapport de « Tester » n'est pas dit")
    lecteur.lire(w)

    # Appliquer's refusal: the field, then why.
    saisir(w, "Votre adresse e-mail", "pas une adresse")
    presser(w, "Appliquer")
    verifier(orca.entendre("Votre adresse e-mail :", "pas une adresse") is not None,
             "le refus d'« Appliquer » n'est pas dit")
    lecteur.lire(w)

    # Applied: what was chosen, from the status bar.
    saisir(w, "Votre adresse e-mail", "jean@gmail.com")
    presser(w, "Appliquer")
    verifier(attendre(lambda: fenetre(app, "Serveur d'envoi") is None, 5) is not None,
             "« Serveur d'envoi » reste ouverte après « Appliquer »")
    verifier(orca.entendre(f"Serveur d'envoi enregistré : 127.0.0.1, port {port}, TLS")
             is not None, "ce qu'« Appliquer » a choisi n'est pas dit")


def pieces_jointes(app, orca, composer, travail):
    """What is heard of files dropped on the composer, refused, and removed."""
    dossier = os.path.join(travail, "fichiers")
    os.makedirs(os.path.join(dossier, "Photos de l'été"))
    grand, petit = os.path.join(dossier, "Vidéo du spectacle.mp4"), os.path.join(dossier, "a.txt")
    with open(grand, "wb") as f:
        f.truncate(21000000)  # sparse: nothing is read until sent
    with open(petit, "w") as f:
        f.write("Bonjour\n")
    corps = objet(composer, "text", "Sujet")
    if not verifier(corps is not None, "pas de corps du message"):
        return
    x, y, l, h = lecteur.cadre(corps)
    lecteur.deposer([grand, petit], (x + l // 2, y + h // 2))
    # Both, in whichever order they come.
    debut = orca.lu
    verifier(orca.entendre("Pièces jointes : 2 fichiers, 21,0 Mo au total.") is not None,
             "le total des pièces jointes n'est pas dit")
    apres, orca.lu = orca.lu, debut
    verifier(orca.entendre("Plus de 20 Mo") is not None, "la note au-delà de 20 Mo n'est pas dite")
    verifier(len([d for d in orca.dits()[debut:] if "Plus de 20 Mo" in d]) == 1,
             "la note au-delà de 20 Mo est dite plus d'une fois")
    orca.lu = max(orca.lu, apres)

    lecteur.deposer([os.path.join(dossier, "Photos de l'été")], (x + l // 2, y + h // 2))
    w = attendre(lambda: fenetre(app, "Fichier non joint", ("alert",)))
    if verifier(w is not None, "le dossier déposé n'est pas refusé"):
        verifier(orca.entendre("« Photos de l'été » est un dossier") is not None,
                 "la raison du refus n'est pas dite")
        # Read past the draft's pause (2 s), which the files attached armed.
        time.sleep(2.5)
        lecteur.lire(w)
        presser(w, "Valider")
        attendre(lambda: fenetre(app, "Fichier non joint", ("alert",)) is None, 5)

    presser(composer, "Retirer a.txt")
    verifier(orca.entendre("«\u00a0a.txt\u00a0» retiré.",
                           "Pièces jointes : 1 fichier, 21,0 Mo au total.") is not None,
             "le fichier retiré n'est pas dit")


def main():
    travail = tempfile.mkdtemp(prefix="clientmail-orca-")
    os.symlink(os.path.join(SOURCES, "Images"), os.path.join(travail, "Images"))
    os.makedirs(os.path.join(travail, "config", "clientmail"))
    relais_dossier = os.path.join(travail, "relais")
    os.mkdir(relais_dossier)
    relais = subprocess.Popen([sys.executable, os.path.join(ICI, "ui", "relais.py"),
                               relais_dossier], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    port = int(relais.stdout.readline())
    orca = Orca(travail)
    programme = None
    try:
        if not verifier(orca.entendre("", delai=30) is not None, "Orca ne parle pas"):
            return
        env = dict(os.environ, GTK_MODULES="gail:atk-bridge",
                   XDG_CONFIG_HOME=os.path.join(travail, "config"),
                   XDG_DATA_HOME=os.path.join(travail, "donnees"))
        env.pop("NO_AT_BRIDGE", None)
        env.pop("CLIENTMAIL_RELAY", None)
        programme = subprocess.Popen([BIN], cwd=travail, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        app = attendre(lecteur.application)
        if verifier(app is not None, "clientmail n'apparaît pas sur le bus d'accessibilité"):
            composer = attendre(lambda: fenetre(app, "Client Mail ~Quillow's Production",
                                                ("frame",)))
            if verifier(composer is not None, "la fenêtre de composition n'est pas lue"):
                lecteur.lire(composer)
                scenario(app, orca, port)
                pieces_jointes(app, orca, composer, travail)
        verifier(programme.poll() is None, "le programme s'est arrêté")
    finally:
        if programme and programme.poll() is None:
            programme.kill()
            programme.wait()
        orca.arreter()
        relais.stdin.close()
        relais.wait(timeout=10)
        if lecteur.fautes:
            print("Dit par Orca :", *orca.dits(), sep="\n  ")
            with open(os.path.join(travail, "orca.err")) as f:
                sys.stderr.write(f.read()[-3000:])
        shutil.rmtree(travail, ignore_errors=True)


main()
print(f"{lecteur.verifications - len(lecteur.fautes)} passed, {len(lecteur.fautes)} failed")
sys.exit(1 if lecteur.fautes else 0)
