#include "smtp_politique.h"

namespace smtp {

Politique decider_politique(Securite securite, bool boucle_locale) {
    Politique p;
    switch (securite) {
    case Securite::Tls:
        p.tls_d_emblee = true;
        break;
    case Securite::StartTls:
        p.starttls = p.starttls_exige = true;
        break;
    case Securite::Opportuniste:
        // Plain text is only ever accepted from this machine.
        p.starttls = true;
        p.starttls_exige = !boucle_locale;
        p.auth_sans_tls = boucle_locale;
        p.certificat_facultatif = boucle_locale;
        break;
    case Securite::Aucune:
        p.auth_sans_tls = boucle_locale;
        break;
    }
    return p;
}

bool tls_certain_avant_connexion(Securite securite) {
    // Even on this machine: the policy that asks least of a relay.
    return decider_politique(securite, true).tls_certain();
}

} // namespace smtp
