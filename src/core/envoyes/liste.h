// What the record of sent messages holds, read back for the window "Messages envoyés…": each
// message's date, recipient and subject, and what became of its copy in the provider's folder
// of sent messages (kept apart, by Message-ID, in the user's state folder).
#pragma once

#include <ctime>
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
// `fichier_etats`. A file that does not read as a message is left out.
std::vector<Envoye> lire(const std::string& dossier, const std::string& fichier_etats);

// Notes what became of the copy of `message_id` (atomically; an entry per message).
void noter(const std::string& fichier_etats, const std::string& message_id, EtatCopie etat,
           const std::string& detail);

// The recipient, subject and text of a recorded message, decoded, the text with the line
// feeds the composer holds and without the line end and empty line the message adds: what
// "Réutiliser" puts back in the composer. False when it cannot be read.
bool brouillon_de(const std::string& chemin, message::Champs& brouillon);

// The bytes of a recorded message.
bool lire_message(const std::string& chemin, std::string& octets);

// The Message-ID of a recorded message, read from its header alone ("" when it has none).
// False when the file cannot be read.
bool message_id_de(const std::string& chemin, std::string& message_id);

} // namespace envoyes
