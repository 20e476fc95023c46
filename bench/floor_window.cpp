// The floor for the start-up benchmark: a bare GTK+ 2 window with what the composer has
// (a menu bar, two entries, a 600 x 340 text view, a button and a status bar), nothing more.
#include <gtk/gtk.h>

#include <cstring>

// With "--markup" it also shows the composer's four captions in their fonts, to tell what the
// fonts cost from what the program itself adds.
static void AjouterLegendes(GtkWidget* box) {
    const char* legendes[] = {
        "<span font_desc=\"Sylfaen 26 \" foreground=\"#0000FF\"><b><i>N</i>ouveau "
        "<i>M</i>essage</b></span>\n",
        "<span font_desc=\"Arial 12 \"><b><u>Destinataire :</u></b></span>",
        "<span font_desc=\"Arial 12 \"><b><u>Objet :</u></b></span>",
        "<span font_desc=\"Arial 12 \"><b><u>Sujet :</u></b></span>",
    };
    for (const char* markup : legendes) {
        GtkWidget* label = gtk_label_new(nullptr);
        gtk_label_set_markup(GTK_LABEL(label), markup);
        gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    }
}

int main(int argc, char* argv[]) {
    gtk_init(&argc, &argv);
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), "floor");
    GtkWidget* box = gtk_vbox_new(FALSE, 0);
    gtk_container_add(GTK_CONTAINER(w), box);
    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* item = gtk_menu_item_new_with_label("Fichier");
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label("Envoi"));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    if (argc > 1 && std::strcmp(argv[1], "--markup") == 0)
        AjouterLegendes(box);
    gtk_box_pack_start(GTK_BOX(box), gtk_entry_new(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_entry_new(), FALSE, FALSE, 0);
    GtkWidget* view = gtk_text_view_new();
    gtk_widget_set_size_request(view, 600, 340);
    gtk_box_pack_start(GTK_BOX(box), view, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_button_new_with_label("Envoyer"), FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(box), gtk_statusbar_new(), FALSE, FALSE, 0);
    g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(w);
    gtk_main();
    return 0;
}
