// The record read back with GMime, and the states of the copies in a key file.
#include "envoyes/liste.h"
#include "envoyes/reglages_copie.h"
#include "outils/affichage.h"
#include "outils/glib_ptr.h"

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace envoyes {

namespace {

struct LibereCles {
    void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using Cles = std::unique_ptr<GKeyFile, LibereCles>;

// Limit given to texte_affichable for the list's fields. brouillon_de() does not apply it, so a
// message reopened for editing keeps its full recipient, subject and text.
constexpr std::size_t longueur_max_champ = 200;

// These words are what the key file stores under "etat", and etat_de() compares against them:
// changing one makes entries already on disk read back as Aucune.
const char* nom_etat(EtatCopie e) {
    switch (e) {
    case EtatCopie::Fournisseur:
        return "fournisseur";
    case EtatCopie::EnCours:
        return "en-cours";
    case EtatCopie::Faite:
        return "faite";
    case EtatCopie::Echec:
        return "echec";
    case EtatCopie::Aucune:
        break;
    }
    return "aucune";
}

// Inverse of nom_etat(). "aucune", an empty string and an unknown word all give Aucune; a new
// state must be added to this list as well as to the switch.
EtatCopie etat_de(const std::string& nom) {
    for (EtatCopie e :
         {EtatCopie::Fournisseur, EtatCopie::EnCours, EtatCopie::Faite, EtatCopie::Echec}) {
        if (nom == nom_etat(e)) {
            return e;
        }
    }
    return EtatCopie::Aucune;
}

// A load error is ignored: a missing file gives an empty key file, never null, so lire() finds no
// states and the first noter() starts from nothing.
Cles charger(const std::string& fichier) {
    Cles cles(g_key_file_new());
    g_key_file_load_from_file(cles.get(), fichier.c_str(), G_KEY_FILE_NONE, nullptr);
    return cles;
}

void preparer_gmime() {
    // A static local is initialised once even if several threads arrive together; later calls cost
    // a check.
    static const bool pret = (g_mime_init(), true); // GMime's defaults, once
    (void)pret;
}

Objet<GMimeMessage> construire(GMimeStream* flux) {
    Objet<GMimeParser> analyseur(g_mime_parser_new_with_stream(flux));
    return Objet<GMimeMessage>(g_mime_parser_construct_message(analyseur.get(), nullptr));
}

// Parses the whole file, body included, for brouillon_de(); the list uses analyser_entete()
// instead. Null when the file does not open.
Objet<GMimeMessage> analyser(const std::string& chemin) {
    preparer_gmime();
    GError* e = nullptr;
    Objet<GMimeStream> flux(g_mime_stream_fs_open(chemin.c_str(), O_RDONLY, 0, &e));
    const Erreur erreur(e);
    if (!flux) {
        return nullptr;
    }
    return construire(flux.get());
}

// With steps of 4096 bytes, full reads reach the 65536-byte cap after 16 rounds. A header with no
// empty line by then is returned cut at the cap, still as a success.
constexpr std::size_t kEnteteMax = std::size_t{64} * 1024;
constexpr std::size_t kPasEntete = 4096;

// The header block of the file `chemin`: its first bytes up to the empty line that ends the
// header, at most kEnteteMax, read a few KiB at a time (a message's header is short; its body
// may be tens of MiB). `lus` counts the bytes read. False when it is not a file that reads.
bool lire_entete(const char* chemin, std::string& entete, std::uint64_t& lus) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW refuses a symbolic link as
    // the last component. The type is then checked on the open descriptor, so what is checked is
    // what is read.
    const int fd = ::open(chemin, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool lisible = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    entete.clear();
    while (lisible && entete.size() < kEnteteMax) {
        const std::size_t avant = entete.size();
        // The string grows to make room, read() fills the new part directly, and the resize after
        // it cuts back to what came: 100 bytes read at offset 4096 leave 4196.
        entete.resize(std::min(kEnteteMax, avant + kPasEntete));
        ssize_t n = 0;
        do {
            n = ::read(fd, &entete[avant], entete.size() - avant);
        } while (n < 0 && errno == EINTR);
        entete.resize(avant + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        lisible = n >= 0;
        // Added to, not reset: lire() passes the same counter for each message to get a total.
        lus += static_cast<std::uint64_t>(std::max<ssize_t>(n, 0));
        // The empty line may straddle two reads: looked for from just before this one.
        const std::size_t depuis = avant >= 2 ? avant - 2 : 0;
        std::size_t fin = entete.find("\n\n", depuis);
        const std::size_t fin_crlf = entete.find("\n\r\n", depuis);
        // The earlier of the two endings wins. In "A: b\r\n\r\nHi" the match "\n\r\n" starts at 5,
        // fin becomes 6 and the cut at 8 keeps the empty line; in "A: b\n\nHi" fin is 4 and the
        // cut is at 6.
        if (fin_crlf != std::string::npos && (fin == std::string::npos || fin_crlf < fin)) {
            fin = fin_crlf + 1;
        }
        if (fin != std::string::npos) {
            entete.resize(fin + 2);
            break;
        }
        // End of file without an empty line: what was read counts as the header, even if it is
        // empty.
        if (n == 0) {
            break;
        }
    }
    ::close(fd);
    return lisible;
}

// A message of the record, its header alone: what the list shows.
Objet<GMimeMessage> analyser_entete(const char* chemin, std::uint64_t& lus) {
    std::string entete;
    if (!lire_entete(chemin, entete, lus)) {
        return nullptr;
    }
    preparer_gmime();
    // The memory stream takes its own copy of the bytes, so the local string may go when this
    // returns.
    Objet<GMimeStream> flux(g_mime_stream_mem_new_with_buffer(entete.data(), entete.size()));
    return construire(flux.get());
}

std::string affichable(const char* texte) {
    return outils::texte_affichable(texte != nullptr ? texte : "", longueur_max_champ);
}

// The address list belongs to the message and is not freed here; the string made from it is ours,
// and Chaine frees it. FALSE asks for readable names rather than the encoded header form.
std::string destinataires(GMimeMessage* m) {
    InternetAddressList* liste = g_mime_message_get_to(m);
    const Chaine texte(liste != nullptr ? internet_address_list_to_string(liste, nullptr, FALSE)
                                        : nullptr);
    return affichable(texte.get());
}

// One message of the record, with its copy's state.
bool lire_un(const char* chemin, GKeyFile* etats, Envoye& e, std::uint64_t& lus) {
    const Objet<GMimeMessage> m = analyser_entete(chemin, lus);
    if (!m) {
        return false;
    }
    e.chemin = chemin;
    struct stat st {};
    if (::stat(chemin, &st) == 0) {
        // Nanoseconds, to order messages whose Date falls in the same second: 2 s and 5 ns give
        // 2000000005.
        e.ecrit_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    GDateTime* date = g_mime_message_get_date(m.get());
    // A message without a usable date gets 0, which sorts it after those dated later than 1970.
    e.date = date != nullptr ? g_date_time_to_unix(date) : 0;
    e.destinataire = destinataires(m.get());
    e.objet = affichable(g_mime_message_get_subject(m.get()));
    const char* id = g_mime_message_get_message_id(m.get());
    // GMime gives the identifier without its angle brackets. They are put back because the key
    // file's groups are looked up with them: abc@x is searched as "<abc@x>".
    e.message_id = id != nullptr ? std::string("<") + id + ">" : std::string();
    if (!e.message_id.empty()) {
        // A message with no entry gives null for both strings, hence Aucune and an empty detail.
        const Chaine etat(g_key_file_get_string(etats, e.message_id.c_str(), "etat", nullptr));
        const Chaine detail(g_key_file_get_string(etats, e.message_id.c_str(), "detail", nullptr));
        e.etat = etat_de(etat ? etat.get() : "");
        e.detail = affichable(detail.get());
    }
    return true;
}

// The text typed in a message: its body, or, with files attached, the first text part that is
// not one of them.
GMimeObject* texte_de(GMimeObject* corps) {
    // The result is borrowed from the message and lives no longer than it. Any text subtype is
    // accepted, HTML included.
    if (corps != nullptr && GMIME_IS_TEXT_PART(corps)) {
        return corps;
    }
    if (corps == nullptr || !GMIME_IS_MULTIPART(corps)) {
        return nullptr;
    }
    GMimeMultipart* parties = GMIME_MULTIPART(corps);
    for (int i = 0; i < g_mime_multipart_get_count(parties); ++i) {
        GMimeObject* partie = g_mime_multipart_get_part(parties, i);
        // Tested before descending, so an attached text file is not taken for the typed text. A
        // nested multipart is not a GMimePart, so it passes this test and is searched in turn.
        if (GMIME_IS_PART(partie) && g_mime_part_is_attachment(GMIME_PART(partie))) {
            continue;
        }
        if (GMimeObject* texte = texte_de(partie)) {
            return texte;
        }
    }
    return nullptr;
}

// Work done in a worker thread; `fin` is called on the main loop with its result, unless
// `annulation` was cancelled meanwhile.
template <typename Resultat> struct EnFond {
    std::function<Resultat(GCancellable*)> travail;
    std::function<void(Resultat)> fin;
    Resultat resultat{};

    static void lancer(std::function<Resultat(GCancellable*)> travail,
                       std::function<void(Resultat)> fin, GCancellable* annulation) {
        preparer_gmime(); // here: GMime's own initialisation is not made for two threads
        auto donnees = std::make_unique<EnFond>();
        donnees->travail = std::move(travail);
        donnees->fin = std::move(fin);
        Objet<GTask> tache(g_task_new(nullptr, annulation, termine, nullptr));
        // The task owns the EnFond from here and frees it with itself; the thread and termine()
        // only borrow it.
        g_task_set_task_data(tache.get(), donnees.release(), [](gpointer d) {
            std::unique_ptr<EnFond> libere(static_cast<EnFond*>(d));
        });
        g_task_run_in_thread(tache.get(), [](GTask* t, gpointer, gpointer d, GCancellable* a) {
            auto* w = static_cast<EnFond*>(d);
            // The result is stored before the task returns, and termine() reads it afterwards on
            // the main loop, so the two threads never use it at once. The boolean returned only
            // signals the end.
            w->resultat = w->travail(a);
            g_task_return_boolean(t, TRUE);
        });
    }

    static void termine(GObject*, GAsyncResult* res, gpointer) {
        auto* w = static_cast<EnFond*>(g_task_get_task_data(G_TASK(res)));
        // Checked again at delivery: a cancellation after the work ended but before the main loop
        // got here still keeps `fin` from being called. A null cancellable counts as not
        // cancelled.
        if (!g_cancellable_is_cancelled(g_task_get_cancellable(G_TASK(res))) && w->fin) {
            w->fin(std::move(w->resultat));
        }
    }
};

} // namespace

void lire_en_fond(std::string dossier, std::string fichier_etats, GCancellable* annulation,
                  std::function<void(std::vector<Envoye>)> fin) {
    // The paths are moved into the closure, so the worker does not depend on the caller's strings.
    // The cancellable goes on to lire(), which can then stop between two messages.
    EnFond<std::vector<Envoye>>::lancer(
        [dossier = std::move(dossier), etats = std::move(fichier_etats)](GCancellable* a) {
            return lire(dossier, etats, nullptr, a);
        },
        std::move(fin), annulation);
}

void brouillon_en_fond(std::string chemin, GCancellable* annulation,
                       std::function<void(std::optional<message::Champs>)> fin) {
    // The work itself ignores the cancellable: one message is read to its end, and a cancelled
    // result is dropped in termine().
    EnFond<std::optional<message::Champs>>::lancer(
        [chemin = std::move(chemin)](GCancellable*) {
            message::Champs b;
            return brouillon_de(chemin, b) ? std::optional<message::Champs>(std::move(b))
                                           : std::nullopt;
        },
        std::move(fin), annulation);
}

std::string fichier_etats_par_defaut() {
    const Chaine chemin(
        g_build_filename(g_get_user_state_dir(), "clientmail", "copies-envoyes.ini", nullptr));
    return chemin.get();
}

std::vector<Envoye> lire(const std::string& dossier, const std::string& fichier_etats,
                         std::uint64_t* octets_lus, GCancellable* annulation) {
    std::vector<Envoye> liste;
    std::uint64_t lus = 0;
    const Cles etats = charger(fichier_etats);
    // The two Maildir folders of delivered messages; "tmp", where messages are still being
    // written, is left out. A folder that does not open is skipped.
    for (const char* sous : {"cur", "new"}) {
        const Chaine d(g_build_filename(dossier.c_str(), sous, nullptr));
        GDir* rep = g_dir_open(d.get(), 0, nullptr);
        if (rep == nullptr) {
            continue;
        }
        while (const char* nom = g_dir_read_name(rep)) {
            // Leaves the loop rather than the function, so the folder is still closed. The other
            // folder stops at its first name too, and the partial list is sorted and returned.
            if (g_cancellable_is_cancelled(annulation)) {
                break;
            }
            const Chaine chemin(g_build_filename(d.get(), nom, nullptr));
            Envoye e;
            // An entry that cannot be read as a message, such as a subfolder, is passed over
            // without ending the listing.
            if (!lire_un(chemin.get(), etats.get(), e, lus)) {
                continue;
            }
            liste.push_back(std::move(e));
        }
        g_dir_close(rep);
    }
    // Newest first: by Date, then, within a second, by when the record was written.
    std::sort(liste.begin(), liste.end(), [](const Envoye& a, const Envoye& b) {
        return a.date != b.date ? a.date > b.date : a.ecrit_ns > b.ecrit_ns;
    });
    if (octets_lus != nullptr) {
        *octets_lus = lus;
    }
    return liste;
}

void noter(const std::string& fichier_etats, const std::string& message_id, EtatCopie etat,
           const std::string& detail) {
    // The identifier names the group in the key file, so without one there is nowhere to file the
    // state.
    if (message_id.empty()) {
        return;
    }
    // The file is loaded, changed and written back whole, which keeps the other messages' entries.
    // An entry already there for this message is overwritten.
    const Cles cles = charger(fichier_etats);
    g_key_file_set_string(cles.get(), message_id.c_str(), "etat", nom_etat(etat));
    g_key_file_set_string(cles.get(), message_id.c_str(), "detail", detail.c_str());
    const Chaine dossier(g_path_get_dirname(fichier_etats.c_str()));
    g_mkdir_with_parents(dossier.get(), 0700);
    gsize taille = 0;
    const Chaine texte(g_key_file_to_data(cles.get(), &taille, nullptr));
    // Replaced in one step: a lire() running in a worker meanwhile, or a crash, finds the old file
    // or the new one, not half of one.
    g_file_set_contents_full(fichier_etats.c_str(), texte.get(), static_cast<gssize>(taille),
                             G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
}

// On false, `b` may already hold the recipient and subject, as when the message has no text part;
// use it only on true.
bool brouillon_de(const std::string& chemin, message::Champs& b) {
    const Objet<GMimeMessage> m = analyser(chemin);
    if (!m) {
        return false;
    }
    InternetAddressList* liste = g_mime_message_get_to(m.get());
    const Chaine a(liste != nullptr ? internet_address_list_to_string(liste, nullptr, FALSE)
                                    : nullptr);
    b.destinataire = a ? a.get() : "";
    const char* objet = g_mime_message_get_subject(m.get());
    b.objet = objet != nullptr ? objet : "";
    GMimeObject* corps = texte_de(g_mime_message_get_body(m.get()));
    if (corps == nullptr) {
        return false;
    }
    // GMime undoes the transfer encoding and converts the charset to UTF-8.
    const Chaine texte(g_mime_text_part_get_text(GMIME_TEXT_PART(corps)));
    b.corps = texte ? texte.get() : "";
    // The composer holds line feeds; the message had CR LF.
    std::string lf;
    lf.reserve(b.corps.size());
    for (std::size_t i = 0; i < b.corps.size(); ++i) {
        // Drops a CR only when an LF follows: "a\r\nb" becomes "a\nb", while a lone CR, even at
        // the very end, is kept.
        if (!(b.corps[i] == '\r' && i + 1 < b.corps.size() && b.corps[i + 1] == '\n')) {
            lf += b.corps[i];
        }
    }
    // The message adds a line end and an empty line after the text typed.
    for (int i = 0; i < 2 && !lf.empty() && lf.back() == '\n'; ++i) {
        // At most two are removed, so empty lines the person typed survive: "Hi\n\n" gives "Hi",
        // and "Hi\n\n\n" gives "Hi\n".
        lf.pop_back();
    }
    b.corps = std::move(lf);
    return true;
}

bool lire_message(const std::string& chemin, std::string& octets) {
    gchar* contenu = nullptr;
    gsize taille = 0;
    if (!g_file_get_contents(chemin.c_str(), &contenu, &taille, nullptr)) {
        return false;
    }
    // Copied by length, since the raw bytes may contain NUL. On failure `octets` keeps its former
    // value.
    octets.assign(contenu, taille);
    g_free(contenu);
    return true;
}

bool message_id_de(const std::string& chemin, std::string& message_id) {
    // The header is at the start: it holds the Message-ID the program wrote.
    std::string entete;
    std::uint64_t lus = 0;
    if (!lire_entete(chemin.c_str(), entete, lus)) {
        return false;
    }
    // Qualified because the parameter of the same name hides the function. True means the header
    // was read, not that an identifier was found.
    message_id = envoyes::message_id(entete);
    return true;
}

} // namespace envoyes
