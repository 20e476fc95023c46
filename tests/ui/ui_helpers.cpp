// Helpers for driving the real windows in-process: finding widgets, clicking, waiting on
// conditions with a bound.
#include "ui_helpers.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <set>

#include "envoi_mail.h"
#include "outils/affichage.h"
#include "outils/glib_ptr.h"
#include "variable.h"

namespace ui {

// Runs what is already waiting and returns as soon as nothing is pending, without blocking. A
// timer due later is not waited for: use patienter or attendre for that.
void pump() {
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

// Waits inside a nested main loop, so timers, redraws and input go on meanwhile, which a plain
// sleep would stop. Widgets can therefore be destroyed during the wait: look them up again
// afterwards.
void patienter(int ms) {
    GMainLoop* boucle = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(
        guint(ms),
        [](gpointer b) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(b));
            // FALSE removes the timer after this single call, so nothing uses the loop once it is
            // released.
            return FALSE;
        },
        boucle);
    g_main_loop_run(boucle);
    g_main_loop_unref(boucle);
}

// Runs the main loop until cond holds. It is tested before the clock, so a condition already true
// succeeds even with a timeout of 0, and the last turn's effects are seen before giving up.
bool attendre(const std::function<bool()>& cond, int timeout_ms) {
    // The monotonic clock counts microseconds: 10000 ms become 10 000 000. Widening before the
    // multiplication keeps long timeouts from overflowing an int.
    const gint64 fin = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    while (!cond()) {
        if (g_get_monotonic_time() > fin)
            return false;
        // Non-blocking, so the deadline is still checked when no event comes; the short sleep
        // keeps the loop from taking a whole processor.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

namespace {

// Depth first, a parent before its children, in the container's order. "The first" in the lookups
// built on it means first in this order. Internal children, which GTK does not list, are not
// reached.
void parcourir(GtkWidget* w, std::vector<GtkWidget*>& out, bool sous_menus = true) {
    out.push_back(w);
    if (GTK_IS_CONTAINER(w)) {
        GList* enfants = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* l = enfants; l; l = l->next)
            parcourir(GTK_WIDGET(l->data), out, sous_menus);
        // Only the list's cells are ours; the widgets still belong to their container.
        g_list_free(enfants);
    }
    // A submenu is attached to its item without being its child, so the container walk above would
    // miss it.
    if (sous_menus && GTK_IS_MENU_ITEM(w)) {
        GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w));
        if (sub)
            parcourir(sub, out, sous_menus);
    }
}

} // namespace

// The root comes first in the result, so a search can also return the widget it was started from.
std::vector<GtkWidget*> descendants(GtkWidget* root) {
    std::vector<GtkWidget*> out;
    parcourir(root, out);
    return out;
}

// Subclasses match too: asking for GTK_TYPE_BUTTON also gives check and toggle buttons.
std::vector<GtkWidget*> tous(GtkWidget* root, GType type) {
    std::vector<GtkWidget*> out;
    for (GtkWidget* w : descendants(root))
        if (G_TYPE_CHECK_INSTANCE_TYPE(w, type))
            out.push_back(w);
    return out;
}

GtkWidget* premier(GtkWidget* root, GType type) {
    auto v = tous(root, type);
    return v.empty() ? nullptr : v.front();
}

// Compares the title as displayed, without markup or mnemonic underscore, and exactly. An expander
// whose title is some other widget than a label is passed over.
GtkWidget* expandeur(GtkWidget* root, const std::string& texte) {
    for (GtkWidget* w : tous(root, GTK_TYPE_EXPANDER)) {
        GtkWidget* l = gtk_expander_get_label_widget(GTK_EXPANDER(w));
        if (l && GTK_IS_LABEL(l) && texte == gtk_label_get_text(GTK_LABEL(l)))
            return w;
    }
    return nullptr;
}

// A frame gives its title; another widget gives the first label found in it, itself included.
// Empty when there is none. Mnemonics are gone from the text: "_Envoyer" reads "Envoyer".
std::string texte_label(GtkWidget* w) {
    if (GTK_IS_FRAME(w)) {
        const gchar* t = gtk_frame_get_label(GTK_FRAME(w));
        return t ? t : "";
    }
    std::vector<GtkWidget*> dedans;
    // Submenus are left out, or a menu item with no label of its own would take the text of the
    // first entry beneath it.
    parcourir(w, dedans, false);
    GtkWidget* label = nullptr;
    for (GtkWidget* d : dedans)
        if (GTK_IS_LABEL(d)) {
            label = d;
            break;
        }
    if (!label)
        return {};
    const gchar* t = gtk_label_get_text(GTK_LABEL(label));
    return t ? t : "";
}

// Visibility and sensitivity are not looked at: a hidden or greyed button is found as well, and
// the caller tests that itself.
GtkWidget* par_texte(GtkWidget* root, const std::string& texte) {
    for (GtkWidget* w : descendants(root))
        if ((GTK_IS_BUTTON(w) || GTK_IS_MENU_ITEM(w)) && texte_label(w) == texte)
            return w;
    return nullptr;
}

// Recognised by its tooltip within the main window. The name goes through texte_affichable first,
// so that a name shown altered is still matched.
GtkWidget* bouton_retirer(const std::string& nom) {
    const std::string attendue =
        "Retirer " + outils::texte_affichable(nom, 0, outils::Regle::Saisie);
    for (GtkWidget* b : tous(window, GTK_TYPE_BUTTON)) {
        // GTK hands over a copy of the tooltip, freed by Chaine, or null for a button without one;
        // hence the test before comparing.
        const Chaine bulle(gtk_widget_get_tooltip_text(b));
        if (bulle && bulle.get() == attendue)
            return b;
    }
    return nullptr;
}

// Only windows on screen count, so a dialog built but not yet shown is not found. If several share
// the title, the last one listed is returned.
GtkWidget* fenetre(const std::string& titre) {
    GtkWidget* trouve = nullptr;
    GList* liste = gtk_window_list_toplevels();
    for (GList* l = liste; l; l = l->next) {
        GtkWindow* w = GTK_WINDOW(l->data);
        const gchar* t = gtk_window_get_title(w);
        if (t && titre == t && gtk_widget_get_mapped(GTK_WIDGET(w)))
            trouve = GTK_WIDGET(w);
    }
    g_list_free(liste);
    return trouve;
}

namespace {

// Lives on the stack of pendant and is shared with its two timers, which receive its address:
// neither may remain armed once pendant returns.
struct Attente {
    std::string titre;
    std::function<void(GtkWidget*)> action;
    bool* vu;
    int garder_ms;
    bool fait = false;
    GtkWidget* repondue = nullptr; // the window acted on, while it lives
    // Identifier of the closing timer, 0 while none is armed.
    guint garde = 0;
};

// An action that did not answer its dialog (a failed assertion returned early) would leave the
// test waiting in the dialog's run for ever: close it and say so. A bound, not a pace: the
// program may take a while to close a window after the answer (a sign-in polling its server).
constexpr guint kFermetureMaxMs = 10000;

gboolean fermer_si_restee(gpointer data) {
    auto* a = static_cast<Attente*>(data);
    // Returning FALSE ends this timer; clearing its identifier keeps pendant from removing a
    // source that no longer exists.
    a->garde = 0;
    if (a->repondue && gtk_widget_get_mapped(a->repondue)) {
        ADD_FAILURE() << "«\u00a0" << a->titre
                      << "\u00a0» est restée ouverte après la réponse du test";
        // The response ends a gtk_dialog_run as closing the dialog would, so the blocked caller
        // gets control back. Another kind of window has no response to give and is destroyed.
        if (GTK_IS_DIALOG(a->repondue))
            gtk_dialog_response(GTK_DIALOG(a->repondue), GTK_RESPONSE_DELETE_EVENT);
        else
            gtk_widget_destroy(a->repondue);
    }
    return FALSE;
}

// Called every 20 ms until the window shows, then acts on it once. GLib does not dispatch a timer
// again while its own callback runs, so the wait below cannot start a second pass.
gboolean guetter(gpointer data) {
    auto* a = static_cast<Attente*>(data);
    GtkWidget* w = fenetre(a->titre);
    if (!w)
        return TRUE;
    // Tells pendant that this timer ends by itself. Every path from here returns FALSE.
    a->fait = true;
    if (a->vu)
        *a->vu = true;
    // Read, as a person would, while every timer the program has armed gets its turn.
    patienter(a->garder_ms);
    // The window may have gone meanwhile (closed by the program); act only on a live one.
    if (GtkWidget* encore = fenetre(a->titre); encore != w) {
        ADD_FAILURE() << "«\u00a0" << a->titre << "\u00a0» a disparu avant d'être répondue";
        return FALSE;
    }
    a->repondue = w;
    // Set before the action, which usually closes the window: the pointer turns null when the
    // window goes, instead of pointing at freed memory.
    g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(&a->repondue));
    a->action(w);
    // Null when the action has already made the window go. One that is only hidden still gets the
    // timer, which then finds it unmapped and does nothing.
    if (a->repondue)
        a->garde = g_timeout_add(kFermetureMaxMs, fermer_si_restee, a);
    return FALSE;
}

} // namespace

// Runs declencheur and has action answer the window of that title when it opens. The watcher runs
// only inside a main loop run by declencheur, such as a modal dialog's; if it returns without one,
// nothing is acted on and *vu stays false.
void pendant(const std::string& titre, const std::function<void(GtkWidget*)>& action,
             const std::function<void()>& declencheur, bool* vu, int garder_ms) {
    Attente a{titre, action, vu, garder_ms};
    // Cleared first, so that a variable used for several calls does not keep an earlier true.
    if (vu)
        *vu = false;
    // Armed before the trigger, which may not return until the dialog has been answered.
    guint source = g_timeout_add(20, guetter, &a);
    declencheur();
    // No window was seen, so the watcher is still armed and holds the address of a local.
    if (!a.fait)
        g_source_remove(source);
    // A window answered in time leaves the closing timer armed; it too holds that address.
    if (a.garde)
        g_source_remove(a.garde);
    // The window outlives this call: without this, its later destruction would write null into a
    // stack frame that is gone.
    if (a.repondue)
        g_object_remove_weak_pointer(G_OBJECT(a.repondue),
                                     reinterpret_cast<gpointer*>(&a.repondue));
}

// An unreadable file and an empty one both give "". The size returned by GLib is used, so null
// bytes in the contents are kept.
std::string lire_fichier(const std::string& chemin) {
    gchar* contenu = nullptr;
    gsize taille = 0;
    if (!g_file_get_contents(chemin.c_str(), &contenu, &taille, nullptr))
        return "";
    std::string texte(contenu, taille);
    g_free(contenu);
    return texte;
}

// The text on top of the status bar, read from GtkStatusbar's own fields. With no message stacked
// the result is empty, whatever its label holds.
std::string statut() {
    GSList* messages = GTK_STATUSBAR(pStatusBar)->messages;
    if (!messages)
        return {};
    return texte_label(GTK_STATUSBAR(pStatusBar)->label);
}

// Counts the messages stacked in the status bar. Comparing it before and after an operation shows
// a message pushed and never popped, which the visible text alone may hide.
int profondeur_statut() {
    return int(g_slist_length(GTK_STATUSBAR(pStatusBar)->messages));
}

// w serves only to find its window: the key goes to whichever widget has the focus there, so give
// w the focus first. The window must be realized, as the event needs its GdkWindow.
void touche(GtkWidget* w, guint keyval, GdkModifierType mods) {
    GtkWidget* top = gtk_widget_get_toplevel(w);
    gdk_test_simulate_key(top->window, -1, -1, keyval, mods, GDK_KEY_PRESS);
    gdk_test_simulate_key(top->window, -1, -1, keyval, mods, GDK_KEY_RELEASE);
    pump();
}

// One key per byte, hence ASCII only: "é" in UTF-8 is the bytes C3 A9 and would be typed as "Ã"
// then "©".
void taper(GtkWidget* w, const std::string& ascii) {
    for (char c : ascii)
        touche(w, gdk_unicode_to_keyval(static_cast<unsigned char>(c)));
}

// Sends the event a window manager sends for its close button. GTK calls the delete-event
// handlers, then destroys the window unless one of them returns TRUE.
void fermer_par_le_gestionnaire(GtkWidget* w) {
    GdkEvent* ev = gdk_event_new(GDK_DELETE);
    // gdk_event_free releases the event's window, so the event needs a reference of its own;
    // otherwise the widget would lose the one it holds.
    ev->any.window = GDK_WINDOW(g_object_ref(w->window));
    ev->any.send_event = TRUE;
    gtk_main_do_event(ev);
    gdk_event_free(ev);
}

namespace {
void compter(GtkWidget*, gpointer data) {
    ++static_cast<CompteurDestroy*>(data)->n;
}
} // namespace

// The signal keeps the address of this counter, which must not move or go while w can still be
// destroyed.
void CompteurDestroy::suivre(GtkWidget* w) {
    g_signal_connect(w, "destroy", G_CALLBACK(compter), this);
}

// Adds two checks to pendant: how often the dialog was destroyed, and that the composer's fields
// and windows are as before. A changed composer is reported without stopping the test, so the
// result is returned either way.
Ouverture ouvrir(const std::string& titre, const std::function<void()>& declencheur,
                 const std::function<void(GtkWidget*)>& action, int garder_ms) {
    Ouverture o;
    CompteurDestroy compteur;
    // Taken before the trigger, as the reference for the comparison at the end.
    const Composer avant = Composer::actuel();
    pendant(
        titre,
        [&](GtkWidget* boite) {
            compteur.suivre(boite);
            action(boite);
        },
        declencheur, &o.vu, garder_ms);
    // Lets a destruction left for the main loop happen before the count is read.
    pump();
    o.detruit = compteur.n;
    // Whatever the dialog did, the program is still there and the composer as it was.
    EXPECT_TRUE(composer_intact(avant)) << "après «\u00a0" << titre << "\u00a0»";
    return o;
}

} // namespace ui

namespace ui {

// The body of the active document. TRUE includes text hidden by a tag, so a change there is
// noticed too.
std::string texte_corps() {
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(docs.actif->sujetSaisie));
    GtkTextIter debut, fin;
    gtk_text_buffer_get_bounds(b, &debut, &fin);
    gchar* t = gtk_text_buffer_get_text(b, &debut, &fin, TRUE);
    std::string texte = t ? t : "";
    g_free(t);
    return texte;
}

Composer Composer::actuel() {
    Composer c;
    c.destinataire = recup_destinataire.texte();
    c.objet = recup_objet.texte();
    c.corps = texte_corps();
    return c;
}

::testing::AssertionResult composer_intact(const Composer& attendu) {
    // From the coarsest check to the finest: the window must be known to exist before its child
    // and fields are read.
    if (!GTK_IS_WINDOW(window) || !gtk_widget_get_mapped(window))
        return ::testing::AssertionFailure() << "la fenêtre de composition n'est plus affichée";
    // The window's content is tested, since a dialog may grey it out while the window itself stays
    // sensitive.
    if (!gtk_widget_is_sensitive(gtk_bin_get_child(GTK_BIN(window))))
        return ::testing::AssertionFailure() << "la fenêtre de composition reste insensible";
    // Collects every leftover title before failing, so one message names them all. Menus and
    // tooltips are windows of the popup type and do not count.
    std::string restes;
    GList* liste = gtk_window_list_toplevels();
    for (GList* l = liste; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (w != window && gtk_widget_get_mapped(w) &&
            gtk_window_get_window_type(GTK_WINDOW(w)) == GTK_WINDOW_TOPLEVEL) {
            const gchar* t = gtk_window_get_title(GTK_WINDOW(w));
            restes += std::string(" «\u00a0") + (t ? t : "") + "\u00a0»";
        }
    }
    g_list_free(liste);
    if (!restes.empty())
        return ::testing::AssertionFailure() << "fenêtres restées ouvertes :" << restes;
    if (!recup_destinataire.present() || !recup_objet.present())
        return ::testing::AssertionFailure() << "un champ de la fenêtre a disparu";
    const Composer vu = Composer::actuel();
    if (!(vu == attendu))
        return ::testing::AssertionFailure()
               << "champs changés : «\u00a0" << vu.destinataire << "\u00a0» / «\u00a0" << vu.objet
               << "\u00a0» / «\u00a0" << vu.corps << "\u00a0»";
    return ::testing::AssertionSuccess();
}

// One family per run of text, as really drawn, fallback fonts included; a family can appear
// several times.
std::vector<std::string> familles_dessinees(GtkWidget* label) {
    std::vector<std::string> out;
    PangoLayoutIter* it = pango_layout_get_iter(gtk_label_get_layout(GTK_LABEL(label)));
    do {
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
        // Pango ends each line with a null run. In a do-while, continue goes to the condition, so
        // the iterator still advances.
        if (!run)
            continue;
        PangoFontDescription* d = pango_font_describe(run->item->analysis.font);
        out.push_back(pango_font_description_get_family(d));
        pango_font_description_free(d);
    } while (pango_layout_iter_next_run(it));
    pango_layout_iter_free(it);
    return out;
}

// Families written in the label's markup, from a whole font ("Arial 12") or a family alone. Plain
// text, invalid markup and a font description without a family add nothing.
std::vector<std::string> familles_demandees(GtkWidget* label) {
    std::vector<std::string> out;
    PangoAttrList* attrs = nullptr;
    if (!pango_parse_markup(gtk_label_get_label(GTK_LABEL(label)), -1, 0, &attrs, nullptr, nullptr,
                            nullptr))
        return out;
    GSList* liste = pango_attr_list_get_attributes(attrs);
    for (GSList* l = liste; l; l = l->next) {
        auto* a = static_cast<PangoAttribute*>(l->data);
        const char* famille = nullptr;
        if (a->klass->type == PANGO_ATTR_FONT_DESC)
            famille =
                pango_font_description_get_family(reinterpret_cast<PangoAttrFontDesc*>(a)->desc);
        else if (a->klass->type == PANGO_ATTR_FAMILY)
            famille = reinterpret_cast<PangoAttrString*>(a)->value;
        // famille points into the attribute, so it is copied into the result before the attribute
        // is destroyed below.
        if (famille)
            out.push_back(famille);
        pango_attribute_destroy(a);
    }
    g_slist_free(liste);
    pango_attr_list_unref(attrs);
    return out;
}

// The family the system really gives for a name: "Arial" may come back as "Liberation Sans".
// Loaded at 10 points, Pango counting sizes in units of PANGO_SCALE. Empty when no font can be
// loaded.
std::string famille_resolue(GtkWidget* w, const std::string& famille) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, famille.c_str());
    pango_font_description_set_size(d, 10 * PANGO_SCALE);
    PangoFont* f = pango_context_load_font(gtk_widget_get_pango_context(w), d);
    pango_font_description_free(d);
    if (!f)
        return {};
    PangoFontDescription* vu = pango_font_describe(f);
    std::string out = pango_font_description_get_family(vu);
    pango_font_description_free(vu);
    g_object_unref(f);
    return out;
}

// Width of the layout as laid out, in pixels: for a wrapped label, that of its longest line.
int largeur_texte(GtkWidget* label) {
    int l = 0;
    pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &l, nullptr);
    return l;
}

::testing::AssertionResult legendes_lisibles(GtkWidget* racine, int* n) {
    // The faces acceptable for each family the markup names; empty: whatever fontconfig gives.
    const std::map<std::string, std::set<std::string>> faces = {
        {"Times New Roman", {"Times New Roman", "Liberation Serif"}},
        {"Arial", {"Arial", "Liberation Sans"}},
        {"Sylfaen", {}},
    };
    // Only labels whose markup names a family are examined, and their number goes to n, even on
    // failure: a caller can then tell "all good" from "none looked at".
    int compte = 0;
    std::string fautes;
    for (GtkWidget* l : tous(racine, GTK_TYPE_LABEL)) {
        const std::vector<std::string> demandees = familles_demandees(l);
        if (demandees.empty())
            continue;
        ++compte;
        const std::string texte = gtk_label_get_text(GTK_LABEL(l));
        // Only the first family named is kept, so a label is expected to hold to a single one; a
        // run drawn in another is reported.
        const std::string famille = demandees.front();
        const auto face = faces.find(famille);
        // A family missing from the table is a fault in itself, and the label's other checks are
        // skipped.
        if (face == faces.end()) {
            fautes +=
                "\n«\u00a0" + texte + "\u00a0» demande la famille «\u00a0" + famille + "\u00a0»";
            continue;
        }
        const std::string resolue = famille_resolue(l, famille);
        if (!face->second.empty() && !face->second.count(resolue))
            fautes += "\n" + famille + " se résout en «\u00a0" + resolue + "\u00a0»";
        for (const std::string& dessinee : familles_dessinees(l))
            if (dessinee != resolue) {
                fautes += "\n«\u00a0" + texte + "\u00a0» est dessiné en «\u00a0" + dessinee +
                          "\u00a0», pas en «\u00a0" + resolue + "\u00a0»";
                // One report per label is enough, however many runs differ.
                break;
            }
        const int largeur = largeur_texte(l);
        gint xpad = 0;
        gtk_misc_get_padding(GTK_MISC(l), &xpad, nullptr);
        // The padding takes room on both sides: 100 px allocated with an xpad of 5 leave 90, so 90
        // px of text pass and 91 fail.
        if (largeur > l->allocation.width - 2 * xpad)
            fautes += "\n«\u00a0" + texte + "\u00a0» : " + std::to_string(largeur) +
                      " px de texte pour " + std::to_string(l->allocation.width) + " px";
    }
    if (n)
        *n = compte;
    if (!fautes.empty())
        return ::testing::AssertionFailure() << fautes;
    return ::testing::AssertionSuccess();
}

const char* const kAdresseOrdinaire = "marie.dupont@example.org";

::testing::AssertionResult montre_en_entier(GtkWidget* saisie, const std::string& texte) {
    // Measures texte in the entry's font without typing it in, so the entry's contents are left
    // alone. The entry must be realized, as its text area is a window read below.
    GtkBorder* bord = nullptr;
    gtk_widget_style_get(saisie, "inner-border", &bord, nullptr);
    const GtkBorder* fixe = gtk_entry_get_inner_border(GTK_ENTRY(saisie));
    // The border set on this entry wins, then the theme's, then 4 px in all. Only the theme's is a
    // copy to free; the entry keeps its own.
    const int marges = fixe ? fixe->left + fixe->right : bord ? bord->left + bord->right : 4;
    if (bord)
        gtk_border_free(bord);
    gint visible = 0;
    gdk_drawable_get_size(GTK_ENTRY(saisie)->text_area, &visible, nullptr);
    visible -= marges;
    PangoLayout* l = gtk_widget_create_pango_layout(saisie, texte.c_str());
    int largeur = 0;
    pango_layout_get_pixel_size(l, &largeur, nullptr);
    g_object_unref(l);
    if (largeur > visible)
        return ::testing::AssertionFailure() << "«\u00a0" << texte << "\u00a0» : " << largeur
                                             << " px de texte pour " << visible << " px visibles";
    return ::testing::AssertionSuccess() << largeur << " px / " << visible << " px";
}

::testing::AssertionResult rien_ne_deborde(GtkWidget* boite) {
    // Gathers all faults before failing. A requested size must be met exactly, one dimension at a
    // time: with a request of 400 by -1, the width must be 400 and the height is free.
    std::string fautes;
    gint l = 0, h = 0;
    gtk_widget_get_size_request(boite, &l, &h);
    if ((l > 0 && boite->allocation.width != l) || (h > 0 && boite->allocation.height != h))
        fautes += "\nla boîte mesure " + std::to_string(boite->allocation.width) + "x" +
                  std::to_string(boite->allocation.height) + " au lieu de " + std::to_string(l) +
                  "x" + std::to_string(h);
    // The bounds: the form's frame where there is one, else the dialog.
    GtkWidget* cadre = premier(boite, GTK_TYPE_FRAME);
    // All the dialog's controls are held to these bounds, including those placed outside the
    // frame.
    if (!cadre)
        cadre = boite;
    gint cx = 0, cy = 0;
    gtk_widget_translate_coordinates(cadre, boite, 0, 0, &cx, &cy);
    const int cl = cadre == boite ? boite->allocation.width : cadre->allocation.width;
    const int ch = cadre == boite ? boite->allocation.height : cadre->allocation.height;
    for (GtkWidget* w : descendants(boite)) {
        // What a person sees and uses; the boxes around them draw nothing.
        if (!gtk_widget_get_visible(w) ||
            !(GTK_IS_BUTTON(w) || GTK_IS_ENTRY(w) || GTK_IS_COMBO_BOX(w) || GTK_IS_LABEL(w) ||
              GTK_IS_IMAGE(w)))
            continue;
        gint x = 0, y = 0;
        // Fails for a widget not realized or with no common ancestor, such as an entry of a menu:
        // it has no position in this dialog to check.
        if (!gtk_widget_translate_coordinates(w, boite, 0, 0, &x, &y))
            continue;
        // Edges may touch: in a frame from 10 to 310, a 60 px button at 250 just fits, and one of
        // 61 px is reported.
        if (x < cx || y < cy || x + w->allocation.width > cx + cl ||
            y + w->allocation.height > cy + ch)
            fautes += std::string("\n") + G_OBJECT_TYPE_NAME(w) + " «\u00a0" + texte_label(w) +
                      "\u00a0» en " + std::to_string(x) + "," + std::to_string(y) + " " +
                      std::to_string(w->allocation.width) + "x" +
                      std::to_string(w->allocation.height) + " sort de " + std::to_string(cx) +
                      "," + std::to_string(cy) + " " + std::to_string(cl) + "x" +
                      std::to_string(ch);
    }
    if (!fautes.empty())
        return ::testing::AssertionFailure() << fautes;
    return ::testing::AssertionSuccess();
}

// Any GtkMessageDialog on screen, whatever its title; the last one listed if there are several.
GtkWidget* dialogue_issue() {
    GtkWidget* trouve = nullptr;
    GList* liste = gtk_window_list_toplevels();
    for (GList* l = liste; l; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            trouve = GTK_WIDGET(l->data);
    g_list_free(liste);
    return trouve;
}

// For string properties only: g_object_get writes a pointer to a new copy, freed here. A null
// value reads as "".
std::string propriete(GtkWidget* w, const char* nom) {
    gchar* v = nullptr;
    g_object_get(w, nom, &v, nullptr);
    std::string out = v ? v : "";
    g_free(v);
    return out;
}

// Column 0 of the model must hold strings. Only top-level rows are read, in the model's order.
std::vector<std::string> textes_combo(GtkWidget* combo) {
    std::vector<std::string> out;
    GtkTreeModel* modele = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(modele, &it); ok;
         ok = gtk_tree_model_iter_next(modele, &it)) {
        gchar* t = nullptr;
        gtk_tree_model_get(modele, &it, 0, &t, -1);
        out.emplace_back(t ? t : "");
        g_free(t);
    }
    return out;
}

namespace {

// Lives on the stack of envoyer while the watcher fills it in; debut is in microseconds of the
// monotonic clock.
struct EtatEnvoi {
    Issue issue;
    std::function<void()> a_l_affichage;
    int garder_ms;
    gint64 debut;
};

// The counterpart of guetter for the message dialog that ends a send: notes what it shows, then
// answers it. It ends after one dialog, so a second would stay unanswered.
gboolean guetter_issue(gpointer data) {
    auto* e = static_cast<EtatEnvoi*>(data);
    GtkWidget* d = dialogue_issue();
    if (!d)
        return TRUE;
    e->issue.vue = true;
    // Measured when the dialog is noticed, so up to one 20 ms polling interval, or more in a busy
    // loop, after it appeared.
    e->issue.ms = (g_get_monotonic_time() - e->debut) / 1000;
    e->issue.texte = propriete(d, "text");
    e->issue.secondaire = propriete(d, "secondary-text");
    g_object_get(d, "message-type", &e->issue.type, nullptr);
    std::vector<GtkWidget*> boutons =
        tous(gtk_dialog_get_action_area(GTK_DIALOG(d)), GTK_TYPE_BUTTON);
    // As a person reads them, left to right.
    std::sort(boutons.begin(), boutons.end(),
              [](GtkWidget* a, GtkWidget* b) { return a->allocation.x < b->allocation.x; });
    for (GtkWidget* b : boutons)
        e->issue.boutons.push_back(texte_label(b));
    if (e->a_l_affichage)
        e->a_l_affichage();
    patienter(e->garder_ms);
    // If the dialog has gone, the buttons gathered above may be freed: return before touching
    // them.
    if (dialogue_issue() != d || boutons.empty()) {
        ADD_FAILURE() << "le dialogue «\u00a0" << e->issue.texte << "\u00a0» a disparu de lui-même";
        return FALSE;
    }
    // The dialog's own answer, beside which another may offer a next step.
    GtkWidget* reponse = boutons.back();
    for (GtkWidget* b : boutons)
        if (gtk_dialog_get_response_for_widget(GTK_DIALOG(d), b) == GTK_RESPONSE_OK)
            reponse = b;
    gtk_button_clicked(GTK_BUTTON(reponse));
    return FALSE;
}

} // namespace

// Says whether the keyboard focus is in one of this program's visible windows; false when another
// program has it.
bool une_fenetre_a_le_focus() {
    GList* liste = gtk_window_list_toplevels();
    bool active = false;
    for (GList* l = liste; l; l = l->next)
        active |= gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
                  gtk_window_is_active(GTK_WINDOW(l->data));
    g_list_free(liste);
    return active;
}

// Clicks "Envoyer" in the main window and returns what the closing dialog showed, once it is
// answered. pendant runs at each turn of the wait, so it must be quick and bear repeating.
Issue envoyer(const std::function<void()>& pendant, const std::function<void()>& a_l_affichage,
              int garder_ms) {
    EtatEnvoi etat{{}, a_l_affichage, garder_ms, g_get_monotonic_time()};
    // Armed before the click, in case the handler opens the dialog in a loop of its own.
    const guint guet = g_timeout_add(20, guetter_issue, &etat);
    gtk_button_clicked(GTK_BUTTON(par_texte(window, "Envoyer")));
    const bool fini = attendre(
        [&] {
            if (pendant)
                pendant();
            // Having seen the dialog is not enough: the send must be over and no message dialog
            // left. A second one would hold this until the 30 s limit.
            return etat.issue.vue && !EnvoiEnCours() && !dialogue_issue();
        },
        30000);
    // Still armed only if no dialog was seen, and it holds the address of etat.
    if (!etat.issue.vue)
        g_source_remove(guet);
    EXPECT_TRUE(fini);
    pump();
    return etat.issue;
}

// Does nothing unless the environment names a folder for captures. The whole screen is taken, and
// a failure, such as import not being installed, is ignored.
void capturer(const std::string& nom) {
    const char* dossier = std::getenv("CLIENTMAIL_TEST_CAPTURES");
    if (!dossier)
        return;
    patienter(300); // drawn by then, the window manager's frame included
    const std::string chemin = std::string(dossier) + "/" + nom + ".png";
    const gchar* argv[] = {"import", "-window", "root", chemin.c_str(), nullptr};
    g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr);
}

int port_ferme() {
    // Kept bound, never listening, for the whole run: a connection to it is refused, and no
    // test running beside this one can be given the port meanwhile.
    static std::vector<Objet<GSocket>> tenus;
    Objet<GSocket> s(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr));
    Objet<GInetAddress> lo(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    // Port 0 lets the system pick a free one, read back below.
    Objet<GSocketAddress> a(g_inet_socket_address_new(lo.get(), 0));
    if (!s || !g_socket_bind(s.get(), a.get(), FALSE, nullptr))
        return 0;
    Objet<GSocketAddress> lie(g_socket_get_local_address(s.get(), nullptr));
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(lie.get()));
    // Kept only once the port is read: s is empty after the move. Each call holds one more socket,
    // so two calls give different ports.
    tenus.push_back(std::move(s));
    return port;
}

namespace {

// A file that does not exist reads as "", like an empty one.
std::string lire(const std::string& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

// Starts the relay script in a temporary folder and waits for its first line of output, the port,
// so construction blocks until the script has spoken. If it cannot start, port is left as it was:
// callers check it.
Relais::Relais(std::vector<std::string> options) {
    Chaine d(g_dir_make_tmp("clientmail-relais-XXXXXX", nullptr));
    dossier = d.get();
    // These are pointers into dossier and options, which both outlive the launch. The null at the
    // end marks where the arguments stop.
    std::vector<const gchar*> argv = {SYSTEM_PYTHON, TEST_SOURCE_DIR "/ui/relais.py",
                                      dossier.c_str()};
    for (const std::string& o : options)
        argv.push_back(o.c_str());
    argv.push_back(nullptr);
    processus_ = g_subprocess_newv(
        argv.data(),
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), nullptr);
    if (!processus_)
        return;
    Objet<GDataInputStream> sortie(
        g_data_input_stream_new(g_subprocess_get_stdout_pipe(processus_)));
    Chaine ligne(g_data_input_stream_read_line(sortie.get(), nullptr, nullptr, nullptr));
    if (ligne)
        port = std::atoi(ligne.get());
    const std::string relais = "127.0.0.1:" + std::to_string(port);
    // The environment belongs to the whole process, so one relay at a time: a second would replace
    // this address, and the first to go would unset it for both.
    setenv("CLIENTMAIL_RELAY", relais.c_str(), 1);
}

// The process is killed and waited for before its folder is removed, so it can no longer write
// there.
Relais::~Relais() {
    if (processus_) {
        g_subprocess_force_exit(processus_);
        g_subprocess_wait(processus_, nullptr, nullptr);
        g_object_unref(processus_);
    }
    unsetenv("CLIENTMAIL_RELAY");
    // With an error code remove_all reports failures there instead of throwing, which a destructor
    // must not let out.
    std::error_code ignoree;
    std::filesystem::remove_all(dossier, ignoree);
}

std::string Relais::journal() const {
    return lire(dossier + "/journal");
}

// Contents of message n, "" while it has not arrived; a_le_message tells that case from an empty
// file.
std::string Relais::message(int n) const {
    return lire(dossier + "/" + std::to_string(n) + ".eml");
}

bool Relais::a_le_message(int n) const {
    return g_file_test((dossier + "/" + std::to_string(n) + ".eml").c_str(), G_FILE_TEST_EXISTS);
}

// The line end is part of the search, so that asking for 1 is not satisfied by "ouverte 12".
bool Relais::a_ouvert(int n) const {
    return journal().find("ouverte " + std::to_string(n) + "\n") != std::string::npos;
}

} // namespace ui
