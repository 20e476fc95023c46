// Small readings of text shared by the library, done by GLib: white space at either end, a
// decimal number, a dotted IPv4 address, the UTF-8 check, a size in megabytes, a host name as
// DNS compares it, lists of words (an OAuth 2.0 scope). No GTK.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace outils {

// `texte` without the ASCII white space (space, tab, CR, LF, FF, VT) at either end.
std::string sans_blancs(std::string_view texte);

// A number written in decimal digits only (no sign, no white space), from `min` to `max`.
// Leading zeros are read as such. Returns false, `valeur` unchanged, otherwise.
bool nombre(std::string_view texte, std::uint64_t min, std::uint64_t max, std::uint64_t& valeur);

// A dotted IPv4 address, "192.0.2.1" (each part a decimal number of at most 255).
bool est_ipv4(const std::string& texte);

// Whether `texte` is UTF-8 as RFC 3629 has it (g_utf8_validate given the length). The one rule
// for NUL, everywhere in the program: a NUL byte is refused, since GLib's host-name functions,
// GTK and the C strings of every library after us stop at the first one.
bool utf8_valide(std::string_view texte);

// A size in megabytes (10^6 bytes, as providers state their limits), French style:
// "14,3" for 14 343 000 bytes, with `decimales` digits after the comma (at most 6).
std::string en_mo(std::uint64_t octets, int decimales = 1);

// A host name as DNS takes it, for comparing names: IDNA, ASCII lower case, no final dot; ""
// when it is not UTF-8 or IDNA refuses it.
std::string nom_dns(const std::string& hote);

// Lists of words separated by spaces, as an OAuth 2.0 scope is (RFC 6749 3.3): `a` with the
// words of `b` it lacks added at its end, and the words of `requis` that `liste` lacks ("" when
// none), both compared in ASCII case, in their order, each once.
std::string reunion_de_mots(const std::string& a, const std::string& b);
std::string mots_absents(const std::string& liste, const std::string& requis);

} // namespace outils
