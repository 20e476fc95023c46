#include "widgets_communs.h"

#include "StatusBar.h"
#include "brouillon.h"
#include "variable.h"

GtkWidget* BoutonIcone(const char* image_path, const char* markup) {
    GtkWidget* bouton = gtk_button_new();
    GtkWidget* hBox = gtk_hbox_new(FALSE, 0);
    // A missing file gives the toolkit's missing-image picture.
    GtkWidget* image = gtk_image_new_from_file(image_path);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(label), markup);
    gtk_box_pack_start(GTK_BOX(hBox), image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(hBox), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(bouton), hBox);
    return bouton;
}

BoiteFormulaire CreerBoiteFormulaire(const char* title, int width, int height, int frame_width,
                                     int frame_height) {
    BoiteFormulaire form{};
    form.dialog = gtk_dialog_new_with_buttons(title, GTK_WINDOW(window), GTK_DIALOG_NO_SEPARATOR,
                                              nullptr, nullptr);
    gtk_widget_set_size_request(form.dialog, width, height);

    GtkWidget* vBox = gtk_vbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(GTK_DIALOG(form.dialog)->vbox), vBox, FALSE, FALSE, 0);

    form.frame = gtk_frame_new("Veuillez renseignez les champs suivants :");
    gtk_frame_set_shadow_type(GTK_FRAME(form.frame), GTK_SHADOW_ETCHED_OUT);
    gtk_container_set_border_width(GTK_CONTAINER(form.frame), 5);
    gtk_widget_set_size_request(form.frame, frame_width, frame_height);
    gtk_container_add(GTK_CONTAINER(vBox), form.frame);

    form.rows = gtk_vbox_new(FALSE, 0);
    gtk_container_add(GTK_CONTAINER(form.frame), form.rows);
    return form;
}

GtkWidget* LegendeFormulaire(const char* markup, int largeur, int hauteur) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(label), markup);
    gtk_widget_set_size_request(label, largeur, hauteur > 0 ? hauteur : -1);
    return label;
}

GtkWidget* AjouterRangee(const BoiteFormulaire& form) {
    GtkWidget* rangee = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(form.rows), rangee, FALSE, FALSE, 0);
    return rangee;
}

namespace {

int dialogues_ouverts = 0;
void (*rappel_fin_dialogues)() = nullptr;

} // namespace

gint LancerDialogue(GtkWidget* dialog) {
    // Cleared when a handler destroys the dialog during the run, so that it is destroyed here
    // only if it still exists.
    g_signal_connect(dialog, "destroy", G_CALLBACK(gtk_widget_destroyed), &dialog);
    ++dialogues_ouverts;
    SuspendreBrouillon();
    const gint reponse = gtk_dialog_run(GTK_DIALOG(dialog));
    --dialogues_ouverts;
    if (dialog)
        gtk_widget_destroy(dialog);
    if (dialogues_ouverts == 0)
        ReprendreBrouillon();
    if (dialogues_ouverts == 0 && rappel_fin_dialogues)
        rappel_fin_dialogues();
    return reponse;
}

int DialoguesOuverts() {
    return dialogues_ouverts;
}

void SurFinDialogues(void (*rappel)()) {
    rappel_fin_dialogues = rappel;
}

void ExecuterModale(GtkWidget* dialog) {
    // While the dialog is up only its own buttons push hints: the composer is behind its grab.
    const guint hints = NombreHints();
    gtk_widget_show_all(GTK_DIALOG(dialog)->vbox);
    LancerDialogue(dialog);
    // A dialog that goes away under the pointer (closed through the window manager, say)
    // never delivers its buttons' "leave": take their hints down here.
    for (guint n = NombreHints(); n > hints; --n)
        PopHint(iContextId1);
}

GtkWidget* ColonneAuthentification(GtkDialog* dialog) {
    GtkWidget* hBox = gtk_hbox_new(FALSE, 12);
    gtk_container_set_border_width(GTK_CONTAINER(hBox), 10);
    gtk_box_pack_start(GTK_BOX(dialog->vbox), hBox, TRUE, TRUE, 0);
    GtkWidget* image =
        gtk_image_new_from_stock(GTK_STOCK_DIALOG_AUTHENTICATION, GTK_ICON_SIZE_DIALOG);
    gtk_misc_set_alignment(GTK_MISC(image), 0.5, 0.0);
    gtk_box_pack_start(GTK_BOX(hBox), image, FALSE, FALSE, 0);
    GtkWidget* vBox = gtk_vbox_new(FALSE, 8);
    gtk_box_pack_start(GTK_BOX(hBox), vBox, TRUE, TRUE, 0);
    return vBox;
}
