// The transport: one SMTP conversation with the relay, asynchronous on the GLib main loop. It
// owns the socket, TLS, the time-outs and the writing in pieces; what to say is the Session's.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "message/redaction.h"
#include "reglages/relais.h"
#include "outils/secret.h"
#include "smtp/etapes.h"

namespace transport {

class Envoi {
  public:
    using Progression = std::function<void(double)>; // share of the message written, 0 to 1
    using Fin = std::function<void(const smtp::Resultat&)>;
    using Suivi = std::function<void(smtp::Etape)>; // the step the conversation has reached

    // Starts the conversation on the thread-default main context. `fin` is called exactly once,
    // always later from the main loop (never from inside demarrer), unless the Envoi is destroyed
    // first. `fin` may destroy the Envoi.
    // `mot_de_passe` is the relay login's password when parametres.utilisateur is set; it is
    // wiped once the conversation no longer needs it.
    static std::unique_ptr<Envoi> demarrer(const reglages::Parametres& parametres,
                                           Secret mot_de_passe, message::Champs champs,
                                           Progression progression, Fin fin);
    // The same with the fields checked once for the send (the flow asks for a password only
    // when the Saisie is valide()): its verdict is not taken again.
    static std::unique_ptr<Envoi> demarrer(const reglages::Parametres& parametres,
                                           Secret mot_de_passe, message::Saisie saisie,
                                           Progression progression, Fin fin);
    // Without a login.
    static std::unique_ptr<Envoi> demarrer(const reglages::Parametres& parametres,
                                           message::Champs champs, Progression progression,
                                           Fin fin);

    // From now on `suivi` is told each step the conversation reaches, from the main loop. It
    // may destroy the Envoi.
    void suivre(Suivi suivi);

    // Started without the password (the person has not typed it yet): the conversation goes as
    // far as the login, the server known (connected, encrypted as the policy wants, its EHLO
    // read), then calls `demande` from the main loop and waits, reading nothing and with no
    // time-out, for fournir_secret(). Call right after demarrer.
    using Demande = std::function<void()>;
    void demander_secret(Demande demande);
    void fournir_secret(Secret mot_de_passe);
    // Hands the message to `copie` as it is written, a piece at a time on the main loop (call
    // before the main loop runs again): the bytes the relay delivers, for the record of sent
    // messages. copie_complete() once the relay accepted it and `copie` had all of it.
    void garder_copie(std::function<void(std::string_view)> copie);
    bool copie_complete() const;

    // What the relay announced in its EHLO reply (nothing before it).
    const message::Capacites& capacites() const;

    // Stops the conversation; `fin` then reports its outcome. That is Issue::Annule with the
    // cause "Envoi annulé", except during the QUIT that follows the relay's verdict: the
    // relay's acceptance (or refusal) of the message stands then, and is what `fin` reports.
    void annuler();

    // Closes the connection and stops everything; `fin` is not called afterwards.
    ~Envoi();

    struct EtatEnvoi;

  private:
    explicit Envoi(std::shared_ptr<EtatEnvoi> etat);
    std::shared_ptr<EtatEnvoi> etat_;
};

} // namespace transport
