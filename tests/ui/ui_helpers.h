// Helpers for driving the real windows in-process.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace ui {

// Runs the main loop until nothing is pending.
void pump();
// Runs the main loop until cond() holds or timeout_ms passes; returns cond().
bool attendre(const std::function<bool()>& cond, int timeout_ms = 5000);

// Every widget below root (root included), depth first, menus' submenus included.
std::vector<GtkWidget*> descendants(GtkWidget* root);
// The first widget below root of the given type.
GtkWidget* premier(GtkWidget* root, GType type);
// All widgets below root of the given type, in order.
std::vector<GtkWidget*> tous(GtkWidget* root, GType type);
// The button or menu item below root whose label text (markup stripped) is `texte`.
GtkWidget* par_texte(GtkWidget* root, const std::string& texte);
// The visible top-level window titled `titre`, or nullptr.
GtkWidget* fenetre(const std::string& titre);
// Text of the label inside a widget (the first GtkLabel below it).
std::string texte_label(GtkWidget* w);

// Waits for a top-level window titled `titre` to be mapped while the code under test runs
// a modal loop, then runs `action` on it. Returns after `declencheur` returns.
// `vu` reports whether the window was found.
void pendant(const std::string& titre, const std::function<void(GtkWidget*)>& action,
             const std::function<void()>& declencheur, bool* vu = nullptr);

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
// once it is on screen; counts how often the dialog was destroyed.
Ouverture ouvrir(const std::string& titre, const std::function<void()>& declencheur,
                 const std::function<void(GtkWidget*)>& action);

} // namespace ui
