#include "orthographe.h"

#include <gtkspell/gtkspell.h>
#include <libintl.h>

#include "StatusBar.h"

const char* const kLangueOrthographe = "fr_FR";
const char* const kTexteSansDictionnaire =
    "Orthographe non vérifiée : le dictionnaire français est absent (paquet hunspell-fr).";
const char* const kTexteAjouterAuDictionnaire = "Ajouter au dictionnaire";
const char* const kTexteLangues = "Langues";

namespace {

// The stock image of a menu item, if it has one.
const gchar* ImageDeItem(GtkWidget* item) {
    if (!GTK_IS_IMAGE_MENU_ITEM(item))
        return nullptr;
    GtkWidget* image = gtk_image_menu_item_get_image(GTK_IMAGE_MENU_ITEM(item));
    if (!GTK_IS_IMAGE(image) || gtk_image_get_storage_type(GTK_IMAGE(image)) != GTK_IMAGE_STOCK)
        return nullptr;
    gchar* stock = nullptr;
    gtk_image_get_stock(GTK_IMAGE(image), &stock, nullptr);
    return stock;
}

// gtkspell's French catalogue says « Ajouter "mot" au Dictionnaire » and has no word for its
// languages submenu: those items get texts of ours. The first is the only item with the "add"
// image.
void RenommerItems(GtkWidget* item, gpointer) {
    if (!GTK_IS_MENU_ITEM(item))
        return;
    const gchar* stock = ImageDeItem(item);
    if (stock && g_strcmp0(stock, GTK_STOCK_ADD) == 0)
        gtk_menu_item_set_label(GTK_MENU_ITEM(item), kTexteAjouterAuDictionnaire);
    else if (g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(item)),
                       dgettext("gtkspell", "Languages")) == 0)
        gtk_menu_item_set_label(GTK_MENU_ITEM(item), kTexteLangues);
    if (GtkWidget* sous_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)))
        gtk_container_foreach(GTK_CONTAINER(sous_menu), RenommerItems, nullptr);
}

// Runs after gtkspell has put its items in the menu.
void SurMenuContextuel(GtkTextView*, GtkMenu* menu, gpointer) {
    gtk_container_foreach(GTK_CONTAINER(menu), RenommerItems, nullptr);
}

} // namespace

bool VerifierOrthographe(GtkWidget* corps, const char* langue) {
    static bool dit = false; // a missing dictionary is said once a run
    // Its catalogue is in Latin-1: asked in UTF-8, as the window shows it.
    bind_textdomain_codeset("gtkspell", "UTF-8");
    GError* erreur = nullptr;
    GtkSpell* verificateur = gtkspell_new_attach(GTK_TEXT_VIEW(corps), langue, &erreur);
    if (!verificateur) {
        g_clear_error(&erreur);
        if (!dit)
            AjouterAuStatut(kTexteSansDictionnaire);
        dit = true;
        return false;
    }
    g_signal_connect_after(corps, "populate-popup", G_CALLBACK(SurMenuContextuel), nullptr);
    return true;
}
