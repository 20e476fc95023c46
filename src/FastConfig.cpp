// placeholder until the settings dialogs land
#include "FastConfig.h"
void FastConfig(GtkMenuItem*, gpointer) {}
void save(GtkButton*, gpointer data) {
    gtk_widget_destroy(GTK_WIDGET(data));
}
void quit(GtkButton*, gpointer data) {
    gtk_widget_destroy(GTK_WIDGET(data));
}
