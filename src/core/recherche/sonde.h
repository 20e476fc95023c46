// "Tester" of the sending server's settings: connects as a send would and drives the SMTP
// conversation in its probe mode (greeting, EHLO, STARTTLS, EHLO, QUIT), says what the server
// offers (encryption, its certificate and the names it is for, the login mechanisms). No
// message, no login, no password ever goes out.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reglages/relais.h"

namespace smtp {
class Session;
} // namespace smtp

namespace recherche {

struct RapportSonde {
    bool joint = false;   // the server answered with its greeting
    std::string erreur;   // French: why the test stopped short; empty when it went through
    bool chiffre = false; // TLS was up for the last EHLO
    bool par_starttls = false;
    std::string version_tls; // "TLS 1.3"
    bool starttls_offert = false;
    bool certificat_verifie = false;
    std::string defauts_certificat;      // French, when it does not verify
    std::vector<std::string> noms;       // the names and addresses the certificate is for
    std::vector<std::string> mecanismes; // AUTH offered over the last EHLO
    // An OAuth 2.0 account: the mechanism its provider's entry names (XOAUTH2, OAUTHBEARER),
    // which the report looks for instead of speaking of passwords. Empty: a password account.
    std::string mecanisme_jeton;
    // The receiving server of the copy in « Envoyés » is tested too, with the login: the
    // report says that nothing secret went to this server, the sending one.
    bool copie_testee = false;
    // The report for the dialog, in French, one finding a line.
    std::string texte(const std::string& hote, guint16 port) const;
};

// What the conversation found, put in the report: whether the server greeted, encryption, what
// its last EHLO offered, and what stopped the test short (the conversation's cause).
void constater(const smtp::Session& session, RapportSonde& rapport);

class Sonde {
  public:
    using Fin = std::function<void(const RapportSonde&)>;
    // Starts on the thread-default main context with parametres' host, port, security and
    // certificates (fichier_ca); for an OAuth 2.0 account, its mecanisme_jeton is looked for.
    // `fin` is called once, later, unless the Sonde is destroyed.
    static std::unique_ptr<Sonde> demarrer(const reglages::Parametres& parametres, Fin fin);
    ~Sonde(); // stops everything; `fin` is not called afterwards

    struct EtatSonde;

  private:
    explicit Sonde(std::shared_ptr<EtatSonde> etat);
    std::shared_ptr<EtatSonde> etat_;
};

} // namespace recherche
