// How a send ended, as the outcome dialog tells it: one headline per outcome, the cause below
// it, then what to do next. Each outcome comes from a real send (the tests' relays, aiosmtpd
// with the tests' certificates, a settings file with a mistake); each dialog is read longer than
// any timer the program armed, the main loop running, before it is answered.
#include <gtest/gtest.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "envoi_mail.h"
#include "issue_envoi.h"
#include "smtp/causes.h"
#include "outils/glib_ptr.h"
#include "smtp/outils_smtp.h"
#include "ui_helpers.h"
#include "variable.h"

namespace {

// Both texts are compared whole with the dialog's headline, line break included, so a change of
// wording in the program has to be made here as well. kEchec is the headline of four cases, which
// only their secondary texts tell apart.
const char kEchec[] = "Envoie du message impossible.\nVeuillez verifier le champs destinataire.";
const char kSucces[] = "Email envoyé avec succes.\nCliquez sur ok pour continuer.";

// Shared by the cases and the program: a case writes its settings here before the send, and the
// program gets them through lire_parametres_test once the test has installed it with
// SourceParametresEnvoi.
reglages::Parametres parametres_test;
reglages::Parametres lire_parametres_test() {
    return parametres_test;
}

// The tests' certificates (tests/smtp/certificats.sh), made when first needed.
std::string certificat(const std::string& nom) {
    // Static, so the script runs on the first call only and later calls return paths in the same
    // folder. The certificate, its key and the authority's file therefore come from a single run
    // and belong together.
    static std::string dossier;
    if (dossier.empty()) {
        Chaine d(g_dir_make_tmp("clientmail-certificats-XXXXXX", nullptr));
        dossier = d.get();
        const gchar* argv[] = {"/bin/sh", TEST_SOURCE_DIR "/smtp/certificats.sh", dossier.c_str(),
                               nullptr};
        // The synchronous call waits for the script to end, so the files are written before a path
        // to one of them is returned.
        g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                     GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    return dossier + "/" + nom;
}

// The relay of one case, whichever kind it is.
struct Serveur {
    // At most one of the two pointers is set; both stay null when a case wants a port nobody
    // listens on. The port is filled in either way, and 0 means that the preparation failed.
    std::unique_ptr<ui::Relais> relais;
    std::unique_ptr<ServeurSmtp> aiosmtpd;
    int port = 0;
};

// relais.conf in this test's own settings folder, holding `contenu`; removed with the object.
struct FichierRelais {
    std::string chemin;
    explicit FichierRelais(const std::string& contenu) {
        const std::string dossier = std::string(g_get_user_config_dir()) + "/clientmail";
        g_mkdir_with_parents(dossier.c_str(), 0700);
        chemin = dossier + "/relais.conf";
        g_file_set_contents(chemin.c_str(), contenu.c_str(), -1, nullptr);
    }
    // The removal matters to the cases that follow: each one starts by reading its settings
    // afresh, and a file left behind would be read again there.
    ~FichierRelais() { g_remove(chemin.c_str()); }
};

// The last two members have defaults, so a case that expects a warning and cancels nothing can
// stop at its list of secondary texts.
struct Cas {
    const char* nom;
    std::function<void(Serveur&)> preparer; // starts the relay, sets parametres_test
    const char* destinataire;
    const char* titre;
    std::vector<const char*> secondaire; // found in the secondary text, in this order
    GtkMessageType type = GTK_MESSAGE_WARNING;
    bool annuler = false; // "Annuler" in the progress window once it has been read
};

// Starts the relay and points the settings at its port. The object is kept in the Serveur, because
// it has to outlive this function and last until the send is over.
void relais(Serveur& s, std::vector<std::string> options) {
    s.relais = std::make_unique<ui::Relais>(std::move(options));
    s.port = s.relais->port;
    parametres_test.port = guint16(s.port);
}

void aiosmtpd(Serveur& s, const std::vector<std::string>& options) {
    s.aiosmtpd = std::make_unique<ServeurSmtp>(options);
    s.port = s.aiosmtpd->port;
    parametres_test.port = guint16(s.port);
}

// The texts follow one another in `texte`.
::testing::AssertionResult dans_l_ordre(const std::string& texte,
                                        const std::vector<const char*>& morceaux) {
    // Offset where the next search starts. In "a b a", the pieces "a", "b" are found at 0 and 2;
    // "b", "a" also pass, the second search starting at 3 and finding the last "a" at 4; "b", "b"
    // fail.
    std::size_t depuis = 0;
    for (const char* m : morceaux) {
        const std::size_t trouve = texte.find(m, depuis);
        if (trouve == std::string::npos)
            return ::testing::AssertionFailure()
                   << "«\u00a0" << m << "\u00a0» missing after offset " << depuis
                   << " of: " << texte;
        // Moving past the whole piece, not just its start, keeps two expected pieces from being
        // matched by the same characters.
        depuis = trouve + std::string(m).size();
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(Issues, EachOutcomeHasItsHeadlineItsCauseAndWhatToDoNext) {
    // Lines of a usual length: a text view lays out one huge line very slowly.
    std::string longue;
    // Each turn adds 80 bytes, 79 letters and a line end, so the loop stops at 20,000 lines and
    // exactly 1,600,000 bytes. That is above the 1,500,000 announced by the relay of
    // "trop_volumineux", and must stay so if either number changes.
    while (longue.size() < 1600000)
        longue += std::string(79, 'x') + "\n";
    const Cas cas[] = {
        {"succes", [](Serveur& s) { relais(s, {}); }, "marie@example.org", kSucces, {}},
        {"relais_injoignable",
         [](Serveur& s) {
             // No relay is started. The port is also stored in the Serveur, or the check for a
             // port other than 0 would end the test.
             parametres_test.port = guint16(s.port = ui::port_ferme());
             parametres_test.relais_choisi = true;
         },
         "marie@example.org",
         kEchec,
         {"Connexion au serveur d'envoi", "Vérifiez l'adresse et le port du serveur d'envoi"}},
        {"relais_jamais_choisi",
         [](Serveur& s) {
             parametres_test.port = guint16(s.port = ui::port_ferme());
             // Undoes the true set by the loop just before the preparation. Apart from this flag
             // the case is the same as the previous one, so the different advice and the extra
             // button come from it alone.
             parametres_test.relais_choisi = false;
         },
         "marie@example.org",
         kEchec,
         {"Connexion au serveur d'envoi",
          "Aucun serveur d'envoi n'est choisi : ouvrez Configuration → Serveur d'envoi…"}},
        {"destinataire_refuse",
         [](Serveur& s) { relais(s, {"--refuse-destinataire"}); },
         "marie@example.org",
         kEchec,
         {"550\u00a05.1.1 destinataire inconnu", "Vérifiez l'adresse du destinataire"}},
        {"destinataire_invalide",
         [](Serveur& s) { relais(s, {}); },
         "pas une adresse",
         kEchec,
         {"Adresse du destinataire invalide", "Corrigez l'adresse du destinataire"}},
        {"annule",
         [](Serveur& s) { relais(s, {"--muet"}); },
         "marie@example.org",
         "Envoi annulé.",
         {"Le message n'a pas été envoyé.", "cliquez sur «\u00a0Envoyer\u00a0»"},
         GTK_MESSAGE_INFO,
         true},
        {"identification_exigee",
         [](Serveur& s) {
             aiosmtpd(s, {"--auth", "PLAIN", "--exiger-auth", "--auth-en-clair"});
         },
         "marie@example.org",
         "Le serveur exige une identification.",
         {"530", "Indiquez votre identifiant dans Configuration → Serveur d'envoi…"}},
        {"chiffrement_absent",
         [](Serveur& s) {
             // The relay gets no options and the settings ask for STARTTLS, so the refusal comes
             // from the client's side of the conversation.
             relais(s, {});
             parametres_test.securite = reglages::Securite::StartTls;
         },
         "marie@example.org",
         "Le serveur ne permet pas une connexion assez sûre.",
         {"STARTTLS", "la sécurité choisis dans Configuration → Serveur d'envoi…"}},
        {"certificat_refuse",
         [](Serveur& s) {
             // The authority given in the settings is the one that issued this certificate, as the
             // expected text shows, so what is left to refuse is the name: it is made out to
             // autre.exemple while the client connects to 127.0.0.1.
             aiosmtpd(s, {"--starttls", certificat("autre_nom.pem"), certificat("serveur.key")});
             parametres_test.securite = reglages::Securite::StartTls;
             parametres_test.fichier_ca = certificat("ca.pem");
         },
         "marie@example.org",
         "Certificat du serveur refusé.",
         {"établi pour «\u00a0autre.exemple\u00a0»", "délivré par «\u00a0CN=ca clientmail\u00a0»",
          "l'un de ceux du certificat", "sous «\u00a0Avancé\u00a0»"}},
        {"reglages_faux",
         [](Serveur& s) {
             relais(s, {});
             // The file exists only until the end of this lambda, so the settings must be read on
             // the next line. The mistake then travels inside parametres_test to the send. The "3"
             // expected in the text is the line of `securite`, after the section and `hote`.
             const FichierRelais fichier("[relais]\nhote = 127.0.0.1\nsecurite = peut-etre\n");
             parametres_test = reglages::parametres_depuis_environnement();
         },
         "marie@example.org",
         "Réglages du serveur d'envoi incorrects.",
         {"relais.conf", "3", "peut-etre", "Corrigez le réglage indiqué"}},
        {"trop_volumineux",
         [](Serveur& s) {
             relais(s, {"--taille", "1500000"});
         },
         "marie@example.org",
         "Message trop volumineux pour le serveur.",
         {"pas plus de 1,5\u00a0Mo.", "au plus 1,5 Mo"}},
        {"expediteur_refuse",
         [](Serveur& s) { relais(s, {"--refuse-expediteur"}); },
         "marie@example.org",
         "Adresse de l'expéditeur refusée par le serveur.",
         {"550\u00a05.7.1", "Vérifiez votre adresse e-mail dans Configuration"}},
        {"expediteur_invalide",
         [](Serveur& s) {
             relais(s, {});
             parametres_test.expediteur = "pas valide";
         },
         "marie@example.org",
         "Adresse de l'expéditeur invalide.",
         {"pas valide", "«\u00a0expediteur\u00a0»"}},
        {"delai_depasse",
         [](Serveur& s) {
             relais(s, {"--muet"});
             // The relay is as mute as in "annule", but here nobody cancels: the send has to end
             // by itself, and this limit makes it do so after 1.5 seconds without an answer.
             parametres_test.delai_reponse_ms = 1500;
         },
         "marie@example.org",
         "Le serveur n'a pas répondu à temps pendant l'accueil.",
         {"Délai dépassé", "réessayez dans un moment"}},
        {"connexion_perdue",
         [](Serveur& s) { relais(s, {"--coupe"}); },
         "marie@example.org",
         "Connexion au serveur perdue.",
         {"fermé la connexion", "Vérifiez votre connexion au réseau"}},
        {"reponse_invalide",
         [](Serveur& s) { relais(s, {"--invalide"}); },
         "marie@example.org",
         "Réponse incompréhensible du serveur.",
         {"invalide", "serveur d'envoi (SMTP)"}},
    };
    SourceParametresEnvoi(lire_parametres_test);
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        // Starts again from fresh settings, since cases change fields such as the security, the
        // sender or the time limit, which would otherwise leak into the next one. It has to come
        // before the preparation, which overrides some of these values.
        parametres_test = reglages::parametres_depuis_environnement();
        parametres_test.hote = "127.0.0.1";
        parametres_test.relais_choisi = true; // the test's own relay stands for a chosen one
        // Declared inside the loop, so the relay lives through the send and the checks and is gone
        // before the next case starts its own.
        Serveur serveur;
        c.preparer(serveur);
        ASSERT_NE(serveur.port, 0);
        gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), c.destinataire);
        gtk_entry_set_text(GTK_ENTRY(recup_objet.widget()), "Compte rendu");
        const bool gros = std::string(c.nom) == "trop_volumineux";
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(docs.actif->sujetSaisie)),
                                 gros ? longue.c_str() : "Bonjour.", -1);
        // Taken after the fields are filled and before the send, as the reference for checking
        // that the send changed nothing in the composer.
        const ui::Composer avant = ui::Composer::actuel();
        bool annule = false;
        const ui::Issue issue = ui::envoyer(
            [&] {
                GtkWidget* p = ui::fenetre("Envoi du message en cours…");
                if (c.annuler && p && !annule) {
                    // Set before the wait, because the main loop runs during it and this callback
                    // could be entered again; the button must be clicked once only.
                    annule = true;
                    ui::patienter(ui::kGarderDialogue);
                    gtk_button_clicked(GTK_BUTTON(ui::par_texte(p, "Annuler")));
                }
            },
            [&] { ui::capturer(std::string("issue-") + c.nom); });
        EXPECT_TRUE(issue.vue);
        EXPECT_EQ(issue.texte, c.titre);
        EXPECT_EQ(issue.type, c.type);
        // Without a server chosen, one to choose it beside "Valider".
        const std::vector<std::string> boutons =
            std::string(c.nom) == "relais_jamais_choisi"
                ? std::vector<std::string>{"Serveur d'envoi…", "Valider"}
                : std::vector<std::string>{"Valider"};
        EXPECT_EQ(issue.boutons, boutons);
        // An empty list passes dans_l_ordre whatever the text is, so the absence of a secondary
        // text has to be checked separately.
        if (c.secondaire.empty()) {
            EXPECT_EQ(issue.secondaire, "");
        }
        EXPECT_TRUE(dans_l_ordre(issue.secondaire, c.secondaire));
        // Whatever the program armed for this send has had its time; it is still there, intact.
        ui::patienter(ui::kGarderDialogue);
        EXPECT_TRUE(ui::composer_intact(avant));
        EXPECT_FALSE(EnvoiEnCours());
    }
    SourceParametresEnvoi(nullptr);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(docs.actif->sujetSaisie)), "",
                             -1);
}

// "Not safe enough" is said of the encryption when the connection is at fault, of the login
// otherwise.
TEST(Issues, InsufficientSecurityNamesWhatIsAtFault) {
    using smtp::Etape;
    using smtp::Genre;
    using smtp::Issue;
    // The result is SecuriteInsuffisante in all the cases, and the last one shares its step with
    // the first two. Only the kind set with the cause can lead to the other headline.
    const struct {
        std::string cause;
        Etape etape;
        Genre genre; // as the conversation sets it with the cause
        const char* titre;
    } cas[] = {
        {smtp::causes::starttls_absent(), Etape::Ehlo, Genre::Chiffrement,
         "Le serveur ne permet pas une connexion assez sûre."},
        {smtp::causes::auth_en_clair(), Etape::Ehlo, Genre::Chiffrement,
         "Le serveur ne permet pas une connexion assez sûre."},
        {"Le serveur d'envoi a refusé STARTTLS : 454 non", Etape::StartTls, Genre::Chiffrement,
         "Le serveur ne permet pas une connexion assez sûre."},
        {smtp::causes::aucun_mecanisme({"CRAM-MD5"}, {"PLAIN", "LOGIN"}), Etape::Ehlo,
         Genre::Identification, "Identification impossible avec ce serveur."},
    };
    for (const auto& c : cas) {
        IssueEnvoi issue;
        issue.resultat = {Issue::SecuriteInsuffisante, c.cause, c.genre};
        issue.etape = c.etape;
        const Annonce a = AnnonceIssue(issue);
        EXPECT_EQ(a.titre, c.titre) << c.cause;
        // Searching backwards from position 0 can only match at the very start, so this checks
        // that the cause opens the secondary text.
        EXPECT_EQ(a.secondaire.rfind(c.cause, 0), 0u) << a.secondaire;
        EXPECT_NE(a.secondaire.find("la sécurité choisis"), std::string::npos) << a.secondaire;
    }
}

// Without a server chosen, the outcome's "Serveur d'envoi…" opens the dialog that chooses one
// once the outcome is read.
TEST(Issues, NoServerChosenOffersTheRelayDialog) {
    IssueEnvoi issue;
    issue.resultat = {smtp::Issue::ConnexionImpossible, "Connexion au serveur d'envoi impossible."};
    issue.relais_choisi = false;
    // Armed before the outcome is shown, since MontrerIssue is called further down, inside
    // ui::pendant. As long as no outcome dialog is up the timer keeps itself for another round;
    // after its click it removes itself.
    const guint lu = g_timeout_add(
        ui::kGarderIssue,
        [](gpointer) -> gboolean {
            GtkWidget* d = ui::dialogue_issue();
            if (!d)
                return G_SOURCE_CONTINUE;
            gtk_button_clicked(GTK_BUTTON(ui::par_texte(d, "Serveur d'envoi…")));
            return G_SOURCE_REMOVE;
        },
        nullptr);
    bool vu = false;
    ui::pendant(
        "Serveur d'envoi",
        [](GtkWidget* boite) {
            EXPECT_EQ(ui::dialogue_issue(), nullptr); // the outcome went first
            gtk_button_clicked(GTK_BUTTON(ui::par_texte(boite, "Annuler")));
        },
        [&] { MontrerIssue(issue, true); }, &vu);
    EXPECT_TRUE(vu);
    // If the relay dialog was seen, the timer has already clicked and removed itself, and GLib
    // complains about removing a source that no longer exists. Otherwise it may still be waiting
    // and would click in a later test's outcome dialog.
    if (!vu)
        g_source_remove(lu);
}
