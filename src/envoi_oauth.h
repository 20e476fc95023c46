// An OAuth 2.0 account for the send button and the copy in Envoyés: its settings found from
// relais.conf and the providers file (the account itself is the run's, oauth::compte_du_run),
// its access token asked by one of them at a time, and the sign-in window when the person has
// to sign in.
#pragma once

#include <functional>
#include <string>

#include "oauth/compte.h"
#include "reglages/relais.h"

namespace envoi_oauth {

// The account these settings name, made at its first use and kept for the run (by
// oauth::compte_du_run); its provider's mechanism goes into `parametres`. nullptr with a French
// reason when the provider or its client is unusable.
oauth::Compte* compte(reglages::Parametres& parametres, std::string& erreur);

// The account's access token, as oauth::Compte::obtenir gives it; but a request made while
// another is under way (a send, and the copy of the one before) waits for it to be answered,
// instead of taking the account's answer from it. `attente` and `besoin` as for
// oauth::Compte::obtenir.
void obtenir(oauth::Compte& compte, oauth::Compte::FinAcces fin,
             trousseau::SuiviInvite attente = nullptr, oauth::Besoin besoin = {});

// The window "Connexion à <fournisseur>", then the tokens given to the account. `raison` says
// why the person signs in again ("" the first time); `prendre_focus` as for ConnexionOAuth.
// `non_gardee` is called, maybe after this returns, when the keyring could not keep the
// sign-in (it then lasts for this run only), with why in French: the keyring's reason and
// what it means for the person, to follow "… n'a pas été enregistrée dans le trousseau : ".
oauth::BilanJetons connecter(oauth::Compte& compte, const std::string& raison, bool prendre_focus,
                             std::function<void(const std::string& pourquoi)> non_gardee);

// Every token of the run wiped (the program quits).
void oublier_tout();

} // namespace envoi_oauth
