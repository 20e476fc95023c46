// The refresh tokens in a real GNOME keyring, in a private D-Bus session (with_keyring.sh): a
// kind of their own, apart from the relay passwords; replaced, forgotten; no keyring at all
// (SansTrousseau); the keyring locked, its unlock prompt answered by a person on the display
// (JetonVerrouille). No test prints a token: ctest fails the run if one shows in its output.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "oauth/compte.h"
#include "trousseau/jetons.h"
#include "trousseau/trousseau.h"
#include "../smtp/outils_smtp.h"
#include "../trousseau_test.h"

namespace {

using trousseau::Statut;

struct Trouve {
    int appels = 0;
    Statut statut = Statut::Indisponible;
    std::string jeton;
};

Trouve chercher(const trousseau::CleJeton& cle) {
    Trouve t;
    auto op = trousseau::chercher_jeton(cle, [&](Statut s, Secret j) {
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

// Done or not; `raison`, when given, receives why not, as the keyring told it ("" once done).
std::optional<bool>
ecrire(const std::function<std::unique_ptr<outils::Operation>(trousseau::FinEnregistrement)>& appel,
       std::string* raison = nullptr) {
    std::optional<bool> fait;
    std::string pourquoi;
    auto op = appel([&](bool ok, const std::string& r) {
        fait = ok;
        pourquoi = r;
    });
    EXPECT_FALSE(fait.has_value());
    EXPECT_TRUE(tourner_jusqua([&] { return fait.has_value(); }));
    EXPECT_EQ(fait.value_or(false), pourquoi.empty()) << pourquoi;
    if (raison)
        *raison = pourquoi;
    return fait;
}

std::optional<bool> enregistrer(const trousseau::CleJeton& cle, std::string jeton,
                                std::string* raison = nullptr) {
    const Secret s(jeton);
    return ecrire(
        [&](trousseau::FinEnregistrement fin) {
            return trousseau::enregistrer_jeton(cle, s, std::move(fin));
        },
        raison);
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
std::string genre_de(const trousseau::CleJeton& cle) {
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
    const trousseau::CleJeton cle{"microsoft", "moi@outlook.fr"};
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

    ASSERT_EQ(ecrire([&](trousseau::FinEnregistrement fin) {
                  return trousseau::oublier_jeton(cle, std::move(fin));
              }),
              true);
    EXPECT_EQ(chercher(cle).statut, Statut::Absent);
    // Forgetting what is not there is no failure.
    EXPECT_EQ(ecrire([&](trousseau::FinEnregistrement fin) {
                  return trousseau::oublier_jeton(cle, std::move(fin));
              }),
              true);
}

TEST(JetonTrousseau, DestroyedCallIsNeverAnswered) {
    int appels = 0;
    auto op = trousseau::chercher_jeton({"microsoft", "moi@outlook.fr"},
                                        [&](Statut, Secret) { ++appels; });
    op.reset();
    bool fini = false;
    plus_tard(300, [&] { fini = true; });
    tourner_jusqua([&] { return fini; });
    EXPECT_EQ(appels, 0);
}

TEST(SansTrousseau, UnavailableNotAbsent) {
    EXPECT_EQ(chercher({"microsoft", "moi@outlook.fr"}).statut, Statut::Indisponible);
    std::string raison;
    EXPECT_EQ(enregistrer({"microsoft", "moi@outlook.fr"}, "jeton-de-test-x", &raison), false);
    EXPECT_EQ(raison.rfind("aucun trousseau n'est disponible (", 0), 0u) << raison;
}

// Runs the main loop, waking it every 50 ms, until `fini` holds or 30 s have passed.
bool attendre(const std::function<bool()>& fini) {
    const guint reveil = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const gint64 limite = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (!fini() && g_get_monotonic_time() < limite)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(reveil);
    return fini();
}

// A person who will answer the next unlock prompt, once the last one has gone from the screen.
struct Reponse {
    bool fantome = !attendre([] { return !test::invite_visible(); });
    test::Personne personne;
    explicit Reponse(double lecture_s, bool refuser = false) : personne(lecture_s, refuser) {}
    ~Reponse() {
        EXPECT_FALSE(fantome) << "a prompt stayed up";
        EXPECT_TRUE(attendre([&] { return personne.fini(); })) << "no prompt, or not answered";
    }
};

// The keyring is locked: each request brings up its unlock prompt, and a person answers it (at
// the keys, as test::Personne does). Read for longer than the time-out, then unlocked, the
// token is found; the prompt dismissed, the look-up says Verrouille and the account says why
// the person signs in again. Forgetting a token of a locked keyring unlocks it first.
TEST(JetonVerrouille, ThePromptIsWaitedForAndItsAnswerTold) {
    const trousseau::CleJeton cle{"microsoft", "verrou@outlook.fr"};
    ASSERT_EQ(enregistrer(cle, "jeton-de-test-verrou"), true);

    // Read longer than the keyring's time-out, then the password typed at 0.3 s a key.
    ASSERT_TRUE(test::verrouiller_trousseau());
    {
        Reponse r(trousseau::kDelaiMs / 1000.0 + 0.5);
        const test::Personne& personne = r.personne;
        bool invite_vue = false;
        Trouve t;
        const gint64 debut = g_get_monotonic_time();
        auto op = trousseau::chercher_jeton(cle, [&](Statut s, Secret j) {
            ++t.appels;
            t.statut = s;
            t.jeton = j.valeur();
        });
        EXPECT_TRUE(attendre([&] {
            invite_vue |= personne.a_vu() && !personne.fini() && trousseau::invite_en_cours();
            return t.appels > 0;
        }));
        EXPECT_TRUE(personne.a_vu());
        EXPECT_GT((g_get_monotonic_time() - debut) / 1000, gint64{trousseau::kDelaiMs})
            << "ended before the person answered";
        EXPECT_TRUE(invite_vue) << "the windows were not told a prompt was up";
        EXPECT_FALSE(trousseau::invite_en_cours());
        EXPECT_EQ(t.statut, Statut::Trouve);
        EXPECT_TRUE(t.jeton == "jeton-de-test-verrou");
    }

    // Forgotten from a locked keyring: unlocked at its prompt, then removed.
    ASSERT_TRUE(test::verrouiller_trousseau());
    {
        const Reponse r(1.0);
        EXPECT_EQ(ecrire([&](trousseau::FinEnregistrement fin) {
                      return trousseau::oublier_jeton(cle, std::move(fin));
                  }),
                  true);
        EXPECT_TRUE(r.personne.a_vu());
    }

    EXPECT_EQ(chercher(cle).statut, Statut::Absent);

    // Dismissed: told as such, for a look-up, a store and the account's access.
    ASSERT_EQ(enregistrer(cle, "jeton-de-test-verrou"), true);
    ASSERT_TRUE(test::verrouiller_trousseau());
    {
        const Reponse r(1.0, true);
        EXPECT_EQ(chercher(cle).statut, Statut::Verrouille);
        EXPECT_TRUE(r.personne.a_vu());
    }
    {
        const Reponse r(1.0, true);
        std::string raison;
        EXPECT_EQ(enregistrer(cle, "jeton-de-test-nouveau", &raison), false);
        EXPECT_EQ(raison, "la demande du trousseau a été refusée ou fermée");
        EXPECT_TRUE(r.personne.a_vu());
    }
    {
        const Reponse r(1.0, true);
        oauth::ReglagesClient reglages;
        reglages.fournisseur.nom = "Microsoft";
        oauth::Compte compte(reglages, cle);
        std::optional<oauth::BilanJetons> resultat;
        compte.obtenir([&](const oauth::BilanJetons& bilan, Secret) { resultat = bilan; });
        ASSERT_TRUE(tourner_jusqua([&] { return resultat.has_value(); }));
        EXPECT_TRUE(r.personne.a_vu());
        EXPECT_EQ(resultat->issue, oauth::IssueJetons::ReconnexionNecessaire);
        EXPECT_EQ(resultat->cause,
                  "Le trousseau est resté verrouillé : la connexion à Microsoft qui y est gardée "
                  "n'a pas pu être lue. Connectez-vous de nouveau, ou annulez puis renvoyez le "
                  "message pour déverrouiller le trousseau.");
        EXPECT_EQ(compte.statut_trousseau(), Statut::Verrouille);
    }
}

// The keyring stops answering: the look-up ends at the time-out, and the account says why
// the person signs in again.
TEST(JetonTrousseau, KeyringThatStopsAnsweringEndsAtTheTimeOut) {
    ASSERT_NE(std::getenv("CLIENTMAIL_TEST_KEYRING_PID"), nullptr);
    const trousseau::CleJeton cle{"google", "muet@gmail.com"};
    test::TrousseauMuet muet;
    Trouve t;
    auto op = trousseau::chercher_jeton(
        cle,
        [&](Statut s, Secret) {
            ++t.appels;
            t.statut = s;
        },
        300);
    EXPECT_TRUE(tourner_jusqua([&] { return t.appels > 0; }));
    EXPECT_EQ(t.statut, Statut::SansReponse);
    EXPECT_EQ(trousseau::raison_sans_jeton(Statut::SansReponse, "Google"),
              "Le trousseau n'a pas répondu : la connexion à Google qui y est gardée n'a pas pu "
              "être lue. Connectez-vous de nouveau, ou annulez puis renvoyez le message pour "
              "réessayer.");
    // A store is given up the same way, and says so.
    const char kJeton[] = "jeton-de-test-muet";
    const Secret jeton(kJeton, sizeof kJeton - 1);
    std::string raison;
    EXPECT_EQ(ecrire(
                  [&](trousseau::FinEnregistrement fin) {
                      return trousseau::enregistrer_jeton(cle, jeton, std::move(fin), 300);
                  },
                  &raison),
              false);
    EXPECT_EQ(raison, "le trousseau n'a pas répondu");
}

} // namespace
