// The composer's attached files: chosen with a file chooser or dropped on the window, shown
// as name and size with a button that removes each, the total, a note past 20 MB.
#include "PiecesJointes.h"

#include "StatusBar.h"
#include "brouillon.h"
#include "outils/affichage.h"
#include "outils/glib_ptr.h"
#include "outils/texte.h"
#include "variable.h"
#include "widgets_communs.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>

namespace {

struct EtatPieces {
    std::vector<message::PieceJointe> pieces;
    GtkWidget* joindre = nullptr;    // "Joindre un fichier…"
    GtkWidget* defilement = nullptr; // what scrolls the files when there are many
    GtkWidget* liste = nullptr;      // the files' rows
    GtkWidget* total = nullptr;
    GtkWidget* note = nullptr;
};
EtatPieces etat;

constexpr std::uint64_t kSeuilNote = 20000000; // providers often refuse more
// Rows shown before the list scrolls: more would push the window past a screen's height.
constexpr int kRangeesVisibles = 3;
constexpr const char* kNote = "Plus de 20 Mo : beaucoup de fournisseurs refusent les messages "
                              "aussi gros.";

// A size as French writes it, whatever the session's numbers: "0 octet", "184,3 ko", "23,1 Mo".
std::string Taille(std::uint64_t octets) {
    if (octets < 1000)
        return std::to_string(octets) + (octets < 2 ? " octet" : " octets");
    if (octets < 1000000)
        return outils::en_mo(octets * 1000) + " ko";
    if (octets < 1000000000)
        return outils::en_mo(octets) + " Mo";
    return outils::en_mo(octets / 1000) + " Go";
}

std::uint64_t Total() {
    std::uint64_t total = 0;
    for (const message::PieceJointe& p : etat.pieces)
        total += p.taille;
    return total;
}

// What the row says of all the files, on the status bar: a screen reader says it.
std::string Bilan() {
    if (etat.pieces.empty())
        return "Aucune pièce jointe.";
    const std::size_t n = etat.pieces.size();
    return "Pièces jointes : " + std::to_string(n) + (n > 1 ? " fichiers, " : " fichier, ") +
           Taille(Total()) + " au total.";
}

constexpr std::size_t kSansFocus = std::size_t(-1);
void Actualiser(std::size_t focus);

void OnRetirer(GtkButton* bouton, gpointer) {
    const std::string chemin =
        static_cast<const char*>(g_object_get_data(G_OBJECT(bouton), "chemin"));
    auto& p = etat.pieces;
    const auto retiree = std::find_if(
        p.begin(), p.end(), [&](const message::PieceJointe& x) { return x.chemin == chemin; });
    if (retiree == p.end())
        return;
    const std::string nom = retiree->nom;
    const std::size_t rang = std::size_t(retiree - p.begin());
    const bool avait_focus = gtk_widget_is_focus(GTK_WIDGET(bouton));
    p.erase(retiree);
    // The row goes with its button: the keys go to the next file's button (else the previous
    // one's, else "Joindre un fichier…"), never nowhere.
    Actualiser(avait_focus ? rang : kSansFocus);
    AnnoncerStatut((outils::citer(nom) + " retiré. " + Bilan()).c_str());
    PiecesJointesModifiees();
}

// The same file as one attached, by whatever path it came.
bool DejaJointe(const message::PieceJointe& piece) {
    return std::any_of(etat.pieces.begin(), etat.pieces.end(), [&](const message::PieceJointe& p) {
        return p.chemin == piece.chemin ||
               (p.inode == piece.inode && p.peripherique == piece.peripherique);
    });
}

// A file's row: its name, its size, its remove button (in `retirer`).
GtkWidget* RangeeFichier(const message::PieceJointe& p, GtkWidget*& retirer) {
    GtkWidget* boite = gtk_hbox_new(FALSE, 6);
    // A long name gives up its middle, never the window's width; its tooltip holds it whole.
    // A file's name is outside text: what cannot be shown as it is shows as a symbol.
    const std::string montre = outils::texte_affichable(p.nom, 0, outils::Regle::Saisie);
    GtkWidget* nom = gtk_label_new(montre.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(nom), PANGO_ELLIPSIZE_MIDDLE);
    gtk_misc_set_alignment(GTK_MISC(nom), 0, 0.5);
    gtk_widget_set_tooltip_text(nom, montre.c_str());
    gtk_box_pack_start(GTK_BOX(boite), nom, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(boite), gtk_label_new(Taille(p.taille).c_str()), FALSE, FALSE, 0);
    retirer = BoutonMnemonique("Retirer"); // kept while an assistive tool presses it
    const std::string nom_accessible = "Retirer " + montre;
    gtk_widget_set_tooltip_text(retirer, nom_accessible.c_str());
    atk_object_set_name(gtk_widget_get_accessible(retirer), nom_accessible.c_str());
    g_object_set_data_full(G_OBJECT(retirer), "chemin", g_strdup(p.chemin.c_str()), g_free);
    g_signal_connect(retirer, "clicked", G_CALLBACK(OnRetirer), nullptr);
    gtk_box_pack_start(GTK_BOX(boite), retirer, FALSE, FALSE, 0);
    return boite;
}

// Builds the rows anew; unless `focus` is kSansFocus, the remove button of row `focus` (else the
// last row's, else "Joindre un fichier…") takes the keys.
void Actualiser(std::size_t focus) {
    GList* enfants = gtk_container_get_children(GTK_CONTAINER(etat.liste));
    for (GList* e = enfants; e != nullptr; e = e->next)
        gtk_widget_destroy(GTK_WIDGET(e->data));
    g_list_free(enfants);
    std::vector<GtkWidget*> boutons;
    for (const message::PieceJointe& p : etat.pieces) {
        GtkWidget* retirer = nullptr;
        gtk_box_pack_start(GTK_BOX(etat.liste), RangeeFichier(p, retirer), FALSE, FALSE, 0);
        boutons.push_back(retirer);
    }
    gtk_widget_show_all(etat.liste);
    // Up to a few rows as tall as they are; past that, that many and a scroll bar.
    const int n = int(etat.pieces.size());
    GtkRequisition besoin{};
    gtk_widget_size_request(etat.liste, &besoin);
    const bool defile = n > kRangeesVisibles;
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(etat.defilement), GTK_POLICY_NEVER,
                                   defile ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER);
    gtk_widget_set_size_request(etat.defilement, -1,
                                defile ? besoin.height * kRangeesVisibles / n : -1);
    gtk_widget_set_visible(etat.defilement, n > 0);
    gtk_label_set_text(GTK_LABEL(etat.total), n == 0 ? "" : ("Total : " + Taille(Total())).c_str());
    // Said as it comes, besides the total on the status bar.
    const bool note = Total() > kSeuilNote;
    if (note && !gtk_widget_get_visible(etat.note)) {
        FaireEntendre(etat.note); // before it shows: said once, as it comes
        gtk_widget_show(etat.note);
    } else if (!note) {
        gtk_widget_hide(etat.note);
    }
    if (focus != kSansFocus)
        gtk_widget_grab_focus(boutons.empty() ? etat.joindre
                                              : boutons[std::min(focus, boutons.size() - 1)]);
}

// Attaches what can be; returns the refusals, one a line, each naming its file.
std::string Joindre(const std::vector<std::string>& chemins) {
    const std::size_t avant = etat.pieces.size();
    std::string refus;
    for (const std::string& chemin : chemins) {
        message::PieceJointe piece;
        std::string raison;
        if (message::examiner_piece(chemin, piece, raison)) {
            if (!DejaJointe(piece)) {
                etat.pieces.push_back(std::move(piece));
                continue;
            }
            raison = outils::citer(piece.nom) + " est déjà joint.";
        }
        refus += (refus.empty() ? "" : "\n") + raison;
    }
    Actualiser(kSansFocus);
    if (etat.pieces.size() > avant) {
        AnnoncerStatut(Bilan().c_str());
        PiecesJointesModifiees();
    }
    return refus;
}

void DireRefus(const std::string& refus) {
    if (refus.empty())
        return;
    GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                          GTK_BUTTONS_OK, "%s", "Fichier non joint.");
    gtk_window_set_title(GTK_WINDOW(d), "Fichier non joint");
    NommerFenetre(d, "Fichier non joint", refus.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", refus.c_str());
    LancerDialogue(d);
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

GdkAtom ListeDUri() {
    return gdk_atom_intern_static_string("text/uri-list");
}

bool OffreDesFichiers(GdkDragContext* contexte) {
    for (GList* c = gdk_drag_context_list_targets(contexte); c != nullptr; c = c->next)
        if (GDK_POINTER_TO_ATOM(c->data) == ListeDUri())
            return true;
    return false;
}

// Files dragged over the window are taken, as a copy, wherever they are let go (a field's own
// handler would insert their paths as text); nothing is taken while a dialog is up.
gboolean OnSurvol(GtkWidget* w, GdkDragContext* contexte, gint, gint, guint instant, gpointer) {
    if (!OffreDesFichiers(contexte))
        return FALSE;
    g_signal_stop_emission_by_name(w, "drag-motion");
    gdk_drag_status(contexte, DialoguesOuverts() > 0 ? GdkDragAction(0) : GDK_ACTION_COPY, instant);
    return TRUE;
}

gboolean OnLacher(GtkWidget* w, GdkDragContext* contexte, gint, gint, guint instant, gpointer) {
    if (!OffreDesFichiers(contexte))
        return FALSE;
    g_signal_stop_emission_by_name(w, "drag-drop");
    if (DialoguesOuverts() > 0)
        gtk_drag_finish(contexte, FALSE, FALSE, instant);
    else
        gtk_drag_get_data(w, contexte, ListeDUri(), instant);
    return TRUE;
}

void OnDepot(GtkWidget* w, GdkDragContext* contexte, gint, gint, GtkSelectionData* donnees, guint,
             guint instant, gpointer) {
    if (gtk_selection_data_get_target(donnees) != ListeDUri())
        return;
    g_signal_stop_emission_by_name(w, "drag-data-received");
    std::vector<std::string> chemins;
    gchar** uris = gtk_selection_data_get_uris(donnees);
    for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
        Chaine chemin(g_filename_from_uri(*u, nullptr, nullptr));
        if (chemin) {
            chemins.emplace_back(chemin.get());
        }
    }
    g_strfreev(uris);
    // The drag ends before any refusal is said: the other program is not kept waiting.
    const std::size_t avant = etat.pieces.size();
    const std::string refus = Joindre(chemins);
    gtk_drag_finish(contexte, etat.pieces.size() > avant, FALSE, instant);
    DireRefus(refus);
}

} // namespace

void PrendreLesFichiersDeposes(GtkWidget* w) {
    GtkTargetList* cibles = gtk_drag_dest_get_target_list(w);
    if (cibles) {
        // Among the field's own: GTK hands a drop's data only in a type its list has.
        gtk_target_list_add(cibles, ListeDUri(), 0, 0);
    } else {
        static const GtkTargetEntry liste[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
        gtk_drag_dest_set(w, GtkDestDefaults(0), liste, 1, GDK_ACTION_COPY);
    }
    g_signal_connect(w, "drag-motion", G_CALLBACK(OnSurvol), nullptr);
    g_signal_connect(w, "drag-drop", G_CALLBACK(OnLacher), nullptr);
    g_signal_connect(w, "drag-data-received", G_CALLBACK(OnDepot), nullptr);
}

GtkWidget* RangeePiecesJointes(GtkWidget* fenetre) {
    GtkWidget* rangee = gtk_vbox_new(FALSE, 4);
    GtkWidget* haut = gtk_hbox_new(FALSE, 12);
    gtk_box_pack_start(GTK_BOX(rangee), haut, FALSE, FALSE, 0);
    GtkWidget* bouton = gtk_button_new_with_mnemonic("_Joindre un fichier…");
    etat.joindre = bouton;
    gtk_box_pack_start(GTK_BOX(haut), bouton, FALSE, FALSE, 0);
    etat.total = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(haut), etat.total, FALSE, FALSE, 0);
    etat.liste = gtk_vbox_new(FALSE, 2);
    etat.defilement = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(etat.defilement), etat.liste);
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(gtk_bin_get_child(GTK_BIN(etat.defilement))),
                                 GTK_SHADOW_NONE);
    // The keys moving along the remove buttons bring each into view.
    gtk_container_set_focus_vadjustment(
        GTK_CONTAINER(etat.liste),
        gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(etat.defilement)));
    gtk_widget_set_no_show_all(etat.defilement, TRUE);
    gtk_box_pack_start(GTK_BOX(rangee), etat.defilement, FALSE, FALSE, 0);
    // Wrapped: on a screen with large text it would otherwise widen the window.
    etat.note = gtk_label_new(kNote);
    gtk_label_set_line_wrap(GTK_LABEL(etat.note), TRUE);
    gtk_misc_set_alignment(GTK_MISC(etat.note), 0, 0.5);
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
    PrendreLesFichiersDeposes(fenetre);
    return rangee;
}

void JoindreFichiers(const std::vector<std::string>& chemins) {
    DireRefus(Joindre(chemins));
}

std::vector<message::PieceJointe> PiecesJointes() {
    return etat.pieces;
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
    NommerFenetre(d, "Pièce jointe oubliée ?",
                  "Le message parle d'une pièce jointe, mais aucun fichier n'est joint.");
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
        if (!DejaJointe(p)) {
            etat.pieces.push_back(std::move(p));
        }
    }
    Actualiser(kSansFocus);
}
