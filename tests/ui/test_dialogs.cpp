// The quick configuration and profile dialogs, driven in-process: what they show, what Apply
// and Cancel leave in usr.txt and on the status bar.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "FastConfig.h"
#include "ProfilConfig.h"
#include "StatusBar.h"
#include "reglages/usr.h"
#include "ui_helpers.h"
#include "variable.h"
#include "widgets_communs.h"

namespace {

// The titles are the keys by which the tests reach the dialogs: ouvrir, ui::pendant and
// ui::fenetre are given them, so a retitled dialog must be renamed here too.
const std::string kTitreRapide = "Configuration rapide";
const std::string kTitreProfil = "Definir le profil courant";
const std::string kTitreEchec = "Enregistrement impossible";

// Gives the markup a caption is expected to hold. gtk_label_get_label returns the label as it was
// set, tags included, so the comparison pins the font, colour and underline as well as the words.
std::string legende(const std::string& texte) {
    return "<span font_desc=\"Times New Roman, 10\" foreground=\"#000000\"><b><u>" + texte +
           "</u></b></span>";
}
const std::string kMarkupAppliquer =
    "<span font_desc=\"Times New Roman, 8\" foreground=\"#0000FF\"><b><u>A</u>ppliquer</b></span>";
const std::string kMarkupAnnuler =
    "<span font_desc=\"Times New Roman, 8\" foreground=\"#0000FF\"><b><u>A</u>nnuler</b></span>";

// usr.txt in the test's working directory, byte for byte; nullopt when there is none.
std::optional<std::string> lire_usr() {
    std::ifstream f(reglages::kFichier, std::ios::binary);
    // A missing file and an empty one stay apart, nullopt against "", which lets a test compare
    // the result directly with an optional expected content.
    if (!f)
        return std::nullopt;
    std::ostringstream contenu;
    contenu << f.rdbuf();
    return contenu.str();
}

void ecrire_usr(const std::string& contenu) {
    // The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed
    // and the file closed before the caller opens a dialog that reads it.
    std::ofstream(reglages::kFichier, std::ios::binary | std::ios::trunc) << contenu;
}

void effacer_usr() {
    // The result is ignored because a file that is already absent is just the state the callers
    // want.
    std::remove(reglages::kFichier);
}

using ui::fermer_par_le_gestionnaire;
using ui::Ouverture;
using ui::ouvrir;

// The program's own message on the status bar, taken down for the next test.
void effacer_annonce() {
    RetirerAnnonce();
}

void lancer_rapide() {
    FastConfig(nullptr, nullptr);
}
void lancer_profil() {
    ProfilConfig(nullptr, nullptr);
}

// Opens the quick configuration and hands its widget to `action` while it is up. The action has to
// end the dialog itself, through Appliquer, Annuler or the window manager's close; what is read
// from its widgets must be copied out before that.
Ouverture ouvrir_rapide(const std::function<void(GtkWidget*)>& action) {
    return ouvrir(kTitreRapide, lancer_rapide, action);
}
Ouverture ouvrir_profil(const std::function<void(GtkWidget*)>& action) {
    return ouvrir(kTitreProfil, lancer_profil, action);
}

// The pointer enters the button (its hint is pushed), then it is clicked.
void cliquer(GtkWidget* boite, const std::string& texte) {
    GtkWidget* bouton = ui::par_texte(boite, texte);
    // ASSERT_NE returns from this function alone: a missing button is recorded as a failure and
    // the caller goes on. It also requires the function to return void.
    ASSERT_NE(bouton, nullptr) << texte;
    // No "leave" is emitted afterwards, so the dialog closes with the button's hint still up. That
    // is why so many tests then check that the depth of the status bar is back to 0.
    g_signal_emit_by_name(bouton, "enter");
    gtk_button_clicked(GTK_BUTTON(bouton));
}
void appliquer(GtkWidget* boite) {
    cliquer(boite, "Appliquer");
}
void annuler(GtkWidget* boite) {
    cliquer(boite, "Annuler");
}

// The entries are known by their order in the dialog: e-mail first, password second. The structure
// test ties the first to recup_mail, and at() throws if an entry is gone instead of reading past
// the vector.
GtkWidget* saisie_mail(GtkWidget* boite) {
    return ui::tous(boite, GTK_TYPE_ENTRY).at(0);
}
GtkWidget* saisie_password(GtkWidget* boite) {
    return ui::tous(boite, GTK_TYPE_ENTRY).at(1);
}
std::string texte(GtkWidget* saisie) {
    return gtk_entry_get_text(GTK_ENTRY(saisie));
}

// A size request in pixels, where -1 means that GTK's natural size is left in force for that
// dimension. {125, -1} thus fixes a width and leaves the height free.
struct Taille {
    int l, h;
    bool operator==(const Taille& o) const { return l == o.l && h == o.h; }
};
// Lets a failed EXPECT_EQ print "400x334" instead of the raw bytes of the structure.
std::ostream& operator<<(std::ostream& os, const Taille& t) {
    return os << t.l << "x" << t.h;
}
Taille taille(GtkWidget* w) {
    Taille t{0, 0};
    gtk_widget_get_size_request(w, &t.l, &t.h);
    return t;
}

// (expand, fill, padding) of a widget in its box, as "no/no/10".
std::string emballage(GtkWidget* w) {
    gboolean expand = FALSE, fill = FALSE;
    guint padding = 0;
    GtkPackType type;
    // The parent must be a GtkBox, since packing belongs to the box and not to the child. The pack
    // type is received because the call reports it, but it is left out of the result.
    gtk_box_query_child_packing(GTK_BOX(gtk_widget_get_parent(w)), w, &expand, &fill, &padding,
                                &type);
    return std::string(expand ? "yes" : "no") + "/" + (fill ? "yes" : "no") + "/" +
           std::to_string(padding);
}

std::string fichier_image(GtkWidget* bouton) {
    GtkWidget* image = ui::premier(bouton, GTK_TYPE_IMAGE);
    if (!image)
        return {};
    gchar* f = nullptr;
    // g_object_get hands over a newly allocated copy of the string, or null when the image was not
    // set from a file. Null becomes "", and g_free accepts either.
    g_object_get(image, "file", &f, nullptr);
    std::string out = f ? f : "";
    g_free(f);
    return out;
}

std::string markup_bouton(GtkWidget* bouton) {
    GtkWidget* label = ui::premier(bouton, GTK_TYPE_LABEL);
    return label ? gtk_label_get_label(GTK_LABEL(label)) : "";
}

// The captions of a form (labels in the Times New Roman, 10 style), in order.
std::vector<GtkWidget*> legendes(GtkWidget* boite) {
    std::vector<GtkWidget*> out;
    // Captions are told from the button labels by the font in their markup: the buttons use size
    // 8, so "Times New Roman, 10" does not match them.
    for (GtkWidget* l : ui::tous(boite, GTK_TYPE_LABEL))
        if (std::string(gtk_label_get_label(GTK_LABEL(l))).find("Times New Roman, 10") !=
            std::string::npos)
            out.push_back(l);
    return out;
}

// The structure every form dialog shares.
void verifier_formulaire(GtkWidget* boite, Taille dialogue, Taille cadre) {
    EXPECT_TRUE(gtk_window_get_transient_for(GTK_WINDOW(boite)) == GTK_WINDOW(window));
    EXPECT_FALSE(gtk_dialog_get_has_separator(GTK_DIALOG(boite)));
    EXPECT_EQ(taille(boite), dialogue);
    GtkWidget* frame = ui::premier(boite, GTK_TYPE_FRAME);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(ui::texte_label(frame), "Veuillez renseignez les champs suivants :");
    EXPECT_EQ(taille(frame), cadre);

    GtkWidget* appliquer = ui::par_texte(boite, "Appliquer");
    GtkWidget* annuler = ui::par_texte(boite, "Annuler");
    // The checks below dereference both buttons, so a missing one must stop this function here.
    // The calling test still continues after it, as the assertion returns from this function only.
    ASSERT_TRUE(appliquer && annuler);
    EXPECT_EQ(fichier_image(appliquer), "./Images/validate.bmp");
    EXPECT_EQ(fichier_image(annuler), "./Images/cancel.bmp");
    EXPECT_EQ(markup_bouton(appliquer), kMarkupAppliquer);
    EXPECT_EQ(markup_bouton(annuler), kMarkupAnnuler);
    EXPECT_EQ(gtk_widget_get_parent(appliquer), gtk_widget_get_parent(annuler));
    EXPECT_EQ(emballage(appliquer), "no/no/10");
    EXPECT_EQ(emballage(annuler), "no/no/0");
    // No built-in response buttons: the two icon buttons are the only ones.
    EXPECT_EQ(ui::tous(gtk_dialog_get_action_area(GTK_DIALOG(boite)), GTK_TYPE_BUTTON).size(), 0u);
}

// What is written on standard output (fd 1) while `f` runs.
std::string sortie_pendant(const std::function<void()>& f) {
    // Text already buffered belongs to the real output: without this flush it would be written to
    // the file after the switch and be taken for output of `f`.
    std::fflush(stdout);
    // Keeps a second descriptor on the real output, because dup2 below closes fd 1 before reusing
    // it. It is what allows the output to be restored afterwards.
    const int sauve = dup(1);
    const int fd = open("sortie.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
    f();
    // Must come before the descriptor is restored. Output to a file is usually buffered, so what
    // `f` printed could otherwise still be in memory and land on the real output instead of in the
    // result.
    std::fflush(stdout);
    dup2(sauve, 1);
    close(sauve);
    std::ifstream in("sortie.txt", std::ios::binary);
    std::ostringstream contenu;
    contenu << in.rdbuf();
    std::remove("sortie.txt");
    return contenu.str();
}

} // namespace

// Runs first: before any quick configuration of the run the e-mail field has never existed.
TEST(AProfile, ApplyBeforeAnyQuickConfigurationLeavesTheFile) {
    // Precondition of the test: Apply in the profile dialog must find no e-mail field to read
    // from.
    ASSERT_EQ(recup_mail.widget(), nullptr);
    // The second line is the witness. A store writes a single line, so "ligne 2" would disappear
    // even if the same address were written back.
    const std::string avant = "garde@example.com\nligne 2\n";
    ecrire_usr(avant);
    auto o = ouvrir_profil(appliquer);
    EXPECT_TRUE(o.vu);
    EXPECT_EQ(o.detruit, 1);
    EXPECT_EQ(lire_usr(), avant);
    EXPECT_EQ(ui::profondeur_statut(), 0);
}

TEST(QuickConfig, Structure) {
    effacer_usr();
    auto o = ouvrir_rapide([](GtkWidget* boite) {
        // At 96 dpi: 400 x 330 and 380 x 325, but for the room the frame keeps below its last
        // row (its buttons would sit on its bottom line).
        verifier_formulaire(boite, {400, 334}, {380, 332});

        // Expected captions in the order legendes() returns them, which is the order in which the
        // dialog's labels are met.
        struct Legende {
            std::string markup;
            Taille taille;
        } attendues[] = {
            {legende("Votre adresse e-mail :"), {130, 80}},
            {legende("Votre mot de passe :"), {125, -1}},
            {legende("Recuperer les e-mails au lancement du programme :"), {300, 80}},
            {legende("Envoyer les e-mails en attente au demarrage :"), {260, -1}},
        };
        auto vues = legendes(boite);
        // The loop indexes attendues with the positions of vues, so a differing count has to stop
        // here rather than read beyond the array.
        ASSERT_EQ(vues.size(), std::size(attendues));
        for (std::size_t i = 0; i < vues.size(); ++i) {
            EXPECT_EQ(gtk_label_get_label(GTK_LABEL(vues[i])), attendues[i].markup);
            EXPECT_EQ(taille(vues[i]), attendues[i].taille) << attendues[i].markup;
            EXPECT_EQ(emballage(vues[i]), "no/no/10") << attendues[i].markup;
        }

        auto saisies = ui::tous(boite, GTK_TYPE_ENTRY);
        ASSERT_EQ(saisies.size(), 2u);
        // recup_mail is the program's shared handle on the address entry. It must designate the
        // entry of the open dialog, and be null again once the dialog is gone, as checked at the
        // end of the test.
        EXPECT_EQ(recup_mail.widget(), saisies[0]);
        EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(saisies[0])), 50);
        EXPECT_TRUE(gtk_entry_get_visibility(GTK_ENTRY(saisies[0])));
        EXPECT_EQ(emballage(saisies[0]), "no/no/10");
        EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(saisies[1])), 15);
        EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(saisies[1])));
        EXPECT_EQ(emballage(saisies[1]), "no/no/15");
        // Only the form of the prefilled password is pinned, eight ASCII letters, not its value.
        const std::string placeholder = texte(saisies[1]);
        EXPECT_EQ(placeholder.size(), 8u);
        for (char c : placeholder)
            EXPECT_TRUE(g_ascii_isalpha(c)) << placeholder;

        auto radios = ui::tous(boite, GTK_TYPE_RADIO_BUTTON);
        ASSERT_EQ(radios.size(), 4u);
        const char* noms[] = {"Oui", "Non", "Oui", "Non"};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(ui::texte_label(radios[i]), noms[i]);
        // Each question has its own Oui/Non pair. The group list includes the button it was asked
        // from, hence 2; if the third button were in it, answering one question would clear the
        // answer to the other.
        GSList* groupe = gtk_radio_button_get_group(GTK_RADIO_BUTTON(radios[0]));
        EXPECT_EQ(g_slist_length(groupe), 2u);
        EXPECT_TRUE(g_slist_find(groupe, radios[1]));
        EXPECT_EQ(gtk_radio_button_get_group(GTK_RADIO_BUTTON(radios[2])),
                  gtk_radio_button_get_group(GTK_RADIO_BUTTON(radios[3])));
        EXPECT_FALSE(g_slist_find(groupe, radios[2]));

        // The two answer columns and the button row, as laid out.
        EXPECT_EQ(emballage(gtk_widget_get_parent(gtk_widget_get_parent(radios[0]))), "no/no/0");
        EXPECT_EQ(emballage(gtk_widget_get_parent(gtk_widget_get_parent(radios[2]))), "no/no/40");
        EXPECT_EQ(emballage(gtk_widget_get_parent(ui::par_texte(boite, "Appliquer"))), "no/no/200");
        annuler(boite);
    });
    EXPECT_TRUE(o.vu);
    EXPECT_EQ(recup_mail.widget(), nullptr);
}

TEST(QuickConfig, PrefillsFromTheFileAndEchoesItsFirstLine) {
    const std::string longue(60, 'x');
    // `champ` is what the entry shows and `echo` what is printed on standard output. With a first
    // line of 60 characters the field holds 50 of them, while the echo has all 60 and the line
    // break, and nothing of the second line.
    struct Cas {
        const char* nom;
        std::optional<std::string> fichier;
        std::string champ, echo;
    } cas[] = {
        {"no file", std::nullopt, "", ""},
        {"60-character first line", longue + "\nsecond@example.com\n", std::string(50, 'x'),
         longue + "\n"},
    };
    for (const auto& c : cas) {
        if (c.fichier)
            ecrire_usr(*c.fichier);
        else
            effacer_usr();
        // A value no case expects. The first case expects an empty field, so starting from ""
        // would pass even if the action had not run.
        std::string champ = "?";
        Ouverture o;
        // The checks wait until the capture has ended: googletest reports failures on standard
        // output, so one raised inside would be written to the captured file and be mixed with the
        // echo.
        const std::string echo = sortie_pendant([&] {
            o = ouvrir_rapide([&](GtkWidget* boite) {
                champ = texte(saisie_mail(boite));
                annuler(boite);
            });
        });
        EXPECT_TRUE(o.vu) << c.nom;
        EXPECT_EQ(champ, c.champ) << c.nom;
        EXPECT_EQ(echo, c.echo) << c.nom;
        // Cancel leaves things as they were, which includes not creating the file when there was
        // none.
        EXPECT_EQ(lire_usr(), c.fichier) << c.nom;
        // The line cut to the field's size leaves a message on the status bar, which the next test
        // must not inherit.
        effacer_annonce();
    }
}

// A line that had to be altered to fit the field is not the sender, the status bar says why,
// and Apply leaves the file as it is until the person changes the field; a whole line is
// taken and told nothing.
TEST(QuickConfig, AnAlteredLineIsToldAndNotWrittenBackUnlessChanged) {
    // Two limits are at work. A line of 130 x is first cut at 127 bytes, then shown as 50
    // characters, and the message speaks of the 127 bytes. With 49 x followed by "@b.fr", 54
    // characters, the field keeps the x and the "@", and the message speaks of the 50 characters.
    struct Cas {
        const char* nom;
        std::string fichier;
        std::string champ;
        const char* pourquoi; // in the status bar; "" for nothing said
    } cas[] = {
        {"latin-1", "caf\xE9@b.fr\n", "caf@b.fr", "UTF-8"},
        {"nul", std::string("a@b\0.fr\n", 9), "a@b.fr", "octet nul"},
        {"60 characters", std::string(49, 'x') + "@b.fr\n", std::string(49, 'x') + "@",
         "50 caractères"},
        {"cut at 127 bytes", std::string(130, 'x') + "\n", std::string(50, 'x'), "127 octets"},
        {"byte-order mark", "\xEF\xBB\xBFmoi@b.fr\r\n", "moi@b.fr", ""},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        ecrire_usr(c.fichier);
        std::string champ = "?", annonce = "?";
        // The returned text is dropped: the capture is here to keep the echo of these lines,
        // invalid bytes included, out of the test's own output.
        sortie_pendant([&] {
            ouvrir_rapide([&](GtkWidget* boite) {
                champ = texte(saisie_mail(boite));
                // Read before Apply, which puts its own message on the bar when it declines to
                // write.
                annonce = ui::statut();
                appliquer(boite);
            });
        });
        EXPECT_EQ(champ, c.champ);
        if (*c.pourquoi == '\0') {
            EXPECT_EQ(annonce, "");
            EXPECT_EQ(lire_usr(), "moi@b.fr\n");
            continue;
        }
        EXPECT_NE(annonce.find(c.pourquoi), std::string::npos) << annonce;
        // rfind with position 0 can match at the very start only, so this tests for a prefix. The
        // reason checked above may stand anywhere in the message.
        EXPECT_EQ(annonce.rfind("usr.txt n'est pas pris comme expéditeur : ", 0), 0u) << annonce;
        EXPECT_EQ(lire_usr(), c.fichier);
        EXPECT_NE(ui::statut().find("laissé tel quel"), std::string::npos) << ui::statut();

        // Second opening on the same altered line, this time with the field changed by hand. That
        // is enough for Apply to store it, and the earlier message must be gone from the bar too.
        sortie_pendant([&] {
            ouvrir_rapide([&](GtkWidget* boite) {
                gtk_entry_set_text(GTK_ENTRY(saisie_mail(boite)), "corrige@b.fr");
                appliquer(boite);
            });
        });
        EXPECT_EQ(lire_usr(), "corrige@b.fr\n");
        EXPECT_EQ(ui::profondeur_statut(), 0);
    }
}

TEST(QuickConfig, ApplyStoresTheAddressAndTheNextOpeningShowsIt) {
    // `saisi` is put in the field, `stocke` is the exact content expected of the file, and `relu`
    // is what a new opening shows, without the line break.
    struct Cas {
        const char* saisi;
        const char* stocke;
        const char* relu;
    } cas[] = {
        {"nouvelle@example.org", "nouvelle@example.org\n", "nouvelle@example.org"},
        {"a", "a\n", "a"},
        // A pasted line break: the file stays one line.
        {"coupee@example.org\nreste", "coupee@example.org\n", "coupee@example.org"},
    };
    for (const auto& c : cas) {
        // Differs from all the stored values, so an Apply that wrote nothing cannot pass.
        ecrire_usr("ancienne@example.com\n");
        auto o = ouvrir_rapide([&](GtkWidget* boite) {
            gtk_entry_set_text(GTK_ENTRY(saisie_mail(boite)), c.saisi);
            appliquer(boite);
        });
        EXPECT_TRUE(o.vu) << c.saisi;
        EXPECT_EQ(o.detruit, 1) << c.saisi;
        EXPECT_EQ(lire_usr(), c.stocke) << c.saisi;
        EXPECT_EQ(ui::profondeur_statut(), 0) << c.saisi;
        EXPECT_EQ(recup_mail.widget(), nullptr) << c.saisi;

        std::string relu = "?";
        ouvrir_rapide([&](GtkWidget* boite) {
            relu = texte(saisie_mail(boite));
            annuler(boite);
        });
        EXPECT_EQ(relu, c.relu) << c.saisi;
    }
}

// An address longer than the field (stored by "Serveur d'envoi", say) shows cut; Apply without
// touching it keeps it whole, an edit of it stores what the field holds.
TEST(QuickConfig, ApplyKeepsALongerAddressLeftAsItWas) {
    // 48 p and the 11 characters of "@exemple.fr". The 50-character field therefore shows the p's
    // followed by "@e".
    const std::string longue = std::string(48, 'p') + "@exemple.fr"; // 59 characters
    ecrire_usr(longue + "\n");
    ouvrir_rapide([&](GtkWidget* boite) { appliquer(boite); });
    EXPECT_EQ(lire_usr(), longue + "\n");
    ouvrir_rapide([&](GtkWidget* boite) {
        GtkWidget* champ = saisie_mail(boite);
        // Keeps 49 of the 50 characters shown and replaces the last, giving 48 p, "@" and "q". The
        // length stays at 50, so the edit has to be noticed by its content, and what is stored no
        // longer has the hidden end of the old address.
        gtk_entry_set_text(GTK_ENTRY(champ), (texte(champ).substr(0, 49) + "q").c_str());
        appliquer(boite);
    });
    EXPECT_EQ(lire_usr(), longue.substr(0, 49) + "q\n");
}

TEST(QuickConfig, CancelAndTheWindowManagersCloseStoreNothingAndLeaveNoHint) {
    struct Cas {
        const char* nom;
        std::function<void(GtkWidget*)> fermer;
    } cas[] = {
        {"Annuler", annuler},
        {"window manager, pointer over Appliquer",
         [](GtkWidget* boite) {
             // The pointer enters but nothing is clicked, so the hint is up when the window
             // manager closes the dialog. No button handler runs on that path, and the hint has to
             // be removed all the same.
             g_signal_emit_by_name(ui::par_texte(boite, "Appliquer"), "enter");
             EXPECT_EQ(ui::statut(), "Enregistrer vos parametres");
             fermer_par_le_gestionnaire(boite);
         }},
        {"window manager, pointer over Annuler",
         [](GtkWidget* boite) {
             g_signal_emit_by_name(ui::par_texte(boite, "Annuler"), "enter");
             EXPECT_EQ(ui::statut(), "Annuler les modifications");
             fermer_par_le_gestionnaire(boite);
         }},
    };
    // Not the one line a store would write.
    const std::string avant = "ancienne@example.com\r\nligne 2\n";
    for (const auto& c : cas) {
        ecrire_usr(avant);
        auto o = ouvrir_rapide([&](GtkWidget* boite) {
            // The field is changed first, so that a store made by mistake on the way out would
            // show in the file.
            gtk_entry_set_text(GTK_ENTRY(saisie_mail(boite)), "changee@example.org");
            c.fermer(boite);
        });
        EXPECT_TRUE(o.vu) << c.nom;
        EXPECT_EQ(o.detruit, 1) << c.nom;
        EXPECT_EQ(lire_usr(), avant) << c.nom;
        EXPECT_EQ(ui::profondeur_statut(), 0) << c.nom;
        EXPECT_EQ(recup_mail.widget(), nullptr) << c.nom;
        EXPECT_EQ(ui::fenetre(kTitreRapide), nullptr) << c.nom;
    }
}

TEST(QuickConfig, AnswersAndPasswordStartAgainAtEachOpening) {
    ecrire_usr("moi@example.org\n");
    std::string placeholder;
    ouvrir_rapide([&](GtkWidget* boite) {
        placeholder = texte(saisie_password(boite));
        auto radios = ui::tous(boite, GTK_TYPE_RADIO_BUTTON);
        // The second button of each pair is "Non". The two checks that follow confirm that "Oui"
        // was really released, without which the reopening below would prove nothing.
        gtk_button_clicked(GTK_BUTTON(radios[1]));
        gtk_button_clicked(GTK_BUTTON(radios[3]));
        EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radios[0])));
        EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radios[2])));
        gtk_entry_set_text(GTK_ENTRY(saisie_password(boite)), "autre");
        appliquer(boite);
    });
    // Apply was used here, yet the file holds the address alone: neither the answers nor the
    // password go into it.
    EXPECT_EQ(lire_usr(), "moi@example.org\n");
    ouvrir_rapide([&](GtkWidget* boite) {
        auto radios = ui::tous(boite, GTK_TYPE_RADIO_BUTTON);
        EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radios[0])));
        EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radios[2])));
        EXPECT_EQ(texte(saisie_password(boite)), placeholder);
        annuler(boite);
    });
}

TEST(QuickConfig, StoreFailureIsToldOnceTheDialogHasClosed) {
    effacer_usr();
    // A directory in its place: no one, root included, can rename a file over it.
    ASSERT_EQ(mkdir(reglages::kFichier, 0755), 0);
    // Counts the destructions of the configuration dialog. It lives outside the actions because
    // the warning's action reads it while the outer one is still under way.
    ui::CompteurDestroy configuration;
    bool avertissement = false;
    // Two waits are nested. The outer one acts on the configuration dialog and its Apply fails;
    // the inner one, which wraps the launch, then acts on the warning that follows. Both must be
    // in place before lancer_rapide runs.
    auto o = ouvrir(
        kTitreRapide,
        [&] {
            ui::pendant(
                kTitreEchec,
                [&](GtkWidget* boite) {
                    // The order under test: when the warning appears, the configuration has
                    // already been destroyed, once, and its window can no longer be found.
                    EXPECT_EQ(configuration.n, 1);
                    EXPECT_EQ(ui::fenetre(kTitreRapide), nullptr);
                    // The text properties read below exist on message dialogs only, so another
                    // kind of window must stop the action here.
                    ASSERT_TRUE(GTK_IS_MESSAGE_DIALOG(boite));
                    GtkMessageType type;
                    gchar* primaire = nullptr;
                    gchar* secondaire = nullptr;
                    g_object_get(boite, "message-type", &type, "text", &primaire, "secondary-text",
                                 &secondaire, nullptr);
                    EXPECT_EQ(type, GTK_MESSAGE_WARNING);
                    EXPECT_STREQ(primaire, "Impossible d'enregistrer votre adresse e-mail.");
                    // EISDIR is the system's answer to renaming a file onto a directory. The text
                    // comes from g_strerror, so the check holds in whatever language the system
                    // reports errors.
                    EXPECT_EQ(std::string(secondaire ? secondaire : ""),
                              std::string("usr.txt : ") + g_strerror(EISDIR));
                    g_free(primaire);
                    g_free(secondaire);
                    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(boite)));
                    EXPECT_TRUE(gtk_window_get_transient_for(GTK_WINDOW(boite)) ==
                                GTK_WINDOW(window));
                    auto boutons =
                        ui::tous(gtk_dialog_get_action_area(GTK_DIALOG(boite)), GTK_TYPE_BUTTON);
                    ASSERT_EQ(boutons.size(), 1u);
                    gtk_button_clicked(GTK_BUTTON(boutons[0]));
                },
                lancer_rapide, &avertissement);
        },
        [&](GtkWidget* boite) {
            // Has to precede Apply: the dialog is destroyed as a result of it, and a counter
            // attached later would miss that.
            configuration.suivre(boite);
            gtk_entry_set_text(GTK_ENTRY(saisie_mail(boite)), "moi@example.org");
            appliquer(boite);
        });
    EXPECT_TRUE(o.vu);
    EXPECT_TRUE(avertissement);
    EXPECT_EQ(configuration.n, 1);
    EXPECT_EQ(ui::fenetre(kTitreEchec), nullptr);
    EXPECT_EQ(ui::profondeur_statut(), 0);
    // rmdir succeeds only on an empty directory, so this also checks that the failed store left
    // nothing inside. It frees the name for the Apply that follows.
    ASSERT_EQ(rmdir(reglages::kFichier), 0);

    // The failure was told once; the next Apply stores and says nothing.
    avertissement = false;
    // The action is not expected to run. It answers the warning if one does appear, so that a
    // needless warning fails the check on the flag instead of staying open.
    ui::pendant(
        kTitreEchec, [](GtkWidget* b) { gtk_dialog_response(GTK_DIALOG(b), GTK_RESPONSE_OK); },
        [] {
            ouvrir_rapide([](GtkWidget* boite) {
                gtk_entry_set_text(GTK_ENTRY(saisie_mail(boite)), "moi@example.org");
                appliquer(boite);
            });
        },
        &avertissement);
    EXPECT_FALSE(avertissement);
    EXPECT_EQ(lire_usr(), "moi@example.org\n");
}

TEST(Profile, Structure) {
    auto o = ouvrir_profil([](GtkWidget* boite) {
        // At 96 dpi: 400 x 190 and 380 x 185 would cut the frame's last row in half.
        verifier_formulaire(boite, {400, 216}, {380, 214});

        auto vues = legendes(boite);
        ASSERT_EQ(vues.size(), 2u);
        EXPECT_EQ(gtk_label_get_label(GTK_LABEL(vues[0])), legende("Nom du profil :"));
        EXPECT_EQ(taille(vues[0]), (Taille{115, 80}));
        EXPECT_EQ(gtk_label_get_label(GTK_LABEL(vues[1])), legende("Profil actuel :"));
        EXPECT_EQ(taille(vues[1]), (Taille{110, -1}));

        auto saisies = ui::tous(boite, GTK_TYPE_ENTRY);
        ASSERT_EQ(saisies.size(), 1u);
        EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(saisies[0])), 25);
        EXPECT_EQ(texte(saisies[0]), kAdresseExemple);
        // The profile's field opens with the same text as the composer's recipient. This relies on
        // the recipient still holding its initial value, which no test in this file changes.
        EXPECT_EQ(recup_destinataire.texte(), kAdresseExemple);
        EXPECT_EQ(emballage(saisies[0]), "no/no/10");

        GtkWidget* combo = ui::premier(boite, GTK_TYPE_COMBO_BOX);
        ASSERT_NE(combo, nullptr);
        std::vector<std::string> attendus;
        for (int i = 0; i < 10; ++i)
            attendus.push_back("chaine " + std::to_string(i));
        EXPECT_EQ(ui::textes_combo(combo), attendus);
        // Index 1 counts from 0, so the entry selected at opening is "chaine 1", the second of the
        // ten.
        EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(combo)), 1);
        EXPECT_EQ(taille(combo), (Taille{160, -1}));
        EXPECT_EQ(emballage(combo), "no/no/15");

        GtkWidget* hBtn = gtk_widget_get_parent(ui::par_texte(boite, "Appliquer"));
        EXPECT_EQ(emballage(hBtn), "no/no/180");
        EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(gtk_widget_get_parent(hBtn))), 20u);
        annuler(boite);
    });
    EXPECT_TRUE(o.vu);
}

TEST(Profile, ApplyAndCancelLeaveTheFileAndTheNextOpeningStartsAgain) {
    // A quick configuration of this run has stored an address, and its field is gone.
    ecrire_usr("avant@example.com\n");
    ouvrir_rapide([](GtkWidget* boite) {
        gtk_entry_set_text(GTK_ENTRY(saisie_mail(boite)), "stockee@example.com");
        appliquer(boite);
    });
    ASSERT_EQ(lire_usr(), "stockee@example.com\n");
    ASSERT_EQ(recup_mail.widget(), nullptr);
    // Same address as the one just stored, plus a second line: a store from the profile dialog
    // would drop that line and be seen, even if the address did not change.
    const std::string avant = "stockee@example.com\nligne 2\n";
    ecrire_usr(avant);

    for (auto fermer : {appliquer, annuler}) {
        auto o = ouvrir_profil([&](GtkWidget* boite) {
            gtk_entry_set_text(GTK_ENTRY(ui::premier(boite, GTK_TYPE_ENTRY)), "autre profil");
            // Any index but the initial 1 would do: the reopening below must show 1 again and not
            // this choice.
            gtk_combo_box_set_active(GTK_COMBO_BOX(ui::premier(boite, GTK_TYPE_COMBO_BOX)), 7);
            fermer(boite);
        });
        EXPECT_TRUE(o.vu);
        EXPECT_EQ(o.detruit, 1);
        EXPECT_EQ(lire_usr(), avant);
        EXPECT_EQ(ui::profondeur_statut(), 0);

        ouvrir_profil([](GtkWidget* boite) {
            EXPECT_EQ(texte(ui::premier(boite, GTK_TYPE_ENTRY)), kAdresseExemple);
            EXPECT_EQ(
                gtk_combo_box_get_active(GTK_COMBO_BOX(ui::premier(boite, GTK_TYPE_COMBO_BOX))), 1);
            fermer_par_le_gestionnaire(boite);
        });
    }
}

TEST(Profile, WindowManagersCloseLeavesNoHint) {
    for (const char* bouton : {"Appliquer", "Annuler"}) {
        auto o = ouvrir_profil([&](GtkWidget* boite) {
            g_signal_emit_by_name(ui::par_texte(boite, bouton), "enter");
            // Proves that the hint was up before the close; otherwise the depth of 0 checked
            // afterwards could simply mean that it had never been shown.
            EXPECT_EQ(ui::profondeur_statut(), 1);
            fermer_par_le_gestionnaire(boite);
        });
        EXPECT_EQ(o.detruit, 1) << bouton;
        EXPECT_EQ(ui::profondeur_statut(), 0) << bouton;
    }
}

TEST(Fields, TypingStopsAtTheLimit) {
    ecrire_usr("moi@example.org\n");
    // The opener and the way to find the field are held as functions, so one loop serves both
    // dialogs; `limite` is the number of characters the field accepts.
    struct Cas {
        const char* nom;
        std::function<Ouverture(const std::function<void(GtkWidget*)>&)> ouvrir;
        std::function<GtkWidget*(GtkWidget*)> champ;
        int limite;
    } cas[] = {
        {"e-mail", ouvrir_rapide, saisie_mail, 50},
        {"password", ouvrir_rapide, saisie_password, 15},
        {"profile name", ouvrir_profil, [](GtkWidget* b) { return ui::premier(b, GTK_TYPE_ENTRY); },
         25},
    };
    for (const auto& c : cas) {
        std::string obtenu;
        auto o = c.ouvrir([&](GtkWidget* boite) {
            GtkWidget* saisie = c.champ(boite);
            gtk_window_present(GTK_WINDOW(boite));
            gtk_widget_grab_focus(saisie);
            // Leaves room for three characters. For the e-mail that is 47 a's; of the seven keys
            // typed, "bcd" brings the field to 50 and "efgh" is refused.
            gtk_entry_set_text(GTK_ENTRY(saisie), std::string(c.limite - 3, 'a').c_str());
            // gtk_entry_set_text leaves the cursor at the start; -1 moves it to the end. Without
            // this the typed letters would come before the a's and the expected text would not
            // match.
            gtk_editable_set_position(GTK_EDITABLE(saisie), -1);
            ui::taper(saisie, "bcdefgh");
            // The text is copied before Annuler, which destroys the entry.
            obtenu = texte(saisie);
            annuler(boite);
        });
        EXPECT_TRUE(o.vu) << c.nom;
        EXPECT_EQ(obtenu, std::string(c.limite - 3, 'a') + "bcd") << c.nom;
    }
    EXPECT_EQ(lire_usr(), "moi@example.org\n");
}

TEST(Menu, ItemsOpenTheirDialogs) {
    struct Cas {
        const char* item;
        // A reference to one of the title constants of this file, which outlive the table.
        const std::string& titre;
    } cas[] = {
        {"Configuration rapide\tF4", kTitreRapide},
        {"Definir le profil\t\t\tF5", kTitreProfil},
    };
    for (const auto& c : cas) {
        // The item is looked up by its whole label, and the tabs and the key name are part of that
        // text. Changing the alignment in the menu changes what must be written here.
        GtkWidget* item = ui::par_texte(window, c.item);
        ASSERT_NE(item, nullptr) << c.item;
        // Goes through the menu item instead of calling the callback, so the connection between
        // the two is tested as well.
        auto o = ouvrir(
            c.titre, [&] { gtk_menu_item_activate(GTK_MENU_ITEM(item)); }, annuler);
        EXPECT_TRUE(o.vu) << c.item;
        EXPECT_EQ(o.detruit, 1) << c.item;
        EXPECT_EQ(ui::profondeur_statut(), 0) << c.item;
    }
}

TEST(Display, CaptionsUseTheirFacesAndFit) {
    for (auto ouvrir_boite : {ouvrir_rapide, ouvrir_profil}) {
        int n = 0;
        auto o = ouvrir_boite([&](GtkWidget* boite) {
            EXPECT_TRUE(ui::legendes_lisibles(boite, &n));
            annuler(boite);
        });
        EXPECT_TRUE(o.vu);
        // A floor on the count the helper fills in, so the check cannot pass on a dialog where it
        // found no captions. n starts from 0 again for each dialog.
        EXPECT_GE(n, 4);
    }
}

TEST(Display, FieldsShowAnAddressWholeAndStayInTheDialog) {
    effacer_usr();
    auto o = ouvrir_rapide([](GtkWidget* boite) {
        gtk_entry_set_text(GTK_ENTRY(saisie_mail(boite)), ui::kAdresseOrdinaire);
        EXPECT_TRUE(ui::montre_en_entier(saisie_mail(boite), ui::kAdresseOrdinaire));
        EXPECT_TRUE(ui::montre_en_entier(saisie_password(boite), texte(saisie_password(boite))));
        EXPECT_TRUE(ui::rien_ne_deborde(boite));
        annuler(boite);
    });
    EXPECT_TRUE(o.vu);
    o = ouvrir_profil([](GtkWidget* boite) {
        GtkWidget* nom = ui::premier(boite, GTK_TYPE_ENTRY);
        EXPECT_TRUE(ui::montre_en_entier(nom, kAdresseExemple));
        EXPECT_TRUE(ui::rien_ne_deborde(boite));
        annuler(boite);
    });
    EXPECT_TRUE(o.vu);
}

// The modal runner tells whoever listens when a run begins, a nested one too, and when the last
// one has ended; not in between.
TEST(Modales, ListenersHearEachRunAndTheLastEnd) {
    // Listeners stay for the process: this one records only while the test runs.
    auto entendu = std::make_shared<std::vector<bool>>();
    // Both objects are shared with the listener, which outlives this function: references to
    // locals would dangle at the next modal run. Clearing the flag at the end makes the listener
    // ignore later runs.
    auto actif = std::make_shared<bool>(true);
    SuivreModales([entendu, actif](bool en_cours) {
        if (*actif)
            entendu->push_back(en_cours);
    });
    GtkWidget* exterieur = gtk_dialog_new();
    // Queued before the outer dialog runs, so it is called from within that dialog's own loop. The
    // count of 1 seen there is the outer run, before the inner one begins.
    g_idle_add(
        [](gpointer d) -> gboolean {
            EXPECT_EQ(DialoguesOuverts(), 1);
            GtkWidget* interieur = gtk_dialog_new();
            // Same arrangement one level down: LancerDialogue(interieur) does not return until the
            // dialog is answered, so the answer must be queued before the call.
            g_idle_add(
                [](gpointer i) -> gboolean {
                    gtk_dialog_response(GTK_DIALOG(i), GTK_RESPONSE_OK);
                    return G_SOURCE_REMOVE;
                },
                interieur);
            LancerDialogue(interieur);
            // Reached once the inner run has returned, which keeps the runs properly nested: the
            // inner one ends first, then this answer ends the outer one.
            gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
            return G_SOURCE_REMOVE;
        },
        exterieur);
    EXPECT_EQ(LancerDialogue(exterieur), GTK_RESPONSE_OK);
    *actif = false;
    // true for the outer run, true for the inner one, then one false when the outer run ends. A
    // false on the inner dialog's return would give four entries and tell listeners that nothing
    // is open while the outer dialog still is.
    EXPECT_EQ(*entendu, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(DialoguesOuverts(), 0);
}
