// The words the conversation and its transport share: where the conversation stands and how a
// send ended.
#pragma once

#include <string>

namespace smtp {

// How a send ended.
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
    PieceModifiee,        // an attached file changed or went (cause names it): the relay kept
                          // nothing
};

// What an outcome is about, for the words a window puts on it: the conversation knows which of
// its steps or checks ended it, the window need not guess from the cause's text.
enum class Genre {
    Aucun,          // nothing more than the Issue says
    Chiffrement,    // encryption: STARTTLS missing or refused, TLS failed, AUTH only in clear
    Certificat,     // the relay's certificate refused
    Identification, // the login: required, refused, no mechanism in common
    Expediteur,     // the sender: refused by the relay, or by the checks
    Destinataire,   // the recipient: refused by the relay, or by the checks
    Objet,          // the subject, refused by the checks
};

// How a send ended: all a window reads of it.
struct Resultat {
    Issue issue = Issue::Succes;
    std::string cause; // French, shown as the failure dialog's secondary text
    Genre genre = Genre::Aucun;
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

} // namespace smtp
