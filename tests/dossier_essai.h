// A scratch folder for the tests, removed with everything in it when it goes.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "outils/glib_ptr.h"

// Makes a uniquely named directory under the system's temporary directory on construction and
// deletes the whole tree on destruction, so paths from ecrire, conf and usr last only as long as
// the object. conf and usr just build names, without creating a file.
class Dossier {
  public:
    explicit Dossier(const char* modele = "clientmail-relais-XXXXXX") {
        Chaine d(g_dir_make_tmp(modele, nullptr));
        chemin = d.get();
    }
    ~Dossier() {
        const std::string commande = "rm -rf '" + chemin + "'";
        EXPECT_EQ(std::system(commande.c_str()), 0);
    }
    // An existing file of that name is replaced.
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
