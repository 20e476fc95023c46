// The local record of sent messages: every message the relay accepted, exactly the bytes sent,
// one file each in a Maildir that any mail reader opens ($XDG_DATA_HOME/clientmail/envoyes).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace envoyes {

// $XDG_DATA_HOME/clientmail/envoyes (~/.local/share/clientmail/envoyes by default).
std::string dossier_par_defaut();

// Writes `message` as one message of the Maildir `dossier`, made as needed with its tmp/,
// new/ and cur/ (mode 0700): written in tmp/ (mode 0600) and flushed to disk, then moved into
// cur/ flagged as seen (":2,S"), so that no reader ever sees part of it. Returns the file's
// path, or "" with the French reason in `erreur`.
std::string enregistrer(const std::string& dossier, std::string_view message, std::string& erreur);

// The same on a worker thread; `fin` is called from the thread-default main loop with the
// path, or "" and the reason.
using Fin = std::function<void(const std::string& chemin, const std::string& erreur)>;
void enregistrer_en_fond(std::string dossier, std::string message, Fin fin);

} // namespace envoyes
