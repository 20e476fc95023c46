// The composer's body copied out of its text view a slice at a time from the main loop.
#include "copie_corps.h"

#include <utility>

#include "outils/glib_ptr.h"
#include "widgets_communs.h"

namespace {

constexpr gint kCaracteresParTranche = 64 * 1024;
constexpr gint64 kTourMaxUs = 3000; // a turn of the copy leaves the loop after this
// Before the text view's own layout work, which would otherwise take the turns first.
constexpr gint kPriorite = GDK_PRIORITY_REDRAW + 2;

} // namespace

CopieCorps::CopieCorps(GtkTextBuffer* buffer, std::function<void(std::string)> fin)
    : buffer_(GTK_TEXT_BUFFER(g_object_ref(buffer))), fin_(std::move(fin)) {
    // The bytes are a little more than the characters: one allocation in most cases.
    texte_.reserve(static_cast<std::size_t>(gtk_text_buffer_get_char_count(buffer_)));
    reprendre();
}

CopieCorps::~CopieCorps() {
    if (source_)
        g_source_remove(source_);
    g_object_unref(buffer_);
}

void CopieCorps::reprendre() {
    if (!source_ && fin_)
        source_ = g_idle_add_full(kPriorite, sur_tour, this, nullptr);
}

gboolean CopieCorps::sur_tour(gpointer donnees) {
    auto* c = static_cast<CopieCorps*>(donnees);
    if (DialoguesOuverts() > 0) {
        c->source_ = 0; // reprendre starts it again
        return G_SOURCE_REMOVE;
    }
    const gint total = gtk_text_buffer_get_char_count(c->buffer_);
    const gint64 limite = g_get_monotonic_time() + kTourMaxUs;
    GtkTextIter debut, fin;
    gtk_text_buffer_get_iter_at_offset(c->buffer_, &debut, c->copies_);
    while (c->copies_ < total && g_get_monotonic_time() < limite) {
        fin = debut;
        gtk_text_iter_forward_chars(&fin, kCaracteresParTranche);
        const Chaine tranche(gtk_text_buffer_get_text(c->buffer_, &debut, &fin, TRUE));
        c->texte_ += tranche.get();
        c->copies_ = gtk_text_iter_get_offset(&fin);
        debut = fin;
    }
    if (c->copies_ < total)
        return G_SOURCE_CONTINUE;
    c->source_ = 0;
    // Moved out first: `fin` may destroy the copy.
    std::function<void(std::string)> fin_copie = std::move(c->fin_);
    c->fin_ = nullptr;
    fin_copie(std::move(c->texte_));
    return G_SOURCE_REMOVE;
}
