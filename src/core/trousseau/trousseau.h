// The relay passwords: those in the desktop keyring (the Secret Service, through libsecret's
// asynchronous calls), keyed by the relay's host, port and login, and those kept in memory for
// this run only. Every keyring call can be cancelled and none blocks. A keyring that does not
// answer is given up after a time-out; one that is asking the person (to unlock it, to create
// it) is waited for as long as the person takes. The program's other kinds of secrets in the
// keyring (the OAuth 2.0 refresh tokens) go through the same requests, under schemas of theirs.
#pragma once

#include <glib.h>
#include <libsecret/secret.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "outils/secret.h"

namespace trousseau {

// What a password is stored under.
struct Cle {
    std::string hote;
    guint16 port = 0;
    std::string utilisateur;

    bool operator<(const Cle& autre) const;
};

enum class Statut {
    Trouve,       // the keyring answered and has a password under that key
    Absent,       // the keyring answered and has none
    Verrouille,   // it has one, but the person left the keyring locked (its prompt dismissed)
    Indisponible, // no keyring: no Secret Service, or an error
    SansReponse   // the keyring did not answer in time and was given up
};

// Long enough for a keyring that starts on demand, short enough for a person waiting. Not
// counted while the keyring is asking the person.
constexpr guint kDelaiMs = 5000;
// The time-out of the calls made from now on without one of their own (kDelaiMs until set):
// the tests' own, shorter, so that they wait out a keyring that does not answer in a moment.
void regler_delai(guint ms);
guint delai();

// One keyring call under way. Destroying it cancels the call: its callback is then never run.
class Requete {
  public:
    struct EtatRequete;
    explicit Requete(std::shared_ptr<EtatRequete> etat);
    Requete(const Requete&) = delete;
    Requete& operator=(const Requete&) = delete;
    ~Requete();

    // `suivi(true)` when the keyring begins to ask the person for this call (to unlock it),
    // `suivi(false)` when that prompt has ended; never once the call has ended. It must not
    // destroy the Requete.
    void suivre_invite(std::function<void(bool en_cours)> suivi);

  private:
    std::shared_ptr<EtatRequete> etat_;
};

// `fin` is called exactly once, later from the main loop (never from inside these calls),
// unless the Requete is destroyed first; it may destroy the Requete.
using FinRecherche = std::function<void(Statut, Secret)>;
// `raison` says in French why nothing was stored ("" once stored).
using FinEnregistrement = std::function<void(bool enregistre, const std::string& raison)>;

std::unique_ptr<Requete> chercher(const Cle& cle, FinRecherche fin, guint delai_ms = delai());
// Stores `mot_de_passe` in the default collection, replacing what that key held. The keyring
// takes its own copy before this returns.
std::unique_ptr<Requete> enregistrer(const Cle& cle, const Secret& mot_de_passe,
                                     FinEnregistrement fin, guint delai_ms = delai());

// An item of any of the program's kinds of secrets: its schema (of static lifetime), the
// attributes it is found under (an integer attribute written in decimal), and the label a
// store gives it, shown by the keyring's own tools.
struct Element {
    const SecretSchema* schema = nullptr;
    std::vector<std::pair<std::string, std::string>> attributs;
    std::string libelle;
};

// The same requests, for an Element. A locked item is unlocked first, at the keyring's prompt.
std::unique_ptr<Requete> chercher(const Element& element, FinRecherche fin,
                                  guint delai_ms = delai());
// A look-up that also gives the attributes of the item found (empty when none was): those
// besides the element's own say what was kept with the secret.
using Attributs = std::map<std::string, std::string>;
using FinLecture = std::function<void(Statut, Secret, const Attributs&)>;
std::unique_ptr<Requete> lire(const Element& element, FinLecture fin, guint delai_ms = delai());
std::unique_ptr<Requete> enregistrer(const Element& element, const Secret& secret,
                                     FinEnregistrement fin, guint delai_ms = delai());
// Stores as enregistrer() does, then removes the items found under `famille`'s attributes (a
// part of the element's) that hold other attributes: the keyring replaces only an item of the
// very same ones, and a look-up by `famille` could find the old one first.
std::unique_ptr<Requete> remplacer(const Element& element, const Element& famille,
                                   const Secret& secret, FinEnregistrement fin,
                                   guint delai_ms = delai());
// Removes every item under the element's attributes; `enregistre` (here: done) also when there
// was none.
std::unique_ptr<Requete> oublier(const Element& element, FinEnregistrement fin,
                                 guint delai_ms = delai());

// The password of the receiving (IMAP) server for a login set apart from sending's: an item of
// its own kind (server, login, protocol "imap"), which no look-up of a relay password finds.
Element element_imap(const std::string& hote, const std::string& utilisateur);

// True while a keyring prompt of ours may be up and holding the person's keys (it was asked
// for and has not ended, even if its call was cancelled meanwhile).
bool invite_en_cours();

// The passwords typed during this run, wiped when forgotten or at exit, and the keys whose
// password the relay refused: for those the user is asked again, whatever the keyring holds.
class Memoire {
  public:
    // nullptr when none is known for this run.
    const Secret* connu(const Cle& cle) const;
    // Keeps a typed password; the key is no longer marked as refused.
    void retenir(const Cle& cle, Secret mot_de_passe);
    // The relay refused the login: forget the password and ask the next time.
    void refuse(const Cle& cle);
    bool a_redemander(const Cle& cle) const;
    void oublier_tout();

  private:
    std::map<Cle, Secret> connus_;
    std::set<Cle> refuses_;
};

} // namespace trousseau
