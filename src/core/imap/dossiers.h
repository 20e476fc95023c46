// The folders of an IMAP account: names in IMAP's modified UTF-7, strings written in commands,
// and the folder of sent messages found among what LIST answered.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/lecteur.h"

namespace imap {

// RFC 3501's modified UTF-7 ("&AMk-l&AOk-ments envoy&AOk-s") to UTF-8; nullopt when it is not
// that (a stray "&", bad base64, a lone surrogate).
std::optional<std::string> decoder_utf7(std::string_view nom);
// UTF-8 to modified UTF-7; nullopt when it is not UTF-8.
std::optional<std::string> encoder_utf7(std::string_view utf8);

// `texte` as an IMAP quoted string ("\"" and "\\" escaped), or nullopt when it cannot be one
// (a line end, NUL, a byte above ASCII): it then goes as a literal.
std::optional<std::string> entre_guillemets(std::string_view texte);

// One folder of a LIST reply.
struct Dossier {
    std::string brut; // as the server names it (sent back as it is)
    std::string nom;  // readable (UTF-8)
    char separateur = 0;
    bool envoyes = false;       // the \Sent attribute (RFC 6154)
    bool selectionnable = true; // no \Noselect, \NonExistent
};

// "* LIST (\HasNoChildren \Sent) "/" "Sent"": false when the reply does not read as one.
bool lire_liste(const Reponse& reponse, Dossier& dossier);

// The folder for sent messages: the one marked \Sent, else the first of the usual names
// ("Sent", "Sent Items", "Sent Messages", "Envoyés", "Éléments envoyés", under "INBOX" too,
// case aside), else none.
std::optional<Dossier> choisir_envoyes(const std::vector<Dossier>& dossiers);

// Whether the folder may be one choisir_envoyes picks: only those are kept from a LIST reply,
// however many the account has.
bool candidat_envoyes(const Dossier& dossier);

// The name to create when the account has none: "Sent", under "INBOX" and its separator when
// the account keeps its folders there (Courier, Cyrus).
std::string nom_a_creer(bool sous_inbox, char separateur);

} // namespace imap
