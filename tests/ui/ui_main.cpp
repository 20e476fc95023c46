// Entry point of the in-process window tests: one composer window for the whole binary,
// in a scratch working directory that holds Images/ and receives usr.txt.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "brouillon.h"
#include "composer.h"
#include "progression.h"
#include "trousseau/trousseau.h"
#include "ui_helpers.h"
#include "variable.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The locale as the program sets it.
    ParlerFrancais();
    gtk_init(&argc, &argv);

    std::unique_ptr<gchar, decltype(&g_free)> dossier(
        g_dir_make_tmp("clientmail-ui-XXXXXX", nullptr), g_free);
    if (!dossier || chdir(dossier.get()) != 0)
        return 2;
    const std::string images = std::string(CLIENTMAIL_SOURCE_DIR) + "/Images";
    if (symlink(images.c_str(), "Images") != 0)
        return 2;

    // The program's delays at the tests' scale: each dialog is held longer than they last.
    Progression::regler_delai(ui::kDelaiProgression);
    ReglerPauseBrouillon(ui::kPauseBrouillon);
    trousseau::regler_delai(ui::kDelaiTrousseau);
    FenetreComposition();
    gtk_widget_show_all(window);
    ui::attendre([] { return gtk_widget_get_mapped(window); });
    ui::pump();
    return RUN_ALL_TESTS();
}
