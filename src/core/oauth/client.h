// Signing in to a mail provider with OAuth 2.0, for relays that take a token instead of a
// password (Microsoft's, Google's): the authorization code with PKCE through the system
// browser and a loopback listener (RFC 7636, RFC 8252), the device grant for a machine without
// a browser (RFC 8628), and the refresh of an access token. Everything is asynchronous on the
// GLib main loop, over verified HTTPS (libsoup), bounded in time and size. Opening the browser
// is the caller's: the windows do it without blocking, the tests with a stand-in.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fournisseurs/table.h"
#include "outils/operation.h"
#include "outils/secret.h"

namespace oauth {

struct ReglagesClient {
    fournisseurs::Oauth fournisseur; // from the providers table
    std::string client_id;
    std::string client_secret;   // "" for a public client
    std::string utilisateur;     // the address signing in, offered to the provider as a hint
    std::string fichier_ca;      // PEM file of the only authorities trusted for HTTPS; "": system's
    guint delai_http_ms = 30000; // each HTTPS exchange, whole
    guint delai_navigateur_s = 5 * 60; // the loopback listener, waiting for the browser
    std::size_t taille_max_reponse = std::size_t{64} * 1024;
};

// The tokens of one account. The access token lives only in memory.
struct Jetons {
    Secret acces;
    gint64 expiration_us = 0; // on g_get_monotonic_time()'s clock
    Secret rafraichissement;  // empty when the provider sent none (keep the one there was)
    std::string portee;       // granted: the token endpoint's `scope`, "" when it said none
};

// An access token is renewed before it is used when it expires within this delay.
constexpr gint64 kMargeRafraichissementUs = gint64{60} * G_USEC_PER_SEC;
bool a_rafraichir(const Jetons& jetons, gint64 maintenant_us);

// An access token goes into a command line to the relay: one holding a CR, an LF, another
// control byte or a byte beyond ASCII is refused where it arrives (the provider's answer, the
// desktop's accounts), with a French sentence: "Le jeton d'accès " + `origine` + " contient…",
// `origine` naming the provider ("donné par Microsoft").
bool jeton_acceptable(const Secret& jeton, const std::string& origine, std::string& raison);

// A lifetime the provider or the desktop gives (expires_in, in seconds) taken as at most a
// day, and never below 0: a huge one would overflow the clock's arithmetic, and count as
// expired at once.
constexpr gint64 kDureeMaxS = 24 * 60 * 60;
gint64 duree_bornee(gint64 secondes);

enum class IssueJetons {
    Succes,
    Annule,                // the person gave up
    ReconnexionNecessaire, // invalid_grant: the refresh token is dead, sign in again
    Refus,                 // the provider or the person refused; the cause says why
    DelaiDepasse,          // no answer in time (the browser, or an HTTPS exchange)
    Reseau,                // the provider could not be reached, or its certificate is not valid
    ReponseInvalide,       // the provider's answer could not be read
    SansClient,            // no client is registered for the program's own sign-in
};

struct BilanJetons {
    IssueJetons issue = IssueJetons::Succes;
    std::string cause; // French, a whole sentence
};

// Called once, later from the main loop, unless the handle is destroyed first (it may destroy
// its handle). The tokens are empty unless the issue is Succes.
using Fin = std::function<void(const BilanJetons&, Jetons)>;

// Tests only: the authorities trusted for HTTPS by the exchanges whose ReglagesClient name none
// (reglages.fichier_ca); "" gives back the system's. The program's build for the tests sets
// it from CLIENTMAIL_TEST_CA; the program itself never does.
void autorites_https_de_test(const std::string& fichier_ca);

// PKCE (RFC 7636): a fresh random verifier, and its S256 challenge.
// "" when the system's random source fails (errno says why): no sign-in starts then.
std::string verificateur_pkce();
std::string defi_pkce(const std::string& verificateur);
// A fresh random `state`; "" as verificateur_pkce().
std::string etat_aleatoire();

// The authorization endpoint's address for this sign-in.
std::string url_autorisation(const ReglagesClient& reglages, const std::string& redirection,
                             const std::string& etat, const std::string& defi);

// A provider's error answer (RFC 6749 5.2: {"error": ..., "error_description": ...}) as the
// French sentence shown to the person; `code` gets the error code ("" when there is none).
std::string cause_erreur(const std::string& fournisseur, std::string_view corps, guint statut_http,
                         std::string& code);

// The token endpoint's successful answer (RFC 6749 5.1) read: a bearer access token fit for
// the relay (jeton_acceptable), its lifetime bounded (duree_bornee), the refresh token and the
// scope when given. False, the tokens empty, with the French cause in `echec` otherwise.
bool lire_jetons(const std::string& fournisseur, std::string_view corps, Jetons& jetons,
                 BilanJetons& echec);

// A new access token (and, most providers rotating them, a new refresh token) for the refresh
// token given.
std::unique_ptr<outils::Operation> rafraichir(const ReglagesClient& reglages,
                                              const Secret& rafraichissement, Fin fin);

// The sign-in through the browser: a listener on 127.0.0.1 and a free port, then `ouvrir`
// (from inside demarrer) with the address for the browser. The listener takes one answer,
// from this machine and for its own address, whose state matches; it closes after that or
// after delai_navigateur_s. The code is then exchanged for the tokens.
class Connexion {
  public:
    using Ouvrir = std::function<void(const std::string& url)>;
    // nullptr with a French reason in `erreur` when no listener could be opened.
    static std::unique_ptr<Connexion> demarrer(const ReglagesClient& reglages, Ouvrir ouvrir,
                                               Fin fin, std::string& erreur);
    ~Connexion();
    Connexion(const Connexion&) = delete;
    Connexion& operator=(const Connexion&) = delete;

    // The address the browser was sent to, for the person to copy when no browser opens.
    const std::string& url() const;
    // Fin reports Annule.
    void annuler();

    struct EtatConnexion;

  private:
    explicit Connexion(std::shared_ptr<EtatConnexion> etat) : etat_(std::move(etat)) {}
    std::shared_ptr<EtatConnexion> etat_;
};

// What the person types on another device, for the device grant.
struct CodeAppareil {
    std::string code;             // user_code
    std::string adresse;          // verification_uri
    std::string adresse_complete; // verification_uri_complete, "" when not given
    guint duree_s = 0;
};

// The device grant: `afficher` once the code is known, then the provider is asked at its
// pace until the person has approved, refused, or the code expired.
class ConnexionAppareil {
  public:
    using Afficher = std::function<void(const CodeAppareil&)>;
    static std::unique_ptr<ConnexionAppareil> demarrer(const ReglagesClient& reglages,
                                                       Afficher afficher, Fin fin);
    ~ConnexionAppareil();
    ConnexionAppareil(const ConnexionAppareil&) = delete;
    ConnexionAppareil& operator=(const ConnexionAppareil&) = delete;
    void annuler();

    struct EtatAppareil;

  private:
    explicit ConnexionAppareil(std::shared_ptr<EtatAppareil> etat) : etat_(std::move(etat)) {}
    std::shared_ptr<EtatAppareil> etat_;
};

} // namespace oauth
