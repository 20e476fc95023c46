// "Tester" of the sending server's settings: connects as a send would, says what the server
// offers (encryption, its certificate and the names it is for, the login mechanisms), and
// leaves with QUIT. No message, no login, no password ever goes out.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reglages/relais.h"
#include "smtp/politique.h"
#include "smtp/reponses.h"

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
    // The report for the dialog, in French, one finding a line.
    std::string texte(const std::string& hote, guint16 port) const;
};

// The conversation of the test, apart from the network: fed the server's replies, it says
// what to write next.
class ConversationSonde {
  public:
    enum class Action { Lire, Ecrire, ChiffrerTls, Terminer };

    // The policy a send to the same server would follow (decider_politique).
    ConversationSonde(std::string ehlo_ident, const smtp::Politique& politique);

    void recevoir(const smtp::Reponse& reponse);
    void tls_etabli();
    void echec(const std::string& cause); // French, a whole sentence

    Action action() const { return action_; }
    const std::string& a_ecrire() const { return commande_; }
    RapportSonde& rapport() { return rapport_; }
    const smtp::Politique& politique() const { return politique_; }

  private:
    enum class Etape { Accueil, Ehlo, StartTls, Quit, Fini };
    void ecrire(std::string commande, Etape etape);
    void apres_ehlo(const smtp::Reponse& reponse);

    std::string ehlo_ident_;
    smtp::Politique politique_;
    Etape etape_ = Etape::Accueil;
    Action action_ = Action::Lire;
    std::string commande_;
    RapportSonde rapport_;
};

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
