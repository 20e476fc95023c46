// The login to the relay (SMTP AUTH) through GNU SASL: which mechanism to use and each step of
// its exchange. The mechanisms are the library's; this module only chooses among them, feeds
// them the relay's challenges and keeps the password's traces out of memory once it is done.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "outils/secret.h"

struct Gsasl_session;

namespace sasl {

// What clientmail is willing to use, strongest first. SCRAM without channel binding: the
// connection's own TLS already authenticates the relay.
const std::vector<std::string>& mecanismes_connus();

// The first of mecanismes_connus() that the relay offers (names compared without regard to
// case) and the library supports; "" when there is none.
std::string choisir(const std::vector<std::string>& offerts);

// Base64 text produced by the library: may hold the password (PLAIN, LOGIN). Wiped, then freed.
class Sortie {
  public:
    Sortie() = default;
    Sortie(const Sortie&) = delete;
    Sortie& operator=(const Sortie&) = delete;
    ~Sortie() { liberer(); }

    std::string_view texte() const { return {octets_ == nullptr ? "" : octets_, longueur_}; }
    void liberer();
    char** adresse(); // for gsasl_step64: frees what was there first

  private:
    char* octets_ = nullptr;
    std::size_t longueur_ = 0;
    friend class Echange;
};

// One exchange with the relay, from AUTH to 235 or a refusal.
class Echange {
  public:
    enum class Avancement {
        Suite,  // send the answer, the relay will say more
        Fini,   // the mechanism is done on our side (and for SCRAM, the relay proved itself)
        Erreur, // the mechanism cannot go on: cancel with "*"
    };

    Echange() = default;
    Echange(const Echange&) = delete;
    Echange& operator=(const Echange&) = delete;
    ~Echange() { effacer(); }

    // Starts `mecanisme` for `utilisateur`. The password goes to the library and is wiped from
    // `mot_de_passe` whatever happens. False with a French reason in `erreur`.
    bool commencer(const std::string& mecanisme, const std::string& utilisateur,
                   Secret& mot_de_passe, std::string& erreur);

    // The login is to the receiving server (IMAP), not to send: what goes wrong says so.
    void pour_la_reception() { pour_envoyer_ = false; }

    // Whether the mechanism speaks first, so its first answer goes on the AUTH line.
    bool reponse_initiale() const { return client_d_abord_; }

    // One step: `defi` is the relay's base64 challenge ("" for the initial response). The
    // base64 answer is left in `sortie`; `erreur` says why on Erreur.
    Avancement etape(std::string_view defi, Sortie& sortie, std::string& erreur);

    bool fini() const { return fini_; }
    // With a token mechanism: the relay's reason for refusing the token (French), once it has
    // sent one; "" otherwise.
    const std::string& refus_jeton() const { return refus_jeton_; }
    const std::string& mecanisme() const { return mecanisme_; }

    // Wipes the password and what SCRAM derived from it, then ends the library's session.
    void effacer();

  private:
    std::string serveur() const {
        return pour_envoyer_ ? "serveur d'envoi" : "serveur de réception";
    }

    Gsasl_session* session_ = nullptr;
    std::string mecanisme_;
    bool client_d_abord_ = false;
    bool fini_ = false;
    bool pour_envoyer_ = true;
    std::string refus_jeton_;
};

// One step of an exchange taken out of the conversation, to be run where it may take its time
// without holding the window: SCRAM derives its key from the password in as many rounds as the
// relay asks (up to 600 000, most of a second). The transport runs it on a worker thread, tests
// and fuzzing inline. While it runs the step owns the exchange; whoever lets go of the step
// last ends the exchange, wiping what it holds: when the send ended meanwhile, that is the
// worker, as it returns.
class EtapeDifferee {
  public:
    EtapeDifferee(std::unique_ptr<Echange> echange, std::string defi)
        : echange_(std::move(echange)), defi_(std::move(defi)) {}
    EtapeDifferee(const EtapeDifferee&) = delete;
    EtapeDifferee& operator=(const EtapeDifferee&) = delete;

    // Takes the step: once, on any thread, touching nothing but this object.
    void executer();

    // Once executed, back with the conversation: the outcome of Echange::etape, and the
    // exchange, handed back for its next steps.
    Echange::Avancement etat() const { return etat_; }
    const Sortie& sortie() const { return sortie_; }
    const std::string& erreur() const { return erreur_; }
    std::unique_ptr<Echange> rendre() { return std::move(echange_); }

  private:
    std::unique_ptr<Echange> echange_;
    std::string defi_;
    Echange::Avancement etat_ = Echange::Avancement::Erreur;
    Sortie sortie_;
    std::string erreur_;
};

} // namespace sasl
