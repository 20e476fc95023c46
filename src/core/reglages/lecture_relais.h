// What reading relais.conf shares between the send's loader (relais.cpp) and the relay
// dialog's edit path (edition_relais.cpp): each value checked (valeurs_relais.cpp), and the file
// read without blocking, its groups, keys and lines (fichier_relais.cpp). Not for other folders.
#pragma once

#include "outils/affichage.h"

#include <glib.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "reglages/relais.h"

namespace reglages {

constexpr guint16 port_smtp = 25;        // CLIENTMAIL_RELAY without a port, and securite = aucune
constexpr guint16 port_soumission = 587; // securite = starttls
constexpr guint16 port_tls = 465;        // securite = tls

// --- values (valeurs_relais.cpp) ---

// « valeur », with control characters made visible.
using outils::citer;
bool est_ipv6(const std::string& texte);
bool analyser_port(const std::string& texte, guint16& port, std::string& erreur);
// One mailbox (the sender's).
bool boite_valide(const std::string& adresse, std::string& erreur);
// A CLIENTMAIL_RELAY value: "host", "host:port", "[ipv6]:port".
bool decouper_relais(const std::string& valeur, std::string& hote, guint16& port, bool& avec_port,
                     std::string& erreur);
// The port of a security when the file names none.
guint16 port_de(Securite s);

// What the file sets, checked.
struct ReglagesLus {
    std::optional<std::string> hote;
    std::optional<guint16> port;
    std::optional<Securite> securite;
    int ligne_securite = 0;
    std::optional<std::string> utilisateur;
    std::optional<std::string> expediteur;
    std::optional<std::string> ca;
    std::optional<Authentification> authentification;
    int ligne_authentification = 0;
    std::string oauth2_fournisseur, oauth2_client_id, oauth2_client_secret;
};

bool analyser_hote_conf(const std::string& texte, std::string& hote, std::string& erreur);
bool utilisateur_valide(const std::string& texte, std::string& erreur);
// Checks one value of the [relais] group and keeps it in `r`; false with the French reason.
bool verifier(const std::string& cle, const std::string& valeur, const std::string& chemin_conf,
              ReglagesLus& r, std::string& erreur);

// --- the file (fichier_relais.cpp) ---

struct LibereCles {
    void operator()(GKeyFile* f) const { g_key_file_unref(f); }
};
using Cles = std::unique_ptr<GKeyFile, LibereCles>;

// What the file says, each value with the line it stands on.
struct Lue {
    std::string valeur;
    int ligne = 0;
};
using Lues = std::map<std::string, Lue>;

enum class Ouverture { Ouvert, Absent, Refuse };

// A file descriptor, closed with its owner.
struct Descripteur {
    int fd = -1;
    ~Descripteur() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Opens a file to read only when it is a regular one (a link to one is fine), never waiting
// for a writer.
Ouverture ouvrir_ordinaire(const std::string& chemin, Descripteur& f, std::string& erreur);

// "Fichier de réglages du serveur d'envoi «\u00a0…\u00a0», ligne 3 : "
std::string lieu(const std::string& chemin, int ligne);
// The settings file's text. A missing file is Absent; a fault of the file as a whole is told
// in `erreur`.
Ouverture lire_fichier(const std::string& chemin, std::string& texte, std::string& erreur);
// Reads the settings file: all that holds goes to `r`, and the first fault to `erreur`
// (nothing for a missing file). Returns whether there is something at the file's place.
bool lire_reglages(const std::string& chemin, ReglagesLus& r, Lues& lues, std::string& erreur);
// An OAuth 2.0 account needs its login and its provider (whose entry may give the client).
void verifier_oauth2(Parametres& p, int ligne);

} // namespace reglages
