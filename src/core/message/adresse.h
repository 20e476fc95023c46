// The address check: one strict mailbox, as written on the envelope.
#pragma once

#include <string>
#include <string_view>

namespace message {

// Checks one mailbox, local part "@" domain, as written on the envelope. Returns false with the
// French explanation in `raison`.
bool adresse_valide(std::string_view adresse, std::string& raison);

// The text of a field as it may be quoted in a refusal: control and invisible characters
// become visible, a very long text is cut.
std::string visible(std::string_view texte);

// Finds a character that may not appear in the recipient or subject: any control character
// but tab, and the Unicode line and paragraph separators (a pasted line break either way).
bool contient_controle(std::string_view texte);

} // namespace message
