// The window tests' checks of a window's layout and of what assistive tools read of it.
#include "verification_fenetre.h"

#include "ui_helpers.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace fenetres {

namespace {

std::string decrire(const Rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.l) + "x" +
           std::to_string(r.h);
}

} // namespace

// Where `w` lies in its top-level window's coordinates.
bool place(GtkWidget* w, GtkWidget* top, Rect& r) {
    gint x = 0, y = 0;
    if (w == top) {
        r = {0, 0, w->allocation.width, w->allocation.height};
        return true;
    }
    if (!gtk_widget_translate_coordinates(w, top, 0, 0, &x, &y))
        return false;
    r = {x, y, w->allocation.width, w->allocation.height};
    return true;
}

namespace {

std::string nom(GtkWidget* w) {
    std::string texte = ui::texte_label(w);
    if (GTK_IS_LABEL(w))
        texte = gtk_label_get_text(GTK_LABEL(w));
    std::string out = G_OBJECT_TYPE_NAME(w);
    if (!texte.empty())
        out += " «\u00a0" + texte + "\u00a0»";
    return out;
}

// A scrolled window that may scroll across.
bool defile_en_largeur(GtkWidget* vue) {
    GtkWidget* d = gtk_widget_get_parent(vue);
    GtkPolicyType largeur = GTK_POLICY_AUTOMATIC, hauteur = GTK_POLICY_AUTOMATIC;
    if (GTK_IS_SCROLLED_WINDOW(d))
        gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(d), &largeur, &hauteur);
    return largeur != GTK_POLICY_NEVER;
}

} // namespace

// What a person sees of the window: the widgets on screen (menus that are not open are not).
std::vector<GtkWidget*> affiches(GtkWidget* fenetre) {
    std::vector<GtkWidget*> out;
    for (GtkWidget* w : ui::descendants(fenetre))
        if (gtk_widget_get_mapped(w) && gtk_widget_get_toplevel(w) == fenetre)
            out.push_back(w);
    return out;
}

// Each widget inside its window and its parent; siblings of a box apart; each label's text
// within its allocation. `n` receives how many widgets were looked at.
::testing::AssertionResult bien_disposee(GtkWidget* fenetre, int* n) {
    std::string fautes;
    Rect cadre{};
    place(fenetre, fenetre, cadre);
    const std::vector<GtkWidget*> widgets = affiches(fenetre);
    for (GtkWidget* w : widgets) {
        Rect r{};
        if (w == fenetre || !place(w, fenetre, r))
            continue;
        GtkWidget* parent = gtk_widget_get_parent(w);
        // What a viewport holds scrolls up and down, past the viewport that clips it; across
        // too unless its scrolled window never scrolls across, when it must fit the width.
        GtkWidget* vue = parent ? gtk_widget_get_ancestor(parent, GTK_TYPE_VIEWPORT) : nullptr;
        Rect rv{};
        if (!vue && !cadre.contient(r))
            fautes += "\n" + nom(w) + " en " + decrire(r) + " sort de la fenêtre " + decrire(cadre);
        else if (vue && !defile_en_largeur(vue) && place(vue, fenetre, rv) &&
                 (r.x < rv.x || r.x + r.l > rv.x + rv.l))
            fautes += "\n" + nom(w) + " en " + decrire(r) + " sort en largeur de la vue en " +
                      decrire(rv);
        // Within its parent, which scrolls with it, unless that is the viewport itself.
        Rect rp{};
        if (parent && parent != vue && place(parent, fenetre, rp) && !rp.contient(r))
            fautes += "\n" + nom(w) + " en " + decrire(r) + " sort de son parent " + nom(parent) +
                      " en " + decrire(rp);
        if (GTK_IS_BOX(w)) {
            std::vector<std::pair<GtkWidget*, Rect>> enfants;
            GList* liste = gtk_container_get_children(GTK_CONTAINER(w));
            for (GList* l = liste; l; l = l->next) {
                Rect re{};
                if (gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
                    place(GTK_WIDGET(l->data), fenetre, re))
                    enfants.emplace_back(GTK_WIDGET(l->data), re);
            }
            g_list_free(liste);
            for (std::size_t i = 0; i < enfants.size(); ++i)
                for (std::size_t j = i + 1; j < enfants.size(); ++j)
                    if (enfants[i].second.chevauche(enfants[j].second))
                        fautes += "\n" + nom(enfants[i].first) + " en " +
                                  decrire(enfants[i].second) + " et " + nom(enfants[j].first) +
                                  " en " + decrire(enfants[j].second) + " se chevauchent";
        }
        if (GTK_IS_LABEL(w)) {
            PangoRectangle encre{}, texte{};
            pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(w)), &encre, &texte);
            gint xpad = 0, ypad = 0;
            gtk_misc_get_padding(GTK_MISC(w), &xpad, &ypad);
            if (texte.width > r.l - 2 * xpad || texte.height > r.h - 2 * ypad)
                fautes += "\n" + nom(w) + " : " + std::to_string(texte.width) + "x" +
                          std::to_string(texte.height) + " px de texte dans " + decrire(r);
        }
    }
    if (n)
        *n = int(widgets.size());
    if (!fautes.empty())
        return ::testing::AssertionFailure() << fautes;
    return ::testing::AssertionSuccess();
}

AtkObject* acc(GtkWidget* w) {
    return gtk_widget_get_accessible(w);
}

std::string nom_accessible(GtkWidget* w) {
    const gchar* n = atk_object_get_name(acc(w));
    return n ? n : "";
}

// The widgets the relation of `type` of `w` points at.
std::vector<GtkWidget*> cibles(GtkWidget* w, AtkRelationType type) {
    std::vector<GtkWidget*> out;
    AtkRelationSet* relations = atk_object_ref_relation_set(acc(w));
    AtkRelation* relation = atk_relation_set_get_relation_by_type(relations, type);
    if (relation) {
        GPtrArray* liste = atk_relation_get_target(relation);
        for (guint i = 0; i < liste->len; ++i) {
            auto* cible = static_cast<AtkObject*>(g_ptr_array_index(liste, i));
            if (GTK_IS_ACCESSIBLE(cible))
                out.push_back(gtk_accessible_get_widget(GTK_ACCESSIBLE(cible)));
        }
    }
    g_object_unref(relations);
    return out;
}

// A caption's text as a person would say it: no markup, no trailing colon, one line.
std::string dit(GtkWidget* label) {
    std::string texte = gtk_label_get_text(GTK_LABEL(label));
    for (char& c : texte)
        if (c == '\n')
            c = ' ';
    while (!texte.empty() && (texte.back() == ' ' || texte.back() == ':'))
        texte.pop_back();
    return texte;
}

// The window is named; each field (entry, text view, combo box) is named by the caption it is
// LABELLED_BY, which is LABEL_FOR it; each radio button says its question; each button is named.
// `n` receives how many fields were checked.
::testing::AssertionResult accessible(GtkWidget* fenetre, int* n) {
    std::string fautes;
    if (nom_accessible(fenetre).empty())
        fautes += "\nla fenêtre n'a pas de nom";
    int champs = 0;
    for (GtkWidget* w : affiches(fenetre)) {
        if (GTK_IS_ENTRY(w) || GTK_IS_TEXT_VIEW(w) || GTK_IS_COMBO_BOX(w)) {
            ++champs;
            const std::vector<GtkWidget*> legendes = cibles(w, ATK_RELATION_LABELLED_BY);
            if (legendes.size() != 1 || !GTK_IS_LABEL(legendes[0])) {
                fautes += "\n" + nom(w) + " sans légende (LABELLED_BY)";
                continue;
            }
            if (nom_accessible(w) != dit(legendes[0]))
                fautes += "\n" + nom(w) + " s'appelle «\u00a0" + nom_accessible(w) +
                          "\u00a0», sa légende dit «\u00a0" + dit(legendes[0]) + "\u00a0»";
            const std::vector<GtkWidget*> pour = cibles(legendes[0], ATK_RELATION_LABEL_FOR);
            if (pour.size() != 1 || pour[0] != w)
                fautes += "\nla légende de " + nom(w) + " n'est pas LABEL_FOR lui";
        } else if (GTK_IS_RADIO_BUTTON(w)) {
            const gchar* d = atk_object_get_description(acc(w));
            const std::vector<GtkWidget*> question = cibles(w, ATK_RELATION_DESCRIBED_BY);
            if (!d || !*d || question.size() != 1 || !GTK_IS_LABEL(question[0]) ||
                dit(question[0]) != d)
                fautes += "\n" + nom(w) + " ne dit pas sa question";
        } else if (GTK_IS_BUTTON(w) && nom_accessible(w).empty()) {
            fautes += "\n" + nom(w) + " sans nom";
        }
    }
    if (n)
        *n = champs;
    if (!fautes.empty())
        return ::testing::AssertionFailure() << fautes;
    return ::testing::AssertionSuccess();
}

// The window, its frame included, inside the monitor it is on; a dialog's buttons shown,
// inside it and out of any part that scrolls.
::testing::AssertionResult dans_l_ecran(GtkWidget* fenetre) {
    GdkWindow* f = gtk_widget_get_window(fenetre);
    if (!f || !gtk_widget_get_mapped(fenetre))
        return ::testing::AssertionFailure() << "la fenêtre n'est pas affichée";
    std::string fautes;
    GdkRectangle c{}, m{};
    gdk_window_get_frame_extents(f, &c);
    GdkScreen* s = gtk_widget_get_screen(fenetre);
    gdk_screen_get_monitor_geometry(s, gdk_screen_get_monitor_at_window(s, f), &m);
    const Rect tout{c.x, c.y, c.width, c.height}, ecran{m.x, m.y, m.width, m.height};
    if (!ecran.contient(tout))
        fautes += "\nla fenêtre, son cadre compris, en " + decrire(tout) + " sort de l'écran " +
                  decrire(ecran);
    Rect interieur{};
    place(fenetre, fenetre, interieur);
    GtkWidget* actions =
        GTK_IS_DIALOG(fenetre) ? gtk_dialog_get_action_area(GTK_DIALOG(fenetre)) : nullptr;
    for (GtkWidget* b : actions ? ui::tous(actions, GTK_TYPE_BUTTON) : std::vector<GtkWidget*>{}) {
        Rect r{};
        if (!gtk_widget_get_visible(b))
            continue;
        if (!gtk_widget_get_mapped(b) || !place(b, fenetre, r) || !interieur.contient(r) ||
            gtk_widget_get_ancestor(b, GTK_TYPE_VIEWPORT))
            fautes += "\nle bouton " + nom(b) + " en " + decrire(r) + " n'est pas en vue dans " +
                      decrire(interieur);
    }
    if (!fautes.empty())
        return ::testing::AssertionFailure() << fautes;
    return ::testing::AssertionSuccess();
}

// `w` shows whole (or, taller than the view, its top) where its scrolled window shows.
::testing::AssertionResult dans_la_vue(GtkWidget* w) {
    GtkWidget* haut = gtk_widget_get_toplevel(w);
    GtkWidget* d = gtk_widget_get_ancestor(w, GTK_TYPE_SCROLLED_WINDOW);
    GtkWidget* vue = d ? gtk_bin_get_child(GTK_BIN(d)) : nullptr;
    Rect rw{}, rv{};
    if (!vue || !place(w, haut, rw) || !place(vue, haut, rv))
        return ::testing::AssertionFailure() << nom(w) << " n'est dans aucune vue qui défile";
    rw.h = std::min(rw.h, rv.h);
    if (!rv.contient(rw))
        return ::testing::AssertionFailure()
               << nom(w) << " en " << decrire(rw) << " hors de la vue en " << decrire(rv);
    return ::testing::AssertionSuccess();
}

// Each scrolled part of the window holding more than it shows scrolls: its scroll bar shown, as
// far as its content goes. Returns how many hold more than they show.
int defilements_ouverts(GtkWidget* fenetre, std::string& fautes) {
    int ouverts = 0;
    for (GtkWidget* d : ui::tous(fenetre, GTK_TYPE_SCROLLED_WINDOW)) {
        GtkWidget* vue = gtk_bin_get_child(GTK_BIN(d));
        if (!gtk_widget_get_mapped(d) || !GTK_IS_VIEWPORT(vue))
            continue;
        GtkRequisition contenu{};
        gtk_widget_get_child_requisition(gtk_bin_get_child(GTK_BIN(vue)), &contenu);
        if (contenu.height <= vue->allocation.height)
            continue;
        ++ouverts;
        GtkAdjustment* a = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(d));
        const double page = gtk_adjustment_get_page_size(a);
        const double fin = gtk_adjustment_get_upper(a) - page;
        const std::string dit = "\nla vue de " + std::to_string(vue->allocation.height) +
                                " px sur " + std::to_string(contenu.height) + " px de contenu";
        GtkWidget* barre = gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(d));
        if (!barre || !gtk_widget_get_mapped(barre))
            fautes += dit + " n'a pas de barre de défilement";
        if (fin < contenu.height - vue->allocation.height)
            fautes += dit + " ne défile que de " + std::to_string(int(fin)) + " px";
    }
    return ouverts;
}

bool en_place(GtkWidget* fenetre) {
    std::string fautes;
    defilements_ouverts(fenetre, fautes);
    return fautes.empty() && dans_l_ecran(fenetre) && bien_disposee(fenetre);
}

// The checks of layout, screen and assistive tools on a window that is up; `min_champs` fields
// at least.
void verifier(GtkWidget* fenetre, int min_champs) {
    int widgets = 0, champs = 0;
    EXPECT_TRUE(dans_l_ecran(fenetre)) << gtk_window_get_title(GTK_WINDOW(fenetre));
    std::string fautes;
    defilements_ouverts(fenetre, fautes);
    EXPECT_EQ(fautes, "") << gtk_window_get_title(GTK_WINDOW(fenetre));
    EXPECT_TRUE(bien_disposee(fenetre, &widgets)) << gtk_window_get_title(GTK_WINDOW(fenetre));
    EXPECT_TRUE(accessible(fenetre, &champs)) << gtk_window_get_title(GTK_WINDOW(fenetre));
    EXPECT_GE(champs, min_champs);
    EXPECT_GT(widgets, 3);
}

void cliquer(GtkWidget* boite, const char* texte) {
    GtkWidget* b = ui::par_texte(boite, texte);
    ASSERT_NE(b, nullptr) << texte;
    gtk_button_clicked(GTK_BUTTON(b));
}

} // namespace fenetres
