// What the record of sent messages holds, read back for the window "Messages envoyés…": each
// message's date, recipient and subject, and what became of its copy in the provider's folder
// of sent messages (kept apart, by Message-ID, in the user's state folder).
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "message/saisie.h"

namespace envoyes {

enum class EtatCopie {
    Aucune,      // none was made nor asked for
    Fournisseur, // the provider files its own
    EnCours,
    Faite,
    Echec,
};

struct Envoye {
    std::string chemin; // the file in the record
    std::time_t date = 0;
    std::string destinataire, objet, message_id; // decoded, made safe to show
    EtatCopie etat = EtatCopie::Aucune;
    std::string detail;     // the folder when Faite, the cause when Echec
    long long ecrit_ns = 0; // when the record was written
};

// $XDG_STATE_HOME/clientmail/copies-envoyes.ini: what became of each copy.
std::string fichier_etats_par_defaut();

// The messages of the record `dossier`, newest first, with their copies' states from
// `fichier_etats`. A file that does not read as a message is left out. Only each file's header
// is read (at most its first 64 KiB): `octets_lus`, when given, gets how many bytes were read
// in all. Stops early, with what it has, once `annulation` is cancelled.
std::vector<Envoye> lire(const std::string& dossier, const std::string& fichier_etats,
                         std::uint64_t* octets_lus = nullptr, GCancellable* annulation = nullptr);

// lire() in a worker thread: `fin` gets the list on the main loop, never once `annulation`
// (which may be null) is cancelled.
void lire_en_fond(std::string dossier, std::string fichier_etats, GCancellable* annulation,
                  std::function<void(std::vector<Envoye>)> fin);

// Notes what became of the copy of `message_id` (atomically; an entry per message).
void noter(const std::string& fichier_etats, const std::string& message_id, EtatCopie etat,
           const std::string& detail);

// The recipient, subject and text of a recorded message, decoded, the text with the line
// feeds the composer holds and without the line end and empty line the message adds: what
// "Réutiliser" puts back in the composer (of a message with files attached, its text part).
// False when it cannot be read.
bool brouillon_de(const std::string& chemin, message::Champs& brouillon);

// brouillon_de() in a worker thread (the message may be tens of MiB): `fin` gets the fields on
// the main loop (nullopt when it cannot be read), never once `annulation` is cancelled.
void brouillon_en_fond(std::string chemin, GCancellable* annulation,
                       std::function<void(std::optional<message::Champs>)> fin);

// The bytes of a recorded message.
bool lire_message(const std::string& chemin, std::string& octets);

// The Message-ID of a recorded message, read from its header alone ("" when it has none).
// False when the file cannot be read.
bool message_id_de(const std::string& chemin, std::string& message_id);

} // namespace envoyes
