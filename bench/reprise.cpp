// Putting back a large draft at start-up: when the composer is first drawn, how long the main
// loop could not serve input (and redrawing) while the body goes back in, and until GTK has laid
// it out.
//
// bench_reprise [--une-ligne] [--d-un-coup] [MIO]: a draft of MIO MiB (default 10), left by a
// program that is gone, in lines of some 70 characters (--une-ligne: one single line). The
// composer is built and shown as main() does; printed: the time from the start to the window's
// first drawing, to the body being whole, and to the main loop being idle again (GTK's layout
// done); the largest intervals between two dispatches of a 1 ms tick at default priority
// (input) and at GTK's redraw priority, before and after the body is whole; the longest
// main-loop iteration in each of those two spans. --d-un-coup gives the floor: the same window
// handed the whole text in one call before it is shown, which is GTK's own work for that text.
// Run under a display (tests/with_display.sh).
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "brouillon.h"
#include "brouillons/fichiers.h"
#include "composer.h"
#include "outils/glib_ptr.h"
#include "tic.h"
#include "variable.h"

namespace {

double ms(gint64 us) {
    return static_cast<double>(us) / 1000.0;
}

gint64 premier_dessin = 0;

gboolean SurDessin(GtkWidget*, GdkEventExpose*, gpointer) {
    if (!premier_dessin)
        premier_dessin = g_get_monotonic_time();
    return FALSE;
}

} // namespace

int main(int argc, char** argv) {
    const gint64 t0 = g_get_monotonic_time();
    ParlerFrancais();
    gtk_init(&argc, &argv);
    bool une_ligne = false, d_un_coup = false;
    int mio = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--une-ligne") == 0)
            une_ligne = true;
        else if (std::strcmp(argv[i], "--d-un-coup") == 0)
            d_un_coup = true;
        else
            mio = std::atoi(argv[i]);
    }
    Chaine dossier(g_dir_make_tmp("bench-reprise-XXXXXX", nullptr));
    if (!dossier || chdir(dossier.get()) != 0)
        return 2;
    const std::string etat = std::string(dossier.get()) + "/etat";
    g_mkdir_with_parents(etat.c_str(), 0700);

    const gint64 preparation = g_get_monotonic_time();
    message::Champs b{"louise@example.org", "Compte rendu", {}};
    const std::string ligne =
        une_ligne ? "Déjà l'été : les élèves révisent à l'ombre des platanes, près du café. "
                  : "Déjà l'été : les élèves révisent à l'ombre des platanes, près du café.\n";
    while (b.corps.size() < std::size_t(mio) << 20)
        b.corps += ligne;
    std::ofstream(etat + "/1-parti.brouillon", std::ios::binary) << brouillons::ecrire(b);
    const gint64 debut = g_get_monotonic_time();
    // The start as the program's own: without the writing of the draft above.
    const gint64 t0_programme = t0 + (debut - preparation);

    FenetreComposition();
    g_signal_connect(window, "expose-event", G_CALLBACK(SurDessin), nullptr);
    if (d_un_coup)
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(docs.actif->sujetSaisie)),
                                 b.corps.data(), static_cast<gint>(b.corps.size()));
    else
        SuivreBrouillon(etat);
    const gint64 suivi = g_get_monotonic_time();
    gtk_widget_show_all(window);

    Tic entree, dessin;
    entree.lancer(G_PRIORITY_DEFAULT);
    dessin.lancer(GDK_PRIORITY_REDRAW);
    gint64 iteration_avant = 0, iteration_apres = 0, entier = 0, fin = 0, ecart_entree_avant = 0,
           ecart_dessin_avant = 0;
    const gint64 limite = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
    gint64 calme_depuis = 0;
    while (g_get_monotonic_time() < limite) {
        const gint64 a = g_get_monotonic_time();
        // Without blocking: an iteration's time is then its work alone, and the loop is idle once
        // nothing longer than a tick has run for a while.
        const bool fait = g_main_context_iteration(nullptr, FALSE);
        const gint64 duree = g_get_monotonic_time() - a;
        if (!fait)
            g_usleep(100);
        const bool en_cours = !premier_dessin || BrouillonEnReprise();
        (en_cours ? iteration_avant : iteration_apres) =
            std::max(en_cours ? iteration_avant : iteration_apres, duree);
        if (!en_cours && !entier) {
            entier = g_get_monotonic_time();
            ecart_entree_avant = entree.ecart_max;
            ecart_dessin_avant = dessin.ecart_max;
            entree.ecart_max = dessin.ecart_max = 0;
        }
        if (entier && duree < 300) {
            if (!calme_depuis)
                calme_depuis = g_get_monotonic_time();
            if (g_get_monotonic_time() - calme_depuis > 300 * 1000) {
                fin = calme_depuis;
                break;
            }
        } else {
            calme_depuis = 0;
        }
    }
    entree.arreter();
    dessin.arreter();
    std::printf("brouillon de %d Mio, %s, %s\n", mio, une_ligne ? "une seule ligne" : "en lignes",
                d_un_coup ? "donné d'un coup avant l'affichage" : "remis par tranches");
    std::printf("  SuivreBrouillon (avant l'affichage) : %.1f ms\n", ms(suivi - debut));
    std::printf("  premier dessin de la fenêtre : %.1f ms après le début du programme\n",
                ms(premier_dessin - t0_programme));
    std::printf("  corps entier : %.1f ms ; boucle au repos : %.1f ms\n", ms(entier - t0_programme),
                ms(fin - t0_programme));
    std::printf("  jusqu'au corps entier : plus grand écart entrée %.1f ms, dessin %.1f ms, "
                "plus longue itération %.1f ms\n",
                ms(ecart_entree_avant), ms(ecart_dessin_avant), ms(iteration_avant));
    std::printf("  ensuite (mise en page de GTK) : plus grand écart entrée %.1f ms, dessin %.1f "
                "ms, plus longue itération %.1f ms\n",
                ms(entree.ecart_max), ms(dessin.ecart_max), ms(iteration_apres));
    FermerBrouillon();
    return fin ? 0 : 1;
}
