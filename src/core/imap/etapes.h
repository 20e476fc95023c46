// The words the IMAP conversation and its users share: the account, what the conversation is
// for, where it stands and how it ended. The transport's users (the windows, the settings of
// the copy) see this file of imap/ and no other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reglages/relais.h"

namespace imap {

// The receiving server and its login.
struct Compte {
    std::string hote;
    std::uint16_t port = 993;
    std::string utilisateur;
    reglages::Securite securite = reglages::Securite::Tls;
    bool autorites = false; // a `ca` file is named
    // An OAuth 2.0 account: the secret is an access token, for a token mechanism only.
    bool par_jeton = false;
    std::string mecanisme_jeton;
};

// What the conversation is for.
enum class Mode {
    Ajouter,             // APPEND the message
    ChercherPuisAjouter, // look for its Message-ID first, APPEND only when it is absent
    Sonder,              // "Tester": log in and find the folder, write nothing
};

enum class Issue {
    Copiee,        // the server took the APPEND
    DejaPresente,  // the Message-ID is in the folder already: nothing appended
    DossierTrouve, // Sonder: the folder is found
    ConnexionImpossible,
    DelaiDepasse,
    Refus,           // a NO or BAD (cause carries it)
    ReponseInvalide, // not IMAP, or not an answer to what was asked
    ConnexionPerdue,
    EchecTls,
    SecuriteInsuffisante, // nothing secret was sent
    AuthRefusee,
    DossierIntrouvable, // Sonder: no \Sent folder and no usual name
    SansSecret,         // no password or token known: stopped before the login
    MalConfigure,
    Annule,
};

// What the conversation and its transport saw of the server, for the report of "Tester".
struct Constat {
    bool accueilli = false; // the server greeted
    bool chiffre = false;   // TLS was up for the login
    bool par_starttls = false;
    bool starttls_offert = false; // in clear, before any TLS
    std::string version_tls;      // "TLS 1.3" (the transport's)
    bool certificat_verifie = false;
    std::vector<std::string> noms;       // the certificate's names and addresses
    std::vector<std::string> mecanismes; // AUTH= offered before the login
    std::string mecanisme;               // the one chosen; "LOGIN" for the LOGIN command
    bool identifie = false;              // the server accepted the login (or PREAUTH)
};

struct Resultat {
    Issue issue = Issue::Copiee;
    std::string cause;              // French, for the status bar and the record's window
    std::string dossier;            // the folder, readable, once found
    bool message_illisible = false; // the message's file could not be read: the cause says why
    Constat constat;
    bool reussi() const {
        return issue == Issue::Copiee || issue == Issue::DejaPresente ||
               issue == Issue::DossierTrouve;
    }
};

enum class Etape {
    Connexion,
    PoigneeDeMain,
    Accueil,
    Capacite,
    StartTls,
    Auth,  // AUTHENTICATE and its challenges
    Login, // LOGIN
    Liste,
    Creation,
    Examen,    // EXAMINE before the search
    Recherche, // UID SEARCH HEADER Message-ID
    Attente,   // between two searches
    Ajout,     // APPEND, its literal, its answer
    Logout,
    Terminee,
};

} // namespace imap
