// The keyring module against a real GNOME keyring in a private D-Bus session (with_keyring.sh):
// what it stores under which key, as secret-tool sees it; a keyring that stops answering; no
// keyring at all (SansTrousseau, on a bus that can start none). Also the passwords kept for
// the run. No test prints a password: ctest fails the run if one shows in its output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outils/glib_ptr.h"
#include "trousseau/trousseau.h"
#include "trousseau_test.h"

namespace {

using trousseau::Cle;
using trousseau::Statut;

// Answers reach their callbacks through the default main context, so the wait has to keep turning
// it rather than just sleep. The condition is tested before the clock, so one that already holds
// returns at once, and the last test counts an answer that came in the final turn. A condition
// that stays false serves the loop for the whole delay.
bool attendre(const std::function<bool()>& cond, int delai_ms) {
    // The GLib clock counts microseconds: 300 ms become 300000. Widening first keeps the product
    // out of int range limits.
    const gint64 fin = g_get_monotonic_time() + gint64(delai_ms) * 1000;
    while (!cond() && g_get_monotonic_time() < fin)
        g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
    return cond();
}

// The default status is also a real outcome, so only appels tells an answer from silence.
struct Trouve {
    int appels = 0;
    Statut statut = Statut::Indisponible;
    std::string mot_de_passe;
};

// Makes the asynchronous look-up a blocking one. The handle r must outlive the wait, because
// destroying a request silences its callback. It is declared after t and so destroyed before it:
// if the wait runs out, a late answer cannot write into a dead t.
Trouve chercher(const Cle& cle, guint delai_ms = trousseau::kDelaiMs) {
    Trouve t;
    auto r = trousseau::chercher(
        cle,
        [&](Statut s, Secret m) {
            ++t.appels;
            t.statut = s;
            t.mot_de_passe = m.valeur();
        },
        delai_ms);
    EXPECT_EQ(t.appels, 0) << "never called from inside chercher";
    EXPECT_TRUE(attendre([&] { return t.appels > 0; }, 10000));
    return t;
}

// Three results: true when stored, false when the module reported a failure, empty when no
// callback came within the wait. Callers compare with a full optional so that silence never passes
// for a failure.
std::optional<bool> enregistrer(const Cle& cle, const char* mot_de_passe,
                                guint delai_ms = trousseau::kDelaiMs,
                                std::string* raison = nullptr) {
    std::optional<bool> fait;
    // Secret empties the string it is built from, so the literal is copied into one that may be
    // wiped.
    std::string source = mot_de_passe;
    const Secret secret(source);
    auto r = trousseau::enregistrer(
        cle, secret,
        [&](bool ok, const std::string& pourquoi) {
            fait = ok;
            EXPECT_EQ(ok, pourquoi.empty()) << "a reason exactly when nothing was stored";
            if (raison)
                *raison = pourquoi;
        },
        delai_ms);
    EXPECT_FALSE(fait.has_value());
    EXPECT_TRUE(attendre([&] { return fait.has_value(); }, 10000));
    return fait;
}

// Counts the "secret = " marks that secret-tool prints, one for each item found; --all makes it
// list every match instead of one.
int entrees(const Cle& cle) {
    const std::string sortie = test::secret_tool({"search", "--all"}, cle);
    int n = 0;
    for (std::size_t i = sortie.find("secret = "); i != std::string::npos;
         i = sortie.find("secret = ", i + 1))
        ++n;
    return n;
}

} // namespace

TEST(Trousseau, StoredPasswordIsFoundUnderItsHostPortAndUserOnly) {
    const Cle cle{"smtp.example.org", 587, "alice"};
    ASSERT_EQ(enregistrer(cle, "mdp-de-test-alice"), std::optional<bool>(true));
    // EXPECT_TRUE on a comparison, here and below, because a failing EXPECT_EQ would print both
    // values, and so the password.
    EXPECT_TRUE(test::dans_le_trousseau(cle) == "mdp-de-test-alice") << "secret-tool sees it";

    const Trouve t = chercher(cle);
    EXPECT_EQ(t.appels, 1);
    EXPECT_EQ(t.statut, Statut::Trouve);
    EXPECT_TRUE(t.mot_de_passe == "mdp-de-test-alice");

    // Each key differs from the stored one in a single field: the port, a longer login that begins
    // the same, the login's case, the host.
    const Cle autres[] = {{"smtp.example.org", 465, "alice"},
                          {"smtp.example.org", 587, "alice2"},
                          {"smtp.example.org", 587, "Alice"},
                          {"mail.example.org", 587, "alice"}};
    for (const Cle& autre : autres) {
        const Trouve a = chercher(autre);
        EXPECT_EQ(a.statut, Statut::Absent)
            << autre.hote << ":" << autre.port << " " << autre.utilisateur;
        EXPECT_TRUE(a.mot_de_passe.empty());
    }
}

TEST(Trousseau, StoringAgainReplacesThePassword) {
    const Cle cle{"127.0.0.1", 2525, "bruno"};
    ASSERT_EQ(enregistrer(cle, "mdp-de-test-ancien"), std::optional<bool>(true));
    ASSERT_EQ(enregistrer(cle, "mdp-de-test-nouveau"), std::optional<bool>(true));
    // The look-ups below could return the new password while the old item stayed beside it; only
    // the count shows that it was replaced.
    EXPECT_EQ(entrees(cle), 1);
    EXPECT_TRUE(test::dans_le_trousseau(cle) == "mdp-de-test-nouveau");
    EXPECT_TRUE(chercher(cle).mot_de_passe == "mdp-de-test-nouveau");
}

// A receiving login's own password: an entry of its kind, which no look-up of a relay password
// of the same server and login finds, nor it theirs; found whatever the port.
TEST(Trousseau, TheReceivingPasswordIsAnEntryOfItsOwn) {
    // Same host and login as the receiving entry below, which is given no port; only the kind of
    // entry and the port set them apart.
    const Cle relais{"mail.example.org", 993, "archives"};
    ASSERT_EQ(enregistrer(relais, "mdp-de-test-relais"), std::optional<bool>(true));
    const trousseau::Element imap = trousseau::element_imap("mail.example.org", "archives");
    std::string source = "mdp-de-test-imap";
    const Secret secret(source);
    std::optional<bool> fait;
    // Called directly, since the helpers above take only a Cle. As there, r and l must live until
    // their answers are in.
    auto r = trousseau::enregistrer(imap, secret, [&](bool ok, const std::string&) { fait = ok; });
    ASSERT_TRUE(attendre([&] { return fait.has_value(); }, 10000));
    EXPECT_TRUE(*fait);
    std::optional<std::string> lu;
    auto l = trousseau::chercher(imap, [&](Statut, Secret s) { lu = s.valeur(); });
    ASSERT_TRUE(attendre([&] { return lu.has_value(); }, 10000));
    EXPECT_TRUE(*lu == "mdp-de-test-imap");
    // Read after both stores, so neither has overwritten the other.
    EXPECT_TRUE(chercher(relais).mot_de_passe == "mdp-de-test-relais");
    EXPECT_EQ(entrees(relais), 1);
    EXPECT_TRUE(test::secret_tool({"lookup"}, {{"xdg:schema", "org.clientmail.Imap"},
                                               {"hote", "mail.example.org"},
                                               {"utilisateur", "archives"},
                                               {"protocole", "imap"}}) == "mdp-de-test-imap")
        << "as another program finds it";
}

TEST(Trousseau, PasswordStoredByAnotherToolIsFound) {
    // The accents in login and password check that non-ASCII text matches and comes back
    // unchanged.
    const Cle cle{"relais.example.net", 25, "chloé@example.net"};
    test::mettre_dans_le_trousseau(cle, "mdp-de-test-chloé");
    const Trouve t = chercher(cle);
    EXPECT_EQ(t.statut, Statut::Trouve);
    EXPECT_TRUE(t.mot_de_passe == "mdp-de-test-chloé");
}

TEST(Trousseau, KeyringThatStopsAnsweringEndsAtTheTimeOut) {
    // Without this pid TrousseauMuet stops nothing, and the keyring would simply answer.
    ASSERT_NE(std::getenv("CLIENTMAIL_TEST_KEYRING_PID"), nullptr);
    const Cle cle{"smtp.example.org", 587, "denis"};
    {
        // A stopped daemon keeps its place on the bus, so calls get silence rather than an error.
        // The block's end lets it run again, before the checks that need it.
        test::TrousseauMuet muet;
        const gint64 debut = g_get_monotonic_time();
        const Trouve t = chercher(cle, 300);
        const gint64 ecoule_ms = (g_get_monotonic_time() - debut) / 1000;
        EXPECT_EQ(t.statut, Statut::SansReponse);
        // The request must use its full 300 ms, yet end by its own time-out, well before the 10 s
        // limit of attendre.
        EXPECT_GE(ecoule_ms, 300);
        EXPECT_LT(ecoule_ms, 3000);
        std::string raison;
        EXPECT_EQ(enregistrer(cle, "mdp-de-test-denis", 300, &raison), std::optional<bool>(false));
        EXPECT_EQ(raison, "le trousseau n'a pas répondu");
        EXPECT_FALSE(trousseau::invite_en_cours());
    }
    // Answers that come late reach nobody; the keyring serves again. (The store it had
    // received may land meanwhile: the request was on its way.)
    attendre([] { return false; }, 300);
    const Statut apres = chercher(cle).statut;
    EXPECT_TRUE(apres == Statut::Trouve || apres == Statut::Absent);
    // Nothing was ever stored for this login, so Absent can only come from a keyring that answers
    // again.
    EXPECT_EQ(chercher({"smtp.example.org", 587, "denise"}).statut, Statut::Absent);
}

TEST(Trousseau, DestroyedRequestNeverCallsBack) {
    int appels = 0;
    auto r =
        trousseau::chercher({"smtp.example.org", 587, "alice"}, [&](Statut, Secret) { ++appels; });
    // Dropped before the main context has turned, so no answer can have been delivered yet.
    r.reset();
    auto e = trousseau::enregistrer(
        {"smtp.example.org", 587, "eve"}, Secret("mdp-de-test-eve", 15),
        [&](bool, const std::string&) { ++appels; }, 200);
    e.reset();
    // Outlasts the store's 200 ms time-out, so neither an answer nor the time-out may call back.
    attendre([] { return false; }, 500);
    EXPECT_EQ(appels, 0);
}

TEST(SansTrousseau, NoSecretServiceMeansNoKeyringAtOnce) {
    const Cle cle{"smtp.example.org", 587, "alice"};
    const gint64 debut = g_get_monotonic_time();
    const Trouve t = chercher(cle);
    // Needed beside the status, since Indisponible is also what an unanswered Trouve holds.
    EXPECT_EQ(t.appels, 1);
    EXPECT_EQ(t.statut, Statut::Indisponible);
    EXPECT_LT((g_get_monotonic_time() - debut) / 1000, 2000) << "told without waiting";
    std::string raison;
    EXPECT_EQ(enregistrer(cle, "mdp-de-test-alice", trousseau::kDelaiMs, &raison),
              std::optional<bool>(false));
    // rfind from position 0 tests the beginning only; the reason may go on with details.
    EXPECT_EQ(raison.rfind("aucun trousseau n'est disponible", 0), 0u) << raison;
}

TEST(Memoire, KeepsTypedPasswordsUntilTheRelayRefusesOne) {
    // An unknown key has no password and is not marked to be asked again; that mark comes only
    // from a refusal.
    trousseau::Memoire m;
    const Cle alice{"smtp.example.org", 587, "alice"};
    const Cle autre_port{"smtp.example.org", 465, "alice"};
    EXPECT_EQ(m.connu(alice), nullptr);
    EXPECT_FALSE(m.a_redemander(alice));

    std::string source = "mdp-de-test-1";
    m.retenir(alice, Secret(source));
    EXPECT_TRUE(source.empty()) << "the source is wiped";
    ASSERT_NE(m.connu(alice), nullptr);
    EXPECT_TRUE(m.connu(alice)->valeur() == "mdp-de-test-1");
    EXPECT_EQ(m.connu(autre_port), nullptr);

    // A refusal drops the password and marks this exact key; the same host and login on another
    // port is untouched.
    m.refuse(alice);
    EXPECT_EQ(m.connu(alice), nullptr);
    EXPECT_TRUE(m.a_redemander(alice));
    EXPECT_FALSE(m.a_redemander(autre_port));

    // A password typed again is kept and the key asks no more.
    m.retenir(alice, Secret("mdp-de-test-2", 13));
    EXPECT_FALSE(m.a_redemander(alice));
    EXPECT_TRUE(m.connu(alice)->valeur() == "mdp-de-test-2");

    m.refuse(autre_port); // refused without ever being known
    EXPECT_TRUE(m.a_redemander(autre_port));
    // At this point alice has a password and autre_port a mark, so the two checks show that both
    // kinds of state are cleared.
    m.oublier_tout();
    EXPECT_EQ(m.connu(alice), nullptr);
    EXPECT_FALSE(m.a_redemander(autre_port));
}
