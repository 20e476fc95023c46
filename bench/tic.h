// Shared by the sending benchmarks' clients: how long the main loop could not serve a priority.
#pragma once

#include <glib.h>

#include <algorithm>

// Largest interval between two dispatches of a 1 ms tick at one priority: how long the main
// loop could not serve that priority.
struct Tic {
    gint64 precedent = 0;
    gint64 ecart_max = 0;
    guint source = 0;

    void lancer(gint priorite) {
        precedent = g_get_monotonic_time();
        source = g_timeout_add_full(priorite, 1, sur_tic, this, nullptr);
    }
    void arreter() {
        if (source != 0) {
            sur_tic(this); // the interval up to the end counts too
            g_source_remove(source);
            source = 0;
        }
    }
    static gboolean sur_tic(gpointer donnees) {
        auto* t = static_cast<Tic*>(donnees);
        const gint64 maintenant = g_get_monotonic_time();
        t->ecart_max = std::max(t->ecart_max, maintenant - t->precedent);
        t->precedent = maintenant;
        return G_SOURCE_CONTINUE;
    }
};
