#include "ui_helpers.h"

#include <cstring>

#include "variable.h"

namespace ui {

void pump() {
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

bool attendre(const std::function<bool()>& cond, int timeout_ms) {
    const gint64 fin = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    while (!cond()) {
        if (g_get_monotonic_time() > fin)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

namespace {

void parcourir(GtkWidget* w, std::vector<GtkWidget*>& out, bool sous_menus = true) {
    out.push_back(w);
    if (GTK_IS_CONTAINER(w)) {
        GList* enfants = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* l = enfants; l; l = l->next)
            parcourir(GTK_WIDGET(l->data), out, sous_menus);
        g_list_free(enfants);
    }
    if (sous_menus && GTK_IS_MENU_ITEM(w)) {
        GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w));
        if (sub)
            parcourir(sub, out, sous_menus);
    }
}

} // namespace

std::vector<GtkWidget*> descendants(GtkWidget* root) {
    std::vector<GtkWidget*> out;
    parcourir(root, out);
    return out;
}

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

std::string texte_label(GtkWidget* w) {
    if (GTK_IS_FRAME(w)) {
        const gchar* t = gtk_frame_get_label(GTK_FRAME(w));
        return t ? t : "";
    }
    std::vector<GtkWidget*> dedans;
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

GtkWidget* par_texte(GtkWidget* root, const std::string& texte) {
    for (GtkWidget* w : descendants(root))
        if ((GTK_IS_BUTTON(w) || GTK_IS_MENU_ITEM(w)) && texte_label(w) == texte)
            return w;
    return nullptr;
}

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

struct Attente {
    std::string titre;
    std::function<void(GtkWidget*)> action;
    bool* vu;
    bool fait = false;
};

gboolean guetter(gpointer data) {
    auto* a = static_cast<Attente*>(data);
    GtkWidget* w = fenetre(a->titre);
    if (!w)
        return TRUE;
    a->fait = true;
    if (a->vu)
        *a->vu = true;
    a->action(w);
    return FALSE;
}

} // namespace

void pendant(const std::string& titre, const std::function<void(GtkWidget*)>& action,
             const std::function<void()>& declencheur, bool* vu) {
    Attente a{titre, action, vu};
    if (vu)
        *vu = false;
    guint source = g_timeout_add(20, guetter, &a);
    declencheur();
    if (!a.fait)
        g_source_remove(source);
}

std::string statut() {
    GSList* messages = GTK_STATUSBAR(pStatusBar)->messages;
    if (!messages)
        return {};
    return texte_label(GTK_STATUSBAR(pStatusBar)->label);
}

int profondeur_statut() {
    return int(g_slist_length(GTK_STATUSBAR(pStatusBar)->messages));
}

void touche(GtkWidget* w, guint keyval, GdkModifierType mods) {
    GtkWidget* top = gtk_widget_get_toplevel(w);
    gdk_test_simulate_key(top->window, -1, -1, keyval, mods, GDK_KEY_PRESS);
    gdk_test_simulate_key(top->window, -1, -1, keyval, mods, GDK_KEY_RELEASE);
    pump();
}

void taper(GtkWidget* w, const std::string& ascii) {
    for (char c : ascii)
        touche(w, gdk_unicode_to_keyval(static_cast<unsigned char>(c)));
}

void fermer_par_le_gestionnaire(GtkWidget* w) {
    GdkEvent* ev = gdk_event_new(GDK_DELETE);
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

void CompteurDestroy::suivre(GtkWidget* w) {
    g_signal_connect(w, "destroy", G_CALLBACK(compter), this);
}

Ouverture ouvrir(const std::string& titre, const std::function<void()>& declencheur,
                 const std::function<void(GtkWidget*)>& action) {
    Ouverture o;
    CompteurDestroy compteur;
    pendant(
        titre,
        [&](GtkWidget* boite) {
            compteur.suivre(boite);
            action(boite);
        },
        declencheur, &o.vu);
    pump();
    o.detruit = compteur.n;
    return o;
}

} // namespace ui
