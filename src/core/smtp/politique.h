// The connection's security policy. The relay settings say what the user chose (Securite);
// what that means for one connection is decided here, once, from that choice and where the
// connected relay turns out to be. Every security check of the conversation and the transport
// reads the Politique and nothing else.
#pragma once

#include "reglages/relais.h"

namespace smtp {

// What the user chose that bears on security.
struct Choix {
    reglages::Securite securite = reglages::Securite::Aucune;
    bool identifiant = false; // a login is set: the password must not go in clear
    bool autorites = false;   // a `ca` file is named: certificates are verified against it
};

struct Politique {
    bool tls_d_emblee = false;   // the handshake first, then the greeting
    bool starttls = false;       // STARTTLS when the relay offers it
    bool starttls_exige = false; // ... and nothing more without it
    // AUTH allowed on a plain connection: only to a relay on this machine, and only when the
    // user chose `securite = aucune`.
    bool auth_sans_tls = false;
    // A certificate that does not verify is accepted: only where plain text is accepted too
    // (a relay on this machine, no choice made, no login, no `ca`), so that a local relay's
    // self-signed certificate does not make STARTTLS worse than no STARTTLS.
    bool certificat_facultatif = false;

    // The connection will be encrypted whatever the relay offers: TLS is worth readying ahead.
    bool tls_certain() const { return tls_d_emblee || starttls_exige; }
};

// Securite::Opportuniste means plain text only on loopback and without a login: otherwise it
// is StartTls.
Politique decider_politique(const Choix& choix, bool boucle_locale);

// Whether TLS is certain wherever the relay turns out to be, known before connecting: it is
// then readied while the relay is being reached.
bool tls_certain_avant_connexion(const Choix& choix);

} // namespace smtp
