// The access token of an OAuth 2.0 account for the copy in « Envoyés »: asked of the run's
// account as sending asks it (in memory, else renewed off the main loop with the keyring's
// refresh token), renewed once when the receiving server refused it, and, for a copy the person
// asked for, the sign-in window of sending when they have to sign in again.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>

#include "oauth/client.h"
#include "oauth/compte.h"
#include "outils/secret.h"
#include "reglages/relais.h"

class JetonCopie {
  public:
    // `envoi`: the sending settings the account is found from. `connexion_permise`: the person
    // asked for this copy ("Réessayer la copie"), so a sign-in may be asked of them; a copy
    // after a send whose token is refused brings up no window, it says how to sign in again.
    // `besoin`: what the copy needs of the sign-in beyond sending (oauth::Compte::obtenir).
    JetonCopie(reglages::Parametres envoi, bool connexion_permise, oauth::Besoin besoin);
    ~JetonCopie();
    JetonCopie(const JetonCopie&) = delete;
    JetonCopie& operator=(const JetonCopie&) = delete;

    // Called once, later from the main loop, unless the JetonCopie is destroyed first (it may
    // destroy it): the token, or none and why, in French.
    using Fin = std::function<void(Secret jeton, const std::string& echec)>;
    void obtenir(Fin fin);

    // The server refused the token: the account is told, and a new one comes to `fin` as from
    // obtenir(). False, and nothing done, once a token was renewed so already.
    bool renouveler(Fin fin);

  private:
    void demander();
    void sur_acces(const oauth::BilanJetons& r, Secret jeton);
    // The sign-in window, once at a time for all copies.
    void connecter();
    void apres_connexion(const oauth::BilanJetons& r, const std::string& fournisseur);
    static std::vector<JetonCopie*>& en_attente();
    static bool connexion_ouverte;
    void echouer(); // with echec_
    // `etape` from the main loop, once what runs now has returned.
    void differer(void (JetonCopie::*etape)());
    void finir(Secret jeton, std::string echec);

    reglages::Parametres envoi_;
    bool connexion_permise_;
    oauth::Besoin besoin_;
    bool renouvele_ = false;
    bool connecte_ = false; // signed in once: a second refusal is told
    Fin fin_;
    std::string raison_connexion_; // why the person signs in again
    std::string echec_;            // the account could not be found: told from the main loop
    guint source_ = 0;
    void (JetonCopie::*etape_)() = nullptr;
    // Expires with the object: the account may answer after it went.
    std::shared_ptr<char> vie_ = std::make_shared<char>();
};
