// Helpers for driving the real windows in-process.
#pragma once

#include <gtest/gtest.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace ui {

// The program's own delays, shortened for these tests through its API (ui_main.cpp sets them):
// the progress window's (500 ms in the program), the draft's pause after typing (2 s) and the
// time-out of a keyring that does not answer (5 s).
constexpr guint kDelaiProgression = 100;
constexpr guint kPauseBrouillon = 400;
constexpr guint kDelaiTrousseau = 2000;
// How long a test leaves a dialog up, the main loop running, before answering it: longer than
// any timer the program arms meanwhile (the progress window's, the pulse of its bar, the
// tests' slow relays' pauses), as a person would.
constexpr int kGarderDialogue = 2 * int(kDelaiProgression) + 100;
// The same for the outcome of a send, the dialog a person reads before dismissing it: the
// conversation may still be saying QUIT meanwhile.
constexpr int kGarderIssue = kGarderDialogue + 100;

// Runs the main loop until nothing is pending.
void pump();
// Runs the main loop for `ms` milliseconds, whatever is pending.
void patienter(int ms);
// Runs the main loop until cond() holds or timeout_ms passes; returns cond().
bool attendre(const std::function<bool()>& cond, int timeout_ms = 5000);

// Every widget below root (root included), depth first, menus' submenus included.
std::vector<GtkWidget*> descendants(GtkWidget* root);
// The first widget below root of the given type.
GtkWidget* premier(GtkWidget* root, GType type);
// All widgets below root of the given type, in order.
std::vector<GtkWidget*> tous(GtkWidget* root, GType type);
// The expander below root whose caption (mnemonic stripped) is `texte`.
GtkWidget* expandeur(GtkWidget* root, const std::string& texte);
// The button or menu item below root whose label text (markup stripped) is `texte`.
GtkWidget* par_texte(GtkWidget* root, const std::string& texte);
// The composer's button that removes the attached file `nom` (its tooltip "Retirer <nom>", the
// name as the window shows it: a control character as its symbol), or nullptr.
GtkWidget* bouton_retirer(const std::string& nom);
// The visible top-level window titled `titre`, or nullptr.
GtkWidget* fenetre(const std::string& titre);
// Text of the label inside a widget (the first GtkLabel below it).
std::string texte_label(GtkWidget* w);

// Waits for a top-level window titled `titre` to be mapped while the code under test runs
// a modal loop, leaves it up for `garder_ms` with the loop running, then runs `action` on it.
// Returns after `declencheur` returns. `vu` reports whether the window was found.
void pendant(const std::string& titre, const std::function<void(GtkWidget*)>& action,
             const std::function<void()>& declencheur, bool* vu = nullptr,
             int garder_ms = kGarderDialogue);

// A screenshot of the whole display, NOM.png in the folder CLIENTMAIL_TEST_CAPTURES names;
// nothing when it is not set.
void capturer(const std::string& nom);

// The whole content of a file ("" when it cannot be read).
std::string lire_fichier(const std::string& chemin);

// What the status bar shows now ("" when its stack is empty).
std::string statut();
// Number of messages on the status bar's stack.
int profondeur_statut();

// Real key strokes delivered to the focused widget of `w`'s window.
void taper(GtkWidget* w, const std::string& ascii);
void touche(GtkWidget* w, guint keyval, GdkModifierType mods = GdkModifierType(0));

// What the window manager's close button sends to a window.
void fermer_par_le_gestionnaire(GtkWidget* w);

// Counts "destroy" emissions of a widget.
struct CompteurDestroy {
    int n = 0;
    void suivre(GtkWidget* w);
};

struct Ouverture {
    bool vu = false; // the dialog showed
    int detruit = 0; // how often it was destroyed
};

// Runs `declencheur`, which runs the dialog titled `titre` modally, and `action` on that dialog
// once it has been on screen for `garder_ms`; counts how often the dialog was destroyed, and
// checks the composer came through intact.
Ouverture ouvrir(const std::string& titre, const std::function<void()>& declencheur,
                 const std::function<void(GtkWidget*)>& action, int garder_ms = kGarderDialogue);

// The composer's message text, whole.
std::string texte_corps();

// What the composer holds; taken before a dialog, compared after it.
struct Composer {
    std::string destinataire, objet, corps;
    static Composer actuel();
    bool operator==(const Composer& o) const {
        return destinataire == o.destinataire && objet == o.objet && corps == o.corps;
    }
};
// The composer window is still on screen, takes input, no other window of the program is left
// up, and its fields hold `attendu`.
::testing::AssertionResult composer_intact(const Composer& attendu);

// The outcome dialog of a send, as it showed.
struct Issue {
    bool vue = false;
    std::string texte, secondaire;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    std::vector<std::string> boutons; // the labels of its buttons
    gint64 ms = -1;                   // from the click on "Envoyer" to the dialog on screen
};
// One of the program's windows has the focus.
bool une_fenetre_a_le_focus();
// The message dialog on screen, if any.
GtkWidget* dialogue_issue();
// A string property of a widget ("text", "secondary-text"), "" when unset.
std::string propriete(GtkWidget* w, const char* nom);
// The texts of a combo box's choices (its model's first column), in order.
std::vector<std::string> textes_combo(GtkWidget* combo);
// Presses "Envoyer"; once the outcome dialog shows, runs `a_l_affichage`, leaves the dialog up
// for `garder_ms` with the loop running, then clicks its button. `pendant` runs on each
// main-loop turn until the send is over and the dialog gone.
Issue envoyer(const std::function<void()>& pendant = {},
              const std::function<void()>& a_l_affichage = {}, int garder_ms = kGarderIssue);
// A loopback port nothing listens on, held for the test's run: a connection to it is refused.
int port_ferme();

// The tests' relay (ui/relais.py) in its own process on a free loopback port, stopped with the
// test; CLIENTMAIL_RELAY points at it meanwhile. Its folder holds a journal of connections
// ("ouverte N", "fermee N", "auth N acceptee") and each message accepted, as N.eml.
class Relais {
  public:
    // `options`: those of relais.py, one argument each ({"--delai", "0.5"}).
    explicit Relais(std::vector<std::string> options = {});
    ~Relais();
    Relais(const Relais&) = delete;
    Relais& operator=(const Relais&) = delete;

    std::string journal() const;
    std::string message(int n) const;
    bool a_le_message(int n) const;
    bool a_ouvert(int n) const; // the relay had its n-th connection

    std::string dossier;
    int port = 0;

  private:
    GSubprocess* processus_ = nullptr;
};

// The families of the fonts Pango draws the label's text with, one per run.
std::vector<std::string> familles_dessinees(GtkWidget* label);
// The families the label's markup asks for (font_desc or font_family), in order.
std::vector<std::string> familles_demandees(GtkWidget* label);
// The family Pango resolves a family name to on this system (through fontconfig).
std::string famille_resolue(GtkWidget* w, const std::string& famille);
// Width in pixels of the label's text as laid out.
int largeur_texte(GtkWidget* label);
// Every label below `racine` whose markup names a font: the name is one the program uses
// (Times New Roman, Arial, Sylfaen), its text is drawn in the face that name resolves to
// (Times New Roman or Liberation Serif, Arial or Liberation Sans), and it fits its allocation.
// `n` receives how many such labels there are.
::testing::AssertionResult legendes_lisibles(GtkWidget* racine, int* n = nullptr);

// An address of ordinary length, which every address field shows whole.
extern const char* const kAdresseOrdinaire;
// The entry shows `texte` whole: its text area is at least as wide as the text in its font.
::testing::AssertionResult montre_en_entier(GtkWidget* saisie, const std::string& texte);
// The dialog kept the size it asked for, and every button, field, label and image in it lies
// inside its form's frame (inside the dialog when it has no frame).
::testing::AssertionResult rien_ne_deborde(GtkWidget* boite);

} // namespace ui
