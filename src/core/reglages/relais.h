// Where mail goes and how: the relay, its security and login, the sender. Build-time defaults,
// then the user's relay settings file (relais.conf), then the environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <glib.h>

#include "reglages/usr.h"

namespace reglages {

// How the user chose to protect the connection to the relay. What it means for one connection
// (with the relay's place) is decided in smtp/politique.h.
enum class Securite {
    StartTls,    // STARTTLS is required: without it nothing of the message or the login is sent
    Tls,         // TLS from the first byte (port 465)
    Aucune,      // plain text, chosen explicitly; AUTH then only to a loopback relay
    Opportuniste // loopback relay without a choice: STARTTLS when offered, plain text otherwise
};

// How the login proves itself: the relay password, or an OAuth 2.0 access token (the
// provider's sign-in, for Microsoft and Google accounts).
enum class Authentification { MotDePasse, OAuth2 };

struct Parametres {
    std::string hote = "127.0.0.1";
    guint16 port = 25;
    std::string expediteur;
    std::string ehlo_ident; // dotted IPv4, sent as the address literal "[a.b.c.d]"
    Securite securite = Securite::Opportuniste;
    std::string utilisateur;  // login for AUTH; empty: no AUTH
    std::string fichier_ca;   // PEM file of the only certificates to trust; empty: the system's
    std::string fichier_conf; // the relay settings file looked for (it may not exist)
    Authentification authentification = Authentification::MotDePasse;
    // With OAuth2: the provider's mechanism (XOAUTH2, OAUTHBEARER), taken when the relay offers
    // it; "" or not offered: the other token mechanism the relay offers.
    std::string mecanisme_jeton;
    // With OAuth2: the provider's servers, as DNS takes their names (the providers table's),
    // the only hosts its token may go to; the conversation checks the relay is one of them
    // before the token leaves.
    std::vector<std::string> serveurs_jeton;
    // With OAuth2 (relais.conf): the providers file's entry, and the client registered with the
    // provider (its secret only where the provider's desktop flow demands one; it is not
    // confidential); without them here, the providers file's entry may give them.
    std::string oauth2_fournisseur;
    std::string oauth2_client_id;
    std::string oauth2_client_secret;
    guint delai_connexion_ms = 20000;
    guint delai_reponse_ms = 60000;
    // Not empty when the relay or sender settings are malformed: every send then fails at
    // once with Issue::RelaisMalConfigure and this text as its cause.
    std::string erreur_config;
    // A relay was chosen: relais.conf exists, or CLIENTMAIL_RELAY is set (or the settings were
    // given by hand). False from charger_parametres when mail goes to the build-time relay (or
    // scripts/run's trial relay), which the person never chose.
    bool relais_choisi = true;
};

// Defaults set when the program is built; then the settings file at `chemin_conf`, group
// [relais] (hote, port, securite, utilisateur, expediteur, ca, authentification and the
// oauth2_ keys), when it exists, or else the trial relay of relais_d_essai() (which yields to
// the file); then
// CLIENTMAIL_RELAY ("host", "host:port", "[ipv6]:port"), which names the relay, host and port,
// and CLIENTMAIL_SENDER. Without `securite`, a loopback relay is Opportuniste and any other
// StartTls; without a port, the file's relay takes the port of its security (587, 465, 25).
// The sender, when neither the file nor CLIENTMAIL_SENDER names one, is the address stored in
// `chemin_usr` (usr.txt) when it is a valid one, else the build-time sender.
// A malformed file or value leaves erreur_config set, naming the file and line. Meant to be
// called at each send, so that an edit of the file counts without a restart.
Parametres charger_parametres(const std::string& chemin_conf,
                              const std::string& chemin_usr = reglages::kFichier);

// The user's settings file: $XDG_CONFIG_HOME/clientmail/relais.conf.
std::string chemin_reglages_relais();

// 127.0.0.0/8, ::1, "localhost" and names under ".localhost": a relay on this machine.
bool relais_local(const std::string& hote);

// The trial relay ("host:port") mail goes to while no relay is chosen; "" for none (the
// program's own: it reads no variable for it). Set by the build for the tests and scripts/run,
// from CLIENTMAIL_RELAY_ESSAI, whose name its faults quote.
void relais_d_essai(const std::string& relais);

// charger_parametres(chemin_reglages_relais()).
Parametres parametres_depuis_environnement();

// Checks one value of the settings file's [relais] group as reading the file does (hote, port,
// securite, utilisateur, expediteur, ca; `ca` relative to `chemin_conf`'s folder). Returns false
// with the same French reason, without the file's name and line.
bool verifier_valeur(const std::string& cle, const std::string& valeur,
                     const std::string& chemin_conf, std::string& erreur);

// Parses a CLIENTMAIL_RELAY value (the port is 25 when none is given). Returns false with a
// French reason when malformed: broken UTF-8, a name IDNA would turn into another host...
bool analyser_relais(const std::string& valeur, std::string& hote, guint16& port,
                     std::string& erreur);
// The same; `avec_port` tells whether the value named its port ("imap.exemple.fr:10993").
bool analyser_relais(const std::string& valeur, std::string& hote, guint16& port, bool& avec_port,
                     std::string& erreur);

} // namespace reglages
