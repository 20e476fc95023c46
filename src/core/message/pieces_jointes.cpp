// Files attached to a message: checked with GIO, their part's headers built by GMime, their
// base64 encoded by GMime block by block as the file is read.
#include "message/pieces_jointes.h"

#include "message/adresse.h"
#include "message/quoted_printable.h"
#include "outils/glib_ptr.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gmime/gmime.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace message {

namespace {

std::string guillemets(const std::string& nom) {
    return "« " + visible(nom) + " »";
}

std::int64_t modification_us(const struct stat& s) {
    return static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1000000 + s.st_mtim.tv_nsec / 1000;
}

// The same file as when attached, from what stat or fstat says of it.
std::string comparer(const PieceJointe& piece, const struct stat& s) {
    if (!S_ISREG(s.st_mode) || s.st_ino != piece.inode || s.st_dev != piece.peripherique) {
        return "Le fichier joint " + guillemets(piece.nom) +
               " a été remplacé depuis qu'il a été joint : rien n'a été envoyé. Joignez-le de "
               "nouveau s'il le faut.";
    }
    if (static_cast<std::uint64_t>(s.st_size) != piece.taille ||
        modification_us(s) != piece.modification_us) {
        return "Le fichier joint " + guillemets(piece.nom) +
               " a été modifié depuis qu'il a été joint : rien n'a été envoyé. Joignez-le de "
               "nouveau pour envoyer sa version actuelle.";
    }
    return {};
}

// The file's name as the part gives it: a control character or a line break (a file name
// may hold any of them) would end the header or break its line; each becomes "_".
std::string nom_de_partie(const std::string& nom) {
    std::string r;
    for (const char* p = nom.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        const GUnicodeType type = g_unichar_type(g_utf8_get_char(p));
        if (type == G_UNICODE_CONTROL || type == G_UNICODE_LINE_SEPARATOR ||
            type == G_UNICODE_PARAGRAPH_SEPARATOR) {
            r += '_';
        } else {
            r.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
        }
    }
    return r;
}

// The part's parameter in UTF-8 (GMime would choose the narrowest charset otherwise).
void en_utf8(GMimeParamList* liste, const char* nom) {
    if (liste == nullptr) {
        return;
    }
    if (GMimeParam* p = g_mime_param_list_get_parameter(liste, nom)) {
        g_mime_param_set_charset(p, "UTF-8");
    }
}

} // namespace

std::string nom_de_piece(const std::string& chemin) {
    const Chaine base(g_path_get_basename(chemin.c_str()));
    const Chaine nom(g_filename_display_name(base.get()));
    return nom.get();
}

bool examiner_piece(const std::string& chemin, PieceJointe& piece, std::string& refus) {
    refus.clear();
    PieceJointe p;
    p.chemin = chemin;
    p.nom = nom_de_piece(chemin);
    // stat, never open: a FIFO or a device must not block the window, nor be read at all.
    struct stat s {};
    if (::stat(chemin.c_str(), &s) != 0) {
        const int e = errno;
        refus = guillemets(p.nom) + " ne peut pas être joint : " + g_strerror(e) + ".";
        return false;
    }
    if (S_ISDIR(s.st_mode)) {
        refus = guillemets(p.nom) + " est un dossier : seuls des fichiers peuvent être joints.";
        return false;
    }
    if (!S_ISREG(s.st_mode)) {
        refus = guillemets(p.nom) +
                " n'est pas un fichier ordinaire (tube, périphérique…) : il ne peut pas être "
                "joint.";
        return false;
    }
    if (::access(chemin.c_str(), R_OK) != 0) {
        refus = guillemets(p.nom) + " ne peut pas être lu : vérifiez ses droits d'accès.";
        return false;
    }
    p.taille = static_cast<std::uint64_t>(s.st_size);
    p.modification_us = modification_us(s);
    p.inode = s.st_ino;
    p.peripherique = s.st_dev;
    gboolean incertain = FALSE;
    const Chaine type(g_content_type_guess(p.nom.c_str(), nullptr, 0, &incertain));
    const Chaine mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
    // message/ and multipart/ parts may not be base64 (RFC 2046, 5.2.1): a .eml goes as bytes,
    // its name telling readers what it is.
    const bool lisible = mime && std::strchr(mime.get(), '/') != nullptr &&
                         !g_str_has_prefix(mime.get(), "message/") &&
                         !g_str_has_prefix(mime.get(), "multipart/");
    p.type = lisible ? mime.get() : "application/octet-stream";
    piece = std::move(p);
    return true;
}

std::string verifier_piece(const PieceJointe& piece) {
    struct stat s {};
    if (::stat(piece.chemin.c_str(), &s) != 0) {
        return "Le fichier joint " + guillemets(piece.nom) +
               " n'est plus là : rien n'a été envoyé. Retirez-le ou joignez-le de nouveau.";
    }
    return comparer(piece, s);
}

std::string entete_piece(const PieceJointe& piece) {
    gmime_pret();
    const std::string::size_type barre = piece.type.find('/');
    const std::string genre = piece.type.substr(0, barre);
    const std::string sous_genre =
        barre == std::string::npos ? "octet-stream" : piece.type.substr(barre + 1);
    const Objet<GMimePart> partie(g_mime_part_new_with_type(genre.c_str(), sous_genre.c_str()));
    GMimeObject* objet = GMIME_OBJECT(partie.get());
    g_mime_object_set_disposition(objet, GMIME_DISPOSITION_ATTACHMENT);
    g_mime_part_set_filename(partie.get(), nom_de_partie(piece.nom).c_str());
    en_utf8(g_mime_content_type_get_parameters(g_mime_object_get_content_type(objet)), "name");
    en_utf8(g_mime_content_disposition_get_parameters(g_mime_object_get_content_disposition(objet)),
            "filename");
    g_mime_part_set_content_encoding(partie.get(), GMIME_CONTENT_ENCODING_BASE64);
    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    const Chaine texte(g_mime_header_list_to_string(g_mime_object_get_header_list(objet), options));
    g_mime_format_options_free(options);
    return std::string(texte.get()) + "\r\n";
}

bool mentionne_piece_jointe(const std::string& texte) {
    // Without accents and in lower case, then cut into words at everything but letters and
    // digits (a hyphen too: "ci-joint" holds the word "joint").
    const Chaine ascii(g_str_to_ascii(texte.c_str(), "C"));
    const Chaine bas(g_ascii_strdown(ascii.get(), -1));
    std::vector<std::string> mots(1);
    for (const char* c = bas.get(); *c != '\0'; ++c) {
        if (g_ascii_isalnum(*c)) {
            mots.back() += *c;
        } else if (!mots.back().empty()) {
            mots.emplace_back();
        }
    }
    for (std::size_t i = 0; i < mots.size(); ++i) {
        const std::string& m = mots[i];
        const std::string suivant = i + 1 < mots.size() ? mots[i + 1] : std::string();
        if (m == "joint" || m == "jointe" ||
            ((m == "piece" || m == "pieces") && (suivant == "jointes" || suivant == "jointe")) ||
            (m == "en" && suivant == "pj")) {
            return true;
        }
    }
    return false;
}

std::uint64_t taille_base64(std::uint64_t octets) {
    // GMime writes 57 bytes to a line of 76 characters; the last line holds the rest.
    const std::uint64_t reste = octets % 57;
    return octets / 57 * 78 + (reste == 0 ? 0 : (reste + 2) / 3 * 4 + 2);
}

struct LecturePiece::Etat {
    static constexpr std::size_t kBloc = std::size_t{57} * 1024; // whole lines of base64

    PieceJointe piece;
    int fd = -1;
    bool ouvert = false;
    bool fini = false; // the whole base64 has been made
    std::uint64_t lus = 0;
    GMimeEncoding codeur{};
    std::vector<char> entree = std::vector<char>(kBloc);
    std::vector<char> code;   // GMime's output, LF line ends
    std::vector<char> sortie; // the same with CR LF, waiting to be taken
    std::size_t pris = 0;
    std::string echec;

    ~Etat() {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    bool echouer(std::string cause) {
        echec = std::move(cause);
        return false;
    }

    bool ouvrir() {
        ouvert = true;
        // Non-blocking: if the file was replaced by a FIFO, opening it must not wait.
        fd = ::open(piece.chemin.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            return echouer(verifier_piece(piece).empty()
                               ? "Le fichier joint " + guillemets(piece.nom) +
                                     " ne peut plus être lu : " + g_strerror(errno) + "."
                               : verifier_piece(piece));
        }
        struct stat s {};
        if (::fstat(fd, &s) != 0) {
            return echouer("Le fichier joint " + guillemets(piece.nom) + " ne peut plus être lu.");
        }
        std::string cause = comparer(piece, s);
        if (!cause.empty()) {
            return echouer(std::move(cause));
        }
        g_mime_encoding_init_encode(&codeur, GMIME_CONTENT_ENCODING_BASE64);
        return true;
    }

    // Reads the next block and encodes it; false when the file changed or could not be read.
    bool remplir() {
        const std::uint64_t reste = piece.taille - lus;
        const std::size_t voulu = static_cast<std::size_t>(std::min<std::uint64_t>(reste, kBloc));
        std::size_t n = 0;
        while (n < voulu) {
            const ssize_t k = ::read(fd, entree.data() + n, voulu - n);
            if (k < 0 && errno == EINTR) {
                continue;
            }
            if (k < 0) {
                return echouer("Le fichier joint " + guillemets(piece.nom) +
                               " n'a pas pu être lu jusqu'au bout : " + g_strerror(errno) + ".");
            }
            if (k == 0) {
                return echouer(comparer_fin());
            }
            n += static_cast<std::size_t>(k);
        }
        lus += n;
        const bool dernier = lus == piece.taille;
        if (dernier) {
            char octet = 0;
            if (::read(fd, &octet, 1) != 0) {
                return echouer(comparer_fin()); // it grew
            }
            // What was read and what the path names now: both still the file attached.
            struct stat s {};
            std::string cause = ::fstat(fd, &s) == 0 ? comparer(piece, s) : comparer_fin();
            if (cause.empty()) {
                cause = verifier_piece(piece);
            }
            if (!cause.empty()) {
                return echouer(std::move(cause));
            }
        }
        code.resize(g_mime_encoding_outlen(&codeur, n));
        const std::size_t k = dernier
                                  ? g_mime_encoding_flush(&codeur, entree.data(), n, code.data())
                                  : g_mime_encoding_step(&codeur, entree.data(), n, code.data());
        // Each line copied whole, its LF made CR LF (a byte at a time, this was most of the
        // send's time).
        sortie.resize(k + k / 76 + 2);
        std::size_t ecrit = 0;
        for (std::size_t i = 0; i < k;) {
            const void* lf = std::memchr(code.data() + i, '\n', k - i);
            const std::size_t fin =
                lf == nullptr
                    ? k
                    : static_cast<std::size_t>(static_cast<const char*>(lf) - code.data());
            std::memcpy(sortie.data() + ecrit, code.data() + i, fin - i);
            ecrit += fin - i;
            if (lf != nullptr) {
                sortie[ecrit++] = '\r';
                sortie[ecrit++] = '\n';
            }
            i = fin + 1;
        }
        sortie.resize(ecrit);
        pris = 0;
        fini = dernier;
        return true;
    }

    std::string comparer_fin() {
        std::string cause = verifier_piece(piece);
        return cause.empty() ? "Le fichier joint " + guillemets(piece.nom) +
                                   " a changé pendant l'envoi : rien n'a été envoyé."
                             : cause;
    }
};

LecturePiece::LecturePiece(const PieceJointe& piece) : etat_(std::make_unique<Etat>()) {
    gmime_pret();
    etat_->piece = piece;
}
LecturePiece::~LecturePiece() = default;
LecturePiece::LecturePiece(LecturePiece&&) noexcept = default;
LecturePiece& LecturePiece::operator=(LecturePiece&&) noexcept = default;

std::size_t LecturePiece::produire(char* destination, std::size_t place) {
    Etat& e = *etat_;
    if (!e.echec.empty()) {
        return 0;
    }
    if (!e.ouvert && !e.ouvrir()) {
        return 0;
    }
    std::size_t n = 0;
    while (n < place) {
        if (e.pris == e.sortie.size()) {
            if (e.fini || (e.piece.taille == 0 && e.lus == 0 && (e.fini = true))) {
                break;
            }
            if (!e.remplir()) {
                return 0;
            }
            continue;
        }
        const std::size_t k = std::min(place - n, e.sortie.size() - e.pris);
        std::memcpy(destination + n, e.sortie.data() + e.pris, k);
        e.pris += k;
        n += k;
    }
    return n;
}

const std::string& LecturePiece::echec() const {
    return etat_->echec;
}

std::uint64_t LecturePiece::lus() const {
    return etat_->lus;
}

} // namespace message
