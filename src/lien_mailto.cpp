// A mailto: link or an address from the command line read into the composer, with what was left
// out said.
#include "lien_mailto.h"

#include <gtk/gtk.h>

#include "StatusBar.h"
#include "outils/affichage.h"
#include "message/mailto.h"
#include "variable.h"

const char* const kDebutRefusLien = "Lien refusé : ";
const char* const kDebutNonRepris = "Non repris du lien : ";

namespace {

// Longest piece of the link quoted on the status bar (its tooltip shows the whole message).
constexpr std::size_t kCitationMax = 160;

std::string ListeNonRepris(const std::vector<std::string>& non_repris) {
    std::string texte;
    for (const std::string& element : non_repris)
        texte += (texte.empty() ? "" : " ; ") +
                 outils::texte_affichable(element, kCitationMax, outils::Regle::Saisie);
    return texte + ".";
}

} // namespace

bool OuvrirLien(const std::string& argument) {
    const message::LectureLien lecture = message::lire_lien(argument);
    if (!lecture.lien) {
        AjouterAuStatut((kDebutRefusLien + lecture.refus).c_str());
        return false;
    }
    const message::Lien& lien = *lecture.lien;
    if (GtkWidget* destinataire = recup_destinataire.widget())
        gtk_entry_set_text(GTK_ENTRY(destinataire), lien.destinataire.c_str());
    if (GtkWidget* objet = recup_objet.widget(); objet && lien.objet)
        gtk_entry_set_text(GTK_ENTRY(objet), lien.objet->c_str());
    if (docs.actif && lien.corps) {
        GtkTextBuffer* corps = gtk_text_view_get_buffer(GTK_TEXT_VIEW(docs.actif->sujetSaisie));
        gtk_text_buffer_set_text(corps, lien.corps->data(), static_cast<gint>(lien.corps->size()));
        GtkTextIter debut;
        gtk_text_buffer_get_start_iter(corps, &debut);
        gtk_text_buffer_place_cursor(corps, &debut);
    }
    // The recipient is known: the person starts on the message itself.
    if (docs.actif && !lien.destinataire.empty())
        gtk_widget_grab_focus(docs.actif->sujetSaisie);
    if (!lien.non_repris.empty())
        AjouterAuStatut((kDebutNonRepris + ListeNonRepris(lien.non_repris)).c_str());
    return true;
}

bool OuvrirLigneDeCommande(int argc, char** argv) {
    if (argc < 2)
        return false;
    const bool pris = OuvrirLien(argv[1]);
    if (argc > 2) {
        std::string autres;
        for (int i = 2; i < argc; ++i)
            autres += (autres.empty() ? "« " : " », « ") +
                      outils::texte_affichable(argv[i], kCitationMax, outils::Regle::Saisie);
        AjouterAuStatut(
            ("Un seul lien est ouvert à la fois ; non repris : " + autres + " ».").c_str());
    }
    return pris;
}
