// A certificate's faults and names, in French.
#include "transport/certificat.h"
#include "outils/affichage.h"
#include "outils/glib_ptr.h"

#include <utility>

namespace transport {

// Turns what GIO reports about a TLS certificate or protocol version into French text for the
// user. Faults are tested one flag at a time in the order of a table and joined with " ; "; flags
// that match no entry, or none set, still give "invalide". The names read from the certificate
// feed a sentence that passes each through texte_affichable before display. No state is kept
// between calls, and the version functions return literals that nobody frees.
std::string defauts_certificat(GTlsCertificateFlags defauts, const std::string& hote,
                               const std::string& fichier_ca) {
    const std::string autorites =
        fichier_ca.empty() ? "" : " (autre que celles de «\u00a0" + fichier_ca + "\u00a0»)";
    const std::pair<GTlsCertificateFlags, std::string> motifs[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "signé par une autorité inconnue" + autorites},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "établi pour un autre nom que «\u00a0" + hote + "\u00a0»"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "pas encore valide"},
        {G_TLS_CERTIFICATE_EXPIRED, "expiré"},
        {G_TLS_CERTIFICATE_REVOKED, "révoqué"},
        {G_TLS_CERTIFICATE_INSECURE, "signé avec un algorithme non sûr"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "invalide"},
    };
    std::string texte;
    for (const auto& [drapeau, motif] : motifs) {
        if ((defauts & drapeau) != 0) {
            texte += (texte.empty() ? "" : " ; ") + motif;
        }
    }
    return texte.empty() ? "invalide" : texte;
}

std::vector<std::string> noms_certificat(GTlsCertificate* certificat) {
    std::vector<std::string> liste;
    if (GPtrArray* dns = g_tls_certificate_get_dns_names(certificat); dns != nullptr) {
        for (guint i = 0; i < dns->len; ++i) {
            gsize taille = 0;
            const auto* octets = static_cast<const char*>(
                g_bytes_get_data(static_cast<GBytes*>(g_ptr_array_index(dns, i)), &taille));
            // The bytes carry no terminating NUL, so the length from GBytes bounds the copy. GLib
            // may give a null pointer for an empty value, which std::string must not be built
            // from.
            liste.emplace_back(octets == nullptr ? "" : std::string(octets, taille));
        }
        // The array was handed over with its elements, so it is released here once the copies are
        // made.
        g_ptr_array_unref(dns);
    }
    if (GPtrArray* ip = g_tls_certificate_get_ip_addresses(certificat); ip != nullptr) {
        for (guint i = 0; i < ip->len; ++i) {
            const Chaine texte(
                g_inet_address_to_string(static_cast<GInetAddress*>(g_ptr_array_index(ip, i))));
            liste.emplace_back(texte.get());
        }
        g_ptr_array_unref(ip);
    }
    return liste;
}

std::string presentation_certificat(GTlsCertificate* certificat) {
    // The limit goes to texte_affichable for each name and for the issuer separately, not for the
    // whole sentence.
    constexpr std::size_t longueur_max = 400;
    std::string liste;
    for (const std::string& nom : noms_certificat(certificat)) {
        liste += (liste.empty() ? "«\u00a0" : ", «\u00a0") +
                 outils::texte_affichable(nom, longueur_max) + "\u00a0»";
    }
    const Chaine emetteur(g_tls_certificate_get_issuer_name(certificat));
    std::string texte;
    if (!liste.empty()) {
        texte = "établi pour " + liste;
    }
    if (emetteur) {
        // The std::string makes this a string concatenation, since two literals cannot be added. "
        // et " appears only when names came before it.
        texte += (texte.empty() ? "" : " et ") + std::string("délivré par «\u00a0") +
                 outils::texte_affichable(emetteur.get(), longueur_max) + "\u00a0»";
    }
    // The leading space lets chiffrer() append the sentence straight after the full stop of its
    // own message, and an empty result adds nothing.
    return texte.empty() ? std::string() : " Il est " + texte + ".";
}

const char* version_trop_ancienne(GTlsProtocolVersion version) {
    switch (version) {
    case G_TLS_PROTOCOL_VERSION_SSL_3_0:
        return "SSL 3.0";
    case G_TLS_PROTOCOL_VERSION_TLS_1_0:
        return "TLS 1.0";
    case G_TLS_PROTOCOL_VERSION_TLS_1_1:
        return "TLS 1.1";
    case G_TLS_PROTOCOL_VERSION_DTLS_1_0:
        return "DTLS 1.0";
    default:
        // The null result doubles as the answer to the test: chiffrer() uses the pointer as its
        // condition and as the name to print.
        return nullptr;
    }
}

const char* nom_version(GTlsProtocolVersion version) {
    switch (version) {
    case G_TLS_PROTOCOL_VERSION_TLS_1_3:
        return "TLS 1.3";
    case G_TLS_PROTOCOL_VERSION_TLS_1_2:
        return "TLS 1.2";
    case G_TLS_PROTOCOL_VERSION_TLS_1_1:
        return "TLS 1.1";
    case G_TLS_PROTOCOL_VERSION_TLS_1_0:
        return "TLS 1.0";
    default:
        break;
    }
    // Versions not listed above, SSL 3.0 and DTLS among them, get the bare family name, so the
    // caller never handles a null.
    return "TLS";
}

} // namespace transport
