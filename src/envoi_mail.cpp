#include "envoi_mail.h"

#include <gdk/gdkkeysyms.h>

#include <memory>
#include <string>
#include <utility>

#include "affichage.h"
#include "envoi_oauth.h"
#include "glib_ptr.h"
#include "message.h"
#include "motdepasse.h"
#include "smtp_transport.h"
#include "trousseau.h"
#include "variable.h"
#include "widgets_communs.h"

namespace {

constexpr guint kDelaiFenetreProgression = 500; // ms before the progress window shows

const char kTexteSucces[] = "Email envoyé avec succes.\nCliquez sur ok pour continuer.";
const char kTexteEchec[] =
    "Envoie du message impossible.\nVeuillez verifier le champs destinataire.";
const char kEnvoiAnnule[] = "Envoi annulé";

smtp::Parametres (*source_parametres)() = smtp::parametres_depuis_environnement;

// The passwords typed during this run (wiped at exit) and the logins the relay refused.
trousseau::Memoire memoire;
// A password being stored in the keyring: it may take longer than the send it came with.
std::unique_ptr<trousseau::Requete> enregistrement;

// What the send does next from the main loop, once no dialog is up.
enum class Suite {
    Aucune,
    Demander,  // the password dialog
    Connecter, // the sign-in window of an OAuth 2.0 account
    Annoncer   // the outcome dialog
};

// One send in progress: the password look-up, the conversation, the progress window and what
// blocks the composer.
struct EnvoiCourant {
    std::unique_ptr<trousseau::Requete> recherche;
    std::unique_ptr<smtp::Envoi> envoi;
    smtp::Parametres parametres;
    mail::Brouillon brouillon; // until the conversation takes it
    trousseau::Cle cle;        // the login, when the relay wants one
    bool avec_trousseau = false;
    GtkWidget* contenu = nullptr;     // the composer's contents, insensitive while sending
    GtkWidget* focus = nullptr;       // the composer's focus before, given back after
    GtkWidget* progression = nullptr; // "Envoi du message en cours..." once shown
    GtkWidget* barre = nullptr;
    guint minuteur = 0;
    guint source_suite = 0;
    Suite suite = Suite::Aucune;
    bool suite_differee = false; // the next step waits for the open dialog to close
    double part_ecrite = 0.0;
    smtp::Resultat resultat;
    // An OAuth 2.0 account: its access, why its sign-in is asked again, and the draft kept for
    // the one new try after a refused token.
    oauth2::Compte* compte = nullptr;
    unsigned numero = 0; // tells a late answer of the account from this send's
    std::string raison_connexion;
    bool jeton_reessaye = false;
    mail::Brouillon copie;

    ~EnvoiCourant() {
        ArreterSources();
        FermerProgression();
        if (focus)
            g_object_remove_weak_pointer(G_OBJECT(focus), reinterpret_cast<gpointer*>(&focus));
        if (contenu) {
            g_object_remove_weak_pointer(G_OBJECT(contenu), reinterpret_cast<gpointer*>(&contenu));
            gtk_widget_set_sensitive(contenu, TRUE);
            if (focus)
                gtk_widget_grab_focus(focus);
        }
    }

    // Neither of these may fire once the send is over, nor inside a dialog of the send: both
    // find their send through `courant`.
    void ArreterSources() {
        if (minuteur)
            g_source_remove(minuteur);
        minuteur = 0;
        if (source_suite)
            g_source_remove(source_suite);
        source_suite = 0;
    }

    void FermerProgression() {
        if (progression)
            gtk_widget_destroy(progression);
        progression = nullptr;
        barre = nullptr;
    }
};

std::unique_ptr<EnvoiCourant> courant;

std::string TexteCorps(GtkWidget* sujetSaisie) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(sujetSaisie));
    GtkTextIter debut, fin;
    gtk_text_buffer_get_bounds(buffer, &debut, &fin);
    Chaine texte(gtk_text_buffer_get_text(buffer, &debut, &fin, TRUE));
    return texte ? texte.get() : "";
}

Secret Copie(const Secret& s) {
    return Secret(s.valeur().data(), s.valeur().size());
}

gboolean Poursuivre(gpointer);

void Programmer(Suite suite) {
    courant->suite = suite;
    if (!courant->source_suite && !courant->suite_differee)
        courant->source_suite = g_idle_add(Poursuivre, nullptr);
}

void Annuler() {
    if (courant->envoi) {
        courant->envoi->annuler(); // its end reports "Envoi annulé"
        return;
    }
    // Still looking the password up: the keyring's answer is no longer wanted.
    courant->recherche.reset();
    courant->resultat = {smtp::Issue::Annule, kEnvoiAnnule};
    Programmer(Suite::Annoncer);
}

void OnBtnAnnulerEnvoi(GtkButton*, gpointer) {
    if (courant)
        Annuler();
}

gboolean OnFermerProgression(GtkWidget*, GdkEvent*, gpointer) {
    // Closing the progress window asks to stop, like "Annuler".
    OnBtnAnnulerEnvoi(nullptr, nullptr);
    return TRUE;
}

gboolean OnTouchesProgression(GtkWidget*, GdkEventKey* event, gpointer) {
    if (event->keyval != GDK_Escape)
        return FALSE;
    OnBtnAnnulerEnvoi(nullptr, nullptr);
    return TRUE;
}

void FenetreProgression(EnvoiCourant& e) {
    e.progression = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(e.progression);
    gtk_window_set_title(w, "Envoi du message en cours...");
    gtk_window_set_transient_for(w, GTK_WINDOW(window));
    gtk_window_set_position(w, GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_resizable(w, FALSE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_container_set_border_width(GTK_CONTAINER(w), 12);

    GtkWidget* vBox = gtk_vbox_new(FALSE, 10);
    gtk_container_add(GTK_CONTAINER(w), vBox);
    gtk_box_pack_start(GTK_BOX(vBox), gtk_label_new("Envoi du message en cours..."), FALSE, FALSE,
                       0);
    e.barre = gtk_progress_bar_new();
    gtk_widget_set_size_request(e.barre, 280, -1);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(e.barre), e.part_ecrite);
    gtk_box_pack_start(GTK_BOX(vBox), e.barre, FALSE, FALSE, 0);
    GtkWidget* hBtnBox = gtk_hbutton_box_new();
    gtk_button_box_set_layout(GTK_BUTTON_BOX(hBtnBox), GTK_BUTTONBOX_END);
    GtkWidget* annuler = gtk_button_new_with_label("Annuler");
    gtk_container_add(GTK_CONTAINER(hBtnBox), annuler);
    gtk_box_pack_start(GTK_BOX(vBox), hBtnBox, FALSE, FALSE, 0);

    g_signal_connect(annuler, "clicked", G_CALLBACK(OnBtnAnnulerEnvoi), nullptr);
    g_signal_connect(e.progression, "delete_event", G_CALLBACK(OnFermerProgression), nullptr);
    // Escape stops the send as in a dialog.
    g_signal_connect(e.progression, "key_press_event", G_CALLBACK(OnTouchesProgression), nullptr);
    // The composer is already insensitive; the window is kept modal for the window manager
    // only, so that the composer's own close button still reaches the quit confirmation.
    gtk_window_set_modal(w, TRUE);
    gtk_widget_show_all(e.progression);
    gtk_grab_remove(e.progression);
    gtk_widget_grab_focus(annuler);
}

gboolean MontrerProgression(gpointer) {
    if (!courant)
        return G_SOURCE_REMOVE;
    courant->minuteur = 0;
    // Another dialog is up (the quit confirmation): the progress window would cover it. Armed
    // again once that dialog has closed (ReprendreSuite).
    if (DialoguesOuverts() == 0)
        FenetreProgression(*courant);
    return G_SOURCE_REMOVE;
}

// Not while a dialog is up: ReprendreSuite arms it once the last one has closed.
void ArmerProgression() {
    if (!courant->minuteur && !courant->progression && DialoguesOuverts() == 0)
        courant->minuteur = g_timeout_add(kDelaiFenetreProgression, MontrerProgression, nullptr);
}

void OnProgression(double part) {
    if (!courant)
        return;
    courant->part_ecrite = part;
    if (courant->barre)
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(courant->barre), part);
}

void ObtenirAcces();

void OnFin(const smtp::Resultat& resultat) {
    if (!courant || courant->suite == Suite::Annoncer)
        return;
    if (resultat.issue == smtp::Issue::AuthRefusee && courant->compte) {
        // A refused token: renewed, then once more on a new connection.
        courant->compte->jeton_refuse();
        if (!courant->jeton_reessaye) {
            courant->jeton_reessaye = true;
            courant->brouillon = courant->copie;
            ObtenirAcces();
            return;
        }
    }
    // Refused: whatever password was used, the next send asks the user again.
    if (resultat.issue == smtp::Issue::AuthRefusee && !courant->cle.utilisateur.empty())
        memoire.refuse(courant->cle);
    courant->resultat = resultat;
    Programmer(Suite::Annoncer);
}

// The conversation starts; `mot_de_passe` is wiped by it once no longer needed.
void Demarrer(Secret mot_de_passe) {
    ArmerProgression();
    courant->envoi = smtp::Envoi::demarrer(courant->parametres, std::move(mot_de_passe),
                                           std::move(courant->brouillon), OnProgression, OnFin);
}

void OnRecherche(trousseau::Statut statut, Secret mot_de_passe) {
    courant->recherche.reset();
    courant->avec_trousseau = statut != trousseau::Statut::Indisponible;
    if (statut == trousseau::Statut::Trouve && !memoire.a_redemander(courant->cle))
        Demarrer(std::move(mot_de_passe));
    else
        Programmer(Suite::Demander);
}

void OnAcces(unsigned numero, const oauth2::Resultat& r, Secret jeton) {
    if (!courant || courant->numero != numero || courant->suite == Suite::Annoncer)
        return;
    if (r.issue == oauth2::Issue::Succes) {
        Demarrer(std::move(jeton));
    } else if (r.issue == oauth2::Issue::ReconnexionNecessaire) {
        courant->raison_connexion = r.cause;
        Programmer(Suite::Connecter);
    } else {
        courant->resultat = {r.issue == oauth2::Issue::Reseau ? smtp::Issue::ConnexionImpossible
                             : r.issue == oauth2::Issue::DelaiDepasse ? smtp::Issue::DelaiDepasse
                                                                      : smtp::Issue::Refus,
                             r.cause};
        Programmer(Suite::Annoncer);
    }
}

// The access token of the account, from this run, the keyring or the provider.
void ObtenirAcces() {
    const unsigned numero = courant->numero;
    courant->compte->obtenir([numero](const oauth2::Resultat& r, Secret jeton) {
        OnAcces(numero, r, std::move(jeton));
    });
}

// The account has to sign in: the window, with the progress window and its timer stopped.
void Connecter() {
    courant->ArreterSources();
    courant->FermerProgression();
    const oauth2::Resultat r = envoi_oauth::connecter(*courant->compte, courant->raison_connexion);
    if (!courant)
        return;
    if (r.issue == oauth2::Issue::Succes) {
        ArmerProgression();
        ObtenirAcces();
        return;
    }
    courant->resultat = {r.issue == oauth2::Issue::Annule ? smtp::Issue::Annule
                                                          : smtp::Issue::AuthRefusee,
                         r.issue == oauth2::Issue::Annule ? kEnvoiAnnule : r.cause};
    Programmer(Suite::Annoncer);
}

void MontrerIssue(const smtp::Resultat& resultat) {
    const bool succes = resultat.issue == smtp::Issue::Succes;
    GtkWidget* dialog =
        gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                               GTK_BUTTONS_OK, "%s", succes ? kTexteSucces : kTexteEchec);
    if (!succes && !resultat.cause.empty())
        gtk_message_dialog_format_secondary_text(
            GTK_MESSAGE_DIALOG(dialog), "%s",
            affichage::texte_affichable(resultat.cause, 0, true).c_str());
    LancerDialogue(dialog);
}

// The relay has answered (or the send has failed, or was cancelled): the composer is given
// back, then the outcome is told.
void Annoncer() {
    const smtp::Resultat resultat = courant->resultat;
    // The conversation may still be saying QUIT while the dialog is up; it ends with it. No
    // source of this send may run inside the dialog's loop.
    std::unique_ptr<EnvoiCourant> fini = std::move(courant);
    fini->ArreterSources();
    fini->FermerProgression();
    if (fini->contenu)
        gtk_widget_set_sensitive(fini->contenu, TRUE);
    MontrerIssue(resultat);
}

void StockerDansTrousseau(const trousseau::Cle& cle, const Secret& mot_de_passe) {
    // A newer password replaces one still being stored.
    enregistrement = trousseau::enregistrer(cle, mot_de_passe, [](bool) {
        // Not stored (keyring locked, gone): the password is still known for this run.
        enregistrement.reset();
    });
}

// Neither this run nor the keyring gives the password (or the relay refused it): the user is
// asked. The progress window and its timer wait meanwhile.
void Demander() {
    courant->ArreterSources();
    courant->FermerProgression();
    const trousseau::Cle cle = courant->cle;
    MotDePasseSaisi saisi = DemanderMotDePasse(cle.utilisateur, cle.hote, courant->avec_trousseau);
    if (!courant)
        return;
    if (!saisi.valide) {
        courant->resultat = {smtp::Issue::Annule, kEnvoiAnnule};
        Programmer(Suite::Annoncer);
        return;
    }
    if (saisi.enregistrer)
        StockerDansTrousseau(cle, saisi.mot_de_passe);
    memoire.retenir(cle, Copie(saisi.mot_de_passe));
    Demarrer(std::move(saisi.mot_de_passe));
}

gboolean Poursuivre(gpointer) {
    if (!courant)
        return G_SOURCE_REMOVE;
    courant->source_suite = 0;
    if (DialoguesOuverts() > 0) {
        // Done once the dialog the user is answering (the quit confirmation) has closed.
        courant->suite_differee = true;
        return G_SOURCE_REMOVE;
    }
    const Suite suite = courant->suite;
    courant->suite = Suite::Aucune;
    if (suite == Suite::Demander)
        Demander();
    else if (suite == Suite::Connecter)
        Connecter();
    else if (suite == Suite::Annoncer)
        Annoncer();
    return G_SOURCE_REMOVE;
}

void ReprendreSuite() {
    if (!courant)
        return;
    ArmerProgression();
    if (courant->suite_differee && !courant->source_suite) {
        courant->suite_differee = false;
        courant->source_suite = g_idle_add(Poursuivre, nullptr);
    }
}

// A login is needed, unless the send is bound to fail before it (a refused field, a relay
// setting that does not hold): those are told without asking for a password.
bool DemandeUnMotDePasse(const smtp::Parametres& p, const mail::Brouillon& brouillon) {
    return !p.utilisateur.empty() && p.erreur_config.empty() &&
           mail::verifier_saisie(brouillon, p.expediteur).empty();
}

} // namespace

void envoie(GtkButton*, gpointer data) {
    if (courant)
        return; // one conversation at a time
    SurFinDialogues(ReprendreSuite);

    courant = std::make_unique<EnvoiCourant>();
    courant->brouillon.destinataire = recup_destinataire.texte();
    courant->brouillon.objet = recup_objet.texte();
    courant->brouillon.corps = TexteCorps(GTK_WIDGET(data));
    courant->parametres = source_parametres();

    // The composer keeps redrawing but takes no input until the outcome is known.
    courant->contenu = gtk_bin_get_child(GTK_BIN(window));
    g_object_add_weak_pointer(G_OBJECT(courant->contenu),
                              reinterpret_cast<gpointer*>(&courant->contenu));
    courant->focus = gtk_window_get_focus(GTK_WINDOW(window));
    if (courant->focus)
        g_object_add_weak_pointer(G_OBJECT(courant->focus),
                                  reinterpret_cast<gpointer*>(&courant->focus));
    gtk_widget_set_sensitive(courant->contenu, FALSE);
    ArmerProgression();

    if (!DemandeUnMotDePasse(courant->parametres, courant->brouillon)) {
        Demarrer(Secret());
        return;
    }
    if (courant->parametres.authentification == smtp::Authentification::OAuth2) {
        static unsigned envois = 0;
        courant->numero = ++envois;
        std::string erreur;
        courant->compte = envoi_oauth::compte(courant->parametres, erreur);
        if (!courant->compte) {
            courant->resultat = {smtp::Issue::RelaisMalConfigure, erreur};
            Programmer(Suite::Annoncer);
            return;
        }
        courant->copie = courant->brouillon;
        ObtenirAcces();
        return;
    }
    const smtp::Parametres& p = courant->parametres;
    courant->cle = {p.hote, p.port, p.utilisateur};
    if (const Secret* connu = memoire.connu(courant->cle)) {
        Demarrer(Copie(*connu));
        return;
    }
    courant->recherche = trousseau::chercher(courant->cle, OnRecherche);
}

bool EnvoiEnCours() {
    return courant != nullptr;
}

void AbandonnerEnvoi() {
    courant.reset();
    enregistrement.reset();
    envoi_oauth::oublier_tout();
}

void SourceParametresEnvoi(smtp::Parametres (*source)()) {
    source_parametres = source ? source : smtp::parametres_depuis_environnement;
}
