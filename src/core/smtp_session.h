// The SMTP conversation itself, kept apart from the network: it is fed the relay's bytes and
// says what to write next. No GLib main loop, no sockets, so every exchange can be replayed
// in a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "message.h"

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
    TropVolumineux, // larger than the relay's SIZE
    Annule,         // "Envoi annulé"
    EchecTls,       // TLS could not be set up: handshake or certificate (cause says which)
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

    // "550 5.1.1 <x@y>: user unknown": the code then the lines joined by spaces, control
    // characters and invalid UTF-8 replaced, cut to a length a dialog can show.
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

  private:
    std::string tampon_; // bytes of the line being received
    Reponse en_cours_;   // lines of the reply already read
    std::string erreur_; // once set, the stream is unreadable
};

enum class Etape {
    Connexion, // waiting for the transport to connect
    Accueil,   // the "220" greeting
    Ehlo,
    Helo,
    Preparation, // the message is examined, slice by slice, before MAIL FROM
    MailFrom,
    RcptTo,
    Data,
    Message, // the message, then the reply to its end
    Quit,
    Terminee,
};

class Session {
  public:
    // `ehlo_ident` is a dotted IPv4 address, sent as "[a.b.c.d]".
    Session(std::string expediteur, std::string ehlo_ident, mail::Brouillon brouillon,
            std::time_t maintenant);
    // The message is read from the draft held here while it is being written: a Session stays
    // where it was made.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // What the transport has to do now.
    enum class Action {
        Attendre, // nothing until connecte()
        Lire,     // read the relay's reply
        Ecrire,   // write a_ecrire() (or the message), then call ecriture_terminee()
        Preparer, // call preparer() from the main loop until the action changes
        Terminer, // close; resultat() is the outcome
    };

    // Events coming from the transport.
    void connecte();
    void recevoir(std::string_view octets);
    void ecriture_terminee();
    void fin_de_flux();                              // the relay closed its side
    void erreur_lecture(const std::string& raison);  // reading failed (system's text)
    void erreur_ecriture(const std::string& raison); // writing failed (system's text)
    void delai_depasse();                            // the current wait ran out
    void annuler();                                  // the user gave up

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

  private:
    void traiter(const Reponse& reponse);
    void reponses_en_attente();
    void envoyer(std::string commande, Etape etape);
    void apres_salutation();
    void apres_preparation();
    void quitter(Issue issue, std::string cause); // ends politely: QUIT first
    void finir(Issue issue, std::string cause);   // ends at once, no QUIT
    void lire_capacites(const Reponse& reponse);
    std::string objet() const;    // "RCPT TO", "la fin du message"
    std::string attente() const;  // "l'accueil du relais", "la réponse du relais à RCPT TO"
    std::string ecriture() const; // "du message", "de la commande RCPT TO"

    std::string expediteur_;
    std::string ehlo_ident_;
    mail::Brouillon brouillon_;
    std::time_t maintenant_;

    LecteurReponses lecteur_;
    mail::Capacites capacites_;
    bool taille_offerte_ = false; // SIZE offered, even without a limit
    mail::Redaction redaction_;   // reads brouillon_.corps
    bool redaction_commencee_ = false;
    std::string refus_redaction_; // why it could not start
    std::string commande_;
    Etape etape_ = Etape::Connexion;
    Action action_ = Action::Attendre;
    unsigned numero_attente_ = 0;
    Resultat resultat_;
};

} // namespace smtp
