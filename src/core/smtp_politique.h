// The connection's security policy. The relay settings say what the user chose (Securite);
// what that means for one connection is decided here, once, from that choice and where the
// connected relay turns out to be. Every security check of the conversation and the transport
// reads the Politique and nothing else.
#pragma once

#include "relay_config.h"

namespace smtp {

struct Politique {
    bool tls_d_emblee = false;   // the handshake first, then the greeting
    bool starttls = false;       // STARTTLS when the relay offers it
    bool starttls_exige = false; // ... and nothing more without it
    bool auth_sans_tls = false;  // AUTH allowed on a plain connection (loopback only)
    // A certificate that does not verify is accepted: only where plain text is accepted too
    // (a relay on this machine, no choice made), so that a local relay's self-signed
    // certificate does not make STARTTLS worse than no STARTTLS.
    bool certificat_facultatif = false;

    // The connection will be encrypted whatever the relay offers: TLS is worth readying ahead.
    bool tls_certain() const { return tls_d_emblee || starttls_exige; }
};

// Securite::Opportuniste means plain text only on loopback: to another host it is StartTls.
Politique decider_politique(Securite securite, bool boucle_locale);

// What the policy will be wherever the relay turns out to be, known before connecting: TLS
// is then readied while the relay is being reached.
bool tls_certain_avant_connexion(Securite securite);

} // namespace smtp
