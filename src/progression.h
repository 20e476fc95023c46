// The window that shows a send under way, with its "Annuler": it comes only when the send lasts
// (half a second) and never over another dialog.
#pragma once

#include <gtk/gtk.h>

#include <functional>

class Progression {
  public:
    // `annuler` runs on "Annuler", Escape and the window manager's close button.
    explicit Progression(std::function<void()> annuler);
    ~Progression();
    Progression(const Progression&) = delete;
    Progression& operator=(const Progression&) = delete;

    // The window shows after a short delay, unless it is up or due already. Not while a dialog
    // is up: call it again once the last one has closed.
    void armer();
    // Takes the window down and forgets the delay: nothing of it runs until armed again.
    void fermer();
    // Share of the message written, 0 to 1; kept for a window not shown yet.
    void fraction(double part);

  private:
    static gboolean sur_delai(gpointer donnees);
    static void sur_annuler(GtkButton*, gpointer donnees);
    static gboolean sur_fermeture(GtkWidget*, GdkEvent*, gpointer donnees);
    static gboolean sur_touche(GtkWidget*, GdkEventKey* event, gpointer donnees);
    void montrer();

    std::function<void()> annuler_;
    GtkWidget* fenetre_ = nullptr;
    GtkWidget* barre_ = nullptr;
    guint minuteur_ = 0;
    double part_ = 0.0;
};
