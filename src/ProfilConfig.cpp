// The profile dialog: its fields, filled from usr.txt and stored back.
#include "ProfilConfig.h"

#include <string>

#include "FastConfig.h"
#include "variable.h"
#include "widgets_communs.h"

namespace {

constexpr int kLongueurProfil = 25;
// Numbering starts at 0, so the list runs from "chaine 0" to "chaine 9"; kProfilParDefaut has to
// stay below this count.
constexpr int kNombreProfils = 10;
// "chaine 1": shown first at every opening, whatever was chosen before.
constexpr int kProfilParDefaut = 1;

} // namespace

void ProfilConfig(GtkMenuItem*, gpointer) {
    const BoiteFormulaire form =
        CreerBoiteFormulaire("Definir le profil courant", 400, 190, 380, 185);
    GtkWidget* BoiteProfil = form.dialog;

    GtkWidget* hInFrameProfil = AjouterRangee(form);
    GtkWidget* labelProfil = LegendeReglages("Nom du profil :", 115, 80);
    gtk_box_pack_start(GTK_BOX(hInFrameProfil), labelProfil, FALSE, FALSE, 10);
    GtkWidget* saisieProfil = gtk_entry_new();
    // Set before the text, so a longer example would be cut to 25 characters.
    gtk_entry_set_max_length(GTK_ENTRY(saisieProfil), kLongueurProfil);
    // Wide enough for the longest name it takes (GTK's default shows some 18 characters).
    gtk_entry_set_width_chars(GTK_ENTRY(saisieProfil), kLongueurProfil);
    gtk_entry_set_text(GTK_ENTRY(saisieProfil), kAdresseExemple);
    gtk_box_pack_start(GTK_BOX(hInFrameProfil), saisieProfil, FALSE, FALSE, 10);
    LierLegende(labelProfil, saisieProfil);

    GtkWidget* hInFrameCombo = AjouterRangee(form);
    GtkWidget* labelCombo = LegendeReglages("Profil actuel :", 110, 0);
    gtk_box_pack_start(GTK_BOX(hInFrameCombo), labelCombo, FALSE, FALSE, 10);
    GtkWidget* Combo = gtk_combo_box_new_text();
    TailleMinimale(Combo, 160, 0);
    for (int i = 0; i < kNombreProfils; ++i)
        gtk_combo_box_append_text(GTK_COMBO_BOX(Combo), ("chaine " + std::to_string(i)).c_str());
    // Comes after the loop because the index must already exist; entries are appended from 0, so
    // index 1 is "chaine 1".
    gtk_combo_box_set_active(GTK_COMBO_BOX(Combo), kProfilParDefaut);
    gtk_box_pack_start(GTK_BOX(hInFrameCombo), Combo, FALSE, FALSE, 15);
    // Named after its caption, not after the profile it shows.
    LierLegende(labelCombo, Combo);

    GtkWidget* hInFrameBtn = AjouterRangee(form);
    gtk_container_set_border_width(GTK_CONTAINER(hInFrameBtn), 20);
    // With no handler given, Apply runs `save`.
    gtk_box_pack_start(GTK_BOX(hInFrameBtn), BoutonsReglages(BoiteProfil), FALSE, FALSE, 180);

    // Either button destroys the dialog, so no widget pointer may be used after this call.
    ExecuterReglages(BoiteProfil);
}
