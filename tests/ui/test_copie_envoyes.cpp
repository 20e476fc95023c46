// The copy in the folder of sent messages, as a person sees it: after "Envoyer" and the
// success, the message lands in Dovecot's "Éléments envoyés" as the relay received it, and the
// status bar says so; while a copy is under way, the quit confirmation says it. An OAuth 2.0
// account copies with its token, and tries a copy again from "Messages envoyés…" with the
// token its sends get, signing in again only when the provider wants it.
#include <gtk/gtk.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "callback.h"
#include "copie_envoyes.h"
#include "MessagesEnvoyes.h"
#include "envoi_mail.h"
#include "envoi_oauth.h"
#include "envoyes/liste.h"
#include "envoyes/maildir.h"
#include "fournisseurs/table.h"
#include "imap/dovecot_test.h"
#include "../oauth/outils_oauth.h"
#include "smtp/certificats_de_test.h"
#include "smtp/transparence.h"
#include "test_serveur.h"
#include "trousseau_test.h"
#include "ui_helpers.h"
#include "variable.h"

namespace {

const auto* const environnement_certificats =
    ::testing::AddGlobalTestEnvironment(new CertificatsDeTest); // gtest owns it

// A message looked for before its copy is tried again: three searches, 200 ms apart.
const bool intervalle_court = (ReglerIntervalleRecherches(200), true);

reglages::Parametres parametres_test;
reglages::Parametres lire_parametres_test() {
    return parametres_test;
}

// Sends through `relais` as moi@exemple.fr, the receiving server's keys in relais.conf.
void viser(const ui::Relais& relais, const std::string& cles_imap) {
    parametres_test = reglages::parametres_depuis_environnement();
    parametres_test.hote = "127.0.0.1";
    parametres_test.port = guint16(relais.port);
    parametres_test.utilisateur = "moi@exemple.fr";
    parametres_test.securite = reglages::Securite::Aucune; // the test relay speaks plain text
    SourceParametresEnvoi(lire_parametres_test);
    const std::string texte = "[relais]\n" + cles_imap;
    Chaine dossier(g_path_get_dirname(parametres_test.fichier_conf.c_str()));
    g_mkdir_with_parents(dossier.get(), 0700);
    ASSERT_TRUE(
        g_file_set_contents(parametres_test.fichier_conf.c_str(), texte.c_str(), -1, nullptr));
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
    gtk_entry_set_text(GTK_ENTRY(recup_objet.widget()), "Compte rendu");
    gtk_text_buffer_set_text(
        gtk_text_view_get_buffer(GTK_TEXT_VIEW(ui::premier(window, GTK_TYPE_TEXT_VIEW))),
        "Bonjour,\n.\nvoici le compte rendu.", -1);
}

// A person answering the password windows as they come, in order: each one's question and
// reason noted, then, at a person's pace, the password typed and the keyring's box ticked or
// not; a window beyond the answers given is cancelled.
struct Reponse {
    std::string mot_de_passe;
    bool enregistrer = false;
};
struct Vue {
    std::string question, raison;
    bool pendant_envoi = false; // the send, or its outcome, was still up
};
class Repondeur {
  public:
    explicit Repondeur(std::vector<Reponse> reponses) : reponses_(std::move(reponses)) {
        source_ = g_timeout_add(20, guetter, this);
    }
    ~Repondeur() { g_source_remove(source_); }
    Repondeur(const Repondeur&) = delete;
    Repondeur& operator=(const Repondeur&) = delete;
    std::vector<Vue> vues;

  private:
    static gboolean guetter(gpointer d) {
        auto* r = static_cast<Repondeur*>(d);
        GtkWidget* boite = ui::fenetre("Mot de passe");
        if (!boite || g_object_get_data(G_OBJECT(boite), "repondu"))
            return G_SOURCE_CONTINUE;
        g_object_set_data(G_OBJECT(boite), "repondu", boite);
        Vue vue;
        vue.pendant_envoi = EnvoiEnCours() || ui::dialogue_issue() != nullptr;
        GtkWidget* boutons = gtk_dialog_get_action_area(GTK_DIALOG(boite));
        for (GtkWidget* l : ui::tous(boite, GTK_TYPE_LABEL)) {
            const std::string t = gtk_label_get_text(GTK_LABEL(l));
            if (gtk_widget_is_ancestor(l, boutons))
                continue;
            if (t.rfind("Mot de passe pour ", 0) == 0)
                vue.question = t;
            else if (!t.empty() && t != "Enregistrer dans le trousseau")
                vue.raison = t;
        }
        r->vues.push_back(vue);
        ui::attendre([] { return false; }, 1100); // a person's pace
        ui::capturer("mot-de-passe-" + std::to_string(r->vues.size()));
        if (r->vues.size() > r->reponses_.size()) {
            gtk_button_clicked(GTK_BUTTON(ui::par_texte(boutons, "Annuler")));
            return G_SOURCE_CONTINUE;
        }
        const Reponse& reponse = r->reponses_[r->vues.size() - 1];
        GtkWidget* champ = ui::premier(boite, GTK_TYPE_ENTRY);
        gtk_widget_grab_focus(champ);
        ui::taper(champ, reponse.mot_de_passe);
        if (GtkWidget* case_trousseau = ui::premier(boite, GTK_TYPE_CHECK_BUTTON))
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(case_trousseau), reponse.enregistrer);
        gtk_button_clicked(GTK_BUTTON(ui::par_texte(boutons, "Valider")));
        return G_SOURCE_CONTINUE;
    }

    std::vector<Reponse> reponses_;
    guint source_ = 0;
};

// Presses "Envoyer", the password windows answered by `repondeur` (by default: sending's
// password typed), answers the outcome with OK; returns its text.
std::string envoyer(Repondeur* repondeur = nullptr) {
    std::optional<Repondeur> par_defaut;
    if (!repondeur)
        repondeur = &par_defaut.emplace(std::vector<Reponse>{{ServeurDovecot::kMotDePasse}});
    std::string issue;
    guint guet = g_timeout_add(
        20,
        [](gpointer d) -> gboolean {
            GtkWidget* dialogue = ui::dialogue_issue();
            if (!dialogue)
                return TRUE;
            *static_cast<std::string*>(d) = ui::propriete(dialogue, "text");
            ui::attendre([] { return false; }, ui::kGarderIssue);
            gtk_dialog_response(GTK_DIALOG(dialogue), GTK_RESPONSE_OK);
            return FALSE;
        },
        &issue);
    gtk_button_clicked(GTK_BUTTON(ui::par_texte(window, "Envoyer")));
    EXPECT_TRUE(ui::attendre(
        [&] { return !issue.empty() && !EnvoiEnCours() && !ui::dialogue_issue(); }, 30000));
    if (issue.empty())
        g_source_remove(guet);
    return issue;
}

const char kEnvoye[] = "Email envoyé avec succes.\nCliquez sur ok pour continuer.";

TEST(CopieEnvoyes, ApresLeSuccesLeMessageEstDansEnvoyes) {
    ServeurDovecot dovecot;
    ASSERT_TRUE(dovecot.demarrer(CertificatsDeTest::dossier())) << dovecot.journal();
    ui::Relais relais({"--auth", std::string("moi@exemple.fr:") + ServeurDovecot::kMotDePasse});
    viser(relais, "imap_hote=127.0.0.1\nimap_port=" + std::to_string(dovecot.port_clair()) +
                      "\nimap_securite=aucune\n");
    EXPECT_EQ(envoyer(), kEnvoye);
    ASSERT_TRUE(ui::attendre(
        [] { return ui::statut() == "Copie du message rangée dans « Éléments envoyés »."; }, 20000))
        << ui::statut();
    EXPECT_FALSE(CopieEnCours());
    // What the relay received, SMTP's transparency undone: once, seen.
    std::string recu = relais.message(1);
    ASSERT_GT(recu.size(), 3u);
    recu.resize(recu.size() - 3); // ".\r\n"
    smtp::Restitution r;
    r.ajouter(relais.message(1));
    EXPECT_EQ(dovecot.envoyes(), ServeurDovecot::vu(r.message()));

    // The record cannot be written (a file stands where its folder goes): the copy, made from
    // the record's file, cannot be either. The send is a success all the same, the status bar
    // says what was not kept and why, and the composer keeps its text.
    const std::string envoyes = std::string(g_get_user_data_dir()) + "/clientmail/envoyes";
    ASSERT_EQ(g_rename(envoyes.c_str(), (envoyes + ".de-cote").c_str()), 0);
    ASSERT_TRUE(g_file_set_contents(envoyes.c_str(), "", 0, nullptr));
    gtk_entry_set_text(GTK_ENTRY(recup_objet.widget()), "Sans trace");
    EXPECT_EQ(envoyer(), kEnvoye);
    const std::string attendu =
        "Message envoyé, mais ni gardé dans les messages envoyés de clientmail, ni donc copié "
        "dans « Envoyés » : Impossible de créer le dossier « " +
        envoyes + "/tmp » : ";
    EXPECT_TRUE(ui::attendre([&] { return ui::statut().rfind(attendu, 0) == 0; }, 20000))
        << ui::statut();
    EXPECT_FALSE(CopieEnCours());
    EXPECT_TRUE(relais.a_le_message(2));
    EXPECT_EQ(dovecot.envoyes(), ServeurDovecot::vu(r.message())) << "nothing more there";
    EXPECT_EQ(recup_objet.texte(), "Sans trace");
    g_unlink(envoyes.c_str());
    ASSERT_EQ(g_rename((envoyes + ".de-cote").c_str(), envoyes.c_str()), 0);
}

// A receiving server that never answers: the copy is under way while the person quits, and
// the confirmation says so; "Non" keeps the program, the copy goes on.
TEST(CopieEnvoyes, LaConfirmationDeQuitterDitLaCopieEnCours) {
    GSocketListener* ecoute = g_socket_listener_new();
    const guint16 port = g_socket_listener_add_any_inet_port(ecoute, nullptr, nullptr);
    ui::Relais relais({"--auth", std::string("moi@exemple.fr:") + ServeurDovecot::kMotDePasse});
    viser(relais,
          "imap_hote=127.0.0.1\nimap_port=" + std::to_string(port) + "\nimap_securite=aucune\n");
    EXPECT_EQ(envoyer(), kEnvoye);
    EXPECT_TRUE(CopieEnCours());
    bool vu = false, dit = false;
    ui::pendant(
        "Quitter",
        [&](GtkWidget* boite) {
            ui::capturer("quitter-copie-en-cours");
            for (GtkWidget* l : ui::tous(boite, GTK_TYPE_LABEL))
                if (std::string(gtk_label_get_text(GTK_LABEL(l))).find("La copie d'un message") ==
                    0)
                    dit = true;
            gtk_button_clicked(GTK_BUTTON(ui::par_texte(boite, "Non")));
        },
        [] { ConfirmQuit(); }, &vu);
    EXPECT_TRUE(vu);
    EXPECT_TRUE(dit);
    EXPECT_TRUE(CopieEnCours());
    AbandonnerCopies(); // as "Oui" does
    EXPECT_FALSE(CopieEnCours());
    // Not left under way for the next run: failed, so that it may be tried again (the record
    // itself is written off the main loop).
    std::vector<envoyes::Envoye> liste;
    EXPECT_TRUE(ui::attendre([&] {
        liste = envoyes::lire(envoyes::dossier_par_defaut(), envoyes::fichier_etats_par_defaut());
        return !liste.empty() && liste.front().etat == envoyes::EtatCopie::Echec;
    }));
    EXPECT_EQ(liste.empty() ? "" : liste.front().detail,
              "clientmail a été fermé avant la fin de la copie.");
    g_object_unref(ecoute);
}

// A row of the window's list (the first: the newest), column by column.
std::vector<std::string> ligne(GtkWidget* boite, int rang = 0) {
    GtkTreeView* vue = GTK_TREE_VIEW(ui::premier(boite, GTK_TYPE_TREE_VIEW));
    GtkTreeModel* modele = gtk_tree_view_get_model(vue);
    GtkTreeIter it;
    std::vector<std::string> colonnes;
    if (!gtk_tree_model_iter_nth_child(modele, &it, nullptr, rang))
        return colonnes;
    for (int c = 0; c < 4; ++c) {
        gchar* texte = nullptr;
        gtk_tree_model_get(modele, &it, c, &texte, -1);
        colonnes.emplace_back(texte ? texte : "");
        g_free(texte);
    }
    return colonnes;
}

GtkWidget* bouton(GtkWidget* boite, const char* texte) {
    return ui::par_texte(gtk_dialog_get_action_area(GTK_DIALOG(boite)), texte);
}

// The window's list is read in a worker: until then it shows one row, "Chargement…", that
// no button acts on.
bool lue(GtkWidget* boite) {
    const auto l = ligne(boite);
    if (l.size() == 4 && l[2] == "Chargement…") {
        EXPECT_FALSE(gtk_widget_is_sensitive(bouton(boite, "Réutiliser")));
        EXPECT_FALSE(gtk_widget_is_sensitive(bouton(boite, "Réessayer la copie")));
    }
    return ui::attendre([boite] { return !g_object_get_data(G_OBJECT(boite), "chargement"); },
                        10000);
}

// A copy that failed (no server listening), shown as such in "Messages envoyés…"; tried again
// once the server is there, it is made, and the row says so. "Réutiliser" puts the message
// back in the composer.
TEST(CopieEnvoyes, LaFenetreDesMessagesEnvoyesReessaieEtReutilise) {
    ServeurDovecot dovecot;
    ASSERT_TRUE(dovecot.demarrer(CertificatsDeTest::dossier())) << dovecot.journal();
    ui::Relais relais({"--auth", std::string("moi@exemple.fr:") + ServeurDovecot::kMotDePasse});
    const int ferme = ui::port_ferme();
    viser(relais,
          "imap_hote=127.0.0.1\nimap_port=" + std::to_string(ferme) + "\nimap_securite=aucune\n");
    gtk_entry_set_text(GTK_ENTRY(recup_objet.widget()), "Échec puis reprise");
    EXPECT_EQ(envoyer(), kEnvoye);
    ASSERT_TRUE(ui::attendre(
        [] { return ui::statut().find("n'a pas pu être faite") != std::string::npos; }, 20000))
        << ui::statut();
    // The server is there now.
    const std::string conf =
        "[relais]\nimap_hote=127.0.0.1\nimap_port=" + std::to_string(dovecot.port_clair()) +
        "\nimap_securite=aucune\n";
    ASSERT_TRUE(
        g_file_set_contents(parametres_test.fichier_conf.c_str(), conf.c_str(), -1, nullptr));
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "");
    gtk_entry_set_text(GTK_ENTRY(recup_objet.widget()), "");

    std::vector<std::string> avant, apres;
    bool reessayable = false, refaite = false;
    bool vu = false;
    ui::pendant(
        "Messages envoyés",
        [&](GtkWidget* boite) {
            EXPECT_TRUE(lue(boite));
            ui::capturer("messages-envoyes");
            avant = ligne(boite);
            reessayable = gtk_widget_is_sensitive(bouton(boite, "Réessayer la copie"));
            gtk_button_clicked(GTK_BUTTON(bouton(boite, "Réessayer la copie")));
            refaite = ui::attendre(
                [&] {
                    const auto l = ligne(boite);
                    return l.size() == 4 && l[3].rfind("Faite", 0) == 0;
                },
                20000);
            apres = ligne(boite);
            ui::attendre([] { return false; }, ui::kGarderDialogue); // read, as a person does
            gtk_button_clicked(GTK_BUTTON(bouton(boite, "Réutiliser")));
        },
        [] { MessagesEnvoyes(nullptr, nullptr); }, &vu);
    ASSERT_TRUE(vu);
    ASSERT_EQ(avant.size(), 4u);
    EXPECT_EQ(avant[1], "marie@example.org");
    EXPECT_EQ(avant[2], "Échec puis reprise");
    EXPECT_EQ(avant[3].rfind("Échec : Connexion au serveur IMAP 127.0.0.1:", 0), 0u) << avant[3];
    EXPECT_TRUE(reessayable);
    EXPECT_TRUE(refaite) << (apres.size() == 4 ? apres[3] : "");
    EXPECT_EQ(apres.size() == 4 ? apres[3] : "", "Faite (« Éléments envoyés »)");
    // Read in a worker, then put in the composer.
    EXPECT_TRUE(ui::attendre([] { return recup_objet.texte() == "Échec puis reprise"; }, 10000));
    EXPECT_EQ(recup_destinataire.texte(), "marie@example.org");
    EXPECT_EQ(recup_objet.texte(), "Échec puis reprise");
    GtkTextBuffer* corps =
        gtk_text_view_get_buffer(GTK_TEXT_VIEW(ui::premier(window, GTK_TYPE_TEXT_VIEW)));
    GtkTextIter debut, fin;
    gtk_text_buffer_get_bounds(corps, &debut, &fin);
    const Chaine texte(gtk_text_buffer_get_text(corps, &debut, &fin, TRUE));
    EXPECT_STREQ(texte.get(), "Bonjour,\n.\nvoici le compte rendu.");
    smtp::Restitution r;
    r.ajouter(relais.message(1));
    EXPECT_EQ(dovecot.envoyes(), ServeurDovecot::vu(r.message()));
}

// A copy an earlier run was making when it ended (killed: nothing noted it as failed) shows as
// not made, and may be tried again.
TEST(CopieEnvoyes, UneCopieQuUnAncienLancementLaissaEnCoursSeReessaie) {
    const std::string message = "Message-ID: <interrompue@exemple.fr>\r\nFrom: moi@exemple.fr\r\n"
                                "To: paul@example.org\r\nSubject: Interrompue\r\n"
                                "Date: Sun, 3 Jan 2027 10:00:00 +0000\r\n\r\nBonjour.\r\n";
    std::string erreur;
    ASSERT_FALSE(envoyes::enregistrer(envoyes::dossier_par_defaut(), message, erreur).empty())
        << erreur;
    envoyes::noter(envoyes::fichier_etats_par_defaut(), "<interrompue@exemple.fr>",
                   envoyes::EtatCopie::EnCours, std::string());
    std::vector<std::string> vue;
    bool reessayable = false, vu = false;
    ui::pendant(
        "Messages envoyés",
        [&](GtkWidget* boite) {
            EXPECT_TRUE(lue(boite));
            GtkTreeView* arbre = GTK_TREE_VIEW(ui::premier(boite, GTK_TYPE_TREE_VIEW));
            GtkTreeModel* modele = gtk_tree_view_get_model(arbre);
            for (int rang = 0; rang < gtk_tree_model_iter_n_children(modele, nullptr); ++rang) {
                if (ligne(boite, rang)[2] != "Interrompue")
                    continue;
                vue = ligne(boite, rang);
                GtkTreePath* chemin = gtk_tree_path_new_from_indices(rang, -1);
                gtk_tree_view_set_cursor(arbre, chemin, nullptr, FALSE);
                gtk_tree_path_free(chemin);
                reessayable = gtk_widget_is_sensitive(bouton(boite, "Réessayer la copie"));
            }
            ui::attendre([] { return false; }, ui::kGarderDialogue); // read, as a person does
            gtk_button_clicked(GTK_BUTTON(bouton(boite, "Fermer")));
        },
        [] { MessagesEnvoyes(nullptr, nullptr); }, &vu);
    ASSERT_TRUE(vu);
    ASSERT_EQ(vue.size(), 4u);
    EXPECT_EQ(vue[3], std::string("Échec : ") + kCopieInterrompue);
    EXPECT_TRUE(reessayable);
}

// An OAuth 2.0 account of a provider whose table names the tests' authorization server, its
// relay taking only tokens and its receiving server Dovecot, which checks them too: the sends
// of the composer go there as moi@outlook.fr. The table goes with the object.
struct CompteOAuth {
    Autorisation serveur;
    ServeurSmtp relais{relais_a_jetons(serveur)};
    ServeurDovecot dovecot;
    std::string table;

    CompteOAuth() {
        navigateur_par_defaut(1.2); // the person reads the provider's page
        oauth::autorites_https_de_test(CertificatsDeTest::chemin("ca.pem"));
        const std::string b = serveur.base();
        const std::string dossier = std::string(g_get_user_data_dir()) + "/clientmail";
        g_mkdir_with_parents(dossier.c_str(), 0700);
        table = dossier + "/fournisseurs.conf";
        const std::string groupe =
            "[Essai-jetons]\nhote=127.0.0.1\nimap_hote=127.0.0.1\noauth2_nom=Microsoft\n"
            "oauth2_autorisation=" +
            b + "/autoriser\noauth2_jeton=" + b +
            "/jeton\noauth2_portee=https://outlook.office.com/SMTP.Send "
            "https://outlook.office.com/IMAP.AccessAsUser.All offline_access\n"
            "oauth2_mecanisme=OAUTHBEARER\n";
        g_file_set_contents(table.c_str(), groupe.c_str(), -1, nullptr);
        fournisseurs::utiliser_tables_d_essai({}); // read again, with this one
        parametres_test = reglages::parametres_depuis_environnement();
        const std::string conf = parametres_test.fichier_conf;
        parametres_test = vers_le_relais_de(relais.port, "Essai-jetons");
        parametres_test.fichier_conf = conf;
        SourceParametresEnvoi(lire_parametres_test);
        gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
    }
    ~CompteOAuth() {
        AbandonnerCopies();
        AbandonnerEnvoi(); // the run's tokens go
        SourceParametresEnvoi(nullptr);
        oauth::autorites_https_de_test("");
        g_unlink(table.c_str());
        fournisseurs::utiliser_tables_d_essai({});
    }
    CompteOAuth(const CompteOAuth&) = delete;
    CompteOAuth& operator=(const CompteOAuth&) = delete;

    // relais.conf sends the copy to port `port` of this machine over TLS.
    void copie_vers(int port) const {
        const std::string conf =
            "[relais]\nimap_hote=127.0.0.1\nimap_port=" + std::to_string(port) +
            "\nimap_securite=tls\n";
        Chaine d(g_path_get_dirname(parametres_test.fichier_conf.c_str()));
        g_mkdir_with_parents(d.get(), 0700);
        EXPECT_TRUE(
            g_file_set_contents(parametres_test.fichier_conf.c_str(), conf.c_str(), -1, nullptr));
    }

    // What Dovecot holds for moi@outlook.fr, and what it should: the relay's messages, once
    // each, seen.
    std::string envoyes() const { return dovecot.envoyes("moi@outlook.fr"); }
    std::string recus(int n) const {
        std::string attendu;
        for (int i = 1; i <= n; ++i)
            attendu += ServeurDovecot::vu(relais.champ(i, "raw"));
        return attendu;
    }
};

// What the status bar says of a copy the server refused the token of.
const char kJetonRefuse[] = "La copie dans « Envoyés » n'a pas pu être faite, le message reste "
                            "dans « Messages envoyés… » : Le serveur IMAP a refusé le jeton OAuth "
                            "2.0";

// The first send signs in, and its copy goes with the token (OAUTHBEARER, as the table says, where
// both are offered). The next one's copy is refused: the token is renewed once, then the refusal
// told, never the token. In a new run, "Réessayer la copie" gets the token from the keyring's
// refresh token, with no window; refused, it is renewed once and the refusal told again. Once the
// provider has revoked the sign-in, a refusal after a send is told with how to sign in again, no
// window; two copies tried again then bring up the sign-in window of sending once, and both are
// made.
TEST(CopieEnvoyes, UnCompteOAuthCopieParJetonEtReessaieHorsDUnEnvoi) {
    CompteOAuth c;
    ASSERT_NE(c.serveur.serveur.port, 0);
    ASSERT_NE(c.relais.port, 0);
    ASSERT_TRUE(
        c.dovecot.demarrer(CertificatsDeTest::dossier(), c.serveur.introspection("dovecot")))
        << c.dovecot.journal();
    c.copie_vers(c.dovecot.port_tls());
    EXPECT_EQ(envoyer(), kEnvoye);
    EXPECT_EQ(c.serveur.compteur("autorisations"), 1);
    ASSERT_TRUE(ui::attendre(
        [] { return ui::statut() == "Copie du message rangée dans « Éléments envoyés »."; }, 20000))
        << ui::statut();
    EXPECT_EQ(c.relais.champ(1, "auth"), "OAUTHBEARER moi@outlook.fr");
    EXPECT_NE(c.dovecot.journal().find("user=<moi@outlook.fr>, method=OAUTHBEARER"),
              std::string::npos);
    EXPECT_EQ(c.envoyes(), c.recus(1));

    // The relay still takes the tokens; the receiving server no longer does.
    c.serveur.demander("POST", "/acces/refuser?pour=dovecot");
    gtk_entry_set_text(GTK_ENTRY(recup_objet.widget()), "Copie par jeton");
    EXPECT_EQ(envoyer(), kEnvoye);
    ASSERT_TRUE(ui::attendre([] { return ui::statut().rfind(kJetonRefuse, 0) == 0; }, 20000))
        << ui::statut();
    EXPECT_EQ(c.serveur.compteur("rafraichissements"), 1);
    EXPECT_EQ(c.serveur.compteur("autorisations"), 1) << "no window after a send";
    AbandonnerEnvoi(); // a new run: the account's refresh token is in the keyring alone

    // "Réessayer la copie" on the selected message, waiting for its row to say `attendu`.
    const auto reessayer = [](GtkWidget* boite, int rang, const char* attendu) {
        GtkTreeView* vue = GTK_TREE_VIEW(ui::premier(boite, GTK_TYPE_TREE_VIEW));
        GtkTreePath* chemin = gtk_tree_path_new_from_indices(rang, -1);
        gtk_tree_view_set_cursor(vue, chemin, nullptr, FALSE);
        gtk_tree_path_free(chemin);
        GtkWidget* b = bouton(boite, "Réessayer la copie");
        EXPECT_TRUE(gtk_widget_is_sensitive(b)) << rang;
        gtk_button_clicked(GTK_BUTTON(b));
        // Once the copy has ended and the list been read again.
        return [boite, rang, attendu] {
            const auto l = ligne(boite, rang);
            return !CopieEnCours() && !g_object_get_data(G_OBJECT(boite), "chargement") &&
                   l.size() == 4 && l[3].rfind(attendu, 0) == 0;
        };
    };
    const char refus[] = "Échec : Le serveur IMAP a refusé le jeton OAuth 2.0";
    std::vector<std::string> avant, apres;
    std::string statut_refus;
    bool refuse = false, vu = false;
    int rafraichissements = 0;
    ui::pendant(
        "Messages envoyés",
        [&](GtkWidget* boite) {
            EXPECT_TRUE(lue(boite));
            avant = ligne(boite, 0);
            refuse = ui::attendre(reessayer(boite, 0, "Échec : "), 20000) && !CopieEnCours();
            apres = ligne(boite, 0);
            statut_refus = ui::statut();
            rafraichissements = c.serveur.compteur("rafraichissements");
            ui::attendre([] { return false; }, ui::kGarderDialogue); // read, as a person does
            gtk_button_clicked(GTK_BUTTON(bouton(boite, "Fermer")));
        },
        [] { MessagesEnvoyes(nullptr, nullptr); }, &vu);
    ASSERT_TRUE(vu);
    ASSERT_EQ(avant.size(), 4u);
    EXPECT_EQ(avant[2], "Copie par jeton");
    EXPECT_EQ(avant[3].rfind(refus, 0), 0u) << avant[3];
    EXPECT_TRUE(refuse);
    ASSERT_EQ(apres.size(), 4u);
    EXPECT_EQ(apres[3].rfind(refus, 0), 0u) << apres[3];
    EXPECT_EQ(statut_refus.rfind(kJetonRefuse, 0), 0u) << statut_refus;
    // From the keyring's refresh token, then renewed once after the refusal; no sign-in.
    EXPECT_EQ(rafraichissements, 3);
    EXPECT_EQ(c.serveur.compteur("autorisations"), 1);

    // A send and a copy asking for the token at once, in a new run: each is answered, by one
    // renewal.
    AbandonnerEnvoi();
    reglages::Parametres p = parametres_test;
    std::string erreur;
    oauth::Compte* compte = envoi_oauth::compte(p, erreur);
    ASSERT_NE(compte, nullptr) << erreur;
    int succes = 0;
    for (int i = 0; i < 2; ++i)
        envoi_oauth::obtenir(*compte, [&](const oauth::BilanJetons& r, Secret jeton) {
            succes += r.issue == oauth::IssueJetons::Succes && !jeton.vide();
        });
    EXPECT_TRUE(ui::attendre([&] { return succes == 2; }, 10000));
    EXPECT_EQ(c.serveur.compteur("rafraichissements"), 4);

    // Refused after a send, and the provider wants a new sign-in: said, with how, and no window.
    c.serveur.demander("POST", "/revoquer");
    gtk_entry_set_text(GTK_ENTRY(recup_objet.widget()), "Reconnexion");
    EXPECT_EQ(envoyer(), kEnvoye);
    ASSERT_TRUE(ui::attendre(
        [] {
            return ui::statut().find("Pour vous reconnecter, choisissez « Réessayer la copie » "
                                     "dans « Messages envoyés… ».") != std::string::npos;
        },
        20000))
        << ui::statut();
    EXPECT_EQ(c.serveur.compteur("autorisations"), 1);
    EXPECT_EQ(c.envoyes(), c.recus(1));

    // Both failed copies tried again at once, the server taking tokens again: the sign-in window
    // of sending, once for both, then both copies.
    c.serveur.demander("POST", "/acces/accepter");
    bool faites = false;
    vu = false;
    ui::pendant(
        "Messages envoyés",
        [&](GtkWidget* boite) {
            EXPECT_TRUE(lue(boite));
            const auto troisieme = reessayer(boite, 0, "Faite");
            const auto deuxieme = reessayer(boite, 1, "Faite");
            faites =
                ui::attendre([&] { return troisieme() && deuxieme() && !CopieEnCours(); }, 30000);
            ui::attendre([] { return false; }, ui::kGarderDialogue);
            gtk_button_clicked(GTK_BUTTON(bouton(boite, "Fermer")));
        },
        [] { MessagesEnvoyes(nullptr, nullptr); }, &vu);
    ASSERT_TRUE(vu);
    EXPECT_TRUE(faites);
    EXPECT_EQ(c.serveur.compteur("autorisations"), 2) << "the sign-in of sending, once";
    const std::string un = c.recus(1), deux = ServeurDovecot::vu(c.relais.champ(2, "raw")),
                      trois = ServeurDovecot::vu(c.relais.champ(3, "raw"));
    const std::string dans_dovecot = c.envoyes();
    EXPECT_TRUE(dans_dovecot == un + deux + trois || dans_dovecot == un + trois + deux);
    EXPECT_EQ(c.dovecot.journal().find("acces-"), std::string::npos);
}

// The receiving login's own password in the keyring, as another program finds it.
std::string mot_de_passe_de_reception() {
    return test::secret_tool({"lookup"}, {{"xdg:schema", "org.clientmail.Imap"},
                                          {"hote", "127.0.0.1"},
                                          {"utilisateur", ServeurDovecot::kArchives},
                                          {"protocole", "imap"}});
}

// A receiving login set apart from sending's: once the send's outcome has been told, its own
// password is asked in the same window as sending's, naming that login and server, and kept in
// the keyring under an entry of its own. Refused, it is told and asked again at the next copy
// (here the copy tried again from "Messages envoyés…"), sending's entry untouched; the
// keyring's then serves the next send's copy with no window.
TEST(CopieEnvoyes, UnIdentifiantDeReceptionAPartASonMotDePasse) {
    const char* const kArchives = ServeurDovecot::kArchives;
    ServeurDovecot dovecot;
    ASSERT_TRUE(dovecot.demarrer(CertificatsDeTest::dossier())) << dovecot.journal();
    ui::Relais relais({"--auth", std::string("moi@exemple.fr:") + ServeurDovecot::kMotDePasse});
    viser(relais, "imap_hote=127.0.0.1\nimap_port=" + std::to_string(dovecot.port_clair()) +
                      "\nimap_securite=aucune\nimap_utilisateur=" + kArchives + "\n");
    const trousseau::Cle envoi{"127.0.0.1", guint16(relais.port), "moi@exemple.fr"};
    const std::string question = std::string("Mot de passe pour ") + kArchives + " sur 127.0.0.1";
    gtk_entry_set_text(GTK_ENTRY(recup_objet.widget()), "Premier");
    {
        Repondeur repondeur({{ServeurDovecot::kMotDePasse, true}, {"mauvais-mdp", true}});
        EXPECT_EQ(envoyer(&repondeur), kEnvoye);
        ASSERT_TRUE(ui::attendre(
            [] { return ui::statut().find("n'a pas pu être faite") != std::string::npos; }, 20000))
            << ui::statut();
        EXPECT_NE(ui::statut().find(std::string("refusé l'identifiant ou le mot de passe")),
                  std::string::npos)
            << ui::statut();
        EXPECT_NE(ui::statut().find(std::string("Le mot de passe de ") + kArchives +
                                    " sera demandé de nouveau à la prochaine copie."),
                  std::string::npos)
            << ui::statut();
        ASSERT_EQ(repondeur.vues.size(), 2u);
        EXPECT_EQ(repondeur.vues[0].question, "Mot de passe pour moi@exemple.fr sur 127.0.0.1");
        EXPECT_TRUE(repondeur.vues[0].pendant_envoi);
        EXPECT_EQ(repondeur.vues[1].question, question);
        EXPECT_EQ(repondeur.vues[1].raison,
                  "Pour la copie dans «\u00a0Envoyés\u00a0», le serveur de réception a son "
                  "propre identifiant.");
        EXPECT_FALSE(repondeur.vues[1].pendant_envoi) << "asked once the outcome was told";
    }
    EXPECT_TRUE(test::dans_le_trousseau(envoi) == ServeurDovecot::kMotDePasse); // never printed
    EXPECT_TRUE(mot_de_passe_de_reception() == "mauvais-mdp");

    // Its copy tried again: the password is asked at once, over the window, saying why; the
    // right one is kept in the keyring in place of the wrong one.
    std::vector<std::string> apres;
    bool vu = false;
    {
        Repondeur repondeur({{ServeurDovecot::kMotDePasseArchives, true}});
        ui::pendant(
            "Messages envoyés",
            [&](GtkWidget* boite) {
                EXPECT_TRUE(lue(boite));
                gtk_button_clicked(GTK_BUTTON(bouton(boite, "Réessayer la copie")));
                ui::attendre(
                    [&] {
                        apres = ligne(boite);
                        return apres.size() == 4 && apres[3].rfind("Faite", 0) == 0;
                    },
                    20000);
                ui::attendre([] { return false; }, ui::kGarderDialogue);
                gtk_button_clicked(GTK_BUTTON(bouton(boite, "Fermer")));
            },
            [] { MessagesEnvoyes(nullptr, nullptr); }, &vu);
        ASSERT_TRUE(vu);
        ASSERT_EQ(repondeur.vues.size(), 1u);
        EXPECT_EQ(repondeur.vues[0].question, question);
        EXPECT_EQ(repondeur.vues[0].raison,
                  "Le serveur de réception a refusé le mot de passe précédent.");
    }
    ASSERT_EQ(apres.size(), 4u);
    EXPECT_EQ(apres[2], "Premier");
    EXPECT_EQ(apres[3], "Faite (« Éléments envoyés »)");
    EXPECT_TRUE(test::dans_le_trousseau(envoi) == ServeurDovecot::kMotDePasse) << "left as it was";
    EXPECT_TRUE(mot_de_passe_de_reception() == ServeurDovecot::kMotDePasseArchives);
    EXPECT_EQ(test::secret_tool({"lookup"}, {{"xdg:schema", "org.clientmail.Relais"},
                                             {"utilisateur", kArchives}}),
              "")
        << "never among the relay passwords";

    // As in a new run: the keyring alone knows the receiving password. The next send's copy is
    // made with it, and no window asks anything.
    AbandonnerCopies();
    gtk_entry_set_text(GTK_ENTRY(recup_objet.widget()), "Second");
    {
        Repondeur personne({});
        EXPECT_EQ(envoyer(&personne), kEnvoye);
        ASSERT_TRUE(ui::attendre(
            [] { return ui::statut() == "Copie du message rangée dans « Éléments envoyés »."; },
            20000))
            << ui::statut();
        EXPECT_TRUE(personne.vues.empty()) << personne.vues[0].question;
    }
    smtp::Restitution premier, second;
    premier.ajouter(relais.message(1));
    second.ajouter(relais.message(2));
    EXPECT_EQ(dovecot.envoyes(kArchives),
              ServeurDovecot::vu(premier.message()) + ServeurDovecot::vu(second.message()));
    EXPECT_EQ(dovecot.envoyes(), "") << "nothing in the sending login's folder";
}

// "Tester" with a receiving login set apart: the copy's server is logged in to with that login's
// own password from the keyring, never with sending's, here the receiving login's very password
// so that a login with it would be accepted and show in the report.
TEST(CopieEnvoyes, TesterAvecUnIdentifiantDeReceptionAPart) {
    const char* const kArchives = ServeurDovecot::kArchives;
    ServeurDovecot dovecot;
    ASSERT_TRUE(dovecot.demarrer(CertificatsDeTest::dossier())) << dovecot.journal();
    ui::Relais relais;
    viser(relais, "");
    test::mettre_dans_le_trousseau({"127.0.0.1", guint16(relais.port), parametres_test.utilisateur},
                                   ServeurDovecot::kMotDePasseArchives);
    const envoyes::ReglagesCopie copie{"127.0.0.1", dovecot.port_clair(),
                                       reglages::Securite::Aucune, kArchives, envoyes::Choix::Oui};
    const auto tester = [&] {
        std::optional<std::string> rapport;
        const std::unique_ptr<TestServeur> t = TestServeur::demarrer(
            parametres_test, copie, [&](const std::string& r) { rapport = r; });
        EXPECT_TRUE(ui::attendre([&] { return rapport.has_value(); }, 20000));
        return rapport.value_or("");
    };
    const std::vector<std::pair<std::string, std::string>> reception = {
        {"xdg:schema", "org.clientmail.Imap"},
        {"hote", "127.0.0.1"},
        {"utilisateur", kArchives},
        {"protocole", "imap"}};
    test::secret_tool({"clear"}, reception); // what a test before this one kept there
    const std::string accepte = std::string("Identifiant «\u00a0") + kArchives + "\u00a0» accepté";
    std::string rapport = tester();
    EXPECT_NE(rapport.find("Identification non essayée"), std::string::npos) << rapport;
    EXPECT_EQ(rapport.find(accepte), std::string::npos) << rapport;

    test::secret_tool({"store", "--label=Réception de test"}, reception,
                      ServeurDovecot::kMotDePasseArchives);
    rapport = tester();
    EXPECT_NE(rapport.find(accepte), std::string::npos) << rapport;
    EXPECT_NE(rapport.find("Dossier des messages envoyés : «\u00a0Éléments envoyés\u00a0»"),
              std::string::npos)
        << rapport;
    EXPECT_FALSE(relais.a_le_message(1));
}

} // namespace
