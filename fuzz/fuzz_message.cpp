// Building the message, with transparency as the oracle: the payload ends with the only
// "CR LF . CR LF" in it; it has no bare CR or LF; once the doubled dots are undone and its
// transfer encoding decoded, the body is the typed text with CR LF line ends; the headers say
// what the relay was told (8BITMIME, SMTPUTF8) and the subject reads back as typed. The
// payload built step by step is the one built at once, apart from the Message-ID.
//
// With files attached the message is multipart/mixed: its size announced is the bytes written;
// the text part is the body as it goes without files; every header line is at most 998 octets
// and nothing in the parts' headers is beyond ASCII; each file's name reads back from its
// Content-Type and Content-Disposition parameters (RFC 2231; a control character or a line
// break in it made "_"), its type is GIO's, and its
// base64 decodes to the file's bytes.
//
// An input is one flag byte, then the recipient, a NUL, the subject, a NUL and the body (the
// rest, NULs included). Flags: bit 0 8BITMIME offered, bit 1 SMTPUTF8 offered, bits 2-3 which
// sender, bits 4-6 which instant, bit 7 files attached. With bit 7 the body ends at the next
// NUL, and up to four files follow, each as: a flag byte F, a byte K, a byte L, L bytes of
// name, two bytes (little-endian) N, N bytes of content. F bit 0: the name goes to the part as
// it is (any length, empty too, made valid UTF-8 as a file name is shown) on a file named
// "fichier" with the extension F bits 1-3 choose; otherwise it names the file itself ("/" and
// NUL made "_", at most 255 bytes). K: the content repeated 1 + 64 × (K >> 4)² times, the
// name 1 + 16 × (K & 15) times when it goes as it is, each to some 200 KiB and 4 KiB at most.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include "adaptateurs.h"
#include "lecture_mime.h"
#include "outils/glib_ptr.h"
#include "verifier.h"

namespace {

const char* const kExpediteurs[] = {"expediteur@exemple.fr", "élise@exemple.fr", "moi@[192.0.2.1]",
                                    "moi@café.example"};
const std::time_t kInstants[] = {1700000000,   0,         -1,        2147483648, 253402300799,
                                 -62135596800, 951782400, 4102444800};

bool ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool utf8(std::string_view s) {
    return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

// The typed text as it must come out: every line end (LF, CR LF, lone CR) a CR LF, then the
// last line's end and the empty line that closes the body.
std::string corps_attendu(std::string_view corps) {
    std::string r;
    for (std::size_t i = 0; i < corps.size(); ++i) {
        if (corps[i] == '\r' || corps[i] == '\n') {
            if (corps[i] == '\r' && i + 1 < corps.size() && corps[i + 1] == '\n') {
                ++i;
            }
            r += "\r\n";
        } else {
            r += corps[i];
        }
    }
    return r + "\r\n\r\n";
}

struct Entete {
    std::string nom;           // as written
    std::string valeur;        // unfolded: the CR LF of each fold removed
    std::size_t plus_longue{}; // the longest of its lines, CR LF excluded
};

std::string minuscules(std::string s) {
    for (char& c : s) {
        c = g_ascii_tolower(c);
    }
    return s;
}

const Entete* trouver(const std::vector<Entete>& entetes, const std::string& nom) {
    for (const Entete& e : entetes) {
        if (minuscules(e.nom) == minuscules(nom)) {
            return &e;
        }
    }
    return nullptr;
}

std::string sans_espaces_autour(std::string s) {
    const auto a = s.find_first_not_of(" \t");
    if (a == std::string::npos) {
        return {};
    }
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

std::string decoder(const std::string& encodage, const std::string& texte) {
    const GMimeContentEncoding e = g_mime_content_encoding_from_string(encodage.c_str());
    if (e != GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE && e != GMIME_CONTENT_ENCODING_BASE64) {
        return texte;
    }
    GMimeEncoding etat;
    g_mime_encoding_init_decode(&etat, e);
    std::string sortie(g_mime_encoding_outlen(&etat, texte.size()) + 16, '\0');
    const std::size_t n = g_mime_encoding_flush(&etat, texte.data(), texte.size(), &sortie[0]);
    sortie.resize(n);
    return sortie;
}

// An encoded word as GMime writes one, "=?utf-8?b?…?=" or "=?us-ascii?q?…?=" (in any case):
// its charset, its encoding ('b' or 'q') and its text.
struct MotEncode {
    std::string jeu;
    char codage = 0;
    std::string texte;
};

bool lire_mot_encode(const std::string& mot, MotEncode& m) {
    if (mot.size() < 8 || mot.compare(0, 2, "=?") != 0 ||
        mot.compare(mot.size() - 2, 2, "?=") != 0) {
        return false;
    }
    const std::size_t fin_jeu = mot.find('?', 2);
    if (fin_jeu == std::string::npos || fin_jeu + 4 >= mot.size() || mot[fin_jeu + 2] != '?') {
        return false;
    }
    m.jeu = minuscules(mot.substr(2, fin_jeu - 2));
    m.codage = g_ascii_tolower(mot[fin_jeu + 1]);
    m.texte = mot.substr(fin_jeu + 3, mot.size() - fin_jeu - 5);
    return (m.jeu == "utf-8" || m.jeu == "us-ascii") && (m.codage == 'b' || m.codage == 'q');
}

std::string decoder_q(const std::string& texte) {
    std::string octets;
    for (std::size_t i = 0; i < texte.size(); ++i) {
        if (texte[i] == '_') {
            octets += ' ';
        } else if (texte[i] == '=' && i + 2 < texte.size() && g_ascii_isxdigit(texte[i + 1]) &&
                   g_ascii_isxdigit(texte[i + 2])) {
            octets += static_cast<char>(g_ascii_xdigit_value(texte[i + 1]) * 16 +
                                        g_ascii_xdigit_value(texte[i + 2]));
            i += 2;
        } else {
            octets += texte[i];
        }
    }
    return octets;
}

// The bytes of an encoded word, checked on the way: at most 75 characters, valid base64, and
// ASCII only when it says us-ascii.
std::string decoder_mot(const std::string& mot, const MotEncode& m, const std::string& vue) {
    VERIFIER(mot.size() <= 75,
             "mot encodé de " + std::to_string(mot.size()) + " caractères : " + fuzz::echappe(mot));
    std::string octets;
    if (m.codage == 'b') {
        VERIFIER(m.texte.size() % 4 == 0 &&
                     m.texte.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstu"
                                               "vwxyz0123456789+/=") == std::string::npos,
                 "base64 invalide dans " + fuzz::echappe(mot) + ", " + vue);
        gsize n = 0;
        Chaine d(reinterpret_cast<gchar*>(g_base64_decode(m.texte.c_str(), &n)));
        octets.assign(d.get(), n);
    } else {
        octets = decoder_q(m.texte);
    }
    VERIFIER(m.jeu != "us-ascii" || ascii(octets),
             "mot us-ascii qui ne l'est pas : " + fuzz::echappe(mot) + ", " + vue);
    return octets;
}

// Unstructured header text as RFC 2047 reads it: each encoded word decoded on its own (UTF-8
// or US-ASCII, B or Q), the white space between two encoded words dropped, everything else as
// written. Written here rather than taken from GMime, whose reader drops a B word that follows
// one ending with padding.
std::string lire_mots_encodes(const std::string& valeur, const std::string& vue) {
    std::string sortie;
    bool apres_mot = false;
    std::size_t p = 0;
    while (p < valeur.size()) {
        const std::size_t fin_espaces = valeur.find_first_not_of(" \t", p);
        // White space not yet known to sit between two encoded words.
        const std::string espaces = valeur.substr(p, fin_espaces - p);
        if (fin_espaces == std::string::npos) {
            sortie += espaces;
            break;
        }
        const std::size_t fin = std::min(valeur.find_first_of(" \t", fin_espaces), valeur.size());
        const std::string mot = valeur.substr(fin_espaces, fin - fin_espaces);
        p = fin;
        MotEncode m;
        if (!lire_mot_encode(mot, m)) {
            sortie += espaces + mot;
            apres_mot = false;
            continue;
        }
        sortie += (apres_mot ? "" : espaces) + decoder_mot(mot, m, vue);
        apres_mot = true;
    }
    return sortie;
}

// What the relay stores: the lines up to the end-of-data line, each leading dot undone.
// Checks the line structure on the way.
// One line of the payload, as the relay reads it: its leading dot undone.
std::string_view recevoir_ligne(std::string_view ligne, const std::string& vue) {
    VERIFIER(ligne.find_first_of("\r\n") == std::string_view::npos,
             "CR ou LF isolé à la ligne " + fuzz::echappe(std::string(ligne)) + ", " + vue);
    VERIFIER(ligne != ".", "ligne «\u00a0.\u00a0» dans le message, " + vue);
    const std::string_view utile = !ligne.empty() && ligne[0] == '.' ? ligne.substr(1) : ligne;
    VERIFIER(utile.size() <= 998, "ligne de " + std::to_string(utile.size()) + " octets, " + vue);
    return utile;
}

std::string recevoir(const std::string& donnees, const std::string& vue) {
    VERIFIER(donnees.size() >= 5 && donnees.compare(donnees.size() - 5, 5, "\r\n.\r\n") == 0,
             "pas de fin de données à la fin, " + vue);
    VERIFIER(donnees.find("\r\n.\r\n") == donnees.size() - 5,
             "fin de données avant la fin, à l'octet " + std::to_string(donnees.find("\r\n.\r\n")) +
                 ", " + vue);
    VERIFIER(donnees.find('\0') == std::string::npos, "octet nul dans le message, " + vue);
    std::string message;
    std::size_t p = 0;
    const std::size_t fin = donnees.size() - 3; // the end-of-data line
    while (p < fin) {
        const std::size_t e = donnees.find("\r\n", p);
        const std::string_view utile =
            recevoir_ligne(std::string_view(donnees.data() + p, e - p), vue);
        message.append(utile.data(), utile.size());
        message += "\r\n";
        p = e + 2;
    }
    return message;
}

// The name of a header line, checked.
std::size_t fin_du_nom(const std::string& ligne, const std::string& vue) {
    const std::size_t deux_points = ligne.find(':');
    VERIFIER(deux_points != std::string::npos && deux_points > 0,
             "ligne d'en-tête sans nom : " + fuzz::echappe(ligne) + ", " + vue);
    for (std::size_t i = 0; i < deux_points; ++i) {
        const auto c = static_cast<unsigned char>(ligne[i]);
        VERIFIER(c > 0x20 && c < 0x7f, "nom d'en-tête invalide : " + fuzz::echappe(ligne));
    }
    return deux_points;
}

std::vector<Entete> lire_entetes(const std::string& section, const std::string& vue) {
    std::vector<Entete> entetes;
    std::size_t p = 0;
    while (p < section.size()) {
        const std::size_t e = section.find("\r\n", p);
        const std::string ligne = section.substr(p, e - p);
        p = e + 2;
        if (ligne[0] == ' ' || ligne[0] == '\t') {
            VERIFIER(!entetes.empty(), "en-tête qui commence par une suite, " + vue);
            entetes.back().valeur += ligne;
            entetes.back().plus_longue = std::max(entetes.back().plus_longue, ligne.size());
            continue;
        }
        const std::size_t deux_points = fin_du_nom(ligne, vue);
        entetes.push_back(
            {ligne.substr(0, deux_points), ligne.substr(deux_points + 1), ligne.size()});
    }
    return entetes;
}

// The body as the relay stores it, decoded, is the typed text; the transfer encoding is the
// one the relay was told.
void verifier_corps(const message::Champs& b, const adapte::Message& m,
                    const std::vector<Entete>& entetes, const std::string& corps,
                    const std::string& vue) {
    const Entete* cte = trouver(entetes, "Content-Transfer-Encoding");
    const std::string encodage = cte ? minuscules(sans_espaces_autour(cte->valeur)) : "7bit";
    VERIFIER(encodage == "7bit" || encodage == "8bit" || encodage == "quoted-printable" ||
                 encodage == "base64",
             "Content-Transfer-Encoding " + fuzz::echappe(encodage) + ", " + vue);
    VERIFIER((encodage == "8bit") == m.huit_bits, "Content-Transfer-Encoding " + encodage +
                                                      " et BODY=8BITMIME ne s'accordent pas, " +
                                                      vue);
    const std::string attendu = corps_attendu(b.corps);
    const std::string lu = decoder(encodage, corps);
    VERIFIER(lu == attendu, "corps relu " + fuzz::echappe(lu) + " au lieu de " +
                                fuzz::echappe(attendu) + ", " + vue);
}

// The subject within RFC 5322's 78 columns a line, and read back as typed.
void verifier_objet(const message::Champs& b, const std::vector<Entete>& entetes,
                    const std::string& vue) {
    const Entete* objet = trouver(entetes, "Subject");
    VERIFIER(objet != nullptr, "pas d'objet, " + vue);
    VERIFIER(objet->plus_longue <= 78,
             "ligne d'objet de " + std::to_string(objet->plus_longue) + " caractères, " + vue);
    const std::string relu = lire_mots_encodes(objet->valeur, vue);
    VERIFIER(sans_espaces_autour(relu) == sans_espaces_autour(b.objet),
             "objet relu " + fuzz::echappe(relu) + ", " + vue);
}

void verifier_message(const message::Champs& b, const adapte::Capacites& caps,
                      const adapte::Message& m, const std::string& vue) {
    const std::string message = recevoir(m.donnees, vue);
    const std::size_t separation = message.find("\r\n\r\n");
    VERIFIER(separation != std::string::npos, "pas de ligne vide après les en-têtes, " + vue);
    const std::string section = message.substr(0, separation + 2);
    const std::string corps = message.substr(separation + 4);
    const std::vector<Entete> entetes = lire_entetes(section, vue);

    VERIFIER(!m.huit_bits || caps.huit_bits, "BODY=8BITMIME sans 8BITMIME, " + vue);
    VERIFIER(!m.besoin_smtputf8 || caps.smtputf8, "SMTPUTF8 demandé sans être offert, " + vue);
    VERIFIER(m.besoin_smtputf8 || ascii(section), "en-têtes non ASCII sans SMTPUTF8, " + vue);
    VERIFIER(m.huit_bits || ascii(corps), "corps non ASCII sans BODY=8BITMIME, " + vue);
    verifier_corps(b, m, entetes, corps, vue);
    verifier_objet(b, entetes, vue);
    VERIFIER(trouver(entetes, "Message-ID") && trouver(entetes, "Date") &&
                 trouver(entetes, "MIME-Version"),
             "en-tête manquant, " + vue);
}

// The payload with the Message-ID's value taken out: it is new for every message.
std::string sans_message_id(const std::string& donnees) {
    std::string s = "\r\n" + donnees;
    std::size_t p = minuscules(s).find("\r\nmessage-id:");
    if (p != std::string::npos) {
        std::size_t e = s.find("\r\n", p + 2);
        while (e + 2 < s.size() && (s[e + 2] == ' ' || s[e + 2] == '\t')) {
            e = s.find("\r\n", e + 2);
        }
        s.erase(p + 13, e - p - 13);
    }
    return s;
}

// A folder per file of an input (two may have the same name), removed when the process ends;
// each input's files are removed after it.
class Dossiers {
  public:
    static constexpr std::size_t kPieces = 4;
    Dossiers() {
        Chaine d(g_dir_make_tmp("fuzz-pieces-XXXXXX", nullptr));
        VERIFIER(d, "dossier temporaire impossible");
        racine_ = d.get();
        for (std::size_t i = 0; i < kPieces; ++i) {
            dossiers_.push_back(racine_ + "/" + std::to_string(i));
            VERIFIER(g_mkdir(dossiers_.back().c_str(), 0700) == 0, "dossier impossible");
        }
    }
    ~Dossiers() {
        for (const std::string& d : dossiers_) {
            g_rmdir(d.c_str());
        }
        g_rmdir(racine_.c_str());
    }
    Dossiers(const Dossiers&) = delete;
    Dossiers& operator=(const Dossiers&) = delete;
    const std::string& operator[](std::size_t i) const { return dossiers_[i]; }

  private:
    std::string racine_;
    std::vector<std::string> dossiers_;
};

Dossiers& dossiers() {
    static Dossiers d;
    return d;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    adapte::initialiser();
    dossiers(); // here, so that the replay's children share it and the parent removes it
    return 0;
}

namespace {

// The draft of an input: the recipient, a NUL, the subject, a NUL and the body; with files
// (`reste` given), the body ends at the next NUL and `reste` is what follows it.
message::Champs brouillon_de(const std::string& entree, std::string* reste) {
    message::Champs b;
    const std::size_t nul1 = entree.find('\0', 1);
    b.destinataire = entree.substr(1, nul1 == std::string::npos ? std::string::npos : nul1 - 1);
    if (nul1 == std::string::npos) {
        return b;
    }
    const std::size_t nul2 = entree.find('\0', nul1 + 1);
    b.objet =
        entree.substr(nul1 + 1, nul2 == std::string::npos ? std::string::npos : nul2 - nul1 - 1);
    if (nul2 == std::string::npos) {
        return b;
    }
    b.corps = entree.substr(nul2 + 1);
    const std::size_t nul3 = reste != nullptr ? b.corps.find('\0') : std::string::npos;
    if (nul3 != std::string::npos) {
        *reste = b.corps.substr(nul3 + 1);
        b.corps.resize(nul3);
    }
    return b;
}

// Starts the payload in steps: some slices examined before the capabilities are known.
bool commencer_en_etapes(adapte::Redaction& r, const message::Champs& b,
                         const std::string& expediteur, const adapte::Capacites& caps,
                         std::time_t instant, fuzz::Alea& alea, std::string& cause,
                         const std::string& vue) {
    if (!r.commencer(b, expediteur, instant, cause)) {
        return false;
    }
    for (std::size_t avant = alea.entre(0, 3); avant > 0; --avant) {
        VERIFIER(!r.preparer(alea.entre(1, 64)),
                 "prête sans les capacités du serveur d'envoi, " + vue);
    }
    return r.adopter(caps, cause);
}

// The payload built in steps, read in pieces of any size.
std::string produire_tout(adapte::Redaction& r, fuzz::Alea& alea, const std::string& vue) {
    std::string en_etapes;
    std::vector<char> morceau(4096);
    while (true) {
        const std::size_t place = alea.entre(8, morceau.size());
        const std::size_t n = r.produire(morceau.data(), place);
        VERIFIER(n <= place, "produire a dépassé sa place, " + vue);
        if (n == 0) {
            return en_etapes;
        }
        en_etapes.append(morceau.data(), n);
        VERIFIER(en_etapes.size() <= r.taille(), "plus d'octets qu'annoncé, " + vue);
    }
}

// The payload built in steps is the one built at once, apart from the Message-ID.
void verifier_en_etapes(adapte::Redaction& r, const message::Champs& b, const adapte::Message& m,
                        fuzz::Alea& alea, const std::string& vue) {
    std::size_t tranches = 0;
    while (!r.preparer(alea.entre(1, 4096))) {
        VERIFIER(++tranches <= b.corps.size() + 8, "préparation sans fin, " + vue);
    }
    const std::string en_etapes = produire_tout(r, alea, vue);
    VERIFIER(r.taille() == en_etapes.size(), "taille annoncée " + std::to_string(r.taille()) +
                                                 " pour " + std::to_string(en_etapes.size()) +
                                                 " octets, " + vue);
    VERIFIER(sans_message_id(en_etapes) == sans_message_id(m.donnees),
             "en étapes " + fuzz::echappe(en_etapes) + " au lieu de " + fuzz::echappe(m.donnees));
}

// --- files attached ---

const char* const kExtensions[] = {".pdf", ".eml", ".txt", ".tar.gz", ".jpg", ".html", "", ".mbox"};

// One file of an input, as read from it.
struct FichierFuzz {
    bool nom_tel_quel = false;
    std::size_t extension = 0;
    std::string nom;
    std::string contenu;
};

constexpr std::size_t kContenuMax = 200 * 1024;
constexpr std::size_t kNomMax = 4096;

std::vector<FichierFuzz> lire_fichiers(std::string_view reste) {
    std::vector<FichierFuzz> fichiers;
    auto octet = [&reste]() {
        const auto c = static_cast<unsigned char>(reste.empty() ? 0 : reste[0]);
        reste.remove_prefix(reste.empty() ? 0 : 1);
        return static_cast<std::size_t>(c);
    };
    auto prendre = [&reste](std::size_t n) {
        const std::string_view pris = reste.substr(0, n);
        reste.remove_prefix(pris.size());
        return std::string(pris);
    };
    while (reste.size() >= 3 && fichiers.size() < Dossiers::kPieces) {
        FichierFuzz f;
        const std::size_t drapeaux = octet(), k = octet();
        f.nom_tel_quel = (drapeaux & 1) != 0;
        f.extension = (drapeaux >> 1) & 7;
        const std::string nom = prendre(octet());
        const std::size_t n = octet() | (octet() << 8);
        const std::string contenu = prendre(n);
        // Past a few of the reading's 57 KiB blocks, a name past several folded lines: no more.
        for (std::size_t i = 0, fois = 1 + 64 * (k >> 4) * (k >> 4);
             i < fois && f.contenu.size() < kContenuMax; ++i) {
            f.contenu += contenu;
        }
        for (std::size_t i = 0, fois = f.nom_tel_quel ? 1 + 16 * (k & 15) : 1;
             i < fois && f.nom.size() < kNomMax; ++i) {
            f.nom += nom;
        }
        fichiers.push_back(std::move(f));
    }
    return fichiers;
}

// The file written in its folder and looked at as when chosen; its path in `chemin`.
message::PieceJointe joindre_fichier(const FichierFuzz& f, std::size_t i, std::string& chemin,
                                     const std::string& vue) {
    std::string nom = f.nom_tel_quel ? std::string("fichier") + kExtensions[f.extension] : f.nom;
    std::replace(nom.begin(), nom.end(), '/', '_');
    std::replace(nom.begin(), nom.end(), '\0', '_');
    if (nom.empty() || nom == "." || nom == "..") {
        nom = "_" + nom;
    }
    nom.resize(std::min<std::size_t>(nom.size(), 255));
    chemin = dossiers()[i] + "/" + nom;
    const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    VERIFIER(fd >= 0 &&
                 ::write(fd, f.contenu.data(), f.contenu.size()) ==
                     static_cast<ssize_t>(f.contenu.size()) &&
                 ::close(fd) == 0,
             "fichier " + fuzz::echappe(chemin) + " impossible à écrire");
    message::PieceJointe piece;
    std::string refus;
    VERIFIER(adapte::examiner_piece(chemin, piece, refus),
             "fichier refusé : " + fuzz::echappe(refus) + ", " + vue);
    VERIFIER(utf8(piece.nom) && !piece.nom.empty(), "nom " + fuzz::echappe(piece.nom) + ", " + vue);
    if (f.nom_tel_quel) {
        std::string tel_quel = f.nom;
        std::replace(tel_quel.begin(), tel_quel.end(), '\0', '_');
        const Chaine valide(
            g_utf8_make_valid(tel_quel.data(), static_cast<gssize>(tel_quel.size())));
        piece.nom = valide.get();
    }
    return piece;
}

// The name a part must give: the file's, each control character or line break made "_".
std::string nom_attendu(const std::string& nom) {
    std::string r;
    for (const char* p = nom.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        const gunichar u = g_utf8_get_char(p);
        const bool saut = u == 0x2028 || u == 0x2029;
        r += u < 0x20 || (u >= 0x7f && u < 0xa0) || saut
                 ? std::string("_")
                 : std::string(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
    return r;
}

// An attachment's part: ASCII headers naming the file and its type, base64 of its bytes.
void verifier_partie_piece(const fuzz::Partie& partie, const message::PieceJointe& piece,
                           const std::string& contenu, const std::string& vue) {
    VERIFIER(ascii(partie.section),
             "en-têtes de pièce non ASCII : " + fuzz::echappe(partie.section) + ", " + vue);
    const std::vector<Entete> entetes = lire_entetes(partie.section, vue);
    const Entete* type = trouver(entetes, "Content-Type");
    const Entete* disposition = trouver(entetes, "Content-Disposition");
    const Entete* cte = trouver(entetes, "Content-Transfer-Encoding");
    VERIFIER(type && disposition && cte, "en-tête de pièce manquant, " + vue);
    const fuzz::Parametres t = fuzz::lire_parametres(type->valeur, vue);
    const fuzz::Parametres d = fuzz::lire_parametres(disposition->valeur, vue);
    VERIFIER(minuscules(t.valeur) == minuscules(piece.type),
             "type " + fuzz::echappe(t.valeur) + " au lieu de " + piece.type + ", " + vue);
    VERIFIER(minuscules(d.valeur) == "attachment", "disposition " + fuzz::echappe(d.valeur));
    for (const auto& [nom, p] : {std::make_pair("name", &t), std::make_pair("filename", &d)}) {
        const auto it = p->liste.find(nom);
        VERIFIER(it != p->liste.end() && it->second == nom_attendu(piece.nom),
                 std::string(nom) + " relu " +
                     fuzz::echappe(it == p->liste.end() ? "(absent)" : it->second) +
                     " au lieu de " + fuzz::echappe(nom_attendu(piece.nom)) + ", " + vue);
    }
    VERIFIER(minuscules(sans_espaces_autour(cte->valeur)) == "base64",
             "pièce en " + fuzz::echappe(cte->valeur) + ", " + vue);
    VERIFIER(fuzz::lire_base64(partie.contenu, vue) == contenu,
             "le base64 ne redonne pas le fichier, " + vue);
}

// The message with files: exactly its announced size; multipart/mixed with the text part first,
// as the body goes without files, then each file.
void verifier_avec_pieces(adapte::Redaction& r, const message::Champs& b, const adapte::Message& m,
                          const std::vector<message::PieceJointe>& pieces,
                          const std::vector<FichierFuzz>& fichiers, fuzz::Alea& alea,
                          const std::string& vue) {
    std::size_t tranches = 0;
    while (!r.preparer(alea.entre(1, 4096))) {
        VERIFIER(++tranches <= b.corps.size() + 8, "préparation sans fin, " + vue);
    }
    const std::string donnees = produire_tout(r, alea, vue);
    VERIFIER(r.echec().empty(), "échec " + fuzz::echappe(r.echec()) + ", " + vue);
    VERIFIER(r.taille() == donnees.size(), "taille annoncée " + std::to_string(r.taille()) +
                                               " pour " + std::to_string(donnees.size()) +
                                               " octets, " + vue);
    const std::string message = recevoir(donnees, vue);
    VERIFIER(r.taille_message() == message.size(),
             "SIZE= " + std::to_string(r.taille_message()) + " pour un message de " +
                 std::to_string(message.size()) + " octets, " + vue);
    const std::size_t separation = message.find("\r\n\r\n");
    VERIFIER(separation != std::string::npos, "pas de ligne vide après les en-têtes, " + vue);
    const std::string section = message.substr(0, separation + 2);
    const std::vector<Entete> entetes = lire_entetes(section, vue);
    VERIFIER(m.besoin_smtputf8 || ascii(section), "en-têtes non ASCII sans SMTPUTF8, " + vue);
    verifier_objet(b, entetes, vue);
    const Entete* type = trouver(entetes, "Content-Type");
    VERIFIER(type != nullptr, "pas de Content-Type, " + vue);
    const fuzz::Parametres t = fuzz::lire_parametres(type->valeur, vue);
    const std::string frontiere = t.liste.count("boundary") ? t.liste.at("boundary") : "";
    VERIFIER(minuscules(t.valeur) == "multipart/mixed" && !frontiere.empty() &&
                 frontiere.size() <= 70,
             "Content-Type " + fuzz::echappe(type->valeur) + ", " + vue);
    const std::vector<fuzz::Partie> parties =
        fuzz::lire_parties(message.substr(separation + 4), frontiere, vue);
    VERIFIER(parties.size() == pieces.size() + 1,
             std::to_string(parties.size()) + " parties pour " + std::to_string(pieces.size()) +
                 " fichiers, " + vue);

    // The text part: the body's part of the message without files, its headers and its bytes.
    const std::string seul = recevoir(m.donnees, vue);
    const std::size_t fin_entetes = seul.find("\r\n\r\n");
    const std::size_t debut_texte = seul.rfind("\r\nContent-Type:", fin_entetes);
    VERIFIER(debut_texte != std::string::npos, "pas de Content-Type sans fichiers, " + vue);
    VERIFIER(parties[0].section == seul.substr(debut_texte + 2, fin_entetes - debut_texte),
             "en-têtes de la partie texte " + fuzz::echappe(parties[0].section) + ", " + vue);
    VERIFIER(parties[0].contenu + "\r\n" == seul.substr(fin_entetes + 4),
             "la partie texte n'est pas le corps sans fichiers, " + vue);
    verifier_corps(b, m, lire_entetes(parties[0].section, vue), parties[0].contenu + "\r\n", vue);
    VERIFIER(m.huit_bits || ascii(message.substr(separation + 4)),
             "corps non ASCII sans BODY=8BITMIME, " + vue);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        verifier_partie_piece(parties[i + 1], pieces[i], fichiers[i].contenu,
                              vue + ", fichier " + std::to_string(i));
    }
}

// The input's files attached to the message started in `r`, then the message checked.
void verifier_pieces(adapte::Redaction& r, const message::Champs& b, const adapte::Message& m,
                     const std::string& reste, fuzz::Alea& alea, const std::string& vue) {
    const std::vector<FichierFuzz> fichiers = lire_fichiers(reste);
    std::vector<message::PieceJointe> pieces;
    std::vector<std::string> chemins(fichiers.size());
    for (std::size_t i = 0; i < fichiers.size(); ++i) {
        pieces.push_back(joindre_fichier(fichiers[i], i, chemins[i], vue));
    }
    r.joindre(pieces);
    if (pieces.empty()) {
        verifier_en_etapes(r, b, m, alea, vue); // no file: the message without files
    } else {
        verifier_avec_pieces(r, b, m, pieces, fichiers, alea, vue);
    }
    for (const std::string& c : chemins) {
        g_remove(c.c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    if (taille == 0) {
        return 0;
    }
    const std::string entree(reinterpret_cast<const char*>(donnees), taille);
    const auto drapeaux = static_cast<unsigned char>(entree[0]);
    const bool avec_pieces = (drapeaux & 0x80) != 0;
    std::string reste;
    const message::Champs b = brouillon_de(entree, avec_pieces ? &reste : nullptr);
    adapte::Capacites caps;
    caps.huit_bits = (drapeaux & 1) != 0;
    caps.smtputf8 = (drapeaux & 2) != 0;
    const std::string expediteur = kExpediteurs[(drapeaux >> 2) & 3];
    const std::time_t instant = kInstants[(drapeaux >> 4) & 7];
    const std::string vue = "entrée " + fuzz::echappe(entree);

    adapte::Message m;
    std::string cause;
    const bool ok = adapte::composer(b, expediteur, caps, instant, m, cause);

    // The same draft in steps: some slices before the capabilities are known, then the rest,
    // then the payload in pieces of any size.
    fuzz::Alea alea{fuzz::empreinte(entree)};
    adapte::Redaction r;
    std::string cause_etapes;
    const bool ok_etapes =
        commencer_en_etapes(r, b, expediteur, caps, instant, alea, cause_etapes, vue);
    VERIFIER(ok == ok_etapes && cause == cause_etapes,
             "composer : " + fuzz::echappe(cause) + ", en étapes : " + fuzz::echappe(cause_etapes) +
                 ", " + vue);
    if (!ok) {
        VERIFIER(!cause.empty() && utf8(cause), "refus sans cause lisible, " + vue);
        VERIFIER(m.donnees.empty(), "message laissé après un refus, " + vue);
        return 0;
    }
    verifier_message(b, caps, m, vue);

    if (avec_pieces) {
        verifier_pieces(r, b, m, reste, alea, vue);
    } else {
        verifier_en_etapes(r, b, m, alea, vue);
    }
    return 0;
}
