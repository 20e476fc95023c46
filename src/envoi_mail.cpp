// The "Envoyer" button: one send object going through its phases, the password or token obtained,
// the outcome told.
#include "envoi_mail.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "PiecesJointes.h"
#include "StatusBar.h"
#include "outils/affichage.h"
#include "brouillon.h"
#include "composer.h"
#include "copie_corps.h"
#include "copie_envoyes.h"
#include "envoi_oauth.h"
#include "envoyes/maildir.h"
#include "outils/glib_ptr.h"
#include "issue_envoi.h"
#include "message/redaction.h"
#include "motdepasse.h"
#include "progression.h"
#include "fournisseurs/table.h"
#include "identification_copie.h"
#include "transport/envoi.h"
#include "trousseau/trousseau.h"
#include "variable.h"
#include "widgets_communs.h"

namespace {

const char kEnvoiAnnule[] = "Envoi annulé";
const char kAttenteTrousseau[] = "En attente du trousseau…";
const char kTrousseauMuet[] =
    "Le trousseau n'a pas répondu : saisissez le mot de passe du serveur.";
const char kTrousseauVerrouille[] =
    "Le trousseau est resté verrouillé : saisissez le mot de passe du serveur.";
const char kMotDePasseRefuse[] = "Le serveur a refusé le mot de passe précédent.";
// How long a server is trusted to wait for an idle client while the person types the password:
// well under the five minutes SMTP asks of servers. Past it the answer goes over a new
// connection rather than one the server may have closed.
constexpr gint64 kPatienceServeur = gint64{60} * G_USEC_PER_SEC;

// What follows a message the relay accepted: its record finished (by a worker) and the
// success shown, in either order; then its copy in "Envoyés", read from the record's file.
struct SuiteEnvoye {
    envoyes::Decision decision;
    reglages::Parametres envoi; // the send's settings, whose login the copy may take
    Secret secret;
    envoyes::MessageGarde message;
    std::string erreur;   // why the record could not keep it
    bool garde = false;   // the record's worker has answered
    bool annonce = false; // the success has been shown
};

void Poursuivre(const std::shared_ptr<SuiteEnvoye>& suite) {
    if (!suite->garde || !suite->annonce)
        return;
    if (suite->erreur.empty()) {
        CopierApresEnvoi(suite->decision, suite->envoi, std::move(suite->secret), suite->message);
        return;
    }
    // The copy is made from the record's file, the one faithful copy of the bytes sent that
    // is not held in memory: without it there is none to make. The send stays a success.
    suite->secret.effacer();
    const std::string texte =
        std::string(suite->decision.compte
                        ? "Message envoyé, mais ni gardé dans les messages envoyés de clientmail, "
                          "ni donc copié dans « Envoyés » : "
                        : "Message envoyé, mais non gardé dans les messages envoyés de "
                          "clientmail : ") +
        outils::texte_affichable(suite->erreur, 300);
    AnnoncerStatut(texte.c_str());
}

// The stages of one send, in this order; any of them may end it early with an outcome.
enum class Phase {
    Lecture,      // the body is copied out of the composer
    Recherche,    // the keyring is asked for the password
    Demande,      // the user is asked for it (once no other dialog is up)
    Connexion,    // an OAuth 2.0 account signs in (once no other dialog is up)
    Conversation, // the relay is spoken to
    Issue         // the outcome is told (once no other dialog is up)
};

// The composer keeps redrawing but takes no input while a message is sent; its input and its
// focus come back afterwards.
class ComposerBloque {
  public:
    ComposerBloque() {
        contenu_ = gtk_bin_get_child(GTK_BIN(window));
        suivre(&contenu_);
        focus_ = gtk_window_get_focus(GTK_WINDOW(window));
        suivre(&focus_);
        gtk_widget_set_sensitive(contenu_, FALSE);
    }
    ~ComposerBloque() {
        rendre();
        if (contenu_ && focus_)
            gtk_widget_grab_focus(focus_);
        lacher(&focus_);
        lacher(&contenu_);
    }
    ComposerBloque(const ComposerBloque&) = delete;
    ComposerBloque& operator=(const ComposerBloque&) = delete;

    // Input comes back; the focus waits for the end of the send.
    void rendre() {
        if (contenu_)
            gtk_widget_set_sensitive(contenu_, TRUE);
    }

  private:
    // The widgets may go away first (the program quitting): the pointers are then cleared.
    static void suivre(GtkWidget** w) {
        if (*w)
            g_object_add_weak_pointer(G_OBJECT(*w), reinterpret_cast<gpointer*>(w));
    }
    static void lacher(GtkWidget** w) {
        if (*w)
            g_object_remove_weak_pointer(G_OBJECT(*w), reinterpret_cast<gpointer*>(w));
    }

    GtkWidget* contenu_ = nullptr;
    GtkWidget* focus_ = nullptr;
};

// One press of "Envoyer", from reading the composer to the outcome dialog.
class EnvoiMail {
  public:
    EnvoiMail(message::Champs brouillon, reglages::Parametres parametres);
    ~EnvoiMail();
    EnvoiMail(const EnvoiMail&) = delete;
    EnvoiMail& operator=(const EnvoiMail&) = delete;

    // The body is copied from `corps`, then the send goes on.
    void commencer(GtkTextBuffer* corps);
    // The recipient field holds a cut address: the send is refused once the body is read.
    void refuser_destinataire_coupe() { destinataire_coupe_ = true; }
    // "Annuler" in the progress window.
    void annuler();
    // The last dialog up has closed: what waited for it goes on.
    void reprendre();
    // False while the keyring may be prompting the person: no window of the send may take
    // their keys then.
    bool peut_prendre_focus() const;

  private:
    // Moves to `phase`; the dialogs of Demande and Issue are run from the main loop.
    void passer_a(Phase phase);
    void finir(smtp::Resultat resultat);
    void programmer();
    static gboolean sur_suite(gpointer donnees);
    void apres_lecture(std::string corps);
    void chercher();
    void sur_recherche(trousseau::Statut statut, Secret mot_de_passe);
    void demander();
    // An OAuth 2.0 account: its access token from this run, the keyring or a sign-in.
    void obtenir_acces();
    void sur_acces(const oauth::BilanJetons& r, Secret jeton);
    void connecter();
    // The conversation starts; `mot_de_passe` is wiped by it once no longer needed.
    void demarrer(Secret mot_de_passe);
    // Neither this run nor the keyring knows the password: the conversation starts without it
    // and asks for it once the server is known (connected, encrypted, its EHLO read).
    void demarrer_sans_secret();
    void sur_demande_secret();
    // The same message again on a new connection, with the password the person gave.
    void relancer();
    void sur_etape(smtp::Etape etape);
    void sur_fraction(double part);
    void sur_fin(const smtp::Resultat& resultat);
    void annoncer();

    Phase phase_ = Phase::Lecture;
    reglages::Parametres parametres_;
    message::Champs brouillon_;             // until its body is copied
    bool destinataire_coupe_ = false;       // the field cut the recipient: refused
    std::optional<message::Saisie> saisie_; // then checked once; until the conversation takes it
    trousseau::Cle cle_;                    // the login, when the relay wants one
    bool avec_trousseau_ = false;
    bool trousseau_abandonne_ = false; // it did not answer: a prompt of its own may still be up
    std::string raison_demande_;       // told above the password field
    std::unique_ptr<CopieCorps> lecture_;
    std::unique_ptr<trousseau::Requete> recherche_;
    oauth::Compte* compte_ = nullptr;      // an OAuth 2.0 account's access, kept for the run
    std::string raison_connexion_;         // why it signs in again
    bool jeton_reessaye_ = false;          // a refused token was renewed and tried once more
    std::optional<message::Saisie> copie_; // the draft for that new try
    bool secret_demande_ = false;          // the conversation waits, or waited, for the person
    bool relance_ = false;                 // the message went again on a new connection
    gint64 debut_demande_ = 0;             // when the conversation began to wait
    // The message as it is sent, into the record of sent messages; it outlives envoi_, which
    // writes to it.
    std::unique_ptr<envoyes::Enregistrement> enregistrement_;
    std::unique_ptr<transport::Envoi> envoi_;
    // The copy in the folder of sent messages: what the settings decide, the login's secret
    // for it, and what follows once the relay accepted the message.
    envoyes::Decision copie_envoyes_;
    Secret secret_copie_;
    std::shared_ptr<SuiteEnvoye> suite_;
    IssueEnvoi issue_;
    ComposerBloque composer_;
    Progression progression_;
    guint source_suite_ = 0;
    bool differe_ = false; // the next step waits for the open dialog to close
    // Expires with the object: a nested dialog loop may see the send abandoned under it.
    std::shared_ptr<char> vie_ = std::make_shared<char>();
};

// What outlasts one send.
struct Poste {
    reglages::Parametres (*source_parametres)() = reglages::parametres_depuis_environnement;
    // The passwords typed during this run (wiped at exit) and the logins the relay refused.
    trousseau::Memoire memoire;
    // Why the last store did not keep the password, until a send's outcome tells it.
    std::string enregistrement_manque;
    // A password being stored in the keyring: it may take longer than the send it came with.
    std::unique_ptr<trousseau::Requete> enregistrement;
    std::unique_ptr<EnvoiMail> courant;
};

Poste poste;

Secret Copie(const Secret& s) {
    return Secret(s.valeur().data(), s.valeur().size());
}

// A login is needed, unless the send is bound to fail before it (a refused field, a relay
// setting that does not hold): those are told without asking for a password.
// The person chose the relay (or none, and mail would go to the one built in).
bool RelaisChoisi(const reglages::Parametres& p) {
    return p.relais_choisi;
}

bool DemandeUnMotDePasse(const reglages::Parametres& p, const message::Saisie& saisie) {
    return !p.utilisateur.empty() && p.erreur_config.empty() && saisie.valide();
}

void StockerDansTrousseau(const trousseau::Cle& cle, const Secret& mot_de_passe) {
    poste.enregistrement_manque.clear();
    // A newer password replaces one still being stored.
    poste.enregistrement =
        trousseau::enregistrer(cle, mot_de_passe, [](bool enregistre, const std::string& raison) {
            // Not stored: the password is still known for this run. The send under way tells
            // it with its outcome; once that is told, the status bar does.
            if (!enregistre && poste.courant)
                poste.enregistrement_manque = raison;
            else if (!enregistre)
                AnnoncerStatut(
                    ("Le mot de passe n'a pas été enregistré dans le trousseau : " + raison + ".")
                        .c_str());
            poste.enregistrement.reset();
        });
}

void ReprendreEnvoi() {
    if (poste.courant)
        poste.courant->reprendre();
}

EnvoiMail::EnvoiMail(message::Champs brouillon, reglages::Parametres parametres)
    : parametres_(std::move(parametres)), brouillon_(std::move(brouillon)),
      progression_([this] { annuler(); }, [this] { return peut_prendre_focus(); }) {}

EnvoiMail::~EnvoiMail() {
    // No source of this send may run once it is over.
    if (source_suite_)
        g_source_remove(source_suite_);
}

void EnvoiMail::commencer(GtkTextBuffer* corps) {
    progression_.armer();
    lecture_ = std::make_unique<CopieCorps>(
        corps, [this](std::string texte) { apres_lecture(std::move(texte)); });
}

void EnvoiMail::apres_lecture(std::string corps) {
    lecture_.reset();
    brouillon_.corps = std::move(corps);
    if (destinataire_coupe_) {
        finir({smtp::Issue::SaisieInvalide,
               "Adresse du destinataire coupée : «\u00a0" +
                   outils::texte_affichable(brouillon_.destinataire, 64) +
                   "\u00a0» n'est que le début de l'adresse saisie, plus longue que le champ.",
               smtp::Genre::Destinataire});
        return;
    }
    saisie_.emplace(std::move(brouillon_), parametres_.expediteur);
    saisie_->joindre(PiecesJointes());
    if (!DemandeUnMotDePasse(parametres_, *saisie_)) {
        demarrer(Secret());
        return;
    }
    if (parametres_.authentification == reglages::Authentification::OAuth2) {
        std::string erreur;
        compte_ = envoi_oauth::compte(parametres_, erreur);
        if (compte_ == nullptr) {
            finir({smtp::Issue::RelaisMalConfigure, erreur});
            return;
        }
        copie_ = saisie_;
        issue_.fournisseur_oauth = compte_->reglages().fournisseur.nom;
        obtenir_acces();
        return;
    }
    cle_ = {parametres_.hote, parametres_.port, parametres_.utilisateur};
    if (const Secret* connu = poste.memoire.connu(cle_)) {
        demarrer(Copie(*connu));
        return;
    }
    chercher();
}

void EnvoiMail::annuler() {
    switch (phase_) {
    case Phase::Conversation:
        envoi_->annuler(); // its end reports "Envoi annulé"
        break;
    case Phase::Lecture:
    case Phase::Recherche:
    case Phase::Demande:
    case Phase::Connexion:
        // The keyring's answer is no longer wanted; the user is not asked.
        lecture_.reset();
        recherche_.reset();
        finir({smtp::Issue::Annule, kEnvoiAnnule});
        break;
    case Phase::Issue:
        break;
    }
}

void EnvoiMail::reprendre() {
    progression_.armer();
    if (lecture_)
        lecture_->reprendre();
    if (differe_ && !source_suite_) {
        differe_ = false;
        programmer();
    }
}

bool EnvoiMail::peut_prendre_focus() const {
    return phase_ != Phase::Recherche && !trousseau_abandonne_ && !trousseau::invite_en_cours();
}

void EnvoiMail::passer_a(Phase phase) {
    phase_ = phase;
    if (phase == Phase::Demande || phase == Phase::Connexion || phase == Phase::Issue)
        programmer();
}

void EnvoiMail::finir(smtp::Resultat resultat) {
    issue_.resultat = std::move(resultat);
    passer_a(Phase::Issue);
}

void EnvoiMail::programmer() {
    if (!source_suite_ && !differe_)
        source_suite_ = g_idle_add(sur_suite, this);
}

gboolean EnvoiMail::sur_suite(gpointer donnees) {
    auto* e = static_cast<EnvoiMail*>(donnees);
    e->source_suite_ = 0;
    if (DialoguesOuverts() > 0) {
        // Done once the dialog the user is answering (the quit confirmation) has closed.
        e->differe_ = true;
        return G_SOURCE_REMOVE;
    }
    if (e->phase_ == Phase::Demande)
        e->demander();
    else if (e->phase_ == Phase::Connexion)
        e->connecter();
    else if (e->phase_ == Phase::Issue)
        e->annoncer();
    return G_SOURCE_REMOVE;
}

void EnvoiMail::chercher() {
    phase_ = Phase::Recherche;
    progression_.etape(kAttenteTrousseau);
    recherche_ = trousseau::chercher(cle_, [this](trousseau::Statut statut, Secret mot_de_passe) {
        sur_recherche(statut, std::move(mot_de_passe));
    });
}

void EnvoiMail::sur_recherche(trousseau::Statut statut, Secret mot_de_passe) {
    using trousseau::Statut;
    recherche_.reset();
    avec_trousseau_ = statut != Statut::Indisponible && statut != Statut::SansReponse;
    trousseau_abandonne_ = statut == Statut::SansReponse;
    if (statut == Statut::SansReponse)
        raison_demande_ = kTrousseauMuet;
    else if (statut == Statut::Verrouille)
        raison_demande_ = kTrousseauVerrouille;
    if (statut == Statut::Trouve && !poste.memoire.a_redemander(cle_))
        demarrer(std::move(mot_de_passe));
    else
        demarrer_sans_secret();
}

void EnvoiMail::demarrer_sans_secret() {
    copie_ = saisie_;
    secret_demande_ = true;
    demarrer(Secret());
    envoi_->demander_secret([this] { sur_demande_secret(); });
}

// The server is known and takes the login: the person is asked now.
void EnvoiMail::sur_demande_secret() {
    debut_demande_ = g_get_monotonic_time();
    passer_a(Phase::Demande);
}

void EnvoiMail::relancer() {
    relance_ = true;
    envoi_.reset();
    saisie_ = *copie_;
    const Secret* connu = poste.memoire.connu(cle_);
    demarrer(connu ? Copie(*connu) : Secret());
}

// Neither this run nor the keyring gives the password (or the relay refused it): the user is
// asked. The progress window and its timer wait meanwhile.
void EnvoiMail::demander() {
    progression_.fermer();
    DemandeMotDePasse demande;
    demande.utilisateur = cle_.utilisateur;
    demande.hote = cle_.hote;
    demande.avec_trousseau = avec_trousseau_;
    // The refusal is the newer news: the keyring gave nothing else to try.
    demande.raison = poste.memoire.a_redemander(cle_) ? kMotDePasseRefuse : raison_demande_;
    demande.prendre_focus = peut_prendre_focus();
    const std::weak_ptr<char> vivant = vie_;
    MotDePasseSaisi saisi = DemanderMotDePasse(demande);
    if (vivant.expired())
        return; // the program is quitting
    // Answered in our own window: the person is with us, not with a prompt of the keyring.
    trousseau_abandonne_ = false;
    if (!saisi.valide) {
        finir({smtp::Issue::Annule, kEnvoiAnnule});
        return;
    }
    if (saisi.enregistrer)
        StockerDansTrousseau(cle_, saisi.mot_de_passe);
    poste.memoire.retenir(cle_, Copie(saisi.mot_de_passe));
    if (g_get_monotonic_time() - debut_demande_ > kPatienceServeur) {
        relancer(); // the server may well have closed the connection meanwhile
        return;
    }
    phase_ = Phase::Conversation;
    progression_.armer();
    if (copie_envoyes_.compte && !copie_envoyes_.identifiant_a_part)
        secret_copie_ = Copie(saisi.mot_de_passe); // the copy to Envoyés logs in with it too
    envoi_->fournir_secret(std::move(saisi.mot_de_passe));
}

void EnvoiMail::obtenir_acces() {
    phase_ = Phase::Recherche;
    const std::string autorisation = "Autorisation de " + compte_->reglages().fournisseur.nom + "…";
    progression_.etape(autorisation);
    const std::weak_ptr<char> vivant = vie_;
    // While the keyring asks to be unlocked for the refresh token, the send waits for it.
    envoi_oauth::obtenir(
        *compte_,
        [this, vivant](const oauth::BilanJetons& r, Secret jeton) {
            if (!vivant.expired())
                sur_acces(r, std::move(jeton));
        },
        [this, vivant, autorisation](bool invite) {
            if (!vivant.expired())
                progression_.etape(invite ? kAttenteTrousseau : autorisation);
        });
}

void EnvoiMail::sur_acces(const oauth::BilanJetons& r, Secret jeton) {
    if (phase_ != Phase::Recherche)
        return; // cancelled meanwhile
    if (r.issue == oauth::IssueJetons::Succes) {
        demarrer(std::move(jeton));
    } else if (r.issue == oauth::IssueJetons::ReconnexionNecessaire) {
        raison_connexion_ = r.cause;
        // As for a password: a keyring given up may still bring up a prompt of its own.
        trousseau_abandonne_ = compte_->statut_trousseau() == trousseau::Statut::SansReponse;
        passer_a(Phase::Connexion);
    } else {
        finir({r.issue == oauth::IssueJetons::Reseau         ? smtp::Issue::ConnexionImpossible
               : r.issue == oauth::IssueJetons::DelaiDepasse ? smtp::Issue::DelaiDepasse
               : r.issue == oauth::IssueJetons::SansClient   ? smtp::Issue::RelaisMalConfigure
                                                             : smtp::Issue::Refus,
               r.cause});
    }
}

// The account has to sign in: its window, with the progress window closed meanwhile.
void EnvoiMail::connecter() {
    progression_.fermer();
    const std::weak_ptr<char> vivant = vie_;
    const oauth::BilanJetons r = envoi_oauth::connecter(
        *compte_, raison_connexion_, peut_prendre_focus(),
        [fournisseur = compte_->reglages().fournisseur.nom](const std::string& raison) {
            ConnexionNonGardee(fournisseur, raison);
        });
    if (vivant.expired())
        return;                   // the program is quitting
    trousseau_abandonne_ = false; // answered in our own window
    if (r.issue == oauth::IssueJetons::Succes) {
        progression_.armer();
        obtenir_acces();
    } else if (r.issue == oauth::IssueJetons::Annule) {
        finir({smtp::Issue::Annule, kEnvoiAnnule});
    } else {
        finir({smtp::Issue::AuthRefusee, r.cause});
    }
}

void EnvoiMail::demarrer(Secret mot_de_passe) {
    phase_ = Phase::Conversation;
    progression_.etape("Connexion à " + outils::texte_affichable(parametres_.hote, 64) + "…");
    progression_.armer();
    copie_envoyes_ = envoyes::decider(parametres_, fournisseurs::table());
    if (copie_envoyes_.compte && !copie_envoyes_.identifiant_a_part)
        secret_copie_ = Copie(mot_de_passe);
    // A new try starts a new file: the one of the try before goes with it.
    envoi_.reset();
    enregistrement_ = std::make_unique<envoyes::Enregistrement>(envoyes::dossier_par_defaut());
    envoi_ = transport::Envoi::demarrer(
        parametres_, std::move(mot_de_passe), std::move(*saisie_),
        [this](double part) { sur_fraction(part); },
        [this](const smtp::Resultat& resultat) { sur_fin(resultat); });
    envoi_->suivre([this](smtp::Etape etape) { sur_etape(etape); });
    // For the record of sent messages, a piece at a time as it is written.
    envoi_->garder_copie(
        [e = enregistrement_.get()](std::string_view octets) { e->ecrire(octets); });
}

void EnvoiMail::sur_etape(smtp::Etape etape) {
    using smtp::Etape;
    if (etape == Etape::Quit || etape == Etape::Terminee)
        return; // the outcome is known: the step it came at is the one told
    issue_.etape = etape;
    switch (etape) {
    case Etape::PoigneeDeMain:
    case Etape::StartTls:
        progression_.etape("Chiffrement de la connexion…");
        break;
    case Etape::Auth:
        progression_.etape("Identification…");
        break;
    case Etape::Preparation:
    case Etape::MailFrom:
    case Etape::RcptTo:
    case Etape::Data:
    case Etape::Message:
        progression_.etape("Envoi du message…");
        break;
    default:
        break; // still reaching the relay: "Connexion à …"
    }
}

void EnvoiMail::sur_fraction(double part) {
    progression_.fraction(part);
    if (part >= 1.0)
        progression_.etape("Attente de la réponse du serveur…");
}

void EnvoiMail::sur_fin(const smtp::Resultat& resultat) {
    if (phase_ == Phase::Issue)
        return;
    if (resultat.issue == smtp::Issue::AuthRefusee && compte_ != nullptr) {
        // A refused token: renewed, then tried once more on a new connection.
        compte_->jeton_refuse();
        if (!jeton_reessaye_) {
            jeton_reessaye_ = true;
            saisie_ = *copie_;
            obtenir_acces();
            return;
        }
    }
    // The server did not wait for the person's answer (it closed the connection, or said it
    // would, 421): the message goes again on a new connection, once.
    if (secret_demande_ && !relance_ && issue_.etape == smtp::Etape::Auth &&
        (resultat.issue == smtp::Issue::ConnexionPerdue ||
         resultat.issue == smtp::Issue::DelaiDepasse)) {
        relancer();
        return;
    }
    // Refused: whatever password was used, the next send asks the user again.
    if (resultat.issue == smtp::Issue::AuthRefusee && !cle_.utilisateur.empty())
        poste.memoire.refuse(cle_);
    if (resultat.issue == smtp::Issue::Succes && envoi_->copie_complete()) {
        suite_ = std::make_shared<SuiteEnvoye>();
        suite_->decision = copie_envoyes_;
        suite_->envoi = parametres_;
        suite_->secret = std::move(secret_copie_);
        suite_->message.message_id = enregistrement_->message_id();
        // Flushed and moved into cur/ on a worker: a failure there is told, the send stays a
        // success.
        envoyes::Enregistrement::terminer(
            std::move(enregistrement_),
            [suite = suite_](const std::string& chemin, const std::string& erreur) {
                suite->message.chemin = chemin;
                suite->erreur = erreur;
                suite->garde = true;
                Poursuivre(suite);
            });
    } else {
        secret_copie_.effacer();
        enregistrement_.reset(); // refused, cancelled or cut: the record keeps nothing of it
    }
    finir(resultat);
}

// The relay has answered (or the send has failed, or was cancelled): the composer is given
// back, then the outcome is told. The conversation may still be saying QUIT while the dialog
// is up; it ends with it.
void EnvoiMail::annoncer() {
    const std::unique_ptr<EnvoiMail> fini = std::move(poste.courant);
    progression_.fermer();
    composer_.rendre();
    if (issue_.resultat.issue == smtp::Issue::Succes)
        OublierBrouillon(); // sent: nothing of it is to be put back
    issue_.relais_choisi = RelaisChoisi(parametres_);
    if (envoi_)
        issue_.taille_max = envoi_->capacites().taille_max;
    issue_.enregistrement = std::move(poste.enregistrement_manque);
    poste.enregistrement_manque.clear();
    if (issue_.resultat.issue == smtp::Issue::Succes && suite_) {
        suite_->annonce = true;
        Poursuivre(suite_);
    }
    MontrerIssue(issue_, peut_prendre_focus());
}

} // namespace

void ConnexionNonGardee(const std::string& fournisseur, const std::string& raison) {
    if (poste.courant)
        poste.enregistrement_manque = raison;
    else
        AnnoncerStatut(("La connexion à " + fournisseur +
                        " n'a pas été enregistrée dans le trousseau : " + raison + ".")
                           .c_str());
}

void envoie(GtkButton*, gpointer data) {
    // One conversation at a time; and not before a draft being put back is whole.
    if (poste.courant || BrouillonEnReprise())
        return;
    static const bool suivi = (SuivreModales([](bool en_cours) {
                                   if (!en_cours)
                                       ReprendreEnvoi();
                               }),
                               true);
    (void)suivi;
    if (PieceJointeOubliee(recup_objet.texte(), gtk_text_view_get_buffer(GTK_TEXT_VIEW(data))))
        return;
    message::Champs brouillon;
    brouillon.destinataire = recup_destinataire.texte();
    brouillon.objet = recup_objet.texte();
    // The composer takes no input from here on: the body cannot change while it is copied.
    poste.courant = std::make_unique<EnvoiMail>(std::move(brouillon), poste.source_parametres());
    if (DestinataireCoupe())
        poste.courant->refuser_destinataire_coupe();
    poste.courant->commencer(gtk_text_view_get_buffer(GTK_TEXT_VIEW(data)));
}

bool EnvoiEnCours() {
    return poste.courant != nullptr;
}

void AbandonnerEnvoi() {
    poste.courant.reset();
    poste.enregistrement.reset();
    envoi_oauth::oublier_tout();
}

void SourceParametresEnvoi(reglages::Parametres (*source)()) {
    poste.source_parametres = source ? source : reglages::parametres_depuis_environnement;
}

reglages::Parametres ParametresEnvoi() {
    return poste.source_parametres();
}

Secret MotDePasseConnu(const reglages::Parametres& p) {
    const Secret* connu = poste.memoire.connu({p.hote, p.port, p.utilisateur});
    return connu != nullptr ? Copie(*connu) : Secret();
}

bool MotDePasseARedemander(const reglages::Parametres& p) {
    return poste.memoire.a_redemander({p.hote, p.port, p.utilisateur});
}
