// The body of the composer copied out of its text view a slice at a time, from the main loop:
// a long body (10 MiB) never holds the window for more than a few milliseconds. The composer
// takes no input meanwhile, so the text cannot change under the copy.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

class CopieCorps {
  public:
    // `fin` receives the whole text, later from the main loop. Destroying the copy stops it.
    CopieCorps(GtkTextBuffer* buffer, std::function<void(std::string)> fin);
    ~CopieCorps();
    CopieCorps(const CopieCorps&) = delete;
    CopieCorps& operator=(const CopieCorps&) = delete;

    // A dialog's own loop must not run the copy: it stops when one is up and goes on when
    // this is called, once the last one has closed.
    void reprendre();

  private:
    static gboolean sur_tour(gpointer donnees);

    GtkTextBuffer* buffer_;
    std::function<void(std::string)> fin_;
    std::string texte_;
    gint copies_ = 0; // characters copied so far
    guint source_ = 0;
};
