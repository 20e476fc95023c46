// The "Connexion à <fournisseur>" window: its layout, the browser opened without blocking, the
// link to copy, the device code, the outcome of the sign-in.
#include "ConnexionOAuth.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>

#include "outils/affichage.h"
#include "outils/glib_ptr.h"
#include "variable.h"
#include "widgets_communs.h"

namespace {

// Width in pixels requested for each label made by Texte; long lines wrap to it, in a window that
// cannot be resized.
constexpr int kLargeurTexte = 440;

// What the window's handlers and the sign-in's callbacks share. The browser's launch may
// answer after the window is gone: it holds its own reference and finds `etat` cleared.
struct Fenetre {
    oauth::ReglagesClient reglages;
    GtkWidget* dialog = nullptr;
    GtkWidget* explication = nullptr;
    GtkWidget* rangee_code = nullptr; // "Code à saisir :", the code and its copy button
    GtkWidget* code = nullptr;
    GtkWidget* copier_code = nullptr;
    GtkWidget* legende_lien = nullptr;
    GtkWidget* lien = nullptr;
    GtkWidget* copier_lien = nullptr;
    GtkWidget* etat = nullptr; // what happened to the browser, or the sign-in
    GtkWidget* bouton_appareil = nullptr;
    std::unique_ptr<oauth::Connexion> connexion;
    std::unique_ptr<oauth::ConnexionAppareil> appareil;
    // Cancels a browser launch still pending when the window closes.
    Objet<GCancellable> ouverture{g_cancellable_new()};
    // Preset to a cancellation and overwritten by Finir, so closing the window without an answer
    // needs no code of its own.
    ConnexionObtenue obtenue;
};

GtkWidget* Texte(const std::string& texte) {
    GtkWidget* label = gtk_label_new(texte.c_str()); // plain text: names are not the program's
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    // An address longer than the line is cut where it must, not drawn past the window's edge,
    // and with no hyphen added: it would read as part of the address.
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    // The label takes its own reference on the list, so this one is released here; the list in
    // turn owns the attribute inserted into it.
    const std::unique_ptr<PangoAttrList, decltype(&pango_attr_list_unref)> attributs(
        pango_attr_list_new(), pango_attr_list_unref);
    pango_attr_list_insert(attributs.get(), pango_attr_insert_hyphens_new(FALSE));
    gtk_label_set_attributes(GTK_LABEL(label), attributs.get());
    gtk_widget_set_size_request(label, kLargeurTexte, -1);
    gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
    return label;
}

void Finir(const std::shared_ptr<Fenetre>& f, const oauth::BilanJetons& r, oauth::Jetons jetons) {
    f->obtenue.resultat = r;
    f->obtenue.jetons = std::move(jetons);
    if (f->dialog != nullptr) {
        gtk_dialog_response(GTK_DIALOG(f->dialog), GTK_RESPONSE_OK);
    }
}

void OnNavigateurOuvert(GObject*, GAsyncResult* res, gpointer data) {
    const std::shared_ptr<Fenetre> f = reprendre<Fenetre>(data);
    GError* e = nullptr;
    const gboolean ouvert = g_app_info_launch_default_for_uri_finish(res, &e);
    const Erreur erreur(e);
    if (f->etat == nullptr || f->connexion == nullptr) {
        return; // the window is gone, or the person chose another device
    }
    gtk_label_set_text(GTK_LABEL(f->etat),
                       ouvert ? "Le navigateur a été ouvert. Cette fenêtre se fermera seule "
                                "une fois la connexion acceptée."
                              : "Aucun navigateur n'a pu être ouvert : copiez le lien ci-dessus "
                                "dans un navigateur.");
}

// The browser is opened the asynchronous way: the synchronous call would freeze the window.
void OuvrirNavigateur(const std::shared_ptr<Fenetre>& f, const std::string& url) {
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, f->ouverture.get(),
                                            OnNavigateurOuvert, garder(f));
}

void OnBtnCopierLien(GtkButton*, gpointer data) {
    auto* f = static_cast<Fenetre*>(data);
    const gchar* lien = gtk_entry_get_text(GTK_ENTRY(f->lien));
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), lien, -1);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), lien, -1);
    gtk_label_set_text(GTK_LABEL(f->etat), f->appareil ? "Adresse copiée." : "Lien copié.");
}

void OnBtnCopierCode(GtkButton*, gpointer data) {
    auto* f = static_cast<Fenetre*>(data);
    const gchar* code = gtk_label_get_text(GTK_LABEL(f->code));
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), code, -1);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), code, -1);
    gtk_label_set_text(GTK_LABEL(f->etat), "Code copié.");
}

void MontrerCode(const std::shared_ptr<Fenetre>& f, const oauth::CodeAppareil& c) {
    const std::string explication =
        "Sur un appareil qui a un navigateur (un téléphone, un autre ordinateur), ouvrez "
        "l'adresse ci-dessous, saisissez ce code, puis connectez-vous au compte " +
        outils::texte_affichable(f->reglages.utilisateur, 64) + ".";
    gtk_label_set_text(GTK_LABEL(f->explication), explication.c_str());
    // The window is announced by what it now asks, no longer by the browser.
    NommerFenetre(f->dialog, gtk_window_get_title(GTK_WINDOW(f->dialog)), explication.c_str());
    const std::string code = outils::texte_affichable(c.code, 40);
    Chaine balisage(g_markup_printf_escaped("<big><b>%s</b></big>", code.c_str()));
    gtk_label_set_markup(GTK_LABEL(f->code), balisage.get());
    // Heard with the button the focus lands on: the code is what the person came for.
    atk_object_set_description(gtk_widget_get_accessible(f->copier_code),
                               ("Code à saisir : " + code).c_str());
    gtk_widget_show(f->rangee_code);
    // Unless the person moved elsewhere while the code was asked for.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(f->dialog));
    if (focus == nullptr || !gtk_widget_get_visible(focus) ||
        focus == gtk_dialog_get_widget_for_response(GTK_DIALOG(f->dialog), GTK_RESPONSE_CANCEL)) {
        gtk_widget_grab_focus(f->copier_code);
    }
    // The caption renames the field for assistive tools.
    gtk_label_set_text(GTK_LABEL(f->legende_lien), "Adresse où saisir le code :");
    gtk_button_set_label(GTK_BUTTON(f->copier_lien), "Copier l'adresse");
    gtk_entry_set_text(GTK_ENTRY(f->lien), c.adresse.c_str());
    const guint minutes = (c.duree_s + 59) / 60;
    gtk_label_set_text(GTK_LABEL(f->etat), ("Le code est valable " + std::to_string(minutes) +
                                            (minutes > 1 ? " minutes" : " minute") +
                                            ". Cette fenêtre se fermera seule.")
                                               .c_str());
}

void OnBtnAutreAppareil(GtkButton* bouton, gpointer data) {
    const std::shared_ptr<Fenetre> f = emprunter<Fenetre>(data);
    f->connexion.reset(); // the browser's page would no longer lead anywhere
    // The focus leaves the button before it is hidden: a hidden focus takes no key, and Tab
    // would start again from the window's first field. Annuler until the code is there.
    gtk_widget_grab_focus(
        gtk_dialog_get_widget_for_response(GTK_DIALOG(f->dialog), GTK_RESPONSE_CANCEL));
    // Its alignment too: left up, empty, it would still take a line of the window.
    gtk_widget_hide(gtk_widget_get_parent(GTK_WIDGET(bouton)));
    NommerFenetre(f->dialog, gtk_window_get_title(GTK_WINDOW(f->dialog)),
                  "Connexion au compte depuis un autre appareil, avec un code");
    gtk_label_set_text(GTK_LABEL(f->etat),
                       ("Demande d'un code à " + f->reglages.fournisseur.nom + "…").c_str());
    std::weak_ptr<Fenetre> faible = f;
    f->appareil = oauth::ConnexionAppareil::demarrer(
        f->reglages,
        [faible](const oauth::CodeAppareil& c) {
            if (auto p = faible.lock()) {
                MontrerCode(p, c);
            }
        },
        [faible](const oauth::BilanJetons& r, oauth::Jetons j) {
            if (auto p = faible.lock()) {
                Finir(p, r, std::move(j));
            }
        });
}

void Construire(const std::shared_ptr<Fenetre>& f, const std::string& raison) {
    const std::string& nom = f->reglages.fournisseur.nom;
    const std::string titre = "Connexion à " + outils::texte_affichable(nom, 40);
    f->dialog =
        gtk_dialog_new_with_buttons(titre.c_str(), GTK_WINDOW(window),
                                    GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_NO_SEPARATOR),
                                    "Annuler", GTK_RESPONSE_CANCEL, nullptr);
    NommerFenetre(f->dialog, titre, "Connexion au compte dans le navigateur");
    gtk_window_set_resizable(GTK_WINDOW(f->dialog), FALSE);
    gtk_window_set_position(GTK_WINDOW(f->dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    GtkWidget* vBox = ColonneAuthentification(GTK_DIALOG(f->dialog));

    if (!raison.empty()) {
        gtk_box_pack_start(GTK_BOX(vBox), Texte(outils::texte_affichable(raison, 300)), FALSE,
                           FALSE, 0);
    }
    f->explication = Texte(
        "Pour envoyer avec le compte " + outils::texte_affichable(f->reglages.utilisateur, 64) +
        ", clientmail ouvre la page de connexion de " + nom +
        " dans votre navigateur : connectez-vous, puis autorisez clientmail à envoyer du "
        "courrier.");
    gtk_box_pack_start(GTK_BOX(vBox), f->explication, FALSE, FALSE, 0);

    // Shown once the device grant has a code.
    f->rangee_code = gtk_hbox_new(FALSE, 6);
    gtk_box_pack_start(GTK_BOX(vBox), f->rangee_code, FALSE, FALSE, 0);
    GtkWidget* legende_code = gtk_label_new("Code à saisir :");
    gtk_box_pack_start(GTK_BOX(f->rangee_code), legende_code, FALSE, FALSE, 0);
    f->code = gtk_label_new(nullptr);
    gtk_label_set_selectable(GTK_LABEL(f->code), TRUE);
    gtk_box_pack_start(GTK_BOX(f->rangee_code), f->code, FALSE, FALSE, 0);
    // The code keeps its own text as its name (that is what is read out and copied); the
    // caption says what it is.
    LierTexte(legende_code, f->code);
    f->copier_code = gtk_button_new_with_label("Copier le code");
    g_signal_connect(f->copier_code, "clicked", G_CALLBACK(OnBtnCopierCode), f.get());
    // At the row's end, under "Copier le lien": apart from the code, which reads better alone.
    gtk_box_pack_end(GTK_BOX(f->rangee_code), f->copier_code, FALSE, FALSE, 0);

    // The link has a caption of its own: a screen reader names the field by it.
    f->legende_lien = Texte("Lien de la page de connexion :");
    gtk_box_pack_start(GTK_BOX(vBox), f->legende_lien, FALSE, FALSE, 0);
    GtkWidget* rangee = gtk_hbox_new(FALSE, 6);
    gtk_box_pack_start(GTK_BOX(vBox), rangee, FALSE, FALSE, 0);
    f->lien = gtk_entry_new();
    gtk_editable_set_editable(GTK_EDITABLE(f->lien), FALSE);
    gtk_box_pack_start(GTK_BOX(rangee), f->lien, TRUE, TRUE, 0);
    LierLegende(f->legende_lien, f->lien);
    f->copier_lien = gtk_button_new_with_label("Copier le lien");
    g_signal_connect(f->copier_lien, "clicked", G_CALLBACK(OnBtnCopierLien), f.get());
    gtk_box_pack_start(GTK_BOX(rangee), f->copier_lien, FALSE, FALSE, 0);
    // Not the read-only field: its cursor would look like a place to type.
    gtk_widget_grab_focus(f->copier_lien);

    f->etat = Texte("Ouverture du navigateur…");
    gtk_box_pack_start(GTK_BOX(vBox), f->etat, FALSE, FALSE, 0);
    if (!f->reglages.fournisseur.appareil.empty()) {
        f->bouton_appareil = gtk_button_new_with_label(
            "Pas de navigateur ici ? Se connecter depuis un autre appareil");
        g_signal_connect_data(f->bouton_appareil, "clicked", G_CALLBACK(OnBtnAutreAppareil),
                              garder(f), lacher_fermeture<Fenetre>, GConnectFlags(0));
        GtkWidget* aligne = gtk_alignment_new(0.0, 0.5, 0.0, 0.0);
        gtk_container_add(GTK_CONTAINER(aligne), f->bouton_appareil);
        gtk_box_pack_start(GTK_BOX(vBox), aligne, FALSE, FALSE, 0);
    }
    gtk_widget_show_all(GTK_DIALOG(f->dialog)->vbox);
    gtk_widget_hide(f->rangee_code);
}

} // namespace

ConnexionObtenue ConnexionOAuth(const oauth::ReglagesClient& reglages, const std::string& raison,
                                bool prendre_focus) {
    auto f = std::make_shared<Fenetre>();
    f->reglages = reglages;
    f->obtenue.resultat = {oauth::IssueJetons::Annule, "Connexion annulée."};
    Construire(f, raison);

    std::weak_ptr<Fenetre> faible = f;
    std::string erreur;
    f->connexion = oauth::Connexion::demarrer(
        reglages, [f](const std::string& url) { OuvrirNavigateur(f, url); },
        [faible](const oauth::BilanJetons& r, oauth::Jetons j) {
            if (auto p = faible.lock()) {
                Finir(p, r, std::move(j));
            }
        },
        erreur);
    if (!f->connexion) {
        gtk_widget_destroy(f->dialog);
        f->dialog = nullptr;
        return {{oauth::IssueJetons::Refus, erreur}, oauth::Jetons()};
    }
    gtk_entry_set_text(GTK_ENTRY(f->lien), f->connexion->url().c_str());

    g_signal_connect(f->dialog, "destroy", G_CALLBACK(gtk_widget_destroyed), &f->dialog);
    gtk_window_set_focus_on_map(GTK_WINDOW(f->dialog), prendre_focus);
    LancerDialogue(f->dialog);
    // Nothing of the sign-in outlives its window: no listener, no timer, no late answer.
    f->etat = nullptr;
    f->connexion.reset();
    f->appareil.reset();
    g_cancellable_cancel(f->ouverture.get());
    return std::move(f->obtenue);
}
