// The program's own folders (drafts, settings) kept for the person alone. No GTK.
#pragma once

#include <string>

namespace outils {

// Creates `dossier` (and its parents) mode 0700 if missing; an existing one of the person's
// that lets others in (a looser mode left by an older version, an umask, a copy) is tightened to
// 0700. A symbolic link there is used as it is and left alone, and so is the working
// directory, which is the person's, never the program's. False with the system's reason when
// the folder cannot be had.
bool dossier_prive(const std::string& dossier, std::string& raison);

// Only the tightening, of a folder that exists: nothing is created.
void resserrer_dossier(const std::string& dossier);

// $XDG_CONFIG_HOME/clientmail, where relais.conf lives.
std::string dossier_reglages();

} // namespace outils
