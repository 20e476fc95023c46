// The relay dialog's side of relais.conf: what its fields show, read from the file, checked as
// the send's reading checks them, and written back.
#pragma once

#include <optional>
#include <string>

#include "reglages/relais.h"
#include "reglages/usr.h"

namespace reglages {

// What the dialog shows, as typed: an empty field is a key the file does not set.
struct ValeursRelais {
    // "Votre adresse e-mail": the person's address, which lives in usr.txt (the quick
    // configuration's file), not in relais.conf.
    std::string expediteur;
    std::string hote;                 // "Serveur"
    std::string port;                 // "Port"; empty: the port of the security
    std::optional<Securite> securite; // "Sécurité" when chosen: StartTls, Tls or Aucune
    std::string utilisateur;          // "Identifiant"; empty: no login
    // "Connexion": the providers file's entry signed in to with OAuth 2.0 (authentification =
    // oauth2); empty: the password (both keys removed).
    std::string oauth2_fournisseur;
    // "Avancé": `ca` as the file spells it, and the client registered with the provider (with
    // Google's secret). Unset: the file's key is kept as it is; empty: the key is removed.
    std::optional<std::string> ca{}, oauth2_client_id{}, oauth2_client_secret{};
    // "Avancé", the copy of each message sent in the account's folder of sent messages: the
    // receiving server (imap_hote, imap_port, imap_securite: tls, starttls or aucune), its
    // login when it is not the sending one (imap_utilisateur) and the choice (copie_envoyes:
    // automatique, oui, non), as the file spells them; the same rule.
    std::optional<std::string> imap_hote{}, copie_envoyes{}, imap_port{}, imap_securite{},
        imap_utilisateur{};
};

enum class ChampRelais { Aucun, Expediteur, Hote, Port, Securite, Utilisateur };

// What could be read of relais.conf for the dialog.
struct LectureRelais {
    ValeursRelais valeurs;        // every value that holds; the faulty ones are left empty
    bool existe = false;          // there is something at the file's place
    std::string oauth2_client_id; // the file's own client, which writing the values keeps
    // relais.conf's `expediteur`, when it has one: a sender the person set there by hand,
    // which wins over the address at send time.
    std::string expediteur_du_fichier;
    // "" when the file reads as charger_parametres would take it; otherwise what is wrong,
    // naming the file and line as charger_parametres does ("Fichier de réglages du relais
    // « … », ligne 3 : …").
    std::string erreur;
};

// Reads what it can of the file at `chemin`, without the environment; never blocks (a FIFO
// or a device in its place is refused as charger_parametres refuses it). The address is the
// one of usr.txt at `chemin_usr`; without one, the file's `expediteur`.
LectureRelais lire_relais(const std::string& chemin, const std::string& chemin_usr = kFichier);

// The security the conversation follows for these values: the chosen one, or Opportuniste
// for a loopback relay and StartTls for any other (an empty host is the build-time relay).
Securite securite_effective(const ValeursRelais& valeurs);

// The certificate file `texte` names (relative to `chemin_conf`'s folder, or absolute), checked
// as reading relais.conf checks its `ca`: its path in `chemin`, else false with the reason.
bool fichier_ca(const std::string& texte, const std::string& chemin_conf, std::string& chemin,
                std::string& erreur);

// "smtp.orange.fr, TLS" (and ", compte <compte>" for an OAuth 2.0 account): what the status bar
// says was chosen.
std::string resume(const ValeursRelais& valeurs, const std::string& compte);

// The checks of relais.conf's reading, applied to the dialog's values: false with the field at
// fault and a French reason naming it ("Serveur : «\u00a0…\u00a0» n'est pas un nom d'hôte
// valide.").
bool verifier_valeurs(const ValeursRelais& valeurs, ChampRelais& champ, std::string& raison);

// Writes the values to relais.conf at `chemin` (its folder made if needed): the file is
// replaced atomically, mode 0600, keeping its comments and the keys the dialog does not show
// (`ca`, `oauth2_client_id`…). An empty field removes its key, and `securite` is written only when
// chosen. Over a file that cannot be read, a copy of it is first kept as `chemin` + ".bak" and a
// new file is written (with the old `ca` when that one held). Returns false with a French reason in
// `erreur` (the field's, as verifier_valeurs gives it, or the system's); the file is then left
// as it was.
// The address goes to usr.txt at `chemin_usr` (first, so that a failure changes nothing), the
// one place both settings dialogs read and write it. relais.conf keeps no copy of it: an
// `expediteur` equal to the new address or to the one usr.txt held is removed; any other is the
// person's own choice and stays.
bool enregistrer_relais(const std::string& chemin, const ValeursRelais& valeurs,
                        std::string& erreur, const std::string& chemin_usr = kFichier);

// usr.txt changed from `ancienne` (the quick configuration applied a new address): an
// `expediteur` of relais.conf at `chemin` that was a copy of `ancienne` goes, so that the new
// address is the sender. A file without one, or with another, is left untouched. False with a
// French reason when the file could not be rewritten.
bool retirer_copie_expediteur(const std::string& chemin, const std::string& ancienne,
                              std::string& erreur);

} // namespace reglages
