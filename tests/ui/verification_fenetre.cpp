// The window tests' checks of a window's layout and of what assistive tools read of it.
#include "verification_fenetre.h"

#include "ui_helpers.h"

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
        // What a viewport holds scrolls: it may reach past the viewport, which clips it.
        const bool defile = parent && gtk_widget_get_ancestor(parent, GTK_TYPE_VIEWPORT);
        if (!defile && !cadre.contient(r))
            fautes += "\n" + nom(w) + " en " + decrire(r) + " sort de la fenêtre " + decrire(cadre);
        Rect rp{};
        if (!defile && parent && place(parent, fenetre, rp) && !rp.contient(r))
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

// Both checks on a window that is up; `min_champs` fields at least.
void verifier(GtkWidget* fenetre, int min_champs) {
    int widgets = 0, champs = 0;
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
