// "Tester" of the "Serveur d'envoi" dialog: the sending server probed as a send would reach it
// (recherche::Sonde: no login, nothing sent), and, when a copy in « Envoyés » is to be made
// with these settings, its receiving server logged in to and its folder found, nothing
// written (the IMAP conversation's probe mode, on a worker thread), with the password or token
// a send would use, never shown. One report, each server in its own part.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "envoyes/reglages_copie.h"
#include "reglages/relais.h"

class TestServeur {
  public:
    using Fin = std::function<void(const std::string& rapport)>;

    // `envoi`: the sending settings as the dialog shows them (an OAuth 2.0 account names its
    // provider's group in oauth2_fournisseur); `copie`: its fields of the copy. `fin` is called
    // once, later, from the main loop, with the whole report, unless the TestServeur is
    // destroyed first, which stops both probes.
    static std::unique_ptr<TestServeur> demarrer(const reglages::Parametres& envoi,
                                                 const envoyes::ReglagesCopie& copie, Fin fin);
    ~TestServeur();
    TestServeur(const TestServeur&) = delete;
    TestServeur& operator=(const TestServeur&) = delete;

    // What is being tested, said while it runs: "Test de « smtp… », port 587…".
    const std::string& annonce() const;

    struct Etat;

  private:
    explicit TestServeur(std::shared_ptr<Etat> etat);
    std::shared_ptr<Etat> etat_;
};
