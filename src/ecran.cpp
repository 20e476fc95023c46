// The room a window has on its screen: the monitor's work area less the window manager's frame,
// a dialog held within it, and the scrolled part of a dialog that gives up height for it.
#include "ecran.h"

#include <memory>
#include <vector>

namespace {

// The window whose monitor counts: `w`'s own once shown, else its transient parent's.
GdkWindow* fenetre_de_repere(GtkWidget* w) {
    GtkWidget* haut = gtk_widget_get_toplevel(w);
    if (gtk_widget_get_mapped(haut))
        return gtk_widget_get_window(haut);
    if (GTK_IS_WINDOW(haut)) {
        GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(haut));
        if (parent && gtk_widget_get_mapped(GTK_WIDGET(parent)))
            return gtk_widget_get_window(GTK_WIDGET(parent));
    }
    return nullptr;
}

// A CARDINAL property of the root window (the window manager's _NET_… hints).
std::vector<long> propriete_racine(GdkScreen* ecran, const char* nom) {
    std::vector<long> valeurs;
    GdkAtom type = GDK_NONE;
    gint format = 0, longueur = 0;
    guchar* donnees = nullptr;
    // 4 KiB: the areas of 256 desktops.
    if (!gdk_property_get(gdk_screen_get_root_window(ecran), gdk_atom_intern_static_string(nom),
                          gdk_atom_intern_static_string("CARDINAL"), 0, 4096, FALSE, &type, &format,
                          &longueur, &donnees))
        return valeurs;
    // GDK hands 32-bit items over as longs.
    if (format == 32 && donnees) {
        const auto* l = reinterpret_cast<const long*>(donnees);
        valeurs.assign(l, l + longueur / static_cast<gint>(sizeof(long)));
    }
    g_free(donnees);
    return valeurs;
}

// The current desktop's work area, as the window manager tells it (_NET_WORKAREA).
bool zone_du_bureau(GdkScreen* ecran, GdkRectangle& zone) {
    const std::vector<long> zones = propriete_racine(ecran, "_NET_WORKAREA");
    const std::vector<long> courant = propriete_racine(ecran, "_NET_CURRENT_DESKTOP");
    std::size_t i = courant.empty() || courant[0] < 0 ? 0 : static_cast<std::size_t>(courant[0]);
    if (4 * i + 4 > zones.size())
        i = 0;
    if (zones.size() < 4 || zones[2] <= 0 || zones[3] <= 0)
        return false;
    zone = {static_cast<gint>(zones[4 * i]), static_cast<gint>(zones[4 * i + 1]),
            static_cast<gint>(zones[4 * i + 2]), static_cast<gint>(zones[4 * i + 3])};
    return true;
}

// The frame around a window that is shown.
Cadre cadre_de(GdkWindow* f) {
    GdkRectangle tout{};
    gdk_window_get_frame_extents(f, &tout);
    gint x = 0, y = 0;
    gdk_window_get_origin(f, &x, &y);
    const gint l = gdk_window_get_width(f), h = gdk_window_get_height(f);
    Cadre c;
    c.gauche = MAX(0, x - tout.x);
    c.haut = MAX(0, y - tout.y);
    c.droite = MAX(0, tout.x + tout.width - x - l);
    c.bas = MAX(0, tout.y + tout.height - y - h);
    return c;
}

bool operator!=(const Cadre& a, const Cadre& b) {
    return a.gauche != b.gauche || a.droite != b.droite || a.haut != b.haut || a.bas != b.bas;
}

// What TenirDansLEcran keeps of its window: the frame it last measured, the size last given.
struct Tenue {
    Cadre cadre;
    gint largeur = 0, hauteur = 0;
};
constexpr const char* kTenue = "clientmail-tenue-ecran";

void limiter_hauteur(GtkWidget* w, GtkRequisition* r, gpointer) {
    const GdkRectangle zone = ZoneDeTravail(w);
    const Cadre c = CadreDeFenetre(GTK_WINDOW(w));
    r->height = MIN(r->height, MAX(1, zone.height - c.haut - c.bas));
}

// Grown (a longer text, a part opened), the window may reach past the work area where it
// stands: it goes back inside. A move of the person's own is left as it is.
gboolean apres_configuration(GtkWidget* w, GdkEventConfigure* ev, gpointer) {
    auto* t = static_cast<Tenue*>(g_object_get_data(G_OBJECT(w), kTenue));
    GdkWindow* f = gtk_widget_get_window(w);
    if (!t || !f)
        return FALSE;
    const Cadre c = cadre_de(f);
    if (c != t->cadre) {
        t->cadre = c;
        gtk_widget_queue_resize(w); // the height allowed depends on it
    }
    const bool grandie = ev->width > t->largeur || ev->height > t->hauteur;
    t->largeur = ev->width;
    t->hauteur = ev->height;
    if (!grandie)
        return FALSE;
    GdkRectangle tout{};
    gdk_window_get_frame_extents(f, &tout);
    const GdkRectangle zone = ZoneDeTravail(w);
    const gint x = MAX(zone.x, MIN(tout.x, zone.x + zone.width - tout.width));
    const gint y = MAX(zone.y, MIN(tout.y, zone.y + zone.height - tout.height));
    // With the default gravity the frame's top left corner goes where the window is moved.
    if (x != tout.x || y != tout.y)
        gtk_window_move(GTK_WINDOW(w), x, y);
    return FALSE;
}

// The content's width and the scroll bar's beside it, shown or not, so that the bar showing
// never cuts the content; its whole height when `entiere`.
void TailleDuContenu(GtkWidget* defilement, GtkRequisition* r, gpointer entiere) {
    GtkRequisition vue{};
    gtk_widget_get_child_requisition(gtk_bin_get_child(GTK_BIN(defilement)), &vue);
    const auto bord = static_cast<gint>(gtk_container_get_border_width(GTK_CONTAINER(defilement)));
    r->width = MAX(r->width, vue.width + ReserveDeBarre(defilement) + 2 * bord);
    if (GPOINTER_TO_INT(entiere))
        r->height = MAX(r->height, vue.height + 2 * bord);
}

// Run once, after the Defilement `d` has laid out its content anew.
void montrer_apres_disposition(GtkWidget* d, GtkAllocation*, gpointer cible) {
    g_signal_handlers_disconnect_by_func(d, reinterpret_cast<gpointer>(montrer_apres_disposition),
                                         cible);
    GtkWidget* vue = gtk_bin_get_child(GTK_BIN(d));
    GtkWidget* contenu = GTK_IS_VIEWPORT(vue) ? gtk_bin_get_child(GTK_BIN(vue)) : nullptr;
    auto* w = static_cast<GtkWidget*>(cible);
    if (!contenu || !gtk_widget_is_ancestor(w, contenu))
        return;
    GtkAdjustment* a = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(d));
    auto montrer = [&](GtkWidget* x) {
        gint gauche = 0, haut = 0;
        if (!gtk_widget_translate_coordinates(x, contenu, 0, 0, &gauche, &haut))
            return;
        // The content's own coordinates, those of the adjustment.
        haut += contenu->allocation.y;
        const double h = MIN(double(x->allocation.height), gtk_adjustment_get_page_size(a));
        gtk_adjustment_clamp_page(a, haut, haut + h);
    };
    montrer(w);
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(gtk_widget_get_toplevel(d)));
    if (focus && gtk_widget_is_ancestor(focus, contenu))
        montrer(focus);
}

} // namespace

GdkRectangle ZoneDeTravail(GtkWidget* w) {
    GdkScreen* ecran = gtk_widget_get_screen(w);
    GdkWindow* repere = fenetre_de_repere(w);
    const gint n = repere ? gdk_screen_get_monitor_at_window(ecran, repere) : 0;
    GdkRectangle moniteur{};
    gdk_screen_get_monitor_geometry(ecran, n, &moniteur);
    GdkRectangle bureau{}, zone{};
    if (zone_du_bureau(ecran, bureau) && gdk_rectangle_intersect(&moniteur, &bureau, &zone))
        return zone;
    return moniteur;
}

Cadre CadreDeFenetre(GtkWindow* fenetre) {
    GtkWidget* w = GTK_WIDGET(fenetre);
    if (gtk_widget_get_mapped(w))
        return cadre_de(gtk_widget_get_window(w));
    GtkWindow* parent = gtk_window_get_transient_for(fenetre);
    if (parent && gtk_widget_get_mapped(GTK_WIDGET(parent)))
        return cadre_de(gtk_widget_get_window(GTK_WIDGET(parent)));
    return {};
}

GtkWidget* Defilement(GtkWidget* contenu, bool hauteur_entiere) {
    GtkWidget* d = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(d), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(d), GTK_SHADOW_NONE);
    gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(d), contenu);
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(gtk_bin_get_child(GTK_BIN(d))), GTK_SHADOW_NONE);
    gtk_container_set_focus_vadjustment(
        GTK_CONTAINER(contenu), gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(d)));
    g_signal_connect_after(d, "size-request", G_CALLBACK(TailleDuContenu),
                           GINT_TO_POINTER(hauteur_entiere));
    return d;
}

int ReserveDeBarre(GtkWidget* defilement) {
    GtkRequisition barre{};
    gtk_widget_size_request(gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(defilement)),
                            &barre);
    gint espace = 0;
    gtk_widget_style_get(defilement, "scrollbar-spacing", &espace, nullptr);
    return barre.width + espace;
}

void TenirDansLEcran(GtkWindow* fenetre) {
    GtkWidget* w = GTK_WIDGET(fenetre);
    auto tenue = std::make_unique<Tenue>();
    g_object_set_data_full(G_OBJECT(w), kTenue, tenue.release(),
                           [](gpointer t) { std::unique_ptr<Tenue> fin(static_cast<Tenue*>(t)); });
    g_signal_connect_after(w, "size-request", G_CALLBACK(limiter_hauteur), nullptr);
    g_signal_connect(w, "configure-event", G_CALLBACK(apres_configuration), nullptr);
    // Another monitor or resolution: another height allowed.
    GdkScreen* ecran = gtk_widget_get_screen(w);
    for (const char* signal : {"monitors-changed", "size-changed"})
        g_signal_connect_object(ecran, signal, G_CALLBACK(gtk_widget_queue_resize), w,
                                G_CONNECT_SWAPPED);
}

void MontrerDansLeDefilement(GtkWidget* w) {
    GtkWidget* d = gtk_widget_get_ancestor(w, GTK_TYPE_SCROLLED_WINDOW);
    if (!d)
        return;
    // Once: an earlier call for `w` not yet run gives way to this one. Gone with `w`.
    g_signal_handlers_disconnect_by_func(d, reinterpret_cast<gpointer>(montrer_apres_disposition),
                                         w);
    g_signal_connect_object(d, "size-allocate", G_CALLBACK(montrer_apres_disposition), w,
                            G_CONNECT_AFTER);
    gtk_widget_queue_resize(w);
}

void MontrerQuandDeplie(GtkWidget* expandeur) {
    g_signal_connect(expandeur, "notify::expanded",
                     G_CALLBACK(+[](GObject* e, GParamSpec*, gpointer) {
                         if (gtk_expander_get_expanded(GTK_EXPANDER(e)))
                             MontrerDansLeDefilement(GTK_WIDGET(e));
                     }),
                     nullptr);
}
