// mailto: links put in the real composer: what lands in each field and what the status bar
// says, for links a person clicks and hostile ones.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "StatusBar.h"
#include "lien_mailto.h"
#include "ui_helpers.h"
#include "variable.h"

namespace {

// Starting body that nouveau_message puts in the composer. A case that expects it back checks that
// the link left the body alone.
const char kCorpsNeuf[] = "Veuillez saisir votre sujet !!";

// Looked up through docs.actif at each call, so it follows whichever document is active at that
// moment.
GtkTextBuffer* tampon() {
    return gtk_text_view_get_buffer(GTK_TEXT_VIEW(docs.actif->sujetSaisie));
}

// The window as a new message shows it, nothing said.
void nouveau_message() {
    // The tests share one window, so every field is put back here; otherwise a refused link would
    // be compared with what the previous case left. Refused cases expect kPlaceholder in this
    // field, so kAdresseExemple has to hold the same text.
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), kAdresseExemple);
    gtk_entry_set_text(GTK_ENTRY(recup_objet.widget()), "Mail's subject");
    gtk_text_buffer_set_text(tampon(), kCorpsNeuf, -1);
    // Clears what the previous link announced, since cases with an empty statut compare the bar
    // with "".
    AnnoncerStatut("");
    ui::pump();
}

struct Cas {
    const char* nom;
    std::string lien;
    // Expected return of OuvrirLien. It is true even when parts of the link are dropped and
    // announced, and false when the whole link is refused, the fields then keeping the texts of
    // nouveau_message.
    bool pris;
    std::string destinataire, objet, corps;
    std::string statut; // exactly, "" when nothing is said
};

// GoogleTest finds this operator when it prints a parameter; without it a failing case would show
// as raw bytes.
std::ostream& operator<<(std::ostream& o, const Cas& c) {
    return o << c.nom;
}

class Lien : public ::testing::TestWithParam<Cas> {};

TEST_P(Lien, ChampsEtBarreDEtat) {
    const Cas& c = GetParam();
    nouveau_message();
    // EXPECT rather than ASSERT: on a wrong return value the fields and status are still compared,
    // which shows what the link changed.
    EXPECT_EQ(OuvrirLien(c.lien), c.pris);
    ui::pump();
    EXPECT_EQ(recup_destinataire.texte(), c.destinataire);
    EXPECT_EQ(recup_objet.texte(), c.objet);
    EXPECT_EQ(ui::texte_corps(), c.corps);
    EXPECT_EQ(ui::statut(), c.statut);
    // The whole text, for when the line is cut, is the status bar's tooltip.
    if (!c.statut.empty()) {
        // GTK returns a newly allocated copy, which the caller must release with g_free.
        std::unique_ptr<gchar, decltype(&g_free)> bulle(gtk_widget_get_tooltip_text(pStatusBar),
                                                        g_free);
        // Stops here on a null tooltip, because the next line compares the pointer with a
        // std::string, which must not be given null.
        ASSERT_TRUE(bulle);
        EXPECT_EQ(bulle.get(), c.statut);
    }
}

const std::string kPlaceholder = "personne@example.com";

// Limits are tested just past their edge: the long address has 40 + 11 = 51 characters for a field
// of 50 and leaves it empty, not cut; the long link has 25 + 65536 bytes, over 64 Kio. An encoded
// line break is accepted in a body, where it becomes one newline, but refuses the link when it is
// in the subject.
INSTANTIATE_TEST_SUITE_P(
    Table, Lien,
    ::testing::Values(
        Cas{"complet",
            "mailto:marie@exemple.fr?subject=R%C3%A9union&body=Bonjour%20Marie%2C%0D%0A%C3%A0%20"
            "lundi.",
            true, "marie@exemple.fr", "Réunion", "Bonjour Marie,\nà lundi.", ""},
        Cas{"adresse_seule", "marie@exemple.fr", true, "marie@exemple.fr", "Mail's subject",
            kCorpsNeuf, ""},
        Cas{"ce_que_la_fenetre_ne_tient_pas",
            "mailto:marie@exemple.fr,paul@exemple.fr?cc=chef@exemple.fr&bcc=rh@exemple.fr&"
            "keywords=k&body=x",
            true, "marie@exemple.fr", "Mail's subject", "x",
            "Non repris du lien : l'autre destinataire « paul@exemple.fr » ; la copie (cc) à "
            "« chef@exemple.fr » ; la copie cachée (bcc) à « rh@exemple.fr » ; l'en-tête "
            "« keywords »."},
        Cas{"adresse_de_51_caracteres",
            "mailto:a123456789b123456789c123456789d123456789@exemple.fr", true, "",
            "Mail's subject", kCorpsNeuf,
            "Non repris du lien : l'adresse « a123456789b123456789c123456789d123456789@exemple.fr "
            "», plus longue que les 50 caractères du champ."},
        // Outside text is shown safe: an override cannot reorder what is read.
        Cas{"copie_piegee", "mailto:a@exemple.fr?cc=%E2%80%AErf.elpmexe@ue", true, "a@exemple.fr",
            "Mail's subject", kCorpsNeuf,
            "Non repris du lien : la copie (cc) à « [U+202E]rf.elpmexe@ue »."},
        Cas{"injection", "mailto:a@exemple.fr?subject=Salut%0D%0ABcc:%20espion@x.fr", false,
            kPlaceholder, "Mail's subject", kCorpsNeuf,
            "Lien refusé : le destinataire ou l'objet contient un saut de ligne (un en-tête glissé "
            "dans le message)."},
        Cas{"piece_jointe", "mailto:a@exemple.fr?body=Voici&attach=%2Fhome%2Fmoi%2F.ssh%2Fid_rsa",
            false, kPlaceholder, "Mail's subject", kCorpsNeuf,
            "Lien refusé : le lien demande de joindre des fichiers de cet ordinateur (« attach "
            "»)."},
        Cas{"pas_utf8", "mailto:a@exemple.fr?subject=%E9t%E9", false, kPlaceholder,
            "Mail's subject", kCorpsNeuf,
            "Lien refusé : le lien contient un texte qui n'est pas de l'UTF-8."},
        Cas{"trop_long", "mailto:a@exemple.fr?body=" + std::string(64 * 1024, 'x'), false,
            kPlaceholder, "Mail's subject", kCorpsNeuf, "Lien refusé : le lien dépasse 64 Kio."}),
    [](const ::testing::TestParamInfo<Cas>& i) { return std::string(i.param.nom); });

// More than one argument: the first is opened, the others said.
TEST(LigneDeCommande, UnSeulLien) {
    nouveau_message();
    std::string a0 = "clientmail", a1 = "mailto:marie@exemple.fr", a2 = "paul@exemple.fr";
    // Shaped like the argv of main: writable strings, then a null pointer that the count of 3
    // leaves out.
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    EXPECT_TRUE(OuvrirLigneDeCommande(3, argv));
    EXPECT_EQ(recup_destinataire.texte(), "marie@exemple.fr");
    EXPECT_EQ(ui::statut(),
              "Un seul lien est ouvert à la fois ; non repris : « paul@exemple.fr ».");
    nouveau_message();
    // Same array, but a count of 1 covers the program name alone: no link is opened and the window
    // stays as reset.
    EXPECT_FALSE(OuvrirLigneDeCommande(1, argv));
    EXPECT_EQ(recup_destinataire.texte(), kPlaceholder);
    EXPECT_EQ(ui::statut(), "");
}

// Several things said at start-up follow each other on the line, one a line in the tooltip.
TEST(LigneDeCommande, MessagesQuiSeSuivent) {
    nouveau_message();
    EXPECT_TRUE(OuvrirLien("mailto:a@exemple.fr?cc=c@exemple.fr"));
    AjouterAuStatut("Deuxième message.");
    EXPECT_EQ(ui::statut(),
              "Non repris du lien : la copie (cc) à « c@exemple.fr ». Deuxième message.");
    std::unique_ptr<gchar, decltype(&g_free)> bulle(gtk_widget_get_tooltip_text(pStatusBar),
                                                    g_free);
    // EXPECT_STREQ reports a null tooltip as a failure, so no check is needed before it.
    EXPECT_STREQ(bulle.get(),
                 "Non repris du lien : la copie (cc) à « c@exemple.fr ».\nDeuxième message.");
}

} // namespace
