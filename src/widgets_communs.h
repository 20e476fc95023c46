// Pieces shared by the dialogs: the icon button, the form dialog and the modal run.
#pragma once

#include <gtk/gtk.h>

// A button without text label holding an image (from a file) and a Pango-markup label.
// The underlined letter of the markup is a style only: no mnemonic is bound.
GtkWidget* BoutonIcone(const char* image_path, const char* markup);

// The content of a login dialog: the keys' icon on the left, and the column beside it that
// this returns, for the dialog's texts and fields.
GtkWidget* ColonneAuthentification(GtkDialog* dialog);

struct BoiteFormulaire {
    GtkWidget* dialog; // the dialog, transient for the composer window
    GtkWidget* frame;  // "Veuillez renseignez les champs suivants :"
    GtkWidget* rows;   // vertical box of rows inside the frame
};

// A titled dialog without separator or built-in buttons holding the labelled frame.
BoiteFormulaire CreerBoiteFormulaire(const char* title, int width, int height, int frame_width,
                                     int frame_height);

// A form caption showing Pango markup with a size request; a height of 0 fixes the width alone
// (GTK would take 0 as one pixel), leaving the caption at its natural height.
GtkWidget* LegendeFormulaire(const char* markup, int largeur, int hauteur);

// Appends a row (horizontal box, spacing 0) to the form, packed without expansion, fill or padding.
GtkWidget* AjouterRangee(const BoiteFormulaire& form);

// Shows the content area, runs the dialog modally until it ends (a handler destroyed it or the
// window manager closed it) and destroys it if it still exists: exactly once either way.
// No hint pushed by its buttons is left on the status bar afterwards.
void ExecuterModale(GtkWidget* dialog);

// Runs `dialog` modally and destroys it if it still exists afterwards; returns the response.
// Every modal run of the program goes through here, so that work waiting for the user to be
// free (the outcome of a send) knows when no dialog is up.
gint LancerDialogue(GtkWidget* dialog);
// How many dialogs are running modally at this moment (nested runs count each).
int DialoguesOuverts();
// Called each time the last running dialog closes; it should only schedule work, since it runs
// inside whatever handler ended that dialog.
void SurFinDialogues(void (*rappel)());
