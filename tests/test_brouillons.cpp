// Drafts on disk: their format, who owns which, what a start restores, what is set aside.
#include "brouillons/fichiers.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cstdarg>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using brouillons::Magasin;

namespace {

// While set: the file of this name is swapped for a link to `lien_vers` between the store's
// last look at it and its opening (the moment another user's program would do it), once: after
// its second look, or as it is opened when it looks only once.
std::string echange_nom;
std::string echange_lien_vers;
int regards = 0;

void echanger(const char* chemin, bool ouverture) {
    if (echange_nom.empty() || chemin == nullptr || echange_nom != chemin)
        return;
    if (!ouverture && ++regards < 2)
        return;
    regards = 0;
    const std::string nom = echange_nom;
    echange_nom.clear();
    ::unlink(nom.c_str());
    if (::symlink(echange_lien_vers.c_str(), nom.c_str()) != 0)
        std::abort();
}

template <typename F> F vraie(const char* nom) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, nom));
}

} // namespace

// The store's looks at a file, seen through these ones (the library calls them through the
// program's own symbols first).
extern "C" int lstat(const char* chemin, struct stat* st) {
    static const auto vrai = vraie<int (*)(const char*, struct stat*)>("lstat");
    const int r = vrai(chemin, st);
    echanger(chemin, false);
    return r;
}
extern "C" int lstat64(const char* chemin, struct stat64* st) {
    static const auto vrai = vraie<int (*)(const char*, struct stat64*)>("lstat64");
    const int r = vrai(chemin, st);
    echanger(chemin, false);
    return r;
}
extern "C" int open(const char* chemin, int drapeaux, ...) {
    static const auto vrai = vraie<int (*)(const char*, int, ...)>("open");
    va_list arguments;
    va_start(arguments, drapeaux);
    const mode_t mode = (drapeaux & O_CREAT) != 0 ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    echanger(chemin, true);
    return vrai(chemin, drapeaux, mode);
}
extern "C" int open64(const char* chemin, int drapeaux, ...) {
    static const auto vrai = vraie<int (*)(const char*, int, ...)>("open64");
    va_list arguments;
    va_start(arguments, drapeaux);
    const mode_t mode = (drapeaux & O_CREAT) != 0 ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    echanger(chemin, true);
    return vrai(chemin, drapeaux, mode);
}

namespace {

class Dossier {
  public:
    Dossier() {
        std::string modele = (fs::temp_directory_path() / "brouillons-XXXXXX").string();
        if (!g_mkdtemp(modele.data()))
            throw std::runtime_error("mkdtemp");
        chemin_ = modele;
    }
    ~Dossier() {
        std::error_code ec;
        fs::remove_all(chemin_, ec);
    }
    std::string operator/(const std::string& nom) const { return (chemin_ / nom).string(); }
    std::string str() const { return chemin_.string(); }

    // The names in the folder whose name ends with `suffixe`.
    std::set<std::string> noms(const std::string& suffixe = "") const {
        std::set<std::string> n;
        for (auto& e : fs::directory_iterator(chemin_)) {
            const std::string nom = e.path().filename().string();
            if (nom.size() >= suffixe.size() &&
                nom.compare(nom.size() - suffixe.size(), suffixe.size(), suffixe) == 0)
                n.insert(nom);
        }
        return n;
    }

  private:
    fs::path chemin_;
};

std::string lire_fichier(const std::string& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void ecrire_fichier(const std::string& chemin, const std::string& octets) {
    std::ofstream(chemin, std::ios::binary) << octets;
}

// Dates a file `secondes` ago.
void dater(const std::string& chemin, int secondes) {
    const struct timespec maintenant = {time(nullptr) - secondes, 0};
    const struct timespec dates[2] = {maintenant, maintenant};
    ASSERT_EQ(utimensat(AT_FDCWD, chemin.c_str(), dates, 0), 0);
}

message::Champs exemple(const std::string& marque) {
    return {"dest-" + marque + "@example.org", "Objet " + marque, "Corps " + marque + "\nfin"};
}

// The draft a program that is gone left behind: its file, with or without its lock file.
void laisser(const Dossier& d, const std::string& id, const message::Champs& b, int age,
             bool avec_verrou = false) {
    ecrire_fichier(d / (id + ".brouillon"), brouillons::ecrire(b));
    dater(d / (id + ".brouillon"), age);
    if (avec_verrou)
        ecrire_fichier(d / (id + ".verrou"), "12345\n");
}

::testing::AssertionResult meme(const std::optional<message::Champs>& a, const message::Champs& b) {
    if (!a)
        return ::testing::AssertionFailure() << "aucun brouillon";
    if (a->destinataire != b.destinataire || a->objet != b.objet || a->corps != b.corps)
        return ::testing::AssertionFailure() << "lu «\u00a0" << a->destinataire << " / " << a->objet
                                             << " / " << a->corps.substr(0, 80) << "\u00a0»";
    return ::testing::AssertionSuccess();
}

// --- the format ---

struct CasTexte {
    const char* nom;
    std::string texte;
};

class AllerRetour : public ::testing::TestWithParam<CasTexte> {};

TEST_P(AllerRetour, LeTexteRevientOctetPourOctet) {
    const std::string& t = GetParam().texte;
    const message::Champs b{t.substr(0, 50), t.substr(0, 50), t};
    std::string raison;
    EXPECT_TRUE(meme(brouillons::lire(brouillons::ecrire(b), raison), b)) << raison;

    // And through the disk, by the store itself.
    Dossier d;
    {
        Magasin m(d.str());
        ASSERT_TRUE(m.pret()) << m.erreur();
        ASSERT_TRUE(m.enregistrer(b, raison)) << raison;
    }
    Magasin suivant(d.str());
    EXPECT_TRUE(meme(suivant.reprendre().brouillon, b));
}

std::string dix_mio() {
    std::string t;
    const std::string ligne = "Élan, cœur — «\u00a0déjà\u00a0» vu.\t\\n 漢字 🙂 . \r\n";
    while (t.size() < (std::size_t{10} << 20))
        t += ligne;
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Textes, AllerRetour,
    ::testing::Values(CasTexte{"vide", ""},
                      CasTexte{"accents", "Élève, à l'été : «\u00a0ça\u00a0» ô œ"},
                      CasTexte{"lignes", "un\ndeux\r\ntrois\rquatre\n\n"},
                      CasTexte{"espaces", "  deux devant, deux derrière  \t"},
                      CasTexte{"commentaire", "# pas un commentaire\n[Brouillon]\ncorps=faux\n"},
                      CasTexte{"echappements", "\\ \\n \\s \\t \\\\ ; , = \x01\x7f"},
                      CasTexte{"hors_bmp", "🙂 𝄞 漢字 עברית"},
                      // A page break a pasted text begins with, which GKeyFile alone drops.
                      CasTexte{"sauts_de_page", "\f\fpage deux\f"}, CasTexte{"dix_mio", dix_mio()}),
    [](const ::testing::TestParamInfo<CasTexte>& i) { return std::string(i.param.nom); });

// --- the attached files' paths ---

struct CasChemin {
    const char* nom;
    std::string chemin;
};

class CheminAllerRetour : public ::testing::TestWithParam<CasChemin> {};

// A path comes back byte for byte, whatever bytes a Linux name holds, beside others; the file
// stays UTF-8 text, one key a line.
TEST_P(CheminAllerRetour, LeCheminRevientOctetPourOctet) {
    const std::vector<std::string> pieces = {"/home/anne/avant.pdf", GetParam().chemin,
                                             "/home/anne/après.odt"};
    const brouillons::Brouillon b(exemple("pieces"), pieces);
    const std::string texte = brouillons::ecrire(b);
    EXPECT_TRUE(g_utf8_validate(texte.data(), static_cast<gssize>(texte.size()), nullptr));
    EXPECT_EQ(std::count(texte.begin(), texte.end(), '\n'), 7) << texte;
    std::string raison;
    const auto lu = brouillons::lire(texte, raison);
    ASSERT_TRUE(meme(lu, b)) << raison;
    EXPECT_EQ(lu->pieces, pieces);

    Dossier d;
    {
        Magasin m(d.str());
        ASSERT_TRUE(m.enregistrer(b, raison)) << raison;
    }
    Magasin suivant(d.str());
    const brouillons::Reprise r = suivant.reprendre();
    ASSERT_TRUE(meme(r.brouillon, b));
    EXPECT_EQ(r.brouillon->pieces, pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Chemins, CheminAllerRetour,
    ::testing::Values(CasChemin{"accents",
                                "/home/anne/Documents/Résumé — été 2026 «\u00a0final\u00a0».pdf"},
                      CasChemin{"espaces", "/home/anne/Mes documents/  deux espaces  .txt "},
                      CasChemin{"saut_de_ligne", "/tmp/une\nligne\r\nde plus\t.txt"},
                      CasChemin{"pas_utf8", "/media/clé/\xe9t\xe9 \xff\xfe\x80.bin"},
                      CasChemin{"utf8_tronque", "/tmp/\xc3 \xe2\x82 fin\xf0\x9f\x99"},
                      CasChemin{"ponctuation", "/tmp/a;b,c%20d%e=f\\g\\s#h[i]j?k&l'm\"n`o|p~q{r}"},
                      CasChemin{"relatif", " devant/fichier"},
                      CasChemin{"commentaire", "#pas-un-commentaire"},
                      CasChemin{"groupe", "[Brouillon]"},
                      CasChemin{"hors_bmp", "/tmp/🙂 𝄞 漢字 עברית.png"},
                      CasChemin{"controles", "/tmp/\x01\x1b[31m\x7f\u202e.txt"},
                      CasChemin{"long", "/" + std::string(4000, 'x') + "/é"}),
    [](const ::testing::TestParamInfo<CasChemin>& i) { return std::string(i.param.nom); });

// A draft without attachments is written byte for byte as before they were kept, and a draft
// of that time reads, with nothing attached.
TEST(Pieces, UnBrouillonDAvantSeLitSansPieces) {
    const std::string avant =
        "[Brouillon]\nversion=1\ndestinataire=a@example.org\nobjet=objet\ncorps=corps\n"
        "octets=5\n";
    EXPECT_EQ(brouillons::ecrire(message::Champs{"a@example.org", "objet", "corps"}), avant);
    std::string raison;
    const auto lu = brouillons::lire(avant, raison);
    ASSERT_TRUE(meme(lu, {"a@example.org", "objet", "corps"})) << raison;
    EXPECT_TRUE(lu->pieces.empty());
}

// A reader of before knows no attachments: it reads the same version and skips their key,
// which is all this one reads beyond it; so with that line gone, the rest is the same draft.
TEST(Pieces, UnLecteurDAvantLitLeReste) {
    const brouillons::Brouillon b(exemple("lecteur"), {"/tmp/a.pdf", "/tmp/b;c\n.txt"});
    std::string texte = brouillons::ecrire(b);
    ASSERT_EQ(texte.find("[Brouillon]\nversion=1\n"), 0u) << texte;
    const std::size_t debut = texte.find("\npieces=");
    ASSERT_NE(debut, std::string::npos);
    texte.erase(debut + 1, texte.find('\n', debut + 1) - debut);
    EXPECT_EQ(texte.find("pieces"), std::string::npos) << texte;
    std::string raison;
    const auto lu = brouillons::lire(texte, raison);
    EXPECT_TRUE(meme(lu, b)) << raison;
    EXPECT_TRUE(lu->pieces.empty());
}

// --- drafts that cannot be read ---

struct CasAbime {
    const char* nom;
    std::string octets;
};

class Abime : public ::testing::TestWithParam<CasAbime> {};

// A damaged draft is moved aside, byte for byte, and the next newest one is restored instead.
TEST_P(Abime, EstMisDeCoteEtLeSuivantRepris) {
    Dossier d;
    const message::Champs ancien = exemple("ancien");
    laisser(d, "1-ancien", ancien, 60);
    ecrire_fichier(d / "2-abime.brouillon", GetParam().octets);
    dater(d / "2-abime.brouillon", 10);

    Magasin m(d.str());
    const brouillons::Reprise r = m.reprendre();
    EXPECT_TRUE(meme(r.brouillon, ancien));
    ASSERT_EQ(r.mis_de_cote.size(), 1u);
    EXPECT_EQ(r.mis_de_cote[0], d / "2-abime.illisible");
    EXPECT_EQ(lire_fichier(d / "2-abime.illisible"), GetParam().octets);
    EXPECT_EQ(d.noms(".brouillon"), std::set<std::string>{fs::path(m.chemin()).filename()});

    // Never again taken for a draft.
    m.supprimer();
    Magasin suivant(d.str());
    const brouillons::Reprise r2 = suivant.reprendre();
    EXPECT_FALSE(r2.brouillon);
    EXPECT_TRUE(r2.mis_de_cote.empty());
    EXPECT_TRUE(fs::exists(d / "2-abime.illisible"));
}

const std::string kBon = brouillons::ecrire(message::Champs{"a@example.org", "objet", "corps"});
const std::string kAvecPieces = brouillons::ecrire(
    brouillons::Brouillon({"a@example.org", "objet", "corps"}, {"/tmp/un.pdf", "/tmp/deux.txt"}));

INSTANTIATE_TEST_SUITE_P(
    Fichiers, Abime,
    ::testing::Values(
        CasAbime{"vide", ""}, CasAbime{"binaire", std::string("\0\xff\xfe\x01garbage", 11)},
        CasAbime{"coupe", kBon.substr(0, kBon.find("corps="))},
        CasAbime{"sans_groupe", "destinataire=a\nobjet=b\ncorps=c\n"},
        CasAbime{"pas_utf8", "[Brouillon]\nversion=1\ndestinataire=a\nobjet=\xe9t\xe9\ncorps=c\n"},
        CasAbime{"version_future", "[Brouillon]\nversion=2\ndestinataire=a\nobjet=b\ncorps=c\n"},
        CasAbime{"corps_coupe",
                 kBon.substr(0, kBon.find("corps=") + 8) + kBon.substr(kBon.find("\noctets"))},
        CasAbime{"sans_longueur", "[Brouillon]\nversion=1\ndestinataire=a\nobjet=b\ncorps=c\n"},
        // GKeyFile gives the text and an error both: read no further (G_DEBUG=fatal-warnings).
        CasAbime{"echappement_inconnu",
                 "[Brouillon]\nversion=1\ndestinataire=a\\b\nobjet=\\b\ncorps=c\noctets=1\n"},
        // Cut inside the list of attached files: the body and its length go with it.
        CasAbime{"coupe_dans_les_pieces", kAvecPieces.substr(0, kAvecPieces.find("deux"))},
        CasAbime{"piece_mal_codee", "[Brouillon]\nversion=1\ndestinataire=a\nobjet=b\n"
                                    "pieces=/tmp/a%ZZ;\ncorps=c\noctets=1\n"},
        CasAbime{"piece_nul", "[Brouillon]\nversion=1\ndestinataire=a\nobjet=b\n"
                              "pieces=/tmp/a%00b;\ncorps=c\noctets=1\n"},
        CasAbime{"piece_vide", "[Brouillon]\nversion=1\ndestinataire=a\nobjet=b\n"
                               "pieces=/tmp/a;;\ncorps=c\noctets=1\n"},
        CasAbime{"pieces_pas_utf8", "[Brouillon]\nversion=1\ndestinataire=a\nobjet=b\n"
                                    "pieces=/tmp/\xe9t\xe9;\ncorps=c\noctets=1\n"}),
    [](const ::testing::TestParamInfo<CasAbime>& i) { return std::string(i.param.nom); });

TEST(Abime, UnDossierALaPlaceDUnFichierEstMisDeCote) {
    Dossier d;
    fs::create_directory(d / "3-dossier.brouillon");
    Magasin m(d.str());
    const brouillons::Reprise r = m.reprendre();
    EXPECT_FALSE(r.brouillon);
    ASSERT_EQ(r.mis_de_cote.size(), 1u);
    EXPECT_TRUE(fs::is_directory(d / "3-dossier.illisible"));
}

TEST(Abime, UnNomDejaPrisNestPasEcrase) {
    Dossier d;
    ecrire_fichier(d / "4-x.illisible", "le premier");
    ecrire_fichier(d / "4-x.brouillon", "le second");
    Magasin m(d.str());
    const brouillons::Reprise r = m.reprendre();
    ASSERT_EQ(r.mis_de_cote.size(), 1u);
    EXPECT_EQ(lire_fichier(d / "4-x.illisible"), "le premier");
    EXPECT_EQ(lire_fichier(r.mis_de_cote[0]), "le second");
}

// --- who owns which draft ---

// The newest draft whose program is gone, whether or not it left its lock file; the others
// wait for later starts.
TEST(Reprise, LePlusRecentDontLeProgrammeEstParti) {
    Dossier d;
    Magasin vivant(d.str());
    std::string raison;
    ASSERT_TRUE(vivant.enregistrer(exemple("vivant"), raison)) << raison;
    laisser(d, "10-vieux", exemple("vieux"), 3600);
    laisser(d, "11-recent", exemple("recent"), 60, true);
    laisser(d, "12-moyen", exemple("moyen"), 600, true);
    ecrire_fichier(d / "13-sans-brouillon.verrou", "12346\n");

    Magasin premier(d.str());
    EXPECT_TRUE(meme(premier.reprendre().brouillon, exemple("recent")));
    // It became the starter's own; the lock of the program that left it is gone.
    EXPECT_TRUE(meme(brouillons::lire(lire_fichier(premier.chemin()), raison), exemple("recent")));
    EXPECT_FALSE(fs::exists(d / "11-recent.brouillon"));
    EXPECT_FALSE(fs::exists(d / "11-recent.verrou"));
    // A lock without draft left by a gone program is removed too; those of the two running
    // programs stay, and so does the one beside the draft that waits.
    EXPECT_FALSE(fs::exists(d / "13-sans-brouillon.verrou"));
    EXPECT_EQ(d.noms(".verrou").size(), 3u);

    Magasin second(d.str());
    EXPECT_TRUE(meme(second.reprendre().brouillon, exemple("moyen")));
    Magasin troisieme(d.str());
    EXPECT_TRUE(meme(troisieme.reprendre().brouillon, exemple("vieux")));
    Magasin quatrieme(d.str());
    EXPECT_FALSE(quatrieme.reprendre().brouillon);
    EXPECT_TRUE(meme(brouillons::lire(lire_fichier(vivant.chemin()), raison), exemple("vivant")));
}

// Two programs at once keep a draft each; one that ends without quitting (its lock released)
// leaves its draft to the next start, one that quits leaves nothing.
TEST(Reprise, DeuxProgrammesAUnMomentDonne) {
    Dossier d;
    auto a = std::make_unique<Magasin>(d.str());
    auto b = std::make_unique<Magasin>(d.str());
    std::string raison;
    ASSERT_TRUE(a->enregistrer(exemple("a"), raison)) << raison;
    ASSERT_TRUE(b->enregistrer(exemple("b"), raison)) << raison;
    EXPECT_NE(a->chemin(), b->chemin());
    EXPECT_EQ(d.noms(".brouillon").size(), 2u);

    {
        Magasin c(d.str());
        EXPECT_FALSE(c.reprendre().brouillon) << "pris à un programme qui tourne";
        c.fermer();
    }
    b->fermer();
    b.reset();
    a.reset(); // ends as a crash would: the draft stays
    Magasin c(d.str());
    EXPECT_TRUE(meme(c.reprendre().brouillon, exemple("a")));
    Magasin e(d.str());
    EXPECT_FALSE(e.reprendre().brouillon);
}

// A start that leaves the draft where it is (the window holds a link's message) only learns
// that one waits: nothing moves, and the next start still takes it; a running program's draft
// does not count.
TEST(Reprise, EnAttenteNeDeplaceRien) {
    Dossier d;
    Magasin vivant(d.str());
    std::string raison;
    ASSERT_TRUE(vivant.enregistrer(exemple("vivant"), raison)) << raison;
    Magasin lien(d.str());
    EXPECT_FALSE(lien.en_attente());
    laisser(d, "10-parti", exemple("parti"), 60);
    EXPECT_TRUE(lien.en_attente());
    ASSERT_TRUE(lien.enregistrer(exemple("lien"), raison)) << raison;
    EXPECT_TRUE(fs::exists(d / "10-parti.brouillon"));
    EXPECT_FALSE(fs::exists(d / "10-parti.verrou"));
    EXPECT_TRUE(
        meme(brouillons::lire(lire_fichier(d / "10-parti.brouillon"), raison), exemple("parti")));
    Magasin suivant(d.str());
    EXPECT_TRUE(meme(suivant.reprendre().brouillon, exemple("parti")));
}

// Another process holding its lock keeps its draft until it is killed.
TEST(Reprise, UnProcessusTueLaisseSonBrouillon) {
    Dossier d;
    int tube[2];
    ASSERT_EQ(pipe(tube), 0);
    const pid_t enfant = fork();
    ASSERT_GE(enfant, 0);
    if (enfant == 0) {
        Magasin m(d.str());
        std::string raison;
        const bool ok = m.enregistrer(exemple("enfant"), raison);
        if (write(tube[1], ok ? "o" : "n", 1) != 1)
            _exit(3);
        pause();
        _exit(0);
    }
    close(tube[1]);
    char c = 0;
    ASSERT_EQ(read(tube[0], &c, 1), 1);
    close(tube[0]);
    ASSERT_EQ(c, 'o');
    {
        Magasin pendant(d.str());
        EXPECT_FALSE(pendant.reprendre().brouillon);
        pendant.fermer();
    }
    kill(enfant, SIGKILL);
    int statut = 0;
    waitpid(enfant, &statut, 0);
    Magasin apres(d.str());
    EXPECT_TRUE(meme(apres.reprendre().brouillon, exemple("enfant")));
}

TEST(Reprise, UnSeulPreneurPourUnBrouillon) {
    Dossier d;
    laisser(d, "20-seul", exemple("seul"), 5);
    Magasin a(d.str()), b(d.str());
    const bool pris_par_a = a.reprendre().brouillon.has_value();
    const bool pris_par_b = b.reprendre().brouillon.has_value();
    EXPECT_TRUE(pris_par_a != pris_par_b);
}

// --- the files themselves ---

TEST(Fichiers, BrouillonEnModeSixCentEtDossierPrive) {
    Dossier d;
    const std::string dossier = d / "etat/clientmail";
    Magasin m(dossier);
    ASSERT_TRUE(m.pret()) << m.erreur();
    std::string raison;
    for (const char* marque : {"premier", "second"}) {
        ASSERT_TRUE(m.enregistrer(exemple(marque), raison)) << raison;
        struct stat st {};
        ASSERT_EQ(stat(m.chemin().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << marque;
    }
    struct stat st {};
    ASSERT_EQ(stat(dossier.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Nothing but the draft and the lock: no temporary file left beside them.
    EXPECT_EQ(fs::path(m.chemin()).parent_path(), fs::path(dossier));
    EXPECT_EQ(std::distance(fs::directory_iterator(dossier), fs::directory_iterator()), 2);
}

TEST(Fichiers, SupprimerEtFermer) {
    Dossier d;
    Magasin m(d.str());
    std::string raison;
    ASSERT_TRUE(m.enregistrer(exemple("x"), raison));
    m.supprimer();
    EXPECT_TRUE(d.noms(".brouillon").empty());
    // The program goes on: the next save writes the draft again.
    ASSERT_TRUE(m.enregistrer(exemple("y"), raison));
    EXPECT_EQ(d.noms(".brouillon").size(), 1u);
    m.fermer();
    EXPECT_TRUE(d.noms().empty());
}

// Where the folder cannot be made, the program runs on without drafts.
TEST(Fichiers, DossierImpossible) {
    Dossier d;
    ecrire_fichier(d / "fichier", "pas un dossier");
    Magasin m(d / "fichier/clientmail");
    EXPECT_FALSE(m.pret());
    EXPECT_FALSE(m.erreur().empty());
    EXPECT_FALSE(m.reprendre().brouillon);
    std::string raison;
    EXPECT_FALSE(m.enregistrer(exemple("x"), raison));
    EXPECT_FALSE(raison.empty());
    m.supprimer();
    m.fermer();
}

// --- files that are not what their name says ---

// A draft swapped for a link to another file between the look at its name and its reading is
// not read through the link: what it points to never reaches the window.
TEST(Piege, BrouillonRemplaceParUnLienApresLeCoupDOeil) {
    Dossier d, ailleurs;
    const message::Champs secret{"x@example.org", "secret", "ce qui est ailleurs"};
    ecrire_fichier(ailleurs / "autre", brouillons::ecrire(secret));
    laisser(d, "5-piege", exemple("piege"), 10);
    echange_nom = d / "5-piege.brouillon";
    echange_lien_vers = ailleurs / "autre";

    Magasin m(d.str());
    const brouillons::Reprise r = m.reprendre();
    const bool echange = echange_nom.empty();
    echange_nom.clear();
    ASSERT_TRUE(echange) << "the name was never looked at";
    EXPECT_FALSE(r.brouillon) << r.brouillon->corps;
    EXPECT_EQ(lire_fichier(ailleurs / "autre"), brouillons::ecrire(secret));
}

// A lock that is a link (to a file that does not exist yet, outside the folder) is neither
// followed nor created: the store never makes a file outside its folder.
TEST(Piege, VerrouQuiEstUnLien) {
    Dossier d, ailleurs;
    laisser(d, "6-lien", exemple("lien"), 10);
    fs::create_symlink(ailleurs / "cree", d / "6-lien.verrou");
    ecrire_fichier(ailleurs / "existe", "à quelqu'un d'autre\n");
    laisser(d, "7-lien", exemple("lien2"), 20);
    fs::create_symlink(ailleurs / "existe", d / "7-lien.verrou");

    Magasin m(d.str());
    const brouillons::Reprise r = m.reprendre();
    EXPECT_FALSE(fs::exists(ailleurs / "cree"));
    EXPECT_EQ(lire_fichier(ailleurs / "existe"), "à quelqu'un d'autre\n");
    EXPECT_FALSE(r.brouillon);
}

// A FIFO in place of a draft or of a lock does not hold the start: checked in a child that an
// alarm ends, so that a wait fails the test instead of hanging it.
TEST(Piege, FifoALaPlaceDUnFichier) {
    for (const char* suffixe : {".brouillon", ".verrou"}) {
        SCOPED_TRACE(suffixe);
        Dossier d;
        laisser(d, "8-fifo", exemple("fifo"), 10);
        ::unlink((d / ("8-fifo" + std::string(suffixe))).c_str());
        ASSERT_EQ(::mkfifo((d / ("8-fifo" + std::string(suffixe))).c_str(), 0600), 0);
        const pid_t enfant = ::fork();
        if (enfant == 0) {
            ::alarm(5);
            Magasin m(d.str());
            m.reprendre();
            ::_exit(0);
        }
        int statut = 0;
        ASSERT_EQ(::waitpid(enfant, &statut, 0), enfant);
        EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0) << "the start waited";
    }
}

// An existing folder of the store that others could enter is closed to them; a link to a
// folder and the working directory are the person's, left as they are.
TEST(Fichiers, DossierExistantResserre) {
    Dossier d;
    const std::string dossier = d / "clientmail";
    fs::create_directory(dossier);
    ::chmod(dossier.c_str(), 0755);
    fs::create_directory(d / "vrai");
    ::chmod((d / "vrai").c_str(), 0755);
    fs::create_directory_symlink(d / "vrai", d / "lien");
    const fs::path avant = fs::current_path();
    fs::create_directory(d / "courant");
    ::chmod((d / "courant").c_str(), 0775);
    fs::current_path(d / "courant");
    {
        Magasin m(dossier);
        Magasin par_lien(d / "lien");
        Magasin ici(".");
        Magasin ici_absolu(d / "courant");
        EXPECT_TRUE(m.pret() && par_lien.pret() && ici.pret() && ici_absolu.pret());
    }
    fs::current_path(avant);
    const std::pair<std::string, mode_t> attendus[] = {
        {dossier, 0700}, {d / "vrai", 0755}, {d / "courant", 0775}};
    for (const auto& [chemin, mode] : attendus) {
        struct stat st {};
        ASSERT_EQ(::stat(chemin.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode) << chemin;
    }
}

TEST(Fichiers, DossierParDefautSousXdgStateHome) {
    // g_get_user_state_dir reads XDG_STATE_HOME once, the first time it is asked.
    EXPECT_EQ(brouillons::dossier_par_defaut(),
              std::string(g_get_user_state_dir()) + "/clientmail");
}

} // namespace
