// The settings file: what is loaded from usr.txt, what is echoed, what a store leaves on disk.
#include "reglages/usr.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The steps of a store, as the system calls that make them: the new file's creation, its
// writing, its sync and its rename over usr.txt.
enum class Etape { Creation, Ecriture, Synchro, Renommage };

// Called before each step while installed; a non-zero errno value returned makes the step fail
// as if the system had refused it.
std::function<int(Etape)> panne_installee;
int fd_neuf = -1; // the new file, once created

template <typename F> F vraie(const char* nom) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, nom));
}

int panne_a(Etape etape) {
    return panne_installee ? panne_installee(etape) : 0;
}

} // namespace

// The store's system calls, seen through these ones (the library calls them through the
// program's own symbols first).
extern "C" int open64(const char* chemin, int drapeaux, ...) {
    mode_t mode = 0;
    if ((drapeaux & O_CREAT) != 0) {
        va_list arguments;
        va_start(arguments, drapeaux);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    static const auto ouvrir = vraie<int (*)(const char*, int, ...)>("open64");
    const bool creation = panne_installee && (drapeaux & O_CREAT) && (drapeaux & O_EXCL);
    if (creation) {
        if (const int code = panne_a(Etape::Creation)) {
            errno = code;
            return -1;
        }
    }
    const int fd = ouvrir(chemin, drapeaux, mode);
    if (creation) {
        fd_neuf = fd;
    }
    return fd;
}

extern "C" ssize_t write(int fd, const void* octets, size_t n) {
    static const auto ecrire = vraie<ssize_t (*)(int, const void*, size_t)>("write");
    if (fd >= 0 && fd == fd_neuf) {
        if (const int code = panne_a(Etape::Ecriture)) {
            errno = code;
            return -1;
        }
    }
    return ecrire(fd, octets, n);
}

extern "C" int fsync(int fd) {
    static const auto synchroniser = vraie<int (*)(int)>("fsync");
    if (fd >= 0 && fd == fd_neuf) {
        if (const int code = panne_a(Etape::Synchro)) {
            errno = code;
            return -1;
        }
    }
    return synchroniser(fd);
}

extern "C" int rename(const char* ancien, const char* nouveau) {
    static const auto renommer = vraie<int (*)(const char*, const char*)>("rename");
    if (panne_installee) {
        fd_neuf = -1;
        if (const int code = panne_a(Etape::Renommage)) {
            errno = code;
            return -1;
        }
    }
    return renommer(ancien, nouveau);
}

namespace {

// A scratch directory, removed with everything in it.
class Dossier {
  public:
    Dossier() {
        std::string modele = (fs::temp_directory_path() / "reglages-XXXXXX").string();
        if (!g_mkdtemp(modele.data()))
            throw std::runtime_error("mkdtemp");
        chemin_ = modele;
        // Lets an unprivileged child reach the files below.
        fs::permissions(chemin_, fs::perms(0755));
    }
    ~Dossier() {
        std::error_code ec;
        fs::permissions(chemin_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto& e : fs::recursive_directory_iterator(chemin_, ec))
            if (e.is_directory(ec))
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(chemin_, ec);
    }
    std::string operator/(const std::string& nom) const { return (chemin_ / nom).string(); }
    const fs::path& chemin() const { return chemin_; }

    std::set<std::string> noms() const {
        std::set<std::string> n;
        for (auto& e : fs::directory_iterator(chemin_))
            n.insert(e.path().filename().string());
        return n;
    }

  private:
    fs::path chemin_;
};

std::string lire_fichier(const std::string& chemin) {
    std::ifstream in(chemin, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void ecrire_fichier(const std::string& chemin, const std::string& octets) {
    std::ofstream out(chemin, std::ios::binary | std::ios::trunc);
    out << octets;
}

// Runs `f` with file descriptor 1 sent to a temporary file; returns what reached it.
std::string capturer_sortie(const std::function<void()>& f) {
    std::fflush(stdout);
    FILE* capture = std::tmpfile();
    int sauve = ::dup(1);
    ::dup2(::fileno(capture), 1);
    f();
    std::fflush(stdout);
    ::dup2(sauve, 1);
    ::close(sauve);
    std::string octets;
    std::rewind(capture);
    int c;
    while ((c = std::getc(capture)) != EOF)
        octets.push_back(static_cast<char>(c));
    std::fclose(capture);
    return octets;
}

reglages::Lecture charger(const std::string& chemin, std::string& echo) {
    reglages::Lecture l;
    echo = capturer_sortie([&] { l = reglages::lire_adresse(chemin); });
    return l;
}

struct PanneInstallee {
    explicit PanneInstallee(std::function<int(Etape)> p) { panne_installee = std::move(p); }
    ~PanneInstallee() {
        panne_installee = nullptr;
        fd_neuf = -1;
    }
};

const std::string k60(60, 'm');
const std::string k126(126, 'c');
const std::string k127(127, 'l');
const std::string kEmoji = "\xF0\x9F\x98\x80"; // U+1F600, four bytes

// --- Load, echo and store, one file at a time ---

struct CasFichier {
    const char* nom;
    std::optional<std::string> contenu;   // nothing: no usr.txt at all
    std::string adresse;                  // what the e-mail field receives
    std::string echo;                     // what standard output receives
    std::optional<std::string> a_stocker; // stored instead of the loaded address
    std::string apres;                    // usr.txt after the store
    std::string expediteur;               // the sender it gives
    const char* pourquoi;                 // in the reason it is not the sender; "" for none
    bool alteree = false;                 // the field's text is not the line as read
};

constexpr const char* kInvalide = "usr.txt n'est pas pris comme expéditeur : ";

const CasFichier kCasFichiers[] = {
    {"absent", std::nullopt, "", "", "moi@exemple.fr", "moi@exemple.fr\n", "", ""},
    {"vide", "", "", "", std::nullopt, "\n", "", ""},
    {"un_caractere", "a\n", "a", "a\n", std::nullopt, "a\n", "", "il manque «\u00a0@\u00a0»"},
    {"soixante", k60 + "\n", k60, k60 + "\n", std::nullopt, k60 + "\n", "", "50 caractères", true},
    {"sans_fin_de_ligne", "moi@exemple.fr", "moi@exemple.fr", "moi@exemple.fr", std::nullopt,
     "moi@exemple.fr\n", "moi@exemple.fr", ""},
    {"cent_vingt_sept_avec_fin", k126 + "\n", k126, k126 + "\n", std::nullopt, k126 + "\n", "",
     "50 caractères", true},
    {"trop_long", k127 + "suite coupee\nligne 2\n", k127, k127, std::nullopt, k127 + "\n", "",
     "127 octets", true},
    {"plusieurs_lignes", "premier@exemple.fr\nsecond@exemple.fr\n" + std::string(300, 'x') + "\n",
     "premier@exemple.fr", "premier@exemple.fr\n", std::nullopt, "premier@exemple.fr\n",
     "premier@exemple.fr", ""},
    {"crlf", "moi@exemple.fr\r\nautre@exemple.fr\r\n", "moi@exemple.fr", "moi@exemple.fr\r\n",
     std::nullopt, "moi@exemple.fr\n", "moi@exemple.fr", ""},
    {"crlf_coupe_entre_cr_et_lf", k126 + "\r\n", k126, k126 + "\r", std::nullopt, k126 + "\n", "",
     "50 caractères", true},
    {"cr_isole", "moi@exemple.fr\rreste\n", "moi@exemple.fr", "moi@exemple.fr\rreste\n",
     std::nullopt, "moi@exemple.fr\n", "moi@exemple.fr", ""},
    {"caractere_de_4_octets_coupe", std::string(125, 'e') + kEmoji + "\n", std::string(125, 'e'),
     std::string(125, 'e') + kEmoji.substr(0, 2), std::nullopt, std::string(125, 'e') + "\n", "",
     "127 octets", true},
    {"caractere_de_4_octets_entier", std::string(123, 'e') + kEmoji + "\n",
     std::string(123, 'e') + kEmoji, std::string(123, 'e') + kEmoji, std::nullopt,
     std::string(123, 'e') + kEmoji + "\n", "", "50 caractères", true},
    {"octets_invalides",
     "jos\xE9\xFF@ex\x80"
     "emple.fr\n",
     "jos@exemple.fr",
     "jos\xE9\xFF@ex\x80"
     "emple.fr\n",
     std::nullopt, "jos@exemple.fr\n", "", "UTF-8", true},
    {"octet_nul", std::string("moi@\0exemple.fr\n", 16), "moi@exemple.fr",
     std::string("moi@\0exemple.fr\n", 16), std::nullopt, "moi@exemple.fr\n", "", "octet nul",
     true},
    // As Windows' Notepad writes it.
    {"marque_d_ordre", "\xEF\xBB\xBFmoi@exemple.fr\r\n", "moi@exemple.fr",
     "\xEF\xBB\xBFmoi@exemple.fr\r\n", std::nullopt, "moi@exemple.fr\n", "moi@exemple.fr", ""},
    {"marque_d_ordre_seule", "\xEF\xBB\xBF\n", "", "\xEF\xBB\xBF\n", std::nullopt, "\n", "", ""},
    {"cinquante", std::string(39, 'm') + "@exemple.fr\n", std::string(39, 'm') + "@exemple.fr",
     std::string(39, 'm') + "@exemple.fr\n", std::nullopt, std::string(39, 'm') + "@exemple.fr\n",
     std::string(39, 'm') + "@exemple.fr", ""},
    {"cinquante_et_un", std::string(40, 'm') + "@exemple.fr\n",
     std::string(40, 'm') + "@exemple.fr", std::string(40, 'm') + "@exemple.fr\n", std::nullopt,
     std::string(40, 'm') + "@exemple.fr\n", "", "50 caractères", true},
    // 127 bytes of a line that ends there: whole, though too long for the field.
    {"cent_vingt_sept_puis_fin", k127 + "\n", k127, k127, std::nullopt, k127 + "\n", "",
     "50 caractères", true},
};

void PrintTo(const CasFichier& cas, std::ostream* os) {
    *os << cas.nom;
}

class FichierReglages : public ::testing::TestWithParam<CasFichier> {};

TEST_P(FichierReglages, ChargeEchoEtStocke) {
    const CasFichier& cas = GetParam();
    Dossier d;
    const std::string usr = d / "usr.txt";
    if (cas.contenu)
        ecrire_fichier(usr, *cas.contenu);

    std::string echo;
    reglages::Lecture l = charger(usr, echo);
    EXPECT_EQ(l.adresse, cas.adresse);
    EXPECT_TRUE(g_utf8_validate(l.adresse.data(), l.adresse.size(), nullptr));
    EXPECT_EQ(echo, cas.echo);
    EXPECT_EQ(l.brut, cas.echo);
    EXPECT_EQ(l.expediteur, cas.expediteur);
    EXPECT_EQ(reglages::adresse_enregistree(usr), cas.expediteur);
    EXPECT_EQ(l.alteree, cas.alteree);
    if (*cas.pourquoi == '\0') {
        EXPECT_EQ(l.raison, "");
    } else {
        EXPECT_NE(l.raison.find(cas.pourquoi), std::string::npos) << l.raison;
        EXPECT_NE(l.raison.find(kInvalide), std::string::npos) << l.raison;
    }

    std::string erreur = "pas encore";
    ASSERT_TRUE(reglages::enregistrer_adresse(cas.a_stocker.value_or(l.adresse), erreur, usr))
        << erreur;
    EXPECT_EQ(erreur, "");
    EXPECT_EQ(lire_fichier(usr), cas.apres);
    EXPECT_EQ(d.noms(), std::set<std::string>{"usr.txt"});
}

INSTANTIATE_TEST_SUITE_P(Cas, FichierReglages, ::testing::ValuesIn(kCasFichiers),
                         [](const auto& cas_de_test) {
                             return std::string(cas_de_test.param.nom);
                         });

// The program itself names the file relatively: it lives in the working directory.
TEST(FichierReglagesParDefaut, UsrTxtDansLeDossierCourant) {
    Dossier d;
    const fs::path avant = fs::current_path();
    fs::current_path(d.chemin());

    std::string erreur;
    const bool ok = reglages::enregistrer_adresse("moi@exemple.fr", erreur);
    std::string echo;
    reglages::Lecture l;
    echo = capturer_sortie([&] { l = reglages::lire_adresse(); });
    fs::current_path(avant);

    ASSERT_TRUE(ok) << erreur;
    EXPECT_EQ(lire_fichier(d / "usr.txt"), "moi@exemple.fr\n");
    EXPECT_EQ(l.adresse, "moi@exemple.fr");
    EXPECT_EQ(echo, "moi@exemple.fr\n");
}

TEST(FichierReglagesDroits, NouveauEn0644AncienGardeSonMode) {
    Dossier d;
    const mode_t masque = ::umask(077);
    std::string erreur;
    const bool nouveau = reglages::enregistrer_adresse("a@b.fr", erreur, d / "nouveau.txt");
    ecrire_fichier(d / "prive.txt", "ancien@b.fr\n");
    ::chmod((d / "prive.txt").c_str(), 0600);
    const bool prive = reglages::enregistrer_adresse("a@b.fr", erreur, d / "prive.txt");
    ::umask(masque);

    ASSERT_TRUE(nouveau && prive) << erreur;
    struct stat st;
    ASSERT_EQ(::stat((d / "nouveau.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat((d / "prive.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// --- Stores that cannot be made ---

// Runs `travail` in a child process and returns what it produced, or nothing when the child
// did not end normally (`travail` may _exit early, or be killed by an alarm it set).
std::optional<std::string> dans_un_enfant(const std::function<std::string()>& travail) {
    int tube[2];
    if (::pipe(tube) != 0)
        return std::nullopt;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(tube[0]);
        const std::string message = travail();
        ssize_t n = ::write(tube[1], message.data(), message.size());
        ::_exit(n == static_cast<ssize_t>(message.size()) ? 0 : 3);
    }
    ::close(tube[1]);
    std::string message;
    char tampon[256];
    ssize_t n;
    while ((n = ::read(tube[0], tampon, sizeof tampon)) > 0)
        message.append(tampon, static_cast<std::size_t>(n));
    ::close(tube[0]);
    int statut = 0;
    ::waitpid(pid, &statut, 0);
    if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0)
        return std::nullopt;
    return message;
}

// Stores in a child process, as an unprivileged user when asked and the tests run as root,
// since root writes into any directory whatever its mode. Returns whether it succeeded, and
// its reason.
std::pair<bool, std::string>
stocker_dans_un_enfant(const std::string& adresse, const std::string& chemin, bool sans_privilege) {
    const auto message = dans_un_enfant([&] {
        if (sans_privilege && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        std::string erreur;
        const bool ok = reglages::enregistrer_adresse(adresse, erreur, chemin);
        return (ok ? "1" : "0") + erreur;
    });
    if (!message || message->empty())
        return {false, "enfant en echec"};
    return {(*message)[0] == '1', message->substr(1)};
}

struct CasImpossible {
    const char* nom;
    // Prepares the directory; returns the path to store to.
    std::function<std::string(const Dossier&)> preparer;
    bool sans_privilege;         // as a user who may not write where root may
    int code;                    // the errno whose message is reported
    std::set<std::string> reste; // what the directory holds afterwards
};

const CasImpossible kCasImpossibles[] = {
    {"dossier_en_lecture_seule",
     [](const Dossier& d) {
         fs::create_directory(d / "ro");
         ecrire_fichier(d / "ro/usr.txt", "ancien@exemple.fr\n");
         fs::permissions(d / "ro", fs::perms(0555));
         return d / "ro/usr.txt";
     },
     true,
     EACCES,
     {"ro"}},
    {"dossier_absent", [](const Dossier& d) { return d / "absent/usr.txt"; }, false, ENOENT, {}},
    {"dossier_qui_est_un_fichier",
     [](const Dossier& d) {
         ecrire_fichier(d / "fichier", "");
         return d / "fichier/usr.txt";
     },
     false,
     ENOTDIR,
     {"fichier"}},
    {"usr_txt_est_un_dossier",
     [](const Dossier& d) {
         fs::create_directory(d / "usr.txt");
         return d / "usr.txt";
     },
     false,
     EISDIR,
     {"usr.txt"}},
};

void PrintTo(const CasImpossible& cas, std::ostream* os) {
    *os << cas.nom;
}

class StockageImpossible : public ::testing::TestWithParam<CasImpossible> {};

TEST_P(StockageImpossible, GardeLAncienEtDitPourquoi) {
    const CasImpossible& cas = GetParam();
    Dossier d;
    const std::string chemin = cas.preparer(d);

    auto [ok, erreur] = stocker_dans_un_enfant("nouveau@exemple.fr", chemin, cas.sans_privilege);
    EXPECT_FALSE(ok);
    EXPECT_EQ(erreur, g_strerror(cas.code));
    EXPECT_EQ(d.noms(), cas.reste);
    if (fs::exists(d / "ro")) {
        fs::permissions(d / "ro", fs::perms(0755));
        EXPECT_EQ(lire_fichier(d / "ro/usr.txt"), "ancien@exemple.fr\n");
    }
    if (fs::is_directory(d / "usr.txt")) {
        EXPECT_TRUE(fs::is_empty(d / "usr.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cas, StockageImpossible, ::testing::ValuesIn(kCasImpossibles),
                         [](const auto& cas_de_test) {
                             return std::string(cas_de_test.param.nom);
                         });

// --- Stores interrupted part-way ---

class StockageInterrompu : public ::testing::TestWithParam<Etape> {};

// The system refuses one step: the old file stays whole and the new one is removed.
TEST_P(StockageInterrompu, EchecDUneEtape) {
    const Etape etape = GetParam();
    Dossier d;
    const std::string usr = d / "usr.txt";
    const std::string ancien = "ancien@exemple.fr\nligne 2\n";
    ecrire_fichier(usr, ancien);

    std::string neuf_vu; // the new file as it stands when the rename is refused
    PanneInstallee panne([&](Etape e) {
        if (e != etape)
            return 0;
        for (const auto& nom : d.noms())
            if (nom != "usr.txt")
                neuf_vu = lire_fichier(d / nom);
        return ENOSPC;
    });
    std::string erreur;
    EXPECT_FALSE(reglages::enregistrer_adresse("nouveau@exemple.fr", erreur, usr));
    EXPECT_EQ(erreur, g_strerror(ENOSPC));
    EXPECT_EQ(lire_fichier(usr), ancien);
    EXPECT_EQ(d.noms(), std::set<std::string>{"usr.txt"});
    if (etape == Etape::Renommage) {
        EXPECT_EQ(neuf_vu, "nouveau@exemple.fr\n");
    }
}

// The process dies part-way (a crash, a power cut): the old file is still there, whole.
TEST_P(StockageInterrompu, ArretBrutal) {
    const Etape etape = GetParam();
    Dossier d;
    const std::string usr = d / "usr.txt";
    ecrire_fichier(usr, "ancien@exemple.fr\n");

    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        panne_installee = [etape](Etape e) {
            if (e == etape)
                ::_exit(0);
            return 0;
        };
        std::string erreur;
        reglages::enregistrer_adresse("nouveau@exemple.fr", erreur, usr);
        ::_exit(1); // the store was supposed not to finish
    }
    int statut = 0;
    ::waitpid(pid, &statut, 0);
    ASSERT_TRUE(WIFEXITED(statut));
    ASSERT_EQ(WEXITSTATUS(statut), 0);

    EXPECT_EQ(lire_fichier(usr), "ancien@exemple.fr\n");
    std::string echo;
    EXPECT_EQ(charger(usr, echo).adresse, "ancien@exemple.fr");
    std::string erreur;
    EXPECT_TRUE(reglages::enregistrer_adresse("nouveau@exemple.fr", erreur, usr)) << erreur;
    EXPECT_EQ(lire_fichier(usr), "nouveau@exemple.fr\n");
}

INSTANTIATE_TEST_SUITE_P(Etapes, StockageInterrompu,
                         ::testing::Values(Etape::Creation, Etape::Ecriture, Etape::Synchro,
                                           Etape::Renommage),
                         [](const auto& cas_de_test) {
                             switch (cas_de_test.param) {
                             case Etape::Creation:
                                 return "Creation";
                             case Etape::Ecriture:
                                 return "Ecriture";
                             case Etape::Synchro:
                                 return "Synchro";
                             case Etape::Renommage:
                                 return "Renommage";
                             }
                             return "?";
                         });

// --- usr.txt that is not a regular file ---

// Loads in a child process that is killed after a few seconds, so that a load that blocks fails
// the test instead of hanging it. Returns the address and the echo, or nothing when the child
// did not finish.
std::optional<std::pair<std::string, std::string>>
charger_dans_un_enfant(const std::string& chemin) {
    const auto message = dans_un_enfant([&] {
        ::alarm(5);
        std::string echo;
        const reglages::Lecture l = charger(chemin, echo);
        return l.adresse + '\0' + echo;
    });
    const std::size_t nul = message ? message->find('\0') : std::string::npos;
    if (nul == std::string::npos)
        return std::nullopt;
    return std::make_pair(message->substr(0, nul), message->substr(nul + 1));
}

struct CasSpecial {
    const char* nom;
    std::function<void(const std::string& usr)> preparer; // makes usr.txt what it is
};

const CasSpecial kCasSpeciaux[] = {
    {"fifo_sans_ecrivain",
     [](const std::string& usr) { ASSERT_EQ(::mkfifo(usr.c_str(), 0644), 0); }},
    {"lien_vers_une_fifo",
     [](const std::string& usr) {
         ASSERT_EQ(::mkfifo((usr + ".fifo").c_str(), 0644), 0);
         fs::create_symlink(usr + ".fifo", usr);
     }},
    {"lien_vers_dev_zero", [](const std::string& usr) { fs::create_symlink("/dev/zero", usr); }},
    {"dossier", [](const std::string& usr) { fs::create_directory(usr); }},
};

void PrintTo(const CasSpecial& cas, std::ostream* os) {
    *os << cas.nom;
}

class FichierSpecial : public ::testing::TestWithParam<CasSpecial> {};

// The quick configuration must open at once: anything but a regular file is read as no file.
TEST_P(FichierSpecial, ChargeUneAdresseVideSansAttendre) {
    Dossier d;
    const std::string usr = d / "usr.txt";
    GetParam().preparer(usr);

    const auto lu = charger_dans_un_enfant(usr);
    ASSERT_TRUE(lu.has_value()) << "the load did not finish";
    EXPECT_EQ(lu->first, "");
    EXPECT_EQ(lu->second, "");
}

INSTANTIATE_TEST_SUITE_P(Cas, FichierSpecial, ::testing::ValuesIn(kCasSpeciaux),
                         [](const auto& cas_de_test) {
                             return std::string(cas_de_test.param.nom);
                         });

// A link to a regular file is still that file.
TEST(FichierSpecialLien, LienVersUnFichierOrdinaire) {
    Dossier d;
    ecrire_fichier(d / "vrai.txt", "moi@exemple.fr\n");
    fs::create_symlink(d / "vrai.txt", d / "usr.txt");
    const auto lu = charger_dans_un_enfant(d / "usr.txt");
    ASSERT_TRUE(lu.has_value());
    EXPECT_EQ(lu->first, "moi@exemple.fr");
    EXPECT_EQ(lu->second, "moi@exemple.fr\n");
}

// A person who keeps usr.txt elsewhere and links it keeps the link: the store replaces the
// target, in its own folder, with its mode; a chain of links and a relative target too.
TEST(FichierSpecialLien, EnregistrerEcritLaCible) {
    struct Cas {
        const char* nom;
        std::vector<std::pair<std::string, std::string>> liens; // link -> target, in order
    };
    const Cas cas[] = {
        {"absolu", {{"usr.txt", "ailleurs/vrai.txt"}}},
        {"relatif", {{"usr.txt", "./ailleurs/../ailleurs/vrai.txt"}}},
        {"chaine", {{"usr.txt", "lien2"}, {"lien2", "ailleurs/vrai.txt"}}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        Dossier d;
        fs::create_directory(d / "ailleurs");
        ecrire_fichier(d / "ailleurs/vrai.txt", "ancien@exemple.fr\n");
        ::chmod((d / "ailleurs/vrai.txt").c_str(), 0600);
        for (const auto& [lien, cible] : c.liens) {
            const std::string vers = std::string(c.nom) == "absolu" ? d / cible : cible;
            fs::create_symlink(vers, d / lien);
        }
        std::string erreur;
        ASSERT_TRUE(reglages::enregistrer_adresse("nouveau@exemple.fr", erreur, d / "usr.txt"))
            << erreur;
        EXPECT_TRUE(fs::is_symlink(d / "usr.txt"));
        EXPECT_EQ(lire_fichier(d / "ailleurs/vrai.txt"), "nouveau@exemple.fr\n");
        EXPECT_EQ(fs::directory_iterator(d / "ailleurs")->path().filename(), "vrai.txt");
        EXPECT_EQ(std::distance(fs::directory_iterator(d / "ailleurs"), fs::directory_iterator()),
                  1);
        struct stat st;
        ASSERT_EQ(::stat((d / "ailleurs/vrai.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// A link to nowhere yet: the store creates its target; a loop of links is refused, and left.
TEST(FichierSpecialLien, LienPendantEtBoucle) {
    Dossier d;
    fs::create_directory(d / "ailleurs");
    fs::create_symlink("ailleurs/vrai.txt", d / "usr.txt");
    std::string erreur;
    ASSERT_TRUE(reglages::enregistrer_adresse("moi@exemple.fr", erreur, d / "usr.txt")) << erreur;
    EXPECT_TRUE(fs::is_symlink(d / "usr.txt"));
    EXPECT_EQ(lire_fichier(d / "ailleurs/vrai.txt"), "moi@exemple.fr\n");

    fs::create_symlink("b", d / "a");
    fs::create_symlink("a", d / "b");
    EXPECT_FALSE(reglages::enregistrer_adresse("moi@exemple.fr", erreur, d / "a"));
    EXPECT_NE(erreur, "");
    EXPECT_TRUE(fs::is_symlink(d / "a"));
    EXPECT_TRUE(fs::is_symlink(d / "b"));
}

// --- A pasted address that spans lines ---

TEST(StockageAdresseCollee, SeuleLaPremiereLigne) {
    const std::pair<std::string, std::string> cas[] = {
        {"moi@exemple.fr\nautre@exemple.fr\n", "moi@exemple.fr\n"},
        {"moi@exemple.fr\r\nautre@exemple.fr", "moi@exemple.fr\n"},
        {"moi@exemple.fr\rautre@exemple.fr", "moi@exemple.fr\n"},
        {"\nmoi@exemple.fr", "\n"},
    };
    for (const auto& [adresse, attendu] : cas) {
        SCOPED_TRACE(adresse);
        Dossier d;
        const std::string usr = d / "usr.txt";
        ecrire_fichier(usr, "ancien@exemple.fr\nligne 2\n");
        std::string erreur;
        ASSERT_TRUE(reglages::enregistrer_adresse(adresse, erreur, usr)) << erreur;
        EXPECT_EQ(lire_fichier(usr), attendu);
    }
}

} // namespace
