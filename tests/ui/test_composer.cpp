// The composer window, its hints and the quit confirmation, driven in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gdk/gdkkeysyms.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PiecesJointes.h"
#include "Signature.h"
#include "StatusBar.h"
#include "callback.h"
#include "envoi_mail.h"
#include "outils/glib_ptr.h"
#include "ui_helpers.h"
#include "variable.h"

namespace {

// Looks the body up through docs.actif on each call, so an active document must exist before any
// helper or test uses it.
GtkWidget* corps() {
    return docs.actif->sujetSaisie;
}

// Flattens a menu or menu bar to its captions in display order, with "---" for a separator, so one
// vector comparison checks texts, order and separators together.
std::vector<std::string> items(GtkWidget* menu) {
    std::vector<std::string> out;
    GList* enfants = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = enfants; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        out.push_back(GTK_IS_SEPARATOR_MENU_ITEM(w) ? "---" : ui::texte_label(w));
    }
    // gtk_container_get_children returns a new list, but the widgets in it still belong to the
    // menu: only the list is freed.
    g_list_free(enfants);
    return out;
}

// Finds the submenu behind a caption of the menu bar; null when no item bears that caption or the
// item has no submenu.
GtkWidget* menu_de(const std::string& titre) {
    GtkWidget* item = ui::par_texte(window, titre);
    return item ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) : nullptr;
}

// Counts mapped windows of type GTK_WINDOW_TOPLEVEL only, so that menus and tooltips, which GTK
// also lists as toplevels, do not change the number.
int nombre_fenetres_visibles() {
    int n = 0;
    GList* liste = gtk_window_list_toplevels();
    for (GList* l = liste; l; l = l->next)
        if (gtk_widget_get_mapped(GTK_WIDGET(l->data)) &&
            gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_TOPLEVEL)
            ++n;
    g_list_free(liste);
    return n;
}

// Moves the real pointer to the centre of w (or far away when w is null).
// Moves the real pointer onto `w` (a button), or away from everything, and waits until the
// crossing has reached the button: a loaded machine delivers it late.
void pointer_sur(GtkWidget* w) {
    // Kept from one call to the next because a move away is given no widget: this tells it which
    // button has to lose its highlight.
    static GtkWidget* survole = nullptr; // the button the pointer was last put on
    GdkDisplay* display = gdk_display_get_default();
    GdkScreen* screen = gdk_display_get_default_screen(display);
    if (!w) {
        gdk_display_warp_pointer(display, screen, 1270, 1010);
    } else {
        gint x = 0, y = 0;
        // A GTK 2 button has no window of its own for drawing: w->window is its parent's, and the
        // allocation is relative to that. With an origin at x = 100, an allocation at x = 200 and
        // a width of 80, the pointer goes to 100 + 200 + 40 = 340.
        gdk_window_get_origin(w->window, &x, &y);
        x += w->allocation.x + w->allocation.width / 2;
        y += w->allocation.y + w->allocation.height / 2;
        gdk_display_warp_pointer(display, screen, x, y);
    }
    // Waits until the X server has handled the warp, so that the wait below starts after the
    // pointer has moved.
    gdk_display_sync(display);
    GtkWidget* attendu = w ? w : survole;
    // An unmapped button receives no crossing, so waiting for its state to change would only use
    // up the delay.
    if (attendu && GTK_IS_WIDGET(attendu) && gtk_widget_get_mapped(attendu)) {
        // GTK sets PRELIGHT on a button when the pointer enters and NORMAL when it leaves. The
        // result of the wait is not checked here: a crossing that never comes shows up in the
        // caller's expectations.
        const GtkStateType etat = w ? GTK_STATE_PRELIGHT : GTK_STATE_NORMAL;
        ui::attendre([&] { return gtk_widget_get_state(attendu) == etat; }, 3000);
    }
    // After a move away this is null again, so a second move away waits for no button.
    survole = w;
    // g_usleep does not run the main loop; the pump after it handles what arrived during those 50
    // ms.
    g_usleep(50000);
    ui::pump();
}

// Returns the first image item of the "Fichier" menu, or null if there is none. It depends on Quit
// being the first item there with an image: another one placed above it would be taken instead.
GtkWidget* quit_item() {
    for (GtkWidget* w : ui::tous(menu_de("Fichier"), GTK_TYPE_IMAGE_MENU_ITEM))
        return w;
    return nullptr;
}

// Opens the confirmation through `ouvrir`, runs `choix` on it, and counts destructions.
ui::Ouverture confirmer(const std::function<void()>& ouvrir,
                        const std::function<void(GtkWidget*)>& choix) {
    return ui::ouvrir("Quitter", ouvrir, choix);
}

// Gives the selected part of the body, or an empty string when nothing is selected.
std::string texte_selectionne() {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(corps()));
    GtkTextIter debut, fin;
    if (!gtk_text_buffer_get_selection_bounds(buffer, &debut, &fin))
        return "";
    // gtk_text_buffer_get_text allocates the text. The pointer frees it with g_free once the
    // return has copied it into a std::string.
    std::unique_ptr<gchar, decltype(&g_free)> t(
        gtk_text_buffer_get_text(buffer, &debut, &fin, TRUE), g_free);
    return t.get();
}

// From the subject, Tab to the body.
void tab_vers_le_corps() {
    // Grabbing the focus only chooses the widget inside its window, while gtk_widget_has_focus
    // also needs that window to hold the keyboard focus. Without this call the wait below could
    // fail.
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(recup_objet.widget());
    ui::touche(recup_objet.widget(), GDK_Tab);
    // A failed ASSERT leaves this helper only, not the test that called it, and it needs a
    // function returning void.
    ASSERT_TRUE(ui::attendre([] { return gtk_widget_has_focus(corps()); }));
}

} // namespace

// First: the body still holds its initial text only at the start of the run.
TEST(Composer, AAInitialBodyIsSelectedOnFocusSoTypingReplacesIt) {
    const std::string initial = "Veuillez saisir votre sujet !!";
    // Everything below rests on this starting text, so the test stops at once if an earlier one
    // has changed the body.
    ASSERT_EQ(ui::texte_corps(), initial);
    tab_vers_le_corps();
    EXPECT_EQ(texte_selectionne(), initial);
    ui::patienter(300);
    ui::capturer("corps-initial-selectionne");
    // Away and back: still untouched, still selected.
    gtk_widget_grab_focus(recup_objet.widget());
    tab_vers_le_corps();
    EXPECT_EQ(texte_selectionne(), initial);
    // The signature put after it leaves it untouched; only the initial text is selected.
    const std::string signature =
        std::string(g_get_tmp_dir()) + "/clientmail-signature-" + std::to_string(getpid()) + ".txt";
    // The process id in the name keeps two runs on the same machine from sharing the file.
    g_file_set_contents(signature.c_str(), "Jean Dupont\n", -1, nullptr);
    AjouterSignature(signature);
    // The signature is already in the body, so the file is no longer needed.
    g_unlink(signature.c_str());
    gtk_widget_grab_focus(recup_objet.widget());
    tab_vers_le_corps();
    EXPECT_EQ(texte_selectionne(), initial);
    // The selection covers the 30 characters of the initial text and stops before the signature.
    // Typing therefore replaces those alone, and "\n\n-- \nJean Dupont" stays behind, without the
    // newline that ended the file.
    ui::taper(corps(), "Bonjour");
    EXPECT_EQ(ui::texte_corps(), "Bonjour\n\n-- \nJean Dupont");
    // Takes the signature out, so that the text set next differs from what the body holds.
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(corps())), "Bonjour", -1);

    // A text put there since (a draft, a signature), even the same words, is the person's.
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(corps())), initial.c_str(), -1);
    gtk_widget_grab_focus(recup_objet.widget());
    tab_vers_le_corps();
    // The words are the same as at the start, yet nothing is selected: comparing the text would
    // not be enough to decide, the body has to know that it was changed.
    EXPECT_EQ(texte_selectionne(), "");
    // The body is left with the initial words, which WindowStructureAndTexts expects to find.
    gtk_widget_grab_focus(recup_objet.widget());
}

TEST(Composer, WindowStructureAndTexts) {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Client Mail ~Quillow's Production");
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(window)));
    gint w = 0, h = 0;
    // Reads the default size the window was given, not the size it has on screen.
    gtk_window_get_default_size(GTK_WINDOW(window), &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 660);

    auto entries = ui::tous(window, GTK_TYPE_ENTRY);
    // Stops here on another count, since the two indexes below would otherwise read past the end.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(recup_destinataire.widget(), entries[0]);
    EXPECT_EQ(recup_objet.widget(), entries[1]);
    for (GtkWidget* e : entries)
        EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(e)), 50);
    // Counts characters rather than bytes. The starting recipient is checked by its length and its
    // '@', not word for word.
    EXPECT_EQ(g_utf8_strlen(recup_destinataire.texte().c_str(), -1), 20);
    EXPECT_NE(recup_destinataire.texte().find('@'), std::string::npos);
    EXPECT_EQ(recup_objet.texte(), "Mail's subject");

    EXPECT_EQ(ui::texte_corps(), "Veuillez saisir votre sujet !!");
    EXPECT_EQ(gtk_text_view_get_wrap_mode(GTK_TEXT_VIEW(corps())), GTK_WRAP_WORD_CHAR);
    EXPECT_TRUE(gtk_widget_is_sensitive(corps()));
    gint rw = 0, rh = 0;
    // This is the size the body asks for; the layout may allocate it more.
    gtk_widget_get_size_request(corps(), &rw, &rh);
    EXPECT_EQ(rw, 600);
    EXPECT_EQ(rh, 340);
    EXPECT_TRUE(GTK_IS_SCROLLED_WINDOW(gtk_widget_get_parent(corps())));

    EXPECT_EQ(ui::texte_label(ui::premier(window, GTK_TYPE_FRAME)),
              "Veuillez renseignez les champs suivants :");

    std::vector<std::string> legendes;
    // Gathers every label's exact text, so the captions below must match whole, down to the
    // newline that ends "Nouveau Message\n".
    for (GtkWidget* l : ui::tous(window, GTK_TYPE_LABEL))
        legendes.push_back(gtk_label_get_text(GTK_LABEL(l)));
    for (const char* attendu : {"Nouveau Message\n", "Destinataire :", "Objet :", "Sujet :"})
        EXPECT_NE(std::find(legendes.begin(), legendes.end(), attendu), legendes.end()) << attendu;
    EXPECT_NE(ui::par_texte(window, "Envoyer"), nullptr);
    EXPECT_TRUE(GTK_IS_STATUSBAR(pStatusBar));

    // Bookkeeping: one document, saved, without a path.
    ASSERT_NE(docs.actif, nullptr);
    EXPECT_EQ(docs.tous, nullptr);
    EXPECT_EQ(docs.p_main_window, nullptr);
    EXPECT_EQ(docs.actif->chemin, nullptr);
    EXPECT_TRUE(docs.actif->sauve);
}

TEST(Composer, MenusInOrder) {
    auto barre = ui::premier(window, GTK_TYPE_MENU_BAR);
    ASSERT_NE(barre, nullptr);
    EXPECT_EQ(items(barre), (std::vector<std::string>{"Fichier", "Configuration"}));
    auto fichier = items(menu_de("Fichier"));
    // Separators count as rows: four captions, two "---" and Quit make seven. The assertion also
    // guards the indexes that follow.
    ASSERT_EQ(fichier.size(), 7u);
    EXPECT_EQ(fichier[0], "Envoi\t\t\tF1");
    EXPECT_EQ(fichier[1], "Reception\t\tF2");
    EXPECT_EQ(fichier[2], "Envoi/Reception\tF3");
    EXPECT_EQ(fichier[3], "---");
    EXPECT_EQ(fichier[4], "Messages envoyés…"); // the record of what was sent
    EXPECT_EQ(fichier[5], "---");
    ASSERT_NE(quit_item(), nullptr);
    EXPECT_TRUE(gtk_image_menu_item_get_use_stock(GTK_IMAGE_MENU_ITEM(quit_item())));
    // A stock item keeps the stock id as its label and GTK shows the translated caption for it, so
    // the id is what gets compared here and the test holds in any language.
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(quit_item())), GTK_STOCK_QUIT);
    EXPECT_EQ(
        items(menu_de("Configuration")),
        (std::vector<std::string>{"Configuration rapide\tF4", "---", "Definir le profil\t\t\tF5",
                                  "---", "Serveur d'envoi…", "Signature…"}));
}

TEST(Composer, TypingStopsAtFiftyCharacters) {
    for (GtkWidget* saisie : {recup_destinataire.widget(), recup_objet.widget()}) {
        // Copied into a std::string because gtk_entry_get_text returns the entry's own buffer,
        // which the next set_text changes.
        const std::string avant = gtk_entry_get_text(GTK_ENTRY(saisie));
        gtk_window_present(GTK_WINDOW(window));
        gtk_widget_grab_focus(saisie);
        gtk_entry_set_text(GTK_ENTRY(saisie), std::string(47, 'a').c_str());
        // Position -1 is the end of the text; the typed letters then follow the 47 already there.
        gtk_editable_set_position(GTK_EDITABLE(saisie), -1);
        ui::taper(saisie, "bcdefgh");
        // 47 characters leave room for three of the seven typed: "bcd" goes in, "efgh" is refused,
        // and the entry ends at 50.
        EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(saisie)), std::string(47, 'a') + "bcd");
        // Later tests read the recipient and the subject again, so each field gets its text back.
        gtk_entry_set_text(GTK_ENTRY(saisie), avant.c_str());
    }
}

TEST(Composer, InertItemsAndFunctionKeysChangeNothing) {
    const std::string dest = recup_destinataire.texte(), objet = recup_objet.texte();
    const std::string texte = ui::texte_corps();
    const int fenetres = nombre_fenetres_visibles();

    // Anything that opened a window would block here in its modal run: close it and note it.
    bool ouvert = false;
    // A timer still fires inside a dialog's own main loop, so it can close a window that would
    // otherwise hold the test there. Returning TRUE keeps it running every 50 ms, for more than
    // one dialog if need be.
    guint garde = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            GList* liste = gtk_window_list_toplevels();
            for (GList* l = liste; l; l = l->next)
                if (GTK_WIDGET(l->data) != window && GTK_IS_DIALOG(l->data) &&
                    gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
                    *static_cast<bool*>(data) = true;
                    gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_DELETE_EVENT);
                }
            g_list_free(liste);
            return TRUE;
        },
        &ouvert);

    auto fichier = ui::tous(menu_de("Fichier"), GTK_TYPE_MENU_ITEM);
    // The first three items are Envoi, Reception and Envoi/Reception, in the order MenusInOrder
    // checks.
    for (int i = 0; i < 3; ++i)
        gtk_menu_item_activate(GTK_MENU_ITEM(fichier[i]));
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(corps());
    // The key values of F1 to F5 follow one another, which lets a plain counter walk through them.
    for (guint k = GDK_F1; k <= GDK_F5; ++k)
        ui::touche(window, k);
    // Gives a window that opens late time to appear, and lets the timer come due before the pump
    // runs it a last time.
    g_usleep(200000);
    ui::pump();
    // The timer holds the address of the local ouvert, so it must be gone before the test returns.
    g_source_remove(garde);

    EXPECT_FALSE(ouvert);
    EXPECT_EQ(nombre_fenetres_visibles(), fenetres);
    EXPECT_EQ(recup_destinataire.texte(), dest);
    EXPECT_EQ(recup_objet.texte(), objet);
    EXPECT_EQ(ui::texte_corps(), texte);
    EXPECT_EQ(ui::profondeur_statut(), 0);
}

TEST(Hints, EnvoyerWhileThePointerIsOverIt) {
    gtk_window_present(GTK_WINDOW(window));
    // Starts from outside the button, so that the next move is a real crossing and triggers the
    // hint.
    pointer_sur(nullptr);
    GtkWidget* envoyer = ui::par_texte(window, "Envoyer");
    pointer_sur(envoyer);
    EXPECT_EQ(ui::statut(), "Envoyer votre message");
    pointer_sur(nullptr);
    EXPECT_EQ(ui::statut(), "");
    EXPECT_EQ(ui::profondeur_statut(), 0);
}

TEST(Hints, PopOnEmptyStackChangesNothing) {
    // The calls below have meaning only on an empty stack; a hint left by an earlier test would be
    // popped instead.
    ASSERT_EQ(ui::profondeur_statut(), 0);
    ClearStatus(nullptr, ContextData(iContextId1));
    PopHint(iContextId2);
    EXPECT_EQ(ui::profondeur_statut(), 0);
    // The message below a popped one shows again.
    OnBtnAccept(nullptr, ContextData(iContextId1));
    // The two hints sit in different contexts, the second on top. Clearing iContextId2 uncovers
    // the first, and clearing iContextId1 brings the depth from 1 back to 0.
    OnBtnDecline(nullptr, ContextData(iContextId2));
    EXPECT_EQ(ui::statut(), "Annuler les modifications");
    ClearStatus(nullptr, ContextData(iContextId2));
    EXPECT_EQ(ui::statut(), "Enregistrer vos parametres");
    ClearStatus(nullptr, ContextData(iContextId1));
    EXPECT_EQ(ui::profondeur_statut(), 0);
}

TEST(Quit, HintsOfYesThenNoThenNothing) {
    std::vector<std::string> vus;
    auto issue = confirmer([] { gtk_menu_item_activate(GTK_MENU_ITEM(quit_item())); },
                           [&](GtkWidget* boite) {
                               gtk_window_present(GTK_WINDOW(boite));
                               // The dialog may open right under the pointer; moving away first
                               // makes the step onto Oui a crossing.
                               pointer_sur(nullptr);
                               GtkWidget* oui = ui::par_texte(boite, "Oui");
                               GtkWidget* non = ui::par_texte(boite, "Non");
                               pointer_sur(oui);
                               vus.push_back(ui::statut());
                               // Goes straight from one button to the other, so the hint of Oui
                               // has to give way to that of Non.
                               pointer_sur(non);
                               vus.push_back(ui::statut());
                               // Checks that the bar empties, and also makes pointer_sur forget
                               // the button before the click below closes the dialog and destroys
                               // it.
                               pointer_sur(nullptr);
                               vus.push_back(ui::statut());
                               gtk_button_clicked(GTK_BUTTON(non));
                           });
    EXPECT_TRUE(issue.vu);
    EXPECT_EQ(vus, (std::vector<std::string>{"Quitter le programme", "Revenir au programme", ""}));
    // Exactly one destruction: 0 would mean a dialog left behind, 2 one destroyed twice.
    EXPECT_EQ(issue.detruit, 1);
}

TEST(Quit, DialogLayout) {
    // The checks run inside the callback because the dialog exists only until it is answered,
    // which is why the click on Non comes last.
    confirmer(ConfirmQuit, [](GtkWidget* boite) {
        EXPECT_TRUE(gtk_window_get_transient_for(GTK_WINDOW(boite)) == GTK_WINDOW(window));
        EXPECT_FALSE(gtk_dialog_get_has_separator(GTK_DIALOG(boite)));
        auto images = ui::tous(boite, GTK_TYPE_IMAGE);
        EXPECT_EQ(images.size(), 3u);
        bool question = false;
        // One matching label is enough; the captions of the buttons are labels too and simply do
        // not match.
        for (GtkWidget* l : ui::tous(boite, GTK_TYPE_LABEL))
            question |= std::string(gtk_label_get_text(GTK_LABEL(l))) ==
                        "Etes vous sur de\nvouloir quitter ? ";
        EXPECT_TRUE(question);
        GtkWidget* oui = ui::par_texte(boite, "Oui");
        GtkWidget* non = ui::par_texte(boite, "Non");
        ASSERT_TRUE(oui && non);
        EXPECT_EQ(gtk_widget_get_parent(oui), gtk_widget_get_parent(non));
        // Both buttons share one homogeneous box, which gives them the same width.
        EXPECT_TRUE(gtk_box_get_homogeneous(GTK_BOX(gtk_widget_get_parent(oui))));
        gtk_button_clicked(GTK_BUTTON(non));
    });
}

TEST(Quit, OpensWithNonFocusedSoReturnKeepsTheWindow) {
    // Each of these keys activates the focused button. With the focus on Non, a key pressed by
    // reflex closes the dialog and keeps the composer.
    for (guint touche : {GDK_Return, GDK_KP_Enter, GDK_space}) {
        GtkWidget* focus = nullptr;
        auto issue = confirmer([] { ui::fermer_par_le_gestionnaire(window); },
                               [&](GtkWidget* b) {
                                   gtk_window_present(GTK_WINDOW(b));
                                   focus = gtk_window_get_focus(GTK_WINDOW(b));
                                   EXPECT_EQ(focus, ui::par_texte(b, "Non"));
                                   ui::touche(b, touche);
                               });
        EXPECT_TRUE(issue.vu) << touche;
        EXPECT_EQ(issue.detruit, 1) << touche;
        EXPECT_TRUE(gtk_widget_get_mapped(window)) << touche;
        EXPECT_EQ(ui::fenetre("Quitter"), nullptr) << touche;
    }
}

TEST(Quit, NoAndTheDialogsOwnCloseButtonReturnToTheComposer) {
    const std::string dest = recup_destinataire.texte();
    // Each case pairs a way to open the confirmation with a way to refuse it; nom is printed when
    // an expectation fails, to tell which pair it was.
    struct Cas {
        const char* nom;
        std::function<void()> ouvrir;
        std::function<void(GtkWidget*)> choix;
    } cas[] = {
        {"Non from the menu", [] { gtk_menu_item_activate(GTK_MENU_ITEM(quit_item())); },
         [](GtkWidget* b) { gtk_button_clicked(GTK_BUTTON(ui::par_texte(b, "Non"))); }},
        {"window close, then Non", [] { ui::fermer_par_le_gestionnaire(window); },
         [](GtkWidget* b) { gtk_button_clicked(GTK_BUTTON(ui::par_texte(b, "Non"))); }},
        {"dialog closed by the window manager", [] { ui::fermer_par_le_gestionnaire(window); },
         [](GtkWidget* b) { ui::fermer_par_le_gestionnaire(b); }},
    };
    for (auto& c : cas) {
        auto issue = confirmer(c.ouvrir, c.choix);
        EXPECT_TRUE(issue.vu) << c.nom;
        EXPECT_EQ(issue.detruit, 1) << c.nom;
        EXPECT_TRUE(GTK_IS_WINDOW(window) && gtk_widget_get_mapped(window)) << c.nom;
        EXPECT_EQ(ui::fenetre("Quitter"), nullptr) << c.nom;
        EXPECT_EQ(recup_destinataire.texte(), dest) << c.nom;
        // Whichever way the dialog closed, no hint of its buttons may stay on the status bar.
        EXPECT_EQ(ui::profondeur_statut(), 0) << c.nom;
    }
}

// Runs last: Oui ends the main loop.
TEST(Quit, ZYesEndsTheMainLoop) {
    // Queued before gtk_main starts and run once from inside it, so the confirmation opens while
    // the main loop that Oui must end is running.
    g_idle_add(
        [](gpointer) -> gboolean {
            ConfirmQuitDelete(window, nullptr, nullptr);
            return FALSE;
        },
        nullptr);
    auto issue = confirmer([] { gtk_main(); },
                           [](GtkWidget* b) {
                               GtkWidget* oui = ui::par_texte(b, "Oui");
                               // Raises the signal without moving the pointer, so no leave follows
                               // it; the depth of 0 checked below shows that no hint outlives the
                               // click.
                               g_signal_emit_by_name(oui, "enter");
                               gtk_button_clicked(GTK_BUTTON(oui));
                           });
    // Reaching this line means gtk_main returned.
    EXPECT_TRUE(issue.vu);
    EXPECT_EQ(issue.detruit, 1);
    EXPECT_EQ(ui::profondeur_statut(), 0);
    // Oui ends the loop but does not destroy the composer.
    EXPECT_TRUE(GTK_IS_WINDOW(window));
}

TEST(Display, CaptionsUseTheirFacesAndFit) {
    int n = 0;
    EXPECT_TRUE(ui::legendes_lisibles(window, &n));
    EXPECT_EQ(n, 4); // the title and the three captions
    // The same counter is filled again for the dialog, so it is compared before the button closes
    // it.
    confirmer(ConfirmQuit, [&](GtkWidget* boite) {
        EXPECT_TRUE(ui::legendes_lisibles(boite, &n));
        EXPECT_EQ(n, 3); // the question, Oui, Non
        EXPECT_TRUE(ui::rien_ne_deborde(boite));
        gtk_button_clicked(GTK_BUTTON(ui::par_texte(boite, "Non")));
    });
}

TEST(Display, FieldsShowAnAddressWholeInAWindowOfItsOwnSize) {
    // Taken before the fields are tried with other texts, and compared at the end to show that the
    // composer came out unchanged.
    const ui::Composer avant = ui::Composer::actuel();
    EXPECT_TRUE(ui::montre_en_entier(recup_destinataire.widget(), kAdresseExemple));
    for (GtkWidget* saisie : {recup_destinataire.widget(), recup_objet.widget()}) {
        const std::string texte = gtk_entry_get_text(GTK_ENTRY(saisie));
        EXPECT_TRUE(ui::montre_en_entier(saisie, texte));
        EXPECT_TRUE(ui::montre_en_entier(saisie, ui::kAdresseOrdinaire));
    }
    // The body's row sets the window's width; the fields' rows are narrower and widen nothing.
    for (GtkWidget* saisie : {recup_destinataire.widget(), recup_objet.widget()}) {
        GtkWidget* rangee = gtk_widget_get_parent(saisie);
        GtkRequisition r;
        // Compares the width the row asks for with the width it gets. A row that asks for 500 and
        // is given 640 does not set the window's width; the row that did would have the two equal,
        // hence the strict comparison.
        gtk_widget_size_request(rangee, &r);
        EXPECT_LT(r.width, rangee->allocation.width) << gtk_entry_get_text(GTK_ENTRY(saisie));
    }
    EXPECT_TRUE(ui::composer_intact(avant));
}

TEST(Display, NoResizeGripOnAWindowThatCannotBeResized) {
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(window)));
    // A GTK 2 status bar has a grip unless it is turned off, so a fixed window needs this set
    // explicitly.
    EXPECT_FALSE(gtk_statusbar_get_has_resize_grip(GTK_STATUSBAR(pStatusBar)));
}

// Files attached: the refusals, said at once in French, and the row that lists what is
// attached with its size; Ctrl+J opens the chooser, and what is chosen there is attached.
TEST(Composer, AttachedFilesListedAndRefusalsSaid) {
    Chaine d(g_dir_make_tmp("joindre-XXXXXX", nullptr));
    const std::string dossier = d.get();
    const std::string fichier = dossier + "/devis.pdf";
    // "%PDF-1.4" is 8 bytes long, which gives the "8 octets" expected in the row, in the total and
    // in the status bar.
    ASSERT_TRUE(g_file_set_contents(fichier.c_str(), "%PDF-1.4", -1, nullptr));
    const std::string tube = dossier + "/tube";
    // A named pipe is neither a folder nor a regular file. Opening one to read can block until
    // something writes to it, so it has to be refused by its type.
    ASSERT_EQ(mkfifo(tube.c_str(), 0600), 0);
    // The same file by another name.
    const std::string lien = dossier + "/lien.pdf";
    // The link has a path of its own, so comparing path strings would not show that the file is
    // already attached.
    ASSERT_EQ(symlink(fichier.c_str(), lien.c_str()), 0);
    JoindreFichiers({fichier});
    ASSERT_EQ(PiecesJointes().size(), 1u);
    std::vector<std::string> legendes;
    for (GtkWidget* l : ui::tous(window, GTK_TYPE_LABEL))
        legendes.push_back(gtk_label_get_text(GTK_LABEL(l)));
    for (const std::string attendu : {"devis.pdf", "8 octets", "Total : 8 octets"})
        EXPECT_NE(std::find(legendes.begin(), legendes.end(), attendu), legendes.end()) << attendu;
    EXPECT_EQ(ui::statut(), "Pièces jointes : 1 fichier, 8 octets au total.");

    std::string dit;
    bool vu = false;
    // The labels are copied into dit while the dialog is open, since the expectations come after
    // it has closed.
    ui::pendant(
        "Fichier non joint",
        [&](GtkWidget* w) {
            for (GtkWidget* l : ui::tous(w, GTK_TYPE_LABEL))
                dit += std::string(gtk_label_get_text(GTK_LABEL(l))) + "\n";
            gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
        },
        [&] {
            // Four paths, each refused for its own reason: a folder, a pipe, a file already
            // attached, and that file again through the link. The list therefore stays at one.
            JoindreFichiers({dossier, tube, fichier, lien});
        },
        &vu);
    EXPECT_TRUE(vu);
    EXPECT_NE(dit.find("Fichier non joint."), std::string::npos) << dit;
    EXPECT_NE(dit.find("est un dossier"), std::string::npos) << dit;
    EXPECT_NE(dit.find("« tube » n'est pas un fichier ordinaire"), std::string::npos) << dit;
    // The quotation marks hold no-break spaces (U+00A0); with ordinary spaces in the message this
    // search would fail.
    EXPECT_NE(dit.find("«\u00a0devis.pdf\u00a0» est déjà joint."), std::string::npos) << dit;
    EXPECT_NE(dit.find("«\u00a0lien.pdf\u00a0» est déjà joint."), std::string::npos) << dit;
    EXPECT_EQ(PiecesJointes().size(), 1u);

    // Removed with its button.
    ASSERT_NE(ui::bouton_retirer("devis.pdf"), nullptr);
    gtk_button_clicked(GTK_BUTTON(ui::bouton_retirer("devis.pdf")));
    EXPECT_TRUE(PiecesJointes().empty());
    EXPECT_EQ(ui::statut(), "«\u00a0devis.pdf\u00a0» retiré. Aucune pièce jointe.");
    RetirerAnnonce(); // the next tests expect an empty status bar

    bool choix = false;
    ui::pendant(
        "Joindre un fichier",
        [&](GtkWidget* w) {
            EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(w)));
            // This first opening is cancelled. The list was empty before it, so the single file
            // counted after the second opening also shows that cancelling attached nothing.
            gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
        },
        [&] { ui::touche(window, GDK_j, GDK_CONTROL_MASK); }, &choix);
    EXPECT_TRUE(choix);
    // What is chosen there is attached once the chooser has closed.
    choix = false;
    ui::pendant(
        "Joindre un fichier",
        [&](GtkWidget* w) {
            gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(w), fichier.c_str());
            // The chooser loads its folder in the background, and a selection counts only once
            // that is done. Answering earlier could return no file, so the test polls until the
            // chooser reports the path.
            EXPECT_TRUE(ui::attendre([&] {
                GSList* f = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(w));
                const bool choisi = f != nullptr && fichier == static_cast<const char*>(f->data);
                // Each poll gets a new list with new strings; both are freed, after the comparison
                // has been made.
                g_slist_free_full(f, g_free);
                return choisi;
            }));
            gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
        },
        [&] { ui::touche(window, GDK_j, GDK_CONTROL_MASK); }, &choix);
    EXPECT_TRUE(choix);
    ASSERT_EQ(PiecesJointes().size(), 1u);
    // The entry keeps the full path, while the row shows only the file name.
    EXPECT_EQ(PiecesJointes()[0].chemin, fichier);
    ASSERT_NE(ui::bouton_retirer("devis.pdf"), nullptr);
    gtk_button_clicked(GTK_BUTTON(ui::bouton_retirer("devis.pdf")));
    EXPECT_TRUE(PiecesJointes().empty());
    RetirerAnnonce();
    g_unlink(tube.c_str());
    g_unlink(lien.c_str());
    g_unlink(fichier.c_str());
    // g_rmdir removes only an empty folder, so the pipe, the link and the file go first.
    g_rmdir(dossier.c_str());
}

// A body that speaks of an attachment, and nothing attached: "Envoyer" asks first, the safe
// answer focused; it opens the chooser and sends nothing.
TEST(Composer, ForgottenAttachmentAskedFirst) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(corps()));
    // The list is empty at this point, the previous test having removed its file, so "PJ" in the
    // text is what raises the question.
    gtk_text_buffer_set_text(buffer, "Bonjour, voici le devis en PJ.", -1);
    std::string focus;
    bool vu = false, choix = false;
    ui::pendant(
        "Joindre un fichier",
        [&](GtkWidget* c) { gtk_dialog_response(GTK_DIALOG(c), GTK_RESPONSE_CANCEL); },
        [&] {
            // The two waits are nested because the chooser opens from the answer to the question,
            // while the click on "Envoyer" has not yet returned: the outer one must already be
            // watching for it.
            ui::pendant(
                "Pièce jointe oubliée ?",
                [&](GtkWidget* w) {
                    GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(w));
                    // Read before the activation, which may close the dialog and destroy the
                    // button.
                    focus = f && GTK_IS_BUTTON(f) ? ui::texte_label(f) : "";
                    // Activating whatever holds the focus does what Return would, so the test
                    // follows the default answer instead of choosing one. Without a focus the
                    // dialog is closed, so that the test does not hang.
                    if (f)
                        gtk_widget_activate(f);
                    else
                        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_DELETE_EVENT);
                },
                [&] { gtk_button_clicked(GTK_BUTTON(ui::par_texte(window, "Envoyer"))); }, &vu);
        },
        &choix);
    EXPECT_TRUE(vu);
    EXPECT_TRUE(choix);
    EXPECT_EQ(focus, "Joindre un fichier…");
    EXPECT_FALSE(EnvoiEnCours());
    // Puts the initial words back in the body for the tests that come after.
    gtk_text_buffer_set_text(buffer, "Veuillez saisir votre sujet !!", -1);
}
