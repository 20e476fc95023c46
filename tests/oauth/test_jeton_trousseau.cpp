// The refresh tokens in a real GNOME keyring, in a private D-Bus session (with_keyring.sh): a
// kind of their own, apart from the relay passwords; replaced, forgotten; no keyring at all
// (SansTrousseau). No test prints a token: ctest fails the run if one shows in its output.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "jeton_trousseau.h"
#include "trousseau.h"
#include "../smtp/outils_smtp.h"

namespace {

using trousseau::Statut;

struct Trouve {
    int appels = 0;
    Statut statut = Statut::Indisponible;
    std::string jeton;
};

Trouve chercher(const jeton_trousseau::Cle& cle) {
    Trouve t;
    auto op = jeton_trousseau::chercher(cle, [&](Statut s, Secret j) {
        ++t.appels;
        t.statut = s;
        t.jeton = j.valeur();
    });
    EXPECT_EQ(t.appels, 0) << "never called from inside chercher";
    EXPECT_TRUE(tourner_jusqua([&] { return t.appels > 0; }));
    vider_boucle();
    EXPECT_EQ(t.appels, 1);
    return t;
}

std::optional<bool> ecrire(
    const std::function<std::unique_ptr<oauth2::Operation>(jeton_trousseau::FinEcriture)>& appel) {
    std::optional<bool> fait;
    auto op = appel([&](bool ok) { fait = ok; });
    EXPECT_FALSE(fait.has_value());
    EXPECT_TRUE(tourner_jusqua([&] { return fait.has_value(); }));
    return fait;
}

std::optional<bool> enregistrer(const jeton_trousseau::Cle& cle, std::string jeton) {
    const Secret s(jeton);
    return ecrire([&](jeton_trousseau::FinEcriture fin) {
        return jeton_trousseau::enregistrer(cle, s, std::move(fin));
    });
}

// What another program sees under the schema of the relay passwords, for the same address.
std::string mots_de_passe_de(const std::string& utilisateur) {
    gchar* sortie = nullptr;
    const gchar* argv[] = {"secret-tool",
                           "search",
                           "--all",
                           "xdg:schema",
                           "org.clientmail.Relais",
                           "utilisateur",
                           utilisateur.c_str(),
                           nullptr};
    g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                 GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                 &sortie, nullptr, nullptr, nullptr);
    Chaine garde(sortie);
    return sortie ? sortie : "";
}

// The kind of the item stored under `cle`, as secret-tool shows it (on its error output; the
// standard output holds the secret and is never read).
std::string genre_de(const jeton_trousseau::Cle& cle) {
    gchar* erreurs = nullptr;
    const gchar* argv[] = {"secret-tool", "search",
                           "xdg:schema",  "org.clientmail.Jeton",
                           "fournisseur", cle.fournisseur.c_str(),
                           "utilisateur", cle.utilisateur.c_str(),
                           nullptr};
    g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                 GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                 nullptr, &erreurs, nullptr, nullptr);
    Chaine garde(erreurs);
    const std::string texte = erreurs ? erreurs : "";
    const std::string debut = "attribute.genre = ";
    const std::size_t i = texte.find(debut);
    return i == std::string::npos
               ? ""
               : texte.substr(i + debut.size(), texte.find('\n', i) - i - debut.size());
}

TEST(JetonTrousseau, KeptApartFromPasswordsReplacedAndForgotten) {
    const jeton_trousseau::Cle cle{"microsoft", "moi@outlook.fr"};
    EXPECT_EQ(chercher(cle).statut, Statut::Absent);
    ASSERT_EQ(enregistrer(cle, "jeton-de-test-premier"), true);
    Trouve t = chercher(cle);
    EXPECT_EQ(t.statut, Statut::Trouve);
    EXPECT_TRUE(t.jeton == "jeton-de-test-premier");
    EXPECT_EQ(genre_de(cle), "oauth2-rafraichissement");
    EXPECT_EQ(mots_de_passe_de(cle.utilisateur), "");

    // The provider rotated it: the new one replaces the old.
    ASSERT_EQ(enregistrer(cle, "jeton-de-test-second"), true);
    t = chercher(cle);
    EXPECT_TRUE(t.jeton == "jeton-de-test-second");
    // Another provider or address has its own.
    EXPECT_EQ(chercher({"google", "moi@outlook.fr"}).statut, Statut::Absent);
    EXPECT_EQ(chercher({"microsoft", "autre@outlook.fr"}).statut, Statut::Absent);

    ASSERT_EQ(ecrire([&](jeton_trousseau::FinEcriture fin) {
                  return jeton_trousseau::oublier(cle, std::move(fin));
              }),
              true);
    EXPECT_EQ(chercher(cle).statut, Statut::Absent);
    // Forgetting what is not there is no failure.
    EXPECT_EQ(ecrire([&](jeton_trousseau::FinEcriture fin) {
                  return jeton_trousseau::oublier(cle, std::move(fin));
              }),
              true);
}

TEST(JetonTrousseau, DestroyedCallIsNeverAnswered) {
    int appels = 0;
    auto op = jeton_trousseau::chercher({"microsoft", "moi@outlook.fr"},
                                        [&](Statut, Secret) { ++appels; });
    op.reset();
    bool fini = false;
    plus_tard(300, [&] { fini = true; });
    tourner_jusqua([&] { return fini; });
    EXPECT_EQ(appels, 0);
}

TEST(SansTrousseau, UnavailableNotAbsent) {
    EXPECT_EQ(chercher({"microsoft", "moi@outlook.fr"}).statut, Statut::Indisponible);
    EXPECT_EQ(enregistrer({"microsoft", "moi@outlook.fr"}, "jeton-de-test-x"), false);
}

} // namespace
