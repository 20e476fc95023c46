// The signature: its dialog, the file it is kept in, and the block kept at the end of the body.
#include "Signature.h"

#include "StatusBar.h"
#include "reglages/signature.h"
#include "variable.h"
#include "widgets_communs.h"

const char* const kTitreSignature = "Signature";
const char* const kLegendeSignature =
    "_Texte ajouté à chaque nouveau message, sous la ligne « -- » :";

namespace {

std::string chemin_courant;     // the file the signature comes from and goes to
std::string signature_courante; // as last read or saved

GtkTextBuffer* Corps() {
    return docs.actif ? gtk_text_view_get_buffer(GTK_TEXT_VIEW(docs.actif->sujetSaisie)) : nullptr;
}

std::string TexteDe(GtkTextBuffer* tampon) {
    GtkTextIter debut, fin;
    gtk_text_buffer_get_bounds(tampon, &debut, &fin);
    gchar* texte = gtk_text_buffer_get_text(tampon, &debut, &fin, TRUE);
    std::string s = texte;
    g_free(texte);
    return s;
}

// The signature after the body's last character, the cursor left where it was.
void PoserBloc(GtkTextBuffer* corps, const std::string& bloc) {
    GtkTextIter fin;
    gtk_text_buffer_get_end_iter(corps, &fin);
    gtk_text_buffer_insert(corps, &fin, bloc.data(), static_cast<gint>(bloc.size()));
}

// The body being written swaps the old signature for the new one when it still ends with it,
// or takes the new one when it has none; one the person edited is left alone, and said.
void MettreAJourCorps(const std::string& ancienne, const std::string& nouvelle) {
    GtkTextBuffer* corps = Corps();
    if (!corps || ancienne == nouvelle)
        return;
    const std::string texte = TexteDe(corps);
    const std::string ancien_bloc = reglages::bloc_signature(ancienne);
    const bool fin_intacte =
        !ancien_bloc.empty() && texte.size() >= ancien_bloc.size() &&
        texte.compare(texte.size() - ancien_bloc.size(), std::string::npos, ancien_bloc) == 0;
    if (fin_intacte) {
        const glong depart =
            g_utf8_strlen(texte.c_str(), -1) - g_utf8_strlen(ancien_bloc.c_str(), -1);
        GtkTextIter debut, fin;
        gtk_text_buffer_get_iter_at_offset(corps, &debut, static_cast<gint>(depart));
        gtk_text_buffer_get_end_iter(corps, &fin);
        gtk_text_buffer_delete(corps, &debut, &fin);
        PoserBloc(corps, reglages::bloc_signature(nouvelle));
    } else if (!reglages::a_une_signature(texte) && !nouvelle.empty()) {
        const std::string avec = reglages::avec_signature(texte, nouvelle);
        PoserBloc(corps, avec.substr(texte.size()));
    } else {
        AnnoncerStatut("Signature enregistrée ; le message en cours garde celle qu'il a.");
    }
}

struct Edition {
    GtkWidget* texte = nullptr;
    GtkWidget* erreur = nullptr;
};

// Saving is the affirmative answer; a save that failed keeps the dialog open with the reason.
void OnReponseSignature(GtkDialog* dialog, gint reponse, gpointer data) {
    auto* edition = static_cast<Edition*>(data);
    if (reponse != GTK_RESPONSE_OK)
        return;
    const std::string saisie = TexteDe(gtk_text_view_get_buffer(GTK_TEXT_VIEW(edition->texte)));
    std::string raison;
    if (!reglages::ecrire_signature(chemin_courant, saisie, raison)) {
        const std::string message = "La signature n'a pas été enregistrée : " + raison;
        gtk_label_set_text(GTK_LABEL(edition->erreur), message.c_str());
        gtk_widget_show(edition->erreur);
        g_signal_stop_emission_by_name(dialog, "response");
        return;
    }
    const std::string ancienne = signature_courante;
    signature_courante = reglages::normaliser_signature(saisie);
    MettreAJourCorps(ancienne, signature_courante);
}

} // namespace

void AjouterSignature(const std::string& chemin) {
    chemin_courant = chemin.empty() ? reglages::chemin_signature() : chemin;
    std::string raison;
    if (!reglages::lire_signature(chemin_courant, signature_courante, raison)) {
        signature_courante.clear();
        AjouterAuStatut(("Signature non ajoutée : " + raison).c_str());
        return;
    }
    GtkTextBuffer* corps = Corps();
    if (!corps || signature_courante.empty())
        return;
    const std::string texte = TexteDe(corps);
    if (reglages::a_une_signature(texte))
        return;
    const std::string avec = reglages::avec_signature(texte, signature_courante);
    PoserBloc(corps, avec.substr(texte.size()));
    GtkTextIter debut;
    gtk_text_buffer_get_start_iter(corps, &debut);
    gtk_text_buffer_place_cursor(corps, &debut);
}

void Signature(GtkMenuItem*, gpointer) {
    if (chemin_courant.empty())
        chemin_courant = reglages::chemin_signature();
    // What the file holds now: another program may have saved it since.
    std::string raison;
    std::string dans_le_fichier;
    const bool lisible = reglages::lire_signature(chemin_courant, dans_le_fichier, raison);

    GtkWidget* BoiteSignature = gtk_dialog_new_with_buttons(
        kTitreSignature, GTK_WINDOW(window),
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_NO_SEPARATOR | GTK_DIALOG_DESTROY_WITH_PARENT),
        "_Annuler", GTK_RESPONSE_CANCEL, "_Enregistrer", GTK_RESPONSE_OK, nullptr);
    GtkDialog* dialog = GTK_DIALOG(BoiteSignature);
    gtk_dialog_set_default_response(dialog, GTK_RESPONSE_OK);
    gtk_window_set_position(GTK_WINDOW(BoiteSignature), GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(BoiteSignature), TRUE);
    gtk_container_set_border_width(GTK_CONTAINER(BoiteSignature), 5);

    GtkWidget* vBox = gtk_vbox_new(FALSE, 6);
    gtk_container_set_border_width(GTK_CONTAINER(vBox), 5);
    gtk_box_pack_start(GTK_BOX(dialog->vbox), vBox, TRUE, TRUE, 0);
    GtkWidget* labelSignature = gtk_label_new_with_mnemonic(kLegendeSignature);
    gtk_misc_set_alignment(GTK_MISC(labelSignature), 0.0, 0.5);
    gtk_box_pack_start(GTK_BOX(vBox), labelSignature, FALSE, FALSE, 0);

    GtkWidget* defilement = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(defilement), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(defilement), GTK_SHADOW_IN);
    gtk_box_pack_start(GTK_BOX(vBox), defilement, TRUE, TRUE, 0);
    Edition edition;
    edition.texte = gtk_text_view_new();
    gtk_widget_set_size_request(edition.texte, 420, 110);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(edition.texte), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(edition.texte), FALSE);
    gtk_container_add(GTK_CONTAINER(defilement), edition.texte);
    const std::string& montree = lisible ? dans_le_fichier : signature_courante;
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(edition.texte)), montree.data(),
                             static_cast<gint>(montree.size()));
    gtk_label_set_mnemonic_widget(GTK_LABEL(labelSignature), edition.texte);
    LierLegende(labelSignature, edition.texte);

    const std::string illisible = "Le fichier actuel est illisible : " + raison;
    edition.erreur = gtk_label_new(lisible ? nullptr : illisible.c_str());
    gtk_misc_set_alignment(GTK_MISC(edition.erreur), 0.0, 0.5);
    gtk_label_set_line_wrap(GTK_LABEL(edition.erreur), TRUE);
    gtk_box_pack_start(GTK_BOX(vBox), edition.erreur, FALSE, FALSE, 0);
    NommerFenetre(BoiteSignature, kTitreSignature);

    g_signal_connect(BoiteSignature, "response", G_CALLBACK(OnReponseSignature), &edition);
    gtk_widget_show_all(dialog->vbox);
    if (lisible)
        gtk_widget_hide(edition.erreur);
    gtk_widget_grab_focus(edition.texte);
    LancerDialogue(BoiteSignature);
}
