// Finds the submission server of an e-mail address: the table of known providers, then the
// domain's DNS SRV records, then the autoconfig file the domain publishes. Asynchronous on the
// GLib main loop, cancellable; no display.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fournisseurs/table.h"
#include "reglages/relais.h"

namespace recherche {

enum class Source { Fournisseurs, Srv, Autoconfig };

// The receiving server a domain's autoconfig file names (incomingServer type="imap"), for the
// copy of each message sent in « Envoyés ».
struct ServeurImapTrouve {
    std::string hote;
    guint16 port = 993;
    reglages::Securite securite = reglages::Securite::Tls;
    std::string utilisateur;
};

// What was found for an address.
struct ReglagesTrouves {
    Source source = Source::Fournisseurs;
    std::string origine; // French: where the settings come from, to show in the dialog
    std::string hote;
    guint16 port = 0;
    reglages::Securite securite = reglages::Securite::StartTls;
    std::string utilisateur; // empty: no login
    fournisseurs::Authentification authentification;
    // The provider table's group whose OAuth 2.0 sign-in this relay takes: the address's
    // provider, or the one whose server the DNS or the domain's file named (a domain hosted at
    // Microsoft 365 or Google Workspace). Empty: none.
    std::string fournisseur_oauth;
    // A DNS answer (not authenticated) naming a server outside the address's domain, and not
    // one of its provider's: a forged answer would look just so. Offered for the person to
    // choose, never filled in on its own.
    bool hors_domaine = false;
    // The autoconfig file's IMAP server; none from the other sources (the providers table's
    // entry keeps its own, which the copy takes when the dialog names none).
    std::optional<ServeurImapTrouve> imap;
};

// Why a place that was tried gave nothing usable.
enum class Ecart {
    Absent,           // no entry, no record, 404...
    DelaiDepasse,     // no whole answer in time
    TropVolumineux,   // larger than the bound on an autoconfig file
    XmlInvalide,      // not a well-formed autoconfig file, or no usable SMTP server in it
    PasHttps,         // a plain-HTTP address (a redirection to one)
    CertificatRefuse, // the server's certificate does not verify
    SansChiffrement,  // only plain text to a host that is not on this machine
    Erreur,           // anything else (connection refused, HTTP error...)
};

struct Essai {
    std::string lieu; // "https://autoconfig.exemple.fr/mail/config-v1.1.xml", "_submission…"
    Ecart ecart = Ecart::Absent;
    std::string detail; // French
};

struct Trouvaille {
    std::optional<ReglagesTrouves> reglages; // none: nothing found
    std::vector<Essai> ecartes;              // the places tried that gave nothing, in order
    bool annulee = false;
};

struct Options {
    // The provider tables to read; empty: the program's (fournisseurs::table()).
    std::vector<std::string> fichiers_fournisseurs;
    guint delai_ms = 5000;               // bound on each autoconfig fetch, redirections included
    gsize taille_max = gsize{64} * 1024; // bound on an autoconfig file
};

// Where the settings came from, for the dialog: "Réglages trouvés : …" or, when nothing was
// found, what to do next.
std::string phrase_resultat(const Trouvaille& r, const std::string& domaine);
// What each place tried answered ("_submissions._tcp.exemple.fr : …", an HTTP status…), one
// line each, for whoever wants to know why; empty when there is nothing to tell.
std::string details_resultat(const Trouvaille& r, const std::string& domaine);
// The one sentence a provider's login calls for, or empty for its plain password.
std::string phrase_authentification(const fournisseurs::Authentification& a);

// Reads an autoconfig file (config-v1.1.xml): the best outgoingServer of type smtp (465 before
// 587, plain text only to a loopback host), its placeholders replaced for `adresse`; and the
// same way its best incomingServer of type imap (SSL before STARTTLS), when it has one.
// Returns false with a French reason, and `ecart` set, when it offers none.
bool lire_autoconfig(const std::string& xml, const std::string& adresse, ReglagesTrouves& reglages,
                     Ecart& ecart, std::string& raison);

class Recherche {
  public:
    using Fin = std::function<void(const Trouvaille&)>;

    // Starts looking up `adresse` on the thread-default main context. `fin` is called exactly
    // once, later, from the main loop (an invalid address too), unless the Recherche is
    // destroyed first. `fin` may destroy the Recherche.
    static std::unique_ptr<Recherche> demarrer(const std::string& adresse, Fin fin,
                                               Options options = {});

    // Stops the lookup; `fin` then gets a Trouvaille with annulee set.
    void annuler();
    // Stops everything; `fin` is not called afterwards.
    ~Recherche();

    struct EtatRecherche;

  private:
    explicit Recherche(std::shared_ptr<EtatRecherche> etat);
    std::shared_ptr<EtatRecherche> etat_;
};

} // namespace recherche
