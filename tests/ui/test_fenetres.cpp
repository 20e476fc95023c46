// Every window of the program, as laid out on this display and as assistive tools read it:
// each widget inside its window and its parent, no two siblings of a box on top of each other,
// every text whole in its space; every field named by its caption and tied to it, every button
// and window named. Run at 96, 120 and 144 dpi (CLIENTMAIL_TEST_DPI), with GTK's accessibility
// module loaded (GTK_MODULES=gail).
#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../oauth/outils_oauth.h"
#include "../recherche/resolveur_essai.h"
#include "ConnexionOAuth.h"
#include "FastConfig.h"
#include "MessagesEnvoyes.h"
#include "ProfilConfig.h"
#include "ServeurEnvoi.h"
#include "fournisseurs/table.h"
#include "Signature.h"
#include "callback.h"
#include "envoyes/maildir.h"
#include "motdepasse.h"
#include "reglages/relais.h"
#include "reglages/usr.h"
#include "ui_helpers.h"
#include "verification_fenetre.h"
#include "variable.h"

using namespace fenetres;

namespace {

// The sign-in window's walk talks to the tests' authorization server, over HTTPS.
const auto* const certificats =
    ::testing::AddGlobalTestEnvironment(new CertificatsDeTest); // gtest owns it

} // namespace

TEST(Fenetres, AccessibilityModuleIsLoaded) {
    // Without it every object is a stand-in that tells assistive tools nothing.
    EXPECT_FALSE(ATK_IS_NO_OP_OBJECT(acc(window)));
    EXPECT_EQ(atk_object_get_role(acc(window)), ATK_ROLE_FRAME);
}

TEST(Fenetres, Composer) {
    // At least three fields: the recipient, the subject line and the body.
    verifier(window, 3);
    EXPECT_EQ(nom_accessible(recup_destinataire.widget()), "Destinataire");
    EXPECT_EQ(nom_accessible(recup_objet.widget()), "Objet");
    // The body's text view is the one captioned "Sujet"; the subject line is "Objet".
    EXPECT_EQ(nom_accessible(docs.actif->sujetSaisie), "Sujet");
}

TEST(Fenetres, Dialogs) {
    struct Cas {
        std::string titre;
        std::function<void()> ouvrir;
        int champs;
        const char* fermer;
        std::vector<std::string> noms; // the fields' names, in order
    } cas[] = {
        {"Quitter", ConfirmQuit, 0, "Non", {}},
        {"Configuration rapide",
         [] { FastConfig(nullptr, nullptr); },
         2,
         "Annuler",
         {"Votre adresse e-mail", "Votre mot de passe"}},
        {"Definir le profil courant",
         [] { ProfilConfig(nullptr, nullptr); },
         2,
         "Annuler",
         {"Nom du profil", "Profil actuel"}},
        {"Serveur d'envoi",
         [] {
             std::remove(reglages::kFichier); // no address: nothing is looked up
             ServeurEnvoi(nullptr, nullptr);
         },
         5,
         "Annuler",
         {"Votre adresse e-mail", "Serveur", "Port", "Sécurité", "Identifiant"}},
        {"Messages envoyés", [] { MessagesEnvoyes(nullptr, nullptr); }, 0, "Fermer", {}},
        {"Signature", [] { Signature(nullptr, nullptr); }, 1, "Annuler", {}},
    };
    for (const auto& c : cas) {
        auto o = ui::ouvrir(c.titre, c.ouvrir, [&](GtkWidget* boite) {
            verifier(boite, c.champs);
            EXPECT_EQ(nom_accessible(boite), c.titre);
            // In the order a person reads them: top to bottom, then left to right.
            std::vector<std::pair<Rect, std::string>> vus;
            for (GtkWidget* w : affiches(boite)) {
                Rect r{};
                if ((GTK_IS_ENTRY(w) || GTK_IS_COMBO_BOX(w)) && place(w, boite, r))
                    vus.emplace_back(r, nom_accessible(w));
            }
            std::stable_sort(vus.begin(), vus.end(), [](const auto& a, const auto& b) {
                return a.first.y != b.first.y ? a.first.y < b.first.y : a.first.x < b.first.x;
            });
            std::vector<std::string> noms;
            for (const auto& v : vus)
                noms.push_back(v.second);
            EXPECT_EQ(noms, c.noms) << c.titre;
            cliquer(boite, c.fermer);
        });
        EXPECT_TRUE(o.vu) << c.titre;
    }
}

namespace {

GtkWidget* champ_nomme(GtkWidget* boite, const std::string& nom) {
    for (GtkWidget* w : ui::descendants(boite))
        if ((GTK_IS_ENTRY(w) || GTK_IS_COMBO_BOX(w)) && nom_accessible(w) == nom)
            return w;
    return nullptr;
}

void saisir(GtkWidget* champ, const std::string& texte) {
    gtk_widget_grab_focus(champ);
    gtk_entry_set_text(GTK_ENTRY(champ), texte.c_str());
}

// The dialog's message: the one selectable label outside the lookup's details.
GtkWidget* message_de(GtkWidget* boite) {
    for (GtkWidget* l : ui::tous(boite, GTK_TYPE_LABEL))
        if (gtk_label_get_selectable(GTK_LABEL(l)) &&
            !gtk_widget_get_ancestor(l, GTK_TYPE_EXPANDER))
            return l;
    return nullptr;
}

} // namespace

// "Messages envoyés" with a message of usual size in the record: its date, recipient, subject
// and copy each shown whole in its column, whatever this display's text size, the window still
// inside the screen.
TEST(Fenetres, MessagesEnvoyesShowTheirColumnsWhole) {
    std::string erreur;
    const std::string fichier =
        envoyes::enregistrer(envoyes::dossier_par_defaut(),
                             "From: moi@exemple.fr\r\nTo: marie.dupont@example.org\r\n"
                             "Subject: =?UTF-8?Q?Compte_rendu_de_la_r=C3=A9union?=\r\n"
                             "Date: Sun, 3 Jan 2027 11:39:00 +0000\r\n"
                             "Message-ID: <colonnes@exemple.fr>\r\n\r\nBonjour.\r\n",
                             erreur);
    ASSERT_NE(fichier, "") << erreur;
    // Every row (others may be there: the sends of the tests before), each cell whole.
    const auto entieres = [](GtkWidget* boite) {
        verifier(boite, 0);
        auto* vue = GTK_TREE_VIEW(ui::premier(boite, GTK_TYPE_TREE_VIEW));
        GtkTreeModel* modele = gtk_tree_view_get_model(vue);
        GtkTreeIter it;
        int lignes = 0;
        for (bool encore = gtk_tree_model_get_iter_first(modele, &it); encore;
             encore = gtk_tree_model_iter_next(modele, &it), ++lignes)
            for (int c = 0; c < 4; ++c) {
                gchar* texte = nullptr;
                gtk_tree_model_get(modele, &it, c, &texte, -1);
                const Chaine garde(texte);
                PangoLayout* l = gtk_widget_create_pango_layout(GTK_WIDGET(vue), texte);
                int largeur = 0;
                pango_layout_get_pixel_size(l, &largeur, nullptr);
                g_object_unref(l);
                GtkTreeViewColumn* col = gtk_tree_view_get_column(vue, c);
                EXPECT_GE(gtk_tree_view_column_get_width(col), largeur + 4)
                    << gtk_tree_view_column_get_title(col) << " : " << texte;
            }
        EXPECT_GE(lignes, 1);
        cliquer(boite, "Fermer");
    };
    EXPECT_TRUE(ui::ouvrir(
                    "Messages envoyés", [] { MessagesEnvoyes(nullptr, nullptr); }, entieres)
                    .vu);
    g_unlink(fichier.c_str());
}

// "Serveur d'envoi" in each of its states, whatever this display's text size: the longest
// messages the providers give, the OAuth 2.0 choice, Tester's report, Appliquer's refusal, the
// "Avancé" part open, with Tester's report of both servers, a failed lookup's details. Never
// taller than the screen (1280×1024): what does not fit scrolls, its buttons stay in view. Its
// message is a notification, which screen readers say as it comes.
TEST(Fenetres, RelayDialogInEveryState) {
    std::remove(reglages::kFichier);
    std::remove(reglages::chemin_reglages_relais().c_str());
    const std::string donnees = std::string(g_get_user_data_dir()) + "/clientmail";
    g_mkdir_with_parents(donnees.c_str(), 0700);
    const std::string table = donnees + "/fournisseurs.conf";
    ASSERT_TRUE(g_file_set_contents(
        table.c_str(),
        "[Essai]\ndomaines=oauth.exemple.test\nhote=127.0.0.1\nsecurite=starttls\n"
        "authentification=oauth2\noauth2_nom=Microsoft\n"
        "oauth2_autorisation=https://oauth.exemple.test/a\n"
        "oauth2_jeton=https://oauth.exemple.test/t\noauth2_portee=p\noauth2_mecanisme=XOAUTH2\n",
        -1, nullptr));
    fournisseurs::utiliser_tables_d_essai({});
    // The test's resolver for this dialog, whose lookup of a domain the DNS fails is a state.
    struct ResolveurDEssai {
        GResolver* avant = g_resolver_get_default();
        ResolveurDEssai() { essai_dns::installer_resolveur_essai(); }
        ~ResolveurDEssai() {
            g_resolver_set_default(avant);
            g_object_unref(avant);
        }
        ResolveurDEssai(const ResolveurDEssai&) = delete;
        ResolveurDEssai& operator=(const ResolveurDEssai&) = delete;
    } resolveur;
    ui::Relais relais;
    ASSERT_NE(relais.port, 0);
    auto o = ui::ouvrir(
        "Serveur d'envoi", [] { ServeurEnvoi(nullptr, nullptr); },
        [&](GtkWidget* boite) {
            GtkWidget* message = message_de(boite);
            ASSERT_NE(message, nullptr);
            // Empty, it is not a notification: there is nothing to say yet.
            EXPECT_EQ(atk_object_get_role(acc(message)), ATK_ROLE_LABEL);
            GtkWidget* adresse = champ_nomme(boite, "Votre adresse e-mail");
            GtkWidget* serveur = champ_nomme(boite, "Serveur");
            const struct {
                const char *adresse, *serveur;
            } fournisseurs[] = {{"jean@gmail.com", "smtp.gmail.com"},
                                {"jean@icloud.com", "smtp.mail.me.com"},
                                {"jean@outlook.fr", "smtp-mail.outlook.com"}};
            for (const auto& f : fournisseurs) {
                saisir(adresse, f.adresse);
                gtk_widget_grab_focus(serveur);
                ASSERT_TRUE(ui::attendre([&] {
                    return std::string(gtk_entry_get_text(GTK_ENTRY(serveur))) == f.serveur;
                })) << f.adresse;
                ui::patienter(300);
                verifier(boite, 5);
                EXPECT_EQ(atk_object_get_role(acc(message)), ATK_ROLE_NOTIFICATION);
                ui::capturer(std::string("serveur-envoi-") + f.adresse);
            }
            // Tester's report, OAuth 2.0 chosen (the longest report: it speaks of the token), for
            // a provider whose server is the relay of the test.
            saisir(adresse, "jean@oauth.exemple.test");
            gtk_widget_grab_focus(serveur);
            ASSERT_TRUE(ui::attendre([&] {
                return std::string(gtk_entry_get_text(GTK_ENTRY(serveur))) == "127.0.0.1";
            }));
            saisir(champ_nomme(boite, "Port"), std::to_string(relais.port));
            // Tester clicked, the report that holds `attendu`.
            auto tester = [&](const std::string& attendu) {
                cliquer(boite, "Tester");
                return ui::attendre(
                    [&] {
                        return std::string(gtk_label_get_text(GTK_LABEL(message))).find(attendu) !=
                               std::string::npos;
                    },
                    10000);
            };
            ASSERT_TRUE(tester("Aucun message"));
            ui::patienter(300); // the window manager gives the dialog the room it asks
            verifier(boite, 5);
            ui::capturer("serveur-envoi-tester");
            // Appliquer's refusal.
            saisir(adresse, "pas une adresse");
            cliquer(boite, "Appliquer");
            ui::patienter(300);
            EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(message)))
                          .rfind("Votre adresse e-mail :", 0),
                      0u);
            verifier(boite, 5);
            // "Avancé" open: its seven fields too.
            gtk_expander_set_expanded(GTK_EXPANDER(ui::expandeur(boite, "Avancé")), TRUE);
            ui::patienter(300);
            int champs = 0;
            EXPECT_TRUE(accessible(boite, &champs));
            EXPECT_EQ(champs, 13);
            EXPECT_TRUE(bien_disposee(boite));
            EXPECT_TRUE(dans_la_vue(ui::expandeur(boite, "Avancé")));
            ui::capturer("serveur-envoi-avance");
            // Tester again, "Avancé" open, with a copy in « Envoyés » to make on a server that
            // refuses the connection: the longest report, the copy's part after the sending
            // server's. Taller than the screen at 144 dpi, the dialog is not: what is above its
            // buttons scrolls, the report comes into view, Tab brings each field into view.
            saisir(champ_nomme(boite, "Serveur IMAP de réception"),
                   "127.0.0.1:" + std::to_string(ui::port_ferme()));
            gtk_combo_box_set_active(GTK_COMBO_BOX(champ_nomme(boite, "Copie dans « Envoyés »")),
                                     1);
            ASSERT_TRUE(tester("\n\nCopie dans «\u00a0Envoyés\u00a0»"));
            // Once laid out anew and given by the window manager the room it asks.
            ui::attendre([&] { return en_place(boite); });
            verifier(boite, 13);
            std::string fautes;
            const int defilants = defilements_ouverts(boite, fautes);
            if (gdk_screen_get_resolution(gtk_widget_get_screen(boite)) >= 144) {
                EXPECT_GE(defilants, 1) << "tout tient à l'écran : rien n'est vérifié";
            }
            EXPECT_TRUE(dans_la_vue(message));
            // Read whole by assistive tools, said as it comes.
            gchar* lu = atk_text_get_text(ATK_TEXT(acc(message)), 0, -1);
            EXPECT_EQ(std::string(lu ? lu : ""), gtk_label_get_text(GTK_LABEL(message)));
            g_free(lu);
            EXPECT_EQ(atk_object_get_role(acc(message)), ATK_ROLE_NOTIFICATION);
            AtkStateSet* etats = atk_object_ref_state_set(acc(message));
            EXPECT_TRUE(atk_state_set_contains_state(etats, ATK_STATE_SHOWING));
            g_object_unref(etats);
            ui::capturer("serveur-envoi-tester-avance");
            // From the first field to the last with Tab, each one in view as it takes the focus.
            gtk_widget_grab_focus(adresse);
            EXPECT_TRUE(dans_la_vue(adresse));
            // A combo box takes the focus in its button.
            GtkWidget* dernier = champ_nomme(boite, "Copie dans « Envoyés »");
            auto sur_le_dernier = [&] {
                GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(boite));
                return focus && (focus == dernier || gtk_widget_is_ancestor(focus, dernier));
            };
            for (int n = 0; n < 40 && !sur_le_dernier(); ++n) {
                ui::touche(boite, GDK_Tab);
                GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(boite));
                if (focus && gtk_widget_get_ancestor(focus, GTK_TYPE_VIEWPORT)) {
                    EXPECT_TRUE(dans_la_vue(focus)) << nom_accessible(focus);
                }
            }
            EXPECT_TRUE(sur_le_dernier());
            verifier(boite, 13);
            ui::capturer("serveur-envoi-tab");
            // A lookup the DNS fails: its details opened too, wrapped within the dialog.
            saisir(adresse, "jean@panne.exemple.test");
            cliquer(boite, "Rechercher");
            ASSERT_TRUE(ui::attendre(
                [&] {
                    return std::string(gtk_label_get_text(GTK_LABEL(message)))
                               .rfind("Aucun réglage trouvé", 0) == 0;
                },
                10000));
            GtkWidget* details = ui::expandeur(boite, "Détails");
            ASSERT_NE(details, nullptr);
            EXPECT_FALSE(gtk_expander_get_expanded(GTK_EXPANDER(details)));
            EXPECT_EQ(nom_accessible(details), "Détails");
            gtk_expander_set_expanded(GTK_EXPANDER(details), TRUE);
            ui::patienter(300);
            verifier(boite, 5);
            // Opened, the details come into view, the message above them too.
            EXPECT_TRUE(dans_la_vue(details));
            EXPECT_TRUE(dans_la_vue(message));
            ui::capturer("serveur-envoi-details");
            cliquer(boite, "Annuler");
        });
    EXPECT_TRUE(o.vu);
    std::remove(table.c_str());
    fournisseurs::utiliser_tables_d_essai({});
}

TEST(Fenetres, QuitConfirmationSaysItsQuestion) {
    auto o = ui::ouvrir("Quitter", ConfirmQuit, [](GtkWidget* boite) {
        const gchar* d = atk_object_get_description(acc(boite));
        // The label breaks the question over two lines; the description has it on one. STREQ also
        // copes with a NULL description and reports it as a difference.
        EXPECT_STREQ(d, "Etes vous sur de vouloir quitter ?");
        for (const char* b : {"Oui", "Non"})
            EXPECT_EQ(nom_accessible(ui::par_texte(boite, b)), b);
        cliquer(boite, "Non");
    });
    EXPECT_TRUE(o.vu);
}

TEST(Fenetres, QuickConfigurationQuestions) {
    auto o = ui::ouvrir(
        "Configuration rapide", [] { FastConfig(nullptr, nullptr); },
        [](GtkWidget* boite) {
            std::vector<std::string> vues;
            // The four radio buttons have just two names between them, so name and description are
            // joined: the list shows that each answer goes with its own question.
            for (GtkWidget* r : ui::tous(boite, GTK_TYPE_RADIO_BUTTON))
                vues.push_back(nom_accessible(r) + " : " + atk_object_get_description(acc(r)));
            EXPECT_EQ(vues, (std::vector<std::string>{
                                "Oui : Recuperer les e-mails au lancement du programme",
                                "Non : Recuperer les e-mails au lancement du programme",
                                "Oui : Envoyer les e-mails en attente au demarrage",
                                "Non : Envoyer les e-mails en attente au demarrage"}));
            for (const char* b : {"Appliquer", "Annuler"})
                EXPECT_EQ(nom_accessible(ui::par_texte(boite, b)), b);
            cliquer(boite, "Annuler");
        });
    EXPECT_TRUE(o.vu);
}

// As an assistive tool presses a button: through its ATK action, which the accessibility module
// runs from the main loop (pointer entering, press, release, pointer leaving) after the call.
TEST(Fenetres, ButtonsPressedThroughTheirActionCloseTheirDialog) {
    // "Configuration rapide" comes twice because its two buttons leave by different paths, one
    // giving up and one applying.
    struct Cas {
        std::string titre;
        std::function<void()> ouvrir;
        const char* bouton;
    } cas[] = {
        {"Quitter", ConfirmQuit, "Non"},
        {"Configuration rapide", [] { FastConfig(nullptr, nullptr); }, "Annuler"},
        {"Configuration rapide", [] { FastConfig(nullptr, nullptr); }, "Appliquer"},
        {"Definir le profil courant", [] { ProfilConfig(nullptr, nullptr); }, "Annuler"},
    };
    for (const auto& c : cas) {
        auto o = ui::ouvrir(c.titre, c.ouvrir, [&](GtkWidget* boite) {
            AtkObject* bouton = acc(ui::par_texte(boite, c.bouton));
            ASSERT_TRUE(ATK_IS_ACTION(bouton));
            EXPECT_STREQ(atk_action_get_name(ATK_ACTION(bouton), 0), "click");
            // TRUE says the action was accepted. The click itself comes later from the main loop,
            // so the dialog's end is checked outside this callback.
            EXPECT_TRUE(atk_action_do_action(ATK_ACTION(bouton), 0));
        });
        EXPECT_TRUE(o.vu) << c.titre;
        // Exactly one destruction: 0 would be a dialog left behind.
        EXPECT_EQ(o.detruit, 1) << c.titre << " / " << c.bouton;
        ui::patienter(200); // what the module does after the click
        // Read after the wait, because the pointer-leaving step follows the click and may come
        // when the dialog is already closed.
        EXPECT_EQ(ui::profondeur_statut(), 0) << c.bouton;
    }
}

TEST(Fenetres, StoreFailureDialog) {
    std::remove(reglages::kFichier);
    // A directory under the settings file's name makes writing that file fail, even for root, whom
    // mere permissions would not stop.
    ASSERT_EQ(mkdir(reglages::kFichier, 0755), 0);
    bool vu = false;
    ui::ouvrir(
        "Configuration rapide",
        [&] {
            // Two windows are handled at once. The outer call presses "Appliquer" in the
            // configuration; the inner one waits for the failure dialog that this press brings up,
            // and answers it.
            ui::pendant(
                "Enregistrement impossible",
                [](GtkWidget* boite) {
                    verifier(boite, 0);
                    EXPECT_EQ(nom_accessible(boite), "Enregistrement impossible");
                    gtk_dialog_response(GTK_DIALOG(boite), GTK_RESPONSE_OK);
                },
                [] { FastConfig(nullptr, nullptr); }, &vu);
        },
        [](GtkWidget* boite) { cliquer(boite, "Appliquer"); });
    EXPECT_TRUE(vu);
    // Frees the name for the tests that follow. `rmdir` takes only an empty directory, so it also
    // shows that nothing was left inside.
    ASSERT_EQ(rmdir(reglages::kFichier), 0);
}

TEST(Fenetres, ButtonIconsShowTheButtonRoundTheirDrawing) {
    auto o = ui::ouvrir("Quitter", ConfirmQuit, [](GtkWidget* boite) {
        int icones = 0;
        for (GtkWidget* image : ui::tous(boite, GTK_TYPE_IMAGE)) {
            // The pixbuf may be asked for only when the image stores one. GTK shows a stock
            // "missing image" icon for a file it cannot load, which is another storage type and so
            // gives NULL here.
            GdkPixbuf* p = gtk_image_get_storage_type(GTK_IMAGE(image)) == GTK_IMAGE_PIXBUF
                               ? gtk_image_get_pixbuf(GTK_IMAGE(image))
                               : nullptr;
            ASSERT_NE(p, nullptr) << "an image file is missing or unreadable";
            ++icones;
            // The alpha byte is read at offset 3 of a pixel, which exists only with four channels.
            ASSERT_TRUE(gdk_pixbuf_get_has_alpha(p));
            // The four corners lie outside each drawing: nothing of them is painted.
            const guchar* px = gdk_pixbuf_get_pixels(p);
            const int l = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
            // Rows may be padded, so a row starts at y * rowstride, not y * width * channels. In a
            // 16x16 image with a stride of 64, the alpha of the last corner is at 15 * 64 + 15 * 4
            // + 3 = 1023, the last byte.
            const int pas = gdk_pixbuf_get_rowstride(p), n = gdk_pixbuf_get_n_channels(p);
            for (auto [x, y] : {std::pair{0, 0}, {l - 1, 0}, {0, h - 1}, {l - 1, h - 1}})
                EXPECT_EQ(px[y * pas + x * n + 3], 0) << x << "," << y;
        }
        EXPECT_EQ(icones, 3); // warning.ico, validate.bmp, cancel.bmp
        cliquer(boite, "Non");
    });
    EXPECT_TRUE(o.vu);
}

TEST(Fenetres, PasswordWindow) {
    // The second case gives 64 characters to the user and 64 to the host (60 + ".org"); both stand
    // in the caption, which is where text would first be cut.
    struct Cas {
        std::string utilisateur, hote;
    } cas[] = {
        {"alice", "smtp.example.org"},
        // The longest names the window shows whole.
        {std::string(64, 'u'), std::string(60, 'h') + ".org"},
    };
    for (const auto& c : cas) {
        bool vu = false;
        ui::pendant(
            "Mot de passe",
            [&](GtkWidget* boite) {
                verifier(boite, 1);
                EXPECT_EQ(nom_accessible(boite), "Mot de passe");
                EXPECT_EQ(nom_accessible(ui::premier(boite, GTK_TYPE_ENTRY)),
                          "Mot de passe pour " + c.utilisateur + " sur " + c.hote);
                // Ends the window without a password having been typed.
                gtk_dialog_response(GTK_DIALOG(boite), GTK_RESPONSE_CANCEL);
            },
            [&] {
                DemandeMotDePasse demande;
                demande.utilisateur = c.utilisateur;
                demande.hote = c.hote;
                demande.avec_trousseau = true;
                DemanderMotDePasse(demande);
            },
            &vu);
        EXPECT_TRUE(vu) << c.utilisateur;
    }
}

TEST(Fenetres, OutcomeDialogsSayWhetherTheMessageLeft) {
    struct Cas {
        const char* nom;
        const char* destinataire;
        bool relais;
        const char* annonce;
    } cas[] = {
        {"sent", "marie@example.org", true, "Message envoyé"},
        {"refused recipient", "pas une adresse", true, "Message non envoyé"},
        {"no relay listening", "marie@example.org", false, "Message non envoyé"},
    };
    for (const auto& c : cas) {
        // Built only for the cases that want one and destroyed at the end of the pass, so the "no
        // relay listening" case does not find the relay of the case before.
        std::optional<ui::Relais> relais;
        if (c.relais)
            relais.emplace();
        else
            setenv("CLIENTMAIL_RELAY", ("127.0.0.1:" + std::to_string(ui::port_ferme())).c_str(),
                   1);
        const std::string avant = recup_destinataire.texte();
        gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), c.destinataire);
        // The second callback runs while the outcome dialog is up, the moment at which it can be
        // measured and its name read.
        const ui::Issue issue = ui::envoyer({}, [&] {
            GtkWidget* d = ui::dialogue_issue();
            verifier(d, 0);
            EXPECT_EQ(nom_accessible(d), c.annonce) << c.nom;
        });
        EXPECT_TRUE(issue.vue) << c.nom;
        gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), avant.c_str());
        unsetenv("CLIENTMAIL_RELAY");
    }
}

TEST(Fenetres, ProgressWindow) {
    const char* titre = "Envoi du message en cours…";
    ui::Relais relais({"--delai", "2"});
    const std::string avant = recup_destinataire.texte();
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
    bool vue = false;
    ui::envoyer([&] {
        GtkWidget* w = ui::fenetre(titre);
        if (!w || vue)
            return;
        vue = true;
        ui::patienter(300); // drawn
        verifier(w, 0);
        EXPECT_EQ(nom_accessible(w), titre);
        GtkWidget* barre = ui::premier(w, GTK_TYPE_PROGRESS_BAR);
        ASSERT_NE(barre, nullptr);
        // Named by the step it shows, which changes as the send goes on.
        const std::vector<GtkWidget*> legende = cibles(barre, ATK_RELATION_LABELLED_BY);
        ASSERT_EQ(legende.size(), 1u);
        EXPECT_EQ(nom_accessible(barre), dit(legende[0]));
        gtk_label_set_text(GTK_LABEL(legende[0]), "Autre étape...");
        EXPECT_EQ(nom_accessible(barre), "Autre étape...");
    });
    EXPECT_TRUE(vue);
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), avant.c_str());
}

// The window "Connexion à Microsoft", as the browser's sign-in and then as the device grant
// (a code and the address where to type it), for an ordinary account and for the longest
// address and reason it shows.
TEST(Fenetres, SignInWindow) {
    const char* titre = "Connexion à Microsoft";
    // The browser is sent to a port nobody listens on: the window stays until answered.
    Autorisation serveur({"--mode", "autre_port"});
    ASSERT_NE(serveur.serveur.port, 0);
    navigateur_par_defaut(0);
    struct Cas {
        std::string utilisateur, raison;
    } cas[] = {
        {"moi@outlook.fr", ""},
        {std::string(52, 'm') + "@outlook.fr",
         "L'autorisation donnée à clientmail par Microsoft n'est plus valable (retirée, expirée, "
         "ou le mot de passe du compte a changé) : reconnectez-vous. Microsoft précise : "
         "«\u00a0AADSTS70008: The provided authorization code or refresh token has expired due to "
         "inactivity.\u00a0»"},
    };
    for (const auto& c : cas) {
        oauth::ReglagesClient reglages = serveur.reglages();
        reglages.utilisateur = c.utilisateur;
        auto noms = [](GtkWidget* boite) {
            std::vector<std::string> n;
            for (GtkWidget* w : affiches(boite))
                if (GTK_IS_ENTRY(w))
                    n.push_back(nom_accessible(w));
            return n;
        };
        bool vu = false;
        ui::pendant(
            titre,
            [&](GtkWidget* boite) {
                ui::attendre([&] { return serveur.compteur("autorisations") > 0; });
                ui::patienter(300); // what the browser's launch tells is drawn
                verifier(boite, 1);
                EXPECT_EQ(nom_accessible(boite), titre);
                EXPECT_EQ(noms(boite), std::vector<std::string>{"Lien de la page de connexion"});
                ui::capturer("connexion-navigateur-" + std::to_string(c.raison.size()));
                cliquer(boite, "Pas de navigateur ici ? Se connecter depuis un autre appareil");
                ui::attendre([&] {
                    GtkWidget* lien = ui::premier(boite, GTK_TYPE_ENTRY);
                    return std::string(gtk_entry_get_text(GTK_ENTRY(lien))).find("/appareil/") !=
                           std::string::npos;
                });
                ui::patienter(ui::kGarderDialogue);
                verifier(boite, 1);
                EXPECT_EQ(noms(boite), std::vector<std::string>{"Adresse où saisir le code"});
                ui::capturer("connexion-appareil-" + std::to_string(c.raison.size()));
                cliquer(boite, "Annuler");
            },
            [&] { ConnexionOAuth(reglages, c.raison); }, &vu);
        EXPECT_TRUE(vu) << c.utilisateur;
    }
}
