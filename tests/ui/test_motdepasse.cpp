// The relay password asked when sending, in-process against a relay of the tests and a private
// keyring (with_keyring.sh): the dialog, its Annuler and Valider with and without storing, a
// password already in the keyring or known for this run, a keyring that does not answer, and
// the progress window's Escape. The SansTrousseau cases run where no keyring answers.
// Every dialog stays up longer than any timer the program arms, the main loop running, before it
// is answered.
// No test prints a password: ctest fails the run if one shows in its output.
#include <gtest/gtest.h>
#include <gdk/gdkkeysyms.h>
#include <glib/gstdio.h>
#include <string.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "StatusBar.h"
#include "callback.h"
#include "envoi_mail.h"
#include "../trousseau_test.h"
#include "outils/glib_ptr.h"
#include "ui_helpers.h"
#include "variable.h"

namespace {

const char kTitre[] = "Mot de passe";
const char kProgression[] = "Envoi du message en cours…";
const char kEchec[] = "Envoie du message impossible.\nVeuillez verifier le champs destinataire.";
const char kAnnule[] = "Envoi annulé.";
// A person's pace: longer than any timer of the program (at the tests' scale, ui_main.cpp).
constexpr int kAllureMs = ui::kGarderDialogue + 100;

using ui::Relais;

// What each send reads as its relay settings.
reglages::Parametres parametres_test;
reglages::Parametres lire_parametres_test() {
    return parametres_test;
}

void viser(const Relais& relais, const std::string& utilisateur) {
    parametres_test = reglages::parametres_depuis_environnement();
    parametres_test.hote = "127.0.0.1";
    parametres_test.port = guint16(relais.port);
    parametres_test.utilisateur = utilisateur;
    // The test relay speaks plain text: with a login, only by the user's choice.
    parametres_test.securite = reglages::Securite::Aucune;
    SourceParametresEnvoi(lire_parametres_test);
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
}

void a_son_allure() {
    ui::attendre([] { return false; }, kAllureMs);
}

struct Deroulement {
    int demandes = 0; // how often the password dialog showed
    bool issue_vue = false;
    std::string texte, secondaire;
};

// Presses "Envoyer"; `repondre` answers the password dialog each time it shows (at a person's
// pace: it is called after a second); the outcome dialog is answered with OK. `pendant` runs
// on each main-loop turn until the send is over.
Deroulement envoyer(const std::function<void(GtkWidget*)>& repondre = {},
                    const std::function<void()>& pendant = {}) {
    struct Etat {
        Deroulement d;
        std::function<void(GtkWidget*)> repondre;
        GtkWidget* dernier = nullptr;
    } etat{{}, repondre};
    guint guet = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* e = static_cast<Etat*>(data);
            GtkWidget* boite = ui::fenetre(kTitre);
            if (boite && boite != e->dernier) {
                e->dernier = boite;
                ++e->d.demandes;
                a_son_allure();
                if (e->repondre)
                    e->repondre(boite);
                return TRUE;
            }
            GtkWidget* issue = ui::dialogue_issue();
            if (!issue)
                return TRUE;
            e->d.issue_vue = true;
            e->d.texte = ui::propriete(issue, "text");
            e->d.secondaire = ui::propriete(issue, "secondary-text");
            // Read as a person reads it, the main loop running, before it is answered.
            ui::attendre([] { return false; }, ui::kGarderIssue);
            gtk_dialog_response(GTK_DIALOG(issue), GTK_RESPONSE_OK);
            return FALSE;
        },
        &etat);
    gtk_button_clicked(GTK_BUTTON(ui::par_texte(window, "Envoyer")));
    const bool fini = ui::attendre(
        [&] {
            if (pendant)
                pendant();
            return etat.d.issue_vue && !EnvoiEnCours() && !ui::dialogue_issue();
        },
        30000);
    if (!etat.d.issue_vue)
        g_source_remove(guet);
    EXPECT_TRUE(fini);
    ui::pump();
    return etat.d;
}

// Sends and presses Escape in the progress window once it has been up for a while.
Deroulement envoyer_puis_echapper(bool& progression_vue) {
    progression_vue = false;
    return envoyer({}, [&] {
        GtkWidget* p = ui::fenetre(kProgression);
        if (p && !progression_vue) {
            progression_vue = true;
            a_son_allure();
            ui::touche(p, GDK_Escape);
        }
    });
}

GtkWidget* champ(GtkWidget* boite) {
    return ui::premier(boite, GTK_TYPE_ENTRY);
}

GtkWidget* case_enregistrer(GtkWidget* boite) {
    for (GtkWidget* w : ui::tous(boite, GTK_TYPE_CHECK_BUTTON))
        if (ui::texte_label(w) == "Enregistrer dans le trousseau")
            return w;
    return nullptr;
}

GtkWidget* bouton(GtkWidget* boite, const char* texte) {
    return ui::par_texte(gtk_dialog_get_action_area(GTK_DIALOG(boite)), texte);
}

// Types into the field with real key strokes.
void saisir(GtkWidget* boite, const std::string& mot_de_passe) {
    gtk_widget_grab_focus(champ(boite));
    ui::taper(champ(boite), mot_de_passe);
}

// A label of the dialog shows exactly `texte`.
bool dit(GtkWidget* boite, const std::string& texte) {
    for (GtkWidget* l : ui::tous(boite, GTK_TYPE_LABEL))
        if (gtk_widget_get_visible(l) && texte == gtk_label_get_text(GTK_LABEL(l)))
            return true;
    return false;
}

GtkWidget* contenu_composer() {
    return gtk_bin_get_child(GTK_BIN(window));
}

trousseau::Cle cle(const Relais& relais, const std::string& utilisateur) {
    return {"127.0.0.1", guint16(relais.port), utilisateur};
}

using test::TrousseauMuet;

const char kSucces[] = "Email envoyé avec succes.\nCliquez sur ok pour continuer.";

bool contient(const std::string& texte, const std::string& morceau) {
    return texte.find(morceau) != std::string::npos;
}

} // namespace

TEST(MotDePasse, DialogAsksForTheUsersPasswordOnItsHost) {
    Relais relais({"--auth", "alice:mdp-de-test-alice"}); // a server that takes the login
    viser(relais, "alice");
    bool vu = false;
    const Deroulement d = envoyer([&](GtkWidget* boite) {
        vu = true;
        EXPECT_TRUE(GTK_IS_DIALOG(boite));
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(boite)), GTK_WINDOW(window));
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(boite)));
        std::vector<std::string> textes;
        GtkWidget* actions = gtk_dialog_get_action_area(GTK_DIALOG(boite));
        for (GtkWidget* l : ui::tous(boite, GTK_TYPE_LABEL))
            if (gtk_widget_get_visible(l) && !gtk_widget_is_ancestor(l, actions))
                textes.push_back(gtk_label_get_text(GTK_LABEL(l)));
        EXPECT_EQ(textes, (std::vector<std::string>{"Mot de passe pour alice sur 127.0.0.1",
                                                    "Enregistrer dans le trousseau"}));
        ASSERT_EQ(ui::tous(boite, GTK_TYPE_ENTRY).size(), 1u);
        EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(champ(boite)))) << "masked";
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(boite)), champ(boite));
        ASSERT_NE(case_enregistrer(boite), nullptr);
        EXPECT_TRUE(gtk_widget_get_visible(case_enregistrer(boite)));
        EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(case_enregistrer(boite))));
        EXPECT_EQ(ui::tous(actions, GTK_TYPE_BUTTON).size(), 2u);
        GtkWidget* annuler = bouton(boite, "Annuler");
        GtkWidget* valider = bouton(boite, "Valider");
        ASSERT_NE(annuler, nullptr);
        ASSERT_NE(valider, nullptr);
        EXPECT_LT(annuler->allocation.x, valider->allocation.x) << "Valider on the right";
        EXPECT_TRUE(gtk_widget_has_default(bouton(boite, "Valider")));
        // The send waits: the composer takes no input, no progress window covers the dialog.
        EXPECT_FALSE(gtk_widget_is_sensitive(contenu_composer()));
        EXPECT_EQ(ui::fenetre(kProgression), nullptr);
        gtk_button_clicked(GTK_BUTTON(bouton(boite, "Annuler")));
    });
    EXPECT_TRUE(vu);
    EXPECT_EQ(d.demandes, 1);
    EXPECT_EQ(d.texte, kAnnule);
    // Connected to know the server before asking; nothing of the login or the message went.
    EXPECT_FALSE(contient(relais.journal(), "auth")) << relais.journal();
    EXPECT_FALSE(relais.a_le_message(1));
    EXPECT_TRUE(gtk_widget_is_sensitive(contenu_composer()));
}

// Asked only once the server is known: connected, encrypted where that is required (with a
// certificate that holds), greeted, its EHLO read. A server that could not take the login is
// told without asking anything.
TEST(MotDePasse, AskedOnlyOnceTheServerIsKnown) {
    Relais relais({"--auth", "gaby:mdp-de-test-gaby"});
    viser(relais, "gaby");
    parametres_test.securite = reglages::Securite::StartTls; // which the relay does not offer
    const Deroulement refuse = envoyer();
    EXPECT_EQ(refuse.demandes, 0);
    EXPECT_TRUE(contient(refuse.secondaire, "STARTTLS")) << refuse.secondaire;
    EXPECT_TRUE(relais.a_ouvert(1));

    parametres_test.securite = reglages::Securite::Aucune;
    std::string journal_pendant;
    const Deroulement d = envoyer([&](GtkWidget* boite) {
        journal_pendant = relais.journal();
        saisir(boite, "mdp-de-test-gaby");
        gtk_button_clicked(GTK_BUTTON(bouton(boite, "Valider")));
    });
    EXPECT_EQ(d.demandes, 1);
    EXPECT_EQ(d.texte, kSucces) << d.secondaire;
    // While the person typed, the server was connected and had heard nothing of the login;
    // then that same connection carried it.
    EXPECT_TRUE(contient(journal_pendant, "ouverte 2")) << journal_pendant;
    EXPECT_FALSE(contient(journal_pendant, "auth 2")) << journal_pendant;
    const std::string journal = relais.journal();
    EXPECT_TRUE(contient(journal, "auth 2 acceptee")) << journal;
    EXPECT_FALSE(contient(journal, "ouverte 3")) << journal;
}

// The person answers after the server gave up on an idle client: the password goes over a new
// connection, once.
TEST(MotDePasse, AnAnswerTheServerDidNotWaitForGoesOverANewConnection) {
    Relais relais({"--auth", "hugo:mdp-de-test-hugo", "--inactif", "0.3"});
    viser(relais, "hugo");
    const Deroulement d = envoyer([&](GtkWidget* boite) {
        ASSERT_TRUE(ui::attendre([&] { return contient(relais.journal(), "inactif 1"); }));
        saisir(boite, "mdp-de-test-hugo");
        gtk_button_clicked(GTK_BUTTON(bouton(boite, "Valider")));
    });
    EXPECT_EQ(d.demandes, 1);
    EXPECT_EQ(d.texte, kSucces) << d.secondaire;
    const std::string journal = relais.journal();
    EXPECT_TRUE(contient(journal, "auth 2 acceptee")) << journal;
    EXPECT_FALSE(contient(journal, "ouverte 3")) << journal;
    EXPECT_TRUE(relais.a_le_message(2));
}

TEST(MotDePasse, EveryWayOfDecliningEndsAsEnvoiAnnuleAndKeepsNothing) {
    Relais relais({"--auth", "bruno\u202Eevil:mdp-de-test-bruno"}); // a server that takes the login
    // The user comes from a file: what could reorder the text is shown, not obeyed.
    viser(relais, "bruno\u202Eevil");
    const std::vector<std::function<void(GtkWidget*)>> manieres = {
        [](GtkWidget* b) { gtk_button_clicked(GTK_BUTTON(bouton(b, "Annuler"))); },
        [](GtkWidget* b) { ui::touche(champ(b), GDK_Escape); },
        [](GtkWidget* b) { ui::fermer_par_le_gestionnaire(b); },
    };
    for (std::size_t i = 0; i < manieres.size(); ++i) {
        SCOPED_TRACE(i);
        std::string question;
        const Deroulement d = envoyer([&](GtkWidget* boite) {
            question = gtk_label_get_text(GTK_LABEL(ui::premier(boite, GTK_TYPE_LABEL)));
            saisir(boite, "mdp-de-test-bruno");
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(case_enregistrer(boite)), TRUE);
            manieres[i](boite);
        });
        EXPECT_EQ(question, "Mot de passe pour bruno[U+202E]evil sur 127.0.0.1");
        EXPECT_EQ(d.demandes, 1) << "asked again: nothing was kept";
        EXPECT_EQ(d.texte, kAnnule);
    }
    EXPECT_FALSE(contient(relais.journal(), "auth")) << relais.journal();
    EXPECT_TRUE(test::dans_le_trousseau(cle(relais, "bruno\u202Eevil")).empty());
    EXPECT_TRUE(gtk_widget_is_sensitive(contenu_composer()));
}

TEST(MotDePasse, ValiderWithoutStoringSendsAndKeepsItForThisRunOnly) {
    Relais relais({"--auth", "chloe:mdp-de-test-chloe"}); // a server that takes the login
    viser(relais, "chloe");
    GtkWidget* garde = nullptr;
    const Deroulement d = envoyer([&](GtkWidget* boite) {
        garde = GTK_WIDGET(g_object_ref(champ(boite)));
        saisir(boite, "mdp-de-test-chloe");
        EXPECT_EQ(gtk_entry_get_text_length(GTK_ENTRY(champ(boite))), 17);
        ui::touche(champ(boite), GDK_Return); // Return in the field validates
    });
    EXPECT_EQ(d.demandes, 1);
    EXPECT_TRUE(d.issue_vue);
    EXPECT_TRUE(relais.a_ouvert(1)) << "the send went on with the password";
    ASSERT_NE(garde, nullptr);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(garde)), "") << "the field keeps no copy";
    g_object_unref(garde);
    EXPECT_TRUE(test::dans_le_trousseau(cle(relais, "chloe")).empty())
        << "not stored without the box";

    // Known for this run: the next send does not ask.
    EXPECT_EQ(envoyer().demandes, 0);
    EXPECT_TRUE(relais.a_ouvert(2));
    EXPECT_TRUE(gtk_widget_is_sensitive(contenu_composer()));
}

TEST(MotDePasse, ValiderWithTheBoxTickedStoresItInTheKeyring) {
    Relais relais({"--auth", "denis:mdp-de-test-denis"}); // a server that takes the login
    viser(relais, "denis");
    const Deroulement d = envoyer([&](GtkWidget* boite) {
        saisir(boite, "mdp-de-test-denis");
        gtk_button_clicked(GTK_BUTTON(case_enregistrer(boite)));
        a_son_allure();
        gtk_button_clicked(GTK_BUTTON(bouton(boite, "Valider")));
    });
    EXPECT_EQ(d.demandes, 1);
    EXPECT_TRUE(relais.a_ouvert(1));
    EXPECT_TRUE(ui::attendre(
        [&] { return test::dans_le_trousseau(cle(relais, "denis")) == "mdp-de-test-denis"; }, 5000))
        << "stored under host, port and user";
    EXPECT_TRUE(test::dans_le_trousseau(cle(relais, "alice")).empty());
}

TEST(MotDePasse, SendBoundToFailAsksForNoPassword) {
    Relais relais;
    viser(relais, "jules");
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "pas une adresse");
    const Deroulement d = envoyer();
    EXPECT_EQ(d.demandes, 0);
    EXPECT_EQ(d.texte, kEchec);
    EXPECT_NE(d.secondaire.find("pas une adresse"), std::string::npos) << d.secondaire;
    EXPECT_EQ(relais.journal(), "");
}

TEST(MotDePasse, PasswordInTheKeyringIsUsedWithoutAsking) {
    Relais relais;
    test::mettre_dans_le_trousseau(cle(relais, "emma"), "mdp-de-test-emma");
    viser(relais, "emma");
    const Deroulement d = envoyer();
    EXPECT_EQ(d.demandes, 0);
    EXPECT_TRUE(relais.a_ouvert(1));
}

TEST(MotDePasse, KeyringThatDoesNotAnswerIsWaitedForThenTheDialogHasNoBox) {
    Relais relais({"--auth", "fanny:mdp-de-test-fanny"}); // a server that takes the login
    test::mettre_dans_le_trousseau(cle(relais, "fanny"), "mdp-de-test-fanny");
    viser(relais, "fanny");
    TrousseauMuet muet;
    bool progression_vue = false, case_vue = true, raison_dite = false, champ_vide = false;
    const Deroulement d = envoyer(
        [&](GtkWidget* boite) {
            case_vue = case_enregistrer(boite) != nullptr;
            raison_dite = dit(boite, "Le trousseau n'a pas répondu : saisissez le mot de passe "
                                     "du serveur.");
            champ_vide = gtk_entry_get_text_length(GTK_ENTRY(champ(boite))) == 0;
            ui::capturer("motdepasse-trousseau-muet");
            EXPECT_EQ(ui::fenetre(kProgression), nullptr) << "no window over the dialog";
            saisir(boite, "mdp-de-test-fanny");
            gtk_button_clicked(GTK_BUTTON(bouton(boite, "Valider")));
        },
        [&] { progression_vue |= ui::fenetre(kProgression) != nullptr; });
    EXPECT_TRUE(progression_vue) << "the wait for the keyring shows as a send in progress";
    EXPECT_EQ(d.demandes, 1);
    EXPECT_FALSE(case_vue);
    EXPECT_TRUE(raison_dite);
    EXPECT_TRUE(champ_vide);
    EXPECT_TRUE(relais.a_ouvert(1));
}

TEST(MotDePasse, EscapeInTheProgressWindowStopsTheKeyringLookUp) {
    Relais relais;
    viser(relais, "gaston");
    TrousseauMuet muet;
    bool progression_vue = false;
    const Deroulement d = envoyer_puis_echapper(progression_vue);
    EXPECT_TRUE(progression_vue);
    EXPECT_EQ(d.demandes, 0);
    EXPECT_EQ(d.texte, kAnnule);
    EXPECT_EQ(relais.journal(), "");
    // Past the keyring's own time-out, nothing of that send comes back.
    ui::attendre([] { return false; }, int(trousseau::delai()) + 500);
    EXPECT_EQ(ui::fenetre(kTitre), nullptr);
    EXPECT_EQ(ui::dialogue_issue(), nullptr);
    EXPECT_TRUE(gtk_widget_is_sensitive(contenu_composer()));
}

TEST(Progression, EscapeDoesWhatAnnulerDoes) {
    Relais relais({"--muet"});
    viser(relais, "");
    bool progression_vue = false;
    const Deroulement d = envoyer_puis_echapper(progression_vue);
    EXPECT_TRUE(progression_vue);
    EXPECT_EQ(d.texte, kAnnule);
    EXPECT_EQ(ui::fenetre(kProgression), nullptr);
    EXPECT_TRUE(ui::attendre([&] { return relais.journal() == "ouverte 1\nfermee 1\n"; }));
}

TEST(SansTrousseau, NoBoxAndThePasswordIsKeptForThisRun) {
    Relais relais({"--auth", "henri:mdp-de-test-henri"}); // a server that takes the login
    viser(relais, "henri");
    bool case_vue = true;
    const Deroulement d = envoyer([&](GtkWidget* boite) {
        case_vue = case_enregistrer(boite) != nullptr;
        saisir(boite, "mdp-de-test-henri");
        ui::touche(champ(boite), GDK_Return);
    });
    EXPECT_EQ(d.demandes, 1);
    EXPECT_FALSE(case_vue);
    EXPECT_TRUE(relais.a_ouvert(1));
    EXPECT_EQ(envoyer().demandes, 0);
    EXPECT_TRUE(relais.a_ouvert(2));
}

// Runs last: quitting while the keyring is being asked stops the send without any dialog.
TEST(ZQuitter, WhileLookingUpThePasswordCancelsCleanly) {
    Relais relais;
    viser(relais, "ines");
    TrousseauMuet muet;
    gtk_button_clicked(GTK_BUTTON(ui::par_texte(window, "Envoyer")));
    ASSERT_TRUE(EnvoiEnCours());
    bool confirmation = false;
    g_timeout_add(
        kAllureMs,
        [](gpointer) -> gboolean {
            ConfirmQuitDelete(window, nullptr, nullptr);
            return FALSE;
        },
        nullptr);
    ui::pendant(
        "Quitter",
        [&](GtkWidget* b) {
            confirmation = true;
            a_son_allure();
            gtk_button_clicked(GTK_BUTTON(ui::par_texte(b, "Oui")));
        },
        [] { gtk_main(); });
    EXPECT_TRUE(confirmation);
    EXPECT_FALSE(EnvoiEnCours());
    EXPECT_EQ(ui::fenetre(kTitre), nullptr);
    EXPECT_EQ(ui::dialogue_issue(), nullptr);
    EXPECT_EQ(relais.journal(), "");
}

// A password the relay refuses (535), even one from the keyring, is asked for again at the next
// send; the keyring's copy is replaced only when the box is ticked again.
TEST(MotDePasse, AfterARefusedLoginTheNextSendAsksAgain) {
    Relais relais({"--auth", "dora:mdp-de-test-bon"});
    viser(relais, "dora");
    test::mettre_dans_le_trousseau(cle(relais, "dora"), "mdp-de-test-ancien");

    const Deroulement refuse = envoyer();
    EXPECT_EQ(refuse.demandes, 0) << "the keyring's password is tried first";
    EXPECT_EQ(refuse.texte, "Identifiant ou mot de passe refusé par le serveur.");
    EXPECT_EQ(refuse.secondaire.rfind(
                  "Authentification refusée par le serveur d'envoi : 535\u00a05.7.8", 0),
              0u)
        << refuse.secondaire;

    // Asked although the keyring holds one, saying why; not ticked: the keyring keeps its copy.
    bool refus_dit = false;
    const Deroulement encore = envoyer([&](GtkWidget* boite) {
        refus_dit = dit(boite, "Le serveur a refusé le mot de passe précédent.");
        ui::capturer("motdepasse-refuse");
        saisir(boite, "mdp-de-test-faux");
        gtk_button_clicked(GTK_BUTTON(bouton(boite, "Valider")));
    });
    EXPECT_EQ(encore.demandes, 1);
    EXPECT_TRUE(refus_dit);
    EXPECT_EQ(encore.secondaire.rfind("Authentification refusée par le serveur d'envoi : 535", 0),
              0u);
    EXPECT_EQ(test::dans_le_trousseau(cle(relais, "dora")), "mdp-de-test-ancien");

    // The right one, ticked: sent, and it replaces the keyring's.
    const Deroulement accepte = envoyer([](GtkWidget* boite) {
        saisir(boite, "mdp-de-test-bon");
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(case_enregistrer(boite)), TRUE);
        gtk_button_clicked(GTK_BUTTON(bouton(boite, "Valider")));
    });
    EXPECT_EQ(accepte.demandes, 1);
    EXPECT_EQ(accepte.texte, "Email envoyé avec succes.\nCliquez sur ok pour continuer.");
    EXPECT_TRUE(ui::attendre(
        [&] { return test::dans_le_trousseau(cle(relais, "dora")) == "mdp-de-test-bon"; }, 5000));

    // Known now: the next send goes without asking.
    const Deroulement ensuite = envoyer();
    EXPECT_EQ(ensuite.demandes, 0);
    EXPECT_EQ(ensuite.texte, "Email envoyé avec succes.\nCliquez sur ok pour continuer.");
    const std::string journal = relais.journal();
    EXPECT_NE(journal.find("auth 1 refusee"), std::string::npos) << journal;
    EXPECT_NE(journal.find("auth 3 acceptee"), std::string::npos) << journal;
    EXPECT_TRUE(gtk_widget_is_sensitive(contenu_composer()));
}

namespace {

// What the relay received as passwords, one a line: compared, never printed.
std::vector<std::string> mots_de_passe_recus(const Relais& relais) {
    gchar* contenu = nullptr;
    g_file_get_contents((relais.dossier + "/mots_de_passe").c_str(), &contenu, nullptr, nullptr);
    Chaine garde(contenu);
    std::vector<std::string> recus;
    gchar** lignes = g_strsplit(contenu ? contenu : "", "\n", -1);
    for (gchar** l = lignes; *l; ++l)
        if (**l)
            recus.emplace_back(*l);
    g_strfreev(lignes);
    return recus;
}

} // namespace

// The keyring is locked: "Envoyer" brings up its unlock prompt. However long the person reads
// it before typing the keyring's password (past the keyring's time-out included), their keys go
// to the prompt and to no window of ours, and the relay receives the stored password.
TEST(TrousseauVerrouille, ItsPromptKeepsThePersonsKeysHoweverLongItIsRead) {
    for (double lecture_s : {1.0, 3.5, 4.8}) {
        SCOPED_TRACE(lecture_s);
        Relais relais({"--auth", "zoe:mdp-de-test-zoe"});
        test::mettre_dans_le_trousseau(cle(relais, "zoe"), "mdp-de-test-zoe");
        ASSERT_TRUE(test::verrouiller_trousseau());
        viser(relais, "zoe");
        test::Personne personne(lecture_s);
        bool focus_pris = false, progression_vue = false;
        std::string etape_vue;
        const Deroulement d = envoyer(
            [](GtkWidget* boite) { gtk_button_clicked(GTK_BUTTON(bouton(boite, "Annuler"))); },
            [&] {
                if (personne.a_vu() && !personne.fini())
                    focus_pris |= ui::une_fenetre_a_le_focus();
                if (GtkWidget* p = ui::fenetre(kProgression); p && !progression_vue) {
                    progression_vue = true;
                    etape_vue = gtk_label_get_text(GTK_LABEL(ui::premier(p, GTK_TYPE_LABEL)));
                }
            });
        EXPECT_TRUE(personne.a_vu()) << "no unlock prompt";
        EXPECT_TRUE(personne.fini());
        EXPECT_FALSE(focus_pris) << "a window of the program took the person's keys";
        EXPECT_TRUE(progression_vue);
        EXPECT_EQ(etape_vue, "En attente du trousseau…");
        EXPECT_EQ(d.demandes, 0) << "the password dialog came while the prompt was up";
        EXPECT_EQ(d.texte, "Email envoyé avec succes.\nCliquez sur ok pour continuer.");
        const std::vector<std::string> recus = mots_de_passe_recus(relais);
        EXPECT_EQ(recus.size(), 1u);
        for (const std::string& recu : recus)
            EXPECT_TRUE(recu == "mdp-de-test-zoe") << "the relay got another password";
        EXPECT_EQ(relais.journal().find("refusee"), std::string::npos);
        // A prompt left up would hold the next case's keyring calls.
        if (HasFailure())
            break;
    }
}

namespace {

// The step the progress window names, and whether its bar pulses (no share known) or shows a
// share.
struct VueProgression {
    std::string etape;
    bool pulse = false;
    double part = 0;
};

VueProgression lire_progression(GtkWidget* p) {
    VueProgression v;
    v.etape = gtk_label_get_text(GTK_LABEL(ui::premier(p, GTK_TYPE_LABEL)));
    GtkWidget* barre = ui::premier(p, GTK_TYPE_PROGRESS_BAR);
    v.pulse = GTK_PROGRESS(barre)->activity_mode;
    v.part = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(barre));
    return v;
}

} // namespace

// A relay that takes its time at each stage: the progress window names each step in turn,
// pulses while no share is known, and Return or Space typed into it cancel nothing.
TEST(Progression, NamesEachStepOfASlowRelay) {
    // Each step lasts longer than the progress window's delay; the outcome is held longer still.
    static_assert(300 > 2 * ui::kDelaiProgression && 300 < ui::kGarderIssue);
    Relais relais({"--auth", "yves:mdp-de-test-yves", "--pause", "0.3"});
    test::mettre_dans_le_trousseau(cle(relais, "yves"), "mdp-de-test-yves");
    viser(relais, "yves");
    std::vector<VueProgression> vues;
    bool touches_essayees = false;
    const Deroulement d = envoyer({}, [&] {
        GtkWidget* p = ui::fenetre(kProgression);
        if (!p)
            return;
        const VueProgression v = lire_progression(p);
        if (!vues.empty() && vues.back().etape == v.etape)
            return;
        vues.push_back(v);
        ui::capturer("progression-" + std::to_string(vues.size()));
        if (touches_essayees)
            return;
        touches_essayees = true;
        GtkWidget* annuler = ui::par_texte(p, "Annuler");
        EXPECT_NE(gtk_window_get_focus(GTK_WINDOW(p)), annuler) << "Return would cancel";
        ui::touche(p, GDK_Return);
        ui::touche(p, GDK_space);
        ui::touche(p, GDK_KP_Enter);
        EXPECT_TRUE(EnvoiEnCours()) << "a key typed into the window cancelled the send";
    });
    EXPECT_EQ(d.texte, "Email envoyé avec succes.\nCliquez sur ok pour continuer.");
    std::vector<std::string> etapes;
    for (const VueProgression& v : vues)
        etapes.push_back(v.etape);
    const std::vector<std::string> attendues = {"Connexion à 127.0.0.1…", "Identification…",
                                                "Envoi du message…",
                                                "Attente de la réponse du serveur…"};
    EXPECT_EQ(etapes, attendues);
    for (const VueProgression& v : vues)
        if (v.etape != "Attente de la réponse du serveur…") {
            EXPECT_TRUE(v.pulse) << v.etape << ": no share known, the bar pulses";
        }
    ASSERT_FALSE(vues.empty());
    EXPECT_TRUE(relais.journal().find("auth 1 acceptee") != std::string::npos);
}

// A relay that accepts STARTTLS and then says nothing: the window says the connection is being
// encrypted, and Annuler ends it there.
TEST(Progression, NamesTheEncryptionAndAnnulerEndsIt) {
    Relais relais({"--starttls-muet"});
    viser(relais, "");
    parametres_test.securite = reglages::Securite::StartTls;
    std::string etape;
    const Deroulement d = envoyer({}, [&] {
        GtkWidget* p = ui::fenetre(kProgression);
        if (!p || !etape.empty())
            return;
        if (lire_progression(p).etape != "Chiffrement de la connexion…")
            return;
        etape = lire_progression(p).etape;
        ui::capturer("progression-chiffrement");
        a_son_allure();
        gtk_button_clicked(GTK_BUTTON(ui::par_texte(p, "Annuler")));
    });
    EXPECT_EQ(etape, "Chiffrement de la connexion…");
    EXPECT_EQ(d.texte, kAnnule);
}

// The box ticked, the keyring locked, its unlock prompt dismissed: the person is told the
// password was not stored, with the outcome when the store ended before it, else in the status
// bar, in a context the hints' pops leave alone.
TEST(TrousseauVerrouille, AStoreThePersonDismissedIsTold) {
    const std::string pas_enregistre = "Le mot de passe n'a pas été enregistré dans le trousseau : "
                                       "la demande du trousseau a été refusée ou fermée.";
    struct Cas {
        const char* nom;
        std::vector<std::string> relais;
        bool avec_l_issue; // the store ends before the outcome is told
    } cas[] = {{"avant l'issue", {"--auth", "xavier:mdp-de-test-xavier", "--pause", "1.5"}, true},
               {"après l'issue", {"--auth", "xavier:mdp-de-test-xavier"}, false}};
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        Relais relais(c.relais);
        ASSERT_TRUE(test::verrouiller_trousseau());
        viser(relais, "xavier");
        test::Personne personne(c.avec_l_issue ? 1.0 : 3.5, true);
        const Deroulement d = envoyer([](GtkWidget* boite) {
            saisir(boite, "mdp-de-test-xavier");
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(case_enregistrer(boite)), TRUE);
            gtk_button_clicked(GTK_BUTTON(bouton(boite, "Valider")));
        });
        EXPECT_EQ(d.texte, "Email envoyé avec succes.\nCliquez sur ok pour continuer.");
        if (c.avec_l_issue) {
            EXPECT_EQ(d.secondaire, pas_enregistre);
        } else {
            EXPECT_EQ(d.secondaire, "");
            EXPECT_TRUE(ui::attendre([&] { return ui::statut() == pas_enregistre; }, 10000))
                << ui::statut();
            ui::capturer("statut-pas-enregistre");
            // A hint comes and goes over it; it stays.
            OnBtnEnvoyer(nullptr, ContextData(iContextId1));
            ClearStatus(nullptr, ContextData(iContextId1));
            PopHint(iContextId1);
            EXPECT_EQ(ui::statut(), pas_enregistre);
        }
        EXPECT_TRUE(ui::attendre([&] { return personne.fini(); }, 5000));
        EXPECT_TRUE(test::dans_le_trousseau(cle(relais, "xavier")).empty());
        if (HasFailure())
            break;
    }
}

// Annuler while the keyring's unlock prompt is up: the look-up ends, and the prompt with it.
// Last of the keyring's cases: the tests' gnome-keyring-daemon (42.1) has been seen to end
// when a prompt is dismissed by its caller.
TEST(TrousseauVerrouille, AnnulerDuringThePromptEndsTheLookUpAndThePrompt) {
    Relais relais;
    {
        // Left locked by the case before: unlocked at the prompt the store brings.
        test::Personne deverrouille(0.3);
        test::mettre_dans_le_trousseau(cle(relais, "wanda"), "mdp-de-test-wanda");
    }
    ASSERT_TRUE(test::verrouiller_trousseau());
    viser(relais, "wanda");
    bool invite_vue = false, annule = false;
    const Deroulement d = envoyer({}, [&] {
        GtkWidget* p = ui::fenetre(kProgression);
        if (!p || annule)
            return;
        invite_vue = ui::attendre(test::invite_visible, 5000);
        a_son_allure();
        annule = true;
        gtk_button_clicked(GTK_BUTTON(ui::par_texte(p, "Annuler")));
    });
    EXPECT_TRUE(invite_vue);
    EXPECT_EQ(d.texte, kAnnule);
    EXPECT_TRUE(ui::attendre([] { return !test::invite_visible(); }, 5000))
        << "the prompt stayed up";
    EXPECT_EQ(relais.journal(), "");
}
