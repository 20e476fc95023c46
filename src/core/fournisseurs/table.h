// The table of known providers (fournisseurs.conf: the user's, the installed one, the system's),
// read once: which provider an address belongs to, whether a host is one of its servers, its
// submission settings, its OAuth 2.0 endpoints and its GNOME Online Accounts types.
#pragma once

#include <glib.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "reglages/relais.h"

namespace fournisseurs {

// How a provider lets a program log in to its relay.
struct Authentification {
    bool mot_de_passe = false;             // the account's own password
    bool mot_de_passe_application = false; // a password made for one program in the account
    bool oauth2 = false;                   // OAuth 2.0 (XOAUTH2)
};

// A provider's OAuth 2.0 sign-in, under keys of their own (oauth2_…).
struct Oauth {
    std::string nom;          // shown to the person: "Connexion à Microsoft"
    std::string autorisation; // authorization endpoint
    std::string jeton;        // token endpoint
    std::string appareil;     // device authorization endpoint; "" when there is none
    // The scope a sign-in asks for: oauth2_portee, with the words of oauth2_portee_imap added.
    std::string portee;
    // What the copy in Envoyés needs besides sending (oauth2_portee_imap: Microsoft's IMAP
    // access); "" when sending's scope covers it.
    std::string portee_imap;
    std::string mecanisme;                // SASL mechanism the relay takes the token with
    std::string client_id, client_secret; // a distributor's client, when it registered one
    // The provider types of GNOME Online Accounts that are this provider: their accounts lend
    // their tokens.
    std::vector<std::string> comptes_gnome;
};

// One group of a providers file.
struct Fournisseur {
    std::string nom;     // the group's name: "Gmail"
    std::string fichier; // the table it was read from
    std::vector<std::string> domaines;
    // The submission server; with port, securite, identifiant and authentification, what the
    // lookup offers for an address of its domains (only when `envoi` holds).
    std::string hote;
    // Its other submission servers (those of its hosted domains: smtp.office365.com for
    // Microsoft 365), by which settings found elsewhere are known to be its own.
    std::vector<std::string> autres_hotes;
    // Every server of the group, as DNS takes the name (lower case, IDNA): hote, autres_hotes
    // and those of any key ending in "_hote" or "_hotes" (imap_hote…). A token of its sign-in
    // goes to these alone.
    std::vector<std::string> serveurs;
    guint16 port = 0;
    reglages::Securite securite = reglages::Securite::Tls;
    bool identifiant_partie_locale = false; // login: the part before "@", not the whole address
    Authentification authentification;
    bool envoi = false; // domains, host, port and security usable: the lookup may offer them
    std::optional<Oauth> oauth; // the group gives oauth2_jeton, and its OAuth values hold
    // Every key of the group with its value, for the parts that read keys of their own (the
    // copy in Envoyés: imap_port, imap_securite, copie_envoyes).
    std::map<std::string, std::string> valeurs;
    std::string oauth_inutilisable; // French: why its OAuth values do not hold ("" if they do)

    // Whether `hote` (any case, a final dot, IDNA or not) is one of `serveurs`.
    bool est_serveur(const std::string& hote) const;
};

class Table {
  public:
    Table() = default;
    // The groups of `fichiers`, in order; a file that cannot be read is passed over.
    static Table lire(const std::vector<std::string>& fichiers);

    // The provider of the address's (or domain's) domain among the groups with submission
    // settings: the first table naming it wins.
    std::optional<Fournisseur> de_l_adresse(const std::string& adresse) const;
    std::optional<Fournisseur> du_domaine(const std::string& domaine) const;
    // The provider (with submission settings) one of whose submission servers `hote` is.
    std::optional<Fournisseur> du_serveur(const std::string& hote) const;
    // The first group of that name with submission settings.
    std::optional<Fournisseur> groupe(const std::string& nom) const;
    // The first group of that name, whatever it holds.
    const Fournisseur* premier(const std::string& nom) const;
    // The OAuth 2.0 sign-in of the group `nom`: the first table giving its oauth2_jeton wins.
    // Nothing, with a French reason, when none does or its values are unusable.
    std::optional<Oauth> oauth(const std::string& nom, std::string& erreur) const;
    // Whether a token of the group `nom`'s sign-in may go to `hote`: one of the servers that
    // group names in any table. False with a French reason naming the host and the provider.
    bool jeton_permis(const std::string& nom, const std::string& hote, std::string& raison) const;
    // The servers a token of the group `nom` may go to (those of jeton_permis).
    std::vector<std::string> serveurs_du_jeton(const std::string& nom) const;

    const std::vector<Fournisseur>& groupes() const { return groupes_; }

  private:
    std::vector<Fournisseur> groupes_;
};

// The provider tables, in the order they are read: the first one naming a domain wins. The
// user's ($XDG_DATA_HOME/clientmail/fournisseurs.conf), the installed one (found relative to
// the program), the system data folders' ($XDG_DATA_DIRS/clientmail/…), then the source tree's.
std::vector<std::string> chemins_des_tables();

// The program's table: chemins_des_tables() read at the first question, then kept.
const Table& table();
// Tests only: the program's table becomes that of `fichiers` (empty: read again from
// chemins_des_tables() at the next question).
void utiliser_tables_d_essai(const std::vector<std::string>& fichiers);

// Readings shared with the lookup's other sources (DNS, autoconfig files).
// Lower case (UTF-8), without a final dot.
std::string minuscules(const std::string& texte);
// A host name from a table, a DNS record or a file: a name or an address, nothing else.
bool hote_valide(const std::string& hote);
bool lire_securite(const std::string& mot, reglages::Securite& securite);
guint16 port_par_defaut(reglages::Securite securite);
// The receiving (IMAP) server's: 993 for TLS, 143 otherwise.
guint16 port_imap_par_defaut(reglages::Securite securite);
bool lire_port(const std::string& texte, guint16& port);
// The part after the last "@", in lower case, or empty when `adresse` has none.
std::string domaine_de(const std::string& adresse);

} // namespace fournisseurs
