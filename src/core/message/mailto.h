// A mailto: link (RFC 6068), or a bare address, read into what the composer can hold: one
// recipient, a subject, a body. No GTK.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace message {

// Longest link taken; anything longer is refused unread.
constexpr std::size_t kTailleMaxLien = std::size_t{64} * 1024;
// Characters the recipient and subject fields hold.
constexpr std::size_t kLongueurMaxChamp = 50;

// What the link asks the composer for.
struct Lien {
    std::string destinataire; // the first recipient, bare; "" when there is none it can hold
    std::optional<std::string> objet; // at most kLongueurMaxChamp characters
    std::optional<std::string> corps; // line breaks as "\n"
    // What the window cannot hold, in French, one item each ("la copie (cc) à « a@b.fr »"),
    // outside text quoted raw (the caller makes it safe to show). None of it goes in a field.
    std::vector<std::string> non_repris;
};

// A link read, or refused with the reason.
struct LectureLien {
    std::optional<Lien> lien; // empty when refused
    std::string refus;        // why, in French, when refused: nothing of the link is taken
};

// Reads one command-line argument: "mailto:…" (any case), or one or more addresses separated
// by commas ("moi@exemple.fr"). Percent-escapes are decoded as UTF-8; in the body CR LF, LF and
// a lone CR become "\n"; "+" stays "+". Refused outright: an argument longer than
// kTailleMaxLien, a malformed escape, text that is not UTF-8 or holds a NUL, a line break or
// another control character in a recipient or the subject (an injected header), files to attach
// ("attach", "attachment"), an argument that is neither a link nor an address.
LectureLien lire_lien(std::string_view argument);

} // namespace message
