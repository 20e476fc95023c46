// The composer's attached files: the "Joindre un fichier…" button, the files dropped on the
// window, the row that lists them with their sizes and total.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "message/pieces_jointes.h"

// Builds the row (button, files, total, note) for `fenetre`, which also takes dropped files and
// Ctrl+J.
GtkWidget* RangeePiecesJointes(GtkWidget* fenetre);
// Attaches the files, refusing with the reason in French, in a dialog, those that cannot be.
void JoindreFichiers(const std::vector<std::string>& chemins);
// The files attached now, as they were when attached.
std::vector<message::PieceJointe> PiecesJointes();
