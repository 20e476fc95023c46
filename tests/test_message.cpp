// The message handed to the relay: its headers and body encodings as composed, the refusals
// at composition, and the checks of what was typed.
#include "message/outils_message.h"

#include <gtest/gtest.h>

using message::Capacites;
using message::Champs;
using message::Encodage;
using message::MessagePret;

namespace {

// --- composition table ---

struct CasMessage {
    const char* nom;
    std::string destinataire;
    std::string objet;
    std::string corps;
    Capacites caps;
    Encodage encodage;
    std::string ligne_objet; // the exact first SUBJECT line; "" when it starts an encoded word
};

// Names the case instead of dumping its bytes when a test fails.
void PrintTo(const CasMessage& c, std::ostream* os) {
    *os << c.nom;
}

// In these rows the body decides first: ASCII in lines of at most 998 bytes goes as SeptBits,
// valid UTF-8 as HuitBits if 8BITMIME is offered, and the rest as QuotedPrintable. The limit
// counts bytes: é takes two, so é and 997 e's make 998 characters but 999 bytes, and that row
// expects QuotedPrintable. So does the one with a NUL, though it is ASCII. ASCII subjects are
// encoded too when they start or end with a space or look like an encoded word.
const std::vector<CasMessage> kCasMessages = {
    {"corps_vide", "bob@exemple.fr", "Bonjour", "", caps(false), Encodage::SeptBits,
     "SUBJECT:Bonjour"},
    {"point_seul", "bob@exemple.fr", "Point", ".", caps(false), Encodage::SeptBits,
     "SUBJECT:Point"},
    {"objet_vide", "bob@exemple.fr", "", "texte", caps(false), Encodage::SeptBits, "SUBJECT:"},
    {"destinataire_50", kDestinataire50, "x", "x", caps(false), Encodage::SeptBits, "SUBJECT:x"},
    {"objet_quatre_octets", "bob@exemple.fr", kObjetUtf8, "ok", caps(false), Encodage::SeptBits,
     ""},
    {"destinataire_quatre_octets_smtputf8", kDestinataireUtf8, kObjetUtf8, "ok", caps(true, true),
     Encodage::SeptBits, ""},
    {"points_en_tete", "bob@exemple.fr", "Points", ".a\n..b\n.\nfin.\n...", caps(false),
     Encodage::SeptBits, "SUBJECT:Points"},
    {"fins_de_ligne_melangees", "bob@exemple.fr", "Fins", "a\nb\r\nc\rd\r\r\ne\n\rf\n\n\r\r\n.\r.",
     caps(false), Encodage::SeptBits, "SUBJECT:Fins"},
    {"fin_par_cr", "bob@exemple.fr", "Fins", "a\r", caps(false), Encodage::SeptBits,
     "SUBJECT:Fins"},
    {"ligne_998", "bob@exemple.fr", "Long", std::string(998, 'a') + "\nb", caps(false),
     Encodage::SeptBits, "SUBJECT:Long"},
    {"ligne_999", "bob@exemple.fr", "Long", "b\n" + std::string(999, 'a'), caps(true),
     Encodage::QuotedPrintable, "SUBJECT:Long"},
    {"ligne_longue_de_points", "bob@exemple.fr", "Long", std::string(2000, '.'), caps(false),
     Encodage::QuotedPrintable, "SUBJECT:Long"},
    {"accents_8bitmime", "bob@exemple.fr", "Été", "Voilà l'été.\n", caps(true), Encodage::HuitBits,
     ""},
    {"accents_sans_8bitmime", "bob@exemple.fr", "Été", "Voilà l'été.\n.é\n", caps(false),
     Encodage::QuotedPrintable, ""},
    {"accents_ligne_longue", "bob@exemple.fr", "x", "é" + std::string(997, 'e'), caps(true),
     Encodage::QuotedPrintable, "SUBJECT:x"},
    {"espaces_en_fin_de_ligne", "bob@exemple.fr", "x", "é \nfin\t\n \n", caps(false),
     Encodage::QuotedPrintable, "SUBJECT:x"},
    {"egal_et_controles", "bob@exemple.fr", "x", "a=b\x01\x7f\x1b[0m é", caps(false),
     Encodage::QuotedPrintable, "SUBJECT:x"},
    {"octet_nul", "bob@exemple.fr", "x", std::string("a\0b", 3), caps(true),
     Encodage::QuotedPrintable, "SUBJECT:x"},
    {"utf8_invalide", "bob@exemple.fr", "x", "caf\xe9 \xc3\x28 \xed\xa0\x80 \xf4\x90\x80\x80",
     caps(true), Encodage::QuotedPrintable, "SUBJECT:x"},
    {"objet_tabulation", "bob@exemple.fr", "a\tb  c", "x", caps(false), Encodage::SeptBits,
     "SUBJECT:a\tb  c"},
    {"objet_espace_au_debut", "bob@exemple.fr", " a ", "x", caps(false), Encodage::SeptBits, ""},
    {"objet_espaces_a_la_fin", "bob@exemple.fr", "x  ", "x", caps(false), Encodage::SeptBits, ""},
    {"objet_ressemble_a_un_mot_encode", "bob@exemple.fr", "=?UTF-8?B?YQ==?=", "x", caps(false),
     Encodage::SeptBits, ""},
    {"objet_ascii_long", "bob@exemple.fr",
     "Compte rendu de la reunion du mardi avec les equipes de Lyon, Paris et Bordeaux", "x",
     caps(false), Encodage::SeptBits,
     "SUBJECT:Compte rendu de la reunion du mardi avec les equipes de Lyon, Paris"},
    {"objet_melange_long", "bob@exemple.fr",
     "Réunion : «\u00a0ordre du jour\u00a0» — café, thé et gâteaux à 10 h, puis déjeuner ensemble",
     "x", caps(false), Encodage::SeptBits, ""},
};

class Composition : public ::testing::TestWithParam<CasMessage> {};

// Composes one row, then reads the result back the way a server would: recevoir takes in the
// framed data, and most checks on headers and body work on what it gives back rather than on the
// raw bytes.
TEST_P(Composition, EnTetesCorpsEtTransparence) {
    const CasMessage& c = GetParam();
    const Champs b{c.destinataire, c.objet, c.corps};
    const MessagePret m = composer_ok(b, c.caps);
    EXPECT_EQ(m.encodage, c.encodage);
    // Offer and need coincide only because the one row that offers SMTPUTF8 also has a recipient
    // that requires it. A row offering it with an ASCII address would need an expected value of
    // its own.
    EXPECT_EQ(m.besoin_smtputf8, c.caps.smtputf8);

    const Recu r = recevoir(m.donnees);
    // Without a final dot line there is no complete message to judge. The opposite error shows
    // just below: a body line made of one dot, if sent unprotected, would end the data early and
    // leave bytes after the end.
    ASSERT_TRUE(r.fin_trouvee);
    EXPECT_EQ(r.octets_apres_fin, 0u) << "the data ends before its last line";
    EXPECT_FALSE(r.fins_de_ligne_nues);
    // The next check takes the last seven bytes by size() - 7, which would wrap round on shorter
    // data and make substr throw.
    ASSERT_GE(m.donnees.size(), 7u);
    // The end of the last line, an empty line, then the dot line that closes the data: 2 + 2 + 3
    // bytes. The body comparison further down counts the same two line ends after the text.
    EXPECT_EQ(m.donnees.substr(m.donnees.size() - 7), "\r\n\r\n.\r\n");

    const std::vector<std::string> lignes = lignes_entete(r.message);
    // There are eight headers, so at least eight lines; a folded subject adds more. This also
    // guards the fixed indexes 0 to 2 below.
    ASSERT_GE(lignes.size(), 8u);
    EXPECT_EQ(lignes[0], "TO:<" + c.destinataire + ">");
    EXPECT_EQ(lignes[1], "FROM:<" + kExpediteur + ">");
    // An empty subject does not take the other branch: its row expects the bare line "SUBJECT:".
    // An empty ligne_objet is kept for subjects that must be encoded; only their opening is
    // checked here, their text by the Python reader.
    if (!c.ligne_objet.empty()) {
        EXPECT_EQ(lignes[2], c.ligne_objet);
    } else {
        EXPECT_EQ(lignes[2].substr(0, 10), "SUBJECT:=?");
    }
    // Header lines within 78 columns, encoded words within the 75 characters of RFC 2047.
    for (std::size_t i = 2; i < lignes.size(); ++i) {
        EXPECT_LE(lignes[i].size(), 78u) << lignes[i];
        for (std::size_t mot = lignes[i].find("=?"); mot != std::string::npos;
             mot = lignes[i].find("=?", mot + 2)) {
            const std::size_t fin = lignes[i].find("?=", mot + 2);
            // Going on without a closing marker would set mot to npos, and npos + 2 wraps to 1:
            // the search would start the line over and the loop might not end.
            ASSERT_NE(fin, std::string::npos) << lignes[i];
            EXPECT_LE(fin + 2 - mot, 75u) << lignes[i];
            mot = fin;
        }
    }
    EXPECT_EQ(entete(r.message, "Content-Transfer-Encoding"),
              std::string(" ") + nom_encodage(c.encodage));

    if (c.encodage != Encodage::QuotedPrintable) {
        // Without quoted-printable the text must arrive unchanged, dots included, except that its
        // line ends become CR LF and two more are added after it.
        EXPECT_EQ(corps_recu(r.message), en_crlf(c.corps) + "\r\n\r\n");
    } else {
        // Quoted-printable is plain ASCII in lines of at most 76 columns.
        std::string corps = corps_recu(r.message);
        // Only the form is checked here. LuParUnVraiLecteur has the same bodies decoded and
        // compared with what was typed.
        std::size_t p = 0;
        while (p < corps.size()) {
            const std::size_t e = corps.find("\r\n", p);
            // The last line needs its CR LF too. Going on with npos would send the loop below past
            // the end of the string.
            ASSERT_NE(e, std::string::npos);
            EXPECT_LE(e - p, 76u);
            for (std::size_t i = p; i < e; ++i) {
                EXPECT_TRUE(corps[i] >= 0x20 && corps[i] < 0x7F) << int(corps[i]);
            }
            // An empty line has no last character: corps[e - 1] would be the line feed of the line
            // before, or lie outside the string when e is 0. The x stands for it and passes the
            // check.
            const char derniere = e > p ? corps[e - 1] : 'x';
            // A blank left at the end of a line can be dropped on the way, which would change the
            // text, so quoted-printable requires it to be encoded.
            EXPECT_TRUE(derniere != ' ' && derniere != '\t');
            p = e + 2;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Composition, ::testing::ValuesIn(kCasMessages),
                         [](const ::testing::TestParamInfo<CasMessage>& i) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and no name twice.
                             return std::string(i.param.nom);
                         });

// The table read back by a real parser: subjects and bodies arrive as typed.
TEST(Composition, LuParUnVraiLecteur) {
    // Gathers the whole table, then has it read in one go: ajouter takes each message with the
    // fields typed and the encoding chosen, and lire returns the verdicts by number.
    LecteurPython lecteur;
    std::map<int, const char*> noms;
    for (const CasMessage& c : kCasMessages) {
        const Champs b{c.destinataire, c.objet, c.corps};
        const MessagePret m = composer_ok(b, c.caps);
        // ajouter gives back the number under which the verdict will come, which links a failure
        // to the name of its row.
        noms[lecteur.ajouter(recevoir(m.donnees).message, b, m.encodage)] = c.nom;
    }
    const std::map<int, std::string> verdicts = lecteur.lire();
    // A message left without a verdict would otherwise go unnoticed, because the loop below only
    // sees the verdicts returned.
    ASSERT_EQ(verdicts.size(), kCasMessages.size());
    for (const auto& [n, verdict] : verdicts) {
        EXPECT_EQ(verdict, "OK") << noms[n];
    }
}

TEST(Composition, EntetesDansLOrdre) {
    const MessagePret m = composer_ok({"bob@exemple.fr", "Objet", "Texte"}, caps(false));
    std::vector<std::string> noms;
    // Names are cut at the first colon, so each line must be a whole header. The subject is short
    // enough not to be folded; a continuation line would add an entry of its own to the list.
    for (const std::string& ligne : lignes_entete(m.donnees)) {
        noms.push_back(ligne.substr(0, ligne.find(':')));
    }
    EXPECT_EQ(noms, (std::vector<std::string>{"TO", "FROM", "SUBJECT", "Date", "Message-ID",
                                              "MIME-Version", "Content-Type",
                                              "Content-Transfer-Encoding"}));
    // entete keeps the space that follows the colon, hence the one at the start of these values.
    EXPECT_EQ(entete(m.donnees, "MIME-Version"), " 1.0");
    EXPECT_EQ(entete(m.donnees, "Content-Type"), " text/plain; charset=UTF-8");
}

// The same fields are composed twice, so an identifier worked out from the contents alone would
// fail.
TEST(Composition, MessageIdUniqueAuDomaineDeLExpediteur) {
    const Champs b{"bob@exemple.fr", "Objet", "Texte"};
    const std::string a = entete(composer_ok(b, caps(false)).donnees, "Message-ID");
    const std::string c = entete(composer_ok(b, caps(false)).donnees, "Message-ID");
    EXPECT_NE(a, c);
    // GMime's identifier: a dot-atom, then the domain.
    const std::regex forme(
        R"( <[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*)"
        R"(@exemple\.fr>)");
    EXPECT_TRUE(std::regex_match(a, forme)) << a;
    EXPECT_TRUE(std::regex_match(c, forme)) << c;
}

// A body that is not UTF-8 goes quoted-printable even when 8BITMIME is offered. Each sequence is
// tried at the start and after a run of ASCII long enough to be skipped in one step.
TEST(Composition, Utf8DuCorps) {
    struct Cas {
        std::string sequence;
        bool valide;
    };
    // Each sequence, valid or not, holds a byte above 0x7F, so a valid text here gives HuitBits
    // and never SeptBits.
    const Cas cas[] = {
        {"é", true},
        {"€", true},
        {"😀", true},
        {"\xef\xbf\xbf", true},      // U+FFFF
        {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
        {"\xc3(", false},            // missing continuation
        {"\xc3", false},             // cut at the end
        {"\xe2\x82", false},         // cut at the end
        {"\xf0\x9f\x98", false},     // cut at the end
        {"\x80", false},             // lone continuation
        {"\xe9t\xe9", false},        // Latin-1
        {"\xc0\xaf", false},         // overlong
        {"\xe0\x80\xaf", false},     // overlong
        {"\xf0\x80\x80\xaf", false}, // overlong
        {"\xed\xa0\x80", false},     // surrogate
        {"\xf4\x90\x80\x80", false}, // above U+10FFFF
        {"\xf8\x88\x80\x80\x80", false},
    };
    // Short and long texts are checked in different ways: the sequence also goes at the end of
    // a long text and astride its blocks of 32 bytes.
    for (const Cas& c : cas) {
        // Puts the sequence across a block edge: with 31 letters in front, the two bytes of é fall
        // at 31 and 32, on either side of the first edge; 63 and 95 do the same for the next two,
        // 30 and 62 for longer sequences. With no letter after it, a cut sequence is also the end
        // of the text.
        for (const std::size_t avant : {0, 21, 30, 31, 62, 63, 64, 95}) {
            for (const std::size_t apres : {0, 1, 40}) {
                const std::string corps =
                    std::string(avant, 'a') + c.sequence + std::string(apres, 'z');
                SCOPED_TRACE(::testing::PrintToString(corps));
                // With 8BITMIME offered and lines this short, bad UTF-8 is the only reason left
                // for quoted-printable.
                const MessagePret m = composer_ok({"bob@exemple.fr", "x", corps}, caps(true));
                EXPECT_EQ(m.encodage, c.valide ? Encodage::HuitBits : Encodage::QuotedPrintable);
            }
        }
    }
}

// The body is scanned eight bytes at a time for a NUL or a high bit: sequences astride those
// words, broken right after an ASCII run, and NUL bytes among ASCII or accented letters get
// GLib's verdict (which refuses NUL too), whatever their place in the word.
TEST(Composition, Utf8DuCorpsAuxBornesDesMots) {
    // The literals are split after an escape because \xc3a would be read as one hexadecimal
    // number. The strings with a NUL are given their length, since the conversion from a plain
    // literal would stop at it.
    const std::string pieces[] = {
        "é",
        "€",
        "😀",
        "\xc3",
        "\x80",
        "\xc3"
        "a",
        "\xe2\x82"
        "z",
        "\xe2\x82",
        "é\xa9",
        std::string(1, '\0'),
        std::string("é\0", 3),
        "\xf0\x9f\x98",
    };
    for (const std::string& piece : pieces) {
        // Running from 0 to 17 letters starts the piece at each of the eight places of a word, in
        // the first word, in the second, and at the beginning of a third.
        for (std::size_t avant = 0; avant <= 17; ++avant) {
            for (const std::size_t apres : {0, 1, 7, 8, 9}) {
                const std::string corps =
                    std::string(avant, 'a') + piece + std::string(apres, 'z') + "\nfin";
                SCOPED_TRACE(::testing::PrintToString(corps));
                // The length is passed explicitly, so GLib treats a NUL as a bad byte and refuses
                // it instead of taking it for the end of the text.
                const bool valide =
                    g_utf8_validate(corps.data(), static_cast<gssize>(corps.size()), nullptr);
                const bool ascii = std::all_of(corps.begin(), corps.end(),
                                               [](unsigned char c) { return c < 0x80; });
                const MessagePret m = composer_ok({"bob@exemple.fr", "x", corps}, caps(true));
                // Validity has to be tested before ascii: letters with a NUL among them have no
                // byte above 0x7F, yet must go quoted-printable.
                EXPECT_EQ(m.encodage, !valide ? Encodage::QuotedPrintable
                                      : ascii ? Encodage::SeptBits
                                              : Encodage::HuitBits);
            }
        }
    }
}

// The line limit wherever the long line falls: after other lines of any length (so at any place
// in the blocks the body is scanned by), first, last, with LF or CR LF line ends, starting
// with a dot (which the limit does not count).
TEST(Composition, LimiteDeLignePartout) {
    for (const std::size_t longueur : {998, 999}) {
        for (const std::string fin : {"\n", "\r\n"}) {
            for (std::size_t avant = 0; avant <= 40; ++avant) {
                for (const bool point : {false, true}) {
                    // The dot is part of the length: for 998, one dot and 997 letters. Doubling
                    // that dot for the transfer makes 999 bytes sent, and the text must still go
                    // as SeptBits.
                    const std::string ligne =
                        (point ? "." : "") + std::string(longueur - (point ? 1 : 0), 'a');
                    // With LF, avant is the number of bytes before the long line: 5 means four
                    // letters and the line end, and CR LF adds one. Zero puts the long line first
                    // and needs its own case, as avant - 1 would wrap round.
                    const std::string debut = avant == 0 ? "" : std::string(avant - 1, 'b') + fin;
                    const std::string corps = debut + ligne + fin + "suite" + fin;
                    SCOPED_TRACE(std::to_string(longueur) + " after " + std::to_string(avant) +
                                 (fin == "\n" ? " LF" : " CR LF") + (point ? " dot" : ""));
                    for (const std::string& c : {corps, debut + ligne}) {
                        const MessagePret m = composer_ok({"bob@exemple.fr", "x", c}, caps(true));
                        EXPECT_EQ(m.encodage,
                                  longueur == 998 ? Encodage::SeptBits : Encodage::QuotedPrintable);
                    }
                }
            }
        }
    }
}

// The same verdict as GLib's validator, over random mixes of valid and broken sequences.
TEST(Composition, Utf8DuCorpsCommeGLib) {
    // Includes the neighbours of the surrogates, U+D7FF and U+E000, and the last code point,
    // U+10FFFF, where a range off by one would show.
    static const std::vector<std::string> sains = {
        "é", "€", "😀", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xed\x9f\xbf", "\xee\x80\x80"};
    static const std::vector<std::string> casses = {
        "\xc3",                 // a lead byte alone
        "\x80",                 // a continuation alone
        "\xbf",                 // another
        "\xe2\x82",             // a 3-byte sequence cut short
        "\xf0\x9f\x98",         // a 4-byte one
        "\xc0\xaf",             // overlong
        "\xe0\x80\xaf",         // overlong
        "\xed\xa0\x80",         // surrogate
        "\xf4\x90\x80\x80",     // above U+10FFFF
        "\xf5\x80\x80\x80",     // F5 to FF start no sequence
        "\xff",                 // the same
        "\xf8\x88\x80\x80\x80", // the old 5-byte form
    };
    // The fixed seed repeats the same run with a given standard library. The standard does not fix
    // how the distributions below turn it into numbers, so another library may draw other texts.
    std::mt19937 alea(20240613);
    std::uniform_int_distribution<int> ascii(0, 45), nombre(0, 6),
        sain(0, static_cast<int>(sains.size()) - 1), casse(0, static_cast<int>(casses.size()) - 1),
        tirage(0, 5); // one piece in six is broken
    int valides = 0;
    for (int n = 0; n < 4000; ++n) {
        std::string corps(ascii(alea), 'a');
        for (int k = nombre(alea); k > 0; --k) {
            corps += tirage(alea) == 0 ? casses[casse(alea)] : sains[sain(alea)];
            // From 0 to 34 letters, so two pieces can touch: \xc3 followed at once by \x80 makes a
            // valid character. The verdict therefore has to come from GLib, not from the pieces
            // drawn. The text is one line of at most 45 + 6 * (5 + 34) = 279 bytes, so the limit
            // of 998 plays no part.
            corps += std::string(ascii(alea) % 35, 'b');
        }
        const bool valide =
            g_utf8_validate(corps.data(), static_cast<gssize>(corps.size()), nullptr);
        valides += valide;
        SCOPED_TRACE(::testing::PrintToString(corps));
        const MessagePret m = composer_ok({"bob@exemple.fr", "x", corps}, caps(true));
        // Only quoted-printable or not is compared: a text drawn without any piece is plain ASCII
        // and goes as SeptBits, the other valid ones as HuitBits.
        ASSERT_EQ(m.encodage == Encodage::QuotedPrintable, !valide);
    }
    // Both verdicts came up often.
    EXPECT_GT(valides, 1000);
    // With 0 to 6 pieces, five in six of them sound, about 62 % of the texts are valid, or some
    // 2,470 out of 4,000, which leaves room on both sides.
    EXPECT_LT(valides, 3000);
}

// --- refusals at composition ---

TEST(Composition, AdresseNonAsciiSelonSmtputf8) {
    struct Cas {
        std::string destinataire, expediteur;
        bool smtputf8;
        bool accepte;
    };
    // One non-ASCII address is enough to need SMTPUTF8, be it the recipient's or the sender's, and
    // with the accent before the @ or in the domain. 8BITMIME is offered throughout, so it cannot
    // be the cause of a refusal.
    const std::vector<Cas> cas = {
        {kDestinataireUtf8, kExpediteur, false, false},
        {kDestinataireUtf8, kExpediteur, true, true},
        {"jean@été.fr", kExpediteur, false, false},
        {"bob@exemple.fr", "anaïs@exemple.fr", false, false},
        {"bob@exemple.fr", "anaïs@exemple.fr", true, true},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.destinataire + " / " + c.expediteur);
        MessagePret m;
        // Stands for the text of an earlier message: a refusal must clear it, which the last check
        // of the loop verifies.
        m.donnees = "old";
        std::string cause;
        const bool ok = message::composer({c.destinataire, "x", "x"}, c.expediteur,
                                          caps(true, c.smtputf8), kInstant, m, cause);
        EXPECT_EQ(ok, c.accepte);
        EXPECT_EQ(m.besoin_smtputf8, c.accepte);
        if (c.accepte) {
            EXPECT_EQ(cause, "");
            // Once accepted, the address is written in the header as raw UTF-8, not as an encoded
            // word.
            EXPECT_EQ(lignes_entete(m.donnees)[0], "TO:<" + c.destinataire + ">");
        } else {
            EXPECT_NE(cause.find("SMTPUTF8"), std::string::npos) << cause;
            EXPECT_EQ(m.donnees, "");
        }
    }
}

TEST(Composition, SaisieInvalideRefusee) {
    MessagePret m;
    std::string cause;
    EXPECT_FALSE(message::composer({"bob\n@exemple.fr", "x", "x"}, kExpediteur, caps(true),
                                   kInstant, m, cause));
    // Composition must report the very sentence verifier_saisie gives for the same fields, so the
    // two have to stay in step when the wording changes.
    EXPECT_EQ(cause, message::verifier_saisie({"bob\n@exemple.fr", "x", "x"}, kExpediteur));
    EXPECT_EQ(m.donnees, "");
}

// --- input checks ---

struct CasSaisie {
    std::string destinataire;
    std::string objet;
    std::string expediteur;
    std::string debut_cause; // "" when accepted
    // Left out, it is "", which find locates at 0 in any string: the second check then passes
    // without testing anything more.
    std::string dans_cause = "";
};

// Ends just after the opening quote and its no-break space, so a row can add the address as it
// must be shown.
const std::string kRefusDest = "Adresse du destinataire invalide : «\u00a0";

TEST(Saisie, Table) {
    // Refused text is quoted in a readable form: a line feed as U+240A, U+2028 as [U+2028], a byte
    // that is not UTF-8 as U+FFFD, and a 300-letter name shortened with an ellipsis. Non-ASCII
    // addresses pass at this stage, since verifier_saisie is not told what the relay offers;
    // composer refuses them when SMTPUTF8 is missing. The limit before the @ is tried on both
    // sides: 64 letters pass, 65 do not.
    const std::vector<CasSaisie> cas = {
        {"bob@exemple.fr", "Bonjour", kExpediteur, ""},
        {"prenom.nom+tag@sous.domaine.example", "", kExpediteur, ""},
        {"o'brien@exemple.fr", "a\tb", kExpediteur, ""},
        {"x@localhost", "é", "clientmail@localhost", ""},
        {"x@[127.0.0.1]", "x", kExpediteur, ""},
        {"x@[IPv6:::1]", "x", kExpediteur, ""},
        {"jean@été.fr", "x", kExpediteur, ""},
        {"anaïs@exemple.fr", "x", kExpediteur, ""},
        {kDestinataireUtf8, kObjetUtf8, kExpediteur, ""},
        {kDestinataire50, "x", kExpediteur, ""},
        {std::string(64, 'a') + "@exemple.fr", "x", kExpediteur, ""},
        {"", "x", kExpediteur, "Veuillez indiquer l'adresse du destinataire."},
        {"bob", "x", kExpediteur, kRefusDest + "bob\u00a0»\n", "@"},
        {"bob@", "x", kExpediteur, kRefusDest + "bob@\u00a0»\n"},
        {"@exemple.fr", "x", kExpediteur, kRefusDest},
        {"bob @exemple.fr", "x", kExpediteur, kRefusDest, "espace"},
        {" bob@exemple.fr", "x", kExpediteur, kRefusDest, "espace"},
        {"bob@exemple.fr\xc2\xa0", "x", kExpediteur, kRefusDest, "espace"},
        {"bob@exemple.fr\n", "x", kExpediteur, kRefusDest + "bob@exemple.fr\xe2\x90\x8a\u00a0»",
         "contrôle"},
        {"bob\t@exemple.fr", "x", kExpediteur, kRefusDest + "bob\xe2\x90\x89@exemple.fr\u00a0»"},
        {"bob\xe2\x80\xa8@exemple.fr", "x", kExpediteur,
         kRefusDest + "bob[U+2028]@exemple.fr\u00a0»"},
        {"bob\xe2\x80\xae@exemple.fr", "x", kExpediteur, kRefusDest, "invisible"},
        {"<bob@exemple.fr>", "x", kExpediteur, kRefusDest, "«\u00a0<\u00a0»"},
        {"a@b@exemple.fr", "x", kExpediteur, kRefusDest, "plusieurs"},
        {"\"a b\"@exemple.fr", "x", kExpediteur, kRefusDest},
        {"a(b)@exemple.fr", "x", kExpediteur, kRefusDest, "«\u00a0(\u00a0»"},
        {".bob@exemple.fr", "x", kExpediteur, kRefusDest, "point"},
        {"bob.@exemple.fr", "x", kExpediteur, kRefusDest, "point"},
        {"bo..b@exemple.fr", "x", kExpediteur, kRefusDest, "point"},
        {std::string(65, 'a') + "@exemple.fr", "x", kExpediteur, kRefusDest, "64"},
        {"bob@exemple..fr", "x", kExpediteur, kRefusDest, "domaine"},
        {"bob@exemple.fr.", "x", kExpediteur, kRefusDest, "domaine"},
        {"bob@-exemple.fr", "x", kExpediteur, kRefusDest, "domaine"},
        {"bob@exem_ple.fr", "x", kExpediteur, kRefusDest, "domaine"},
        {"bob@" + std::string(64, 'a') + ".fr", "x", kExpediteur, kRefusDest, "domaine"},
        {"bob@127.0.0.1", "x", kExpediteur, kRefusDest, "crochets"},
        {"bob@[999.0.0.1]", "x", kExpediteur, kRefusDest, "crochets"},
        {"bob@[127.0.0.1", "x", kExpediteur, kRefusDest, "crochets"},
        {"b\xff"
         "b@exemple.fr",
         "x", kExpediteur,
         kRefusDest + "b\xef\xbf\xbd"
                      "b@exemple.fr\u00a0»",
         "UTF-8"},
        {std::string(300, 'a') + "@exemple.fr", "x", kExpediteur, kRefusDest, "…"},
        {"bob@exemple.fr", "ligne 1\nligne 2", kExpediteur,
         "Objet invalide : «\u00a0ligne 1\xe2\x90\x8aligne 2\u00a0»\n", "contrôle"},
        {"bob@exemple.fr", "a\rb", kExpediteur,
         "Objet invalide : «\u00a0a\xe2\x90\x8d"
         "b\u00a0»"},
        {"bob@exemple.fr", "\x1b[31mrouge", kExpediteur,
         "Objet invalide : «\u00a0\xe2\x90\x9b[31m"},
        {"bob@exemple.fr", "a\x7f", kExpediteur, "Objet invalide : «\u00a0a\xe2\x90\xa1\u00a0»"},
        {"bob@exemple.fr",
         "a\xc2\x85"
         "b",
         kExpediteur, "Objet invalide : «\u00a0a[U+0085]b\u00a0»"},
        {"bob@exemple.fr",
         "a\xe2\x80\xa9"
         "b",
         kExpediteur, "Objet invalide : "},
        {"bob@exemple.fr", "caf\xe9", kExpediteur, "Objet invalide : ", "UTF-8"},
        {"bob@exemple.fr", "x", "", "Aucune adresse d'expéditeur"},
        {"bob@exemple.fr", "x", "clientmail",
         "Adresse de l'expéditeur invalide : «\u00a0clientmail\u00a0»", "CLIENTMAIL_SENDER"},
        {"bob@exemple.fr", "x", "moi@exemple.fr\r\nRCPT TO:<x@y>",
         "Adresse de l'expéditeur invalide : "},
    };
    for (const CasSaisie& c : cas) {
        SCOPED_TRACE(::testing::PrintToString(c.destinataire) + " / " +
                     ::testing::PrintToString(c.objet) + " / " + c.expediteur);
        const std::string cause =
            message::verifier_saisie({c.destinataire, c.objet, "corps"}, c.expediteur);
        if (c.debut_cause.empty()) {
            EXPECT_EQ(cause, "");
            continue;
        }
        EXPECT_EQ(cause.substr(0, c.debut_cause.size()), c.debut_cause) << cause;
        EXPECT_NE(cause.find(c.dans_cause), std::string::npos) << cause;
        // Shown in a dialog: valid UTF-8, and no control character but the line breaks we put.
        EXPECT_TRUE(g_utf8_validate(cause.data(), cause.size(), nullptr)) << cause;
        // The unsigned type matters: where char is signed, the bytes of é or « would be negative
        // and fail the comparison with 0x20.
        for (unsigned char ch : cause) {
            EXPECT_TRUE(ch >= 0x20 || ch == '\n') << int(ch);
        }
    }
}

} // namespace
