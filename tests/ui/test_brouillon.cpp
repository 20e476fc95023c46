// The composer's draft, in-process: put back at start-up (its attached files too, those gone
// named), written a moment after typing stops or a file is attached or removed, started again
// when the text changes during the copy, held while a dialog is up, gone after a send and after
// a confirmed quit.
#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "PiecesJointes.h"
#include "StatusBar.h"
#include "brouillon.h"
#include "brouillons/fichiers.h"
#include "callback.h"
#include "outils/glib_ptr.h"
#include "ui_helpers.h"
#include "variable.h"

namespace fs = std::filesystem;

namespace {

// Longer than the pause after which the draft is written (the tests' own, set in ui_main.cpp),
// as a person stops and waits.
constexpr int kApresLaPause = 2 * int(ui::kPauseBrouillon);

const message::Champs kLaisse{"louise@example.org", "Compte rendu", "Bonjour,\nvoici le texte."};
const char kAbime[] = "[Brouillon]\nversion=1\ncorps=coupé";
// The files the draft left behind had attached; since then the report has grown, the photo is
// gone, the archive is a folder and the last one a FIFO.
const char* const kRapport = "rapport.txt";
const char* const kDisparus[] = {"photo perdue.png", "archives.zip", "tube"};
const char kRapportAujourdHui[] = "Le rapport, complété depuis.\n";

GtkTextBuffer* tampon() {
    return gtk_text_view_get_buffer(GTK_TEXT_VIEW(docs.actif->sujetSaisie));
}

// The draft on disk, as the next start would read it.
std::optional<brouillons::Brouillon> sur_le_disque() {
    std::string raison;
    if (!fs::exists(CheminBrouillon()))
        return std::nullopt;
    return brouillons::lire(ui::lire_fichier(CheminBrouillon()), raison);
}

std::vector<std::string> noms_joints() {
    std::vector<std::string> noms;
    for (const message::PieceJointe& p : PiecesJointes())
        noms.push_back(p.nom);
    return noms;
}

// A click on the button that removes the attached file `nom`.
bool retirer(const std::string& nom) {
    GtkWidget* bouton = ui::bouton_retirer(nom);
    if (bouton)
        gtk_button_clicked(GTK_BUTTON(bouton));
    return bouton != nullptr;
}

bool au_repos(int ms = 15000) {
    return ui::attendre([] { return EtatDuBrouillon() == EtatBrouillon::Repos; }, ms);
}

class Brouillon : public ::testing::Test {
  protected:
    // One start for the whole binary: a draft left by a program that is gone, and a newer
    // damaged one.
    static void SetUpTestSuite() {
        Chaine d(g_dir_make_tmp("clientmail-brouillons-XXXXXX", nullptr));
        dossier = d.get();
        Chaine j(g_dir_make_tmp("clientmail-joints-XXXXXX", nullptr));
        joints = j.get();
        std::vector<std::string> pieces = {joints + "/" + kRapport};
        for (const char* nom : kDisparus)
            pieces.push_back(joints + "/" + nom);
        std::ofstream(dossier + "/1-parti.brouillon", std::ios::binary)
            << brouillons::ecrire(brouillons::Brouillon(kLaisse, pieces));
        std::ofstream(pieces[0]) << kRapportAujourdHui;
        fs::create_directory(pieces[2]);
        mkfifo(pieces[3].c_str(), 0600);
        std::ofstream(dossier + "/2-abime.brouillon", std::ios::binary) << kAbime;
        const struct timespec dates[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
        utimensat(AT_FDCWD, (dossier + "/1-parti.brouillon").c_str(), dates, 0);
        SuivreBrouillon(dossier);
        ui::attendre([] { return !BrouillonEnReprise(); });
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(dossier, ec);
        fs::remove_all(joints, ec);
    }
    static std::string dossier;
    static std::string joints; // where the attached files are
};
std::string Brouillon::dossier;
std::string Brouillon::joints;

TEST_F(Brouillon, ADemarrageLeBrouillonEstRemisEtAnnonce) {
    EXPECT_EQ(recup_destinataire.texte(), kLaisse.destinataire);
    EXPECT_EQ(recup_objet.texte(), kLaisse.objet);
    EXPECT_EQ(ui::texte_corps(), kLaisse.corps);
    // The file still there is attached again, at its size of today; the others are named.
    EXPECT_EQ(noms_joints(), std::vector<std::string>{kRapport});
    ASSERT_EQ(PiecesJointes().size(), 1u);
    EXPECT_EQ(PiecesJointes()[0].taille, sizeof kRapportAujourdHui - 1);
    const std::string annonce =
        TexteBrouillonSansPieces({std::begin(kDisparus), std::end(kDisparus)});
    EXPECT_EQ(ui::statut(), annonce);
    EXPECT_EQ(annonce,
              "Brouillon retrouvé, sans les fichiers joints «\u00a0photo perdue.png\u00a0», "
              "«\u00a0archives.zip\u00a0» et «\u00a0tube\u00a0» : ils ne sont plus là ou ne "
              "sont plus lisibles.");
    // The damaged one is set aside, whole.
    EXPECT_EQ(ui::lire_fichier(dossier + "/2-abime.illisible"), kAbime);
    EXPECT_FALSE(fs::exists(dossier + "/2-abime.brouillon"));
    // The restored draft is this program's own now, as it was left; it follows the window once
    // the pause has gone, without the files that are not attached.
    ASSERT_TRUE(sur_le_disque());
    EXPECT_EQ(sur_le_disque()->corps, kLaisse.corps);
    EXPECT_EQ(sur_le_disque()->pieces.size(), 4u);
    EXPECT_EQ(EtatDuBrouillon(), EtatBrouillon::Attente);
    ui::patienter(kApresLaPause);
    ASSERT_TRUE(au_repos());
    EXPECT_EQ(sur_le_disque()->pieces, std::vector<std::string>{joints + "/" + kRapport});
    EXPECT_EQ(sur_le_disque()->corps, kLaisse.corps);
    EXPECT_EQ(ui::statut(), annonce) << "said once, and left shown";

    // A button's hint shows above it and, popped, leaves it.
    GtkWidget* envoyer = ui::par_texte(window, "Envoyer");
    OnBtnEnvoyer(GTK_BUTTON(envoyer), ContextData(iContextId1));
    EXPECT_EQ(ui::statut(), "Envoyer votre message");
    ClearStatus(GTK_BUTTON(envoyer), ContextData(iContextId1));
    EXPECT_EQ(ui::statut(), annonce);
    ClearStatus(GTK_BUTTON(envoyer), ContextData(iContextId1));
    EXPECT_EQ(ui::statut(), annonce);
}

// A file attached or removed is kept like a key: the same pause, then on disk, the path's
// bytes as the system gives them.
TEST_F(Brouillon, JoindreOuRetirerEstGardeCommeUneFrappe) {
    const std::string etrange = joints + "/\xe9t\xe9\nnuit " + "\xc3\xa9.txt";
    std::ofstream(etrange) << "x";
    JoindreFichiers({etrange});
    EXPECT_EQ(EtatDuBrouillon(), EtatBrouillon::Attente);
    ui::patienter(kApresLaPause);
    ASSERT_TRUE(au_repos());
    EXPECT_EQ(sur_le_disque()->pieces,
              (std::vector<std::string>{joints + "/" + kRapport, etrange}));

    for (const std::string& nom : noms_joints())
        ASSERT_TRUE(retirer(nom)) << nom;
    EXPECT_EQ(EtatDuBrouillon(), EtatBrouillon::Attente);
    ui::patienter(kApresLaPause);
    ASSERT_TRUE(au_repos());
    ASSERT_TRUE(sur_le_disque());
    EXPECT_TRUE(sur_le_disque()->pieces.empty());
    EXPECT_EQ(sur_le_disque()->corps, kLaisse.corps);
}

TEST_F(Brouillon, EcritUnMomentApresLaFrappe) {
    GtkWidget* vue = docs.actif->sujetSaisie;
    gtk_widget_grab_focus(vue);
    GtkTextIter fin;
    gtk_text_buffer_get_end_iter(tampon(), &fin);
    gtk_text_buffer_place_cursor(tampon(), &fin);
    ui::taper(vue, " Merci");
    ui::pump();
    // Not while the person types.
    EXPECT_EQ(EtatDuBrouillon(), EtatBrouillon::Attente);
    EXPECT_EQ(sur_le_disque()->corps, kLaisse.corps);

    ui::patienter(kApresLaPause);
    ASSERT_TRUE(au_repos());
    EXPECT_EQ(sur_le_disque()->corps, kLaisse.corps + " Merci");
    EXPECT_EQ(sur_le_disque()->destinataire, kLaisse.destinataire);
    struct stat st {};
    ASSERT_EQ(stat(CheminBrouillon().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    gtk_widget_grab_focus(recup_objet.widget());
    ui::touche(recup_objet.widget(), GDK_KEY_End);
    ui::taper(recup_objet.widget(), " (suite)");
    ui::patienter(kApresLaPause);
    ASSERT_TRUE(au_repos());
    EXPECT_EQ(sur_le_disque()->objet, kLaisse.objet + " (suite)");
}

// Pushes on the status bar of messages that begin with `debut`.
struct CompteurMessages {
    explicit CompteurMessages(const char* d) : debut(d) {
        id = g_signal_connect(pStatusBar, "text-pushed",
                              G_CALLBACK(+[](GtkStatusbar*, guint, gchar* texte, gpointer c) {
                                  auto* moi = static_cast<CompteurMessages*>(c);
                                  if (texte && g_str_has_prefix(texte, moi->debut.c_str()))
                                      ++moi->n;
                              }),
                              this);
    }
    ~CompteurMessages() { g_signal_handler_disconnect(pStatusBar, id); }
    std::string debut;
    gulong id = 0;
    int n = 0;
};

// A write that fails (the folder gone, a full or read-only disk) is told in the window once,
// however many pauses follow, and told again when a write works again.
TEST_F(Brouillon, UnEchecDEcritureEstDitUneFoisPuisSonRetour) {
    const std::string ailleurs = dossier + ".deplace";
    ASSERT_EQ(::rename(dossier.c_str(), ailleurs.c_str()), 0);
    std::ofstream(dossier) << "pas un dossier";
    CompteurMessages echecs(kTexteBrouillonEnEchec);
    CompteurMessages retours(kTexteBrouillonRetabli);
    GtkWidget* objet = recup_objet.widget();
    gtk_widget_grab_focus(objet);
    for (const char* frappe : {" a", " b"}) {
        ui::touche(objet, GDK_KEY_End);
        ui::taper(objet, frappe);
        ui::patienter(kApresLaPause);
        ASSERT_TRUE(au_repos());
        EXPECT_EQ(ui::statut().rfind(kTexteBrouillonEnEchec, 0), 0u) << ui::statut();
    }
    EXPECT_EQ(echecs.n, 1);
    EXPECT_EQ(retours.n, 0);

    ASSERT_EQ(::unlink(dossier.c_str()), 0);
    ASSERT_EQ(::rename(ailleurs.c_str(), dossier.c_str()), 0);
    ui::taper(objet, " c");
    ui::patienter(kApresLaPause);
    ASSERT_TRUE(au_repos());
    EXPECT_EQ(ui::statut(), kTexteBrouillonRetabli);
    EXPECT_EQ(retours.n, 1);
    EXPECT_EQ(echecs.n, 1);
    ASSERT_TRUE(sur_le_disque());
    EXPECT_EQ(sur_le_disque()->objet, recup_objet.texte());
}

// A change in the middle of the copy of a large body: the copy starts again, and the draft on
// disk is the text as it is now, never a mix.
TEST_F(Brouillon, UnChangementPendantLaCopieLaRecommence) {
    std::string grand;
    while (grand.size() < (std::size_t{10} << 20))
        grand += "Une ligne de texte accentuée, à recopier sans rien perdre.\n";
    gtk_text_buffer_set_text(tampon(), grand.data(), static_cast<gint>(grand.size()));
    ASSERT_TRUE(ui::attendre([] { return EtatDuBrouillon() == EtatBrouillon::Copie; }, 10000));
    GtkTextIter fin;
    gtk_text_buffer_get_end_iter(tampon(), &fin);
    gtk_text_buffer_insert(tampon(), &fin, "Z", 1);
    EXPECT_EQ(EtatDuBrouillon(), EtatBrouillon::Attente);
    ui::patienter(kApresLaPause);
    ASSERT_TRUE(au_repos(30000));
    auto disque = sur_le_disque();
    ASSERT_TRUE(disque);
    EXPECT_EQ(disque->corps.size(), grand.size() + 1);
    EXPECT_TRUE(disque->corps == grand + "Z");
    gtk_text_buffer_set_text(tampon(), "Court.", -1);
    ui::patienter(kApresLaPause);
    ASSERT_TRUE(au_repos());
}

// While a dialog is up nothing of the draft runs in its loop; it is written once it closes.
TEST_F(Brouillon, AttendLaFinDUnDialogue) {
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "paul@example.org");
    const std::string avant = ui::lire_fichier(CheminBrouillon());
    EtatBrouillon pendant = EtatBrouillon::Inactif;
    std::string sur_disque_pendant;
    const ui::Ouverture o = ui::ouvrir(
        "Quitter", [] { ConfirmQuit(); },
        [&](GtkWidget* boite) {
            pendant = EtatDuBrouillon();
            sur_disque_pendant = ui::lire_fichier(CheminBrouillon());
            gtk_button_clicked(GTK_BUTTON(ui::par_texte(boite, "Non")));
        },
        kApresLaPause);
    EXPECT_TRUE(o.vu);
    EXPECT_EQ(pendant, EtatBrouillon::Attente);
    EXPECT_EQ(sur_disque_pendant, avant);
    ui::patienter(kApresLaPause);
    ASSERT_TRUE(au_repos());
    EXPECT_EQ(sur_le_disque()->destinataire, "paul@example.org");
}

// The texts of a new window, or fields all emptied: nothing a start would put back.
TEST_F(Brouillon, RienAGarderNeLaissePasDeBrouillon) {
    struct Cas {
        const char *destinataire, *objet, *corps;
    };
    for (const Cas& c : {Cas{kAdresseExemple, "Mail's subject", "Veuillez saisir votre sujet !!"},
                         Cas{"", "", ""}}) {
        gtk_text_buffer_set_text(tampon(), "Autre chose.", -1);
        ui::patienter(kApresLaPause);
        ASSERT_TRUE(au_repos());
        ASSERT_TRUE(sur_le_disque());
        gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), c.destinataire);
        gtk_entry_set_text(GTK_ENTRY(recup_objet.widget()), c.objet);
        gtk_text_buffer_set_text(tampon(), c.corps, -1);
        ui::patienter(kApresLaPause);
        ASSERT_TRUE(au_repos());
        EXPECT_FALSE(fs::exists(CheminBrouillon())) << "«\u00a0" << c.corps << "\u00a0»";
    }
}

// A send that failed leaves the message unsent: its draft stays.
TEST_F(Brouillon, UnEnvoiEchoueGardeLeBrouillon) {
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
    gtk_text_buffer_set_text(tampon(), "Pas encore parti.", -1);
    ui::patienter(kApresLaPause);
    ASSERT_TRUE(au_repos());
    const int port = ui::port_ferme();
    ASSERT_NE(port, 0);
    setenv("CLIENTMAIL_RELAY", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    const ui::Issue issue = ui::envoyer();
    unsetenv("CLIENTMAIL_RELAY");
    ASSERT_TRUE(issue.vue);
    ui::patienter(kApresLaPause);
    ASSERT_TRUE(sur_le_disque());
    EXPECT_EQ(sur_le_disque()->corps, "Pas encore parti.");
}

TEST_F(Brouillon, UnEnvoiReussiNeLaissePasDeBrouillon) {
    ui::Relais relais;
    const std::string piece = joints + "/" + kRapport;
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
    gtk_text_buffer_set_text(tampon(), "À envoyer.", -1);
    JoindreFichiers({piece});
    ui::patienter(kApresLaPause);
    ASSERT_TRUE(au_repos());
    ASSERT_TRUE(sur_le_disque());
    EXPECT_EQ(sur_le_disque()->pieces, std::vector<std::string>{piece});

    const ui::Issue issue = ui::envoyer();
    ASSERT_TRUE(issue.vue);
    ASSERT_TRUE(relais.a_le_message(1));
    EXPECT_NE(relais.message(1).find("filename=rapport.txt"), std::string::npos);
    ui::patienter(kApresLaPause);
    EXPECT_FALSE(fs::exists(CheminBrouillon()));
    EXPECT_NE(ui::statut(), kTexteBrouillonRetrouve);

    // Typed again afterwards: a new draft, with what the window still holds.
    gtk_text_buffer_set_text(tampon(), "Un autre.", -1);
    ui::patienter(kApresLaPause);
    ASSERT_TRUE(au_repos());
    ASSERT_TRUE(sur_le_disque());
    EXPECT_EQ(sur_le_disque()->corps, "Un autre.");
    EXPECT_EQ(sur_le_disque()->pieces, std::vector<std::string>{piece});
}

// Runs last: "Oui" removes the draft and its lock, and nothing of it runs afterwards.
TEST_F(Brouillon, ZQuitterSurOuiNeLaisseRien) {
    gtk_text_buffer_set_text(tampon(), "Jamais enregistré.", -1);
    ASSERT_EQ(EtatDuBrouillon(), EtatBrouillon::Attente);
    g_idle_add(
        [](gpointer) -> gboolean {
            ConfirmQuitDelete(window, nullptr, nullptr);
            return FALSE;
        },
        nullptr);
    bool vu = false;
    ui::pendant(
        "Quitter", [](GtkWidget* b) { gtk_button_clicked(GTK_BUTTON(ui::par_texte(b, "Oui"))); },
        [] { gtk_main(); }, &vu, kApresLaPause);
    EXPECT_TRUE(vu);
    EXPECT_EQ(EtatDuBrouillon(), EtatBrouillon::Inactif);
    ui::patienter(kApresLaPause);
    std::vector<std::string> restes;
    for (auto& e : fs::directory_iterator(dossier))
        restes.push_back(e.path().filename().string());
    EXPECT_EQ(restes, std::vector<std::string>{"2-abime.illisible"});
}

} // namespace
