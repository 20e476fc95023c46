// Opening "Fichier → Messages envoyés…" on a large record: how long the main loop could not
// serve input while the window is built and its list read, against reading the same record's
// whole messages, as the list once did on the main loop.
//
// bench_envoyes [MESSAGES [GROS [MIO]]]: a record of MESSAGES messages (default 200), GROS of
// them (default 3) with a file of MIO MiB attached (default 25), the others a short text. The
// composer is built as main() does, then the window opened from the main loop; printed: the
// time until the list is read and shown, the largest interval between two dispatches of a 1 ms
// tick at default priority (input) and at GTK's redraw priority from the opening until then and
// until a second later (the window kept open, GTK laying out and drawing the rows),
// the time and bytes of the headers' reading (done in the worker), and the time the whole messages
// take to parse with GMime (the old reading). MESSAGES 0 gives the floor: the window and GTK's own
// work on an empty list. Run under a display (tests/with_display.sh). The record is written just
// before: it is read from the page cache, not the disk.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "MessagesEnvoyes.h"
#include "composer.h"
#include "envoyes/liste.h"
#include "envoyes/maildir.h"
#include "outils/glib_ptr.h"
#include "tic.h"
#include "variable.h"

namespace {

double ms(gint64 us) {
    return static_cast<double>(us) / 1000.0;
}

// A message as the program records it; `mio` MiB of base64 of random bytes attached.
std::string un_message(int n, int mio, std::mt19937& alea) {
    std::string m = "Message-ID: <" + std::to_string(n) +
                    "@bench.exemple.fr>\r\n"
                    "From: moi@exemple.fr\r\nTo: louise" +
                    std::to_string(n) + "@example.org\r\nSubject: =?UTF-8?Q?Compte_rendu_n=C2=B0" +
                    std::to_string(n) + "?=\r\nDate: Sun, 3 Jan 2027 " +
                    std::to_string(10 + n / 60 % 10) + ":" + std::to_string(10 + n % 50) +
                    ":00 +0000\r\nMIME-Version: 1.0\r\n";
    const std::string texte = "Bonjour,\r\n\r\nvoici le compte rendu de la réunion d'hier.\r\n";
    if (mio == 0) {
        return m +
               "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
               "8bit\r\n\r\n" +
               texte;
    }
    m += "Content-Type: multipart/mixed; boundary=\"=-b\"\r\n\r\n--=-b\r\nContent-Type: "
         "text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         texte +
         "--=-b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
         "filename=\"releve.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t lignes = (std::size_t(mio) << 20) / 57;
    m.reserve(m.size() + lignes * 78 + 64);
    for (std::size_t l = 0; l < lignes; ++l) {
        for (int c = 0; c < 76; ++c)
            m += b64[alea() % 64];
        m += "\r\n";
    }
    return m + "--=-b--\r\n";
}

struct Mesure {
    Tic entree, dessin;
    gint64 ouverture = 0, lue = 0, entree_avant = 0, dessin_avant = 0;
};
Mesure mesure;

GtkWidget* fenetre_ouverte() {
    GList* toutes = gtk_window_list_toplevels();
    GtkWidget* trouvee = nullptr;
    for (GList* l = toutes; l != nullptr; l = l->next) {
        const char* titre = gtk_window_get_title(GTK_WINDOW(l->data));
        if (titre != nullptr && std::string(titre) == "Messages envoyés" &&
            gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            trouvee = GTK_WIDGET(l->data);
    }
    g_list_free(toutes);
    return trouvee;
}

// Watches for the window's list to be read, keeps the window open a second more, as a person
// reads it (GTK lays the rows out and draws them meanwhile), then closes it.
gboolean guetter(gpointer) {
    GtkWidget* f = fenetre_ouverte();
    if (f == nullptr || g_object_get_data(G_OBJECT(f), "chargement") != nullptr)
        return G_SOURCE_CONTINUE;
    if (mesure.lue == 0) {
        mesure.lue = g_get_monotonic_time();
        mesure.entree_avant = mesure.entree.ecart_max;
        mesure.dessin_avant = mesure.dessin.ecart_max;
        return G_SOURCE_CONTINUE;
    }
    if (g_get_monotonic_time() - mesure.lue < G_USEC_PER_SEC)
        return G_SOURCE_CONTINUE;
    mesure.entree.arreter();
    mesure.dessin.arreter();
    gtk_dialog_response(GTK_DIALOG(f), GTK_RESPONSE_CLOSE);
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
    ParlerFrancais();
    gtk_init(&argc, &argv);
    const int messages = argc > 1 ? std::atoi(argv[1]) : 200;
    const int gros = argc > 2 ? std::atoi(argv[2]) : 3;
    const int mio = argc > 3 ? std::atoi(argv[3]) : 25;
    Chaine dossier(g_dir_make_tmp("bench-envoyes-XXXXXX", nullptr));
    if (!dossier)
        return 2;
    // The program's own folders under this one: the record and the copies' states.
    g_setenv("XDG_DATA_HOME", dossier.get(), TRUE);
    g_setenv("XDG_STATE_HOME", dossier.get(), TRUE);
    std::mt19937 alea(7);
    std::uint64_t octets = 0;
    for (int n = 0; n < messages; ++n) {
        const bool grand = gros > 0 && n % std::max(1, messages / gros) == 0 &&
                           n / std::max(1, messages / gros) < gros;
        const std::string m = un_message(n, grand ? mio : 0, alea);
        octets += m.size();
        std::string erreur;
        if (envoyes::enregistrer(envoyes::dossier_par_defaut(), m, erreur).empty()) {
            std::fprintf(stderr, "%s\n", erreur.c_str());
            return 2;
        }
    }

    // The old reading: every whole message parsed, as the list once did on the main loop.
    gint64 entiers = g_get_monotonic_time();
    int parses = 0;
    for (const envoyes::Envoye& e :
         envoyes::lire(envoyes::dossier_par_defaut(), envoyes::fichier_etats_par_defaut())) {
        message::Champs b;
        parses += envoyes::brouillon_de(e.chemin, b) ? 1 : 0;
    }
    entiers = g_get_monotonic_time() - entiers;
    std::uint64_t lus = 0;
    gint64 entetes = g_get_monotonic_time();
    envoyes::lire(envoyes::dossier_par_defaut(), envoyes::fichier_etats_par_defaut(), &lus);
    entetes = g_get_monotonic_time() - entetes;

    FenetreComposition();
    gtk_widget_show_all(window);
    while (gtk_events_pending())
        gtk_main_iteration();

    g_timeout_add(2, guetter, nullptr);
    g_idle_add(
        [](gpointer) -> gboolean {
            mesure.ouverture = g_get_monotonic_time();
            mesure.entree.lancer(G_PRIORITY_DEFAULT);
            mesure.dessin.lancer(GDK_PRIORITY_REDRAW);
            MessagesEnvoyes(nullptr, nullptr); // its own loop until guetter closes it
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();

    std::printf("%d messages (%d de %d Mio), %.1f Mio en tout\n", messages, gros, mio,
                static_cast<double>(octets) / (1 << 20));
    std::printf("  liste lue et montrée : %.1f ms après l'ouverture\n",
                ms(mesure.lue - mesure.ouverture));
    std::printf("  plus grand écart de la boucle jusque-là : entrée %.1f ms, dessin %.1f ms\n",
                ms(mesure.entree_avant), ms(mesure.dessin_avant));
    std::printf("  et jusqu'à une seconde après (GTK mesure et dessine les lignes) : entrée %.1f "
                "ms, dessin %.1f ms\n",
                ms(mesure.entree.ecart_max), ms(mesure.dessin.ecart_max));
    std::printf("  lecture des en-têtes (dans le fil de travail) : %.1f ms, %.1f Kio lus\n",
                ms(entetes), static_cast<double>(lus) / 1024);
    std::printf("  messages entiers analysés (l'ancienne lecture) : %.1f ms (%d)\n", ms(entiers),
                parses);
    return mesure.lue != 0 ? 0 : 1;
}
