// The local record of sent messages: every message the relay accepted, exactly the bytes sent,
// one file each in a Maildir that any mail reader opens ($XDG_DATA_HOME/clientmail/envoyes).
#pragma once

#include <functional>
#include <memory>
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

// A message of the record: its file, and its Message-ID (with its angle brackets, "" when it
// has none), which is all the copy in "Envoyés" needs besides the file.
struct MessageGarde {
    std::string chemin;
    std::string message_id;
};

// One message of the record written as it is sent, a piece at a time, into a file of the
// Maildir's tmp/ (mode 0600, never through a symbolic link); terminer() then flushes it to disk
// and moves it into cur/ on a worker thread. Destroyed before that (the relay refused the
// message, the send was cancelled or cut), it removes its file: the record keeps only what the
// relay accepted. A failure to write is kept as its reason, never thrown; the file is then
// removed at once and nothing more is written.
class Enregistrement {
  public:
    // Makes the Maildir `dossier` as needed and opens the file in its tmp/.
    explicit Enregistrement(const std::string& dossier);
    ~Enregistrement();
    Enregistrement(const Enregistrement&) = delete;
    Enregistrement& operator=(const Enregistrement&) = delete;

    // The message's next bytes.
    void ecrire(std::string_view octets);
    // Why the message cannot be kept ("" while it can), in French.
    const std::string& erreur() const { return erreur_; }
    // The Message-ID of the bytes written so far (their header), "" when it has none.
    std::string message_id() const;
    const std::string& temporaire() const { return temporaire_; }

    // The message is whole: flushed to disk and moved into cur/ flagged as seen (":2,S") on a
    // worker thread; `fin` is then called from the thread-default main loop with the file's
    // path, or "" and the reason.
    static void terminer(std::unique_ptr<Enregistrement> enregistrement, Fin fin);

    // The same on the calling thread: the path, or "" and erreur().
    std::string terminer_ici();

  private:
    void abandonner(); // the file closed and removed

    std::string dossier_, nom_, temporaire_;
    int fd_ = -1;
    std::string entete_; // the first bytes, up to the end of the header (bounded)
    bool entete_fini_ = false;
    std::string erreur_;
};

} // namespace envoyes
