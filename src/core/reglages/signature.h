// The signature added to each new message: its file and its place in the body. No GTK.
#pragma once

#include <string>
#include <string_view>

namespace reglages {

// Longest signature file read; a larger one is not a signature.
constexpr std::size_t kTailleMaxSignature = std::size_t{64} * 1024;

// $XDG_CONFIG_HOME/clientmail/signature.txt.
std::string chemin_signature();

// The signature as kept: line ends "\n", no white space at its end, no leading "-- " line (the
// body puts its own).
std::string normaliser_signature(std::string_view texte);

// Reads the signature; a missing file is an empty signature. False with a French reason when
// the file cannot be read, is too large or is not UTF-8.
bool lire_signature(const std::string& chemin, std::string& signature, std::string& raison);
// Writes it (normalised) in one step, mode 0600, the folder made 0700 if needed. False with a
// French reason when it failed; the previous file is then whole.
bool ecrire_signature(const std::string& chemin, std::string_view signature, std::string& raison);

// What goes after the body: "\n-- \n" and the signature; "" for an empty signature.
std::string bloc_signature(const std::string& signature);
// Whether the body already has the signature line "-- " on a line of its own.
bool a_une_signature(std::string_view corps);
// The body with the signature after it, unless it has one already: never twice.
std::string avec_signature(std::string corps, const std::string& signature);

} // namespace reglages
