// The certificates of the TLS tests (tests/smtp/certificats.sh), made once for a whole test
// program in a folder of its own and removed at the end: a gtest environment.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "outils_smtp.h"

class CertificatsDeTest : public ::testing::Environment {
  public:
    static const std::string& dossier() { return dossier_(); }
    static std::string chemin(const std::string& nom) { return dossier_() + "/" + nom; }

    void SetUp() override {
        Chaine d(g_dir_make_tmp("clientmail-certificats-XXXXXX", nullptr));
        ASSERT_TRUE(d);
        dossier_() = d.get();
        const gchar* argv[] = {"/bin/sh", TEST_SOURCE_DIR "/smtp/certificats.sh",
                               dossier_().c_str(), nullptr};
        gint statut = -1;
        gchar* erreurs = nullptr;
        const gboolean lance =
            g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                         nullptr, nullptr, nullptr, &erreurs, &statut, nullptr);
        Chaine garde(erreurs);
        ASSERT_TRUE(lance && g_spawn_check_wait_status(statut, nullptr))
            << "certificats.sh: " << (erreurs ? erreurs : "");
    }
    void TearDown() override { supprimer_dossier(dossier_()); }

  private:
    static std::string& dossier_() {
        static std::string d;
        return d;
    }
};
