// What a relay's certificate says of itself and what is wrong with it, in French: shared by
// the send and by the relay dialog's test of a server.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace transport {

// "signé par une autorité inconnue ; expiré": every fault GIO found, "invalide" when it named
// none. `fichier_ca`, when set, is named as the only authorities trusted.
std::string defauts_certificat(GTlsCertificateFlags defauts, const std::string& hote,
                               const std::string& fichier_ca = std::string());

// The DNS names then the IP addresses the certificate is valid for, as it states them.
std::vector<std::string> noms_certificat(GTlsCertificate* certificat);

// " Il est établi pour «\u00a0relais.exemple\u00a0», «\u00a0192.0.2.1\u00a0» et délivré par
// «\u00a0CN=…\u00a0».": what a server's certificate says of itself, so that the user can tell a
// wrong setting (another name) from a stranger; "" when it says nothing. Its texts are the
// server's: made fit for a dialog.
std::string presentation_certificat(GTlsCertificate* certificat);

// GIO has no setting for the lowest version, and GnuTLS's default priorities here (Debian 12)
// still allow TLS 1.0 and 1.1: a server that offers nothing newer gets through the handshake.
// The version is checked once it is done, before anything is sent over it: its name when it
// is older than TLS 1.2, nullptr otherwise.
const char* version_trop_ancienne(GTlsProtocolVersion version);

// "TLS 1.3", for the reports of "Tester".
const char* nom_version(GTlsProtocolVersion version);

} // namespace transport
