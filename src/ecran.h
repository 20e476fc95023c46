// The room a window has on its screen: the work area of its monitor less the window manager's
// frame, a dialog kept within it, and the scrolled part of a dialog that gives up the height
// the screen lacks while its buttons stay in view.
#pragma once

#include <gtk/gtk.h>

// The work area (the monitor less the desktop's panels) of the monitor that `w`'s window is
// on, or its transient parent's while it is not shown; in the root window's coordinates.
GdkRectangle ZoneDeTravail(GtkWidget* w);

// The window manager's frame around a window's own area, in pixels on each side.
struct Cadre {
    int gauche = 0, droite = 0, haut = 0, bas = 0;
};
// `fenetre`'s frame once it is shown; before, its transient parent's (the same window manager
// decorates both alike); none without either.
Cadre CadreDeFenetre(GtkWindow* fenetre);

// A vertical scrolled view of `contenu`, without frame or horizontal scrolling, as wide as
// `contenu` and its scroll bar (ReserveDeBarre) whether the bar shows or not. When
// `hauteur_entiere`, it asks for `contenu`'s whole height, and scrolls only when its window,
// held by TenirDansLEcran, gives it less. The keyboard focus moving onto a widget of `contenu`
// scrolls it into view.
GtkWidget* Defilement(GtkWidget* contenu, bool hauteur_entiere);
// The width a Defilement keeps beside its content for its scroll bar.
int ReserveDeBarre(GtkWidget* defilement);

// `fenetre` never asks for more height than its monitor's work area less its frame: the child
// that expands in its box and scrolls (a Defilement) gives up what is lacking, the others keep
// their height (a dialog's buttons). Grown past the work area's bottom, it moves back inside.
void TenirDansLEcran(GtkWindow* fenetre);

// The Defilement holding `w` shows its top (as much as the view holds) once laid out anew,
// then the widget that has the focus, if it is in the same view.
void MontrerDansLeDefilement(GtkWidget* w);
// Opened, the expander comes into view with as much of what it holds as the view shows.
void MontrerQuandDeplie(GtkWidget* expandeur);
