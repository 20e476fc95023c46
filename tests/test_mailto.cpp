// mailto: links (and bare addresses) read into the composer's recipient, subject and body:
// what is taken, what is said as not held, what is refused and why.
#include "message/mailto.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// One row of the table, filled by position. A refused row leaves the expected fields empty: they
// are not compared, since the test returns once the refusal is checked.
struct Cas {
    const char* nom;
    // Handed to lire_lien as it stands, percent codes and raw bytes included. Being a std::string,
    // it can be built by concatenation, as for the row with 65,536 letters in its body.
    std::string lien;
    // Expected when taken:
    std::string destinataire;
    // Here {} and "" are different results: {} means the link had no such field, "" that it was
    // present and empty. So "?&&subject=&body=" expects two empty strings, while a plain address
    // expects nullopt for both.
    std::optional<std::string> objet;
    std::optional<std::string> corps;
    // Compared as a whole vector, so both the wording and the order matter: the row with cc then
    // bcc expects the two sentences in that order.
    std::vector<std::string> non_repris;
    // Expected when refused ("" when taken):
    std::string refus = {};
};

// GoogleTest prints the parameter through this operator when a test fails. Only the name comes
// out, which spares the log the raw bytes and the 64 KiB row.
std::ostream& operator<<(std::ostream& o, const Cas& c) {
    return o << c.nom;
}

const std::string kSansObjet; // marker only

class Lien : public ::testing::TestWithParam<Cas> {};

// Reads one link and follows one of two paths: a refusal, where only the reason counts, or a link
// taken, where the four results are compared exactly.
TEST_P(Lien, ChampsEtNonRepris) {
    const Cas& c = GetParam();
    const message::LectureLien lu = message::lire_lien(c.lien);
    // A non-empty refus is what marks a row as refused, so a new refusal row must give some text
    // there; without it the link would be expected to be taken.
    if (!c.refus.empty()) {
        EXPECT_FALSE(lu.lien) << "pris alors qu'il devait être refusé";
        // Only a fragment is looked for, so the sentence around it can change without touching the
        // table.
        EXPECT_NE(lu.refus.find(c.refus), std::string::npos) << lu.refus;
        return;
    }
    // ASSERT stops the test here, because the lines below dereference lu.lien, which is empty for
    // a refused link.
    ASSERT_TRUE(lu.lien) << lu.refus;
    EXPECT_EQ(lu.lien->destinataire, c.destinataire);
    EXPECT_EQ(lu.lien->objet, c.objet);
    EXPECT_EQ(lu.lien->corps, c.corps);
    EXPECT_EQ(lu.lien->non_repris, c.non_repris);
}

// 40 characters before the @ and 11 from it on, one more than the field holds. The row using it
// expects no cut: the recipient stays empty, the whole address is reported, and the subject is
// still taken.
const std::string k50 = "a123456789b123456789c123456789d123456789@exemple.fr"; // 51 characters

// Some rows differ by little: a + stays a +, only %20 gives a space; %0D%0A, %0A and %0D each
// become \n in the body, but a line break in the subject or recipient refuses the link. A tab
// passes in the subject, not in the recipient. Header names are recognised after decoding,
// whatever their case, so %61ttach is refused as attach. A subject of 50 o's followed by été keeps
// the 50 and reports été. The last argument makes nom the test name, so it must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Lien,
    ::testing::Values(
        // What the window holds.
        Cas{"adresse_seule", "mailto:marie@exemple.fr", "marie@exemple.fr", {}, {}, {}},
        Cas{"adresse_nue", "moi@exemple.fr", "moi@exemple.fr", {}, {}, {}},
        Cas{"schema_en_majuscules",
            "MAILTO:marie@exemple.fr?SUBJECT=Bonjour",
            "marie@exemple.fr",
            "Bonjour",
            {},
            {}},
        Cas{"objet_et_corps_utf8",
            "mailto:marie@exemple.fr?subject=R%C3%A9union%20%C3%A0%2010%20h&body=Bonjour%2C%0D%0A"
            "%C3%A0%20lundi%0Aligne%203%0Dfin",
            "marie@exemple.fr",
            "Réunion à 10 h",
            "Bonjour,\nà lundi\nligne 3\nfin",
            {}},
        Cas{"plus_reste_plus",
            "mailto:a@exemple.fr?subject=1+1%3D2",
            "a@exemple.fr",
            "1+1=2",
            {},
            {}},
        Cas{"utf8_brut", "mailto:a@exemple.fr?subject=Été", "a@exemple.fr", "Été", {}, {}},
        Cas{"adresse_codee", "mailto:marie%40exemple.fr", "marie@exemple.fr", {}, {}, {}},
        Cas{"destinataire_par_to",
            "mailto:?to=paul@exemple.fr&body=x",
            "paul@exemple.fr",
            {},
            "x",
            {}},
        Cas{"vide", "mailto:", "", {}, {}, {}},
        Cas{"champs_vides", "mailto:a@exemple.fr?&&subject=&body=", "a@exemple.fr", "", "", {}},
        Cas{"objet_de_50",
            "mailto:a@b.fr?subject=" + std::string(50, 'o'),
            "a@b.fr",
            std::string(50, 'o'),
            {},
            {}},
        // What it cannot hold: said, and in no field.
        Cas{"deuxieme_destinataire",
            "mailto:marie@exemple.fr,paul@exemple.fr",
            "marie@exemple.fr",
            {},
            {},
            {"l'autre destinataire « paul@exemple.fr »"}},
        Cas{"destinataires_par_to",
            "mailto:marie@exemple.fr?to=paul@exemple.fr,jo@exemple.fr",
            "marie@exemple.fr",
            {},
            {},
            {"les 2 autres destinataires « paul@exemple.fr, jo@exemple.fr »"}},
        Cas{"copies",
            "mailto:a@exemple.fr?cc=c@exemple.fr&bcc=b@exemple.fr,d@exemple.fr",
            "a@exemple.fr",
            {},
            {},
            {"la copie (cc) à « c@exemple.fr »",
             "la copie cachée (bcc) à « b@exemple.fr, d@exemple.fr »"}},
        Cas{"adresse_trop_longue",
            "mailto:" + k50 + "?subject=x",
            "",
            "x",
            {},
            {"l'adresse « " + k50 + " », plus longue que les 50 caractères du champ"}},
        Cas{"nom_affiche",
            "mailto:Marie%20Dupont%20%3Cmarie@exemple.fr%3E",
            "marie@exemple.fr",
            {},
            {},
            {"le nom « Marie Dupont » du destinataire"}},
        Cas{"en_tete_inconnu",
            "mailto:a@exemple.fr?In-Reply-To=%3C1@x%3E&keywords=k",
            "a@exemple.fr",
            {},
            {},
            {"l'en-tête « in-reply-to »", "l'en-tête « keywords »"}},
        Cas{"expediteur_impose",
            "mailto:a@exemple.fr?from=pdg@banque.fr",
            "a@exemple.fr",
            {},
            {},
            {"l'en-tête « from »"}},
        Cas{"second_objet",
            "mailto:a@exemple.fr?subject=un&subject=deux",
            "a@exemple.fr",
            "un",
            {},
            {"un second objet « deux »"}},
        Cas{"objet_trop_long",
            "mailto:a@b.fr?subject=" + std::string(50, 'o') + "%C3%A9t%C3%A9",
            "a@b.fr",
            std::string(50, 'o'),
            {},
            {"la fin de l'objet « été » (le champ tient 50 caractères)"}},
        Cas{"en_tete_cache_dans_un_inconnu",
            "mailto:a@exemple.fr?x=1%0D%0ABcc:%20e@x.fr",
            "a@exemple.fr",
            {},
            {},
            {"l'en-tête « x »"}},
        // Refused outright.
        Cas{"injection_objet",
            "mailto:a@exemple.fr?subject=Salut%0D%0ABcc:%20espion@x.fr",
            "",
            {},
            {},
            {},
            "saut de ligne"},
        Cas{"injection_objet_lf",
            "mailto:a@exemple.fr?subject=Salut%0ABcc:%20espion@x.fr",
            "",
            {},
            {},
            {},
            "saut de ligne"},
        Cas{"injection_destinataire",
            "mailto:a@exemple.fr%0D%0ABcc:%20espion@x.fr",
            "",
            {},
            {},
            {},
            "saut de ligne"},
        Cas{"injection_to",
            "mailto:?to=a@exemple.fr%0ABcc:espion@x.fr",
            "",
            {},
            {},
            {},
            "saut de ligne"},
        Cas{"injection_adresse_nue",
            "a@exemple.fr\r\nBcc: espion@x.fr",
            "",
            {},
            {},
            {},
            "saut de ligne"},
        Cas{"separateur_unicode",
            "mailto:a@exemple.fr?subject=x%E2%80%A8Bcc:e@x.fr",
            "",
            {},
            {},
            {},
            "saut de ligne"},
        Cas{"controle_objet",
            "mailto:a@exemple.fr?subject=x%1By",
            "",
            {},
            {},
            {},
            "caractère de contrôle"},
        Cas{"controle_c1",
            "mailto:a@exemple.fr?subject=x%C2%9By",
            "",
            {},
            {},
            {},
            "caractère de contrôle"},
        Cas{"tab_destinataire", "mailto:a@exemple.fr%09b", "", {}, {}, {}, "caractère de contrôle"},
        Cas{"tab_objet", "mailto:a@exemple.fr?subject=a%09b", "a@exemple.fr", "a\tb", {}, {}},
        Cas{"piece_jointe",
            "mailto:a@exemple.fr?attach=/home/moi/.ssh/id_rsa",
            "",
            {},
            {},
            {},
            "joindre des fichiers"},
        Cas{"piece_jointe_attachment",
            "mailto:a@exemple.fr?body=x&Attachment=file:///etc/passwd",
            "",
            {},
            {},
            {},
            "joindre des fichiers"},
        Cas{"piece_jointe_codee",
            "mailto:a@exemple.fr?%61ttach=~/x",
            "",
            {},
            {},
            {},
            "joindre des fichiers"},
        Cas{"pas_utf8_code",
            "mailto:a@exemple.fr?subject=%E9t%E9",
            "",
            {},
            {},
            {},
            "pas de l'UTF-8"},
        Cas{"pas_utf8_brut",
            "mailto:a@exemple.fr?subject=\xe9t\xe9",
            "",
            {},
            {},
            {},
            "pas de l'UTF-8"},
        Cas{"pas_utf8_corps", "mailto:a@exemple.fr?body=%C3%28", "", {}, {}, {}, "pas de l'UTF-8"},
        Cas{"nul", "mailto:a@exemple.fr?body=avant%00apres", "", {}, {}, {}, "caractère nul"},
        Cas{"code_mal_forme", "mailto:a@exemple.fr?subject=100%", "", {}, {}, {}, "mal formé"},
        Cas{"code_pas_hexa", "mailto:a@exemple.fr?subject=%G1", "", {}, {}, {}, "mal formé"},
        Cas{"trop_long",
            "mailto:a@exemple.fr?body=" + std::string(64 * 1024, 'x'),
            "",
            {},
            {},
            {},
            "64 Kio"},
        Cas{"ni_lien_ni_adresse", "http://exemple.fr/", "", {}, {}, {}, "ni un lien"},
        Cas{"option_inconnue", "--bonjour", "", {}, {}, {}, "ni un lien"}),
    [](const ::testing::TestParamInfo<Cas>& i) { return std::string(i.param.nom); });

// Exactly 64 KiB is taken; one byte more is not.
TEST(Lien, LimiteDe64Kio) {
    // The limit covers the whole link, not just the body: this prefix is 25 bytes, which leaves
    // 65,536 - 25 = 65,511 bytes for the x's.
    const std::string debut = "mailto:a@exemple.fr?body=";
    const std::string juste = debut + std::string(64 * 1024 - debut.size(), 'x');
    // Ties the literal 64 * 1024 to the constant: changing kTailleMaxLien alone stops the test
    // here, before the results below are misread.
    ASSERT_EQ(juste.size(), message::kTailleMaxLien);
    ASSERT_TRUE(message::lire_lien(juste).lien);
    // Being taken is not enough: all 65,511 bytes must arrive, so a silent cut of the body would
    // fail. The ASSERT above makes the dereference of lien valid.
    EXPECT_EQ(message::lire_lien(juste).lien->corps->size(), 64 * 1024 - debut.size());
    EXPECT_FALSE(message::lire_lien(juste + "x").lien);
}

} // namespace
