// The user's e-mail address, kept between runs as the one line of usr.txt. No GTK.
#pragma once

#include <cstddef>
#include <string>

namespace reglages {

// The settings file, by relative name: it lives in the working directory.
inline constexpr const char* kFichier = "usr.txt";

// The e-mail field's limit, in characters.
inline constexpr std::size_t kLongueurChamp = 50;

struct Lecture {
    // The first line without its line end (LF or CR LF), cut at the first CR or LF, without a
    // leading byte-order mark, with any byte that is not valid UTF-8 (a NUL too) dropped: fit
    // for the e-mail field.
    std::string adresse;
    // The bytes read, exactly: at most 127 of them, the line end included when it fits.
    // Empty for a missing, unreadable or empty file.
    std::string brut;
    // The first line as read, when it is whole (not cut at 127 bytes, no byte dropped, within
    // the field's 50 characters) and a valid address: the sender. Empty otherwise.
    std::string expediteur;
    // `adresse` is not the line as read: bytes were dropped or the line was cut, at 127 bytes
    // or (in the field) at 50 characters. Such a text is never the sender, and is not written
    // back unless the person changes it.
    bool alteree = false;
    // Why a first line that is not empty is not the sender, as a sentence; empty when it is.
    std::string raison;
};

// Reads the first line of `chemin` (at most 127 bytes; the rest of a longer line is dropped,
// later lines are ignored), writes those bytes unchanged to standard output and flushes it.
// A missing or unreadable file, or anything but a regular file (a FIFO, a device, a directory),
// gives an empty address and echoes nothing; the load never waits for a writer.
Lecture lire_adresse(const std::string& chemin = kFichier);

// The same reading without the echo that belongs to the quick configuration's opening.
Lecture examiner_adresse(const std::string& chemin = kFichier);

// The sender usr.txt gives (Lecture::expediteur), without the echo: for the send, and the
// relay dialog's pre-filling.
std::string adresse_enregistree(const std::string& chemin = kFichier);

// Replaces `chemin` with one line: `adresse` up to its first CR or LF, then "\n". The line is
// written to a new file beside it, synced and renamed over the old one (GLib's
// g_file_set_contents_full), so a failure or a crash leaves the previous file whole. Keeps the
// old file's mode (0644 for a new file, whatever the umask). A symbolic link is written
// through: its target is replaced, in its own folder, and the link stays.
// Returns false with the system's reason in `erreur` when the address could not be stored.
bool enregistrer_adresse(const std::string& adresse, std::string& erreur,
                         const std::string& chemin = kFichier);

} // namespace reglages
