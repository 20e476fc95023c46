// The message's own headers: the Date under any locale and zone, the subject's encoded words
// and folding.
#include "message/outils_message.h"

#include <gtest/gtest.h>

using message::Capacites;
using message::Champs;
using message::Encodage;
using message::MessagePret;

namespace {

// --- Date ---

class Fuseau {
  public:
    // Sets TZ for the lifetime of the object and puts the former state back in the destructor, so
    // a test can change zone without disturbing the next one. The environment belongs to the whole
    // process, so two of these are only restored correctly when they are nested or follow one
    // another.
    explicit Fuseau(const char* tz) {
        const char* avant = std::getenv("TZ");
        avait_ = avant != nullptr;
        if (avait_) {
            // Copied before setenv runs, since the pointer from getenv may no longer be valid once
            // the variable is changed.
            avant_ = avant;
        }
        setenv("TZ", tz, 1);
        // The C library keeps the zone it parsed last; tzset makes it read TZ again.
        tzset();
    }
    ~Fuseau() {
        // A variable that was absent is removed rather than set to an empty string, because an
        // empty TZ has a meaning of its own (UTC) while an absent one means the system's zone.
        if (avait_) {
            setenv("TZ", avant_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool avait_ = false;
    std::string avant_;
};

// strftime takes its day and month names from the locale, yet the header needs the English ones.
// The whole table therefore runs with French in force when the machine has it, and under the
// current locale otherwise.
TEST(Date, AnglaiseSousUneLocaleFrancaise) {
    // With a null second argument setlocale only queries. The result is copied because the next
    // call may overwrite the buffer it points to.
    const std::string avant = std::setlocale(LC_ALL, nullptr);
    const bool francaise = std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr;
    if (francaise) {
        // Make sure the locale really is in force: strftime would write French names.
        std::tm tm{};
        const std::time_t t = kInstant;
        gmtime_r(&t, &tm);
        char jour[32];
        std::strftime(jour, sizeof jour, "%a", &tm);
        // The expected dates put this instant on a Tuesday in UTC, so reading "Tue" here would
        // mean the French names are not in use and the rest proves nothing.
        EXPECT_STRNE(jour, "Tue");
    } else {
        std::cout << "[   NOTE   ] fr_FR.UTF-8 unavailable; the date is checked under the "
                     "current locale\n";
    }
    struct Cas {
        const char* tz;
        std::time_t instant;
        const char* attendu;
    };
    // POSIX zone strings count westward, so CET-1 is one hour ahead of UTC and EST5 five behind.
    // The first instant is 22:13:20 UTC: EST5 gives 17:13:20 -0500, and IST-5:30 passes midnight
    // to 03:43:20 on the 15th. The July row falls between the M3.5.0 and M10.5.0 changes, hence
    // +0200. The last rows cover a leap day in a century year and the epoch itself.
    const Cas cas[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", kInstant, "Tue, 14 Nov 2023 23:13:20 +0100"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1690000000, "Sat, 22 Jul 2023 06:26:40 +0200"},
        {"EST5", kInstant, "Tue, 14 Nov 2023 17:13:20 -0500"},
        {"IST-5:30", kInstant, "Wed, 15 Nov 2023 03:43:20 +0530"},
        {"UTC0", 951782400, "Tue, 29 Feb 2000 00:00:00 +0000"},
        {"UTC0", 0, "Thu, 01 Jan 1970 00:00:00 +0000"},
    };
    for (const Cas& c : cas) {
        // Built inside the loop body so that the former zone is back before the next row sets its
        // own.
        Fuseau fuseau(c.tz);
        EXPECT_EQ(message::date_rfc5322(c.instant), c.attendu) << c.tz;
    }
    {
        Fuseau fuseau("CET-1CEST,M3.5.0,M10.5.0/3");
        const std::string date =
            entete(composer_ok({"bob@exemple.fr", "x", "x"}, caps(false)).donnees, "Date");
        // regex_match must consume the whole value, so the pattern begins with the space that
        // follows the colon, and anything after the offset, such as a zone name in brackets, would
        // fail.
        const std::regex forme(R"( (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} )"
                               R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} )"
                               R"(\d{2}:\d{2}:\d{2} [+-]\d{4})");
        EXPECT_TRUE(std::regex_match(date, forme)) << date;
    }
    std::setlocale(LC_ALL, avant.c_str());
}

// --- Subject header on its own ---

// The bytes an encoded word stands for: its text in base64 (B) or RFC 2047's Q form.
std::string mot_decode(const std::string& codage, const std::string& texte) {
    if (codage == "B" || codage == "b") {
        gsize n = 0;
        GChaine octets(reinterpret_cast<gchar*>(g_base64_decode(texte.c_str(), &n)));
        // Built from the length, not as a C string, so a zero byte in the decoded data would not
        // shorten it.
        return std::string(octets.get(), n);
    }
    std::string octets;
    for (std::size_t i = 0; i < texte.size(); ++i) {
        // Three characters make one byte: "=C3=A9" gives the two bytes of "é". The bound keeps
        // both hex digits inside the text; an "=" too near the end is copied as it stands.
        if (texte[i] == '=' && i + 2 < texte.size()) {
            octets += static_cast<char>(std::stoi(texte.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            octets += texte[i] == '_' ? ' ' : texte[i];
        }
    }
    return octets;
}

// Subjects that need encoded words, folded: each word holds whole characters, no line passes
// the line limit, and GMime's decoder and Python's read back what was typed.
TEST(Objet, MotsEncodesSansCaractereCoupe) {
    // Long runs of multibyte characters, 600 bytes each here and in the accents, force several
    // words. A base64 word of 72 characters in UTF-8 holds 45 bytes: that is 15 of these
    // three-byte characters exactly, but 22 "é" and half of the next, where a cut by bytes would
    // show.
    std::string cjk;
    for (int i = 0; i < 40; ++i) {
        cjk += "会議の議題";
    }
    std::string accents;
    for (int i = 0; i < 300; ++i) {
        accents += "é";
    }
    // The plain ASCII one cannot be folded within the line limit.
    const std::string objets[] = {kObjetUtf8,
                                  std::string(100, 'e') + "é",
                                  "Réunion " + std::string(200, 'x'),
                                  "a\tb é",
                                  std::string(1200, 'x'),
                                  cjk,
                                  accents,
                                  " a ",
                                  "=?UTF-8?B?YQ==?= et =?ISO-8859-1?Q?=E9?=",
                                  "prix =?us-ascii?q?=3D=3?= net"};
    const std::regex mot(R"(=\?([^?]+)\?([BbQq])\?([^?]*)\?=)");
    LecteurPython lecteur;
    for (const std::string& objet : objets) {
        SCOPED_TRACE(objet);
        const std::string ligne = message::entete_objet(objet);
        ASSERT_EQ(ligne.compare(0, 8, "SUBJECT:"), 0) << ligne;
        std::string valeur; // unfolded
        std::size_t p = 8;
        while (p < ligne.size()) {
            const std::size_t e = ligne.find("\r\n", p);
            ASSERT_NE(e, std::string::npos);
            // The limit applies to the physical line without its CRLF. For the first line p is 8,
            // past the name, so the length is counted from 0 to include "SUBJECT:".
            EXPECT_LE(e - (p == 8 ? 0 : p), 998u);
            // Only the CRLF goes; the blank that opens a continuation line stays in the value, as
            // unfolding requires.
            valeur += ligne.substr(p, e - p);
            p = e + 2;
        }
        int mots = 0;
        for (auto m = std::sregex_iterator(valeur.begin(), valeur.end(), mot);
             m != std::sregex_iterator(); ++m, ++mots) {
            const std::string octets = mot_decode((*m)[2], (*m)[3]);
            // Each word is checked alone: a character split over two words could still come out
            // right once a decoder had joined them.
            EXPECT_TRUE(g_utf8_validate(octets.data(), octets.size(), nullptr)) << m->str();
        }
        // Even the ASCII subjects need a word: 1200 "x" offer no place to fold, the outer spaces
        // of " a " could be lost, and text typed to look like an encoded word would be decoded by
        // the reader.
        EXPECT_GT(mots, 0) << ligne;
        GChaine relu(g_mime_utils_header_decode_text(nullptr, valeur.c_str()));
        EXPECT_STREQ(relu.get(), objet.c_str()) << ligne;
        const Champs b{"bob@exemple.fr", objet, "x"};
        lecteur.ajouter(recevoir(composer_ok(b, caps(false)).donnees).message, b,
                        Encodage::SeptBits);
    }
    // The verdicts are numbered in the order of the ajouter calls, which is why n indexes the
    // subjects.
    for (const auto& [n, verdict] : lecteur.lire()) {
        EXPECT_EQ(verdict, "OK") << objets[n];
    }
}

// Every encoded word of the subject within RFC 2047's 75 characters, and every line of the
// header within RFC 5322's 78, whatever GMime would have written (its quoted-printable words
// that start with "=" once ran to 77).
TEST(Objet, MotsDe75EtLignesDe78) {
    const struct {
        const char* nom;
        std::string objet;
    } cas[] = {
        {"q_apres_b", "üaa:€:üüZ.:,\t.x?=b@日本𝄞0 @)b;, ,日本b,b,ü?:a(𝄞ü𝄞,?𝄞  €\tü;@\tZa.?(\t,b_b"
                      "\t,=\"@ ü?"},
        {"q_apres_tab", "é_\t@\"ax((00Zx?.?Z_b𝄞\t(b.,.ü)\",;0.éx::\"x,,=\t(_="},
        {"q_au_milieu", "\",==x=,\".=)\tZ\t?=0  ü\" =  a.@Z_,a?_:üZ@;_._:  ?  x"},
        {"q_apres_espace", "a€ ).Z=;aé,; ;0 =_a@::\":)é=0@=0b?(üx)\"."},
        {"q_et_b", ":?:_€;0a.Z,)\t \t𝄞ü)  Z)\t.ba:?:?@x?.é:Z0)Z=())a):b( \"\"0\"  (x_,?(:𝄞(€\"0,:"},
        {"signes_et_accents", std::string(30, '=') + "é" + std::string(30, '?') + "ü"},
        {"mot_ascii_long", std::string(90, 'x')},
        {"mot_accentue_long", "é" + std::string(120, 'a')},
        {"cjk", "会議の議題会議の議題会議の議題会議の議題会議の議題会議の議題会議の議題"},
        {"court", "Réunion"},
    };
    LecteurPython lecteur;
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        const std::string ligne = message::entete_objet(c.objet);
        ASSERT_EQ(ligne.compare(0, 8, "SUBJECT:"), 0) << ligne;
        std::string valeur;
        for (std::size_t p = 0; p < ligne.size();) {
            const std::size_t e = ligne.find("\r\n", p);
            ASSERT_NE(e, std::string::npos);
            EXPECT_LE(e - p, 78u) << ligne;
            // Here p starts at 0, so the length checked above already includes the name; the 8
            // characters are skipped only when the value is collected.
            valeur += ligne.substr(p == 0 ? 8 : p, e - (p == 0 ? 8 : p));
            p = e + 2;
        }
        // "=?" charset "?" B or Q "?" text "?=": the text may start with "=" but holds no "?".
        const std::regex mot(R"(=\?[^?]+\?[BbQq]\?[^?]*\?=)");
        for (auto m = std::sregex_iterator(valeur.begin(), valeur.end(), mot);
             m != std::sregex_iterator(); ++m) {
            // The 75 covers the delimiters too: "=?UTF-8?Q?" and "?=" take 12, leaving 63 for the
            // text.
            EXPECT_LE(m->length(), 75) << m->str();
        }
        GChaine relu(g_mime_utils_header_decode_text(nullptr, valeur.c_str()));
        EXPECT_STREQ(relu.get(), c.objet.c_str()) << ligne;
        const Champs b{"bob@exemple.fr", c.objet, "x"};
        lecteur.ajouter(recevoir(composer_ok(b, caps(false)).donnees).message, b,
                        Encodage::SeptBits);
    }
    for (const auto& [n, verdict] : lecteur.lire()) {
        EXPECT_EQ(verdict, "OK") << cas[n].nom;
    }
}

} // namespace
