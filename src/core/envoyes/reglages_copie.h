// Whether and where a sent message is copied into the account's folder of sent messages: the
// receiving server's keys of relais.conf and its choice "Copie dans Envoyés", and for what
// they leave out, the provider table's entry of the sending server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fournisseurs/table.h"
#include "imap/etapes.h"
#include "reglages/relais.h"

namespace envoyes {

// relais.conf's copie_envoyes: automatique (the provider's habit decides), oui, non.
enum class Choix { Automatique, Oui, Non };

// What a provider does with a message sent through its server (fournisseurs.conf's
// copie_envoyes).
enum class Habitude {
    Ajouter, // nothing: the copy is appended
    Inconnu, // reports disagree: the Message-ID is looked for first
    Classe,  // it files its own copy in Sent (Gmail, Outlook.com, Microsoft 365, Zoho)
};

struct Decision {
    Choix choix = Choix::Automatique;
    // Set when a copy is to be made: the server, its login (the sending one unless set apart)
    // and the mode of the conversation.
    std::optional<imap::Compte> compte;
    imap::Mode mode = imap::Mode::Ajouter;
    std::string fichier_ca;
    // imap_utilisateur names another login than sending's: it has a password of its own, never
    // sending's.
    bool identifiant_a_part = false;
    // An OAuth 2.0 account: what its sign-in must have been granted for the copy besides
    // sending (the provider's oauth2_portee_imap), "" when sending's scope serves.
    std::string portee_jeton;
    std::string fournisseur;         // the provider table's group, when known
    bool par_le_fournisseur = false; // no copy: the provider files its own
    // Why no copy will be made, when one was asked for or the settings are wrong (French,
    // for the status bar); "" when there is nothing to tell.
    std::string raison;
};

// What relais.conf (or the relay dialog) sets of the copy; unset, the provider's or the default.
struct ReglagesCopie {
    std::string hote; // imap_hote
    std::optional<std::uint16_t> port;
    std::optional<reglages::Securite> securite;
    std::string utilisateur; // "": the sending login
    std::optional<Choix> choix;
};

// The keys of relais.conf that concern the copy: imap_hote, imap_port, imap_securite,
// imap_utilisateur, copie_envoyes.
bool cle_de_copie(std::string_view cle);

// For one send with these settings, with the providers table (fournisseurs::table()).
Decision decider(const reglages::Parametres& envoi, const fournisseurs::Table& tables);
// The same with the copy's settings given (the relay dialog's fields) instead of the file's.
Decision decider(const reglages::Parametres& envoi, const ReglagesCopie& copie,
                 const fournisseurs::Table& tables);

// The Message-ID of a message (with its angle brackets), "" when it has none.
std::string message_id(std::string_view message);

} // namespace envoyes
