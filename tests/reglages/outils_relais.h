// What the relay settings' tests share: a scratch folder, the environment set and restored,
// the build-time relay, the securities' names.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../dossier_essai.h"
#include "outils/glib_ptr.h"
#include "reglages/relais.h"

inline const std::string hote_construit = RELAIS_HOTE_CONSTRUIT;
inline constexpr guint16 port_construit = RELAIS_PORT_CONSTRUIT;

// A null `valeur` removes the variable, while "" sets it to an empty value; the two are different
// cases for code that reads it.
inline void poser(const char* nom, const char* valeur) {
    if (valeur != nullptr) {
        g_setenv(nom, valeur, TRUE);
    } else {
        g_unsetenv(nom);
    }
}

class Environnement : public ::testing::Test {
  protected:
    void SetUp() override {
        g_unsetenv("CLIENTMAIL_RELAY");
        g_unsetenv("CLIENTMAIL_SENDER");
    }
    // Leaves both variables unset for the next test, whatever values they had when the program
    // started.
    void TearDown() override { SetUp(); }
    Dossier dossier;
};

// Has no default case, so a compiler can warn when a new security is not listed; "?" is for a
// value outside the enumeration.
inline const char* nom_securite(reglages::Securite s) {
    switch (s) {
    case reglages::Securite::StartTls:
        return "StartTls";
    case reglages::Securite::Tls:
        return "Tls";
    case reglages::Securite::Aucune:
        return "Aucune";
    case reglages::Securite::Opportuniste:
        return "Opportuniste";
    }
    return "?";
}
