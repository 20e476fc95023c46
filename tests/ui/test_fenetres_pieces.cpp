// The composer holding attached files, and the dialogs of attaching, in the window checks at
// this display's size of text (run with test_fenetres).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "PiecesJointes.h"
#include "StatusBar.h"
#include "ui_helpers.h"
#include "variable.h"
#include "verification_fenetre.h"

using namespace fenetres;

namespace {

// A scratch folder of files to attach, removed with it.
struct FichiersAJoindre {
    std::string dossier;
    std::vector<std::string> chemins;
    FichiersAJoindre() {
        gchar* d = g_dir_make_tmp("clientmail-pieces-XXXXXX", nullptr);
        dossier = d;
        g_free(d);
    }
    std::string ajouter(const std::string& nom, goffset taille) {
        const std::string chemin = dossier + "/" + nom;
        FILE* f = std::fopen(chemin.c_str(), "w");
        if (f) {
            // Sparse: the size is what the row shows, nothing is read when attaching.
            if (taille > 0 && ftruncate(fileno(f), taille) != 0)
                ADD_FAILURE() << chemin;
            std::fclose(f);
        }
        chemins.push_back(chemin);
        return chemin;
    }
    ~FichiersAJoindre() {
        for (const std::string& c : chemins)
            std::remove(c.c_str());
        rmdir(dossier.c_str());
    }
    FichiersAJoindre(const FichiersAJoindre&) = delete;
    FichiersAJoindre& operator=(const FichiersAJoindre&) = delete;
};

std::vector<GtkWidget*> boutons_retirer() {
    std::vector<GtkWidget*> out;
    for (GtkWidget* b : ui::tous(window, GTK_TYPE_BUTTON))
        if (gtk_widget_get_mapped(b) && nom_accessible(b).rfind("Retirer ", 0) == 0)
            out.push_back(b);
    return out;
}

} // namespace

// The composer holding several files with long names beyond ASCII, more than 20 MB in all:
// every widget inside the window and the window on the screen, every text whole, each file's
// remove button named with its file, the total said on the status bar.
TEST(Fenetres, ComposerWithAttachments) {
    const gint largeur_avant = window->allocation.width;
    // The window manager gave the composer the size it now asks for, and the composer its
    // widgets their places.
    auto a_sa_taille = [] {
        GtkRequisition r{};
        gtk_widget_size_request(window, &r);
        for (GtkWidget* w : affiches(window))
            if (w->allocation.x < 0 && w != window)
                return false;
        return window->allocation.width == r.width && window->allocation.height == r.height;
    };
    FichiersAJoindre f;
    const std::vector<std::pair<std::string, goffset>> pieces = {
        {"Compte rendu de la réunion du conseil d'école du 12 décembre — version définitive.pdf",
         184320},
        {"Photos de l'été à Saint-Étienne-de-Baïgorry, chez Hélène et François.zip", 23068672},
        {"Présentation.odp", 1536},
        {"vide.txt", 0},
    };
    for (const auto& [nom, taille] : pieces)
        f.ajouter(nom, taille);
    JoindreFichiers(f.chemins);
    ASSERT_TRUE(ui::attendre(a_sa_taille));
    verifier(window, 3);
    ui::capturer("composer-pieces-jointes");
    // The window on the screen.
    gint x = 0, y = 0;
    gdk_window_get_origin(window->window, &x, &y);
    GdkScreen* ecran = gtk_widget_get_screen(window);
    EXPECT_LE(x + window->allocation.width, gdk_screen_get_width(ecran));
    EXPECT_LE(y + window->allocation.height, gdk_screen_get_height(ecran));
    std::vector<std::string> noms;
    for (GtkWidget* b : boutons_retirer())
        noms.push_back(nom_accessible(b));
    std::vector<std::string> attendus;
    for (const auto& p : pieces)
        attendus.push_back("Retirer " + p.first);
    EXPECT_EQ(noms, attendus);
    EXPECT_EQ(ui::statut(), "Pièces jointes : 4 fichiers, 23,3 Mo au total.");
    // The note past 20 MB is said as it shows.
    GtkWidget* note = nullptr;
    for (GtkWidget* l : ui::tous(window, GTK_TYPE_LABEL))
        if (std::string(gtk_label_get_text(GTK_LABEL(l))).rfind("Plus de 20 Mo", 0) == 0)
            note = l;
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(gtk_widget_get_mapped(note));
    EXPECT_EQ(atk_object_get_role(acc(note)), ATK_ROLE_NOTIFICATION);
    // The refusals' dialog, named by what it says, within itself at this size of text.
    bool vu = false;
    ui::pendant(
        "Fichier non joint",
        [&](GtkWidget* boite) {
            verifier(boite, 0);
            EXPECT_EQ(nom_accessible(boite), "Fichier non joint");
            EXPECT_EQ(atk_object_get_role(acc(boite)), ATK_ROLE_ALERT);
            ui::capturer("composer-pieces-refus");
            gtk_dialog_response(GTK_DIALOG(boite), GTK_RESPONSE_OK);
        },
        [&] {
            JoindreFichiers({f.dossier, f.chemins[1]});
        },
        &vu);
    EXPECT_TRUE(vu);
    // Each removed in turn: the focus goes to the next file's button, then to "Joindre".
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::vector<GtkWidget*> b = boutons_retirer();
        ASSERT_EQ(b.size(), pieces.size() - i);
        gtk_widget_grab_focus(b[0]);
        gtk_button_clicked(GTK_BUTTON(b[0]));
        ui::pump();
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(ui::statut().rfind("«\u00a0" + pieces[i].first + "\u00a0» retiré. ", 0), 0u)
            << ui::statut();
        EXPECT_EQ(nom_accessible(focus), i + 1 < pieces.size()
                                             ? "Retirer " + pieces[i + 1].first
                                             : std::string("Joindre un fichier…"));
    }
    ASSERT_TRUE(
        ui::attendre([&] { return a_sa_taille() && window->allocation.width == largeur_avant; }));
    EXPECT_EQ(window->allocation.width, largeur_avant);
    EXPECT_FALSE(gtk_widget_get_visible(note));
    // Nothing attached now, and the subject speaks of a file: the question, named by itself.
    vu = false;
    ui::pendant(
        "Pièce jointe oubliée ?",
        [&](GtkWidget* boite) {
            verifier(boite, 0);
            EXPECT_EQ(nom_accessible(boite), "Pièce jointe oubliée ?");
            EXPECT_EQ(nom_accessible(gtk_window_get_focus(GTK_WINDOW(boite))),
                      "Joindre un fichier…");
            ui::capturer("composer-piece-oubliee");
            cliquer(boite, "Envoyer sans pièce jointe");
        },
        [&] {
            EXPECT_FALSE(PieceJointeOubliee(
                "Devis ci-joint",
                gtk_text_view_get_buffer(GTK_TEXT_VIEW(docs.actif->sujetSaisie))));
        },
        &vu);
    EXPECT_TRUE(vu);
    RetirerAnnonce();
}
