// The window "Messages envoyés…": the record of sent messages, newest first, with what became
// of each copy in the provider's folder of sent messages; "Réutiliser" puts a message's
// recipient, subject and text back in the composer, "Réessayer la copie" makes a failed copy
// again.
#include "MessagesEnvoyes.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "StatusBar.h"
#include "copie_envoyes.h"
#include "envoyes/liste.h"
#include "envoyes/maildir.h"
#include "outils/glib_ptr.h"
#include "variable.h"
#include "widgets_communs.h"

namespace {

enum Colonne { kDate, kDestinataire, kObjet, kCopie, kChemin, kReessayable, kNombreColonnes };
enum Reponse { kReessayer = 1, kReutiliser = 2 };

// The open window's list, to refresh when a copy tried again ends (nullptr when closed).
GtkTreeView* vue_ouverte = nullptr;

std::string date_lisible(std::time_t t) {
    if (t == 0) {
        return "—";
    }
    GDateTime* d = g_date_time_new_from_unix_local(t);
    const Chaine texte(g_date_time_format(d, "%d/%m/%Y %H:%M"));
    g_date_time_unref(d);
    return texte ? texte.get() : "—";
}

std::string etat_lisible(const envoyes::Envoye& e) {
    switch (e.etat) {
    case envoyes::EtatCopie::Faite:
        return "Faite" + (e.detail.empty() ? std::string() : " (« " + e.detail + " »)");
    case envoyes::EtatCopie::Fournisseur:
        return "Rangée par le fournisseur";
    case envoyes::EtatCopie::EnCours:
        return "En cours…";
    case envoyes::EtatCopie::Echec:
        return "Échec : " + e.detail;
    case envoyes::EtatCopie::Aucune:
        break;
    }
    return "Aucune";
}

// Row `it` of `liste` showing `e`.
void poser(GtkListStore* liste, GtkTreeIter* it, envoyes::Envoye& e) {
    // Under way for the state file, yet no copy of this run makes it: an earlier run ended
    // in its middle (killed, or its machine stopped). It may be tried again.
    if (e.etat == envoyes::EtatCopie::EnCours && !CopieEnCoursDe(e.message_id)) {
        e.etat = envoyes::EtatCopie::Echec;
        e.detail = kCopieInterrompue;
    }
    gtk_list_store_set(liste, it, kDate, date_lisible(e.date).c_str(), kDestinataire,
                       e.destinataire.c_str(), kObjet, e.objet.c_str(), kCopie,
                       etat_lisible(e).c_str(), kChemin, e.chemin.c_str(), kReessayable,
                       e.etat == envoyes::EtatCopie::Echec, -1);
}

// The rows of `liste` from the record read in a worker. When they show the same messages in
// the same order (a copy's state changed), each is updated where it is: the selection, the
// keyboard's place and the scrolling stay. True when the rows were made anew.
bool remplir(GtkListStore* liste, std::vector<envoyes::Envoye>& envoyes) {
    GtkTreeModel* modele = GTK_TREE_MODEL(liste);
    bool memes =
        gtk_tree_model_iter_n_children(modele, nullptr) == static_cast<gint>(envoyes.size());
    GtkTreeIter it;
    bool encore = gtk_tree_model_get_iter_first(modele, &it);
    for (std::size_t i = 0; memes && encore && i < envoyes.size();
         ++i, encore = gtk_tree_model_iter_next(modele, &it)) {
        gchar* c = nullptr;
        gtk_tree_model_get(modele, &it, kChemin, &c, -1);
        const Chaine garde(c);
        memes = c != nullptr && envoyes[i].chemin == c;
    }
    if (memes) {
        encore = gtk_tree_model_get_iter_first(modele, &it);
        for (std::size_t i = 0; encore; ++i, encore = gtk_tree_model_iter_next(modele, &it)) {
            poser(liste, &it, envoyes[i]);
        }
        return false;
    }
    gtk_list_store_clear(liste);
    for (envoyes::Envoye& e : envoyes) {
        gtk_list_store_append(liste, &it);
        poser(liste, &it, e);
    }
    return true;
}

// The selected message's file, and whether its copy may be tried again.
bool selection(GtkTreeView* vue, std::string& chemin, gboolean& reessayable) {
    GtkTreeModel* modele = nullptr;
    GtkTreeIter it;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(vue), &modele, &it)) {
        return false;
    }
    gchar* c = nullptr;
    gtk_tree_model_get(modele, &it, kChemin, &c, kReessayable, &reessayable, -1);
    const Chaine garde(c);
    chemin = c != nullptr ? c : "";
    return !chemin.empty(); // the row "Chargement…" is no message
}

// The open window's parts that the reading of the record fills in.
struct Chargement {
    GtkWidget* dialog = nullptr;
    GtkWidget* aucun = nullptr; // "Aucun message envoyé pour l'instant."
    Objet<GCancellable> annulation;
    bool premier = true; // the first reading: the newest message gets selected
};
Chargement chargement;

// The record read, `vue_ouverte`'s list made from it; the message selected stays so, for the
// keyboard and the buttons (the newest, the first time).
void sur_lecture(std::vector<envoyes::Envoye> envoyes) {
    GtkTreeView* vue = vue_ouverte;
    GtkTreeSelection* sel = gtk_tree_view_get_selection(vue);
    std::string choisi;
    gboolean reessayable = FALSE;
    const bool selectionne = selection(vue, choisi, reessayable);
    GtkTreeModel* modele = gtk_tree_view_get_model(vue);
    gtk_widget_set_visible(chargement.aucun, envoyes.empty());
    if (remplir(GTK_LIST_STORE(modele), envoyes)) {
        GtkTreeIter it;
        bool trouve = false;
        for (bool encore = selectionne && gtk_tree_model_get_iter_first(modele, &it);
             encore && !trouve; encore = !trouve && gtk_tree_model_iter_next(modele, &it)) {
            gchar* c = nullptr;
            gtk_tree_model_get(modele, &it, kChemin, &c, -1);
            const Chaine garde(c);
            trouve = c != nullptr && choisi == c;
        }
        if (!trouve && chargement.premier) {
            trouve = gtk_tree_model_get_iter_first(modele, &it);
        }
        // Selected, not made the cursor: gtk_tree_view_set_cursor() measures every row at
        // once (40 ms for 2000), and the keys start from the selected row without it.
        if (trouve) {
            gtk_tree_selection_select_iter(sel, &it);
        }
    }
    chargement.premier = false;
    g_signal_emit_by_name(sel, "changed"); // a state that changed in place: the buttons follow
    g_object_set_data(G_OBJECT(chargement.dialog), "chargement", nullptr);
}

// The record read again in a worker (its files may be many, and large); the rows shown stay
// until it is done. A reading still under way is dropped for the new one.
void rafraichir() {
    if (vue_ouverte == nullptr) {
        return;
    }
    if (chargement.annulation) {
        g_cancellable_cancel(chargement.annulation.get());
    }
    chargement.annulation.reset(g_cancellable_new());
    g_object_set_data(G_OBJECT(chargement.dialog), "chargement", GINT_TO_POINTER(1));
    envoyes::lire_en_fond(envoyes::dossier_par_defaut(), envoyes::fichier_etats_par_defaut(),
                          chargement.annulation.get(), sur_lecture);
}

void sur_selection(GtkTreeSelection* sel, gpointer dialog) {
    std::string chemin;
    gboolean reessayable = FALSE;
    const bool choisi = selection(gtk_tree_selection_get_tree_view(sel), chemin, reessayable);
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), kReutiliser, choisi);
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), kReessayer, choisi && reessayable);
}

// "Réutiliser": the message read in a worker (it may be tens of MiB), then put in the
// composer. A second one drops the first.
void reutiliser(const std::string& chemin) {
    static Objet<GCancellable> annulation;
    if (annulation) {
        g_cancellable_cancel(annulation.get());
    }
    annulation.reset(g_cancellable_new());
    envoyes::brouillon_en_fond(chemin, annulation.get(), [](std::optional<message::Champs> b) {
        if (!b) {
            AnnoncerStatut("Ce message envoyé n'a pas pu être relu : il n'est pas remis dans la "
                           "fenêtre de rédaction.");
            return;
        }
        gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), b->destinataire.c_str());
        gtk_entry_set_text(GTK_ENTRY(recup_objet.widget()), b->objet.c_str());
        if (docs.actif != nullptr && docs.actif->sujetSaisie != nullptr) {
            GtkTextBuffer* corps = gtk_text_view_get_buffer(GTK_TEXT_VIEW(docs.actif->sujetSaisie));
            gtk_text_buffer_set_text(corps, b->corps.c_str(), static_cast<gint>(b->corps.size()));
        }
    });
}

// What the window's handlers share: the list's view, and the message chosen when it closes.
struct Fenetre {
    GtkWidget* vue = nullptr;
    std::string chemin;
};

// "Réessayer la copie" keeps the window open: the run goes on. Any other answer notes the
// message chosen, before the run ends and the list goes with the window.
void sur_reponse(GtkDialog* dialog, gint reponse, gpointer donnees) {
    auto* f = static_cast<Fenetre*>(donnees);
    gboolean reessayable = FALSE;
    const bool choisi = selection(GTK_TREE_VIEW(f->vue), f->chemin, reessayable);
    if (reponse != kReessayer) {
        return;
    }
    g_signal_stop_emission_by_name(dialog, "response");
    if (choisi && reessayable) {
        gtk_dialog_set_response_sensitive(dialog, kReessayer, FALSE);
        ReessayerCopie(f->chemin, rafraichir);
    }
}

// Return or a double click on a message: "Réutiliser".
void sur_activation(GtkTreeView* vue, GtkTreePath*, GtkTreeViewColumn*, gpointer dialog) {
    std::string chemin;
    gboolean reessayable = FALSE;
    if (selection(vue, chemin, reessayable)) { // not the row "Chargement…"
        gtk_dialog_response(GTK_DIALOG(dialog), kReutiliser);
    }
}

// The width `texte` takes in the list's font, with a cell's padding: what a column needs to show
// it whole, at this display's text size.
int largeur_de(GtkWidget* vue, const char* texte) {
    PangoLayout* mise_en_page = gtk_widget_create_pango_layout(vue, texte);
    int largeur = 0;
    pango_layout_get_pixel_size(mise_en_page, &largeur, nullptr);
    g_object_unref(mise_en_page);
    return largeur + 16;
}

// The list's columns, each wide enough for what it usually holds; `largeur` is their sum.
GtkWidget* Colonnes(GtkListStore* liste, int& largeur) {
    GtkWidget* vue = gtk_tree_view_new_with_model(GTK_TREE_MODEL(liste));
    const struct {
        const char* titre;
        int colonne;
        const char* exemple; // shown whole
    } colonnes[] = {{"Date", kDate, "00/00/0000 00:00"},
                    {"Destinataire", kDestinataire, "marie.dupont@example.org"},
                    {"Objet", kObjet, "Compte rendu de la réunion"},
                    {"Copie dans « Envoyés »", kCopie, "Faite (« Éléments envoyés »)"}};
    largeur = 0;
    for (const auto& c : colonnes) {
        GtkCellRenderer* rendu = gtk_cell_renderer_text_new();
        g_object_set(rendu, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
        GtkTreeViewColumn* col =
            gtk_tree_view_column_new_with_attributes(c.titre, rendu, "text", c.colonne, nullptr);
        gtk_tree_view_column_set_resizable(col, TRUE);
        gtk_tree_view_column_set_expand(col, c.colonne == kObjet || c.colonne == kCopie);
        const int minimum = largeur_de(vue, c.exemple);
        gtk_tree_view_column_set_min_width(col, minimum);
        largeur += minimum;
        gtk_tree_view_append_column(GTK_TREE_VIEW(vue), col);
    }
    gtk_tree_view_set_search_column(GTK_TREE_VIEW(vue), kObjet);
    gtk_tree_view_set_tooltip_column(GTK_TREE_VIEW(vue), kCopie); // a cause cut short, whole
    return vue;
}

} // namespace

void MessagesEnvoyes(GtkMenuItem*, gpointer) {
    GtkWidget* dialog = gtk_dialog_new_with_buttons(
        "Messages envoyés", GTK_WINDOW(window),
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_NO_SEPARATOR), "_Fermer", GTK_RESPONSE_CLOSE,
        "Réessayer la _copie", kReessayer, "_Réutiliser", kReutiliser, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kReutiliser);
    GtkWidget* contenu = GTK_DIALOG(dialog)->vbox;
    GtkWidget* boite = gtk_vbox_new(FALSE, 6);
    gtk_container_set_border_width(GTK_CONTAINER(boite), 10);
    gtk_box_pack_start(GTK_BOX(contenu), boite, TRUE, TRUE, 0);

    GtkListStore* liste =
        gtk_list_store_new(kNombreColonnes, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                           G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN);
    GtkTreeIter en_cours; // until the record is read
    gtk_list_store_append(liste, &en_cours);
    gtk_list_store_set(liste, &en_cours, kObjet, "Chargement…", kChemin, "", kReessayable, FALSE,
                       -1);
    GtkWidget* legende = gtk_label_new_with_mnemonic("_Messages envoyés, du plus récent :");
    gtk_misc_set_alignment(GTK_MISC(legende), 0, 0.5);
    gtk_box_pack_start(GTK_BOX(boite), legende, FALSE, FALSE, 0);
    GtkWidget* aucun = gtk_label_new("Aucun message envoyé pour l'instant.");
    gtk_misc_set_alignment(GTK_MISC(aucun), 0, 0.5);
    gtk_box_pack_start(GTK_BOX(boite), aucun, FALSE, FALSE, 0);
    gtk_widget_set_no_show_all(aucun, TRUE); // shown once the record is read, if empty

    int largeur = 0;
    GtkWidget* vue = Colonnes(liste, largeur);
    // Room for the columns, the borders and a scroll bar, at any text size.
    gtk_window_set_default_size(GTK_WINDOW(dialog), MAX(760, largeur + 60), 420);
    g_object_unref(liste); // the view holds it
    GtkWidget* defilement = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(defilement), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(defilement), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(defilement), vue);
    gtk_box_pack_start(GTK_BOX(boite), defilement, TRUE, TRUE, 0);
    gtk_label_set_mnemonic_widget(GTK_LABEL(legende), vue);
    LierLegende(legende, vue);
    NommerFenetre(dialog, "Messages envoyés",
                  "Les messages envoyés, et leur copie dans le dossier « Envoyés » du compte");

    Fenetre fenetre;
    fenetre.vue = vue;
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(vue));
    g_signal_connect(sel, "changed", G_CALLBACK(sur_selection), dialog);
    g_signal_connect(dialog, "response", G_CALLBACK(sur_reponse), &fenetre);
    g_signal_connect(vue, "row-activated", G_CALLBACK(sur_activation), dialog);
    sur_selection(sel, dialog);
    gtk_widget_grab_focus(vue);
    gtk_widget_show_all(contenu);
    vue_ouverte = GTK_TREE_VIEW(vue);
    chargement.dialog = dialog;
    chargement.aucun = aucun;
    chargement.premier = true;
    rafraichir();
    SurFinCopie(rafraichir);
    const gint reponse = LancerDialogue(dialog);
    SurFinCopie(nullptr);
    g_cancellable_cancel(chargement.annulation.get()); // its list goes with the window
    chargement = Chargement();
    vue_ouverte = nullptr;
    if (reponse == kReutiliser && !fenetre.chemin.empty()) {
        reutiliser(fenetre.chemin);
    }
}
