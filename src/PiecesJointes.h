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
// Files dropped on `w`, a field of the window that takes drops of its own (text), are attached
// instead of being inserted as their paths.
void PrendreLesFichiersDeposes(GtkWidget* w);
// Attaches the files, refusing with the reason in French, in a dialog, those that cannot be.
void JoindreFichiers(const std::vector<std::string>& chemins);
// Opens the chooser ("Joindre un fichier"), then attaches what was chosen.
void ChoisirFichiers();
// Before a send: when nothing is attached but the subject or the body speaks of an attachment,
// asks first, "Joindre un fichier…" focused. True when the send is not to go on now.
bool PieceJointeOubliee(const std::string& objet, GtkTextBuffer* corps);
// The files attached now, as they were when attached.
std::vector<message::PieceJointe> PiecesJointes();
// Their paths, as the draft keeps them.
std::vector<std::string> CheminsJoints();
// The files of a draft put back, examined already: attached again as they are today, with no
// dialog and no new draft (a file attached meanwhile is not attached twice).
void RemettrePieces(std::vector<message::PieceJointe> pieces);
