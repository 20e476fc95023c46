// The composer window.
#pragma once

#include <gtk/gtk.h>

// Builds the composer window with its menus and fields, sets the process-wide references and
// connects every handler. The window is not shown yet.
GtkWidget* FenetreComposition();
