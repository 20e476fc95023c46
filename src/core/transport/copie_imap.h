// The transport of the IMAP conversation: one connection to the receiving server, run on a
// worker thread with GIO's sockets and TLS, a time-out on every wait; what to say is the
// imap::Session's. The outcome comes back on the main loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "imap/etapes.h"
#include "outils/secret.h"

namespace transport {

struct ReglagesImap {
    imap::Compte compte;
    std::string fichier_ca; // PEM file of the only authorities trusted; empty: the system's
    unsigned delai_connexion_ms = 20000;
    unsigned delai_reponse_ms = 60000;
    unsigned recherches = 3;       // ChercherPuisAjouter: searches for the Message-ID
    unsigned intervalle_ms = 5000; // apart
};

class CopieImap {
  public:
    using Fin = std::function<void(const imap::Resultat&)>;

    // Starts the conversation on a worker thread. `fin` is called exactly once, later, from the
    // thread-default main loop of the caller, unless the CopieImap is destroyed first. The
    // secret (password or access token) is wiped once the login no longer needs it.
    // `fichier`: the message as sent, in the record of sent messages; the worker reads it a
    // block at a time as APPEND's literal (its size, when opened, is the literal's), so it is
    // never whole in memory. Empty for Mode::Sonder, which writes no message.
    static std::unique_ptr<CopieImap> demarrer(const ReglagesImap& reglages, Secret secret,
                                               imap::Mode mode, std::string fichier,
                                               std::string message_id, Fin fin);

    // Stops the conversation; `fin` then reports Issue::Annule (or the outcome, when the
    // server had already answered APPEND).
    void annuler();
    bool terminee() const;

    // Closes the connection; `fin` is not called afterwards.
    ~CopieImap();

    struct Etat;

  private:
    explicit CopieImap(std::shared_ptr<Etat> etat);
    std::shared_ptr<Etat> etat_;
};

} // namespace transport
