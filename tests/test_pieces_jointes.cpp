// Attached files: their check when chosen and before sending, their part's headers, and their
// base64 read block by block, against GLib's decoder, for sizes around a base64 line.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "message/pieces_jointes.h"
#include "outils/glib_ptr.h"

namespace {

// Each test gets its own temporary directory, made in SetUp and deleted in TearDown, so files with
// the same name in two tests never meet. The tests put their files there through ecrire.
class Dossier : public ::testing::Test {
  protected:
    void SetUp() override {
        Chaine d(g_dir_make_tmp("pieces-XXXXXX", nullptr));
        // g_dir_make_tmp returns null when it fails, and a std::string must not be built from a
        // null pointer, so the fatal assertion has to come before the copy.
        ASSERT_TRUE(d);
        dossier_ = d.get();
    }
    void TearDown() override {
        // The quotes keep a temporary path with spaces as one argument. Deleting needs rights on
        // the directory, not on its files, so the file left with mode 0 goes too.
        Chaine commande(g_strdup_printf("rm -rf '%s'", dossier_.c_str()));
        ASSERT_EQ(std::system(commande.get()), 0);
    }
    std::string ecrire(const std::string& nom, const std::string& contenu) {
        const std::string chemin = dossier_ + "/" + nom;
        // The stream is a temporary destroyed at the end of this statement, so the file is flushed
        // and closed before its path is returned. Writing a std::string keeps its NUL bytes.
        std::ofstream(chemin, std::ios::binary) << contenu;
        return chemin;
    }
    std::string dossier_;
};

// The same seed gives the same bytes on each run, so a failure can be replayed. The replaced-file
// case also counts on it to write a second file with identical content.
std::string aleatoire(std::size_t n, unsigned graine) {
    std::mt19937 alea(graine);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(alea() & 0xff);
    }
    return s;
}

// The whole base64, asked for in pieces of random sizes.
std::string lire(message::LecturePiece& lecture, unsigned graine) {
    std::mt19937 alea(graine);
    std::uniform_int_distribution<std::size_t> place(1, 200000);
    std::string sortie;
    std::string morceau(200000, '\0');
    for (;;) {
        // The largest size drawn equals the buffer's length, so the request never exceeds it.
        // Small sizes cut through base64 groups and line ends. A return of 0 means the end or a
        // failure alike: the caller tells them apart with echec().
        const std::size_t k = lecture.produire(morceau.data(), place(alea));
        if (k == 0) {
            return sortie;
        }
        sortie.append(morceau.data(), k);
    }
}

TEST_F(Dossier, Base64OfTheFileInLinesOf76AsAnnounced) {
    // 57 bytes make 19 groups of 3, hence 76 characters, exactly one line. 56 also fills a line
    // thanks to padding, 58 starts a second one and 114 fills two. 0 to 3 cover the empty file and
    // each padding.
    for (const std::size_t taille :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{56},
          std::size_t{57}, std::size_t{58}, std::size_t{114}, std::size_t{57 * 1024 + 1},
          std::size_t{10} * 1024 * 1024}) {
        SCOPED_TRACE(taille);
        const std::string contenu = aleatoire(taille, static_cast<unsigned>(taille));
        message::PieceJointe piece;
        std::string refus;
        ASSERT_TRUE(message::examiner_piece(ecrire("f.bin", contenu), piece, refus)) << refus;
        EXPECT_EQ(piece.taille, taille);
        message::LecturePiece lecture(piece);
        const std::string code = lire(lecture, static_cast<unsigned>(taille));
        ASSERT_TRUE(lecture.echec().empty()) << lecture.echec();
        EXPECT_EQ(code.size(), message::taille_base64(taille));
        EXPECT_EQ(lecture.lus(), taille);
        // Every line 76 characters and CR LF, but the last.
        std::string sans_fins;
        std::size_t debut = 0;
        while (debut < code.size()) {
            // The search must succeed for the last line too: it may be shorter, but it still ends
            // with CR LF.
            const std::size_t fin = code.find("\r\n", debut);
            ASSERT_NE(fin, std::string::npos);
            ASSERT_LE(fin - debut, 76u);
            // Another line follows, so this one must be full. With 58 bytes the text is 76 + 2 + 4
            // + 2 = 84 characters: the first end is at 76 and 78 < 84, the second is at 82 and 84
            // is the end, so 4 characters are accepted.
            if (fin + 2 < code.size()) {
                ASSERT_EQ(fin - debut, 76u);
            }
            sans_fins.append(code, debut, fin - debut);
            debut = fin + 2;
        }
        gsize n = 0;
        const Chaine decode(reinterpret_cast<gchar*>(g_base64_decode(sans_fins.c_str(), &n)));
        ASSERT_EQ(n, taille);
        // The decoded bytes may hold NULs, so the string is built with the length n, not up to the
        // first zero.
        EXPECT_TRUE(std::string(decode.get(), n) == contenu);
    }
}

TEST_F(Dossier, RefusedWithTheReason) {
    const std::string sous_dossier = dossier_ + "/Photos";
    ASSERT_EQ(g_mkdir(sous_dossier.c_str(), 0700), 0);
    const std::string tube = dossier_ + "/tube";
    // Opening a FIFO for reading normally blocks until someone writes to it, so a check that
    // simply opened it would hang here instead of failing.
    ASSERT_EQ(mkfifo(tube.c_str(), 0600), 0);
    const std::string illisible = ecrire("secret.txt", "x");
    ASSERT_EQ(chmod(illisible.c_str(), 0), 0);
    struct Cas {
        std::string chemin;
        const char* raison;
    } const cas[] = {
        {sous_dossier, "« Photos » est un dossier"},
        {tube, "« tube » n'est pas un fichier ordinaire"},
        {"/dev/null", "« null » n'est pas un fichier ordinaire"},
        {dossier_ + "/absent.pdf", "« absent.pdf » ne peut pas être joint : "},
        {illisible, "« secret.txt » ne peut pas être lu"},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.chemin);
        if (c.chemin == illisible && geteuid() == 0) {
            continue; // root reads everything
        }
        message::PieceJointe piece;
        std::string refus;
        EXPECT_FALSE(message::examiner_piece(c.chemin, piece, refus));
        // rfind from position 0 tests a prefix. What follows is left free, which the absent file
        // needs: its expected text stops at the colon, before the cause.
        EXPECT_EQ(refus.rfind(c.raison, 0), 0u) << refus;
    }
}

TEST_F(Dossier, ChangedFileToldBeforeAndWhileSending) {
    const std::string contenu = aleatoire(300000, 7);
    struct Cas {
        const char* nom;
        void (*changer)(const std::string& chemin);
        const char* cause;
    } const cas[] = {
        {"efface", [](const std::string& c) { ASSERT_EQ(g_unlink(c.c_str()), 0); },
         "n'est plus là"},
        {"remplace",
         [](const std::string& c) {
             // The new file is written beside the old one and then renamed over it. Name, size and
             // bytes stay the same, so comparing sizes or contents would not notice the change.
             const std::string autre = c + ".neuf";
             std::ofstream(autre, std::ios::binary) << aleatoire(300000, 7);
             ASSERT_EQ(g_rename(autre.c_str(), c.c_str()), 0);
         },
         "a été remplacé"},
        {"raccourci", [](const std::string& c) { ASSERT_EQ(truncate(c.c_str(), 1000), 0); },
         "a été modifié"},
        {"allonge",
         [](const std::string& c) { std::ofstream(c, std::ios::binary | std::ios::app) << "x"; },
         "a été modifié"},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        const std::string chemin = ecrire("rapport final.pdf", contenu);
        message::PieceJointe piece;
        std::string refus;
        ASSERT_TRUE(message::examiner_piece(chemin, piece, refus)) << refus;
        EXPECT_EQ(message::verifier_piece(piece), "");
        // While it is read: the reading stops without its last bytes.
        message::LecturePiece lecture(piece);
        std::string debut(1000, '\0');
        // Part of the text is taken before the file changes, so the change falls in the middle of
        // a reading and not before its start.
        ASSERT_EQ(lecture.produire(debut.data(), debut.size()), debut.size());
        c.changer(chemin);
        const std::string reste = lire(lecture, 1);
        // 300000 bytes give 400000 characters on 5264 lines, 410528 with the line ends. Staying
        // below that total keeps a damaged part from passing for a complete one.
        EXPECT_LT(debut.size() + reste.size(), message::taille_base64(contenu.size()));
        EXPECT_NE(lecture.echec().find("« rapport final.pdf »"), std::string::npos)
            << lecture.echec();
        // Once it has failed, the reading stays ended: asking again must not produce more text.
        EXPECT_EQ(lecture.produire(debut.data(), debut.size()), 0u);
        // Before sending.
        const std::string cause = message::verifier_piece(piece);
        EXPECT_NE(cause.find("« rapport final.pdf » " + std::string(c.cause)), std::string::npos)
            << cause;
        // The result is ignored because the first case has already deleted the file. For the
        // others, the next case starts from a newly created file.
        g_unlink(chemin.c_str());
    }
}

TEST_F(Dossier, PartHeadersNameTheFileAndItsType) {
    struct Cas {
        const char* nom;
        const char* type;
        const char* attendu; // in the headers
    } const cas[] = {
        {"devis.pdf", "application/pdf", "filename=devis.pdf"},
        {"photo.JPG", "image/jpeg", "filename=photo.JPG"},
        {"sans extension", "application/octet-stream", "filename=\"sans extension\""},
        {"Été résumé.odt", "application/vnd.oasis.opendocument.text",
         "filename*=UTF-8''%C3%89t%C3%A9%20r%C3%A9sum%C3%A9.odt"},
        // A file name may hold a line break or a tab: never in a header as it is.
        {"ligne\r\nBcc: x@y.fr\t.txt", "text/plain", "filename=\"ligne__Bcc: x@y.fr_.txt\""},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        message::PieceJointe piece;
        std::string refus;
        ASSERT_TRUE(message::examiner_piece(ecrire(c.nom, "x"), piece, refus)) << refus;
        // The piece keeps the name as it is on disk, line break included. Replacement happens when
        // the header is written: CR, LF and tab each become an underscore there.
        EXPECT_EQ(piece.nom, c.nom);
        EXPECT_EQ(piece.type, c.type);
        const std::string entete = message::entete_piece(piece);
        EXPECT_EQ(entete.rfind(std::string("Content-Type: ") + c.type, 0), 0u) << entete;
        EXPECT_NE(entete.find("Content-Disposition: attachment;"), std::string::npos) << entete;
        EXPECT_NE(entete.find(c.attendu), std::string::npos) << entete;
        // The empty line that closes the headers belongs to this text, so the base64 can follow it
        // directly.
        EXPECT_TRUE(g_str_has_suffix(entete.c_str(), "Content-Transfer-Encoding: base64\r\n\r\n"))
            << entete;
        // Only whole header lines: every CR is a line's end, every line a header or a fold,
        // no tab but a fold's.
        std::size_t debut = 0;
        // The loop ends at the closing empty line: its CR LF are the last two characters, so fin +
        // 2 equals the size.
        for (std::size_t fin = entete.find("\r\n"); fin + 2 < entete.size();
             debut = fin + 2, fin = entete.find("\r\n", debut)) {
            const std::string ligne = entete.substr(debut, fin - debut);
            EXPECT_EQ(ligne.find_first_of("\r\n"), std::string::npos) << entete;
            // The search starts at 1 because a tab in first position is a fold of the previous
            // header.
            EXPECT_EQ(ligne.find('\t', 1), std::string::npos) << entete;
            EXPECT_TRUE(ligne[0] == ' ' || ligne[0] == '\t' ||
                        g_str_has_prefix(ligne.c_str(), "Content-"))
                << entete;
        }
    }
}

// "rejoint", "conjoint" and "jointure" contain the letters but not the word, so a plain substring
// search would fail. "PJ" counts after "en" and not by itself. "PIÈCES" needs a lower case that
// knows accented letters.
TEST(Mention, WholeWordsInAnyCaseWithOrWithoutAccents) {
    struct Cas {
        const char* texte;
        bool mentionne;
    } const cas[] = {
        {"Voici la pièce jointe.", true},
        {"Les PIÈCES JOINTES sont là", true},
        {"pieces jointes", true},
        {"Veuillez trouver ci-joint le devis", true},
        {"la facture ci-jointe", true},
        {"Le rapport en PJ.", true},
        {"en pj", true},
        {"Joint : le plan", true},
        {"le document (jointe)", true},
        {"Il nous rejoint demain", false},
        {"mon conjoint viendra", false},
        {"Bonjour, à demain", false},
        {"une jointure", false},
        {"PJ seul", false},
        {"", false},
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(message::mentionne_piece_jointe(c.texte), c.mentionne) << c.texte;
    }
}

} // namespace
