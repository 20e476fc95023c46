// The SMTP conversation itself, kept apart from the network: it is fed the relay's bytes and
// says what to write next, when to start TLS, and how to log in. No GLib main loop, no sockets,
// so every exchange can be replayed in a test. The security policy is decided here, once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "message.h"
#include "relay_config.h"
#include "secret.h"

namespace sasl {
class Echange;
}

namespace smtp {

// How a send ended. Shared by the conversation and its transport.
enum class Issue {
    Succes,              // the relay answered 250 to the end of data
    ConnexionImpossible, // could not connect (cause carries the system's reason)
    DelaiDepasse,        // connect or reply time-out (cause names the step)
    Refus,               // the relay refused (cause carries its reply line)
    ReponseInvalide,     // a reply that is not SMTP
    ConnexionPerdue,     // the relay closed the connection early
    SaisieInvalide,      // the recipient or subject was refused before connecting
    RelaisMalConfigure,
    TropVolumineux,       // larger than the relay's SIZE
    Annule,               // "Envoi annulé"
    EchecTls,             // TLS could not be set up: handshake or certificate (cause says which)
    SecuriteInsuffisante, // STARTTLS required but not offered or refused, AUTH that would go
                          // in clear, no mechanism in common: nothing secret was sent
    AuthRefusee,          // the relay refused the login (535, 454): ask for the password again
    AuthRequise,          // the relay requires AUTH (530) and no login is set
};

struct Resultat {
    Issue issue = Issue::Succes;
    std::string cause; // French, shown as the failure dialog's secondary text
};

// One whole reply of the relay: its code and the text of each of its lines.
struct Reponse {
    int code = 0;
    std::vector<std::string> lignes; // text after "250-" / "250 ", line end removed

    // "550 5.1.1 <x@y>: user unknown": the code then the lines joined by spaces, control,
    // bidirectional and invisible characters shown as "[U+XXXX]", invalid UTF-8 replaced, cut
    // to a length a dialog can show.
    std::string resume() const;
};

// Cuts the byte stream into replies. Lines end with CR LF or a bare LF.
class LecteurReponses {
  public:
    static constexpr std::size_t longueur_max_ligne = 2048; // line end included
    static constexpr std::size_t nombre_max_lignes = 100;

    enum class Statut { Incomplete, Complete, Invalide };

    void ajouter(std::string_view octets);

    // Takes the next whole reply out of what was received. Invalide leaves the reason (French)
    // in `erreur`; the stream cannot be read further after that.
    Statut extraire(Reponse& reponse, std::string& erreur);

    // Whether bytes are held that are not yet a whole reply (or the start of another).
    bool en_attente() const { return !tampon_.empty() || !en_cours_.lignes.empty(); }

  private:
    std::string tampon_; // bytes of the line being received
    Reponse en_cours_;   // lines of the reply already read
    std::string erreur_; // once set, the stream is unreadable
};

enum class Etape {
    Connexion,     // waiting for the transport to connect
    PoigneeDeMain, // the TLS handshake (first thing with Securite::Tls, or after STARTTLS)
    Accueil,       // the "220" greeting
    Ehlo,
    Helo,
    StartTls,    // the reply to STARTTLS
    Auth,        // AUTH and each challenge, until 235 or a refusal
    Preparation, // the message is examined, slice by slice, before MAIL FROM
    MailFrom,
    RcptTo,
    Data,
    Message, // the message, then the reply to its end
    Quit,
    Terminee,
};

// What the connection must be, decided once from Parametres::securite and whether the relay
// is on this machine. Every check of the conversation reads this and nothing else.
struct Politique {
    bool tls_d_emblee = false;   // the handshake first, then the greeting
    bool starttls = false;       // STARTTLS when the relay offers it
    bool starttls_exige = false; // ... and nothing more without it
    bool auth_sans_tls = false;  // AUTH allowed on a plain connection (loopback only)
    // A certificate that does not verify is accepted: only where plain text is accepted too
    // (a relay on this machine, no choice made), so that a local relay's self-signed
    // certificate does not make STARTTLS worse than no STARTTLS.
    bool certificat_facultatif = false;
};

// Securite::Opportuniste means plain text only on loopback: to another host it is StartTls.
Politique decider_politique(Securite securite, bool boucle_locale);

class Session {
  public:
    // `ehlo_ident` is a dotted IPv4 address, sent as "[a.b.c.d]". Plain text, no login: the
    // conversation as it was before TLS and AUTH (Securite::Aucune, no utilisateur).
    Session(std::string expediteur, std::string ehlo_ident, mail::Brouillon brouillon,
            std::time_t maintenant);
    // With the relay settings: security, login. `mot_de_passe` (used when utilisateur is set;
    // the access token for an OAuth 2.0 account) is wiped as soon as the login is under way, or
    // when the Session ends.
    Session(const Parametres& parametres, Secret mot_de_passe, mail::Brouillon brouillon,
            std::time_t maintenant);
    ~Session();
    // The message is read from the draft held here while it is being written: a Session stays
    // where it was made.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // What the transport has to do now.
    enum class Action {
        Attendre,    // nothing until connecte()
        Lire,        // read the relay's reply
        Ecrire,      // write a_ecrire() (or the message), then call ecriture_terminee()
        Preparer,    // call preparer() from the main loop until the action changes
        Terminer,    // close; resultat() is the outcome
        ChiffrerTls, // TLS handshake on the connection, then tls_etabli() or tls_echec()
    };

    // Events coming from the transport.
    // `boucle_locale`: the connected peer is a loopback address (127.0.0.0/8, ::1).
    void connecte(bool boucle_locale = false);
    void tls_etabli();
    void tls_echec(const std::string& cause); // French, complete sentence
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
    std::size_t produire_message(char* destination, std::size_t place) {
        return redaction_.produire(destination, place);
    }
    std::uint64_t taille_message() const { return redaction_.taille(); }

    // The outcome once action() is Terminer. During the QUIT that follows the end of the
    // conversation it already holds the outcome QUIT will not change.
    const Resultat& resultat() const { return resultat_; }

    const mail::Capacites& capacites() const { return capacites_; }
    const Politique& politique() const { return politique_; }
    bool chiffree() const { return chiffree_; }
    // After a write error: the wait for what the relay already sent is a short one.
    bool lecture_apres_erreur() const { return !erreur_ecriture_.empty(); }
    // The command being written carries login data: its copies are wiped once written.
    bool commande_secrete() const { return etape_ == Etape::Auth; }

  private:
    void traiter(const Reponse& reponse);
    void reponses_en_attente();
    void envoyer(std::string commande, Etape etape);
    void apres_salutation();
    void apres_preparation();
    void quitter(Issue issue, std::string cause); // ends politely: QUIT first
    void finir(Issue issue, std::string cause);   // ends at once, no QUIT
    void lire_capacites(const Reponse& reponse);
    void oublier_capacites();
    void commencer_auth();
    void repondre_defi(const Reponse& reponse);
    std::string mecanisme_jeton_absent() const;
    void fin_auth(const Reponse& reponse);
    void apres_erreur_ecriture(const Reponse* reponse);
    void reponse_pendant_message(const Reponse& reponse);
    bool auth_requise(const Reponse& reponse);
    void envoyer_secret(const std::string& debut, std::string_view secret);
    std::string refus() const;    // "Le relais a refusé le message : "
    std::string objet() const;    // "RCPT TO", "la fin du message"
    std::string attente() const;  // "l'accueil du relais", "la réponse du relais à RCPT TO"
    std::string ecriture() const; // "du message", "de la commande RCPT TO"

    std::string expediteur_;
    std::string ehlo_ident_;
    mail::Brouillon brouillon_;
    std::time_t maintenant_;
    Securite securite_ = Securite::Aucune;
    std::string utilisateur_;
    Secret mot_de_passe_; // or the access token, for an OAuth 2.0 account
    bool par_jeton_ = false;
    std::string mecanisme_jeton_;
    Politique politique_;

    bool chiffree_ = false;               // TLS is up
    bool starttls_offert_ = false;        // in the last EHLO reply
    bool starttls_tente_ = false;         // refused once already (opportunistic: go on in plain)
    std::vector<std::string> mecanismes_; // AUTH offered in the last EHLO reply
    bool authentifie_ = false;
    std::unique_ptr<sasl::Echange> sasl_;
    std::string abandon_auth_;    // why AUTH was cancelled with "*"
    std::string erreur_ecriture_; // the system's reason, while reading after a write error

    LecteurReponses lecteur_;
    mail::Capacites capacites_;
    bool taille_offerte_ = false; // SIZE offered, even without a limit
    mail::Redaction redaction_;   // reads brouillon_.corps
    bool redaction_commencee_ = false;
    std::string refus_redaction_; // why it could not start
    std::string commande_;
    Etape etape_ = Etape::Connexion;
    Action action_ = Action::Attendre;
    bool reponse_precoce_ = false; // a reply began while the message was being written
    unsigned numero_attente_ = 0;
    Resultat resultat_;
};

} // namespace smtp
