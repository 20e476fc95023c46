// Pieces shared by the dialogs: the icon button, the form dialog, the modal run, accessible names.
#include "widgets_communs.h"

#include "StatusBar.h"
#include "outils/glib_ptr.h"
#include "variable.h"

#include <functional>
#include <utility>
#include <vector>

namespace {

AtkObject* Accessible(GtkWidget* w) {
    return gtk_widget_get_accessible(w);
}

// `texte` with each run of white space (line feeds included) made one space, none at the ends.
std::string Resserre(const char* texte) {
    std::string out;
    bool blanc = false;
    for (const char* c = texte ? texte : ""; *c; ++c) {
        if (g_ascii_isspace(*c)) {
            blanc = !out.empty();
            continue;
        }
        if (blanc)
            out += ' ';
        blanc = false;
        out += *c;
    }
    return out;
}

// A tool that presses a button through ATK sends it "leave" after its "clicked" has run, when
// the button's dialog may be gone: the button is kept (destroyed, inert) until then.
void GarderPendantLeClic(GtkButton* bouton, gpointer) {
    g_idle_add(
        [](gpointer b) -> gboolean {
            g_object_unref(b);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(bouton));
}

void RenommerChamp(GtkWidget* legende, GParamSpec*, gpointer champ);

} // namespace

std::string TexteLegende(GtkWidget* legende) {
    std::string texte = Resserre(gtk_label_get_text(GTK_LABEL(legende)));
    if (!texte.empty() && texte.back() == ':')
        texte.pop_back();
    while (!texte.empty() && texte.back() == ' ')
        texte.pop_back();
    return texte;
}

void LierTexte(GtkWidget* legende, GtkWidget* texte) {
    AtkObject* a_texte = Accessible(texte);
    AtkObject* a_legende = Accessible(legende);
    atk_object_add_relationship(a_texte, ATK_RELATION_LABELLED_BY, a_legende);
    atk_object_add_relationship(a_legende, ATK_RELATION_LABEL_FOR, a_texte);
}

void LierLegende(GtkWidget* legende, GtkWidget* champ) {
    atk_object_set_name(Accessible(champ), TexteLegende(legende).c_str());
    // A caption that changes (the step of a send) renames its field; not once the field is gone.
    g_signal_connect_object(legende, "notify::label", G_CALLBACK(RenommerChamp), champ,
                            GConnectFlags(0));
    LierTexte(legende, champ);
}

namespace {

void RenommerChamp(GtkWidget* legende, GParamSpec*, gpointer champ) {
    atk_object_set_name(Accessible(GTK_WIDGET(champ)), TexteLegende(legende).c_str());
}

} // namespace

void LierQuestion(GtkWidget* question, GtkWidget* choix) {
    AtkObject* a_choix = Accessible(choix);
    AtkObject* a_question = Accessible(question);
    atk_object_set_description(a_choix, TexteLegende(question).c_str());
    // GTK's accessibility module replaces a radio button's MEMBER_OF relation with its group the
    // first time a tool asks, and complains (a critical warning) when there is none to replace.
    if (GTK_IS_RADIO_BUTTON(choix))
        for (GSList* l = gtk_radio_button_get_group(GTK_RADIO_BUTTON(choix)); l; l = l->next)
            atk_object_add_relationship(a_choix, ATK_RELATION_MEMBER_OF,
                                        Accessible(GTK_WIDGET(l->data)));
    atk_object_add_relationship(a_choix, ATK_RELATION_DESCRIBED_BY, a_question);
    atk_object_add_relationship(a_question, ATK_RELATION_DESCRIPTION_FOR, a_choix);
}

void NommerFenetre(GtkWidget* fenetre, const std::string& nom, const char* description) {
    AtkObject* a = Accessible(fenetre);
    atk_object_set_name(a, nom.c_str());
    if (description)
        atk_object_set_description(a, description);
}

void FaireEntendre(GtkWidget* label) {
    const gchar* texte = gtk_label_get_text(GTK_LABEL(label));
    const bool vide = !texte || !*texte;
    // A notification is spoken each time it is shown: an empty one would be said as a word
    // alone.
    atk_object_set_role(Accessible(label), vide ? ATK_ROLE_LABEL : ATK_ROLE_NOTIFICATION);
    // A label not yet on screen is told when its window maps it. Hidden and shown in one go,
    // it is drawn once, as it is.
    if (vide || !gtk_widget_get_mapped(label))
        return;
    gtk_widget_hide(label);
    gtk_widget_show(label);
}

void Annoncer(GtkWidget* label, const std::string& texte) {
    gtk_label_set_text(GTK_LABEL(label), texte.c_str());
    FaireEntendre(label);
}

GtkWidget* BoutonMnemonique(const char* texte) {
    GtkWidget* bouton = gtk_button_new_with_mnemonic(texte);
    // Before the handlers that close the button's dialog.
    g_signal_connect(bouton, "clicked", G_CALLBACK(GarderPendantLeClic), nullptr);
    return bouton;
}

GtkWidget* BoutonIcone(const char* image_path, const char* markup) {
    GtkWidget* bouton = gtk_button_new();
    GtkWidget* hBox = gtk_hbox_new(FALSE, 0);
    // A missing file gives the toolkit's missing-image picture.
    GtkWidget* image = gtk_image_new_from_file(image_path);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(label), markup);
    // Otherwise only the label inside would be read, and not as the button's name everywhere.
    atk_object_set_name(Accessible(bouton), gtk_label_get_text(GTK_LABEL(label)));
    // Before the handlers that close the button's dialog.
    g_signal_connect(bouton, "clicked", G_CALLBACK(GarderPendantLeClic), nullptr);
    gtk_box_pack_start(GTK_BOX(hBox), image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(hBox), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(bouton), hBox);
    return bouton;
}

GtkWidget* ColonneDeChamps() {
    return gtk_vbox_new(FALSE, kEspaceFormulaire);
}

GtkWidget* RangeeDeChamp(GtkWidget* colonne, GtkSizeGroup* legendes, const char* texte,
                         GtkWidget* champ, bool large) {
    GtkWidget* rangee = gtk_hbox_new(FALSE, 12);
    GtkWidget* legende = gtk_label_new_with_mnemonic(texte);
    gtk_misc_set_alignment(GTK_MISC(legende), 0, 0.5);
    gtk_label_set_mnemonic_widget(GTK_LABEL(legende), champ);
    gtk_size_group_add_widget(legendes, legende);
    gtk_box_pack_start(GTK_BOX(rangee), legende, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(rangee), champ, large, large, 0);
    gtk_box_pack_start(GTK_BOX(colonne), rangee, FALSE, FALSE, 0);
    LierLegende(legende, champ);
    return legende;
}

GtkWidget* TitreDeGroupe(const char* texte) {
    GtkWidget* titre = gtk_label_new(nullptr);
    const Chaine markup(g_markup_printf_escaped("<b>%s</b>", texte));
    gtk_label_set_markup(GTK_LABEL(titre), markup.get());
    gtk_misc_set_alignment(GTK_MISC(titre), 0, 0.5);
    return titre;
}

GtkWidget* EnRetrait(GtkWidget* contenu) {
    GtkWidget* retrait = gtk_alignment_new(0, 0, 1, 1);
    gtk_alignment_set_padding(GTK_ALIGNMENT(retrait), kEspaceFormulaire, 0, 12, 0);
    gtk_container_add(GTK_CONTAINER(retrait), contenu);
    return retrait;
}

std::string ChoisirFichier(GtkWidget* parent, const char* titre, const FiltreFichiers& filtre,
                           const std::string& actuel) {
    GtkWidget* choix = gtk_file_chooser_dialog_new(
        titre, GTK_WINDOW(parent), GTK_FILE_CHOOSER_ACTION_OPEN, "_Annuler", GTK_RESPONSE_CANCEL,
        "_Choisir", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(choix), GTK_RESPONSE_ACCEPT);
    NommerFenetre(choix, titre);
    GtkFileFilter* offerts = gtk_file_filter_new();
    gtk_file_filter_set_name(offerts, filtre.nom);
    for (const char* motif : filtre.motifs)
        gtk_file_filter_add_pattern(offerts, motif);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(choix), offerts);
    GtkFileFilter* tous = gtk_file_filter_new();
    gtk_file_filter_set_name(tous, "Tous les fichiers");
    gtk_file_filter_add_pattern(tous, "*");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(choix), tous);
    if (g_path_is_absolute(actuel.c_str()))
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(choix), actuel.c_str());
    // Read while the chooser is still there: LancerDialogue destroys it.
    std::string choisi;
    g_signal_connect(choix, "response", G_CALLBACK(+[](GtkDialog* d, gint reponse, gpointer p) {
                         Chaine fichier(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)));
                         if (reponse == GTK_RESPONSE_ACCEPT && fichier)
                             *static_cast<std::string*>(p) = fichier.get();
                     }),
                     &choisi);
    LancerDialogue(choix);
    return choisi;
}

namespace {

constexpr int kMargeCadre = 6;

} // namespace

BoiteFormulaire CreerBoiteFormulaire(const char* title, int width, int height, int frame_width,
                                     int frame_height) {
    BoiteFormulaire form{};
    form.dialog = gtk_dialog_new_with_buttons(title, GTK_WINDOW(window), GTK_DIALOG_NO_SEPARATOR,
                                              nullptr, nullptr);
    TailleMinimale(form.dialog, width, height);
    NommerFenetre(form.dialog, title);
    // Without buttons of its own the action area would still take room below the frame, over
    // the frame's bottom edge once the dialog is held to its size.
    GtkWidget* actions = gtk_dialog_get_action_area(GTK_DIALOG(form.dialog));
    gtk_widget_hide(actions);
    gtk_widget_set_no_show_all(actions, TRUE);

    GtkWidget* vBox = gtk_vbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(GTK_DIALOG(form.dialog)->vbox), vBox, FALSE, FALSE, 0);

    form.frame = gtk_frame_new("Veuillez renseignez les champs suivants :");
    gtk_frame_set_shadow_type(GTK_FRAME(form.frame), GTK_SHADOW_ETCHED_OUT);
    gtk_container_set_border_width(GTK_CONTAINER(form.frame), 5);
    // The frame fills the dialog's width, which grows where its contents need it: only its
    // height is its own.
    gtk_widget_set_size_request(form.frame, frame_width, frame_height);
    TailleMinimale(form.frame, 0, frame_height);
    // The last row's buttons would otherwise sit on the frame's bottom line, the widest row's
    // last field on its right-hand line.
    MargeInterieure(form.frame, kMargeCadre);
    gtk_container_add(GTK_CONTAINER(vBox), form.frame);

    form.rows = gtk_vbox_new(FALSE, 0);
    gtk_container_add(GTK_CONTAINER(form.frame), form.rows);
    return form;
}

namespace {

// Each side of a TailleMinimale, plus one: no data at all means no TailleMinimale.
constexpr const char* kLargeurMinimale = "clientmail-largeur-minimale";
constexpr const char* kHauteurMinimale = "clientmail-hauteur-minimale";
constexpr const char* kMarge = "clientmail-marge";

GtkRequisition Requise(GtkWidget* w) {
    GtkRequisition r{};
    gtk_widget_size_request(w, &r);
    return r;
}

GtkRequisition Besoin(GtkWidget* w);

// A requisition read along a box's direction and across it.
struct Mesure {
    int le_long, en_travers;
};
Mesure Selon(const GtkRequisition& r, bool horizontal) {
    return horizontal ? Mesure{r.width, r.height} : Mesure{r.height, r.width};
}

// A box gives each child its requisition and padding one after the other, however little room
// it has itself: only the padding after the last child (and the border after it) can go
// without anything being cut.
GtkRequisition BesoinBoite(GtkBox* box) {
    const GtkRequisition requise = Requise(GTK_WIDGET(box));
    if (box->homogeneous)
        return requise;
    const bool horizontal = GTK_IS_HBOX(box);
    Mesure besoin{0, 0};
    int apres =
        0; // after the last child so far: its padding, and what GTK gives it beyond its need
    bool premier = true;
    for (GList* l = box->children; l; l = l->next) {
        const auto* enfant = static_cast<GtkBoxChild*>(l->data);
        if (!gtk_widget_get_visible(enfant->widget))
            continue;
        if (enfant->pack == GTK_PACK_END)
            return requise; // laid from the other end: nothing of the box may go
        const Mesure b = Selon(Besoin(enfant->widget), horizontal);
        const Mesure r = Selon(Requise(enfant->widget), horizontal);
        // The one before is not the last: all of its size and padding count.
        const int espace = premier ? 0 : box->spacing;
        besoin.le_long += apres + espace + int(enfant->padding) + b.le_long;
        besoin.en_travers = MAX(besoin.en_travers, b.en_travers);
        apres = int(enfant->padding) + r.le_long - b.le_long;
        premier = false;
    }
    const int bord = int(gtk_container_get_border_width(GTK_CONTAINER(box)));
    besoin.le_long += bord;
    besoin.en_travers += 2 * bord;
    return horizontal ? GtkRequisition{besoin.le_long, besoin.en_travers}
                      : GtkRequisition{besoin.en_travers, besoin.le_long};
}

// A frame, a button, a window: its own edges around what its child needs, `marge` beyond it.
GtkRequisition BesoinAutour(GtkWidget* w, GtkWidget* enfant, int marge) {
    gint l = -1, h = -1;
    gtk_widget_get_size_request(w, &l, &h);
    // The edges, as the widget measures them without a request of its own.
    gtk_widget_set_size_request(w, -1, -1);
    const GtkRequisition bord = Requise(w);
    gtk_widget_set_size_request(w, l, h);
    const GtkRequisition r = Requise(enfant);
    const GtkRequisition b = Besoin(enfant);
    return GtkRequisition{MAX(l, bord.width - r.width + b.width + marge),
                          MAX(h, bord.height - r.height + b.height + marge)};
}

// What `w` needs to show all it holds: its requisition, less what boxes inside it may cut. A
// size request of its own is a floor, which its parent may exceed: what it holds counts.
GtkRequisition Besoin(GtkWidget* w) {
    const int marge = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), kMarge));
    if (GTK_IS_BOX(w)) {
        const GtkRequisition b = BesoinBoite(GTK_BOX(w));
        gint l = -1, h = -1;
        gtk_widget_get_size_request(w, &l, &h);
        return GtkRequisition{MAX(l, b.width + marge), MAX(h, b.height + marge)};
    }
    GtkWidget* enfant = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
    if (enfant && gtk_widget_get_visible(enfant))
        return BesoinAutour(w, enfant, marge);
    return Requise(w);
}

void AjusterTaille(GtkWidget* w) {
    const int largeur = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), kLargeurMinimale)) - 1;
    const int hauteur = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), kHauteurMinimale)) - 1;
    if (largeur < 0 || hauteur < 0)
        return;
    // A side without a floor keeps the request it has (none, or one fixed by the builder).
    gint l = -1, h = -1;
    gtk_widget_get_size_request(w, &l, &h);
    gtk_widget_set_size_request(w, largeur > 0 ? -1 : l, hauteur > 0 ? -1 : h);
    const GtkRequisition naturelle = Besoin(w);
    gtk_widget_set_size_request(w, largeur > 0 ? MAX(largeur, naturelle.width) : l,
                                hauteur > 0 ? MAX(hauteur, naturelle.height) : h);
}

void AjusterEnfants(GtkWidget* w, gpointer) {
    AjusterTailles(w);
}

} // namespace

void TailleMinimale(GtkWidget* w, int largeur, int hauteur) {
    g_object_set_data(G_OBJECT(w), kLargeurMinimale, GINT_TO_POINTER(MAX(largeur, 0) + 1));
    g_object_set_data(G_OBJECT(w), kHauteurMinimale, GINT_TO_POINTER(MAX(hauteur, 0) + 1));
    gint l = -1, h = -1;
    gtk_widget_get_size_request(w, &l, &h);
    gtk_widget_set_size_request(w, largeur > 0 ? largeur : l, hauteur > 0 ? hauteur : h);
}

void MargeInterieure(GtkWidget* w, int marge) {
    g_object_set_data(G_OBJECT(w), kMarge, GINT_TO_POINTER(marge));
}

void AjusterTailles(GtkWidget* racine) {
    if (GTK_IS_CONTAINER(racine))
        gtk_container_foreach(GTK_CONTAINER(racine), AjusterEnfants, nullptr);
    AjusterTaille(racine);
}

GtkWidget* LegendeFormulaire(const char* markup, int largeur, int hauteur) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(label), markup);
    TailleMinimale(label, largeur, hauteur);
    return label;
}

GtkWidget* AjouterRangee(const BoiteFormulaire& form) {
    GtkWidget* rangee = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(form.rows), rangee, FALSE, FALSE, 0);
    return rangee;
}

namespace {

int dialogues_ouverts = 0;
std::vector<std::function<void(bool)>>& suivis_modales() {
    static std::vector<std::function<void(bool)>> suivis;
    return suivis;
}

void dire_modales(bool en_cours) {
    // A copy: a listener may add another.
    const std::vector<std::function<void(bool)>> suivis = suivis_modales();
    for (const auto& suivi : suivis)
        suivi(en_cours);
}

} // namespace

gint LancerDialogue(GtkWidget* dialog) {
    // Cleared when a handler destroys the dialog during the run, so that it is destroyed here
    // only if it still exists.
    g_signal_connect(dialog, "destroy", G_CALLBACK(gtk_widget_destroyed), &dialog);
    ++dialogues_ouverts;
    dire_modales(true);
    const gint reponse = gtk_dialog_run(GTK_DIALOG(dialog));
    --dialogues_ouverts;
    if (dialog)
        gtk_widget_destroy(dialog);
    if (dialogues_ouverts == 0)
        dire_modales(false);
    return reponse;
}

int DialoguesOuverts() {
    return dialogues_ouverts;
}

void SuivreModales(std::function<void(bool en_cours)> suivi) {
    suivis_modales().push_back(std::move(suivi));
}

void ExecuterModale(GtkWidget* dialog) {
    // While the dialog is up only its own buttons push hints: the composer is behind its grab.
    const guint hints = NombreHints();
    gtk_widget_show_all(GTK_DIALOG(dialog)->vbox);
    AjusterTailles(dialog);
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
