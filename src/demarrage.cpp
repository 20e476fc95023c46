// The program's start: French chosen, GTK started, a faulty relay setting told at once, the
// settings folder kept private, the composer window built, a mailto: link opened, the
// signature added, what usr.txt gives told, its draft followed, the main loop run.
#include "demarrage.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "Signature.h"
#include "StatusBar.h"
#include "brouillon.h"
#include "composer.h"
#include "lien_mailto.h"
#include "outils/dossier_prive.h"
#include "reglages/relais.h"
#include "reglages/usr.h"
#include "variable.h"

int Demarrer(int argc, char* argv[]) {
    ParlerFrancais();
    if (!gtk_init_check(&argc, &argv)) {
        // GTK would only say, in English, that it cannot open the display.
        const char* affichage = gdk_get_display_arg_name();
        if (affichage == nullptr)
            affichage = g_getenv("DISPLAY");
        if (affichage != nullptr && *affichage != '\0')
            std::fprintf(stderr,
                         "clientmail: impossible d'ouvrir l'affichage «\u00a0%s\u00a0» : il faut "
                         "une session graphique qui réponde.\n",
                         affichage);
        else
            std::fprintf(stderr, "clientmail: aucun affichage n'est indiqué (la variable DISPLAY "
                                 "est vide) : il faut une session graphique.\n");
        return 1;
    }

    // A faulty relais.conf, relay or sender setting is told at once (file and line); each send
    // then reads the settings again and explains the fault in its failure dialog.
    const reglages::Parametres parametres = reglages::parametres_depuis_environnement();
    if (!parametres.erreur_config.empty())
        std::fprintf(stderr, "clientmail: %s\n", parametres.erreur_config.c_str());

    // relais.conf may hold a user name and the server's choices: for the person alone.
    outils::resserrer_dossier(outils::dossier_reglages());

    FenetreComposition();
    // A start with a mailto: link is for a new message, the link's (or a blank one when the
    // link is refused): a draft waiting to be restored stays where it is, for the next start.
    OuvrirLigneDeCommande(argc, argv);
    AjouterSignature();
    // A usr.txt whose line cannot be the sender says so at once, rather than mail leaving
    // under another address.
    const reglages::Lecture usr = reglages::examiner_adresse();
    if (!usr.raison.empty())
        AnnoncerStatut(usr.raison.c_str());
    SuivreBrouillon({}, argc > 1);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
