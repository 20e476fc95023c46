// What the TLS and AUTH tests share: the login of the tests, its password, and the check that
// no form of the password crossed the wire.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

#include "outils/glib_ptr.h"
#include "outils/secret.h"
#include "reglages/relais.h"

inline const std::string utilisateur = "alice@exemple.fr";
// Only the tests know it; it is never printed, even when a check fails.
inline const std::string mot_de_passe = "Mdp-d'essai:Zq8#rT5!vW";

inline Secret secret(const std::string& texte) {
    std::string copie = texte;
    return Secret(copie);
}

// The password and the runs of base64 text that stand for it wherever it sits in a longer
// encoded blob (PLAIN's "\0user\0password", LOGIN's lone password): one per alignment.
inline std::vector<std::string> formes_du_mot_de_passe() {
    std::vector<std::string> formes = {mot_de_passe};
    for (std::size_t decalage = 0; decalage < 3; ++decalage) {
        const std::string brut = std::string(decalage, 'x') + mot_de_passe;
        Chaine code(g_base64_encode(reinterpret_cast<const guchar*>(brut.data()), brut.size()));
        const std::string texte = code.get();
        // The first group holds filler bytes, the last may hold what follows the password.
        const std::size_t debut = decalage == 0 ? 0 : 4;
        formes.push_back(texte.substr(debut, texte.size() - 4 - debut));
    }
    return formes;
}

// Whether any form of the password is in `octets`, without ever showing either.
inline bool contient_le_mot_de_passe(const std::string& octets) {
    for (const std::string& forme : formes_du_mot_de_passe()) {
        if (octets.find(forme) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The sender and greeting of the tests, nothing else set.
inline reglages::Parametres parametres_de_base() {
    reglages::Parametres p;
    p.expediteur = "expediteur@exemple.fr";
    p.ehlo_ident = "127.0.0.1";
    return p;
}
