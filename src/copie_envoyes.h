// The copy of a sent message in the account's folder of sent messages: started once the success
// has been shown, run off the main loop, its outcome told on the status bar. Its failure never
// makes the send one: the record of sent messages holds the message.
#pragma once

#include <string>

#include "envoyes/maildir.h"
#include "envoyes/reglages_copie.h"
#include "outils/secret.h"
#include "reglages/relais.h"

// Starts the copy `decision` asks for (nothing when it asks for none; its reason, if any, goes
// to the status bar). `secret` is the sending login's password or token; `message` the
// message's file in the record of sent messages, which the copy reads a block at a time;
// `envoi` the settings the message was sent with. A token the receiving server refuses is
// renewed once by the account (without a window: a sign-in it needs is told, for "Réessayer la
// copie"). `reessai`: the person asked for the copy again; the folder is searched once before.
void CopierDansEnvoyes(const envoyes::Decision& decision, Secret secret,
                       const envoyes::MessageGarde& message, const reglages::Parametres& envoi,
                       bool reessai = false);

// The copy of `message` waits for its login (noted for the record's window as under way), or
// will not be made, for `cause` (French, to follow "…n'a pas pu être faite : "): told on the
// status bar and noted.
void CopieEnAttente(const envoyes::MessageGarde& message);
void CopieNonFaite(const envoyes::MessageGarde& message, const std::string& cause);

// "Réessayer la copie" of the window "Messages envoyés…": the recorded message `chemin`,
// looked for first in case it got there, with the sending password of this run or the
// keyring's; for an OAuth 2.0 account, with its token as a send gets it (the sign-in window
// when the person has to sign in again). `fin` is told once it is started or could not be
// (the status bar says why).
void ReessayerCopie(const std::string& chemin, void (*fin)());

// Called each time a copy ends (nullptr: nothing), once the status bar has told it.
void SurFinCopie(void (*rappel)());

// Tests only: the wait between two searches for a message already there (5 s in the program).
void ReglerIntervalleRecherches(unsigned ms);

// A copy is being made (said in the quit confirmation); that of the message `message_id`.
bool CopieEnCours();
bool CopieEnCoursDe(const std::string& message_id);

// Why a copy under way when the program ended was not made.
extern const char kCopieInterrompue[];

// Stops the copies being made, before the program ends; each is noted as not made, so that it
// may be tried again.
void AbandonnerCopies();
