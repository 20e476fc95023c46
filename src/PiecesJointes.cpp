// The composer's attached files: chosen with a file chooser or dropped on the window, shown
// as name and size with a button that removes each, the total, a note past 20 MB.
#include "PiecesJointes.h"

#include "StatusBar.h"
#include "brouillon.h"
#include "outils/glib_ptr.h"
#include "variable.h"
#include "widgets_communs.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>

namespace {

struct EtatPieces {
    std::vector<message::PieceJointe> pieces;
    GtkWidget* liste = nullptr; // the files' boxes
    GtkWidget* total = nullptr;
    GtkWidget* note = nullptr;
};
EtatPieces etat;

constexpr std::uint64_t kSeuilNote = 20000000; // providers often refuse more

std::string Taille(std::uint64_t octets) {
    const Chaine texte(g_format_size(octets));
    return texte.get();
}

void Actualiser();

void OnRetirer(GtkButton* bouton, gpointer) {
    const std::string chemin =
        static_cast<const char*>(g_object_get_data(G_OBJECT(bouton), "chemin"));
    auto& p = etat.pieces;
    p.erase(std::remove_if(p.begin(), p.end(),
                           [&](const message::PieceJointe& x) { return x.chemin == chemin; }),
            p.end());
    Actualiser();
    PiecesJointesModifiees();
}

bool DejaJointe(const std::string& chemin) {
    return std::any_of(etat.pieces.begin(), etat.pieces.end(),
                       [&](const message::PieceJointe& p) { return p.chemin == chemin; });
}

void Actualiser() {
    GList* enfants = gtk_container_get_children(GTK_CONTAINER(etat.liste));
    for (GList* e = enfants; e != nullptr; e = e->next) {
        gtk_widget_destroy(GTK_WIDGET(e->data));
    }
    g_list_free(enfants);
    std::uint64_t total = 0;
    for (const message::PieceJointe& p : etat.pieces) {
        total += p.taille;
        GtkWidget* boite = gtk_hbox_new(FALSE, 2);
        const std::string texte = p.nom + " (" + Taille(p.taille) + ")";
        gtk_box_pack_start(GTK_BOX(boite), gtk_label_new(texte.c_str()), FALSE, FALSE, 0);
        GtkWidget* retirer = gtk_button_new();
        gtk_button_set_relief(GTK_BUTTON(retirer), GTK_RELIEF_NONE);
        gtk_container_add(GTK_CONTAINER(retirer),
                          gtk_image_new_from_stock(GTK_STOCK_REMOVE, GTK_ICON_SIZE_MENU));
        const std::string nom_accessible = "Retirer " + p.nom;
        gtk_widget_set_tooltip_text(retirer, nom_accessible.c_str());
        atk_object_set_name(gtk_widget_get_accessible(retirer), nom_accessible.c_str());
        g_object_set_data_full(G_OBJECT(retirer), "chemin", g_strdup(p.chemin.c_str()), g_free);
        g_signal_connect(retirer, "clicked", G_CALLBACK(OnRetirer), nullptr);
        gtk_box_pack_start(GTK_BOX(boite), retirer, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(etat.liste), boite, FALSE, FALSE, 4);
    }
    gtk_widget_show_all(etat.liste);
    const std::string texte = etat.pieces.empty() ? std::string() : "Total : " + Taille(total);
    gtk_label_set_text(GTK_LABEL(etat.total), texte.c_str());
    gtk_widget_set_visible(etat.note, total > kSeuilNote);
}

} // namespace

void ChoisirFichiers() {
    GtkWidget* dialogue = gtk_file_chooser_dialog_new(
        "Joindre un fichier", GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_OPEN, GTK_STOCK_CANCEL,
        GTK_RESPONSE_CANCEL, "_Joindre", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialogue), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialogue), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialogue), GTK_RESPONSE_ACCEPT);
    std::vector<std::string> chemins;
    // Read at the answer, while the chooser is whole: LancerDialogue destroys it, and a
    // destroyed chooser names no file.
    g_signal_connect(dialogue, "response", G_CALLBACK(+[](GtkDialog* d, gint reponse, gpointer p) {
                         if (reponse != GTK_RESPONSE_ACCEPT) {
                             return;
                         }
                         auto* choisis = static_cast<std::vector<std::string>*>(p);
                         GSList* fichiers = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         for (GSList* f = fichiers; f != nullptr; f = f->next) {
                             choisis->emplace_back(static_cast<const char*>(f->data));
                             g_free(f->data);
                         }
                         g_slist_free(fichiers);
                     }),
                     &chemins);
    LancerDialogue(dialogue);
    JoindreFichiers(chemins);
}

namespace {

void OnJoindre(GtkButton*, gpointer) {
    ChoisirFichiers();
}

void OnDepot(GtkWidget*, GdkDragContext* contexte, gint, gint, GtkSelectionData* donnees, guint,
             guint instant, gpointer) {
    std::vector<std::string> chemins;
    gchar** uris = gtk_selection_data_get_uris(donnees);
    for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
        Chaine chemin(g_filename_from_uri(*u, nullptr, nullptr));
        if (chemin) {
            chemins.emplace_back(chemin.get());
        }
    }
    g_strfreev(uris);
    gtk_drag_finish(contexte, !chemins.empty(), FALSE, instant);
    JoindreFichiers(chemins);
}

} // namespace

GtkWidget* RangeePiecesJointes(GtkWidget* fenetre) {
    GtkWidget* rangee = gtk_hbox_new(FALSE, 6);
    GtkWidget* bouton = gtk_button_new_with_mnemonic("_Joindre un fichier…");
    gtk_box_pack_start(GTK_BOX(rangee), bouton, FALSE, FALSE, 0);
    etat.liste = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(rangee), etat.liste, FALSE, FALSE, 0);
    etat.total = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(rangee), etat.total, FALSE, FALSE, 0);
    etat.note = gtk_label_new("Plus de 20 Mo : beaucoup de fournisseurs refusent les messages "
                              "aussi gros.");
    gtk_widget_set_no_show_all(etat.note, TRUE);
    gtk_box_pack_start(GTK_BOX(rangee), etat.note, FALSE, FALSE, 0);
    g_signal_connect(bouton, "clicked", G_CALLBACK(OnJoindre), nullptr);
    g_signal_connect(bouton, "enter", G_CALLBACK(OnBtnJoindre), ContextData(iContextId1));
    g_signal_connect(bouton, "leave", G_CALLBACK(ClearStatus), ContextData(iContextId1));
    // Ctrl+J only: the menus' function keys stay unbound.
    GtkAccelGroup* raccourcis = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(fenetre), raccourcis);
    gtk_widget_add_accelerator(bouton, "clicked", raccourcis, GDK_j, GDK_CONTROL_MASK,
                               GTK_ACCEL_VISIBLE);
    g_object_unref(raccourcis);
    static const GtkTargetEntry cibles[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_dest_set(fenetre, GTK_DEST_DEFAULT_ALL, cibles, 1, GDK_ACTION_COPY);
    g_signal_connect(fenetre, "drag-data-received", G_CALLBACK(OnDepot), nullptr);
    return rangee;
}

void JoindreFichiers(const std::vector<std::string>& chemins) {
    std::string refus;
    const std::size_t avant = etat.pieces.size();
    for (const std::string& chemin : chemins) {
        message::PieceJointe piece;
        std::string raison;
        if (DejaJointe(chemin)) {
            const Chaine nom(g_filename_display_basename(chemin.c_str()));
            raison = std::string("« ") + nom.get() + " » est déjà joint.";
        } else if (message::examiner_piece(chemin, piece, raison)) {
            etat.pieces.push_back(std::move(piece));
            continue;
        }
        refus += (refus.empty() ? "" : "\n") + raison;
    }
    Actualiser();
    if (etat.pieces.size() != avant) {
        PiecesJointesModifiees();
    }
    if (!refus.empty()) {
        GtkWidget* d =
            gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                   GTK_BUTTONS_OK, "%s", "Fichier non joint.");
        gtk_window_set_title(GTK_WINDOW(d), "Fichier non joint");
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", refus.c_str());
        LancerDialogue(d);
    }
}

std::vector<message::PieceJointe> PiecesJointes() {
    return etat.pieces;
}

std::vector<std::string> CheminsJoints() {
    std::vector<std::string> chemins;
    chemins.reserve(etat.pieces.size());
    for (const message::PieceJointe& p : etat.pieces) {
        chemins.push_back(p.chemin);
    }
    return chemins;
}

void RemettrePieces(std::vector<message::PieceJointe> pieces) {
    for (message::PieceJointe& p : pieces) {
        if (!DejaJointe(p.chemin)) {
            etat.pieces.push_back(std::move(p));
        }
    }
    Actualiser();
}

bool PieceJointeOubliee(const std::string& objet, GtkTextBuffer* corps) {
    if (!etat.pieces.empty()) {
        return false;
    }
    // The body's first 64 Ki characters, where a mention of a file is: the whole of a very long
    // body copied and searched here would hold the window (the send copies it in slices).
    constexpr gint kCaracteresLus = 64 * 1024;
    GtkTextIter debut, fin;
    gtk_text_buffer_get_start_iter(corps, &debut);
    gtk_text_buffer_get_iter_at_offset(corps, &fin, kCaracteresLus);
    const Chaine texte(gtk_text_buffer_get_text(corps, &debut, &fin, TRUE));
    if (!message::mentionne_piece_jointe(objet) && !message::mentionne_piece_jointe(texte.get())) {
        return false;
    }
    GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL,
                                          GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                          "Le message parle d'une pièce jointe, mais aucun "
                                          "fichier n'est joint.");
    gtk_window_set_title(GTK_WINDOW(d), "Pièce jointe oubliée ?");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s",
                                             "Joignez le fichier avant d'envoyer, ou envoyez le "
                                             "message tel quel.");
    gtk_dialog_add_button(GTK_DIALOG(d), "Envoyer _sans pièce jointe", GTK_RESPONSE_NO);
    GtkWidget* joindre =
        gtk_dialog_add_button(GTK_DIALOG(d), "_Joindre un fichier…", GTK_RESPONSE_YES);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_YES);
    gtk_widget_grab_focus(joindre); // the safe answer
    const gint reponse = LancerDialogue(d);
    if (reponse == GTK_RESPONSE_NO) {
        return false;
    }
    if (reponse == GTK_RESPONSE_YES) {
        ChoisirFichiers();
    }
    return true;
}
