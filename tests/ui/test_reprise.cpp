// A large draft put back at start-up: the window is drawn first, the body goes in after it, a
// slice at a time; until it is whole "Envoyer" waits, the body takes no key and the window says
// the draft is being put back. Typing in the recipient or the subject meanwhile is kept, and
// the draft on disk is written whole. Its attached file still there is attached again; the one
// gone is named once the body is back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "PiecesJointes.h"
#include "brouillon.h"
#include "brouillons/fichiers.h"
#include "outils/glib_ptr.h"
#include "ui_helpers.h"
#include "variable.h"

namespace fs = std::filesystem;

namespace {

GtkTextView* vue() {
    return GTK_TEXT_VIEW(docs.actif->sujetSaisie);
}

std::string texte_de(GtkTextBuffer* b) {
    GtkTextIter debut, fin;
    gtk_text_buffer_get_bounds(b, &debut, &fin);
    Chaine t(gtk_text_buffer_get_text(b, &debut, &fin, TRUE));
    return t.get();
}

// The draft a program that is gone left behind.
message::Champs laisse;

// What the window shows at its first drawing after it is shown, and once the body starts
// going back.
struct Vu {
    bool dessin = false, dessin_en_reprise = false, dessin_entier = true;
    bool annonce = false, envoyer_sensible = true, modifiable = true;
    std::string montre;
    int absent_nomme = 0; // pushes on the status bar that name the file gone
};

const char kAbsent[] = "absent.pdf";

gboolean SurDessin(GtkWidget*, GdkEventExpose*, gpointer d) {
    auto* v = static_cast<Vu*>(d);
    if (!v->dessin) {
        v->dessin = true;
        v->dessin_en_reprise = BrouillonEnReprise();
        v->dessin_entier = texte_de(gtk_text_view_get_buffer(vue())) == laisse.corps;
        // The person types a recipient as soon as the window shows: theirs is kept.
        gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "paul@example.org");
    }
    return FALSE;
}

void SurAnnonce(GtkStatusbar*, guint, gchar* texte, gpointer d) {
    auto* v = static_cast<Vu*>(d);
    if (texte && std::string(texte).find(kAbsent) != std::string::npos)
        ++v->absent_nomme;
    if (!v->annonce && texte && std::string(texte) == kTexteBrouillonEnReprise) {
        v->annonce = true;
        v->envoyer_sensible = gtk_widget_is_sensitive(pEnvoyer);
        v->modifiable = gtk_text_view_get_editable(vue());
        v->montre = texte_de(gtk_text_view_get_buffer(vue()));
        // And types into the subject while the body goes back.
        gint fin = -1;
        gtk_editable_insert_text(GTK_EDITABLE(recup_objet.widget()), " (suite)", -1, &fin);
    }
}

std::string corps_en_lignes(std::size_t taille) {
    std::string c;
    while (c.size() < taille)
        c += "Déjà l'été : les élèves révisent à l'ombre des platanes, près du café.\r\n";
    return c;
}

class Reprise : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Chaine d(g_dir_make_tmp("clientmail-reprise-XXXXXX", nullptr));
        dossier = d.get();
        laisse = {"louise@example.org", "Compte rendu", corps_en_lignes(std::size_t{6} << 20)};
        present = dossier + "/present.txt";
        std::ofstream(present) << "là";
        std::ofstream(dossier + "/1-parti.brouillon", std::ios::binary) << brouillons::ecrire(
            brouillons::Brouillon(laisse, {present, dossier + "/" + kAbsent}));
        const struct timespec dates[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
        utimensat(AT_FDCWD, (dossier + "/1-parti.brouillon").c_str(), dates, 0);
        // As main() does: the draft is taken before the window is first shown.
        gtk_widget_hide(window);
        ui::pump();
        g_signal_connect(window, "expose-event", G_CALLBACK(SurDessin), &vu);
        g_signal_connect(pStatusBar, "text-pushed", G_CALLBACK(SurAnnonce), &vu);
        SuivreBrouillon(dossier);
        gtk_widget_show(window);
    }
    static void TearDownTestSuite() {
        FermerBrouillon();
        std::error_code ec;
        fs::remove_all(dossier, ec);
    }
    static std::string dossier;
    static std::string present; // an attached file still there
    static Vu vu;
};
std::string Reprise::dossier;
std::string Reprise::present;
Vu Reprise::vu;

TEST_F(Reprise, LaFenetreEstDessineeAvantQueLeCorpsNYSoit) {
    ASSERT_TRUE(ui::attendre([] { return vu.dessin; }, 10000));
    EXPECT_TRUE(vu.dessin_en_reprise);
    EXPECT_FALSE(vu.dessin_entier) << "the body was put back before the window was drawn";
    ASSERT_TRUE(ui::attendre([] { return vu.annonce; }, 10000));
    EXPECT_FALSE(vu.envoyer_sensible);
    EXPECT_FALSE(vu.modifiable);
    EXPECT_EQ(vu.montre, "Remise du brouillon dans la fenêtre…");

    ASSERT_TRUE(ui::attendre([] { return !BrouillonEnReprise(); }, 30000));
    EXPECT_TRUE(gtk_widget_is_sensitive(pEnvoyer));
    EXPECT_TRUE(gtk_text_view_get_editable(vue()));
    EXPECT_TRUE(texte_de(gtk_text_view_get_buffer(vue())) == laisse.corps)
        << "the body is not the draft's, whole";
    const std::string annonce = TexteBrouillonSansPieces({kAbsent});
    EXPECT_TRUE(ui::attendre([&] { return ui::statut() == annonce; }, 30000)) << ui::statut();
    EXPECT_EQ(vu.absent_nomme, 1);
    ASSERT_EQ(PiecesJointes().size(), 1u);
    EXPECT_EQ(PiecesJointes()[0].chemin, present);
    // Typed as the window showed and while the body went back: kept.
    EXPECT_EQ(recup_destinataire.texte(), "paul@example.org");
    EXPECT_EQ(recup_objet.texte(), laisse.objet + " (suite)");

    // Written once the person stops: the whole body, the new subject.
    ASSERT_TRUE(ui::attendre(
        [] {
            std::string raison;
            auto b = brouillons::lire(ui::lire_fichier(CheminBrouillon()), raison);
            return b && b->objet == laisse.objet + " (suite)";
        },
        30000));
    std::string raison;
    auto disque = brouillons::lire(ui::lire_fichier(CheminBrouillon()), raison);
    ASSERT_TRUE(disque);
    EXPECT_EQ(disque->destinataire, "paul@example.org");
    EXPECT_TRUE(disque->corps == laisse.corps);
    EXPECT_EQ(disque->pieces, std::vector<std::string>{present});
}

} // namespace
