// The user's e-mail address, kept between runs as the one line of usr.txt. No GTK.
#pragma once

#include <string>

namespace reglages {

// The settings file, by relative name: it lives in the working directory.
inline constexpr const char* kFichier = "usr.txt";

struct Lecture {
    // The first line without its line end (LF or CR LF), cut at the first CR or LF, with any
    // byte that is not valid UTF-8 dropped: fit for the e-mail field.
    std::string adresse;
    // The bytes read, exactly: at most 127 of them, the line end included when it fits.
    // Empty for a missing, unreadable or empty file.
    std::string brut;
};

// Reads the first line of `chemin` (at most 127 bytes; the rest of a longer line is dropped,
// later lines are ignored), writes those bytes unchanged to standard output and flushes it.
// A missing or unreadable file, or anything but a regular file (a FIFO, a device, a directory),
// gives an empty address and echoes nothing; the load never waits for a writer.
Lecture lire_adresse(const std::string& chemin = kFichier);

// The address of lire_adresse, without the echo that belongs to the quick configuration's
// opening: for the sender, and the relay dialog's pre-filling.
std::string adresse_enregistree(const std::string& chemin = kFichier);

// Replaces `chemin` with one line: `adresse` up to its first CR or LF, then "\n". The line is
// written to a new file beside it, synced and renamed over the old one (GLib's
// g_file_set_contents_full), so a failure or a crash leaves the previous file whole. Keeps the
// old file's mode (0644 for a new file, whatever the umask).
// Returns false with the system's reason in `erreur` when the address could not be stored.
bool enregistrer_adresse(const std::string& adresse, std::string& erreur,
                         const std::string& chemin = kFichier);

} // namespace reglages
