// The message handed to the relay: checks of the input, headers, body encodings, transparency.
#include "message/adresse.h"
#include "message/octets.h"
#include "message/quoted_printable.h"
#include "message/redaction.h"
#include "smtp/transparence.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <map>
#include <memory>
#include <iostream>
#include <random>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

using message::Brouillon;
using message::Capacites;
using message::Encodage;
using message::MessagePret;

namespace {

const std::string kExpediteur = "clientmail@exemple.fr";
constexpr std::time_t kInstant = 1700000000; // Tue, 14 Nov 2023 22:13:20 UTC

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GChaine = std::unique_ptr<gchar, GFree>;

// n characters of four UTF-8 bytes each, starting at code point `premier`.
std::string quatre_octets(int n, gunichar premier) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        char tampon[8];
        s.append(tampon, g_unichar_to_utf8(premier + i, tampon));
    }
    return s;
}

// The text with every line end (LF, CR LF, lone CR) as CR LF.
std::string en_crlf(const std::string& s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' || s[i] == '\n') {
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
                ++i;
            }
            r += "\r\n";
        } else {
            r += s[i];
        }
    }
    return r;
}

// What a relay makes of the DATA payload: lines up to the end-of-data line, the leading dot of
// each other line removed.
struct Recu {
    std::string message;
    bool fin_trouvee = false;
    std::size_t octets_apres_fin = 0;
    bool fins_de_ligne_nues = false; // a CR or LF that is not part of CR LF
};

Recu recevoir(const std::string& donnees) {
    Recu r;
    for (std::size_t i = 0; i < donnees.size(); ++i) {
        const bool cr_seul =
            donnees[i] == '\r' && (i + 1 == donnees.size() || donnees[i + 1] != '\n');
        const bool lf_seul = donnees[i] == '\n' && (i == 0 || donnees[i - 1] != '\r');
        r.fins_de_ligne_nues |= cr_seul || lf_seul;
    }
    std::size_t p = 0;
    for (;;) {
        const std::size_t e = donnees.find("\r\n", p);
        if (e == std::string::npos) {
            return r;
        }
        std::string ligne = donnees.substr(p, e - p);
        p = e + 2;
        if (ligne == ".") {
            r.fin_trouvee = true;
            r.octets_apres_fin = donnees.size() - p;
            return r;
        }
        if (!ligne.empty() && ligne[0] == '.') {
            ligne.erase(0, 1);
        }
        r.message += ligne + "\r\n";
    }
}

std::vector<std::string> lignes_entete(const std::string& message) {
    std::vector<std::string> lignes;
    std::size_t p = 0;
    for (;;) {
        const std::size_t e = message.find("\r\n", p);
        if (e == std::string::npos || e == p) {
            return lignes;
        }
        lignes.push_back(message.substr(p, e - p));
        p = e + 2;
    }
}

std::string corps_recu(const std::string& message) {
    const std::size_t fin = message.find("\r\n\r\n");
    return fin == std::string::npos ? std::string() : message.substr(fin + 4);
}

std::string entete(const std::string& message, const std::string& nom) {
    for (const std::string& ligne : lignes_entete(message)) {
        if (ligne.compare(0, nom.size() + 1, nom + ":") == 0) {
            return ligne.substr(nom.size() + 1);
        }
    }
    return "(absent)";
}

MessagePret composer_ok(const Brouillon& b, const Capacites& caps) {
    MessagePret m;
    std::string cause = "(unchanged)";
    EXPECT_TRUE(message::composer(b, kExpediteur, caps, kInstant, m, cause)) << cause;
    EXPECT_EQ(cause, "");
    m.donnees = smtp::donnees_de(m); // as the conversation sends it
    return m;
}

const char* nom_encodage(Encodage e) {
    switch (e) {
    case Encodage::SeptBits:
        return "7bit";
    case Encodage::HuitBits:
        return "8bit";
    case Encodage::QuotedPrintable:
        return "quoted-printable";
    }
    return "?";
}

std::string hexa(const std::string& s) {
    static const char chiffres[] = "0123456789abcdef";
    std::string r;
    for (unsigned char c : s) {
        r += chiffres[c >> 4];
        r += chiffres[c & 15];
    }
    return r;
}

// A scratch folder of messages read back by Python's e-mail parser, removed afterwards.
class LecteurPython {
  public:
    LecteurPython() {
        GError* erreur = nullptr;
        GChaine dossier(g_dir_make_tmp("test_message-XXXXXX", &erreur));
        EXPECT_TRUE(dossier) << (erreur ? erreur->message : "");
        g_clear_error(&erreur);
        dossier_ = dossier ? dossier.get() : "";
    }
    ~LecteurPython() {
        for (const std::string& f : fichiers_) {
            g_remove(f.c_str());
        }
        g_rmdir(dossier_.c_str());
    }

    // Adds a case; returns its number.
    int ajouter(const std::string& stocke, const Brouillon& b, Encodage encodage) {
        const int n = static_cast<int>(fichiers_.size() / 2);
        ecrire(std::to_string(n) + ".eml", stocke);
        ecrire(std::to_string(n) + ".attendu",
               "subject " + hexa(b.objet) + "\nbody " + hexa(b.corps) + "\ncte " +
                   nom_encodage(encodage) + "\ntime " + std::to_string(kInstant) + "\n");
        return n;
    }

    // Runs the reader; returns the verdict of each case by number.
    std::map<int, std::string> lire() {
        const std::string script = std::string(TEST_SOURCE_DIR) + "/message/lire_message.py";
        const gchar* argv[] = {SYSTEM_PYTHON, script.c_str(), dossier_.c_str(), nullptr};
        gchar* sortie = nullptr;
        gchar* erreurs = nullptr;
        gint statut = 0;
        GError* erreur = nullptr;
        const gboolean lance =
            g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                         nullptr, &sortie, &erreurs, &statut, &erreur);
        GChaine s(sortie), e(erreurs);
        EXPECT_TRUE(lance) << (erreur ? erreur->message : "");
        g_clear_error(&erreur);
        EXPECT_EQ(statut, 0) << (e ? e.get() : "");
        std::map<int, std::string> verdicts;
        std::istringstream lignes(s ? s.get() : "");
        std::string ligne;
        while (std::getline(lignes, ligne)) {
            const std::size_t espace = ligne.find(' ');
            verdicts[std::stoi(ligne.substr(0, espace))] = ligne.substr(espace + 1);
        }
        return verdicts;
    }

  private:
    void ecrire(const std::string& nom, const std::string& contenu) {
        const std::string chemin = dossier_ + "/" + nom;
        ASSERT_TRUE(g_file_set_contents(chemin.c_str(), contenu.data(),
                                        static_cast<gssize>(contenu.size()), nullptr));
        fichiers_.push_back(chemin);
    }

    std::string dossier_;
    std::vector<std::string> fichiers_;
};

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

Capacites caps(bool huit_bits, bool smtputf8 = false) {
    Capacites c;
    c.huit_bits = huit_bits;
    c.smtputf8 = smtputf8;
    return c;
}

const std::string kDestinataire50 = std::string(39, 'a') + "@exemple.fr";
const std::string kDestinataireUtf8 = quatre_octets(16, 0x20000) + "@" +
                                      quatre_octets(16, 0x20100) + "." + quatre_octets(16, 0x20200);
const std::string kObjetUtf8 = quatre_octets(50, 0x1F600);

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
     "Réunion : « ordre du jour » — café, thé et gâteaux à 10 h, puis déjeuner ensemble", "x",
     caps(false), Encodage::SeptBits, ""},
};

class Composition : public ::testing::TestWithParam<CasMessage> {};

TEST_P(Composition, EnTetesCorpsEtTransparence) {
    const CasMessage& c = GetParam();
    const Brouillon b{c.destinataire, c.objet, c.corps};
    const MessagePret m = composer_ok(b, c.caps);
    EXPECT_EQ(m.encodage, c.encodage);
    EXPECT_EQ(m.besoin_smtputf8, c.caps.smtputf8);

    const Recu r = recevoir(m.donnees);
    ASSERT_TRUE(r.fin_trouvee);
    EXPECT_EQ(r.octets_apres_fin, 0u) << "the data ends before its last line";
    EXPECT_FALSE(r.fins_de_ligne_nues);
    ASSERT_GE(m.donnees.size(), 7u);
    EXPECT_EQ(m.donnees.substr(m.donnees.size() - 7), "\r\n\r\n.\r\n");

    const std::vector<std::string> lignes = lignes_entete(r.message);
    ASSERT_GE(lignes.size(), 8u);
    EXPECT_EQ(lignes[0], "TO:<" + c.destinataire + ">");
    EXPECT_EQ(lignes[1], "FROM:<" + kExpediteur + ">");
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
            ASSERT_NE(fin, std::string::npos) << lignes[i];
            EXPECT_LE(fin + 2 - mot, 75u) << lignes[i];
            mot = fin;
        }
    }
    EXPECT_EQ(entete(r.message, "Content-Transfer-Encoding"),
              std::string(" ") + nom_encodage(c.encodage));

    if (c.encodage != Encodage::QuotedPrintable) {
        EXPECT_EQ(corps_recu(r.message), en_crlf(c.corps) + "\r\n\r\n");
    } else {
        // Quoted-printable is plain ASCII in lines of at most 76 columns.
        std::string corps = corps_recu(r.message);
        std::size_t p = 0;
        while (p < corps.size()) {
            const std::size_t e = corps.find("\r\n", p);
            ASSERT_NE(e, std::string::npos);
            EXPECT_LE(e - p, 76u);
            for (std::size_t i = p; i < e; ++i) {
                EXPECT_TRUE(corps[i] >= 0x20 && corps[i] < 0x7F) << int(corps[i]);
            }
            const char derniere = e > p ? corps[e - 1] : 'x';
            EXPECT_TRUE(derniere != ' ' && derniere != '\t');
            p = e + 2;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Composition, ::testing::ValuesIn(kCasMessages),
                         [](const ::testing::TestParamInfo<CasMessage>& i) {
                             return std::string(i.param.nom);
                         });

// The table read back by a real parser: subjects and bodies arrive as typed.
TEST(Composition, LuParUnVraiLecteur) {
    LecteurPython lecteur;
    std::map<int, const char*> noms;
    for (const CasMessage& c : kCasMessages) {
        const Brouillon b{c.destinataire, c.objet, c.corps};
        const MessagePret m = composer_ok(b, c.caps);
        noms[lecteur.ajouter(recevoir(m.donnees).message, b, m.encodage)] = c.nom;
    }
    const std::map<int, std::string> verdicts = lecteur.lire();
    ASSERT_EQ(verdicts.size(), kCasMessages.size());
    for (const auto& [n, verdict] : verdicts) {
        EXPECT_EQ(verdict, "OK") << noms[n];
    }
}

TEST(Composition, EntetesDansLOrdre) {
    const MessagePret m = composer_ok({"bob@exemple.fr", "Objet", "Texte"}, caps(false));
    std::vector<std::string> noms;
    for (const std::string& ligne : lignes_entete(m.donnees)) {
        noms.push_back(ligne.substr(0, ligne.find(':')));
    }
    EXPECT_EQ(noms, (std::vector<std::string>{"TO", "FROM", "SUBJECT", "Date", "Message-ID",
                                              "MIME-Version", "Content-Type",
                                              "Content-Transfer-Encoding"}));
    EXPECT_EQ(entete(m.donnees, "MIME-Version"), " 1.0");
    EXPECT_EQ(entete(m.donnees, "Content-Type"), " text/plain; charset=UTF-8");
}

TEST(Composition, MessageIdUniqueAuDomaineDeLExpediteur) {
    const Brouillon b{"bob@exemple.fr", "Objet", "Texte"};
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
        for (const std::size_t avant : {0, 21, 30, 31, 62, 63, 64, 95}) {
            for (const std::size_t apres : {0, 1, 40}) {
                const std::string corps =
                    std::string(avant, 'a') + c.sequence + std::string(apres, 'z');
                SCOPED_TRACE(::testing::PrintToString(corps));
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
        for (std::size_t avant = 0; avant <= 17; ++avant) {
            for (const std::size_t apres : {0, 1, 7, 8, 9}) {
                const std::string corps =
                    std::string(avant, 'a') + piece + std::string(apres, 'z') + "\nfin";
                SCOPED_TRACE(::testing::PrintToString(corps));
                const bool valide =
                    g_utf8_validate(corps.data(), static_cast<gssize>(corps.size()), nullptr);
                const bool ascii = std::all_of(corps.begin(), corps.end(),
                                               [](unsigned char c) { return c < 0x80; });
                const MessagePret m = composer_ok({"bob@exemple.fr", "x", corps}, caps(true));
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
                    const std::string ligne =
                        (point ? "." : "") + std::string(longueur - (point ? 1 : 0), 'a');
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
    std::mt19937 alea(20240613);
    std::uniform_int_distribution<int> ascii(0, 45), nombre(0, 6),
        sain(0, static_cast<int>(sains.size()) - 1), casse(0, static_cast<int>(casses.size()) - 1),
        tirage(0, 5); // one piece in six is broken
    int valides = 0;
    for (int n = 0; n < 4000; ++n) {
        std::string corps(ascii(alea), 'a');
        for (int k = nombre(alea); k > 0; --k) {
            corps += tirage(alea) == 0 ? casses[casse(alea)] : sains[sain(alea)];
            corps += std::string(ascii(alea) % 35, 'b');
        }
        const bool valide =
            g_utf8_validate(corps.data(), static_cast<gssize>(corps.size()), nullptr);
        valides += valide;
        SCOPED_TRACE(::testing::PrintToString(corps));
        const MessagePret m = composer_ok({"bob@exemple.fr", "x", corps}, caps(true));
        ASSERT_EQ(m.encodage == Encodage::QuotedPrintable, !valide);
    }
    // Both verdicts came up often.
    EXPECT_GT(valides, 1000);
    EXPECT_LT(valides, 3000);
}

// The body's validator against GLib's, on every text of up to three bytes, on four-byte texts
// made of the bytes where the rules change (at the start of the text and astride two blocks of
// sixteen bytes, at its end or not), and on random texts of any length made of valid and
// broken sequences, which fall at every place in the blocks.
TEST(Utf8SansNul, CommeGLib) {
    auto verdict_glib = [](const std::string& t) {
        return g_utf8_validate(t.data(), static_cast<gssize>(t.size()), nullptr) == TRUE;
    };
    std::size_t ecarts = 0;
    std::string premier_ecart;
    auto comparer = [&](const std::string& t) {
        if (message::utf8_sans_nul(t) != verdict_glib(t) && ecarts++ == 0) {
            premier_ecart = t;
        }
    };
    comparer("");
    std::string t;
    for (int longueur = 1; longueur <= 3; ++longueur) {
        t.assign(static_cast<std::size_t>(longueur), '\0');
        for (std::uint32_t v = 0; v < (1U << (8 * longueur)); ++v) {
            for (int i = 0; i < longueur; ++i) {
                t[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
            }
            comparer(t);
        }
    }
    const std::vector<unsigned char> bornes = {
        0x00, 0x01, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0,
        0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xf7, 0xf8, 0xfe, 0xff};
    // Alone, and across the border of two blocks of sixteen bytes.
    for (const std::size_t avant : {0, 1, 12, 13, 14, 15}) {
        for (unsigned char a : bornes) {
            for (unsigned char b : bornes) {
                for (unsigned char c : bornes) {
                    for (unsigned char d : bornes) {
                        t.assign(avant, 'a');
                        t += {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                              static_cast<char>(d)};
                        comparer(t);
                        t += "z";
                        comparer(t);
                    }
                }
            }
        }
    }
    const std::vector<std::string> pieces = {"a",
                                             "z",
                                             ".",
                                             "\n",
                                             "é",
                                             "€",
                                             "😀",
                                             "\xef\xbf\xbf",
                                             "\xf4\x8f\xbf\xbf",
                                             "\xed\x9f\xbf",
                                             "\xee\x80\x80",
                                             "\xc3",
                                             "\x80",
                                             "\xbf",
                                             "\xe2\x82",
                                             "\xf0\x9f\x98",
                                             "\xc0\xaf",
                                             "\xe0\x80\xaf",
                                             "\xed\xa0\x80",
                                             "\xf4\x90\x80\x80",
                                             "\xf5\x80\x80\x80",
                                             "\xff",
                                             std::string(1, '\0')};
    std::mt19937 alea(20261225);
    std::uniform_int_distribution<int> nombre(0, 300),
        piece(0, static_cast<int>(pieces.size()) - 1),
        ascii(0, 3); // mostly ASCII and accented letters, as in French
    int valides = 0;
    for (int n = 0; n < 200000; ++n) {
        t.clear();
        for (int k = nombre(alea) % (n % 7 == 0 ? 301 : 20); k > 0; --k) {
            const int i = piece(alea);
            t += ascii(alea) != 0 ? pieces[static_cast<std::size_t>(i % 7)]
                                  : pieces[static_cast<std::size_t>(i)];
        }
        valides += verdict_glib(t);
        comparer(t);
    }
    EXPECT_EQ(ecarts, 0U) << ::testing::PrintToString(premier_ecart);
    // Both verdicts came up often.
    EXPECT_GT(valides, 20000);
    EXPECT_LT(valides, 180000);
}

// --- refusals at composition ---

TEST(Composition, AdresseNonAsciiSelonSmtputf8) {
    struct Cas {
        std::string destinataire, expediteur;
        bool smtputf8;
        bool accepte;
    };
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
        m.donnees = "old";
        std::string cause;
        const bool ok = message::composer({c.destinataire, "x", "x"}, c.expediteur,
                                          caps(true, c.smtputf8), kInstant, m, cause);
        EXPECT_EQ(ok, c.accepte);
        EXPECT_EQ(m.besoin_smtputf8, c.accepte);
        if (c.accepte) {
            EXPECT_EQ(cause, "");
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
    EXPECT_EQ(cause, message::verifier_saisie({"bob\n@exemple.fr", "x", "x"}, kExpediteur));
    EXPECT_EQ(m.donnees, "");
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
        const Brouillon b{"bob@exemple.fr", "x", corps};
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
            const Brouillon b{"bob@exemple.fr", "x", corps[i]};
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

// --- Date ---

class Fuseau {
  public:
    explicit Fuseau(const char* tz) {
        const char* avant = std::getenv("TZ");
        avait_ = avant != nullptr;
        if (avait_) {
            avant_ = avant;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Fuseau() {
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

TEST(Date, AnglaiseSousUneLocaleFrancaise) {
    const std::string avant = std::setlocale(LC_ALL, nullptr);
    const bool francaise = std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr;
    if (francaise) {
        // Make sure the locale really is in force: strftime would write French names.
        std::tm tm{};
        const std::time_t t = kInstant;
        gmtime_r(&t, &tm);
        char jour[32];
        std::strftime(jour, sizeof jour, "%a", &tm);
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
    const Cas cas[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", kInstant, "Tue, 14 Nov 2023 23:13:20 +0100"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1690000000, "Sat, 22 Jul 2023 06:26:40 +0200"},
        {"EST5", kInstant, "Tue, 14 Nov 2023 17:13:20 -0500"},
        {"IST-5:30", kInstant, "Wed, 15 Nov 2023 03:43:20 +0530"},
        {"UTC0", 951782400, "Tue, 29 Feb 2000 00:00:00 +0000"},
        {"UTC0", 0, "Thu, 01 Jan 1970 00:00:00 +0000"},
    };
    for (const Cas& c : cas) {
        Fuseau fuseau(c.tz);
        EXPECT_EQ(message::date_rfc5322(c.instant), c.attendu) << c.tz;
    }
    {
        Fuseau fuseau("CET-1CEST,M3.5.0,M10.5.0/3");
        const std::string date =
            entete(composer_ok({"bob@exemple.fr", "x", "x"}, caps(false)).donnees, "Date");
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
        return std::string(octets.get(), n);
    }
    std::string octets;
    for (std::size_t i = 0; i < texte.size(); ++i) {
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
            EXPECT_LE(e - (p == 8 ? 0 : p), 998u);
            valeur += ligne.substr(p, e - p);
            p = e + 2;
        }
        int mots = 0;
        for (auto m = std::sregex_iterator(valeur.begin(), valeur.end(), mot);
             m != std::sregex_iterator(); ++m, ++mots) {
            const std::string octets = mot_decode((*m)[2], (*m)[3]);
            EXPECT_TRUE(g_utf8_validate(octets.data(), octets.size(), nullptr)) << m->str();
        }
        EXPECT_GT(mots, 0) << ligne;
        GChaine relu(g_mime_utils_header_decode_text(nullptr, valeur.c_str()));
        EXPECT_STREQ(relu.get(), objet.c_str()) << ligne;
        const Brouillon b{"bob@exemple.fr", objet, "x"};
        lecteur.ajouter(recevoir(composer_ok(b, caps(false)).donnees).message, b,
                        Encodage::SeptBits);
    }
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
            valeur += ligne.substr(p == 0 ? 8 : p, e - (p == 0 ? 8 : p));
            p = e + 2;
        }
        // "=?" charset "?" B or Q "?" text "?=": the text may start with "=" but holds no "?".
        const std::regex mot(R"(=\?[^?]+\?[BbQq]\?[^?]*\?=)");
        for (auto m = std::sregex_iterator(valeur.begin(), valeur.end(), mot);
             m != std::sregex_iterator(); ++m) {
            EXPECT_LE(m->length(), 75) << m->str();
        }
        GChaine relu(g_mime_utils_header_decode_text(nullptr, valeur.c_str()));
        EXPECT_STREQ(relu.get(), c.objet.c_str()) << ligne;
        const Brouillon b{"bob@exemple.fr", c.objet, "x"};
        lecteur.ajouter(recevoir(composer_ok(b, caps(false)).donnees).message, b,
                        Encodage::SeptBits);
    }
    for (const auto& [n, verdict] : lecteur.lire()) {
        EXPECT_EQ(verdict, "OK") << cas[n].nom;
    }
}

// --- input checks ---

struct CasSaisie {
    std::string destinataire;
    std::string objet;
    std::string expediteur;
    std::string debut_cause; // "" when accepted
    std::string dans_cause = "";
};

const std::string kRefusDest = "Adresse du destinataire invalide : « ";

TEST(Saisie, Table) {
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
        {"bob", "x", kExpediteur, kRefusDest + "bob »\n", "@"},
        {"bob@", "x", kExpediteur, kRefusDest + "bob@ »\n"},
        {"@exemple.fr", "x", kExpediteur, kRefusDest},
        {"bob @exemple.fr", "x", kExpediteur, kRefusDest, "espace"},
        {" bob@exemple.fr", "x", kExpediteur, kRefusDest, "espace"},
        {"bob@exemple.fr\xc2\xa0", "x", kExpediteur, kRefusDest, "espace"},
        {"bob@exemple.fr\n", "x", kExpediteur, kRefusDest + "bob@exemple.fr\xe2\x90\x8a »",
         "contrôle"},
        {"bob\t@exemple.fr", "x", kExpediteur, kRefusDest + "bob\xe2\x90\x89@exemple.fr »"},
        {"bob\xe2\x80\xa8@exemple.fr", "x", kExpediteur, kRefusDest + "bob[U+2028]@exemple.fr »"},
        {"bob\xe2\x80\xae@exemple.fr", "x", kExpediteur, kRefusDest, "invisible"},
        {"<bob@exemple.fr>", "x", kExpediteur, kRefusDest, "« < »"},
        {"a@b@exemple.fr", "x", kExpediteur, kRefusDest, "plusieurs"},
        {"\"a b\"@exemple.fr", "x", kExpediteur, kRefusDest},
        {"a(b)@exemple.fr", "x", kExpediteur, kRefusDest, "« ( »"},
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
                      "b@exemple.fr »",
         "UTF-8"},
        {std::string(300, 'a') + "@exemple.fr", "x", kExpediteur, kRefusDest, "…"},
        {"bob@exemple.fr", "ligne 1\nligne 2", kExpediteur,
         "Objet invalide : « ligne 1\xe2\x90\x8aligne 2 »\n", "contrôle"},
        {"bob@exemple.fr", "a\rb", kExpediteur,
         "Objet invalide : « a\xe2\x90\x8d"
         "b »"},
        {"bob@exemple.fr", "\x1b[31mrouge", kExpediteur, "Objet invalide : « \xe2\x90\x9b[31m"},
        {"bob@exemple.fr", "a\x7f", kExpediteur, "Objet invalide : « a\xe2\x90\xa1 »"},
        {"bob@exemple.fr",
         "a\xc2\x85"
         "b",
         kExpediteur, "Objet invalide : « a[U+0085]b »"},
        {"bob@exemple.fr",
         "a\xe2\x80\xa9"
         "b",
         kExpediteur, "Objet invalide : "},
        {"bob@exemple.fr", "caf\xe9", kExpediteur, "Objet invalide : ", "UTF-8"},
        {"bob@exemple.fr", "x", "", "Aucune adresse d'expéditeur"},
        {"bob@exemple.fr", "x", "clientmail", "Adresse de l'expéditeur invalide : « clientmail »",
         "CLIENTMAIL_SENDER"},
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
        for (unsigned char ch : cause) {
            EXPECT_TRUE(ch >= 0x20 || ch == '\n') << int(ch);
        }
    }
}

} // namespace
