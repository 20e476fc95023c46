// What the relay settings' tests share: a scratch folder, the environment set and restored,
// the build-time relay, the securities' names.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "outils/glib_ptr.h"
#include "reglages/relais.h"

inline const std::string hote_construit = RELAIS_HOTE_CONSTRUIT;
inline constexpr guint16 port_construit = RELAIS_PORT_CONSTRUIT;

// A scratch folder removed with everything in it.
class Dossier {
  public:
    Dossier() {
        Chaine d(g_dir_make_tmp("clientmail-relais-XXXXXX", nullptr));
        chemin = d.get();
    }
    ~Dossier() {
        const std::string commande = "rm -rf '" + chemin + "'";
        EXPECT_EQ(std::system(commande.c_str()), 0);
    }
    std::string ecrire(const std::string& nom, const std::string& texte) const {
        const std::string fichier = chemin + "/" + nom;
        EXPECT_TRUE(g_file_set_contents(fichier.c_str(), texte.data(),
                                        static_cast<gssize>(texte.size()), nullptr));
        return fichier;
    }
    std::string conf() const { return chemin + "/relais.conf"; }
    std::string usr() const { return chemin + "/usr.txt"; }
    std::string chemin;
};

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
    void TearDown() override { SetUp(); }
    Dossier dossier;
};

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
