// The quick configuration dialog (the address, stored in usr.txt) and the Apply / Cancel actions
// it shares with the profile dialog.
#include "FastConfig.h"

#include <optional>
#include <string>

#include "StatusBar.h"
#include "reglages/edition_relais.h"
#include "reglages/relais.h"
#include "reglages/usr.h"
#include "variable.h"
#include "widgets_communs.h"

namespace {

constexpr int kLongueurMail = static_cast<int>(reglages::kLongueurChamp);
constexpr int kLongueurPassword = 15;
// Characters the e-mail field shows: an ordinary address whole (GTK's default shows some 18),
// within the dialog's fixed width.
constexpr int kLargeurMail = 26;
// Shown masked so the field does not look empty; never read back.
constexpr const char* kPasswordExemple = "password";

// Why the last Apply could not store the address; told once its dialog has closed, so the
// warning is not stacked over a dialog that is going away.
std::optional<std::string> echec_enregistrement;

// The field's text at the opening when usr.txt's line had to be altered to fit it (bytes
// dropped, the line cut): left as it is, it is not written over the file on Apply.
std::optional<std::string> texte_altere;
// The address usr.txt held at the opening: a copy of it in relais.conf goes when another is
// applied.
std::string adresse_chargee;

// A yes/no question: its caption in one column, "Oui" above "Non" in the next. The radio
// buttons are new at each opening, so "Oui" is always the one selected.
void AjouterQuestion(GtkWidget* rangee, const char* texte, int largeur, int hauteur,
                     guint marge_choix, guint marge_vide, GtkWidget*& oui, GtkWidget*& non) {
    GtkWidget* vLabelBox = gtk_vbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(rangee), vLabelBox, FALSE, FALSE, 10);
    GtkWidget* question = LegendeReglages(texte, largeur, hauteur);
    gtk_box_pack_start(GTK_BOX(vLabelBox), question, FALSE, FALSE, 10);

    GtkWidget* vChoixBox = gtk_vbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(rangee), vChoixBox, FALSE, FALSE, marge_choix);
    gtk_box_pack_start(GTK_BOX(vChoixBox), gtk_vbox_new(FALSE, 0), FALSE, FALSE, marge_vide);
    GtkWidget* vRadioBox = gtk_vbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(vChoixBox), vRadioBox, FALSE, FALSE, 10);

    oui = gtk_radio_button_new_with_label(nullptr, "Oui");
    non = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(oui), "Non");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(oui), TRUE);
    gtk_box_pack_start(GTK_BOX(vRadioBox), oui, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(vRadioBox), non, FALSE, FALSE, 0);
    // "Oui" alone says nothing to someone who cannot see the caption beside it.
    LierQuestion(question, oui);
    LierQuestion(question, non);
}

void AvertirEchec(const std::string& raison) {
    GtkWidget* BoiteEchec = gtk_message_dialog_new(
        GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
        "Impossible d'enregistrer votre adresse e-mail.");
    gtk_window_set_title(GTK_WINDOW(BoiteEchec), "Enregistrement impossible");
    NommerFenetre(BoiteEchec, "Enregistrement impossible");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(BoiteEchec), "%s : %s",
                                             reglages::kFichier, raison.c_str());
    ExecuterModale(BoiteEchec);
}

} // namespace

// In a font description a family list ends with a comma: without it Pango reads "Roman" in
// "Times New Roman 10" as a style and looks for a family "Times New".
GtkWidget* LegendeReglages(const char* texte, int largeur, int hauteur) {
    const std::string markup =
        std::string("<span font_desc=\"Times New Roman, 10\" foreground=\"#000000\"><b><u>") +
        texte + "</u></b></span>";
    return LegendeFormulaire(markup.c_str(), largeur, hauteur);
}

GtkWidget* BoutonsReglages(GtkWidget* dialog, GCallback appliquer) {
    GtkWidget* acceptBtn = BoutonIcone("./Images/validate.bmp",
                                       "<span font_desc=\"Times New Roman, 8\" "
                                       "foreground=\"#0000FF\"><b><u>A</u>ppliquer</b></span>");
    GtkWidget* declineBtn =
        BoutonIcone("./Images/cancel.bmp", "<span font_desc=\"Times New Roman, 8\" "
                                           "foreground=\"#0000FF\"><b><u>A</u>nnuler</b></span>");

    GtkWidget* hBtnBox = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(hBtnBox), acceptBtn, FALSE, FALSE, 10);
    gtk_box_pack_start(GTK_BOX(hBtnBox), declineBtn, FALSE, FALSE, 0);

    g_signal_connect(acceptBtn, "clicked", appliquer, dialog);
    g_signal_connect(acceptBtn, "enter", G_CALLBACK(OnBtnAccept), ContextData(iContextId1));
    g_signal_connect(acceptBtn, "leave", G_CALLBACK(ClearStatus), ContextData(iContextId1));
    g_signal_connect(declineBtn, "clicked", G_CALLBACK(quit), dialog);
    g_signal_connect(declineBtn, "enter", G_CALLBACK(OnBtnDecline), ContextData(iContextId2));
    g_signal_connect(declineBtn, "leave", G_CALLBACK(ClearStatus), ContextData(iContextId2));
    return hBtnBox;
}

void ExecuterReglages(GtkWidget* dialog) {
    ExecuterModale(dialog);
    if (echec_enregistrement) {
        const std::string raison = *echec_enregistrement;
        echec_enregistrement.reset();
        AvertirEchec(raison);
    }
}

void FastConfig(GtkMenuItem*, gpointer) {
    const reglages::Lecture lecture = reglages::lire_adresse();

    const BoiteFormulaire form = CreerBoiteFormulaire("Configuration rapide", 400, 330, 380, 325);
    GtkWidget* BoiteFastConfig = form.dialog;

    GtkWidget* hInFrameMail = AjouterRangee(form);
    GtkWidget* labelMail = LegendeReglages("Votre adresse e-mail :", 130, 80);
    gtk_box_pack_start(GTK_BOX(hInFrameMail), labelMail, FALSE, FALSE, 10);
    GtkWidget* saisieMail = gtk_entry_new();
    // The limit first: the loaded address is cut to what the field can hold.
    gtk_entry_set_max_length(GTK_ENTRY(saisieMail), kLongueurMail);
    gtk_entry_set_width_chars(GTK_ENTRY(saisieMail), kLargeurMail);
    gtk_entry_set_text(GTK_ENTRY(saisieMail), lecture.adresse.c_str());
    texte_altere.reset();
    adresse_chargee = lecture.adresse;
    // Why the line read is not the sender; also heard by a screen reader.
    if (lecture.alteree) {
        texte_altere = gtk_entry_get_text(GTK_ENTRY(saisieMail));
        AnnoncerStatut(lecture.raison.c_str());
    }
    gtk_box_pack_start(GTK_BOX(hInFrameMail), saisieMail, FALSE, FALSE, 10);
    LierLegende(labelMail, saisieMail);
    // A weak reference: it lets go of the field when the dialog is destroyed.
    recup_mail.attach(saisieMail);

    GtkWidget* hInFramePassword = AjouterRangee(form);
    GtkWidget* labelPassword = LegendeReglages("Votre mot de passe :", 125, 0);
    gtk_box_pack_start(GTK_BOX(hInFramePassword), labelPassword, FALSE, FALSE, 10);
    GtkWidget* saisiePassword = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(saisiePassword), kLongueurPassword);
    gtk_entry_set_visibility(GTK_ENTRY(saisiePassword), FALSE);
    gtk_entry_set_text(GTK_ENTRY(saisiePassword), kPasswordExemple);
    gtk_box_pack_start(GTK_BOX(hInFramePassword), saisiePassword, FALSE, FALSE, 15);
    LierLegende(labelPassword, saisiePassword);

    GtkWidget* radioOnConnect_yes = nullptr;
    GtkWidget* radioOnConnect_no = nullptr;
    AjouterQuestion(AjouterRangee(form), "Recuperer les e-mails au lancement du programme :", 300,
                    80, 0, 15, radioOnConnect_yes, radioOnConnect_no);

    GtkWidget* radioOnConnect_yes_ = nullptr;
    GtkWidget* radioOnConnect_no_ = nullptr;
    AjouterQuestion(AjouterRangee(form), "Envoyer les e-mails en attente au demarrage :", 260, 0,
                    40, 0, radioOnConnect_yes_, radioOnConnect_no_);

    GtkWidget* hInFrameBtn = AjouterRangee(form);
    gtk_box_pack_start(GTK_BOX(hInFrameBtn), BoutonsReglages(BoiteFastConfig), FALSE, FALSE, 200);

    ExecuterReglages(BoiteFastConfig);
}

void save(GtkButton*, gpointer data) {
    // Only the quick configuration has an e-mail field. Without one (Apply of the profile
    // dialog) the stored address stays as it is rather than being replaced by an empty line.
    if (recup_mail.present()) {
        std::string erreur;
        const std::string texte = recup_mail.texte();
        if (texte_altere && texte == *texte_altere)
            AnnoncerStatut("usr.txt laissé tel quel : modifiez l'adresse pour l'enregistrer.");
        // The address lives in usr.txt alone: a copy of the old one in relais.conf would still
        // be the sender.
        else if (!reglages::enregistrer_adresse(texte, erreur) ||
                 (texte != adresse_chargee &&
                  !reglages::retirer_copie_expediteur(reglages::chemin_reglages_relais(),
                                                      adresse_chargee, erreur)))
            echec_enregistrement = erreur;
        else if (texte_altere)
            RetirerAnnonce(); // what it said of the old line is no longer true
        texte_altere.reset();
    }
    PopHint(iContextId1);
    gtk_widget_destroy(GTK_WIDGET(data));
}

void quit(GtkButton*, gpointer data) {
    PopHint(iContextId1);
    gtk_widget_destroy(GTK_WIDGET(data));
}
