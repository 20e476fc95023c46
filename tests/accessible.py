"""What assistive tools read of a window of the program, for the end-to-end scripts: the texts
it shows, where a button or a field of it lies on the screen, what a field or a captioned text
holds. Each question waits for its answer, thirty seconds at most: on a busy machine a window
may take many seconds to draw.

Usage: accessible.py X Y LARGEUR HAUTEUR QUESTION ARGUMENTS...
The window is the one of the program (on the accessibility bus, started with GTK's
accessibility module and its at-spi bridge) whose inside is that rectangle of the screen, as
xwininfo gives it (frame excluded). QUESTION is one of:
  voir TEXTE...          exits 0 once the window shows each text (inside what one of its objects
                         is called or holds), else prints what it read and exits 1
  textes                 prints every text the window shows now, one a line
  position ROLE NOM      prints "x y", the middle of the object of that role and name (a menu
                         item's name may stop before its tab), once it shows inside the window
                         and takes clicks
  focus ROLE NOM         exits 0 once that object has the keys
  valeur ROLE NOM [TEXTE] prints what that object holds; given TEXTE, once it holds that
  legende LEGENDE        prints what the object captioned by LEGENDE holds (the caption is
                         LABEL_FOR it), once it holds something
  article X Y L H NOM    prints "x y", the middle of the menu item NOM lying within the open menu
                         (or list) whose window is that rectangle: GTK 2 never calls an item of
                         an open menu showing, the X server tells where the menu is open
  tableau NOM [TEXTE]    prints the table called NOM: its columns' names on a first line, then
                         each row, its cells apart by tabs, after "> " when it is selected (else
                         two spaces); given TEXTE, once a cell holds it
  nommes                 exits 0 once every field, button, list and table of the window has a
                         name, else prints the role of each one without
Only what shows counts: an object hidden, or lying outside the window, is not read.
"""

import sys
import time

import pyatspi

DELAI_S = 30.0


def attendre(trouver):
    fin = time.monotonic() + DELAI_S
    while True:
        try:
            r = trouver()
        except Exception:  # an object, or the window, went away while it was read
            r = None
        if r is not None or time.monotonic() >= fin:
            return r
        time.sleep(0.1)


def enfants(o):
    out = []
    for i in range(o.childCount):
        try:
            c = o.getChildAtIndex(i)
        except Exception:
            c = None
        if c is not None:
            out.append(c)
    return out


def etat(o, s):
    return o.getState().contains(s)


def affiche(o):
    return etat(o, pyatspi.STATE_SHOWING) and etat(o, pyatspi.STATE_VISIBLE)


def cadre(o):
    e = o.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (e.x, e.y, e.width, e.height)


def dedans(a, b):
    """Rectangle b lies within rectangle a."""
    return b[0] >= a[0] and b[1] >= a[1] and b[0] + b[2] <= a[0] + a[2] and b[1] + b[3] <= a[1] + a[3]


def fenetre(interieur):
    """The program's window around `interieur`: the smallest whose frame holds it (a dialog
    may lie over its parent)."""
    trouvees = []
    for app in enfants(pyatspi.Registry.getDesktop(0)):
        if app.name != "clientmail":
            continue
        for w in enfants(app):
            # A window put away (minimized) stays showing for at-spi.
            if affiche(w) and not etat(w, pyatspi.STATE_ICONIFIED):
                c = cadre(w)
                if dedans(c, interieur):
                    trouvees.append((c[2] * c[3], w))
    return min(trouvees, key=lambda t: t[0])[1] if trouvees else None


def montres(w):
    """The objects of window `w` that a person sees: showing, inside the window (the window
    itself, named by its title bar, excluded)."""
    zone = cadre(w)
    pile = enfants(w)
    while pile:
        o = pile.pop()
        if not affiche(o):
            continue
        c = cadre(o)
        if c[2] > 0 and c[3] > 0 and dedans(zone, c):
            yield o
        pile.extend(reversed(enfants(o)))


def contenu(o):
    if o.getRoleName() == "combo box":  # what shows in a list's button: its item chosen
        try:
            choix = o.querySelection()
        except NotImplementedError:
            return ""
        return "\n".join(choix.getSelectedChild(i).name for i in range(choix.nSelectedChildren))
    try:
        t = o.queryText()
    except NotImplementedError:
        return ""
    return t.getText(0, t.characterCount)


def resserre(texte):
    return " ".join(texte.split())


def lus(w):
    """Every text window `w` shows, each name and content on one line."""
    textes = []
    for o in montres(w):
        for t in (o.name, contenu(o)):
            t = resserre(t or "")
            if t and t not in textes:
                textes.append(t)
    return textes


def objet(w, role, nom):
    for o in montres(w):
        # A menu item is also called by its caption alone, without the tabs and accelerator.
        if o.getRoleName() == role and nom in (o.name, o.name.split("\t")[0]):
            return o
    return None


def cible(legende):
    for r in legende.getRelationSet():
        if r.getRelationType() == pyatspi.RELATION_LABEL_FOR and r.getNTargets() == 1:
            return r.getTarget(0)
    return None


def voir(w, *attendus):
    textes = "\n".join(lus(w))
    return "" if all(a in textes for a in attendus) else None


def faute_voir(w, *attendus):
    textes = lus(w)
    manque = [a for a in attendus if a not in "\n".join(textes)]
    return f"lu : {textes}\n" + "\n".join(f"« {a} » n'est pas montré" for a in manque)


def position(w, role, nom):
    o = objet(w, role, nom)
    if o is None or not etat(o, pyatspi.STATE_SENSITIVE):
        return None
    x, y, l, h = cadre(o)
    return f"{x + l // 2} {y + h // 2}"


def focus(w, role, nom):
    o = objet(w, role, nom)
    return "" if o is not None and etat(o, pyatspi.STATE_FOCUSED) else None


def valeur(w, role, nom, attendu=None):
    o = objet(w, role, nom)
    t = contenu(o) if o is not None else None
    return t if t is not None and (attendu is None or t == attendu) else None


def legende(w, nom):
    for o in montres(w):
        if o.getRoleName() == "label" and resserre(o.name) == nom:
            c = cible(o)
            return (resserre(contenu(c)) if c is not None and affiche(c) else "") or None
    return None


def article(w, x, y, l, h, nom):
    menu = tuple(int(v) for v in (x, y, l, h))
    pile = enfants(w)
    while pile:
        o = pile.pop()
        pile.extend(enfants(o))
        if (o.getRoleName() == "menu item" and nom in (o.name, o.name.split("\t")[0])
                and etat(o, pyatspi.STATE_VISIBLE) and etat(o, pyatspi.STATE_SENSITIVE)):
            c = cadre(o)
            if c[2] > 0 and c[3] > 0 and dedans(menu, c):
                return f"{c[0] + c[2] // 2} {c[1] + c[3] // 2}"
    return None


def tableau(w, nom, attendu=None):
    for o in montres(w):
        if o.getRoleName() not in ("table", "tree table") or resserre(o.name or "") != nom:
            continue
        t = o.queryTable()
        colonnes = [resserre(t.getColumnHeader(c).name or "") if t.getColumnHeader(c) else ""
                    for c in range(t.nColumns)]
        lignes = [("> " if t.isRowSelected(r) else "  ") +
                  "\t".join(resserre(t.getAccessibleAt(r, c).name or "")
                            for c in range(t.nColumns)) for r in range(t.nRows)]
        if attendu is not None and not any(attendu in c for l in lignes for c in l.split("\t")):
            return None
        return "\n".join(["\t".join(colonnes)] + lignes)
    return None


# What a person acts on, each to be told by its name.
A_NOMMER = ("push button", "toggle button", "check box", "radio button", "text", "password text",
            "combo box", "spin button", "list", "table", "tree table", "menu item")


def sans_nom(w):
    return [o.getRoleName() for o in montres(w)
            if o.getRoleName() in A_NOMMER and not resserre(o.name or "")]


def nommes(w):
    return None if sans_nom(w) else ""


# Each question: what answers it (None until it can), and what is said when nothing does.
QUESTIONS = {
    "voir": (voir, faute_voir),
    "textes": (lambda w: "\n".join(lus(w)), lambda w: ""),
    "position": (position, lambda w, role, nom: f"{role} « {nom} » ne prend pas de clic"),
    "focus": (focus, lambda w, role, nom: f"{role} « {nom} » n'a pas les touches"),
    "valeur": (valeur, lambda w, role, nom, attendu="": f"{role} « {nom} » ne tient pas "
                                                         f"« {attendu} »"),
    "legende": (legende, lambda w, nom: f"rien n'est légendé « {nom} »"),
    "article": (article,
                lambda w, x, y, l, h, nom: f"pas d'article « {nom} » dans le menu ouvert"),
    "tableau": (tableau, lambda w, nom, attendu="": f"pas de tableau « {nom} » où une case "
                                                    f"tienne « {attendu} »"),
    "nommes": (nommes, lambda w: "sans nom : " + ", ".join(sans_nom(w))),
}


def principal():
    interieur = tuple(int(v) for v in sys.argv[1:5])
    repondre, dire_faute = QUESTIONS[sys.argv[5]]
    args = sys.argv[6:]
    w = attendre(lambda: fenetre(interieur))
    if w is None:
        print(f"aucune fenêtre du programme en {interieur} sur le bus d'accessibilité",
              file=sys.stderr)
        return 1
    reponse = attendre(lambda: repondre(w, *args))
    if reponse is None:
        try:
            faute = f"« {w.name} » : {dire_faute(w, *args)}"
        except Exception:  # the window went away
            faute = "la fenêtre a disparu"
        print(faute, file=sys.stderr)
        return 1
    if reponse:
        print(reponse)
    return 0


if __name__ == "__main__":
    sys.exit(principal())
