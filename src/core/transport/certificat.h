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

} // namespace transport
