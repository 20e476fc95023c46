// The copy of a sent message in the account's folder of sent messages: started once the success
// has been shown, run off the main loop, its outcome told on the status bar. Its failure never
// makes the send one: the record of sent messages holds the message.
#pragma once

#include <string>

#include "envoyes/reglages_copie.h"
#include "secret.h"

// Starts the copy `decision` asks for (nothing when it asks for none; its reason, if any, goes
// to the status bar). `secret` is the sending login's password or token.
void CopierDansEnvoyes(const envoyes::Decision& decision, Secret secret, std::string message);

// A copy is being made (said in the quit confirmation).
bool CopieEnCours();

// Stops the copies being made, before the program ends.
void AbandonnerCopies();
