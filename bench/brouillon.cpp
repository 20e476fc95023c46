// Keeping the draft of a 10 MiB body: how long the main loop could not serve input (and
// redrawing) while the draft is copied and written, against the same window without drafts.
//
// bench_brouillon [--sans-brouillon] [MIO]: the composer window, a body of MIO MiB (default 10)
// set in one go, as a paste does (not measured: that is GTK's own work). Then a person types a
// letter every 150 ms for two seconds, stops, and types again while the copy of the body is
// under way; the largest intervals between two dispatches of a 1 ms tick at default priority
// (input events) and at GTK's redraw priority are printed, with the time until the draft is on
// disk. Run under a display (tests/with_display.sh).
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brouillon.h"
#include "composer.h"
#include "outils/glib_ptr.h"
#include "tic.h"
#include "variable.h"

namespace {

// The longest main-loop iteration, by what the draft keeping was doing when it began: tells the
// copy's turns and the write's end from GTK's own work on the long text.
gint64 iteration_max[5] = {};

void iterer() {
    const auto etat = static_cast<std::size_t>(EtatDuBrouillon());
    const gint64 debut = g_get_monotonic_time();
    const bool fait = g_main_context_iteration(nullptr, FALSE);
    iteration_max[etat] = std::max(iteration_max[etat], g_get_monotonic_time() - debut);
    if (!fait)
        g_usleep(200);
}

void tourner(int ms) {
    const gint64 fin = g_get_monotonic_time() + gint64{ms} * 1000;
    while (g_get_monotonic_time() < fin)
        iterer();
}

GtkTextBuffer* tampon() {
    return gtk_text_view_get_buffer(GTK_TEXT_VIEW(docs.actif->sujetSaisie));
}

void frapper(char lettre) {
    gtk_text_buffer_insert_at_cursor(tampon(), &lettre, 1);
}

double ms(gint64 us) {
    return static_cast<double>(us) / 1000.0;
}

} // namespace

int main(int argc, char** argv) {
    ParlerFrancais();
    gtk_init(&argc, &argv);
    bool avec_brouillon = true;
    int mio = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sans-brouillon") == 0)
            avec_brouillon = false;
        else
            mio = std::atoi(argv[i]);
    }
    Chaine dossier(g_dir_make_tmp("bench-brouillon-XXXXXX", nullptr));
    if (!dossier || chdir(dossier.get()) != 0)
        return 2;

    FenetreComposition();
    gtk_widget_show_all(window);
    while (!gtk_widget_get_mapped(window))
        g_main_context_iteration(nullptr, TRUE);
    tourner(300);
    if (avec_brouillon)
        SuivreBrouillon(std::string(dossier.get()) + "/etat");

    std::string corps;
    const std::string ligne =
        "Déjà l'été : les élèves révisent à l'ombre des platanes, près du café.\n";
    while (corps.size() < std::size_t(mio) << 20)
        corps += ligne;
    gtk_text_buffer_set_text(tampon(), corps.data(), static_cast<gint>(corps.size()));

    // GTK's own copy in one call, for comparison.
    GtkTextIter debut, fin;
    gtk_text_buffer_get_bounds(tampon(), &debut, &fin);
    const gint64 t0 = g_get_monotonic_time();
    Chaine tout(gtk_text_buffer_get_text(tampon(), &debut, &fin, TRUE));
    const gint64 copie_d_un_coup = g_get_monotonic_time() - t0;
    tout.reset();

    Tic entree, dessin;
    entree.lancer(G_PRIORITY_DEFAULT);
    dessin.lancer(GDK_PRIORITY_REDRAW);
    const gint64 debut_frappe = g_get_monotonic_time();
    for (int i = 0; i < 13; ++i) {
        frapper('a' + i);
        tourner(150);
    }
    // The pause; then typing again once the copy has begun.
    bool relance = false;
    gint64 fin_ecriture = 0;
    const gint64 limite = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < limite) {
        iterer();
        const EtatBrouillon e = EtatDuBrouillon();
        if (e == EtatBrouillon::Copie && !relance) {
            relance = true;
            frapper('!');
        }
        if (!avec_brouillon && g_get_monotonic_time() - debut_frappe > 8 * G_USEC_PER_SEC)
            break;
        if (avec_brouillon && relance && e == EtatBrouillon::Repos) {
            fin_ecriture = g_get_monotonic_time();
            break;
        }
    }
    tourner(200);
    entree.arreter();
    dessin.arreter();

    std::printf("corps %d Mio, %s\n", mio, avec_brouillon ? "brouillon gardé" : "sans brouillon");
    std::printf("  copie de GTK d'un coup : %.1f ms\n", ms(copie_d_un_coup));
    std::printf("  plus grand écart, entrée : %.1f ms ; dessin : %.1f ms\n", ms(entree.ecart_max),
                ms(dessin.ecart_max));
    std::printf("  plus longue itération, sans brouillon en cours : %.1f ms ; en attente de la "
                "pause : %.1f ms ; pendant la copie : %.1f ms ; pendant l'écriture : %.1f ms\n",
                ms(std::max(iteration_max[0], iteration_max[1])), ms(iteration_max[2]),
                ms(iteration_max[3]), ms(iteration_max[4]));
    const MesureCopie m = MesureDesCopies();
    if (avec_brouillon)
        std::printf("  copies du corps : %d en %d tours, le plus long %.1f ms\n", m.copies, m.tours,
                    ms(m.tour_max_us));
    if (avec_brouillon)
        std::printf("  brouillon sur le disque %.1f s après la première frappe (%s)\n",
                    ms(fin_ecriture - debut_frappe) / 1000.0, fin_ecriture ? "ok" : "PAS ÉCRIT");
    FermerBrouillon();
    return fin_ecriture || !avec_brouillon ? 0 : 1;
}
