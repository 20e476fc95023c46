"""The real program as a screen reader's user meets it, through at-spi alone.

Usage: e2e_lecteur_ecran.py CLIENTMAIL SOURCES   (on a display, in a D-Bus session: run through
with_display.sh and with_keyring.sh)

The program runs with GTK's accessibility module and its at-spi bridge; this script is the
assistive tool. It walks the accessible tree of each window the program shows (the composer,
the quick configuration, the profile dialog, the quit confirmation, the relay password, the
outcome of a send, the sign-in to a Microsoft account in its two forms): every window named, every field named by the caption it is labelled by
(which is a label for it), every radio button telling its question, every button named, each
object on screen inside its window and apart from its siblings; the composer too once files
with long names beyond ASCII, over 20 MB in all, are dropped on it from another program (each
remove button named with its file, the total and the 20 MB note announced). Then it sends one
message with nothing but at-spi calls (fields found by their names, texts set, "Envoyer" pressed, the password
typed into its window) to the tests' relay, and checks that the relay got it; then a send that
fails; then relais.conf names an OAuth 2.0 account, whose sign-in window is read as it opens
the browser and as it shows a code for another device, and cancelled; then it quits through
the confirmation; the message sent is read back in "Messages envoyés…". Each window is left
up for a while before it is
answered, as a person reads it.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

from accessible import affiche, cadre, enfants, etat

BIN, SOURCES = (sys.argv[1], sys.argv[2]) if __name__ == "__main__" else (None, None)
ICI = os.path.dirname(os.path.abspath(__file__))
LIRE = 1.2  # seconds a window stays up before it is answered: longer than the program's timers
UTILISATEUR = "alice"
# Not a password of anyone's; never printed.
MOT_DE_PASSE = "lecteur-" + str(os.getpid())

fautes = []
verifications = 0


def verifier(condition, message):
    global verifications
    verifications += 1
    if not condition:
        fautes.append(message)
        print("ÉCHEC:", message, flush=True)
    return condition


def photographier(nom):
    """With CLIENTMAIL_TEST_PHOTOS set to a folder, the screen as it is now goes there."""
    dossier = os.environ.get("CLIENTMAIL_TEST_PHOTOS")
    if dossier:
        subprocess.run(["import", "-window", "root", os.path.join(dossier, nom + ".png")],
                       check=False)


def lire(w):
    """A person reads window `w` a while before answering it."""
    time.sleep(LIRE)
    photographier(w.name.replace(" ", "_").replace("/", "_"))


def attendre(trouver, delai=15.0):
    fin = time.monotonic() + delai
    while time.monotonic() < fin:
        try:
            r = trouver()
        except Exception:  # an object that went away while it was read
            r = None
        if r:
            return r
        time.sleep(0.1)
    return None


def descendants(o):
    pile = [o]
    while pile:
        n = pile.pop()
        yield n
        pile.extend(reversed(enfants(n)))


def relation(o, type_):
    for r in o.getRelationSet():
        if r.getRelationType() == type_:
            return [r.getTarget(i) for i in range(r.getNTargets())]
    return []


def application():
    bureau = pyatspi.Registry.getDesktop(0)
    for app in enfants(bureau):
        if app.name == "clientmail":
            return app
    return None


def fenetre(app, nom, roles=("dialog", "alert", "frame")):
    for w in enfants(app):
        if w.name == nom and w.getRoleName() in roles and affiche(w):
            return w
    return None


def objet(racine, role, nom):
    for o in descendants(racine):
        if o.getRoleName() == role and o.name == nom and affiche(o):
            return o
    return None


def presser(racine, nom):
    titre = racine.name  # read first: pressing may close the window
    def faire():
        # Found again on each try: one the program replaced meanwhile has no action left.
        bouton = objet(racine, "push button", nom)
        if bouton is None:
            return False
        bouton.queryAction().doAction(0)
        return True
    verifier(attendre(faire), f"bouton « {nom} » introuvable dans « {titre} »")


def dedans(a, b):
    return b[0] >= a[0] and b[1] >= a[1] and b[0] + b[2] <= a[0] + a[2] and b[1] + b[3] <= a[1] + a[3]


def chevauchent(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def legende(texte):
    """A caption as a person says it: one line, no trailing colon."""
    return " ".join(texte.split()).rstrip(":").rstrip()


CHAMPS = ("text", "password text", "combo box")


def parcourir(w, noms_champs):
    """Checks window `w` as a screen reader's user meets it; `noms_champs` are the names its
    fields must have, in order."""
    titre = w.name
    verifier(bool(titre), f"une fenêtre de rôle {w.getRoleName()} n'a pas de nom")
    zone = cadre(w)
    vus = []
    for o in descendants(w):
        if o is w or not affiche(o):
            continue
        role, nom = o.getRoleName(), o.name
        c = cadre(o)
        if c[2] > 0 and c[3] > 0:
            verifier(dedans(zone, c), f"« {titre} » : {role} « {nom} » {c} sort de la fenêtre {zone}")
        if role in CHAMPS:
            vus.append(nom)
            legendes = relation(o, pyatspi.RELATION_LABELLED_BY)
            if verifier(len(legendes) == 1 and legendes[0].getRoleName() == "label",
                        f"« {titre} » : {role} « {nom} » sans légende (labelled-by)"):
                verifier(nom == legende(legendes[0].name),
                         f"« {titre} » : {role} s'appelle « {nom} », sa légende dit "
                         f"« {legendes[0].name} »")
                pour = relation(legendes[0], pyatspi.RELATION_LABEL_FOR)
                verifier(len(pour) == 1 and pour[0].name == nom and pour[0].getRoleName() == role,
                         f"« {titre} » : la légende de « {nom} » n'est pas label-for lui")
        elif role == "radio button":
            question = relation(o, pyatspi.RELATION_DESCRIBED_BY)
            verifier(bool(nom) and bool(o.description) and len(question) == 1 and
                     legende(question[0].name) == o.description,
                     f"« {titre} » : le bouton radio « {nom} » ne dit pas sa question")
        elif role in ("push button", "toggle button", "check box", "menu item", "menu"):
            verifier(bool(nom), f"« {titre} » : un {role} sans nom")
        # Siblings of a box lie apart.
        if role in ("filler", "panel"):
            freres = [(f, cadre(f)) for f in enfants(o) if affiche(f)]
            freres = [(f, r) for f, r in freres if r[2] > 0 and r[3] > 0]
            for i in range(len(freres)):
                for j in range(i + 1, len(freres)):
                    verifier(not chevauchent(freres[i][1], freres[j][1]),
                             f"« {titre} » : « {freres[i][0].name} » et « {freres[j][0].name} » "
                             "se chevauchent")
    verifier(vus == noms_champs, f"« {titre} » : champs {vus}, attendus {noms_champs}")


def texte(o):
    t = o.queryText()
    return t.getText(0, t.characterCount)


class Connexion:
    """What the sign-in of an OAuth 2.0 account needs: the tests' authorization server over
    HTTPS (its redirect going nowhere: the window stays until answered), the providers file
    naming it, the browser stand-in as the session's handler of https links."""

    def __init__(self, travail):
        self.certificats = os.path.join(travail, "certificats")
        os.mkdir(self.certificats)
        subprocess.run(["sh", os.path.join(ICI, "smtp", "certificats.sh"), self.certificats],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.ca = os.path.join(self.certificats, "ca.pem")
        self.serveur = subprocess.Popen(
            [sys.executable, os.path.join(ICI, "oauth", "serveur_oauth.py"), travail,
             os.path.join(self.certificats, "valide.pem"),
             os.path.join(self.certificats, "serveur.key"), "--mode", "autre_port"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        base = f"https://127.0.0.1:{int(self.serveur.stdout.readline())}"
        donnees = os.environ["XDG_DATA_HOME"]
        os.makedirs(os.path.join(donnees, "clientmail"), exist_ok=True)
        with open(os.path.join(donnees, "clientmail", "fournisseurs.conf"), "w") as f:
            f.write(f"[Essai]\nhote=127.0.0.1\noauth2_nom=Microsoft\n"
                    f"oauth2_autorisation={base}/autoriser\n"
                    f"oauth2_jeton={base}/jeton\noauth2_appareil={base}/appareil\n"
                    "oauth2_portee=https://outlook.office.com/SMTP.Send offline_access\n"
                    "oauth2_mecanisme=XOAUTH2\n")
        os.makedirs(os.path.join(donnees, "applications"), exist_ok=True)
        with open(os.path.join(donnees, "applications", "navigateur-essai.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Navigateur d'essai\n"
                    f"Exec={sys.executable} {os.path.join(ICI, 'oauth', 'navigateur.py')} %u\n"
                    "MimeType=x-scheme-handler/https;\n")
        with open(os.path.join(travail, "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=navigateur-essai.desktop\n")

    def reglages(self, port):
        return (f"[relais]\nhote = 127.0.0.1\nport = {port}\nsecurite = starttls\n"
                f"ca = {self.ca}\nutilisateur = moi@outlook.fr\nexpediteur = moi@outlook.fr\n"
                "authentification = oauth2\noauth2_fournisseur = Essai\n"
                "oauth2_client_id = client-de-test\n")

    def arreter(self):
        self.serveur.stdin.close()
        self.serveur.wait(timeout=10)


def main():
    travail = tempfile.mkdtemp(prefix="clientmail-atspi-")
    os.symlink(os.path.join(SOURCES, "Images"), os.path.join(travail, "Images"))
    relais_dossier = os.path.join(travail, "relais")
    os.mkdir(relais_dossier)
    relais = subprocess.Popen(
        [sys.executable, os.path.join(ICI, "ui", "relais.py"), relais_dossier,
         "--auth", f"{UTILISATEUR}:{MOT_DE_PASSE}"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(relais.stdout.readline())
    config = os.path.join(travail, "config", "clientmail")
    os.makedirs(config)
    with open(os.path.join(config, "relais.conf"), "w") as f:
        f.write(f"[relais]\nhote = 127.0.0.1\nport = {port}\nsecurite = aucune\n"
                f"utilisateur = {UTILISATEUR}\n")
    connexion = Connexion(travail)
    # The authority the program and the browser trust for HTTPS.
    env = dict(os.environ, GTK_MODULES="gail:atk-bridge", XDG_CONFIG_HOME=os.path.join(
        travail, "config"), CLIENTMAIL_TEST_CA=connexion.ca)
    env.pop("NO_AT_BRIDGE", None)
    env.pop("CLIENTMAIL_RELAY", None)
    programme = subprocess.Popen([BIN], cwd=travail, env=env, stdout=subprocess.DEVNULL,
                                 stderr=open(os.path.join(travail, "stderr"), "w"))
    try:
        scenario(programme, relais_dossier,
                 lambda: open(os.path.join(config, "relais.conf"), "w").write(
                     connexion.reglages(port)))
    finally:
        connexion.arreter()
        if programme.poll() is None:
            programme.kill()
            programme.wait()
        relais.stdin.close()
        relais.wait(timeout=10)
        with open(os.path.join(travail, "stderr")) as f:
            erreurs = f.read()
        sys.stderr.write(erreurs)
        # GTK's and GLib's complaints (a widget used after it was freed, say) fail the test.
        verifier("-CRITICAL **" not in erreurs and "-WARNING **" not in erreurs,
                 "le programme a écrit des avertissements de GLib ou de GTK")
        shutil.rmtree(travail, ignore_errors=True)


def ouvrir_par_menu(app, item, titre):
    composer = fenetre(app, "Client Mail ~Quillow's Production")
    o = objet(composer, "menu item", item) if composer else None
    # Menu items are not showing while their menu is shut: find them regardless.
    if o is None and composer:
        o = next((m for m in descendants(composer)
                  if m.getRoleName() == "menu item" and m.name == item), None)
    if not verifier(o is not None, f"élément de menu « {item} » introuvable"):
        return None
    o.queryAction().doAction(0)
    w = attendre(lambda: fenetre(app, titre))
    verifier(w is not None, f"« {titre} » ne s'ouvre pas depuis « {item} »")
    if w:
        lire(w)
    return w


def lire_annonce(app, nom):
    """Waits for the outcome dialog announced as `nom`, reads it, presses its one button."""
    w = attendre(lambda: fenetre(app, nom, ("alert",)), 30)
    if not verifier(w is not None, f"pas d'annonce « {nom} »"):
        return
    lire(w)
    parcourir(w, [])
    boutons = [o for o in descendants(w) if o.getRoleName() == "push button" and affiche(o)]
    if verifier(len(boutons) == 1, f"« {nom} » a {len(boutons)} boutons"):
        boutons[0].queryAction().doAction(0)
    verifier(attendre(lambda: fenetre(app, nom, ("alert",)) is None, 5) is not None,
             f"« {nom} » reste ouverte après son bouton")


def connexion_oauth(app, composer):
    """The sign-in window of an OAuth 2.0 account: as it opens the browser, then as it shows
    a code for another device; Annuler ends the send, which is told."""
    titre = "Connexion à Microsoft"
    presser(composer, "Envoyer")
    w = attendre(lambda: fenetre(app, titre, ("dialog",)), 30)
    if not verifier(w is not None, f"« {titre} » ne s'ouvre pas"):
        return
    lire(w)
    parcourir(w, ["Lien de la page de connexion"])
    verifier("navigateur" in w.description, f"« {titre} » se décrit par « {w.description} »")
    presser(w, "Pas de navigateur ici ? Se connecter depuis un autre appareil")
    adresse = "Adresse où saisir le code"
    verifier(attendre(lambda: objet(w, "text", adresse)) is not None,
             "le lien n'est pas renommé quand un code est demandé")
    copier = attendre(lambda: objet(w, "push button", "Copier le code"))
    lire(w)
    parcourir(w, [adresse])
    # The focus left the hidden button for the code's; the window says what it now asks.
    verifier(copier is not None and etat(copier, pyatspi.STATE_FOCUSED),
             "« Copier le code » n'a pas le focus quand le code est montré")
    verifier("saisissez ce code" in w.description,
             f"« {titre} » se décrit encore par « {w.description} »")
    legendes = [o for o in descendants(w)
                if o.getRoleName() == "label" and o.name == "Code à saisir :" and affiche(o)]
    if verifier(len(legendes) == 1, "pas de légende « Code à saisir : » à l'écran"):
        pour = relation(legendes[0], pyatspi.RELATION_LABEL_FOR)
        if verifier(len(pour) == 1 and pour[0].getRoleName() == "label",
                    "« Code à saisir : » n'est la légende d'aucun code"):
            code = texte(pour[0])
            verifier(len(code) == 8 and code.isalpha(), f"le code lu est « {code} »")
            verifier([legende(l.name) for l in relation(pour[0], pyatspi.RELATION_LABELLED_BY)]
                     == ["Code à saisir"], "le code n'est pas nommé par sa légende")
            verifier(copier is not None and code in copier.description,
                     "« Copier le code » ne dit pas le code")
    presser(w, "Annuler")
    verifier(attendre(lambda: fenetre(app, titre, ("dialog",)) is None, 5) is not None,
             f"« {titre} » reste ouverte après « Annuler »")
    lire_annonce(app, "Message non envoyé")


def serveur_envoi(w):
    """"Serveur d'envoi" as it opens, once a lookup has offered an account's sign-in, with its
    "Avancé" part open; then Annuler."""
    champs = ["Votre adresse e-mail", "Serveur", "Port", "Sécurité", "Identifiant"]
    parcourir(w, champs)
    adresse = objet(w, "text", "Votre adresse e-mail")
    if not verifier(adresse is not None, "« Serveur d'envoi » sans champ d'adresse"):
        return
    adresse.queryEditableText().setTextContents("jean@outlook.fr")
    objet(w, "text", "Serveur").queryComponent().grabFocus()  # as Tab leaves the address
    verifier(attendre(lambda: objet(w, "combo box", "Connexion")) is not None,
             "la recherche n'offre pas « Connexion »")
    lire(w)
    parcourir(w, champs + ["Connexion"])
    messages = [o for o in descendants(w) if o.getRoleName() == "notification" and affiche(o)]
    verifier(len(messages) == 1 and "Outlook" in texte(messages[0]),
             "le résultat de la recherche n'est pas une notification")
    avance = next((o for o in descendants(w) if o.getRoleName() == "toggle button"
                   and o.name == "Avancé"), None)
    if verifier(avance is not None, "pas de partie « Avancé »"):
        avance.queryAction().doAction(0)
        verifier(attendre(lambda: objet(w, "text", "Autorité de certification")) is not None,
                 "« Avancé » ne s'ouvre pas")
        lire(w)
        parcourir(w, champs + ["Connexion", "Autorité de certification", "ID client OAuth",
                               "Secret du client", "Serveur IMAP de réception",
                               "Sécurité IMAP", "Identifiant IMAP", "Copie dans « Envoyés »"])
    presser(w, "Annuler")


def pointeur_en(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
    return attendre(lambda: subprocess.run(["xdotool", "getmouselocation"], capture_output=True,
                                           text=True).stdout.startswith(f"x:{x} y:{y} "), 5)


def deposer(chemins, vers):
    """The files dragged from another program (tests/source_fichiers.py, GTK 3, as a file
    manager offers them) and let go at `vers` on the screen, the pointer's button held down
    on the way: a sighted helper's drag, before the screen reader's user reads the result."""
    sortie = tempfile.NamedTemporaryFile("r", prefix="clientmail-source-")
    env = dict(os.environ, NO_AT_BRIDGE="1")
    env.pop("GTK_MODULES", None)
    source = subprocess.Popen(
        [sys.executable, os.path.join(ICI, "source_fichiers.py"), ":".join(chemins)],
        stdin=subprocess.PIPE, stdout=open(sortie.name, "w"), env=env)

    def dit(ligne):
        with open(sortie.name) as f:
            return ligne in f.read().splitlines()
    try:
        def zone():
            with open(sortie.name) as f:
                return next((l.split() for l in f if l.startswith("zone 1 ")), None)
        z = attendre(zone)
        if not verifier(z is not None, "l'autre programme ne montre pas ses fichiers"):
            return
        x, y = int(z[2]) + int(z[4]) // 2, int(z[3]) + int(z[5]) // 2
        pointeur_en(x, y)
        subprocess.run(["xdotool", "mousedown", "1"], check=True)
        for pas in (4, 8, 16, 24):
            pointeur_en(x + pas, y + pas)
        verifier(attendre(lambda: dit("debut 1")), "le glisser ne commence pas")
        pointeur_en((x + vers[0]) // 2, (y + vers[1]) // 2)
        pointeur_en(*vers)
        pointeur_en(vers[0] + 3, vers[1] + 3)
        verifier(attendre(lambda: dit("accepte")), "la fenêtre ne prend pas les fichiers")
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
        verifier(attendre(lambda: dit("fin 1")), "le dépôt des fichiers ne finit pas")
    finally:
        source.stdin.close()
        source.wait(timeout=10)
        sortie.close()


def pieces_jointes(app, composer):
    """Files with long names beyond ASCII, more than 20 MB in all, dropped on the composer: it
    still holds every object inside, each file's remove button is named with the file, the
    total is a notification, and so is the note past 20 MB; then each is removed."""
    dossier = tempfile.mkdtemp(prefix="clientmail-pieces-")
    noms = ["Compte rendu de la réunion du conseil d'école du 12 décembre — version "
            "définitive.pdf",
            "Photos de l'été à Saint-Étienne-de-Baïgorry, chez Hélène et François.zip",
            "Présentation.odp"]
    chemins = [os.path.join(dossier, n) for n in noms]
    for c, taille in zip(chemins, (184320, 23068672, 1536)):
        with open(c, "wb") as f:
            f.truncate(taille)  # sparse: nothing is read until sent
    corps = objet(composer, "text", "Sujet")
    if verifier(corps is not None, "pas de corps du message"):
        x, y, l, h = cadre(corps)
        deposer(chemins, (x + l // 2, y + h // 2))
        retirer = [f"Retirer {n}" for n in noms]
        verifier(attendre(lambda: all(objet(composer, "push button", r) for r in retirer)),
                 "les boutons « Retirer » ne sont pas nommés par leur fichier")
        lire(composer)
        photographier("composer-pieces-jointes")
        parcourir(composer, ["Destinataire", "Objet", "Sujet"])
        annonces = [o.name for o in descendants(composer)
                    if o.getRoleName() == "notification" and affiche(o)]
        verifier("Pièces jointes : 3 fichiers, 23,3 Mo au total." in annonces and any(
            a.startswith("Plus de 20 Mo") for a in annonces),
            f"le total et la note ne sont pas annoncés : {annonces}")
        # One at a time, as a person does: the row is laid out again after each removal, and
        # an object found before that may be one the program has since destroyed.
        for r in retirer:
            presser(composer, r)
            verifier(attendre(lambda: objet(composer, "push button", r) is None),
                     f"« {r} » reste après avoir été pressé")
    shutil.rmtree(dossier, ignore_errors=True)


def scenario(programme, relais_dossier, reglages_oauth):
    app = attendre(application)
    if not verifier(app is not None, "clientmail n'apparaît pas sur le bus d'accessibilité"):
        return
    composer = attendre(lambda: fenetre(app, "Client Mail ~Quillow's Production", ("frame",)))
    if not verifier(composer is not None, "la fenêtre de composition n'est pas lue"):
        return
    lire(composer)
    parcourir(composer, ["Destinataire", "Objet", "Sujet"])
    pieces_jointes(app, composer)

    w = ouvrir_par_menu(app, "Configuration rapide\tF4", "Configuration rapide")
    if w:
        parcourir(w, ["Votre adresse e-mail", "Votre mot de passe"])
        radios = [(o.name, o.description) for o in descendants(w)
                  if o.getRoleName() == "radio button"]
        verifier(radios == [("Oui", "Recuperer les e-mails au lancement du programme"),
                            ("Non", "Recuperer les e-mails au lancement du programme"),
                            ("Oui", "Envoyer les e-mails en attente au demarrage"),
                            ("Non", "Envoyer les e-mails en attente au demarrage")],
                 f"boutons radio lus : {radios}")
        verifier(objet(w, "password text", "Votre mot de passe") is not None,
                 "le mot de passe n'est pas lu comme un texte masqué")
        presser(w, "Annuler")
        verifier(attendre(lambda: fenetre(app, "Configuration rapide") is None, 5) is not None,
                 "« Configuration rapide » reste ouverte après « Annuler »")

    w = ouvrir_par_menu(app, "Definir le profil\t\t\tF5", "Definir le profil courant")
    if w:
        parcourir(w, ["Nom du profil", "Profil actuel"])
        presser(w, "Annuler")
        attendre(lambda: fenetre(app, "Definir le profil courant") is None, 5)

    w = ouvrir_par_menu(app, "Serveur d'envoi…", "Serveur d'envoi")
    if w:
        serveur_envoi(w)
        attendre(lambda: fenetre(app, "Serveur d'envoi") is None, 5)

    w = ouvrir_par_menu(app, "Signature…", "Signature")
    if w:
        parcourir(w, ["Texte ajouté à chaque nouveau message, sous la ligne « -- »"])
        verifier(objet(w, "push button", "Enregistrer") is not None,
                 "pas de bouton « Enregistrer » lu dans « Signature »")
        presser(w, "Annuler")
        verifier(attendre(lambda: fenetre(app, "Signature") is None, 5) is not None,
                 "« Signature » reste ouverte après « Annuler »")

    w = ouvrir_par_menu(app, "Quitter", "Quitter")
    if w:
        parcourir(w, [])
        verifier(w.description == "Etes vous sur de vouloir quitter ?",
                 f"la confirmation dit « {w.description} »")
        non = objet(w, "push button", "Non")
        verifier(non is not None and etat(non, pyatspi.STATE_FOCUSED),
                 "« Non » n'a pas le focus à l'ouverture de la confirmation")
        presser(w, "Non")
        attendre(lambda: fenetre(app, "Quitter") is None, 5)
    verifier(programme.poll() is None, "le programme s'est arrêté après « Non »")

    # One whole send, through at-spi only.
    saisies = {
        "Destinataire": "marie@example.org",
        "Objet": "Lu et écrit par at-spi",
        "Sujet": "Bonjour,\nce message a été écrit sans clavier ni souris.",
    }
    for nom, valeur in saisies.items():
        champ = objet(composer, "text", nom)
        if verifier(champ is not None, f"champ « {nom} » introuvable par son nom"):
            champ.queryEditableText().setTextContents(valeur)
            verifier(texte(champ) == valeur, f"« {nom} » ne contient pas ce qui a été écrit")
    presser(composer, "Envoyer")
    w = attendre(lambda: fenetre(app, "Mot de passe"))
    if verifier(w is not None, "la fenêtre du mot de passe ne vient pas"):
        lire(w)
        invite = f"Mot de passe pour {UTILISATEUR} sur 127.0.0.1"
        parcourir(w, [invite])
        champ = objet(w, "password text", invite)
        if verifier(champ is not None, "le champ du mot de passe n'est pas nommé par sa question"):
            champ.queryEditableText().setTextContents(MOT_DE_PASSE)
        presser(w, "Valider")
    lire_annonce(app, "Message envoyé")
    recu = os.path.join(relais_dossier, "1.eml")
    if verifier(os.path.exists(recu), "le relais n'a pas reçu le message"):
        with open(recu, "rb") as f:
            message = f.read().decode("utf-8", "replace")
        verifier("marie@example.org" in message, "le destinataire manque au message reçu")
        verifier("sans clavier ni souris" in message.replace("=\r\n", ""),
                 "le texte manque au message reçu")

    # The message sent is in "Messages envoyés…", read as a table: its recipient and subject,
    # and no copy in Envoyés (no receiving server is known for the tests' relay).
    w = ouvrir_par_menu(app, "Messages envoyés…", "Messages envoyés")
    if w:
        parcourir(w, [])
        table = objet(w, "tree table", "Messages envoyés, du plus récent") or \
            objet(w, "table", "Messages envoyés, du plus récent")
        if verifier(table is not None, "la liste des messages envoyés n'est pas nommée par sa "
                                       "légende"):
            t = table.queryTable()
            en_tetes = [t.getColumnDescription(c) or t.getColumnHeader(c).name
                        for c in range(t.nColumns)]
            verifier(en_tetes == ["Date", "Destinataire", "Objet", "Copie dans « Envoyés »"],
                     f"colonnes lues : {en_tetes}")
            ligne = [t.getAccessibleAt(0, c).name for c in range(t.nColumns)] \
                if t.nRows > 0 else []
            verifier(ligne[1:] == ["marie@example.org", "Lu et écrit par at-spi", "Aucune"],
                     f"premier message lu : {ligne}")
        verifier(objet(w, "push button", "Réutiliser") is not None,
                 "« Réutiliser » n'est pas lu")
        presser(w, "Fermer")
        attendre(lambda: fenetre(app, "Messages envoyés") is None, 5)

    # A send that cannot leave is announced as such.
    champ = objet(composer, "text", "Destinataire")
    if champ:
        champ.queryEditableText().setTextContents("pas une adresse")
        presser(composer, "Envoyer")
        lire_annonce(app, "Message non envoyé")
        champ.queryEditableText().setTextContents("marie@example.org")

    # relais.conf is read again at each send: the next one signs in to a Microsoft account.
    reglages_oauth()
    connexion_oauth(app, composer)
    verifier(programme.poll() is None, "le programme s'est arrêté après la connexion annulée")

    # Quitting: Oui ends the program with status 0.
    w = ouvrir_par_menu(app, "Quitter", "Quitter")
    if w:
        presser(w, "Oui")
        try:
            statut = programme.wait(timeout=10)
        except subprocess.TimeoutExpired:
            statut = None
        verifier(statut == 0, f"le programme ne s'arrête pas avec le statut 0 ({statut})")


if __name__ == "__main__":
    main()
    print(f"{verifications - len(fautes)} passed, {len(fautes)} failed")
    sys.exit(1 if fautes else 0)
