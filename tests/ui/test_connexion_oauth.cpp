// The window "Connexion à <fournisseur>", in-process, against the authorization server of the
// tests. The browser stand-in (tests/oauth/navigateur.py) is this session's default handler
// of https links, as a desktop's browser is: the window opens it the desktop's way. Every
// window stays up more than a second with the main loop running before anything answers it.
// The JetonVerrouille cases run on a display of their own: the keyring is locked there, and a
// person answers its unlock prompt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../oauth/outils_bureau.h"
#include "../oauth/outils_oauth.h"
#include "../trousseau_test.h"
#include "ConnexionOAuth.h"
#include "StatusBar.h"
#include "copie_envoyes.h"
#include "envoi_mail.h"
#include "fournisseurs/table.h"
#include "outils/glib_ptr.h"
#include "trousseau/jetons.h"
#include "ui_helpers.h"
#include "variable.h"

namespace {

const auto* const certificats =
    ::testing::AddGlobalTestEnvironment(new CertificatsDeTest); // gtest owns it

const char kTitre[] = "Connexion à Microsoft";

void capture(const char* nom) {
    const std::string commande =
        std::string("import -window root ") + g_get_tmp_dir() + "/clientmail-" + nom + ".png";
    EXPECT_EQ(std::system(commande.c_str()), 0);
}

std::string texte_du_lien(GtkWidget* boite) {
    GtkWidget* lien = ui::premier(boite, GTK_TYPE_ENTRY);
    return lien ? gtk_entry_get_text(GTK_ENTRY(lien)) : "";
}

// The text of the label of `boite` that caption `legende` is LABEL_FOR, which is LABELLED_BY it.
std::string texte_legende(GtkWidget* boite, GtkWidget* legende) {
    std::string texte;
    AtkObject* a_legende = gtk_widget_get_accessible(legende);
    for (GtkWidget* l : ui::tous(boite, GTK_TYPE_LABEL)) {
        AtkObject* a = gtk_widget_get_accessible(l);
        AtkRelationSet* vers = atk_object_ref_relation_set(a_legende);
        AtkRelationSet* retour = atk_object_ref_relation_set(a);
        if (atk_relation_set_contains_target(vers, ATK_RELATION_LABEL_FOR, a) &&
            atk_relation_set_contains_target(retour, ATK_RELATION_LABELLED_BY, a_legende)) {
            texte = gtk_label_get_text(GTK_LABEL(l));
        }
        g_object_unref(retour);
        g_object_unref(vers);
    }
    return texte;
}

bool montre(GtkWidget* boite, const std::string& morceau) {
    for (GtkWidget* l : ui::tous(boite, GTK_TYPE_LABEL)) {
        if (std::string(gtk_label_get_text(GTK_LABEL(l))).find(morceau) != std::string::npos &&
            gtk_widget_get_visible(l)) {
            return true;
        }
    }
    return false;
}

TEST(ConnexionOAuth, SignsInThroughTheBrowserAndClosesByItself) {
    Autorisation serveur;
    ASSERT_NE(serveur.serveur.port, 0);
    navigateur_par_defaut(2.0); // the person reads the provider's page for two seconds
    ConnexionObtenue obtenue;
    struct Vu {
        std::string base;
        bool regarde = false, vu = false, lien_montre = false, navigateur_ouvert = false;
    } vu{serveur.base()};
    // A look at the window after a second and more, while it waits for the browser; then it
    // is left to close by itself (a guard answers it should it never do).
    const guint regard = g_timeout_add(
        1200,
        [](gpointer d) -> gboolean {
            auto* v = static_cast<Vu*>(d);
            v->regarde = true;
            GtkWidget* boite = ui::fenetre(kTitre);
            v->vu = boite != nullptr;
            if (boite != nullptr) {
                v->lien_montre = texte_du_lien(boite).rfind(v->base + "/autoriser?", 0) == 0;
                v->navigateur_ouvert = montre(boite, "Le navigateur a été ouvert.");
                capture("connexion-oauth");
            }
            return G_SOURCE_REMOVE;
        },
        &vu);
    const guint garde = g_timeout_add_seconds(
        30,
        [](gpointer) -> gboolean {
            if (GtkWidget* boite = ui::fenetre(kTitre)) {
                gtk_button_clicked(GTK_BUTTON(ui::par_texte(boite, "Annuler")));
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
    obtenue = ConnexionOAuth(serveur.reglages(), "");
    g_source_remove(garde);
    if (!vu.regarde) {
        g_source_remove(regard);
    }
    EXPECT_TRUE(vu.vu) << "closed before a person could read it";
    EXPECT_TRUE(vu.lien_montre);
    EXPECT_TRUE(vu.navigateur_ouvert);

    EXPECT_EQ(obtenue.resultat.issue, oauth::IssueJetons::Succes) << obtenue.resultat.cause;
    EXPECT_FALSE(obtenue.jetons.acces.vide());
    EXPECT_EQ(ui::fenetre(kTitre), nullptr);
    ui::patienter(500);
}

TEST(ConnexionOAuth, AnnulerStopsTheSignIn) {
    // The provider sends the browser to a port nobody listens on: nothing comes back.
    Autorisation serveur({"--mode", "autre_port"});
    navigateur_par_defaut(0);
    ConnexionObtenue obtenue;
    const ui::Ouverture o = ui::ouvrir(
        kTitre, [&] { obtenue = ConnexionOAuth(serveur.reglages(), "La connexion a expiré."); },
        [](GtkWidget* boite) {
            EXPECT_TRUE(montre(boite, "La connexion a expiré."));
            // Named for assistive tools, the link field by what it holds.
            EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(boite)), kTitre);
            GtkWidget* lien = ui::premier(boite, GTK_TYPE_ENTRY);
            ASSERT_NE(lien, nullptr);
            AtkObject* accessible = gtk_widget_get_accessible(lien);
            EXPECT_STREQ(atk_object_get_name(accessible), "Lien de la page de connexion");
            AtkRelationSet* relations = atk_object_ref_relation_set(accessible);
            EXPECT_TRUE(atk_relation_set_contains(relations, ATK_RELATION_LABELLED_BY));
            g_object_unref(relations);
            gtk_button_clicked(GTK_BUTTON(ui::par_texte(boite, "Annuler")));
        },
        1500);
    EXPECT_TRUE(o.vu);
    EXPECT_EQ(o.detruit, 1);
    EXPECT_EQ(obtenue.resultat.issue, oauth::IssueJetons::Annule);
    EXPECT_TRUE(obtenue.jetons.acces.vide());
    ui::patienter(500);
    EXPECT_EQ(serveur.compteur("echanges"), 0);
}

TEST(ConnexionOAuth, FromAnotherDeviceWithACode) {
    Autorisation serveur({"--mode", "autre_port"});
    navigateur_par_defaut(0);
    ConnexionObtenue obtenue;
    bool code_montre = false;
    ui::pendant(
        kTitre,
        [&](GtkWidget* boite) {
            gtk_button_clicked(GTK_BUTTON(ui::par_texte(
                boite, "Pas de navigateur ici ? Se connecter depuis un autre appareil")));
            ui::attendre([&] {
                return texte_du_lien(boite).find("/appareil/valider") != std::string::npos;
            });
            ui::patienter(1200);
            code_montre = montre(boite, "saisissez ce code");
            capture("connexion-oauth-appareil");
            // The person types the code shown on another device, found as assistive tools
            // find it: the text its caption is LABEL_FOR.
            std::string code;
            for (GtkWidget* l : ui::tous(boite, GTK_TYPE_LABEL)) {
                if (std::string(gtk_label_get_text(GTK_LABEL(l))) == "Code à saisir :") {
                    code = texte_legende(boite, l);
                }
            }
            EXPECT_EQ(code.size(), 8u) << code;
            // From the keyboard: the focus is on the code's copy button, which copies it.
            GtkWidget* copier = ui::par_texte(boite, "Copier le code");
            EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(boite)), copier);
            gtk_button_clicked(GTK_BUTTON(copier));
            Chaine copie(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
            EXPECT_EQ(copie ? std::string(copie.get()) : std::string(), code);
            EXPECT_TRUE(montre(boite, "Code copié."));
            serveur.demander("GET", "/appareil/valider?user_code=" + code);
        },
        [&] { obtenue = ConnexionOAuth(serveur.reglages(), ""); });
    EXPECT_TRUE(code_montre);
    EXPECT_EQ(obtenue.resultat.issue, oauth::IssueJetons::Succes) << obtenue.resultat.cause;
    EXPECT_FALSE(obtenue.jetons.acces.vide());
}

// What each send reads as its relay settings.
reglages::Parametres parametres_test;
reglages::Parametres lire_parametres_test() {
    return parametres_test;
}

// How often the sign-in window showed during a send: looked for from a timer, which also runs
// inside the window's own modal loop.
struct Guet {
    int vues = 0;
    GtkWidget* derniere = nullptr;
    guint source = 0;
    std::string attendu; // a sentence the window should show
    bool attendu_vu = false;
    bool focus = false; // the window took, or was to take, the keys
    Guet() {
        source = g_timeout_add(
            50,
            [](gpointer d) -> gboolean {
                auto* g = static_cast<Guet*>(d);
                GtkWidget* boite = ui::fenetre(kTitre);
                if (boite != nullptr && boite != g->derniere) {
                    ++g->vues;
                }
                if (boite != nullptr && !g->attendu.empty() && !g->attendu_vu &&
                    montre(boite, g->attendu)) {
                    g->attendu_vu = true;
                    capture("connexion-oauth-bureau");
                }
                if (boite != nullptr) {
                    g->focus |= gtk_window_get_focus_on_map(GTK_WINDOW(boite)) ||
                                gtk_window_is_active(GTK_WINDOW(boite));
                }
                g->derniere = boite;
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    ~Guet() { g_source_remove(source); }
};

// The providers file of this session naming the authorization server of the tests, a relay
// taking only its tokens, and the sends of the composer aimed at it for moi@outlook.fr.
struct EnvoisOAuth {
    Autorisation serveur;
    ServeurSmtp relais;

    // `en_plus`: more keys of the providers file's group; `options`, the authorization
    // server's.
    explicit EnvoisOAuth(double attente_navigateur_s, const std::string& en_plus = "",
                         std::vector<std::string> options = {})
        : serveur(std::move(options)), relais(relais_a_jetons(serveur)) {
        navigateur_par_defaut(attente_navigateur_s);
        oauth::autorites_https_de_test(CertificatsDeTest::chemin("ca.pem"));
        const std::string dossier = std::string(g_get_user_data_dir()) + "/clientmail";
        g_mkdir_with_parents(dossier.c_str(), 0700);
        const std::string b = serveur.base();
        const std::string table = "[Outlook]\nhote=127.0.0.1\noauth2_nom=Microsoft\n"
                                  "oauth2_autorisation=" +
                                  b + "/autoriser\noauth2_jeton=" + b +
                                  "/jeton\noauth2_appareil=" + b +
                                  "/appareil\noauth2_portee=https://outlook.office.com/SMTP.Send "
                                  "offline_access\noauth2_mecanisme=XOAUTH2\n" +
                                  en_plus;
        g_file_set_contents((dossier + "/fournisseurs.conf").c_str(), table.c_str(), -1, nullptr);
        fournisseurs::utiliser_tables_d_essai({}); // read again, with this one
        parametres_test = vers_le_relais_de(relais.port, "Outlook");
        SourceParametresEnvoi(lire_parametres_test);
        gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
    }
    ~EnvoisOAuth() {
        AbandonnerCopies();
        AbandonnerEnvoi(); // the run's tokens go
        SourceParametresEnvoi(nullptr);
        oauth::autorites_https_de_test("");
    }
    EnvoisOAuth(const EnvoisOAuth&) = delete;
    EnvoisOAuth& operator=(const EnvoisOAuth&) = delete;
};

const char kEnvoye[] = "Email envoyé avec succes.\nCliquez sur ok pour continuer.";

TEST(EnvoiOAuth, FirstSignInThenASendThenASecondWithNoBrowser) {
    EnvoisOAuth e(1.5);
    ASSERT_NE(e.serveur.serveur.port, 0);
    ASSERT_NE(e.relais.port, 0);
    {
        Guet guet;
        const ui::Issue issue = ui::envoyer();
        EXPECT_EQ(guet.vues, 1);
        EXPECT_EQ(issue.texte, kEnvoye) << issue.secondaire;
    }
    EXPECT_EQ(e.relais.champ(1, "auth"), "XOAUTH2 moi@outlook.fr");
    {
        Guet guet;
        const ui::Issue issue = ui::envoyer();
        EXPECT_EQ(guet.vues, 0) << "no sign-in the second time";
        EXPECT_EQ(issue.texte, kEnvoye) << issue.secondaire;
    }
    EXPECT_EQ(e.relais.champ(2, "auth"), "XOAUTH2 moi@outlook.fr");
    EXPECT_EQ(e.serveur.compteur("autorisations"), 1);
    EXPECT_EQ(e.serveur.compteur("rafraichissements"), 0);
}

// The copy in Envoyés of a Microsoft account needs its IMAP access. A sign-in kept by a version
// that asked for sending alone still sends, with no window; once the outcome is told, the
// sign-in window opens, saying why, and the new sign-in asks for that access, kept with its
// token; then the copy goes (here to a server that is not there: the status bar says so). The
// next send asks nothing.
const char kImap[] = "https://outlook.office.com/IMAP.AccessAsUser.All";

// A providers file's group asking for the copy's IMAP access, its receiving server a closed
// port.
std::string avec_copie(int ferme) {
    return std::string("oauth2_portee_imap=") + kImap +
           "\nimap_hote=127.0.0.1\nimap_port=" + std::to_string(ferme) + "\n";
}

TEST(EnvoiOAuth, TheCopysAccessAsksAnOlderSignInAgainOnceTheOutcomeIsTold) {
    const std::string imap = kImap;
    const int ferme = ui::port_ferme();
    EnvoisOAuth e(1.5, avec_copie(ferme));
    const trousseau::CleJeton cle{"Outlook", "moi@outlook.fr"};
    connexion_d_avant(e.serveur, cle);
    const std::string pas_de_copie = "La copie dans « Envoyés » n'a pas pu être faite, le message "
                                     "reste dans « Messages envoyés… » : Connexion au serveur "
                                     "IMAP 127.0.0.1:" +
                                     std::to_string(ferme) + " impossible";
    {
        Guet guet;
        guet.attendu = "Le message est bien parti. Pour ranger la copie du message dans "
                       "«\u00a0Envoyés\u00a0», Microsoft doit accorder à clientmail une "
                       "autorisation que la connexion précédente n'a pas donnée : connectez-vous "
                       "de nouveau.";
        int vues_a_l_issue = -1;
        const ui::Issue issue = ui::envoyer({}, [&] { vues_a_l_issue = guet.vues; });
        EXPECT_EQ(issue.texte, kEnvoye) << issue.secondaire;
        EXPECT_EQ(vues_a_l_issue, 0) << "the send waited for a sign-in";
        EXPECT_TRUE(ui::attendre(
            [&] { return ui::statut().rfind(pas_de_copie, 0) == 0 && !ui::fenetre(kTitre); },
            30000))
            << ui::statut();
        EXPECT_EQ(guet.vues, 1);
        EXPECT_TRUE(guet.attendu_vu) << "the window says why";
    }
    EXPECT_EQ(e.serveur.compteur("autorisations"), 2);
    // The new sign-in's scope reaches the keyring, in place of the old one.
    EXPECT_TRUE(ui::attendre(
        [&] {
            const auto garde = entrees_jeton(cle);
            return garde.first == 1 && garde.second.find(imap) != std::string::npos;
        },
        10000))
        << entrees_jeton(cle).first << " " << entrees_jeton(cle).second;
    AnnoncerStatut("");
    {
        Guet guet;
        EXPECT_EQ(ui::envoyer().texte, kEnvoye);
        EXPECT_TRUE(ui::attendre([&] { return ui::statut().rfind(pas_de_copie, 0) == 0; }, 20000))
            << ui::statut();
        EXPECT_EQ(guet.vues, 0);
    }
    EXPECT_EQ(e.serveur.compteur("autorisations"), 2);
}

// The person grants sending on the provider's page, but not the copy's access: the copy is not
// made, said on the status bar, and no second window asks again for it.
TEST(EnvoiOAuth, TheCopysAccessNotGrantedIsToldWithNoSecondWindow) {
    EnvoisOAuth e(1.5, avec_copie(ui::port_ferme()), {"--mode", "sans_imap"});
    connexion_d_avant(e.serveur, {"Outlook", "moi@outlook.fr"});
    Guet guet;
    EXPECT_EQ(ui::envoyer().texte, kEnvoye);
    EXPECT_TRUE(ui::attendre(
        [&] {
            return ui::statut() ==
                       "La copie dans « Envoyés » n'a pas pu être faite, le message reste dans "
                       "« Messages envoyés… » : La connexion qui vient d'être faite n'a pas "
                       "accordé l'autorisation que la copie demande. Elle sera demandée de "
                       "nouveau à la prochaine copie." &&
                   !ui::fenetre(kTitre);
        },
        30000))
        << ui::statut();
    EXPECT_EQ(guet.vues, 1);
    EXPECT_EQ(e.serveur.compteur("autorisations"), 2);
}

// The keyring stops answering at the next run: the look-up of the token is given up at the
// time-out, and the sign-in window says so and maps without taking the keys (a prompt of the
// keyring may still come); once signed in the message goes, and the sign-in the keyring did not
// keep either is told.
TEST(EnvoiOAuth, AKeyringThatDoesNotAnswerLeadsToTheSignInWithoutTheFocus) {
    ASSERT_NE(std::getenv("CLIENTMAIL_TEST_KEYRING_PID"), nullptr);
    EnvoisOAuth e(1.5);
    {
        Guet guet;
        EXPECT_EQ(ui::envoyer().texte, kEnvoye);
        EXPECT_EQ(guet.vues, 1);
        EXPECT_TRUE(guet.focus) << "the first sign-in takes the keys as any window";
    }
    AbandonnerEnvoi();
    const std::string non_gardee = "La connexion à Microsoft n'a pas été enregistrée dans le "
                                   "trousseau : le trousseau n'a pas répondu ; elle ne sera "
                                   "gardée que jusqu'à la fermeture de clientmail.";
    test::TrousseauMuet muet;
    Guet guet;
    guet.attendu = "Le trousseau n'a pas répondu : la connexion à Microsoft qui y est gardée n'a "
                   "pas pu être lue. Connectez-vous de nouveau, ou annulez puis renvoyez le "
                   "message pour réessayer.";
    const ui::Issue issue = ui::envoyer();
    EXPECT_EQ(guet.vues, 1);
    EXPECT_TRUE(guet.attendu_vu) << "the window says why";
    EXPECT_FALSE(guet.focus) << "the sign-in window took the keys";
    EXPECT_EQ(issue.texte, kEnvoye) << issue.secondaire;
    EXPECT_TRUE(issue.secondaire == non_gardee ||
                ui::attendre([&] { return ui::statut() == non_gardee; }, 10000))
        << issue.secondaire << " / " << ui::statut();
    EXPECT_EQ(e.serveur.compteur("autorisations"), 2);
}

// The steps the progress window names during a send, each as it is set.
struct Etapes {
    std::vector<std::string> vues;
    std::string vue_pendant_invite;
    GtkWidget* fenetre = nullptr;

    static void sur_texte(GObject* texte, GParamSpec*, gpointer d) {
        auto* e = static_cast<Etapes*>(d);
        const std::string t = gtk_label_get_text(GTK_LABEL(texte));
        if (e->vues.empty() || e->vues.back() != t)
            e->vues.push_back(t);
    }
    // Follows the window's text from the moment it shows.
    void suivre() {
        GtkWidget* p = ui::fenetre("Envoi du message en cours…");
        if (p == nullptr || p == fenetre)
            return;
        fenetre = p;
        GtkWidget* texte = ui::premier(p, GTK_TYPE_LABEL);
        sur_texte(G_OBJECT(texte), nullptr, this);
        g_signal_connect(texte, "notify::label", G_CALLBACK(sur_texte), this);
    }
    void pendant_invite() {
        if (fenetre != nullptr && vue_pendant_invite.empty())
            vue_pendant_invite = vues.back();
    }
    // `ensuite` was named right after `avant`.
    bool apres(const std::string& avant, const std::string& ensuite) const {
        for (std::size_t i = 0; i + 1 < vues.size(); ++i)
            if (vues[i] == avant && vues[i + 1] == ensuite)
                return true;
        return false;
    }
    std::string liste() const {
        std::string l;
        for (const std::string& v : vues)
            l += v + " | ";
        return l;
    }
};

// The refresh token the keyring holds for the account of these tests, as found there.
std::string jeton_garde() {
    std::optional<std::string> trouve;
    auto op = trousseau::chercher_jeton({"Outlook", "moi@outlook.fr"},
                                        [&](trousseau::Statut, Secret s) { trouve = s.valeur(); });
    ui::attendre([&] { return trouve.has_value(); }, 10000);
    return trouve.value_or("");
}

// A new run of the program, as it were: the account's tokens are only in the keyring, which is
// locked; its unlock prompt comes with the next send. However long the person reads it (past
// the keyring's time-out included) before typing the keyring's password, their keys go to the
// prompt and to no window of ours, the token is found and renewed, and no sign-in is asked.
TEST(JetonVerrouille, ThePromptReadPastTheTimeOutThenUnlockedSendsWithNoSignIn) {
    EnvoisOAuth e(1.5);
    {
        Guet guet;
        EXPECT_EQ(ui::envoyer().texte, kEnvoye);
        EXPECT_EQ(guet.vues, 1) << "the first send signs in";
    }
    int envois = 1;
    // Shorter than the keyring's time-out, just under it, past it.
    const double delai_s = trousseau::delai() / 1000.0;
    for (double lecture_s : {1.0, delai_s - 0.2, delai_s + 0.5}) {
        SCOPED_TRACE(lecture_s);
        // The token rotated by the last send is in the keyring before this run ends.
        const std::string avant = jeton_garde();
        AbandonnerEnvoi();
        ASSERT_FALSE(avant.empty());
        ASSERT_TRUE(test::verrouiller_trousseau());
        test::Personne personne(lecture_s);
        Guet guet;
        bool focus_pris = false;
        Etapes etapes;
        const ui::Issue issue = ui::envoyer([&] {
            etapes.suivre();
            if (personne.a_vu() && !personne.fini()) {
                focus_pris |= ui::une_fenetre_a_le_focus();
                etapes.pendant_invite(); // once the progress window is up
            }
        });
        ++envois;
        EXPECT_TRUE(personne.a_vu()) << "no unlock prompt";
        EXPECT_TRUE(personne.fini());
        EXPECT_FALSE(focus_pris) << "a window of the program took the person's keys";
        // The progress window, up while the prompt was, named the keyring as what the send
        // waited for, then the provider's step again.
        EXPECT_EQ(etapes.vue_pendant_invite, "En attente du trousseau…");
        EXPECT_TRUE(etapes.apres("En attente du trousseau…", "Autorisation de Microsoft…"))
            << etapes.liste();
        EXPECT_EQ(guet.vues, 0) << "a sign-in was asked with the token in the keyring";
        EXPECT_EQ(issue.texte, kEnvoye) << issue.secondaire;
        EXPECT_EQ(e.relais.champ(envois, "auth"), "XOAUTH2 moi@outlook.fr");
        EXPECT_TRUE(ui::attendre([&] { return !(jeton_garde() == avant); }, 10000))
            << "the renewed token did not reach the keyring";
        if (HasFailure())
            break;
    }
    EXPECT_EQ(e.serveur.compteur("autorisations"), 1);
}

// The prompt dismissed: the sign-in window says why, in French, and what else the person can
// do; once signed in, the message goes; the keyring, still locked and its prompt dismissed
// again, does not keep the sign-in, and the person is told.
TEST(JetonVerrouille, ThePromptDismissedLeadsToTheSignInAndWhatTheKeyringDidNotKeepIsTold) {
    EnvoisOAuth e(1.5);
    {
        Guet guet;
        EXPECT_EQ(ui::envoyer().texte, kEnvoye);
    }
    AbandonnerEnvoi();
    ASSERT_TRUE(test::verrouiller_trousseau());
    const std::string non_gardee = "La connexion à Microsoft n'a pas été enregistrée dans le "
                                   "trousseau : la demande du trousseau a été refusée ou fermée ; "
                                   "elle ne sera gardée que jusqu'à la fermeture de clientmail.";
    // The sign-in window runs a loop of its own: it is looked at from a timer.
    struct Vue {
        test::Personne personne{1.0, true};
        std::optional<test::Personne> au_stockage; // dismisses the store's prompt
        bool raison_montree = false;
    } vue;
    const guint regard = g_timeout_add(
        50,
        [](gpointer d) -> gboolean {
            auto* v = static_cast<Vue*>(d);
            GtkWidget* boite = ui::fenetre(kTitre);
            if (boite == nullptr || !v->personne.fini() || test::invite_visible())
                return G_SOURCE_CONTINUE;
            v->raison_montree = montre(boite, "Le trousseau est resté verrouillé : la connexion à "
                                              "Microsoft qui y est gardée n'a pas pu être lue. "
                                              "Connectez-vous de nouveau, ou annulez puis "
                                              "renvoyez le message pour déverrouiller le "
                                              "trousseau.");
            capture("connexion-oauth-verrouille");
            v->au_stockage.emplace(1.0, true);
            return G_SOURCE_REMOVE;
        },
        &vue);
    Guet guet;
    const ui::Issue issue = ui::envoyer();
    if (!vue.au_stockage)
        g_source_remove(regard);
    const test::Personne& personne = vue.personne;
    const bool raison_montree = vue.raison_montree;
    std::optional<test::Personne>& au_stockage = vue.au_stockage;
    EXPECT_TRUE(personne.fini());
    EXPECT_EQ(guet.vues, 1);
    EXPECT_TRUE(raison_montree);
    EXPECT_EQ(issue.texte, kEnvoye) << issue.secondaire;
    ASSERT_TRUE(au_stockage);
    EXPECT_TRUE(ui::attendre([&] { return au_stockage->fini(); }, 20000));
    // Told with the outcome when the store ended before it, else in the status bar.
    EXPECT_TRUE(issue.secondaire == non_gardee ||
                ui::attendre([&] { return ui::statut() == non_gardee; }, 10000))
        << issue.secondaire << " / " << ui::statut();
    EXPECT_EQ(e.serveur.compteur("autorisations"), 2);
}

// A providers file of this session: `groupe` on the authorization server of the tests, whose
// accounts the desktop's service also holds under `types`.
void table_du_bureau(const Autorisation& serveur, const std::string& groupe, const char* nom,
                     const char* portee, const char* mecanisme, const char* types) {
    const std::string dossier = std::string(g_get_user_data_dir()) + "/clientmail";
    g_mkdir_with_parents(dossier.c_str(), 0700);
    const std::string b = serveur.base();
    const std::string table = "[" + groupe + "]\nhote=127.0.0.1\noauth2_nom=" + nom +
                              "\noauth2_autorisation=" + b + "/autoriser\noauth2_jeton=" + b +
                              "/jeton\noauth2_portee=" + portee +
                              "\noauth2_mecanisme=" + mecanisme + "\noauth2_gnome=" + types + "\n";
    g_file_set_contents((dossier + "/fournisseurs.conf").c_str(), table.c_str(), -1, nullptr);
    fournisseurs::utiliser_tables_d_essai({}); // read again, with this one
}

TEST(EnvoiOAuth, TheDesktopsGoogleAccountSendsWithNoSignInNorClient) {
    Autorisation serveur({"--utilisateur", "moi@gmail.com"});
    ASSERT_NE(serveur.serveur.port, 0);
    oauth::autorites_https_de_test(CertificatsDeTest::chemin("ca.pem"));
    table_du_bureau(serveur, "Gmail-bureau", "Google", "https://mail.google.com/", "OAUTHBEARER",
                    "google");
    Bureau bureau(
        {compte_du_bureau(serveur, "google", "moi@gmail.com", "https://mail.google.com/")});
    ServeurSmtp relais = relais_a_jetons(serveur);
    ASSERT_NE(relais.port, 0);
    ASSERT_NE(bureau.service.port, 0);
    parametres_test = vers_le_relais(relais.port);
    parametres_test.expediteur = parametres_test.utilisateur = "moi@gmail.com";
    parametres_test.mecanisme_jeton.clear();
    parametres_test.oauth2_fournisseur = "Gmail-bureau"; // and no client of the program's own
    SourceParametresEnvoi(lire_parametres_test);
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
    {
        Guet guet;
        const ui::Issue issue = ui::envoyer();
        EXPECT_EQ(guet.vues, 0) << "no sign-in window";
        EXPECT_EQ(issue.texte, kEnvoye) << issue.secondaire;
    }
    EXPECT_EQ(relais.champ(1, "auth"), "OAUTHBEARER moi@gmail.com");
    EXPECT_EQ(bureau.appels(), 1);
    EXPECT_EQ(serveur.compteur("autorisations"), 0);
    AbandonnerEnvoi();
    SourceParametresEnvoi(nullptr);
    oauth::autorites_https_de_test("");
}

// The desktop's service of older systems asks Microsoft for scopes that do not cover SMTP: its
// token is refused, and the program's own sign-in takes over, saying why; without a client of
// its own, the outcome says what to set.
TEST(EnvoiOAuth, TheDesktopsMicrosoftTokenRefusedThenTheOwnSignIn) {
    Autorisation serveur;
    ASSERT_NE(serveur.serveur.port, 0);
    navigateur_par_defaut(1.5);
    oauth::autorites_https_de_test(CertificatsDeTest::chemin("ca.pem"));
    table_du_bureau(serveur, "Outlook-bureau", "Microsoft",
                    "https://outlook.office.com/SMTP.Send offline_access", "XOAUTH2",
                    "windows_live;ms_graph");
    Bureau bureau(
        {compte_du_bureau(serveur, "windows_live", "moi@outlook.fr", "wl.imap wl.offline_access")});
    ServeurSmtp relais = relais_a_jetons(serveur, "https://outlook.office.com/SMTP.Send");
    ASSERT_NE(relais.port, 0);
    ASSERT_NE(bureau.service.port, 0);
    parametres_test = vers_le_relais(relais.port);
    parametres_test.mecanisme_jeton.clear();
    parametres_test.oauth2_fournisseur = "Outlook-bureau";
    SourceParametresEnvoi(lire_parametres_test);
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
    const std::string refus = "Le serveur d'envoi n'a pas accepté l'autorisation du compte "
                              "«\u00a0moi@outlook.fr\u00a0» des Comptes en ligne de GNOME.";
    {
        Guet guet;
        const ui::Issue issue = ui::envoyer({}, [] { ui::capturer("envoi-bureau-sans-client"); });
        EXPECT_EQ(guet.vues, 0);
        EXPECT_EQ(issue.texte, "Réglages du serveur d'envoi incorrects.");
        EXPECT_EQ(issue.secondaire.rfind(refus + " Aucun identifiant de client", 0), 0u)
            << issue.secondaire;
        EXPECT_EQ(issue.secondaire.find("ajoutez ce compte"), std::string::npos)
            << "the desktop holds it already";
    }
    AbandonnerEnvoi();
    parametres_test.oauth2_client_id = "client-de-test";
    {
        Guet guet;
        guet.attendu = refus;
        const ui::Issue issue = ui::envoyer();
        EXPECT_EQ(guet.vues, 1);
        EXPECT_TRUE(guet.attendu_vu) << "the window says why";
        EXPECT_EQ(issue.texte, kEnvoye) << issue.secondaire;
    }
    EXPECT_EQ(bureau.appels(), 2);
    EXPECT_EQ(serveur.compteur("autorisations"), 1);
    AbandonnerEnvoi();
    SourceParametresEnvoi(nullptr);
    oauth::autorites_https_de_test("");
}

} // namespace
