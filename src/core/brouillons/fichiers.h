// Drafts: what the composer holds, kept on disk while the person types, so that a crash, a kill
// or a power cut loses nothing. No GTK.
//
// Each running program owns one draft, "<id>.brouillon", beside a lock file "<id>.verrou" that it
// holds locked (flock) for as long as it runs: a draft whose lock can be taken belongs to a
// program that is gone. A draft that cannot be read is set aside as "<id>.illisible" (never
// deleted) and never restored.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "message/redaction.h"

namespace brouillons {

// $XDG_STATE_HOME/clientmail, or ~/.local/state/clientmail.
std::string dossier_par_defaut();

// A draft: the fields as typed, and the files attached.
struct Brouillon : message::Champs {
    Brouillon() = default;
    // Implicit: the fields alone are a draft with nothing attached.
    Brouillon(message::Champs champs, std::vector<std::string> joints = {})
        : message::Champs(std::move(champs)), pieces(std::move(joints)) {}
    // The attached files' paths as the system names them: any bytes but NUL (not necessarily
    // UTF-8), none empty.
    std::vector<std::string> pieces;
};

// The file's text, a key file, and back. `lire` fails, with a reason, on anything that is not a
// draft written by `ecrire` (damaged, cut short, not UTF-8, a later version). A draft without
// attachments is written as before they were kept; the attachments' key is one that a reader
// of that time ignores, so a draft written here still gives it the text.
std::string ecrire(const Brouillon& brouillon);
std::optional<Brouillon> lire(const std::string& donnees, std::string& raison);

// A draft restored at start-up, and what was set aside on the way.
struct Reprise {
    std::optional<Brouillon> brouillon;
    std::vector<std::string> mis_de_cote; // paths of the drafts that could not be read
};

// This program's draft store in one folder.
class Magasin {
  public:
    // Creates the folder (0700) if needed, or tightens one of the person's that others could
    // enter, and takes a lock of its own there. When that fails
    // (read-only disk, say) the store is not ready: nothing is kept, and `erreur` says why.
    explicit Magasin(std::string dossier = dossier_par_defaut());
    // Releases the lock; the draft stays, as after a crash, for the next start to restore.
    ~Magasin();
    Magasin(const Magasin&) = delete;
    Magasin& operator=(const Magasin&) = delete;

    bool pret() const { return verrou_ >= 0; }
    const std::string& erreur() const { return erreur_; }
    const std::string& dossier() const { return dossier_; }
    // This program's own draft file.
    std::string chemin() const;

    // The newest draft of a program that is gone (by the file's time), which becomes this
    // program's own: its file is moved under this program's name, so that another program
    // starting at the same moment cannot take it too. Drafts that cannot be read are set
    // aside on the way and the next newest is tried; locks left by programs that are gone
    // are removed.
    Reprise reprendre();
    // Whether reprendre() would find a draft of a program that is gone; nothing is moved.
    bool en_attente() const;

    // Replaces this program's draft in one step (the old one or the new one is whole whatever
    // happens), mode 0600. Safe from a worker thread; false with a reason when it failed.
    bool enregistrer(const Brouillon& brouillon, std::string& raison);
    // Removes this program's draft (a write under way finishes first). Nothing to restore.
    void supprimer();
    // The program ends by the person's choice: the draft and the lock file are removed.
    void fermer();

  private:
    std::string nom(const std::string& id, const char* suffixe) const;
    // Takes the draft of program `id` if that program is gone; see reprendre().
    std::optional<Brouillon> prendre(const std::string& id, Reprise& reprise);
    void nettoyer_verrous();

    std::string dossier_;
    std::string id_;
    std::string erreur_;
    int verrou_ = -1;
    std::mutex ecriture_; // one write or removal of the draft at a time
};

} // namespace brouillons
