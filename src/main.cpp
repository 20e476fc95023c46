// The program's entry point: French chosen, GTK started, a faulty relay setting told at once,
// the composer window built and its draft followed, the main loop run.
#include <gtk/gtk.h>

#include <cstdio>

#include "brouillon.h"
#include "Signature.h"
#include "composer.h"
#include "lien_mailto.h"
#include "reglages/relais.h"
#include "variable.h"

int main(int argc, char* argv[]) {
    ParlerFrancais();
    gtk_init(&argc, &argv);

    // A faulty relais.conf, relay or sender setting is told at once (file and line); each send
    // then reads the settings again and explains the fault in its failure dialog.
    const reglages::Parametres parametres = reglages::parametres_depuis_environnement();
    if (!parametres.erreur_config.empty())
        std::fprintf(stderr, "clientmail: %s\n", parametres.erreur_config.c_str());

    FenetreComposition();
    // A start with a mailto: link is for a new message, the link's (or a blank one when the
    // link is refused): a draft waiting to be restored stays where it is, for the next start.
    OuvrirLigneDeCommande(argc, argv);
    AjouterSignature();
    SuivreBrouillon({}, argc > 1);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
