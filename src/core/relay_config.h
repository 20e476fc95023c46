// Where mail goes and how: the relay, its security and login, the sender. Build-time defaults,
// the user's relay settings file, then the environment.
#pragma once

#include <string>

#include <glib.h>

namespace smtp {

// How the connection to the relay is protected. Decided once, here; the conversation follows it.
enum class Securite {
    StartTls,    // STARTTLS is required: without it nothing of the message or the login is sent
    Tls,         // TLS from the first byte (port 465)
    Aucune,      // plain text, chosen explicitly; AUTH then only to a loopback relay
    Opportuniste // loopback relay without a choice: STARTTLS when offered, plain text otherwise
};

struct Parametres {
    std::string hote = "127.0.0.1";
    guint16 port = 25;
    std::string expediteur;
    std::string ehlo_ident; // dotted IPv4, sent as the address literal "[a.b.c.d]"
    Securite securite = Securite::Opportuniste;
    std::string utilisateur; // login for AUTH; empty: no AUTH
    std::string fichier_ca;  // PEM file of the only certificates to trust; empty: the system's
    guint delai_connexion_ms = 20000;
    guint delai_reponse_ms = 60000;
    // Not empty when the relay or sender settings are malformed: every send then fails at
    // once with Issue::RelaisMalConfigure and this text as its cause.
    std::string erreur_config;
};

// Defaults set when the program is built, then CLIENTMAIL_RELAY ("host", "host:port",
// "[ipv6]:port") and CLIENTMAIL_SENDER. A malformed value leaves erreur_config set.
Parametres parametres_depuis_environnement();

// Parses a CLIENTMAIL_RELAY value. Returns false with a French reason when malformed.
bool analyser_relais(const std::string& valeur, std::string& hote, guint16& port,
                     std::string& erreur);

} // namespace smtp
