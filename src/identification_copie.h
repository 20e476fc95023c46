// The login of the copy in Envoyés when sending's does not serve as it is: a receiving login set
// apart has a password of its own (typed during this run, kept in the keyring under an entry of
// its own, or asked in the password window), and an OAuth 2.0 account whose sign-in was not
// granted what the copy needs signs in again, its window saying why. The person is asked once
// the send's outcome has been told: when no other window is up and no send is under way.
#pragma once

#include <string>

#include "envoyes/maildir.h"
#include "envoyes/reglages_copie.h"
#include "imap/etapes.h"
#include "outils/secret.h"
#include "reglages/relais.h"

// After a send with `envoi`'s settings, accepted by the relay: the copy `decision` asks for of
// `message`, with the send's `secret` (its password or access token) when it serves, otherwise
// once the copy's own login is found.
void CopierApresEnvoi(const envoyes::Decision& decision, const reglages::Parametres& envoi,
                      Secret secret, envoyes::MessageGarde message);

// "Réessayer la copie" with a receiving login set apart: its password from this run or the
// keyring, else asked at once, over the window the person is in.
void ReessayerAvecSonMotDePasse(const envoyes::Decision& decision, envoyes::MessageGarde message);

// The receiving server refused the login set apart of `compte`: its password is asked at the
// next copy, whatever the keyring holds (which stays as it is, and sending's entry too).
// Returns `cause` with what happens next, for the person.
std::string MotDePasseCopieRefuse(const imap::Compte& compte, const std::string& cause);

// A copy waits for its login (the keyring, the person); that of the message `message_id`.
bool IdentificationEnAttente();
bool IdentificationEnAttenteDe(const std::string& message_id);

// The copies waiting for their login dropped (each noted as not made, to be tried again), the
// receiving passwords of this run wiped.
void AbandonnerIdentifications();
