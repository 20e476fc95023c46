// Pieces shared by the dialogs: the icon button, the form dialog and the modal run.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

// What screen readers and other assistive tools are told (through ATK). None of these changes
// what a window draws.

// The text a caption shows, without its markup, its trailing colon or the spaces around it.
std::string TexteLegende(GtkWidget* legende);
// Ties a caption to the field it names (an entry, a text view, a combo box, a progress bar):
// the field is called by the caption's text, and each points at the other (LABELLED_BY on the
// field, LABEL_FOR on the caption). A caption whose text changes renames its field.
void LierLegende(GtkWidget* legende, GtkWidget* champ);
// Ties a caption to a text shown for reading (a code, a value): the same relations as
// LierLegende, but the text keeps its own name, since that is what it says.
void LierTexte(GtkWidget* legende, GtkWidget* texte);
// A choice (radio or check button) tells the question it answers in its description, and is
// DESCRIBED_BY the question's caption (which is DESCRIPTION_FOR it).
void LierQuestion(GtkWidget* question, GtkWidget* choix);
// The name a window or dialog is announced by; `description`, when given, says what it asks.
// A message dialog would otherwise be announced by its type ("Avertissement"), whatever it says.
void NommerFenetre(GtkWidget* fenetre, const std::string& nom, const char* description = nullptr);

// A label whose text is a result a screen reader should say as it comes (the outcome of a
// lookup, a refusal): its accessible role becomes a notification, which Orca speaks as it is
// shown, and it is shown anew (nothing is drawn differently). A label not on screen yet is said
// when its window shows it; an empty one is an ordinary label, not said.
void FaireEntendre(GtkWidget* label);
// The label's new text, said so.
void Annoncer(GtkWidget* label, const std::string& texte);

// A button of our own dialogs: its text with a mnemonic ("A_ppliquer"); it may close its dialog
// when an assistive tool presses it.
GtkWidget* BoutonMnemonique(const char* texte);

// A button without text label holding an image (from a file) and a Pango-markup label.
// The underlined letter of the markup is a style only: no mnemonic is bound. The button is
// called by the label's text.
GtkWidget* BoutonIcone(const char* image_path, const char* markup);

// The content of a login dialog: the keys' icon on the left, and the column beside it that
// this returns, for the dialog's texts and fields.
GtkWidget* ColonneAuthentification(GtkDialog* dialog);

// --- Our own dialogs, as the desktop lays them out ---

// Between a caption and its field, between rows.
constexpr guint kEspaceFormulaire = 6;
// A column of rows, each a caption and its field, apart by the desktop's spacing.
GtkWidget* ColonneDeChamps();
// A row appended to `colonne`: the caption `texte` ("_Serveur :", its mnemonic going to the
// field) as wide as the widest of `legendes`, then the field, taking the rest of the row when
// `large` (else at its own width); the field is named by the caption (LierLegende). Returns the
// caption, whose parent is the row.
GtkWidget* RangeeDeChamp(GtkWidget* colonne, GtkSizeGroup* legendes, const char* texte,
                         GtkWidget* champ, bool large);
// A group's title, in bold; what it holds goes EnRetrait below it.
GtkWidget* TitreDeGroupe(const char* texte);
GtkWidget* EnRetrait(GtkWidget* contenu);

// The files a chooser offers first: a name ("Certificats (PEM)") and its patterns.
struct FiltreFichiers {
    const char* nom;
    std::vector<const char*> motifs;
};
// Runs a file chooser titled `titre` over `parent` (Annuler | Choisir), starting at `actuel`
// when it is an absolute path; returns the file chosen, or "" when none was.
std::string ChoisirFichier(GtkWidget* parent, const char* titre, const FiltreFichiers& filtre,
                           const std::string& actuel);

struct BoiteFormulaire {
    GtkWidget* dialog; // the dialog, transient for the composer window
    GtkWidget* frame;  // "Veuillez renseignez les champs suivants :"
    GtkWidget* rows;   // vertical box of rows inside the frame
};

// A titled dialog without separator or built-in buttons holding the labelled frame; it is
// announced by its title.
BoiteFormulaire CreerBoiteFormulaire(const char* title, int width, int height, int frame_width,
                                     int frame_height);

// A size request that is a floor: the size given wherever it holds the widget's contents, more
// where this display's fonts need it (a screen of 120 dpi, say), once AjusterTailles has run.
// A size of 0 leaves that side at its natural size (GTK would take 0 as one pixel).
void TailleMinimale(GtkWidget* w, int largeur, int hauteur);
// Space that `w` keeps after its contents, at its right and bottom, when AjusterTailles measures
// what it needs.
void MargeInterieure(GtkWidget* w, int marge);
// Gives each widget below `racine` (itself included) that has a TailleMinimale the larger of that
// size and what its contents need, children before parents, so that a frame makes room for a
// caption that grew. Run once the widgets to show are shown, before the window is.
void AjusterTailles(GtkWidget* racine);

// A form caption showing Pango markup with a TailleMinimale.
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
// Told, for as long as the program runs, when a modal run begins (true, at each one, nested ones
// too) and when the last running one has closed (false): work that must not run under a dialog
// (the draft's write, the outcome of a send) waits for it. It should only stop or schedule work,
// since it runs inside whatever handler opened or ended that dialog. Listeners are told in the
// order they came.
void SuivreModales(std::function<void(bool en_cours)> suivi);
