// The "Envoyer" button against a relay of the tests: the outcome is told after the relay's
// answer, the composer keeps what was typed, a stalled send can be cancelled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gdk/gdkkeysyms.h>
#include <glib/gstdio.h>

#include "callback.h"
#include "envoi_mail.h"
#include "outils/glib_ptr.h"
#include "smtp/transparence.h"
#include "ui_helpers.h"
#include "variable.h"

namespace {

using ui::envoyer;
using ui::Issue;
using ui::Relais;

// Replaces the whole body of the active document. The length -1 has GTK measure the string up to
// its NUL, so `texte` must be UTF-8 without an embedded NUL.
void ecrire_corps(const std::string& texte) {
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(docs.actif->sujetSaisie)),
                             texte.c_str(), -1);
}

// These texts are compared with the dialogs character for character, line breaks and spelling
// included, so a change of wording in the program has to be made here too.
const char kSucces[] = "Email envoyé avec succes.\nCliquez sur ok pour continuer.";
const char kEchec[] = "Envoie du message impossible.\nVeuillez verifier le champs destinataire.";
const char kAnnule[] = "Envoi annulé.";
// The line break and the trailing space belong to the label's text: `textes_labels` returns them
// as they are, and the tests compare whole lists.
const char kQuestionQuitter[] = "Etes vous sur de\nvouloir quitter ? ";
const char kLigneEnvoiEnCours[] =
    "Un message est en cours d'envoi : il ne sera pas envoyé si vous quittez.";

// The texts of the labels shown in a window, in order.
std::vector<std::string> textes_labels(GtkWidget* w) {
    std::vector<std::string> textes;
    // The caption of a button is a label as well, which is why the expected lists end with "Oui"
    // and "Non" after the dialog's own lines.
    for (GtkWidget* l : ui::tous(w, GTK_TYPE_LABEL))
        if (gtk_widget_get_visible(l))
            textes.emplace_back(gtk_label_get_text(GTK_LABEL(l)));
    return textes;
}

// The one child of the main window, which holds the composer. `gtk_widget_is_sensitive` also looks
// at the ancestors, so the answer is false whether the child itself or the window was made
// insensitive.
GtkWidget* contenu_composer() {
    return gtk_bin_get_child(GTK_BIN(window));
}

} // namespace

TEST(Envoi, SuccessOnlyOnceTheRelayHasTheMessage) {
    Relais relais;
    ASSERT_NE(relais.port, 0);
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
    gtk_entry_set_text(GTK_ENTRY(recup_objet.widget()), "Réunion à 10 h");
    const std::string corps = "Bonjour,\n.\n..point\nÀ demain.";
    ecrire_corps(corps);

    bool message_avant_dialogue = false;
    Issue issue = envoyer({}, [&] { message_avant_dialogue = relais.a_le_message(1); });

    EXPECT_TRUE(issue.vue);
    EXPECT_EQ(issue.texte, kSucces);
    EXPECT_EQ(issue.type, GTK_MESSAGE_WARNING);
    EXPECT_EQ(issue.boutons.size(), 1u);
    EXPECT_TRUE(message_avant_dialogue);
    const std::string recu = relais.message(1);
    EXPECT_NE(recu.find("TO:<marie@example.org>\r\n"), std::string::npos) << recu;
    EXPECT_NE(recu.find("\r\n...point\r\n"), std::string::npos) << recu;
    EXPECT_EQ(recu.find("\r\n.\r\n"), recu.size() - 5) << "the data ends only at its own end";
    // The record of sent messages has it too, as the relay delivers it (its Message-ID makes it
    // the only one of the folder that matches).
    const std::string cur = std::string(g_get_user_data_dir()) + "/clientmail/envoyes/cur";
    EXPECT_TRUE(ui::attendre([&] {
        bool trouve = false;
        GDir* d = g_dir_open(cur.c_str(), 0, nullptr);
        while (const char* nom = d != nullptr ? g_dir_read_name(d) : nullptr) {
            gchar* contenu = nullptr;
            gsize longueur = 0;
            if (g_file_get_contents((cur + "/" + nom).c_str(), &contenu, &longueur, nullptr)) {
                std::string remis;
                smtp::Transparence().ajouter(std::string_view(contenu, longueur), remis);
                trouve = trouve || remis + ".\r\n" == recu;
            }
            g_free(contenu);
        }
        if (d != nullptr)
            g_dir_close(d);
        return trouve;
    }));

    // What was typed is still there, and the composer takes input again.
    EXPECT_EQ(recup_destinataire.texte(), "marie@example.org");
    EXPECT_EQ(recup_objet.texte(), "Réunion à 10 h");
    EXPECT_EQ(ui::texte_corps(), corps);
    EXPECT_TRUE(gtk_widget_is_sensitive(contenu_composer()));
}

// The files of a folder, with their paths.
std::vector<std::string> fichiers(const std::string& dossier) {
    std::vector<std::string> noms;
    GDir* d = g_dir_open(dossier.c_str(), 0, nullptr);
    while (const char* nom = d != nullptr ? g_dir_read_name(d) : nullptr)
        noms.push_back(dossier + "/" + nom);
    if (d != nullptr)
        g_dir_close(d);
    return noms;
}

// The record of sent messages is written as the message goes, in its tmp/: a relay that refuses
// the message once it has it all, or a send cancelled then, leaves nothing of it there.
TEST(Envoi, ARefusedOrCancelledMessageLeavesNothingInTheRecord) {
    const std::string envoyes = std::string(g_get_user_data_dir()) + "/clientmail/envoyes";
    struct Cas {
        const char* nom;
        bool annuler; // "Annuler" while the relay holds its answer; otherwise it refuses
        const char* texte;
    };
    for (const Cas& c : {Cas{"refused after its data", false, "Le serveur a refusé l'envoi."},
                         Cas{"cancelled while the relay holds its answer", true, kAnnule}}) {
        SCOPED_TRACE(c.nom);
        Relais relais({"--refuse-donnees"});
        gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
        ecrire_corps("Bonjour,\n.\nrien de plus.");
        const std::size_t avant = fichiers(envoyes + "/cur").size();
        int etape = 0;
        std::string en_cours;
        unsigned mode_en_cours = 0;
        Issue issue = envoyer([&] {
            if (etape == 0 && relais.journal().find("donnees 1") != std::string::npos) {
                // The relay has the whole message and has not answered: so has tmp/.
                const std::vector<std::string> tmp = fichiers(envoyes + "/tmp");
                if (tmp.size() == 1) {
                    gchar* contenu = nullptr;
                    gsize longueur = 0;
                    if (g_file_get_contents(tmp[0].c_str(), &contenu, &longueur, nullptr))
                        en_cours.assign(contenu, longueur);
                    g_free(contenu);
                    GStatBuf st{};
                    mode_en_cours = g_stat(tmp[0].c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
                }
                etape = 1;
            }
            if (etape != 1)
                return;
            if (!c.annuler) {
                ASSERT_TRUE(g_file_set_contents((relais.dossier + "/feu").c_str(), "", 0, nullptr));
                etape = 2;
            } else if (GtkWidget* p = ui::fenetre("Envoi du message en cours…")) {
                gtk_button_clicked(GTK_BUTTON(ui::par_texte(p, "Annuler")));
                etape = 2;
            }
        });
        EXPECT_EQ(etape, 2);
        EXPECT_EQ(issue.texte, c.texte);
        EXPECT_NE(en_cours.find("Message-ID: <"), std::string::npos) << en_cours;
        EXPECT_NE(en_cours.find("\r\n.\r\nrien de plus."), std::string::npos) << en_cours;
        EXPECT_EQ(mode_en_cours, 0600u);
        EXPECT_TRUE(fichiers(envoyes + "/tmp").empty());
        EXPECT_EQ(fichiers(envoyes + "/cur").size(), avant);
        EXPECT_EQ(ui::texte_corps(), "Bonjour,\n.\nrien de plus.");
    }
}

TEST(Envoi, FailureTellsTheCauseWhenNoRelayListens) {
    const int port = ui::port_ferme();
    ASSERT_NE(port, 0);
    setenv("CLIENTMAIL_RELAY", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);

    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
    Issue issue = envoyer();
    unsetenv("CLIENTMAIL_RELAY");
    EXPECT_EQ(issue.texte, kEchec);
    EXPECT_EQ(issue.type, GTK_MESSAGE_WARNING);
    EXPECT_EQ(issue.boutons.size(), 1u);
    EXPECT_NE(issue.secondaire.find("Connexion"), std::string::npos) << issue.secondaire;
    EXPECT_NE(issue.secondaire.find(std::to_string(port)), std::string::npos) << issue.secondaire;
    // Said once, in the program's words, with the system's reason: not GIO's "Impossible de se
    // connecter à …" after "… impossible : ".
    EXPECT_EQ(
        issue.secondaire.rfind(
            "Connexion au serveur d'envoi 127.0.0.1:" + std::to_string(port) + " impossible : ", 0),
        0u)
        << issue.secondaire;
    EXPECT_EQ(issue.secondaire.find("mpossible de se connecter"), std::string::npos)
        << issue.secondaire;
    EXPECT_TRUE(gtk_widget_is_sensitive(contenu_composer()));
}

TEST(Envoi, InvalidRecipientIsRefusedBeforeConnecting) {
    // A relay does listen here. That gives the empty journal its meaning: the refusal came from
    // checking the address, not from a connection that failed.
    Relais relais;
    // The tests share one composer, so the recipient found on entry is kept and put back at the
    // end.
    const std::string avant = recup_destinataire.texte();
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "pas une adresse");
    Issue issue = envoyer();
    EXPECT_EQ(issue.texte, kEchec);
    EXPECT_FALSE(issue.secondaire.empty());
    EXPECT_EQ(relais.journal(), "") << "nothing may reach the relay";
    EXPECT_EQ(recup_destinataire.texte(), "pas une adresse");
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), avant.c_str());
}

// Pastes `texte` into the recipient field with Ctrl+V, over what it holds.
void coller_destinataire(const std::string& texte) {
    GtkWidget* saisie = recup_destinataire.widget();
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(saisie);
    gtk_editable_select_region(GTK_EDITABLE(saisie), 0, -1);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), texte.c_str(), -1);
    const std::string avant = recup_destinataire.texte();
    ui::touche(saisie, GDK_KEY_v, GDK_CONTROL_MASK);
    ui::attendre([&] { return recup_destinataire.texte() != avant; });
}

TEST(Envoi, ARecipientCutAtFiftyCharactersIsToldAndRefused) {
    Relais relais;
    const std::string avant = recup_destinataire.texte();
    const std::string longue = std::string(54, 'x') + "@exemple.fr"; // 65 characters
    coller_destinataire(longue);
    EXPECT_EQ(recup_destinataire.texte(), longue.substr(0, 50));
    const char kCoupe[] = "Adresse du destinataire coupée à 50 caractères : corrigez-la avant "
                          "d'envoyer.";
    EXPECT_EQ(ui::statut(), kCoupe);
    ui::patienter(300);
    ui::capturer("destinataire-coupe");
    // "…xxxx@e" is a valid address, but not the one pasted.
    Issue issue = envoyer();
    EXPECT_EQ(issue.texte, kEchec);
    EXPECT_NE(issue.secondaire.find("coupée"), std::string::npos) << issue.secondaire;
    EXPECT_NE(issue.secondaire.find("Corrigez l'adresse du destinataire"), std::string::npos)
        << issue.secondaire;
    EXPECT_EQ(relais.journal(), "") << "nothing may reach the relay";

    // A key typed at the limit is refused by the field: that too is told.
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "");
    EXPECT_EQ(ui::statut(), "") << "the address edited, the warning goes";
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()),
                       (std::string(38, 'y') + "@exemple.fr").c_str());
    gtk_editable_set_position(GTK_EDITABLE(recup_destinataire.widget()), -1);
    ui::taper(recup_destinataire.widget(), "zz");
    EXPECT_EQ(ui::statut(), kCoupe);

    // Replaced by an address that fits: sent.
    coller_destinataire("marie@example.org");
    EXPECT_EQ(ui::statut(), "");
    issue = envoyer();
    EXPECT_EQ(issue.texte, kSucces) << issue.secondaire;
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), avant.c_str());
}

TEST(Envoi, TwoClicksMakeTwoConnectionsOneAfterTheOther) {
    Relais relais;
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
    EXPECT_EQ(envoyer().texte, kSucces);
    EXPECT_EQ(envoyer().texte, kSucces);
    // The relay notes a closing on its own time, possibly after the dialog was answered. The
    // journal is compared once the second closing is in it, or the last line could be absent.
    ui::attendre([&] { return relais.journal().find("fermee 2") != std::string::npos; });
    // The order carries the proof: "fermee 1" before "ouverte 2" means the first connection was
    // over when the second one opened.
    EXPECT_EQ(relais.journal(), "ouverte 1\nfermee 1\nouverte 2\nfermee 2\n");
    EXPECT_TRUE(relais.a_le_message(1));
    EXPECT_TRUE(relais.a_le_message(2));
}

TEST(Envoi, StalledRelayKeepsTheLoopTurningAndAnnulerEndsIt) {
    Relais relais({"--muet"});
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
    int tours = 0;
    guint compteur = g_timeout_add(
        10,
        [](gpointer d) -> gboolean {
            ++*static_cast<int*>(d);
            return TRUE;
        },
        &tours);

    bool insensible = false, progression_vue = false;
    Issue issue = envoyer([&] {
        if (!EnvoiEnCours())
            return;
        insensible |= !gtk_widget_is_sensitive(contenu_composer());
        GtkWidget* p = ui::fenetre("Envoi du message en cours…");
        if (p && !progression_vue) {
            progression_vue = true;
            EXPECT_NE(ui::premier(p, GTK_TYPE_PROGRESS_BAR), nullptr);
            // Watched a while before the decision to cancel, as a person would.
            ui::patienter(ui::kGarderDialogue);
            // The conversation is stuck waiting for the greeting; the window still turns.
            tours = 0;
            ui::attendre([&] { return tours >= 20; }, 3000);
            EXPECT_GE(tours, 20);
            gtk_button_clicked(GTK_BUTTON(ui::par_texte(p, "Annuler")));
        }
    });
    g_source_remove(compteur);
    EXPECT_TRUE(insensible);
    EXPECT_TRUE(progression_vue);
    EXPECT_EQ(issue.texte, kAnnule);
    EXPECT_EQ(issue.type, GTK_MESSAGE_INFO);
    EXPECT_EQ(issue.secondaire.rfind("Le message n'a pas été envoyé.", 0), 0u) << issue.secondaire;
    EXPECT_EQ(ui::fenetre("Envoi du message en cours…"), nullptr);
    EXPECT_TRUE(gtk_widget_is_sensitive(contenu_composer()));
    ui::attendre([&] { return relais.journal().find("fermee 1") != std::string::npos; });
    EXPECT_EQ(relais.journal(), "ouverte 1\nfermee 1\n");
}

// The quit confirmation asked during a send, and read longer than the progress window's
// timer: the progress window does not come over it, and comes once "Non" has been answered.
TEST(Envoi, ProgressWindowWaitsForTheQuitConfirmationAndComesAfterNon) {
    Relais relais({"--muet"});
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
    bool confirmation = false, progression_vue = false, progression_apres = false;
    bool ligne_envoi = false;
    Issue issue = envoyer([&] {
        if (!EnvoiEnCours() || confirmation)
            return;
        confirmation = true;
        ui::pendant(
            "Quitter",
            [&](GtkWidget* b) {
                progression_vue = ui::fenetre("Envoi du message en cours…") != nullptr;
                ui::capturer("quitter-pendant-envoi");
                ligne_envoi =
                    textes_labels(b) ==
                    std::vector<std::string>{kQuestionQuitter, kLigneEnvoiEnCours, "Oui", "Non"};
                gtk_button_clicked(GTK_BUTTON(ui::par_texte(b, "Non")));
            },
            [] { ConfirmQuitDelete(window, nullptr, nullptr); }, nullptr,
            ui::kGarderDialogue + int(ui::kDelaiProgression));
        GtkWidget* p = nullptr;
        progression_apres = ui::attendre(
            [&] { return (p = ui::fenetre("Envoi du message en cours…")) != nullptr; }, 3000);
        if (p) {
            ui::patienter(ui::kGarderDialogue);
            gtk_button_clicked(GTK_BUTTON(ui::par_texte(p, "Annuler")));
        }
    });
    EXPECT_TRUE(confirmation);
    EXPECT_FALSE(progression_vue) << "the progress window came over the confirmation";
    EXPECT_TRUE(ligne_envoi) << "the confirmation does not say the message will not be sent";
    EXPECT_TRUE(progression_apres) << "no progress window after Non";
    EXPECT_EQ(issue.texte, kAnnule);
    EXPECT_TRUE(gtk_widget_is_sensitive(contenu_composer()));
}

// The outcome dialog is read a while, as a person does, while the send's timers (the progress
// window's among them) would have had their turn: the program must come through whichever way
// the send ended and whenever its outcome came.
TEST(Envoi, OutcomeDialogLeftOpenThenTheComposerCarriesOn) {
    struct Cas {
        std::string nom;
        std::vector<std::string> relais; // options of the relay; absent: no relay listens
        bool avec_relais;
        const char* destinataire;
        const char* texte;
        const char* cause; // in the secondary text
        int delai_ms;      // before the relay's greeting
    };
    std::vector<Cas> cas = {
        {"success", {}, true, "marie@example.org", kSucces, "", 0},
        {"relay refuses the recipient",
         {"--refuse-destinataire"},
         true,
         "marie@example.org",
         kEchec,
         "550",
         0},
        {"connection refused", {}, false, "marie@example.org", kEchec, "Connexion", 0},
        {"recipient refused before connecting", {}, true, "pas une adresse", kEchec, "", 0},
    };
    // The outcome lands around the moment the progress window is due: 80 %, 90 %, 100 % and
    // 110 % of its delay.
    for (int pourcent : {80, 90, 100, 110}) {
        const int ms = int(ui::kDelaiProgression) * pourcent / 100;
        cas.push_back({"outcome after " + std::to_string(ms) + " ms",
                       {"--delai", std::to_string(ms / 1000.0)},
                       true,
                       "marie@example.org",
                       kSucces,
                       "",
                       ms});
    }
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        std::unique_ptr<Relais> relais;
        if (c.avec_relais) {
            relais = std::make_unique<Relais>(c.relais);
            ASSERT_NE(relais->port, 0);
        } else {
            setenv("CLIENTMAIL_RELAY", ("127.0.0.1:" + std::to_string(ui::port_ferme())).c_str(),
                   1);
        }
        gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), c.destinataire);
        gtk_entry_set_text(GTK_ENTRY(recup_objet.widget()), "Compte rendu");
        ecrire_corps("Bonjour,\nvoici le compte rendu.");
        const ui::Composer avant = ui::Composer::actuel();

        const Issue issue = envoyer();
        EXPECT_TRUE(issue.vue);
        EXPECT_EQ(issue.texte, c.texte);
        EXPECT_NE(issue.secondaire.find(c.cause), std::string::npos) << issue.secondaire;
        if (c.texte == kEchec) {
            EXPECT_FALSE(issue.secondaire.empty());
        }
        EXPECT_GE(issue.ms, c.delai_ms);
        // Whatever the program armed for this send has had its time; it is still there, intact.
        ui::patienter(ui::kGarderDialogue);
        EXPECT_TRUE(ui::composer_intact(avant));
        EXPECT_FALSE(EnvoiEnCours());
        if (relais && c.texte == kSucces) {
            EXPECT_TRUE(relais->a_le_message(1));
        }
        if (relais && std::string(c.destinataire) == "pas une adresse") {
            EXPECT_EQ(relais->journal(), "") << "nothing may reach the relay";
        }
        relais.reset();
        unsetenv("CLIENTMAIL_RELAY");
        std::printf("  %s : issue après %lld ms\n", c.nom.c_str(),
                    static_cast<long long>(issue.ms));
    }
}

// A long body is copied out of the window a slice at a time: it reaches the relay whole, every
// line of it, and the window takes no input meanwhile.
TEST(Envoi, LongBodyReachesTheRelayWhole) {
    Relais relais;
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
    std::string corps;
    for (int i = 0; corps.size() < 10 * 1024 * 1024; ++i)
        corps += "Ligne " + std::to_string(i) + " : " + std::string(64, 'a' + i % 26) + "\n";
    ecrire_corps(corps);
    bool insensible = true;
    const Issue issue = envoyer([&] {
        if (EnvoiEnCours())
            insensible &= !gtk_widget_is_sensitive(contenu_composer());
    });
    EXPECT_EQ(issue.texte, kSucces);
    EXPECT_TRUE(insensible);
    const std::string recu = relais.message(1);
    const std::size_t entetes = recu.find("\r\n\r\n");
    ASSERT_NE(entetes, std::string::npos);
    std::size_t lignes = 0;
    for (std::size_t i = recu.find("Ligne ", entetes); i != std::string::npos;
         i = recu.find("Ligne ", i + 1))
        ++lignes;
    EXPECT_EQ(lignes, static_cast<std::size_t>(std::count(corps.begin(), corps.end(), '\n')));
    EXPECT_NE(recu.find("Ligne 0 : aaaa"), std::string::npos);
    EXPECT_EQ(ui::texte_corps(), corps) << "the window keeps what was typed";
    ecrire_corps("");
}

// With no send under way the confirmation asks its question alone.
TEST(Envoi, QuitConfirmationWithoutASendSaysNothingOfIt) {
    std::vector<std::string> textes;
    ui::pendant(
        "Quitter",
        [&](GtkWidget* b) {
            textes = textes_labels(b);
            gtk_button_clicked(GTK_BUTTON(ui::par_texte(b, "Non")));
        },
        [] { ConfirmQuitDelete(window, nullptr, nullptr); });
    EXPECT_EQ(textes, (std::vector<std::string>{kQuestionQuitter, "Oui", "Non"}));
}

// Runs last: quitting during a send stops it without any dialog and ends the main loop.
TEST(Envoi, ZQuittingWhileSendingCancelsCleanly) {
    Relais relais({"--muet"});
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
    gtk_button_clicked(GTK_BUTTON(ui::par_texte(window, "Envoyer")));
    ASSERT_TRUE(EnvoiEnCours());
    ui::attendre([&] { return relais.journal().find("ouverte 1") != std::string::npos; });

    bool confirmation = false;
    g_idle_add(
        [](gpointer) -> gboolean {
            ConfirmQuitDelete(window, nullptr, nullptr);
            return FALSE;
        },
        nullptr);
    bool ligne_envoi = false;
    ui::pendant(
        "Quitter",
        [&](GtkWidget* b) {
            confirmation = true;
            const std::vector<std::string> textes = textes_labels(b);
            ligne_envoi =
                std::find(textes.begin(), textes.end(), kLigneEnvoiEnCours) != textes.end();
            gtk_button_clicked(GTK_BUTTON(ui::par_texte(b, "Oui")));
        },
        [] { gtk_main(); });
    EXPECT_TRUE(ligne_envoi);
    EXPECT_TRUE(confirmation);
    EXPECT_FALSE(EnvoiEnCours());
    EXPECT_EQ(ui::dialogue_issue(), nullptr);
    EXPECT_EQ(ui::fenetre("Envoi du message en cours…"), nullptr);
    EXPECT_TRUE(
        ui::attendre([&] { return relais.journal().find("fermee 1") != std::string::npos; }));
}
