// The window tests' checks of a window on screen: as laid out on this display (the window inside
// the screen, its buttons in view, each widget inside its window and its parent, no two siblings
// of a box on top of each other, every text whole in its space, a scrolled part that scrolls)
// and as assistive tools read it (every field named by its caption and tied to it, every
// button and window named).
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace fenetres {

struct Rect {
    int x, y, l, h;
    bool contient(const Rect& o) const {
        return o.x >= x && o.y >= y && o.x + o.l <= x + l && o.y + o.h <= y + h;
    }
    bool chevauche(const Rect& o) const {
        return o.x < x + l && x < o.x + o.l && o.y < y + h && y < o.y + o.h;
    }
};

// Where `w` lies in its top-level window's coordinates.
bool place(GtkWidget* w, GtkWidget* top, Rect& r);
// What a person sees of the window: the widgets on screen (menus that are not open are not).
std::vector<GtkWidget*> affiches(GtkWidget* fenetre);
// Each widget inside its window and its parent; siblings of a box apart; each label's text
// within its allocation. `n` receives how many widgets were looked at.
::testing::AssertionResult bien_disposee(GtkWidget* fenetre, int* n = nullptr);

AtkObject* acc(GtkWidget* w);
std::string nom_accessible(GtkWidget* w);
// The widgets the relation of `type` of `w` points at.
std::vector<GtkWidget*> cibles(GtkWidget* w, AtkRelationType type);
// A caption's text as a person would say it: no markup, no trailing colon, one line.
std::string dit(GtkWidget* label);
// The window is named; each field (entry, text view, combo box) is named by the caption it is
// LABELLED_BY, which is LABEL_FOR it; each radio button says its question; each button is named.
// `n` receives how many fields were checked.
::testing::AssertionResult accessible(GtkWidget* fenetre, int* n = nullptr);
// The window, its frame included, inside the monitor it is on; a dialog's buttons shown,
// inside it and out of any part that scrolls.
::testing::AssertionResult dans_l_ecran(GtkWidget* fenetre);
// `w` shows whole (or, taller than the view, its top) where its scrolled window shows.
::testing::AssertionResult dans_la_vue(GtkWidget* w);
// Each scrolled part of the window holding more than it shows scrolls: its scroll bar shown, as
// far as its content goes. Returns how many hold more than they show.
int defilements_ouverts(GtkWidget* fenetre, std::string& fautes);
// The checks of layout and screen all hold: what a test waits for after a change, while the
// window manager gives the window its new size and GTK lays it out anew.
bool en_place(GtkWidget* fenetre);
// The checks of layout, screen and assistive tools on a window that is up; `min_champs` fields
// at least.
void verifier(GtkWidget* fenetre, int min_champs);
// A click on the button of `boite` showing `texte`.
void cliquer(GtkWidget* boite, const char* texte);

} // namespace fenetres
