// The result area of "Serveur d'envoi": its message, and the lookup's details under it.
#pragma once

#include <gtk/gtk.h>

#include <string>

// The message under the fields: it wraps, can be selected to copy a reason but stays out of
// the Tab order, and keeps room for `lignes` lines so that the dialog seldom grows.
GtkWidget* ConstruireMessage(int lignes);

// The "Détails" expander under the message: hidden until MontrerDetails gives it a text.
GtkWidget* ConstruireDetails();
// Shows `details` (what each place tried answered) in the expander, closed; hides it when
// `details` is empty.
void MontrerDetails(GtkWidget* expandeur, const std::string& details);
// The details and their scroll bar take `largeur` pixels, the message's width.
void LargeurDesDetails(GtkWidget* expandeur, int largeur);
