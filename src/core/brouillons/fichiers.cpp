// The drafts on disk: their files written atomically, their locks, what a start restores.
#include "brouillons/fichiers.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "outils/affichage.h"
#include "outils/dossier_prive.h"
#include "outils/glib_ptr.h"

namespace brouillons {

namespace {

constexpr const char kGroupe[] = "Brouillon";
constexpr int kVersion = 1;
constexpr const char kSuffixeBrouillon[] = ".brouillon";
constexpr const char kSuffixeVerrou[] = ".verrou";
constexpr const char kSuffixeIllisible[] = ".illisible";
// Far beyond what a person writes in a mail; a larger file is not one of ours.
constexpr gsize kTailleMax = gsize{256} << 20;

struct LibereCle {
    void operator()(GKeyFile* f) const { g_key_file_free(f); }
};
using FichierCles = std::unique_ptr<GKeyFile, LibereCle>;

bool finit_par(const std::string& texte, const char* suffixe) {
    return g_str_has_suffix(texte.c_str(), suffixe);
}

// Opens `chemin` without following a symbolic link (another program's file swapped for one
// would send this one outside the folder) nor waiting on a FIFO, and checks what was opened,
// not what the name showed before: a regular file, or -1 with errno set.
int ouvrir_fichier(const std::string& chemin, int drapeaux) {
    const int fd =
        ::open(chemin.c_str(), drapeaux | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// The lock of program `id`, opened (and created if missing) and locked without waiting; -1 when
// another program holds it, that is when program `id` still runs, or when it is not a file.
int verrouiller(const std::string& chemin, int drapeaux) {
    const int fd = ouvrir_fichier(chemin, O_RDWR | drapeaux);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The file `fd` is still the one named `chemin`.
bool en_place(int fd, const std::string& chemin) {
    struct stat ouvert {
    }, nomme{};
    return ::fstat(fd, &ouvert) == 0 && ::stat(chemin.c_str(), &nomme) == 0 &&
           ouvert.st_ino == nomme.st_ino && ouvert.st_dev == nomme.st_dev;
}

// A name for a set-aside file that hides nothing already there.
std::string nom_libre(const std::string& base) {
    std::string nom = base;
    for (int n = 2; g_file_test(nom.c_str(), G_FILE_TEST_EXISTS); ++n)
        nom = base + "-" + std::to_string(n);
    return nom;
}

struct Candidat {
    std::string id;
    gint64 date = 0; // last write, in ns
};

// Drafts of other programs in `dossier`, newest first.
std::vector<Candidat> candidats(const std::string& dossier, const std::string& moi) {
    std::vector<Candidat> liste;
    GDir* d = g_dir_open(dossier.c_str(), 0, nullptr);
    if (!d)
        return liste;
    while (const gchar* entree = g_dir_read_name(d)) {
        const std::string nom = entree;
        if (!finit_par(nom, kSuffixeBrouillon))
            continue;
        Candidat c;
        c.id = nom.substr(0, nom.size() - (sizeof kSuffixeBrouillon - 1));
        if (c.id.empty() || c.id == moi)
            continue;
        struct stat st {};
        const std::string chemin = dossier + G_DIR_SEPARATOR_S + nom;
        if (::lstat(chemin.c_str(), &st) == 0)
            c.date = gint64{st.st_mtim.tv_sec} * G_GINT64_CONSTANT(1000000000) + st.st_mtim.tv_nsec;
        liste.push_back(std::move(c));
    }
    g_dir_close(d);
    std::stable_sort(liste.begin(), liste.end(),
                     [](const Candidat& a, const Candidat& b) { return a.date > b.date; });
    return liste;
}

// The text of a draft file; an error for anything but a regular file of a sensible size.
std::optional<std::string> contenu_fichier(const std::string& chemin, std::string& raison) {
    const int fd = ouvrir_fichier(chemin, O_RDONLY);
    if (fd < 0) {
        raison = errno == ELOOP || errno == EINVAL ? "pas un brouillon" : g_strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::string texte;
    if (::fstat(fd, &st) != 0 || static_cast<gsize>(st.st_size) > kTailleMax) {
        raison = "pas un brouillon";
        ::close(fd);
        return std::nullopt;
    }
    texte.resize(static_cast<std::size_t>(st.st_size));
    std::size_t lus = 0;
    // Read up to the size seen, and no further: a file that grows is not one of ours.
    while (lus < texte.size()) {
        const ssize_t n = ::read(fd, &texte[lus], texte.size() - lus);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            raison = g_strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        lus += static_cast<std::size_t>(n);
    }
    ::close(fd);
    texte.resize(lus);
    return texte;
}

// GKeyFile drops the form feeds a value begins with (pasted text may, a page break): they are
// counted under a key of their own, "<key>_sauts", and the rest of the text is the value.
constexpr const char kSuffixeSauts[] = "_sauts";
constexpr guint64 kSautsMax = kTailleMax;

void ecrire_champ(GKeyFile* f, const char* cle, const std::string& texte) {
    const std::size_t sauts = std::min(texte.find_first_not_of('\f'), texte.size());
    g_key_file_set_string(f, kGroupe, cle, texte.c_str() + sauts);
    if (sauts > 0)
        g_key_file_set_uint64(f, kGroupe, (std::string(cle) + kSuffixeSauts).c_str(), sauts);
}

// The attached files' paths, a list. A path may hold any byte but NUL, and a key file only
// UTF-8 text: each byte that is not UTF-8, a control character (a line feed in a name), the
// list's ";", "%" and the like is written %XX (RFC 3986's escape); letters, digits, valid
// UTF-8 and the punctuation below stay as they are, so the file still reads as paths.
constexpr const char kClePieces[] = "pieces";
constexpr const char kLaissesTelsQuels[] = "/ !$&'()*+,=:@";

std::string coder_chemin(const std::string& chemin) {
    Chaine code(g_uri_escape_string(chemin.c_str(), kLaissesTelsQuels, TRUE));
    // GLib's idea of valid UTF-8 here is its key file's: should they ever differ, every byte
    // beyond ASCII is escaped, rather than a draft written that would not read.
    if (!g_utf8_validate(code.get(), -1, nullptr))
        code.reset(g_uri_escape_string(chemin.c_str(), kLaissesTelsQuels, FALSE));
    return code.get();
}

void ecrire_pieces(GKeyFile* f, const std::vector<std::string>& pieces) {
    if (pieces.empty())
        return; // a draft without attachments is written as it was before they were kept
    std::vector<std::string> codes;
    codes.reserve(pieces.size());
    std::vector<const gchar*> liste;
    for (const std::string& chemin : pieces) {
        codes.push_back(coder_chemin(chemin));
        liste.push_back(codes.back().c_str());
    }
    g_key_file_set_string_list(f, kGroupe, kClePieces, liste.data(), liste.size());
}

// A draft of the time before attachments were kept has no such key: nothing attached. A list
// that does not read, or a path that does not decode, is a damaged draft.
bool lire_pieces(GKeyFile* f, std::vector<std::string>& pieces, std::string& raison) {
    if (!g_key_file_has_key(f, kGroupe, kClePieces, nullptr))
        return true;
    GError* e = nullptr;
    gsize n = 0;
    gchar** liste = g_key_file_get_string_list(f, kGroupe, kClePieces, &n, &e);
    Erreur erreur(e);
    bool lisible = liste != nullptr && !erreur;
    for (gsize i = 0; lisible && i < n; ++i) {
        // NULL for a broken escape or a NUL byte; an empty path names no file.
        Chaine chemin(g_uri_unescape_string(liste[i], nullptr));
        lisible = chemin && *chemin.get() != '\0';
        if (lisible)
            pieces.emplace_back(chemin.get());
    }
    g_strfreev(liste);
    if (!lisible)
        raison = "fichiers joints illisibles";
    return lisible;
}

// GLib's message on a file it could not read quotes the file's bytes: made fit to print.
std::string motif(const GError* e) {
    return outils::texte_affichable(e->message, 200);
}

} // namespace

std::string dossier_par_defaut() {
    Chaine d(g_build_filename(g_get_user_state_dir(), "clientmail", nullptr));
    return d.get();
}

std::string ecrire(const Brouillon& brouillon) {
    FichierCles f(g_key_file_new());
    // The same version with attachments: a reader of before skips their key and keeps the rest.
    g_key_file_set_integer(f.get(), kGroupe, "version", kVersion);
    ecrire_champ(f.get(), "destinataire", brouillon.destinataire);
    ecrire_champ(f.get(), "objet", brouillon.objet);
    // Before the body and its length: a file cut anywhere in the list is cut short as a whole.
    ecrire_pieces(f.get(), brouillon.pieces);
    ecrire_champ(f.get(), "corps", brouillon.corps);
    // Tells a body cut short (a damaged disk) from one that ends there.
    g_key_file_set_uint64(f.get(), kGroupe, "octets", brouillon.corps.size());
    gsize taille = 0;
    Chaine texte(g_key_file_to_data(f.get(), &taille, nullptr));
    return std::string(texte.get(), taille);
}

std::optional<Brouillon> lire(const std::string& donnees, std::string& raison) {
    FichierCles f(g_key_file_new());
    GError* e = nullptr;
    if (!g_key_file_load_from_data(f.get(), donnees.data(), donnees.size(), G_KEY_FILE_NONE, &e)) {
        Erreur erreur(e);
        raison = motif(erreur.get());
        return std::nullopt;
    }
    const gint version = g_key_file_get_integer(f.get(), kGroupe, "version", &e);
    if (e || version != kVersion) {
        Erreur erreur(e);
        raison = erreur ? motif(erreur.get()) : "version inconnue";
        return std::nullopt;
    }
    Brouillon brouillon;
    std::string* champs[] = {&brouillon.destinataire, &brouillon.objet, &brouillon.corps};
    const char* cles[] = {"destinataire", "objet", "corps"};
    for (std::size_t i = 0; i < 3; ++i) {
        // Fails on text that is not UTF-8, as on a missing key; an escape GKeyFile does not
        // know gives its text and an error both.
        Chaine valeur(g_key_file_get_string(f.get(), kGroupe, cles[i], &e));
        if (!valeur || e) {
            Erreur erreur(e);
            raison = erreur ? motif(erreur.get()) : "texte illisible";
            return std::nullopt;
        }
        // The form feeds GKeyFile drops at a value's start, counted beside it.
        const guint64 sauts = g_key_file_get_uint64(
            f.get(), kGroupe, (std::string(cles[i]) + kSuffixeSauts).c_str(), nullptr);
        if (sauts > kSautsMax) {
            raison = "texte coupé";
            return std::nullopt;
        }
        *champs[i] = std::string(static_cast<std::size_t>(sauts), '\f') + valeur.get();
    }
    const guint64 octets = g_key_file_get_uint64(f.get(), kGroupe, "octets", &e);
    if (e || octets != brouillon.corps.size()) {
        Erreur erreur(e);
        raison = erreur ? motif(erreur.get()) : "texte coupé";
        return std::nullopt;
    }
    if (!lire_pieces(f.get(), brouillon.pieces, raison))
        return std::nullopt;
    return brouillon;
}

Magasin::Magasin(std::string dossier) : dossier_(std::move(dossier)) {
    if (!outils::dossier_prive(dossier_, erreur_))
        return;
    // Unique among the programs that ever ran here: a pid alone comes back after a reboot.
    Chaine hasard(g_uuid_string_random());
    id_ = std::to_string(::getpid()) + "-" + std::string(hasard.get(), 8);
    const std::string verrou = nom(id_, kSuffixeVerrou);
    verrou_ = verrouiller(verrou, O_CREAT | O_EXCL);
    if (verrou_ < 0) {
        erreur_ = g_strerror(errno);
        return;
    }
    // Another program may have taken the new file for a lock left behind and removed it
    // between its creation and the lock: then nobody would see this one as running.
    if (!en_place(verrou_, verrou)) {
        ::close(verrou_);
        verrou_ = verrouiller(verrou, O_CREAT | O_EXCL);
        if (verrou_ < 0) {
            erreur_ = g_strerror(errno);
            return;
        }
    }
    // For whoever looks into the folder.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::write(verrou_, pid.data(), pid.size()) < 0) {
        // The lock is what counts; the pid is only a help.
    }
}

Magasin::~Magasin() {
    if (verrou_ >= 0)
        ::close(verrou_);
}

std::string Magasin::nom(const std::string& id, const char* suffixe) const {
    return dossier_ + G_DIR_SEPARATOR_S + id + suffixe;
}

std::string Magasin::chemin() const {
    return nom(id_, kSuffixeBrouillon);
}

std::optional<Brouillon> Magasin::prendre(const std::string& id, Reprise& reprise) {
    const std::string verrou = nom(id, kSuffixeVerrou);
    const int fd = verrouiller(verrou, O_CREAT);
    if (fd < 0)
        return std::nullopt; // its program still runs
    // Program `id` is gone and its draft is ours to take: any other program starting now
    // finds the lock held.
    std::optional<Brouillon> brouillon;
    const std::string sien = nom(id, kSuffixeBrouillon);
    std::string raison;
    if (auto donnees = contenu_fichier(sien, raison))
        brouillon = lire(*donnees, raison);
    if (brouillon) {
        if (::rename(sien.c_str(), chemin().c_str()) != 0)
            brouillon.reset();
    } else if (g_file_test(sien.c_str(), G_FILE_TEST_EXISTS)) {
        const std::string a_cote = nom_libre(nom(id, kSuffixeIllisible));
        if (::rename(sien.c_str(), a_cote.c_str()) == 0)
            reprise.mis_de_cote.push_back(a_cote);
    }
    ::unlink(verrou.c_str());
    ::close(fd);
    return brouillon;
}

void Magasin::nettoyer_verrous() {
    GDir* d = g_dir_open(dossier_.c_str(), 0, nullptr);
    if (!d)
        return;
    std::vector<std::string> perimes;
    while (const gchar* entree = g_dir_read_name(d)) {
        const std::string n = entree;
        if (!finit_par(n, kSuffixeVerrou))
            continue;
        const std::string id = n.substr(0, n.size() - (sizeof kSuffixeVerrou - 1));
        if (id != id_ && !g_file_test(nom(id, kSuffixeBrouillon).c_str(), G_FILE_TEST_EXISTS))
            perimes.push_back(id);
    }
    g_dir_close(d);
    for (const std::string& id : perimes) {
        const std::string verrou = nom(id, kSuffixeVerrou);
        const int fd = verrouiller(verrou, 0);
        if (fd < 0)
            continue;
        ::unlink(verrou.c_str());
        ::close(fd);
    }
}

Reprise Magasin::reprendre() {
    Reprise reprise;
    if (!pret())
        return reprise;
    std::lock_guard<std::mutex> garde(ecriture_);
    for (const Candidat& c : candidats(dossier_, id_)) {
        reprise.brouillon = prendre(c.id, reprise);
        if (reprise.brouillon)
            break;
    }
    nettoyer_verrous();
    return reprise;
}

bool Magasin::en_attente() const {
    if (!pret())
        return false;
    for (const Candidat& c : candidats(dossier_, id_)) {
        // Its lock can be taken: its program is gone. The lock is let go at once, as found.
        const std::string verrou = nom(c.id, kSuffixeVerrou);
        const bool existait = g_file_test(verrou.c_str(), G_FILE_TEST_EXISTS);
        const int fd = verrouiller(verrou, O_CREAT);
        if (fd < 0)
            continue;
        if (!existait)
            ::unlink(verrou.c_str());
        ::close(fd);
        return true;
    }
    return false;
}

bool Magasin::enregistrer(const Brouillon& brouillon, std::string& raison) {
    const std::string texte = ecrire(brouillon);
    std::lock_guard<std::mutex> garde(ecriture_);
    // Checked under the lock: a write that waited for fermer() must not bring the draft back.
    if (verrou_ < 0) {
        raison = erreur_.empty() ? "le programme se termine" : erreur_;
        return false;
    }
    GError* e = nullptr;
    // Written beside it, synced and renamed over it: a power cut leaves the old draft or the
    // new one, whole.
    if (!g_file_set_contents_full(
            chemin().c_str(), texte.data(), static_cast<gssize>(texte.size()),
            GFileSetContentsFlags(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE),
            0600, &e)) {
        Erreur erreur(e);
        raison = erreur->message;
        return false;
    }
    return true;
}

void Magasin::supprimer() {
    std::lock_guard<std::mutex> garde(ecriture_);
    if (verrou_ >= 0)
        ::unlink(chemin().c_str());
}

void Magasin::fermer() {
    std::lock_guard<std::mutex> garde(ecriture_);
    if (verrou_ < 0)
        return;
    ::unlink(chemin().c_str());
    ::unlink(nom(id_, kSuffixeVerrou).c_str());
    ::close(verrou_);
    verrou_ = -1;
}

} // namespace brouillons
