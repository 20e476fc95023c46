// The message's body: the UTF-8 check and its rule for NUL, the transparency over random
// bodies, the quoted-printable size against GMime's, and the payload built in steps as at once.
#include "message/outils_message.h"
#include "outils/texte.h"

#include <gtest/gtest.h>

using message::Capacites;
using message::Champs;
using message::Encodage;
using message::MessagePret;

namespace {

// A body's bytes decide 8bit or quoted-printable on one UTF-8 check: a NUL byte is never text.
TEST(Utf8, LeNulEstRefuse) {
    const std::vector<std::pair<std::string, bool>> cas = {
        {"", true},
        {"Déjà vu, 日本, 😀", true},
        {std::string("a\0b", 3), false},
        {"caf\xe9", false},          // Latin-1
        {"\xc3", false},             // cut sequence
        {"\xed\xa0\x80", false},     // surrogate
        {"\xf4\x90\x80\x80", false}, // beyond U+10FFFF
        {"\xc0\xaf", false},         // overlong
    };
    for (const auto& [texte, attendu] : cas) {
        EXPECT_EQ(outils::utf8_valide(texte), attendu) << texte;
    }
    const Champs c{"moi@exemple.fr", "x", std::string("\xc3\xa9\0avec un NUL\n", 15)};
    EXPECT_EQ(composer_ok(c, caps(true)).encodage, Encodage::QuotedPrintable);
}

// --- transparency, as a property over random bodies ---

// The n-th random body: dots, line ends of every kind, white space, accents; every fifth one
// ends with a run of dots around the line limit.
std::string corps_aleatoire(std::mt19937& alea, int n) {
    static const std::vector<std::string> alphabet = {".",  ".", ".",  "\r", "\r", "\n",
                                                      "\n", " ", "\t", "a",  "a",  "é"};
    std::uniform_int_distribution<int> longueur(0, 40),
        lettre(0, static_cast<int>(alphabet.size()) - 1);
    std::string corps;
    for (int i = longueur(alea); i > 0; --i) {
        corps += alphabet[lettre(alea)];
    }
    if (n % 5 == 0) {
        corps += std::string(990 + n % 20, '.'); // sometimes over the line limit
    }
    return corps;
}

TEST(Transparence, CorpsAleatoires) {
    std::mt19937 alea(20240611);
    LecteurPython lecteur;
    int qp = 0;
    for (int n = 0; n < 3000; ++n) {
        const std::string corps = corps_aleatoire(alea, n);
        SCOPED_TRACE(::testing::PrintToString(corps));
        const bool huit_bits = n % 2 == 0;
        const Champs b{"bob@exemple.fr", "x", corps};
        const MessagePret m = composer_ok(b, caps(huit_bits));
        const Recu r = recevoir(m.donnees);
        ASSERT_TRUE(r.fin_trouvee);
        ASSERT_EQ(r.octets_apres_fin, 0u);
        ASSERT_EQ(m.donnees.find("\r\n.\r\n"), m.donnees.size() - 5);
        ASSERT_FALSE(r.fins_de_ligne_nues);
        if (m.encodage == Encodage::QuotedPrintable) {
            ++qp;
            lecteur.ajouter(r.message, b, m.encodage);
        } else {
            ASSERT_EQ(corps_recu(r.message), en_crlf(corps) + "\r\n\r\n");
        }

        std::string seul;
        message::ajouter_en_crlf(corps, seul);
        ASSERT_EQ(seul, en_crlf(corps) + "\r\n");
    }
    EXPECT_GT(qp, 500);
    for (const auto& [n, verdict] : lecteur.lire()) {
        EXPECT_EQ(verdict, "OK") << "quoted-printable case " << n;
    }
}

// --- the payload built in steps ---

// The payload with the Message-ID's value blanked: it is new for every message.
std::string sans_message_id(std::string donnees) {
    const std::size_t debut = donnees.find("\r\nMessage-ID: ");
    if (debut != std::string::npos) {
        const std::size_t fin = donnees.find("\r\n", debut + 2);
        donnees.erase(debut + 14, fin - debut - 14);
    }
    return donnees;
}

// Long bodies, for the paths that only run on long texts: blocks of 64 bytes, the CR search a
// window at a time, several slices.
std::vector<std::string> corps_longs() {
    std::string prose;
    for (int i = 0; prose.size() < 300000; ++i) {
        prose += i % 4 == 0 ? ". " : i % 7 == 0 ? ".." : "";
        prose += "Voilà l'été, déjà ; la réunion est reportée à mardi " + std::to_string(i) +
                 (i % 3 == 0 ? ".\n" : "\n");
        if (i % 500 == 0) {
            prose += "\n.\n"; // an empty line, then a lone dot
        }
    }
    std::string crs = prose; // a few CR LFs and lone CRs, far apart
    for (std::size_t i = 70000; i < crs.size(); i += 90001) {
        const std::size_t lf = crs.find('\n', i);
        crs.insert(lf, i % 2 ? "\r" : "\r\r");
    }
    std::string limite = prose; // lines of 998 and 999 bytes across 64 KiB
    limite.insert(65536 - 500, "\n" + std::string(998, 'x') + "\n" + std::string(999, 'y') + "\n");
    std::string nul = prose;
    nul[200000] = '\0';
    std::string latin1 = prose; // not UTF-8 far into the text
    latin1[250001] = '\xe9';
    std::string cr_seuls = prose;
    for (char& c : cr_seuls) {
        c = c == '\n' ? '\r' : c;
    }
    return {prose,
            crs,
            limite.substr(0, 140000),
            nul,
            latin1,
            cr_seuls,
            std::string(200000, '.') + "\n" + prose.substr(0, 1000)};
}

// The size of a quoted-printable body, counted without encoding it, against GMime's output
// with the transparency: texts that put blanks, dots, "=" and accents at and around the 75th
// column where GMime breaks lines, every kind of line end, text ends after a blank, and long
// texts, which are counted from both ends of a line end near their middle.
TEST(QuotedPrintable, TailleCommeGMime) {
    const std::vector<std::string> pieces = {"a",
                                             "a",
                                             " ",
                                             "\t",
                                             ".",
                                             "=",
                                             "é",
                                             "€",
                                             "\n",
                                             "\r",
                                             "\r\n",
                                             std::string(1, '\0'),
                                             "\x01",
                                             "\x7f",
                                             "\xff",
                                             "~",
                                             std::string(60, 'x'),
                                             std::string(72, 'y'),
                                             std::string(73, 'y'),
                                             std::string(74, 'z'),
                                             std::string(75, 'z'),
                                             " \n",
                                             "\t\r",
                                             ". .",
                                             "\n."};
    std::mt19937 alea(20261226);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1), voisine(0, 5);
    std::size_t ecarts = 0;
    std::string premier_ecart;
    for (int n = 0; n < 40000; ++n) {
        // Each text leans on a few pieces, so that runs of blanks or accents come up.
        const std::size_t biais = piece(alea);
        const int nombre = n % 50 == 0 ? 3000 : static_cast<int>(alea() % 40);
        std::string t;
        for (int k = 0; k < nombre; ++k) {
            t += pieces[alea() % 3 == 0 ? piece(alea) : (biais + voisine(alea)) % pieces.size()];
        }
        std::string sortie;
        message::ajouter_quoted_printable(t, sortie);
        if (message::taille_quoted_printable(t) != sortie.size() && ecarts++ == 0) {
            premier_ecart = t;
        }
    }
    EXPECT_EQ(ecarts, 0U) << ::testing::PrintToString(premier_ecart);
    for (const std::string& t : corps_longs()) {
        std::string sortie;
        message::ajouter_quoted_printable(t, sortie);
        EXPECT_EQ(message::taille_quoted_printable(t), sortie.size());
    }
}

// Slices of any size, pieces of any size: the payload is the one composer builds at once.
TEST(Redaction, EnEtapesCommeEnUnBloc) {
    std::mt19937 alea(20240612);
    std::vector<std::string> corps;
    for (int n = 0; n < 1500; ++n) {
        corps.push_back(corps_aleatoire(alea, n));
    }
    const std::size_t courts = corps.size();
    for (std::string& c : corps_longs()) {
        corps.push_back(std::move(c));
    }
    for (std::size_t i = 0; i < corps.size(); ++i) {
        const bool long_corps = i >= courts;
        for (const bool huit_bits : {true, false}) {
            SCOPED_TRACE(long_corps ? "long body " + std::to_string(i - courts)
                                    : ::testing::PrintToString(corps[i]));
            SCOPED_TRACE(huit_bits ? "8BITMIME" : "without 8BITMIME");
            const Champs b{"bob@exemple.fr", "x", corps[i]};
            const MessagePret attendu = composer_ok(b, caps(huit_bits));

            // Some slices are examined before the relay's capabilities are known, as while
            // the connection is being made.
            message::Redaction r;
            std::string cause;
            ASSERT_TRUE(r.commencer(b, kExpediteur, kInstant, cause)) << cause;
            std::uniform_int_distribution<std::size_t> tranche(1, long_corps ? 70000 : 50);
            int tranches = 0;
            for (int avant = std::uniform_int_distribution<int>(0, 4)(alea); avant > 0; --avant) {
                EXPECT_FALSE(r.preparer(tranche(alea)));
                ++tranches;
            }
            ASSERT_TRUE(r.adopter(caps(huit_bits), cause)) << cause;
            do {
                ++tranches;
            } while (!r.preparer(tranche(alea)));
            EXPECT_TRUE(r.prete());
            if (long_corps) {
                EXPECT_GT(tranches, 2);
            }
            EXPECT_EQ(r.encodage(), attendu.encodage);
            EXPECT_EQ(r.besoin_smtputf8(), attendu.besoin_smtputf8);

            std::uniform_int_distribution<std::size_t> place(8, long_corps ? 70000 : 40);
            std::string donnees;
            std::vector<char> morceau(70000);
            smtp::Donnees payload; // as the conversation sends it
            const std::uint64_t taille = smtp::Donnees::taille(r);
            while (donnees.size() < taille) { // the size is known before the first byte
                const std::size_t k = payload.produire(r, morceau.data(), place(alea));
                ASSERT_NE(k, 0u) << "no progress at byte " << donnees.size();
                donnees.append(morceau.data(), k);
            }
            EXPECT_EQ(payload.produire(r, morceau.data(), morceau.size()), 0u);
            EXPECT_EQ(donnees.size(), taille);
            ASSERT_EQ(sans_message_id(donnees), sans_message_id(attendu.donnees));
        }
    }
}

} // namespace
