// Loading a 10 MiB body into the composer's text view with French spell checking: how long the
// main loop could not serve input (and redrawing), against the same view without checking.
//
// bench_orthographe [--sans-orthographe] [--d-un-coup] [MIO]: a window holding the composer's
// body view (600 × 340, wrapped), checked as the composer checks it unless --sans-orthographe.
// A body of MIO MiB (default 10; French prose, one word in five misspelled) goes in by slices of
// 64 KiB, one per main-loop turn, as a draft is put back (--d-un-coup: in one call, not counted
// in the gaps, as a paste does). Then the view is paged down ten times, 200 ms apart, and a few
// letters are typed. Prints the largest gaps of a 1 ms tick at default priority (input) and at
// GTK's redraw priority, while loading and afterwards, the load's duration, and how many
// underlined words the view shows at the end. Run under a display (tests/with_display.sh).
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orthographe.h"
#include "tic.h"

namespace {

constexpr std::size_t kTranche = 64 * 1024;

void tourner(int ms) {
    const gint64 fin = g_get_monotonic_time() + gint64{ms} * 1000;
    while (g_get_monotonic_time() < fin)
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(200);
}

double ms(gint64 us) {
    return static_cast<double>(us) / 1000.0;
}

// Underlined words between the top and the bottom of what the view shows.
int soulignes_visibles(GtkTextView* vue) {
    GtkTextBuffer* b = gtk_text_view_get_buffer(vue);
    GtkTextTag* faute =
        gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(b), "gtkspell-misspelled");
    if (!faute)
        return 0;
    GdkRectangle r;
    gtk_text_view_get_visible_rect(vue, &r);
    GtkTextIter i, bas;
    gtk_text_view_get_line_at_y(vue, &i, r.y, nullptr);
    gtk_text_view_get_line_at_y(vue, &bas, r.y + r.height, nullptr);
    int n = 0;
    while (gtk_text_iter_forward_to_tag_toggle(&i, faute) && gtk_text_iter_compare(&i, &bas) < 0)
        if (gtk_text_iter_begins_tag(&i, faute))
            ++n;
    return n;
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    bool verifier = true, d_un_coup = false;
    int mio = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sans-orthographe") == 0)
            verifier = false;
        else if (std::strcmp(argv[i], "--d-un-coup") == 0)
            d_un_coup = true;
        else
            mio = std::atoi(argv[i]);
    }
    GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(fenetre), 800, 660);
    GtkWidget* defilement = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(defilement), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    GtkWidget* vue = gtk_text_view_new();
    gtk_widget_set_size_request(vue, 600, 340);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(vue), GTK_WRAP_WORD_CHAR);
    if (verifier && !VerifierOrthographe(vue))
        return 2;
    gtk_container_add(GTK_CONTAINER(defilement), vue);
    gtk_container_add(GTK_CONTAINER(fenetre), defilement);
    gtk_widget_show_all(fenetre);
    while (!gtk_widget_get_mapped(vue))
        g_main_context_iteration(nullptr, TRUE);
    tourner(300);

    std::string corps;
    const std::string juste = "Déjà l'été : les élèves révisent à l'ombre des platanes, près du ";
    const std::string faux = "Déja l'étté : les éleves révisnt à l'ombre des platannes, prés du ";
    for (int n = 0; corps.size() < std::size_t(mio) << 20; ++n)
        corps += (n % 5 == 0 ? faux : juste) + "café.\n";
    GtkTextBuffer* tampon = gtk_text_view_get_buffer(GTK_TEXT_VIEW(vue));

    Tic entree, dessin;
    const gint64 t0 = g_get_monotonic_time();
    gint64 coup = 0;
    if (d_un_coup) {
        gtk_text_buffer_set_text(tampon, corps.data(), static_cast<gint>(corps.size()));
        coup = g_get_monotonic_time() - t0;
    }
    entree.lancer(G_PRIORITY_DEFAULT);
    dessin.lancer(GDK_PRIORITY_REDRAW);
    for (std::size_t fait = 0; !d_un_coup && fait < corps.size(); fait += kTranche) {
        GtkTextIter fin;
        gtk_text_buffer_get_end_iter(tampon, &fin);
        // Slices end on a character: the prose is cut at a line end.
        std::size_t n = std::min(kTranche, corps.size() - fait);
        while (fait + n < corps.size() && corps[fait + n - 1] != '\n')
            --n;
        gtk_text_buffer_insert(tampon, &fin, corps.data() + fait, static_cast<gint>(n));
        fait -= kTranche - n;
        g_main_context_iteration(nullptr, FALSE);
    }
    const gint64 chargement = g_get_monotonic_time() - t0;
    tourner(1500);
    entree.arreter();
    dessin.arreter();
    const gint64 charge_entree = entree.ecart_max, charge_dessin = dessin.ecart_max;
    const int vus_au_debut = soulignes_visibles(GTK_TEXT_VIEW(vue));

    Tic entree2, dessin2;
    entree2.lancer(G_PRIORITY_DEFAULT);
    dessin2.lancer(GDK_PRIORITY_REDRAW);
    gtk_widget_grab_focus(vue);
    for (int i = 0; i < 10; ++i) {
        gboolean fait = FALSE;
        g_signal_emit_by_name(vue, "move-cursor", GTK_MOVEMENT_PAGES, 1, FALSE, &fait);
        tourner(200);
    }
    for (char c : std::string("bonjour "))
        gtk_text_buffer_insert_at_cursor(tampon, &c, 1), tourner(50);
    tourner(500);
    entree2.arreter();
    dessin2.arreter();

    std::printf("corps %d Mio, %s, %s\n", mio,
                verifier ? "orthographe vérifiée" : "sans orthographe",
                d_un_coup ? "d'un coup" : "par tranches de 64 Kio");
    if (d_un_coup)
        std::printf("  insertion d'un coup : %.1f ms\n", ms(coup));
    std::printf("  chargement : %.1f ms ; plus grand écart, entrée : %.1f ms ; dessin : %.1f ms\n",
                ms(chargement), ms(charge_entree), ms(charge_dessin));
    std::printf(
        "  en parcourant et en tapant, plus grand écart, entrée : %.1f ms ; dessin : %.1f ms\n",
        ms(entree2.ecart_max), ms(dessin2.ecart_max));
    std::printf("  mots soulignés à l'écran : %d au début, %d à la fin\n", vus_au_debut,
                soulignes_visibles(GTK_TEXT_VIEW(vue)));
    return 0;
}
