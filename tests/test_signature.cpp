// The signature file (UTF-8, 0600, written in one step) and the signature's block in a body.
#include "reglages/signature.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "dossier_essai.h"

namespace fs = std::filesystem;

namespace {

class Fichier : public ::testing::Test {
  protected:
    Dossier temporaire_{"signature-XXXXXX"};
    std::string dossier = temporaire_.chemin, chemin = dossier + "/clientmail/signature.txt";
};

TEST_F(Fichier, AbsenteEstVide) {
    std::string s = "x", raison;
    EXPECT_TRUE(reglages::lire_signature(chemin, s, raison));
    EXPECT_EQ(s, "");
}

TEST_F(Fichier, EcriteEnSixCentEtRelue) {
    std::string raison;
    ASSERT_TRUE(
        reglages::ecrire_signature(chemin, "Jean Dupont\r\nTél. 06 12 34 56 78\n\n", raison))
        << raison;
    struct stat st {};
    ASSERT_EQ(::stat(chemin.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dossier + "/clientmail").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ifstream f(chemin, std::ios::binary);
    const std::string contenu((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(contenu, "Jean Dupont\nTél. 06 12 34 56 78\n");
    std::string relue;
    ASSERT_TRUE(reglages::lire_signature(chemin, relue, raison)) << raison;
    EXPECT_EQ(relue, "Jean Dupont\nTél. 06 12 34 56 78");
    // Nothing left beside it from the write.
    EXPECT_EQ(std::distance(fs::directory_iterator(dossier + "/clientmail"), {}), 1);
}

TEST_F(Fichier, PasUtf8NiTropGrandeNiDossier) {
    fs::create_directories(dossier + "/clientmail");
    std::string s, raison;
    std::ofstream(chemin, std::ios::binary) << "Jos\xe9";
    EXPECT_FALSE(reglages::lire_signature(chemin, s, raison));
    EXPECT_NE(raison.find("UTF-8"), std::string::npos) << raison;
    std::ofstream(chemin, std::ios::binary) << std::string(64 * 1024 + 1, 'x');
    EXPECT_FALSE(reglages::lire_signature(chemin, s, raison));
    fs::remove(chemin);
    fs::create_directory(chemin);
    EXPECT_FALSE(reglages::lire_signature(chemin, s, raison));
    EXPECT_FALSE(reglages::ecrire_signature(chemin, "x", raison));
    EXPECT_FALSE(reglages::ecrire_signature(dossier + "/s.txt", "Jos\xe9", raison));
    EXPECT_FALSE(fs::exists(dossier + "/s.txt"));
}

// The separator the person typed above it, blank lines around it, CR LF: not part of it.
TEST(Normaliser, SeparateurEtBlancs) {
    EXPECT_EQ(reglages::normaliser_signature("-- \nJean\n"), "Jean");
    EXPECT_EQ(reglages::normaliser_signature("--\r\n\r\n  Jean\r\n  Paris  \n\n"),
              "  Jean\n  Paris");
    EXPECT_EQ(reglages::normaliser_signature(" \n\t\n"), "");
    EXPECT_EQ(reglages::normaliser_signature("Jean -- Paris"), "Jean -- Paris");
}

TEST(Corps, AjouteeUneSeuleFois) {
    const std::string avec = reglages::avec_signature("Bonjour", "Jean");
    EXPECT_EQ(avec, "Bonjour\n\n-- \nJean");
    EXPECT_EQ(reglages::avec_signature(avec, "Jean"), avec);
    EXPECT_EQ(reglages::avec_signature(avec, "Paul"), avec);
    EXPECT_EQ(reglages::avec_signature("Bonjour\n", "Jean"), "Bonjour\n\n-- \nJean");
    EXPECT_EQ(reglages::avec_signature("", "Jean"), "\n-- \nJean");
    EXPECT_EQ(reglages::avec_signature("Bonjour", ""), "Bonjour");
    // Only a line that is exactly "-- " counts.
    EXPECT_TRUE(reglages::a_une_signature("x\r\n-- \r\ny"));
    EXPECT_FALSE(reglages::a_une_signature("x\n--\ny -- \n --  \n"));
}

} // namespace
