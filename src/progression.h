// The window that shows a send under way: the step it is at, a bar that pulses while no share
// is known and fills while the message is written, and "Annuler". It comes only when the send
// lasts (half a second) and never over another dialog.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

class Progression {
  public:
    // A send shorter than this shows no window (ms).
    static constexpr guint kDelaiMs = 500;
    // Another delay for the windows armed from now on: the tests' own, shorter, so that they
    // can hold each dialog longer than it without waiting a person's seconds.
    static void regler_delai(guint ms);

    // `annuler` runs on "Annuler", Escape and the window manager's close button.
    // `prendre_focus` is asked when the window shows: false while another program's window
    // (the keyring's prompt) may be taking the person's keys.
    Progression(std::function<void()> annuler, std::function<bool()> prendre_focus);
    ~Progression();
    Progression(const Progression&) = delete;
    Progression& operator=(const Progression&) = delete;

    // The window shows after a short delay, unless it is up or due already. Not while a dialog
    // is up: call it again once the last one has closed.
    void armer();
    // Takes the window down and forgets the delay: nothing of it runs until armed again.
    void fermer();
    // The step under way ("Identification…"); the bar pulses until a share is known.
    void etape(const std::string& texte);
    // Share of the message written, 0 to 1.
    void fraction(double part);

  private:
    static gboolean sur_delai(gpointer donnees);
    static gboolean sur_pulsation(gpointer donnees);
    static void sur_annuler(GtkButton*, gpointer donnees);
    static gboolean sur_fermeture(GtkWidget*, GdkEvent*, gpointer donnees);
    static gboolean sur_touche(GtkWidget*, GdkEventKey* event, gpointer donnees);
    void montrer();
    void animer();
    void arreter_pulsation();

    std::function<void()> annuler_;
    std::function<bool()> prendre_focus_;
    GtkWidget* fenetre_ = nullptr;
    GtkWidget* texte_ = nullptr;
    GtkWidget* barre_ = nullptr;
    static guint delai_ms_;
    guint minuteur_ = 0;
    guint pulsation_ = 0;
    std::string etape_;
    double part_ = -1.0; // below 0: not known
};
