// The "Envoyer" button against a relay of the tests: the outcome is told after the relay's
// answer, the composer keeps what was typed, a stalled send can be cancelled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "callback.h"
#include "envoi_mail.h"
#include "glib_ptr.h"
#include "ui_helpers.h"
#include "variable.h"

namespace {

std::string lire(const std::string& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool existe(const std::string& chemin) {
    return g_file_test(chemin.c_str(), G_FILE_TEST_EXISTS);
}

// The relay in its own process, stopped with the test.
class Relais {
  public:
    explicit Relais(bool muet) {
        Chaine d(g_dir_make_tmp("clientmail-relais-XXXXXX", nullptr));
        dossier = d.get();
        const gchar* argv[] = {SYSTEM_PYTHON, TEST_SOURCE_DIR "/ui/relais.py", dossier.c_str(),
                               muet ? "--muet" : nullptr, nullptr};
        processus_ = g_subprocess_newv(
            argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
            nullptr);
        if (!processus_)
            return;
        GDataInputStream* sortie =
            g_data_input_stream_new(g_subprocess_get_stdout_pipe(processus_));
        Chaine ligne(g_data_input_stream_read_line(sortie, nullptr, nullptr, nullptr));
        g_object_unref(sortie);
        if (ligne)
            port = std::atoi(ligne.get());
        const std::string relais = "127.0.0.1:" + std::to_string(port);
        setenv("CLIENTMAIL_RELAY", relais.c_str(), 1);
    }
    ~Relais() {
        if (processus_) {
            g_subprocess_force_exit(processus_);
            g_subprocess_wait(processus_, nullptr, nullptr);
            g_object_unref(processus_);
        }
        unsetenv("CLIENTMAIL_RELAY");
    }
    std::string journal() const { return lire(dossier + "/journal"); }
    std::string message(int n) const { return lire(dossier + "/" + std::to_string(n) + ".eml"); }
    bool a_le_message(int n) const { return existe(dossier + "/" + std::to_string(n) + ".eml"); }

    std::string dossier;
    int port = 0;

  private:
    GSubprocess* processus_ = nullptr;
};

GtkWidget* dialogue_issue() {
    GtkWidget* trouve = nullptr;
    GList* liste = gtk_window_list_toplevels();
    for (GList* l = liste; l; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            trouve = GTK_WIDGET(l->data);
    g_list_free(liste);
    return trouve;
}

struct Issue {
    bool vue = false;
    std::string texte, secondaire;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    int boutons = 0;
};

std::string propriete(GtkWidget* w, const char* nom) {
    gchar* v = nullptr;
    g_object_get(w, nom, &v, nullptr);
    Chaine garde(v);
    return v ? v : "";
}

// Presses "Envoyer" and answers the outcome dialog with OK once it shows. `pendant` runs on
// each main-loop turn until then; `a_l_affichage` runs when the dialog shows, before OK.
Issue envoyer(const std::function<void()>& pendant = {},
              const std::function<void()>& a_l_affichage = {}) {
    struct Etat {
        Issue issue;
        std::function<void()> a_l_affichage;
    } etat{{}, a_l_affichage};
    guint guet = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* e = static_cast<Etat*>(data);
            GtkWidget* d = dialogue_issue();
            if (!d)
                return TRUE;
            e->issue.vue = true;
            e->issue.texte = propriete(d, "text");
            e->issue.secondaire = propriete(d, "secondary-text");
            g_object_get(d, "message-type", &e->issue.type, nullptr);
            GList* boutons = gtk_container_get_children(
                GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(d))));
            e->issue.boutons = int(g_list_length(boutons));
            g_list_free(boutons);
            if (e->a_l_affichage)
                e->a_l_affichage();
            gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
            return FALSE;
        },
        &etat);
    gtk_button_clicked(GTK_BUTTON(ui::par_texte(window, "Envoyer")));
    const bool fini = ui::attendre(
        [&] {
            if (pendant)
                pendant();
            return etat.issue.vue && !EnvoiEnCours() && !dialogue_issue();
        },
        30000);
    if (!etat.issue.vue)
        g_source_remove(guet);
    EXPECT_TRUE(fini);
    ui::pump();
    return etat.issue;
}

void ecrire_corps(const std::string& texte) {
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(docs.actif->sujetSaisie)),
                             texte.c_str(), -1);
}

std::string texte_corps() {
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(docs.actif->sujetSaisie));
    GtkTextIter debut, fin;
    gtk_text_buffer_get_bounds(b, &debut, &fin);
    Chaine t(gtk_text_buffer_get_text(b, &debut, &fin, TRUE));
    return t.get();
}

const char kSucces[] = "Email envoyé avec succes.\nCliquez sur ok pour continuer.";
const char kEchec[] = "Envoie du message impossible.\nVeuillez verifier le champs destinataire.";

GtkWidget* contenu_composer() {
    return gtk_bin_get_child(GTK_BIN(window));
}

} // namespace

TEST(Envoi, SuccessOnlyOnceTheRelayHasTheMessage) {
    Relais relais(false);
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
    EXPECT_EQ(issue.boutons, 1);
    EXPECT_TRUE(message_avant_dialogue);
    const std::string recu = relais.message(1);
    EXPECT_NE(recu.find("TO:<marie@example.org>\r\n"), std::string::npos) << recu;
    EXPECT_NE(recu.find("\r\n...point\r\n"), std::string::npos) << recu;
    EXPECT_EQ(recu.find("\r\n.\r\n"), recu.size() - 5) << "the data ends only at its own end";

    // What was typed is still there, and the composer takes input again.
    EXPECT_EQ(recup_destinataire.texte(), "marie@example.org");
    EXPECT_EQ(recup_objet.texte(), "Réunion à 10 h");
    EXPECT_EQ(texte_corps(), corps);
    EXPECT_TRUE(gtk_widget_is_sensitive(contenu_composer()));
}

TEST(Envoi, FailureTellsTheCauseWhenNoRelayListens) {
    // A port that was free a moment ago: nobody listens there.
    GSocket* s =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* a = g_inet_socket_address_new(lo, 0);
    ASSERT_TRUE(g_socket_bind(s, a, TRUE, nullptr));
    GSocketAddress* lie = g_socket_get_local_address(s, nullptr);
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(lie));
    g_object_unref(lie);
    g_object_unref(a);
    g_object_unref(lo);
    g_object_unref(s);
    setenv("CLIENTMAIL_RELAY", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);

    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
    Issue issue = envoyer();
    unsetenv("CLIENTMAIL_RELAY");
    EXPECT_EQ(issue.texte, kEchec);
    EXPECT_EQ(issue.type, GTK_MESSAGE_WARNING);
    EXPECT_EQ(issue.boutons, 1);
    EXPECT_NE(issue.secondaire.find("Connexion"), std::string::npos) << issue.secondaire;
    EXPECT_NE(issue.secondaire.find(std::to_string(port)), std::string::npos) << issue.secondaire;
    EXPECT_TRUE(gtk_widget_is_sensitive(contenu_composer()));
}

TEST(Envoi, InvalidRecipientIsRefusedBeforeConnecting) {
    Relais relais(false);
    const std::string avant = recup_destinataire.texte();
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "pas une adresse");
    Issue issue = envoyer();
    EXPECT_EQ(issue.texte, kEchec);
    EXPECT_FALSE(issue.secondaire.empty());
    EXPECT_EQ(relais.journal(), "") << "nothing may reach the relay";
    EXPECT_EQ(recup_destinataire.texte(), "pas une adresse");
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), avant.c_str());
}

TEST(Envoi, TwoClicksMakeTwoConnectionsOneAfterTheOther) {
    Relais relais(false);
    gtk_entry_set_text(GTK_ENTRY(recup_destinataire.widget()), "marie@example.org");
    EXPECT_EQ(envoyer().texte, kSucces);
    EXPECT_EQ(envoyer().texte, kSucces);
    ui::attendre([&] { return relais.journal().find("fermee 2") != std::string::npos; });
    EXPECT_EQ(relais.journal(), "ouverte 1\nfermee 1\nouverte 2\nfermee 2\n");
    EXPECT_TRUE(relais.a_le_message(1));
    EXPECT_TRUE(relais.a_le_message(2));
}

TEST(Envoi, StalledRelayKeepsTheLoopTurningAndAnnulerEndsIt) {
    Relais relais(true);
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
        GtkWidget* p = ui::fenetre("Envoi du message en cours...");
        if (p && !progression_vue) {
            progression_vue = true;
            EXPECT_NE(ui::premier(p, GTK_TYPE_PROGRESS_BAR), nullptr);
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
    EXPECT_EQ(issue.texte, kEchec);
    EXPECT_EQ(issue.secondaire, "Envoi annulé");
    EXPECT_EQ(ui::fenetre("Envoi du message en cours..."), nullptr);
    EXPECT_TRUE(gtk_widget_is_sensitive(contenu_composer()));
    ui::attendre([&] { return relais.journal().find("fermee 1") != std::string::npos; });
    EXPECT_EQ(relais.journal(), "ouverte 1\nfermee 1\n");
}

// Runs last: quitting during a send stops it without any dialog and ends the main loop.
TEST(Envoi, ZQuittingWhileSendingCancelsCleanly) {
    Relais relais(true);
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
    ui::pendant(
        "Quitter",
        [&](GtkWidget* b) {
            confirmation = true;
            gtk_button_clicked(GTK_BUTTON(ui::par_texte(b, "Oui")));
        },
        [] { gtk_main(); });
    EXPECT_TRUE(confirmation);
    EXPECT_FALSE(EnvoiEnCours());
    EXPECT_EQ(dialogue_issue(), nullptr);
    EXPECT_EQ(ui::fenetre("Envoi du message en cours..."), nullptr);
    EXPECT_TRUE(
        ui::attendre([&] { return relais.journal().find("fermee 1") != std::string::npos; }));
}
