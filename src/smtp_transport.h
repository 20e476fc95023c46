// One SMTP conversation with the relay, asynchronous on the GLib main loop.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <string>

#include "message.h"

namespace smtp {

struct Parametres {
    std::string hote = "127.0.0.1";
    guint16 port = 25;
    std::string expediteur;
    std::string ehlo_ident; // dotted IPv4, sent as the address literal "[a.b.c.d]"
    guint delai_connexion_ms = 20000;
    guint delai_reponse_ms = 60000;
    // Not empty when the relay or sender settings are malformed: every send then fails at
    // once with Issue::RelaisMalConfigure and this text as its cause.
    std::string erreur_config;
};

enum class Issue {
    Succes,              // the relay answered 250 to the end of data
    ConnexionImpossible, // could not connect (cause carries the system's reason)
    DelaiDepasse,        // connect or reply time-out (cause names the step)
    Refus,               // the relay refused (cause carries its reply line)
    ReponseInvalide,     // a reply that is not SMTP
    ConnexionPerdue,     // the relay closed the connection early
    SaisieInvalide,      // the recipient or subject was refused before connecting
    RelaisMalConfigure,
    TropVolumineux, // larger than the relay's SIZE
    Annule,         // "Envoi annulé"
};

struct Resultat {
    Issue issue = Issue::Succes;
    std::string cause; // French, shown as the failure dialog's secondary text
};

class Envoi {
  public:
    using Progression = std::function<void(double)>; // share of the message written, 0 to 1
    using Fin = std::function<void(const Resultat&)>;

    // Starts the conversation on the thread-default main context. `fin` is called exactly once,
    // always later from the main loop (never from inside demarrer), unless the Envoi is destroyed
    // first. `fin` may destroy the Envoi.
    static std::unique_ptr<Envoi> demarrer(const Parametres& parametres, mail::Brouillon brouillon,
                                           Progression progression, Fin fin);

    // Stops the conversation; `fin` then reports Issue::Annule with the cause "Envoi annulé".
    void annuler();

    // Closes the connection and stops everything; `fin` is not called afterwards.
    ~Envoi();

    struct Etat;

  private:
    explicit Envoi(std::shared_ptr<Etat> etat);
    std::shared_ptr<Etat> etat_;
};

} // namespace smtp
