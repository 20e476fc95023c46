// The SMTP conversation itself, kept apart from the network: it is fed the relay's bytes and
// says what to write next, when to start TLS, and how to log in. No GLib main loop, no sockets,
// so every exchange can be replayed in a test. It follows the Politique (smtp/politique.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message/redaction.h"
#include "reglages/relais.h"
#include "outils/secret.h"
#include "smtp/causes.h"
#include "smtp/ehlo.h"
#include "smtp/etapes.h"
#include "smtp/politique.h"
#include "smtp/reponses.h"
#include "smtp/transparence.h"

namespace sasl {
class Echange;
class EtapeDifferee;
} // namespace sasl

namespace smtp {

// What the conversation needs of the relay settings: who speaks, to which relay, with which
// login and which choice of security.
struct Identite {
    std::string expediteur;
    std::string ehlo_ident; // dotted IPv4, sent as "[a.b.c.d]"
    std::string hote;
    std::uint16_t port = 0;
    std::string utilisateur; // empty: no AUTH
    reglages::Securite securite = reglages::Securite::Aucune;
    bool autorites = false; // a `ca` file is named
    // An OAuth 2.0 account: the secret is an access token, logged in with a token mechanism
    // only (the provider's `mecanisme_jeton` when the relay offers it).
    bool par_jeton = false;
    std::string mecanisme_jeton;
    // The provider's servers (as DNS takes the names): the token goes to `hote` only when it
    // is one of them, and only over TLS.
    std::vector<std::string> serveurs_jeton;

    static Identite depuis(const reglages::Parametres& parametres);
    Choix choix() const { return Choix{securite, !utilisateur.empty(), autorites}; }
};

// The outcome of a send whose fields the checks refused (saisie.valide() is false): the cause
// verifier_saisie gave, and the field it is about.
Resultat refus_de_saisie(const message::Saisie& saisie);

class Session {
  public:
    // `ehlo_ident` is a dotted IPv4 address, sent as "[a.b.c.d]". Plain text, no login
    // (Securite::Aucune, no utilisateur).
    Session(std::string expediteur, std::string ehlo_ident, message::Champs champs,
            std::time_t maintenant);
    // With a security choice and a login. `mot_de_passe` (used when utilisateur is set; the
    // access token for an OAuth 2.0 account) is wiped as soon as the login is under way, or
    // when the Session ends.
    Session(Identite identite, Secret mot_de_passe, message::Champs champs, std::time_t maintenant);
    // The same with the fields already checked (message::Saisie): its verdict is taken as it is.
    Session(Identite identite, Secret mot_de_passe, message::Saisie saisie, std::time_t maintenant);
    // "Tester" of the server: greeting, EHLO, STARTTLS and EHLO again as the policy asks, then
    // QUIT; no login and no message ever. resultat() says what stopped it short (Succes when
    // nothing did); accueilli(), chiffree() and offre() what was found.
    struct Sonde {};
    Session(Identite identite, Sonde);
    ~Session();
    // The message is read from the fields held here while it is being written: a Session stays
    // where it was made.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // What the transport has to do now.
    enum class Action {
        Attendre,       // nothing until connecte()
        Lire,           // read the relay's reply
        Ecrire,         // write a_ecrire() (or the message), then call ecriture_terminee()
        Preparer,       // call preparer() from the main loop until the action changes
        Terminer,       // close; resultat() is the outcome
        ChiffrerTls,    // TLS handshake on the connection, then tls_etabli() or tls_echec()
        CalculerAuth,   // run calcul_auth() where it cannot hold the main loop, then
                        // auth_calculee()
        AttendreSecret, // the server is known and takes the login: the password is asked
                        // for, then given to secret_fourni() (nothing is read meanwhile)
    };

    // The password is not known yet: it is asked for once the server is known (connected,
    // encrypted as the policy wants, greeted, its EHLO read and a mechanism in common), so
    // that nobody types it for a server that is then refused. Call before connecte().
    void demander_secret();
    // When action() is AttendreSecret: the password, and the login goes on.
    void secret_fourni(Secret mot_de_passe);

    // Events coming from the transport.
    // `boucle_locale`: the connected peer is a loopback address (127.0.0.0/8, ::1).
    void connecte(bool boucle_locale = false);
    void tls_etabli();
    // `cause`: French, a complete sentence; `certificat`: the relay's certificate was refused.
    void tls_echec(const std::string& cause, bool certificat = false);
    // While the message is written (ecrit_message()), the transport keeps reading: a reply
    // then comes before the end of data and ends the send.
    void recevoir(std::string_view octets);
    void ecriture_terminee();
    void fin_de_flux();                             // the relay closed its side
    void erreur_lecture(const std::string& raison); // reading failed (system's text)
    // Writing failed (system's text). The relay may have said why before it closed: the
    // session then reads briefly (action() is Lire) and reports its reply if one comes.
    void erreur_ecriture(const std::string& raison);
    void delai_depasse(); // the current wait ran out
    void annuler();       // the user gave up

    // When action() is CalculerAuth: the login's next step, which may take most of a second
    // (SCRAM's key derivation). The transport runs it on a worker thread, tests inline; then
    // auth_calculee() goes on with its answer. A send that ends meanwhile only lets go of it.
    const std::shared_ptr<sasl::EtapeDifferee>& calcul_auth() const { return calcul_auth_; }
    void auth_calculee();

    // One slice of the message's preparation (a few milliseconds of work at most), while
    // a_preparer(): from the start, alongside the conversation, and then until MAIL FROM can
    // be sent when action() is Preparer.
    void preparer();
    bool a_preparer() const;

    Action action() const { return action_; }
    Etape etape() const { return etape_; }
    // Changes every time a new wait for a reply begins, so the transport knows when to start
    // the reply time-out again.
    unsigned numero_attente() const { return numero_attente_; }

    // The command line to write when action() is Ecrire, unless ecrit_message().
    const std::string& a_ecrire() const { return commande_; }
    bool ecrit_message() const { return action_ == Action::Ecrire && etape_ == Etape::Message; }

    // When ecrit_message(): the message (DATA payload) is produced piece by piece, at most
    // `place` bytes at a time (at least 8). 0 once it has all been produced; then, once it has
    // all been written, ecriture_terminee().
    std::size_t produire_message(char* destination, std::size_t place);
    // From now on the message is handed to `copie` as it is written, in pieces no longer than
    // those written: the bytes the relay delivers, without SMTP's transparency, for the record
    // of sent messages. Nothing of it is kept here.
    using Copie = std::function<void(std::string_view)>;
    void garder_copie(Copie copie);
    // The relay accepted the message and `copie` was handed all of it (false otherwise, or
    // without garder_copie).
    bool copie_complete() const;
    std::uint64_t taille_message() const { return Donnees::taille(redaction_); }

    // The outcome once action() is Terminer. During the QUIT that follows the end of the
    // conversation it already holds the outcome QUIT will not change.
    const Resultat& resultat() const { return resultat_; }

    const message::Capacites& capacites() const { return offre_.capacites; }
    const Offre& offre() const { return offre_; } // what the last EHLO reply offered
    bool accueilli() const { return accueilli_; } // the relay's greeting came
    const Politique& politique() const { return politique_; }
    const Identite& identite() const { return identite_; }
    bool chiffree() const { return chiffree_; }
    // After a write error: the wait for what the relay already sent is a short one.
    bool lecture_apres_erreur() const { return erreur_ecriture_.has_value(); }
    // The command being written carries login data: its copies are wiped once written.
    bool commande_secrete() const { return etape_ == Etape::Auth; }

  private:
    // The conversation's transitions, one per reply awaited.
    void traiter(const Reponse& reponse);
    void sur_accueil(const Reponse& reponse);
    void sur_ehlo(const Reponse& reponse);
    void sur_helo(const Reponse& reponse);
    void sur_starttls(const Reponse& reponse);
    void sur_auth(const Reponse& reponse);
    void sur_enveloppe(const Reponse& reponse); // MAIL FROM, RCPT TO, DATA, the end of data
    void reponses_en_attente();
    void reponse_pendant_message(const Reponse& reponse);
    void reponse_illisible(const std::string& erreur);
    void reponse_avant_commande();
    // The opening shared by the events that cut a wait or a write short: true when the send
    // is settled already (ended, in QUIT, or `apres_erreur` and reading after a write error).
    bool deja_reglee(bool apres_erreur);
    void couper(causes::Coupure coupure, const std::string& raison);

    void saluer(); // EHLO
    void apres_salutation();
    void apres_preparation();
    void commencer_auth();
    void repondre_defi(const Reponse& reponse);
    void abandonner_auth(const std::string& raison); // "*": the step could not be taken
    void fin_auth(const Reponse& reponse);
    void apres_erreur_ecriture(const Reponse* reponse);
    bool auth_requise(const Reponse& reponse);
    void envoyer(std::string commande, Etape etape);
    void envoyer_secret(const std::string& debut, std::string_view secret);
    void refuser(const Reponse& reponse); // Issue::Refus, the step's own sentence
    // Ends politely: QUIT first.
    void quitter(Issue issue, std::string cause, Genre genre = Genre::Aucun);
    // Ends at once, no QUIT.
    void finir(Issue issue, std::string cause, Genre genre = Genre::Aucun);
    void lever_attente(); // a new wait for a reply

    Identite identite_;
    bool sonde_ = false; // "Tester": no login, no message
    bool accueilli_ = false;
    message::Saisie saisie_; // what was typed and the checks' verdict
    std::time_t maintenant_;
    Secret mot_de_passe_;
    bool secret_attendu_ = false; // demander_secret(): the password comes later
    Politique politique_;

    bool chiffree_ = false;       // TLS is up
    bool starttls_tente_ = false; // refused once already (opportunistic: go on in plain)
    Offre offre_;                 // what the last EHLO reply offered
    bool authentifie_ = false;
    std::unique_ptr<sasl::Echange> sasl_;
    std::shared_ptr<sasl::EtapeDifferee> calcul_auth_; // holds sasl_ while it is computed
    // Set once AUTH was cancelled with "*": why. The relay's answer to it then ends the send.
    std::optional<std::string> abandon_auth_;
    // Set while reading after a write error: the system's reason, fit for a dialog.
    std::optional<std::string> erreur_ecriture_;

    LecteurReponses lecteur_;
    message::Redaction redaction_;     // reads saisie_'s body
    Donnees donnees_;                  // redaction_'s bytes as the DATA payload
    std::optional<Restitution> copie_; // the message as written, when asked for
    Copie ecrire_copie_;
    std::string tampon_copie_; // the piece being handed to ecrire_copie_
    // Set when the message could not even be started: why (it is told once the relay greeted).
    std::optional<std::string> refus_redaction_;
    std::string commande_;
    Etape etape_ = Etape::Connexion;
    Action action_ = Action::Attendre;
    bool reponse_precoce_ = false; // a reply began while the message was being written
    unsigned numero_attente_ = 0;
    Resultat resultat_;
};

} // namespace smtp
