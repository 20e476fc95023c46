// The quit confirmation: its dialog, from the menu or the window's close button, and its
// answers.
#include "callback.h"

#include "StatusBar.h"
#include "brouillon.h"
#include "copie_envoyes.h"
#include "envoi_mail.h"
#include "variable.h"
#include "widgets_communs.h"

void ConfirmQuit() {
    // "Times New Roman, 12": the comma ends the family, which Pango would otherwise read as
    // "Times New" in the style "Roman".
    GtkWidget* acceptBtn = BoutonIcone(
        "./Images/validate.bmp",
        "<span font_desc=\"Times New Roman, 12\" foreground=\"#0000FF\"><b><u>O</u>ui</b></span>");
    GtkWidget* declineBtn = BoutonIcone(
        "./Images/cancel.bmp",
        "<span font_desc=\"Times New Roman, 12\" foreground=\"#0000FF\"><b><u>N</u>on</b></span>");

    GtkWidget* BoiteQuit = gtk_dialog_new_with_buttons("Quitter", GTK_WINDOW(window),
                                                       GTK_DIALOG_NO_SEPARATOR, nullptr, nullptr);
    GtkWidget* contenu = GTK_DIALOG(BoiteQuit)->vbox;

    GtkWidget* hHeaderBox = gtk_hbox_new(FALSE, 10);
    gtk_container_set_border_width(GTK_CONTAINER(hHeaderBox), 10);
    gtk_box_pack_start(GTK_BOX(contenu), hHeaderBox, TRUE, FALSE, 0);
    GtkWidget* image = gtk_image_new_from_file("./Images/warning.ico");
    gtk_box_pack_start(GTK_BOX(hHeaderBox), image, FALSE, FALSE, 10);
    GtkWidget* question = gtk_label_new(nullptr);
    gtk_label_set_markup(
        GTK_LABEL(question),
        "<span font_desc=\"Arial 10 \">Etes vous sur de\nvouloir quitter ? </span>");
    gtk_box_pack_start(GTK_BOX(hHeaderBox), question, FALSE, FALSE, 10);
    std::string description = TexteLegende(question);
    if (EnvoiEnCours()) {
        // Quitting drops the message: said before "Oui" is pressed.
        GtkWidget* enCours = gtk_label_new(nullptr);
        gtk_label_set_markup(GTK_LABEL(enCours), "<span font_desc=\"Arial 10 \">Un message est en "
                                                 "cours d'envoi : il ne sera pas envoyé si vous "
                                                 "quittez.</span>");
        gtk_misc_set_padding(GTK_MISC(enCours), 10, 0);
        gtk_box_pack_start(GTK_BOX(contenu), enCours, FALSE, FALSE, 6);
        description += "\n" + TexteLegende(enCours);
    }
    if (CopieEnCours()) {
        // The message is sent; its copy in the provider's Sent folder is not yet.
        GtkWidget* copie = gtk_label_new(nullptr);
        gtk_label_set_markup(GTK_LABEL(copie),
                             "<span font_desc=\"Arial 10 \">La copie d'un message envoyé est en "
                             "cours dans «\u00a0Envoyés\u00a0»\u00a0: elle ne sera pas faite si "
                             "vous quittez "
                             "(les messages envoyés de clientmail le gardent).</span>");
        gtk_label_set_line_wrap(GTK_LABEL(copie), TRUE);
        gtk_misc_set_padding(GTK_MISC(copie), 10, 0);
        gtk_box_pack_start(GTK_BOX(contenu), copie, FALSE, FALSE, 6);
        description += "\n" + TexteLegende(copie);
    }
    NommerFenetre(BoiteQuit, "Quitter", description.c_str());

    GtkWidget* hBtnBox = gtk_hbox_new(TRUE, 5);
    gtk_box_pack_start(GTK_BOX(contenu), hBtnBox, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(hBtnBox), acceptBtn, FALSE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(hBtnBox), declineBtn, FALSE, TRUE, 0);

    g_signal_connect(acceptBtn, "clicked", G_CALLBACK(accept_), BoiteQuit);
    g_signal_connect(acceptBtn, "enter", G_CALLBACK(OnBtnYesQuit), ContextData(iContextId1));
    g_signal_connect(acceptBtn, "leave", G_CALLBACK(ClearStatus), ContextData(iContextId1));
    g_signal_connect(declineBtn, "clicked", G_CALLBACK(decline), BoiteQuit);
    g_signal_connect(declineBtn, "enter", G_CALLBACK(OnBtnNoQuit), ContextData(iContextId1));
    g_signal_connect(declineBtn, "leave", G_CALLBACK(ClearStatus), ContextData(iContextId1));

    // Return or space, pressed before reading, keep the window and what was typed in it.
    gtk_widget_grab_focus(declineBtn);
    ExecuterModale(BoiteQuit);
}

void ConfirmQuitMenu(GtkMenuItem*, gpointer) {
    ConfirmQuit();
}

gboolean ConfirmQuitDelete(GtkWidget*, GdkEvent*, gpointer) {
    ConfirmQuit();
    return TRUE; // the composer window is never closed by the toolkit itself
}

void accept_(GtkButton*, gpointer data2) {
    PopHint(iContextId1);
    gtk_widget_destroy(GTK_WIDGET(data2));
    // A message still being sent is stopped cleanly rather than cut off by the exit.
    AbandonnerEnvoi();
    AbandonnerCopies();
    FermerBrouillon(); // the person's choice: nothing to restore next time
    gtk_main_quit();
}

void decline(GtkButton*, gpointer data2) {
    gtk_widget_destroy(GTK_WIDGET(data2));
    PopHint(iContextId1);
}
