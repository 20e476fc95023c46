// The connection's security policy decided once, from the setting and where the relay is.
#include "smtp/politique.h"

namespace smtp {

Politique decider_politique(const Choix& choix, bool boucle_locale) {
    Politique p;
    switch (choix.securite) {
    case reglages::Securite::Tls:
        p.tls_d_emblee = true;
        break;
    case reglages::Securite::StartTls:
        p.starttls = p.starttls_exige = true;
        break;
    case reglages::Securite::Opportuniste: {
        // Plain text is only ever accepted from this machine, and never for a password the
        // user did not choose to send so: any local process may be listening on that port.
        const bool clair_accepte = boucle_locale && !choix.identifiant;
        p.starttls = true;
        p.starttls_exige = !clair_accepte;
        p.certificat_facultatif = clair_accepte && !choix.autorites;
        break;
    }
    case reglages::Securite::Aucune:
        p.auth_sans_tls = boucle_locale;
        break;
    }
    return p;
}

bool tls_certain_avant_connexion(const Choix& choix) {
    // Even on this machine: the policy that asks least of a relay.
    return decider_politique(choix, true).tls_certain();
}

} // namespace smtp
