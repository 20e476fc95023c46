// The composer's body in French: misspelled words underlined (gtkspell's tag read in-process),
// suggestions and "Ajouter au dictionnaire" in its menu, a missing dictionary said; and the
// signature: its dialog, its file, its one block in the body.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../dossier_essai.h"
#include "Signature.h"
#include "StatusBar.h"
#include "orthographe.h"
#include "ui_helpers.h"
#include "variable.h"

namespace fs = std::filesystem;

namespace {

GtkWidget* vue() {
    return docs.actif->sujetSaisie;
}
GtkTextBuffer* tampon() {
    return gtk_text_view_get_buffer(GTK_TEXT_VIEW(vue()));
}

GtkTextTag* souligne() {
    return gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(tampon()),
                                     "gtkspell-misspelled");
}

// Whether the word starting at `mot` in the body carries the misspelling tag.
bool souligne_a(const std::string& mot) {
    const std::string texte = ui::texte_corps();
    const std::size_t octet = texte.find(mot);
    if (octet == std::string::npos)
        return false;
    GtkTextIter i;
    gtk_text_buffer_get_iter_at_offset(
        tampon(), &i, static_cast<gint>(g_utf8_strlen(texte.c_str(), static_cast<gssize>(octet))));
    gtk_text_iter_forward_char(&i);
    return gtk_text_iter_has_tag(&i, souligne());
}

void ecrire_corps(const std::string& texte) {
    gtk_text_buffer_set_text(tampon(), texte.data(), static_cast<gint>(texte.size()));
    ui::pump();
}

std::vector<std::string> libelles(GtkWidget* menu) {
    std::vector<std::string> sortie;
    GList* enfants = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = enfants; l; l = l->next)
        if (!GTK_IS_SEPARATOR_MENU_ITEM(l->data))
            sortie.push_back(ui::texte_label(GTK_WIDGET(l->data)));
    g_list_free(enfants);
    return sortie;
}

GtkWidget* item_nomme(GtkWidget* menu, const std::string& nom) {
    GList* enfants = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkWidget* trouve = nullptr;
    for (GList* l = enfants; l && !trouve; l = l->next)
        if (ui::texte_label(GTK_WIDGET(l->data)) == nom)
            trouve = GTK_WIDGET(l->data);
    g_list_free(enfants);
    return trouve;
}

// The body's right-click menu opened from the keyboard (Shift+F10's "popup-menu") with the
// cursor in `mot`, as gtkspell reads the word under it.
GtkWidget* menu_sur(const std::string& mot) {
    const std::string texte = ui::texte_corps();
    GtkTextIter i;
    gtk_text_buffer_get_iter_at_offset(
        tampon(), &i,
        static_cast<gint>(g_utf8_strlen(texte.c_str(), static_cast<gssize>(texte.find(mot)))) + 2);
    gtk_text_buffer_place_cursor(tampon(), &i);
    gtk_widget_grab_focus(vue());
    gboolean traite = FALSE;
    g_signal_emit_by_name(vue(), "popup-menu", &traite);
    // The view builds its menu once the clipboard has said what it holds: a moment later.
    GtkWidget* menu = nullptr;
    ui::attendre([&] {
        GList* menus = gtk_menu_get_for_attach_widget(vue());
        menu = menus ? GTK_WIDGET(menus->data) : nullptr;
        return menu && gtk_widget_get_mapped(menu);
    });
    return menu && gtk_widget_get_mapped(menu) ? menu : nullptr;
}

void fermer_menu(GtkWidget* menu) {
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
    ui::pump();
}

class Orthographe : public ::testing::Test {};

TEST_F(Orthographe, MotMalEcritSouligneEnFrancais) {
    ecrire_corps("Bonjour Marie, je t'écris pour la réuinon de lundi à l'hôtel.");
    ASSERT_TRUE(souligne()) << "gtkspell n'est pas attaché au corps";
    EXPECT_TRUE(souligne_a("réuinon"));
    for (const char* juste : {"Bonjour", "écris", "pour", "lundi", "hôtel"})
        EXPECT_FALSE(souligne_a(juste)) << juste;
    // French, whatever the session: an English word is a mistake here.
    ecrire_corps("yesterday was fine.");
    EXPECT_TRUE(souligne_a("yesterday"));
    ui::capturer("orthographe-souligne");
}

TEST_F(Orthographe, SuggestionsEtAjoutAuDictionnaire) {
    ecrire_corps("Je t'écris pour la réuinon.");
    GtkWidget* menu = menu_sur("réuinon");
    ASSERT_TRUE(menu);
    // The suggestions come first in the menu, then gtkspell's items, in French; no choice of
    // another language.
    const std::vector<std::string> offres = libelles(menu);
    ASSERT_GE(offres.size(), 3u);
    EXPECT_EQ(offres[0], "réunion");
    const auto ajout = std::find(offres.begin(), offres.end(), kTexteAjouterAuDictionnaire);
    ASSERT_NE(ajout, offres.end()) << ::testing::PrintToString(offres);
    EXPECT_EQ(std::vector<std::string>(ajout, ajout + 3),
              (std::vector<std::string>{kTexteAjouterAuDictionnaire, "Tout ignorer", "Couper"}));
    for (const std::string& o : offres)
        for (const char* anglais : {"Dictionary", "Languages", "Ignore", "suggestions"})
            EXPECT_EQ(o.find(anglais), std::string::npos) << o;
    GtkWidget* sous_menu = menu;
    ui::capturer("orthographe-menu");
    // A suggestion replaces the word.
    gtk_menu_item_activate(GTK_MENU_ITEM(item_nomme(sous_menu, "réunion")));
    fermer_menu(menu);
    EXPECT_EQ(ui::texte_corps(), "Je t'écris pour la réunion.");
    EXPECT_FALSE(souligne_a("réunion"));

    // Added to the person's own dictionary (in the test's configuration folder, which keeps
    // what earlier runs added: a word of this run's own): no longer underlined, here or in a
    // text typed later.
    std::string mot = "clientmail";
    for (int i = 0; i < 6; ++i)
        mot += static_cast<char>('a' + g_random_int_range(0, 26));
    ecrire_corps("Le " + mot + " écrit.");
    ASSERT_TRUE(souligne_a(mot));
    menu = menu_sur(mot);
    ASSERT_TRUE(menu);
    gtk_menu_item_activate(GTK_MENU_ITEM(item_nomme(menu, kTexteAjouterAuDictionnaire)));
    fermer_menu(menu);
    EXPECT_FALSE(souligne_a(mot));
    ecrire_corps("Un autre " + mot + ".");
    EXPECT_FALSE(souligne_a(mot));
}

// A word spelled right gets none of gtkspell's items, only the text view's own.
TEST_F(Orthographe, MotJusteSansSuggestions) {
    ecrire_corps("Une réunion.");
    GtkWidget* menu = menu_sur("réunion");
    ASSERT_TRUE(menu);
    EXPECT_FALSE(item_nomme(menu, kTexteAjouterAuDictionnaire));
    EXPECT_TRUE(item_nomme(menu, "Copier"));
    fermer_menu(menu);
}

// The tag at the character after `octet` in the body.
bool a_le_tag(std::size_t octet, const char* tag) {
    const std::string texte = ui::texte_corps();
    GtkTextIter i;
    gtk_text_buffer_get_iter_at_offset(
        tampon(), &i,
        static_cast<gint>(g_utf8_strlen(texte.c_str(), static_cast<gssize>(octet))) + 1);
    GtkTextTag* t = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(tampon()), tag);
    return t && gtk_text_iter_has_tag(&i, t);
}

// A long text put in at once goes in unchecked: what the view shows is checked at once, the rest
// when it comes into view; adding a word to the dictionary checks again what is shown only.
TEST_F(Orthographe, GrandTexteVerifieLaOuIlEstMontre) {
    std::string mot = "clientmail";
    for (int i = 0; i < 6; ++i)
        mot += static_cast<char>('a' + g_random_int_range(0, 26));
    std::string texte = "Un " + mot + " pour la réuinon.\n";
    while (texte.size() < 600 * 1024)
        texte += "Déjà l'été : les élèves révisent à l'ombre des platanes, près du café.\n";
    texte += "Fin de la réuinon.\n";
    ecrire_corps(texte);
    const std::size_t premier = texte.find("réuinon"), dernier = texte.rfind("réuinon");
    EXPECT_TRUE(ui::attendre([&] { return a_le_tag(premier, "gtkspell-misspelled"); }))
        << "le haut du texte n'est pas vérifié";
    EXPECT_TRUE(a_le_tag(dernier, kTagAVerifier)) << "le bas est vérifié sans être montré";
    EXPECT_FALSE(a_le_tag(dernier, "gtkspell-misspelled"));

    GtkTextIter fin;
    gtk_text_buffer_get_end_iter(tampon(), &fin);
    gtk_text_buffer_place_cursor(tampon(), &fin);
    gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(vue()), gtk_text_buffer_get_insert(tampon()), 0.0,
                                 FALSE, 0.0, 0.0);
    EXPECT_TRUE(ui::attendre([&] { return a_le_tag(dernier, "gtkspell-misspelled"); }, 10000))
        << "le bas montré n'est pas vérifié";

    GtkTextIter debut;
    gtk_text_buffer_get_start_iter(tampon(), &debut);
    gtk_text_buffer_place_cursor(tampon(), &debut);
    gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(vue()), gtk_text_buffer_get_insert(tampon()), 0.0,
                                 FALSE, 0.0, 0.0);
    ui::attendre([&] { return souligne_a(mot); });
    ASSERT_TRUE(souligne_a(mot));
    GtkWidget* menu = menu_sur(mot);
    ASSERT_TRUE(menu);
    gtk_menu_item_activate(GTK_MENU_ITEM(item_nomme(menu, kTexteAjouterAuDictionnaire)));
    fermer_menu(menu);
    EXPECT_TRUE(ui::attendre([&] { return !souligne_a(mot); })) << "toujours souligné";
    EXPECT_TRUE(a_le_tag(premier, "gtkspell-misspelled"));
    EXPECT_TRUE(a_le_tag(dernier, kTagAVerifier)) << "tout le texte vérifié d'un coup";
    ecrire_corps("");
}

// A long draft is put back into the body's buffer while the view shows another one: gtkspell
// stays with the body's (it would check each buffer whole as the view changes), and what the
// view shows once the body is back is checked then.
TEST_F(Orthographe, TamponRemplaceLeTempsDUneReprise) {
    ecrire_corps("");
    GtkTextBuffer* corps = tampon();
    g_object_ref(corps);
    GtkTextBuffer* attente = gtk_text_buffer_new(nullptr);
    gtk_text_buffer_set_text(attente, "Brouillon en cours de reprise…", -1);
    gtk_text_view_set_buffer(GTK_TEXT_VIEW(vue()), attente);
    std::string texte = "Premier mot : réuinon.\n";
    while (texte.size() < 300 * 1024)
        texte += "Déjà l'été : les élèves révisent à l'ombre des platanes, près du café.\n";
    texte += "Dernier mot : réuinon.\n";
    for (std::size_t fait = 0; fait < texte.size(); fait += 64 * 1024) {
        GtkTextIter fin;
        gtk_text_buffer_get_end_iter(corps, &fin);
        std::size_t n = std::min<std::size_t>(64 * 1024, texte.size() - fait);
        while (fait + n < texte.size() && texte[fait + n - 1] != '\n')
            --n;
        gtk_text_buffer_insert(corps, &fin, texte.data() + fait, static_cast<gint>(n));
        fait -= 64 * 1024 - n;
        ui::pump();
    }
    ui::patienter(200);
    gtk_text_view_set_buffer(GTK_TEXT_VIEW(vue()), corps);
    g_object_unref(corps);
    g_object_unref(attente);
    ui::pump();
    const std::size_t premier = texte.find("réuinon"), dernier = texte.rfind("réuinon");
    EXPECT_TRUE(ui::attendre([&] { return a_le_tag(premier, "gtkspell-misspelled"); }))
        << "le haut du brouillon repris n'est pas vérifié";
    EXPECT_TRUE(a_le_tag(dernier, kTagAVerifier));
    EXPECT_FALSE(a_le_tag(dernier, "gtkspell-misspelled")) << "le brouillon vérifié en entier";
    // gtkspell still checks what is typed in it.
    GtkTextIter debut;
    gtk_text_buffer_get_start_iter(tampon(), &debut);
    gtk_text_buffer_insert(tampon(), &debut, "Une fôte ici. ", -1);
    ui::pump();
    EXPECT_TRUE(souligne_a("fôte"));
    ecrire_corps("");
}

// Without the dictionary the view works unchecked, and the status bar says so once.
TEST_F(Orthographe, DictionnaireAbsent) {
    AnnoncerStatut("");
    GtkWidget* autre = gtk_text_view_new();
    g_object_ref_sink(autre);
    EXPECT_FALSE(VerifierOrthographe(autre, "xx_XX"));
    EXPECT_EQ(ui::statut(), kTexteSansDictionnaire);
    GtkWidget* encore = gtk_text_view_new();
    g_object_ref_sink(encore);
    EXPECT_FALSE(VerifierOrthographe(encore, "xx_XX"));
    EXPECT_EQ(ui::statut(), kTexteSansDictionnaire);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(autre)), "réuinon", -1);
    EXPECT_FALSE(gtk_text_tag_table_lookup(
        gtk_text_buffer_get_tag_table(gtk_text_view_get_buffer(GTK_TEXT_VIEW(autre))),
        "gtkspell-misspelled"));
    g_object_unref(encore);
    g_object_unref(autre);
    AnnoncerStatut("");
}

// --- the signature ---

class SignatureTest : public ::testing::Test {
  protected:
    void SetUp() override { AnnoncerStatut(""); }
    std::string lire() const {
        std::ifstream f(chemin, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), {});
    }
    // "Configuration → Signature…": `texte` typed in the dialog, then `bouton` clicked.
    void editer(const std::string& texte, const std::string& bouton, GtkWidget** vue = nullptr) {
        GtkWidget* item = ui::par_texte(window, "Signature…");
        ASSERT_TRUE(item);
        bool vu = false;
        ui::pendant(
            kTitreSignature,
            [&](GtkWidget* boite) {
                GtkWidget* champ = ui::premier(boite, GTK_TYPE_TEXT_VIEW);
                if (vue)
                    *vue = boite;
                gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(champ)),
                                         texte.data(), static_cast<gint>(texte.size()));
                gtk_button_clicked(GTK_BUTTON(ui::par_texte(boite, bouton)));
            },
            [&] { gtk_menu_item_activate(GTK_MENU_ITEM(item)); }, &vu);
        EXPECT_TRUE(vu);
        ui::pump();
    }
    Dossier temporaire_{"signature-ui-XXXXXX"};
    std::string dossier = temporaire_.chemin, chemin = dossier + "/clientmail/signature.txt";
};

std::size_t lignes_separateur(const std::string& corps) {
    std::size_t n = 0;
    for (std::size_t i = 0; (i = corps.find("-- ", i)) != std::string::npos; i += 3)
        if ((i == 0 || corps[i - 1] == '\n') && (i + 3 == corps.size() || corps[i + 3] == '\n'))
            ++n;
    return n;
}

// A new message: the signature below "-- ", shown in the body, once however often it is asked.
TEST_F(SignatureTest, AjouteeAuNouveauMessageUneFois) {
    fs::create_directories(dossier + "/clientmail");
    std::ofstream(chemin) << "Jean Dupont\nTél. 06 12 34 56 78\n";
    ecrire_corps("Veuillez saisir votre sujet !!");
    AjouterSignature(chemin);
    EXPECT_EQ(ui::texte_corps(),
              "Veuillez saisir votre sujet !!\n\n-- \nJean Dupont\nTél. 06 12 34 56 78");
    AjouterSignature(chemin);
    EXPECT_EQ(lignes_separateur(ui::texte_corps()), 1u);
    // A body that has one (a link's, a reused message) is left as it is.
    ecrire_corps("Texte\n-- \nAutre");
    AjouterSignature(chemin);
    EXPECT_EQ(ui::texte_corps(), "Texte\n-- \nAutre");
    EXPECT_EQ(ui::statut(), "");
}

TEST_F(SignatureTest, FichierIllisibleDit) {
    fs::create_directories(dossier + "/clientmail");
    std::ofstream(chemin, std::ios::binary) << "Jos\xe9";
    ecrire_corps("Bonjour");
    AjouterSignature(chemin);
    EXPECT_EQ(ui::texte_corps(), "Bonjour");
    EXPECT_EQ(ui::statut(), "Signature non ajoutée : le fichier n'est pas un texte UTF-8.");
}

// GNOME's conventions: the affirmative button on the right and the default, "Annuler" left of
// it, mnemonics; the caption names the field.
TEST_F(SignatureTest, DialogueSelonGnome) {
    AjouterSignature(chemin);
    GtkWidget* item = ui::par_texte(window, "Signature…");
    ASSERT_TRUE(item);
    bool vu = false;
    ui::pendant(
        kTitreSignature,
        [&](GtkWidget* boite) {
            EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(boite)));
            EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(boite)), GTK_WINDOW(window));
            std::vector<GtkWidget*> boutons =
                ui::tous(gtk_dialog_get_action_area(GTK_DIALOG(boite)), GTK_TYPE_BUTTON);
            ASSERT_EQ(boutons.size(), 2u);
            // As they show, left to right.
            std::sort(boutons.begin(), boutons.end(),
                      [](GtkWidget* a, GtkWidget* b) { return a->allocation.x < b->allocation.x; });
            EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(boutons[0])), "_Annuler");
            EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(boutons[1])), "_Enregistrer");
            EXPECT_TRUE(gtk_button_get_use_underline(GTK_BUTTON(boutons[1])));
            EXPECT_TRUE(gtk_widget_has_default(boutons[1]));
            GtkWidget* champ = ui::premier(boite, GTK_TYPE_TEXT_VIEW);
            GtkWidget* legende = nullptr;
            for (GtkWidget* l : ui::tous(boite, GTK_TYPE_LABEL))
                if (gtk_label_get_mnemonic_widget(GTK_LABEL(l)) == champ)
                    legende = l;
            ASSERT_TRUE(legende) << "la légende n'est pas liée au champ";
            EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(legende)), kLegendeSignature);
            EXPECT_TRUE(gtk_widget_has_focus(champ));
            EXPECT_TRUE(ui::rien_ne_deborde(boite));
            ui::capturer("signature-dialogue");
            gtk_button_clicked(GTK_BUTTON(boutons[0]));
        },
        [&] { gtk_menu_item_activate(GTK_MENU_ITEM(item)); }, &vu);
    EXPECT_TRUE(vu);
    EXPECT_FALSE(fs::exists(chemin)) << "Annuler a écrit le fichier";
}

// Saved: the file (UTF-8, 0600), and the message being written takes it; a second one replaces
// it there; a body whose signature the person edited keeps it, and that is said.
TEST_F(SignatureTest, EnregistreeEtPorteeDansLeMessage) {
    AjouterSignature(chemin);
    ecrire_corps("Bonjour");
    editer("-- \nJean Dupont\n", "Enregistrer");
    EXPECT_EQ(lire(), "Jean Dupont\n");
    struct stat st {};
    ASSERT_EQ(::stat(chemin.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ui::texte_corps(), "Bonjour\n\n-- \nJean Dupont");

    editer("Jean Dupont\nParis", "Enregistrer");
    EXPECT_EQ(ui::texte_corps(), "Bonjour\n\n-- \nJean Dupont\nParis");
    EXPECT_EQ(lignes_separateur(ui::texte_corps()), 1u);

    ecrire_corps("Bonjour\n\n-- \nJean (modifiée)");
    editer("Paul", "Enregistrer");
    EXPECT_EQ(ui::texte_corps(), "Bonjour\n\n-- \nJean (modifiée)");
    EXPECT_EQ(ui::statut(), "Signature enregistrée ; le message en cours garde celle qu'il a.");
    EXPECT_EQ(lire(), "Paul\n");

    // Annuler changes nothing.
    editer("Autre", "Annuler");
    EXPECT_EQ(lire(), "Paul\n");
}

// A save that fails keeps the dialog up with the reason; nothing else changes.
TEST_F(SignatureTest, EchecDEcritureDitDansLeDialogue) {
    fs::create_directories(chemin); // a folder where the file should be
    AjouterSignature(chemin);
    ecrire_corps("Bonjour");
    GtkWidget* item = ui::par_texte(window, "Signature…");
    bool vu = false;
    std::string erreur;
    ui::pendant(
        kTitreSignature,
        [&](GtkWidget* boite) {
            GtkWidget* champ = ui::premier(boite, GTK_TYPE_TEXT_VIEW);
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(champ)), "Jean", -1);
            gtk_button_clicked(GTK_BUTTON(ui::par_texte(boite, "Enregistrer")));
            ui::pump();
            EXPECT_TRUE(gtk_widget_get_mapped(boite)) << "fermé malgré l'échec";
            for (GtkWidget* l : ui::tous(boite, GTK_TYPE_LABEL))
                if (gtk_widget_get_visible(l) &&
                    g_str_has_prefix(gtk_label_get_text(GTK_LABEL(l)), "La signature n'a pas"))
                    erreur = gtk_label_get_text(GTK_LABEL(l));
            gtk_button_clicked(GTK_BUTTON(ui::par_texte(boite, "Annuler")));
        },
        [&] { gtk_menu_item_activate(GTK_MENU_ITEM(item)); }, &vu);
    EXPECT_TRUE(vu);
    EXPECT_FALSE(erreur.empty());
    EXPECT_EQ(ui::texte_corps(), "Bonjour");
}

} // namespace
