"""Another program that files are dragged from, as from a file manager: a GTK 3 window (another
toolkit, another X client) with one area per set of files, each offering them as text/uri-list
and, as file managers do, as text/plain.

Usage: source_fichiers.py FICHIERS_1 [FICHIERS_2 ...]
Each argument is one area: the paths it offers, separated by ":". Prints "prete X Y L H" once
the window is on screen (each area's rectangle on the screen follows, one per line, "zone N X Y
L H"); then, for each drag, "debut N" when it starts, "accepte" once the window under the
pointer takes the files as a copy, "fin N" once the drag is over. Stops
when standard input closes.
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def dire(*mots):
    print(*mots, flush=True)


def zone(n, chemins):
    boite = Gtk.EventBox()
    boite.add(Gtk.Label(label=f"Fichiers {n}"))
    boite.set_size_request(220, 90)
    cibles = Gtk.TargetList.new([])
    cibles.add_uri_targets(0)
    cibles.add_text_targets(1)
    boite.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    boite.drag_source_set_target_list(cibles)
    uris = [GLib.filename_to_uri(c, None) for c in chemins]

    def donner(_w, _contexte, donnees, info, _instant):
        if info == 0:
            donnees.set_uris(uris)
        else:
            donnees.set_text("\n".join(chemins), -1)

    def debut(_w, contexte):
        dire("debut", n)

        def action(c, a):
            if a & Gdk.DragAction.COPY:
                dire("accepte")

        contexte.connect("action-changed", action)

    boite.connect("drag-data-get", donner)
    boite.connect("drag-begin", debut)
    boite.connect("drag-end", lambda *a: dire("fin", n))
    return boite


def principal():
    fenetre = Gtk.Window(title="Source de fichiers")
    colonne = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=10)
    zones = [zone(n + 1, a.split(":")) for n, a in enumerate(sys.argv[1:])]
    for z in zones:
        colonne.pack_start(z, False, False, 0)
    fenetre.add(colonne)
    fenetre.move(20, 20)

    def montree(_w, _e):
        GLib.idle_add(annoncer)
        return False

    def annoncer():
        x, y = fenetre.get_window().get_origin()[1:]
        l, h = fenetre.get_size()
        dire("prete", x, y, l, h)
        for n, z in enumerate(zones):
            zx, zy = z.get_window().get_origin()[1:]
            a = z.get_allocation()
            dire("zone", n + 1, zx, zy, a.width, a.height)
        return False

    fenetre.connect("map-event", montree)
    fenetre.show_all()
    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      lambda *a: Gtk.main_quit() if not sys.stdin.buffer.read1(4096) else True)
    Gtk.main()


principal()
