// Building the message handed to the relay, at once or in steps: the three lines "TO:<…>",
// "FROM:<…>" and "SUBJECT:…", and the choice of the body's encoding among 7bit, 8bit and
// quoted-printable, made while the body is examined slice by slice. GMime does the MIME: the
// subject's encoded words and folding, the Date and Message-ID values, and the body's
// quoted-printable, read in pieces through a filter stream. Every line ends CR LF here; what a
// protocol does to lines that start with a dot is its own affair (the count of such lines is given
// for it).
#include "message/redaction.h"
#include "message/adresse.h"
#include "message/octets.h"
#include "outils/texte.h"
#include "message/quoted_printable.h"
#include "outils/affichage.h"
#include "outils/glib_ptr.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace message {

namespace {

// A header line as RFC 5322 would have it: GMime keeps plain text within it, but may fold
// encoded words past it.
constexpr std::size_t kLigneObjetMax = 78;

} // namespace

// The state behind Redaction.
struct Redaction::EtatRedaction {
    std::string_view corps;
    bool capacites_connues = false;
    bool huit_bits = false; // 8BITMIME offered
    bool besoin_smtputf8 = false;
    std::string refus_sans_smtputf8; // the cause, when SMTPUTF8 is needed
    std::string entete;              // the header section; its last value once the body is examined

    // Examination: first for a copy without encoding, then, if that cannot be, counting what
    // the quoted-printable body will be, which is encoded only as it is written.
    std::size_t examine = 0; // the next byte to examine
    bool examen_fini = false;
    std::uint64_t octets = 0; // bytes of the body's part of the payload so far
    std::uint64_t points = 0; // lines of the body so far that start with a dot
    bool non_ascii = false;
    bool qp = false;
    CompteQp compte;
    bool pret = false;
    Encodage encodage = Encodage::SeptBits;

    // Production: the header section, the body, then the end of the payload.
    int partie = 0;
    std::size_t decalage = 0; // in the header section, a quoted-printable block or the end
    std::size_t lu = 0;       // of the body without encoding
    FinsDeLigne fins;
    // The quoted-printable body as it is written: GMime's encoder read a piece at a time.
    Objet<GMimeStream> flux;
    bool flux_fini = false;
    std::vector<char> encode;
    std::size_t encode_lu = 0, encode_taille = 0;

    // The last line's CR LF, then the empty line after the body.
    static constexpr std::string_view kFin = "\r\n\r\n";

    // Attached files: before each, the delimiter and its headers; after the last, the closing
    // delimiter. The CR LF before a delimiter is its own: the text part's is kFin's last.
    std::vector<PieceJointe> pieces;
    std::vector<std::string> avant_piece;
    std::string cloture;
    std::size_t piece = 0; // the one being written
    int etape_piece = 0;   // its delimiter and headers, its base64, the CR LF after
    std::optional<LecturePiece> lecture;
    std::string echec;

    std::uint64_t taille_pieces() const {
        std::uint64_t t = cloture.size();
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            t += avant_piece[i].size() + taille_base64(pieces[i].taille) + 2;
        }
        return t;
    }

    // Writes the next bytes of the attachments; true once they are all written, false when
    // there is no more room or a file changed (echec says which).
    bool produire_pieces(char* destination, std::size_t place, std::size_t& n) {
        auto copier = [&](std::string_view texte) {
            const std::size_t k = std::min(texte.size() - decalage, place - n);
            std::memcpy(destination + n, texte.data() + decalage, k);
            n += k;
            decalage += k;
            const bool fini = decalage == texte.size();
            decalage = fini ? 0 : decalage;
            return fini;
        };
        while (n < place) {
            if (piece == pieces.size()) {
                return copier(cloture);
            }
            if (etape_piece == 0) {
                if (copier(avant_piece[piece])) {
                    lecture.emplace(pieces[piece]);
                    etape_piece = 1;
                }
            } else if (etape_piece == 1) {
                const std::size_t k = lecture->produire(destination + n, place - n);
                n += k;
                if (k == 0) {
                    if (!lecture->echec().empty()) {
                        echec = lecture->echec();
                        return false;
                    }
                    lecture.reset();
                    etape_piece = 2;
                }
            } else if (copier("\r\n")) {
                etape_piece = 0;
                ++piece;
            }
        }
        return false;
    }

    void passer_en_qp() {
        qp = true;
        octets = 0;
        points = 0;
        compte = CompteQp();
        examine = 0;
        examen_fini = false;
    }

    // Examines about `budget` more bytes for a copy without encoding, counting the bytes they
    // make with CR LF line ends, and the lines that start with a dot; false as soon as it is clear
    // the body needs quoted-printable.
    bool examiner(std::size_t budget) {
        const std::size_t n = corps.size();
        const std::size_t b = fin_de_tranche(corps, examine, budget);
        if (b == kAucune) {
            return false;
        }
        const bool hauts = a_des_octets_hauts(corps.substr(examine, b - examine));
        if (hauts && capacites_connues && !huit_bits) {
            return false; // 8-bit text without 8BITMIME
        }
        // A piece at a time, checked then counted while it is still in the processor's cache.
        std::uint64_t ajout = 0, a_point = 0;
        for (std::size_t p = examine; p < b;) {
            const std::size_t q = fin_de_piece(corps, p, b);
            if (!examiner_piece(corps, p, q, hauts, ajout, a_point)) {
                return false;
            }
            p = q;
        }
        non_ascii |= hauts;
        octets += ajout;
        points += a_point;
        examine = b;
        examen_fini = b == n;
        return true;
    }

    // The end of the piece that starts at `p`, a line start, within the slice that ends at `b`:
    // right after the last LF of its first 64 KiB, or `b`.
    static std::size_t fin_de_piece(std::string_view corps, std::size_t p, std::size_t b) {
        constexpr std::size_t kPiece = std::size_t{64} * 1024;
        if (b - p <= kPiece) {
            return b;
        }
        const void* lf = memrchr(corps.data() + p, '\n', kPiece);
        return lf != nullptr
                   ? static_cast<std::size_t>(static_cast<const char*>(lf) - corps.data()) + 1
                   : b;
    }

    // Checks the piece from `p` to `q` (UTF-8, or ASCII when `hauts` is false, without NUL, and
    // lines within the limit) and adds its bytes with CR LF line ends to `ajout`, its lines that
    // start with a dot to `points`.
    static bool examiner_piece(std::string_view corps, std::size_t p, std::size_t q, bool hauts,
                               std::uint64_t& ajout, std::uint64_t& points) {
        const std::string_view piece = corps.substr(p, q - p);
        if (hauts ? !outils::utf8_valide(piece)
                  : std::memchr(piece.data(), '\0', piece.size()) != nullptr) {
            return false; // not UTF-8, or a NUL byte
        }
        std::uint64_t octets_piece = 0, points_piece = 0;
        switch (compter_sans_cr(piece, octets_piece, points_piece)) {
        case Lignes::Comptees:
            break;
        case Lignes::TropLongue:
            return false;
        case Lignes::AvecCr:
            if (!compter_lignes(corps, p, q, std::memchr(piece.data(), '\r', piece.size()),
                                octets_piece, points_piece)) {
                return false;
            }
            break;
        }
        ajout += octets_piece;
        points += points_piece;
        return true;
    }

    // The bytes of the lines from `p` (a line start) to `b` (right after a line end, or the
    // text's end), CR at `cr` the first of them: each line's bytes and CR LF for its end, and
    // apart the lines that start with a dot. False when a line is too long.
    static bool compter_lignes(std::string_view corps, std::size_t p, std::size_t b, const void* cr,
                               std::uint64_t& ajout, std::uint64_t& points) {
        const char* const s = corps.data();
        const std::size_t n = corps.size();
        while (p < b) {
            const std::size_t borne =
                cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - s) : b;
            const void* lf = std::memchr(s + p, '\n', borne - p);
            std::size_t fin = b, suite = b; // the body's last line, when no line end follows
            if (lf != nullptr) {
                fin = static_cast<std::size_t>(static_cast<const char*>(lf) - s);
                suite = fin + 1;
            } else if (cr != nullptr) {
                fin = borne;
                suite = fin + 1 < n && s[fin + 1] == '\n' ? fin + 2 : fin + 1;
                cr = suite < b ? std::memchr(s + suite, '\r', b - suite) : nullptr;
            }
            if (fin - p > kLigneMax) {
                return false;
            }
            ajout += (fin - p) + (suite > fin ? 2 : 0);
            points += fin > p && s[p] == '.' ? 1 : 0;
            p = suite;
        }
        return true;
    }

    // Counts about `budget` more bytes of the body as quoted-printable.
    void compter(std::size_t budget) {
        const std::size_t k = std::min(budget, corps.size() - examine);
        compte.ajouter(corps.substr(examine, k));
        examine += k;
        if (examine == corps.size()) {
            examen_fini = true;
            octets = compte.total();
            points = compte.points();
        }
    }

    // The next encoded piece, once the last one is written; false at the encoded body's end.
    bool encoder_suite() {
        if (encode_lu < encode_taille) {
            return true;
        }
        if (flux_fini) {
            return false;
        }
        if (!flux) {
            flux = flux_qp(corps);
            encode.resize(kMorceau);
        }
        encode_taille = lire_flux(flux.get(), encode.data(), encode.size());
        encode_lu = 0;
        if (encode_taille < encode.size()) {
            flux_fini = true;
            flux.reset();
        }
        return encode_taille > 0;
    }

    // Writes the next bytes of the body's part of the payload; true once it is all written.
    bool produire_corps(char* destination, std::size_t place, std::size_t& n) {
        if (!qp) {
            const FinsDeLigne::Bilan b = fins.filtrer(corps.substr(lu), destination + n, place - n);
            n += b.ecrits;
            lu += b.lus;
            return lu == corps.size();
        }
        while (n < place && encoder_suite()) {
            const FinsDeLigne::Bilan b =
                fins.filtrer(std::string_view(encode.data() + encode_lu, encode_taille - encode_lu),
                             destination + n, place - n);
            if (b.lus == 0) {
                return false; // no room for a line end: the next call goes on
            }
            n += b.ecrits;
            encode_lu += b.lus;
        }
        if (flux_fini && encode_lu == encode_taille) {
            encode = std::vector<char>();
            return true;
        }
        return false;
    }

    bool examen_termine() const { return examen_fini; }

    void terminer_examen() {
        pret = true;
        encodage = qp          ? Encodage::QuotedPrintable
                   : non_ascii ? Encodage::HuitBits
                               : Encodage::SeptBits;
        entete += encodage == Encodage::QuotedPrintable ? "quoted-printable"
                  : encodage == Encodage::HuitBits      ? "8bit"
                                                        : "7bit";
        entete += "\r\n\r\n";
        fins = FinsDeLigne(); // for the body without encoding
    }
};

namespace {

// A subject in UTF-8 encoded words of whole characters, one a line.
std::string mots_encodes(const std::string& objet) {
    constexpr std::ptrdiff_t kOctetsParMot = 42; // 56 base64 columns, 68 with "=?UTF-8?B?" "?="
    std::string mots;
    const char* p = objet.c_str();
    const char* const fin = p + objet.size();
    auto suivant = [fin](const char* c) { return std::min<const char*>(g_utf8_next_char(c), fin); };
    while (p < fin) {
        // As many whole characters as fit, a multiple of three bytes where that can be: GMime's
        // own decoder loses what follows a word that ends in base64 padding.
        const char* q = suivant(p);
        const char* sans_remplissage = nullptr;
        for (const char* r = q; r - p <= kOctetsParMot; r = suivant(r)) {
            q = r;
            sans_remplissage = (r - p) % 3 == 0 ? r : sans_remplissage;
            if (r == fin) {
                break;
            }
        }
        if (q != fin && sans_remplissage != nullptr) {
            q = sans_remplissage;
        }
        Chaine b64(g_base64_encode(reinterpret_cast<const guchar*>(p), q - p));
        mots += mots.empty() ? "=?UTF-8?B?" : "\r\n =?UTF-8?B?";
        mots += b64.get();
        mots += "?=";
        p = q;
    }
    return mots;
}

// RFC 2047's bound on an encoded word, "=?" and "?=" included.
constexpr std::ptrdiff_t kMotEncodeMax = 75;

// The end (past its "?=") of the encoded word "=?charset?X?text?=" that starts at `mot`, or
// nullptr when none does. Its text holds no "?" but may start with "=", as a quoted-printable
// one does ("=?UTF-8?Q?=C3=A9?="): the "?=" that ends it comes after the third "?".
const char* fin_du_mot_encode(const char* mot) {
    const char* fin_jeu = std::strchr(mot + 2, '?');
    if (fin_jeu == nullptr || fin_jeu[1] == '\0' || fin_jeu[2] != '?') {
        return nullptr;
    }
    const char* fin = std::strstr(fin_jeu + 3, "?=");
    return fin != nullptr ? fin + 2 : nullptr;
}

// "SUBJECT:" then `valeur` folded by GMime, every line ending CR LF; "" when a line is still
// over the line limit or the folded value does not read back as `objet`.
std::string ligne_objet(const std::string& valeur, const std::string& objet) {
    const std::string champ = "SUBJECT: " + valeur;
    Chaine plie(g_mime_utils_unstructured_header_fold(nullptr, nullptr, champ.c_str()));
    if (!plie || std::strncmp(plie.get(), "SUBJECT: ", 9) != 0) {
        return "";
    }
    // The value follows the colon as it did before GMime's space.
    const char* const texte = plie.get() + 9;
    Chaine deplie(g_mime_utils_header_unfold(texte));
    Chaine relu(g_mime_utils_header_decode_text(nullptr, deplie.get()));
    if (!relu || objet != relu.get()) {
        return "";
    }
    // GMime may write an encoded word longer than the 75 characters RFC 2047 allows (a long
    // run of letters without spaces), which strict readers do not decode: our own words then.
    for (const char* mot = std::strstr(texte, "=?"); mot != nullptr;) {
        const char* fin_mot = fin_du_mot_encode(mot);
        if (fin_mot != nullptr && fin_mot - mot > kMotEncodeMax) {
            return "";
        }
        mot = std::strstr(fin_mot != nullptr ? fin_mot : mot + 2, "=?");
    }
    std::string ligne = "SUBJECT:";
    std::size_t colonne = ligne.size();
    for (const char* c = texte; *c != '\0'; ++c) {
        if (*c == '\n') {
            ligne += "\r\n";
            colonne = 0;
        } else if (++colonne > kLigneObjetMax) {
            return ""; // folded where no reader expects a line so long: our own words then
        } else {
            ligne += *c;
        }
    }
    if (colonne != 0) {
        ligne += "\r\n";
    }
    return ligne;
}

// GMime's Message-ID at the domain of the sender's address, in its ASCII form when it has one.
std::string message_id(const std::string& expediteur) {
    const std::size_t arobase = expediteur.rfind('@');
    std::string domaine =
        arobase == std::string::npos ? std::string("localhost") : expediteur.substr(arobase + 1);
    if (!est_ascii(domaine)) {
        Chaine ace(g_hostname_to_ascii(domaine.c_str()));
        if (ace) {
            domaine = ace.get();
        }
    }
    Chaine id(g_mime_utils_generate_message_id(domaine.c_str()));
    return std::string("<") + id.get() + ">";
}

struct LibereDate {
    void operator()(GDateTime* d) const { g_date_time_unref(d); }
};

} // namespace

// --- public pieces ---

std::string date_rfc5322(std::time_t instant) {
    gmime_pret();
    const std::unique_ptr<GDateTime, LibereDate> date(g_date_time_new_from_unix_local(instant));
    if (!date || g_date_time_get_year(date.get()) < 1900) {
        // Outside what the header can say: the epoch is better than an unreadable date.
        return instant == 0 ? std::string("Thu, 01 Jan 1970 00:00:00 +0000") : date_rfc5322(0);
    }
    Chaine texte(g_mime_utils_header_format_date(date.get()));
    return texte.get();
}

std::string entete_objet(const std::string& objet) {
    gmime_pret();
    // GMime drops white space at either end and leaves alone text a reader could take for an
    // encoded word: such a subject goes as encoded words throughout.
    auto blanc = [](char c) { return c == ' ' || c == '\t'; };
    const bool blanc_au_bord = !objet.empty() && (blanc(objet.front()) || blanc(objet.back()));
    std::string ligne;
    if (!blanc_au_bord && objet.find("=?") == std::string::npos) {
        Chaine mots(g_mime_utils_header_encode_text(nullptr, objet.c_str(), "UTF-8"));
        ligne = mots ? ligne_objet(mots.get(), objet) : "";
    }
    return ligne.empty() ? "SUBJECT:" + mots_encodes(objet) + "\r\n" : ligne;
}

// --- building the payload in steps ---

Redaction::Redaction() = default;
Redaction::~Redaction() = default;
Redaction::Redaction(Redaction&&) noexcept = default;
Redaction& Redaction::operator=(Redaction&&) noexcept = default;

bool Redaction::commencer(const Champs& champs, const std::string& expediteur,
                          std::time_t maintenant, std::string& cause) {
    etat_.reset();
    cause = verifier_saisie(champs, expediteur);
    return cause.empty() && commencer_verifie(champs, expediteur, maintenant);
}

bool Redaction::commencer(const Saisie& saisie, std::time_t maintenant, std::string& cause) {
    etat_.reset();
    cause = saisie.refus();
    if (!cause.empty() || !commencer_verifie(saisie.champs(), saisie.expediteur(), maintenant)) {
        return false;
    }
    joindre(saisie.pieces());
    return true;
}

void Redaction::joindre(std::vector<PieceJointe> pieces) {
    EtatRedaction& e = *etat_;
    if (pieces.empty()) {
        return;
    }
    // Random, and with "=_", which quoted-printable never writes: no text part holds it.
    const Chaine aleatoire(g_mime_utils_generate_message_id("clientmail"));
    const Chaine condense(g_compute_checksum_for_string(G_CHECKSUM_SHA256, aleatoire.get(), -1));
    const std::string frontiere = "=_" + std::string(condense.get(), 32);
    const std::string texte = "Content-Type: text/plain; charset=UTF-8\r\n";
    const std::size_t position = e.entete.rfind(texte);
    e.entete.insert(position, "Content-Type: multipart/mixed; boundary=\"" + frontiere +
                                  "\"\r\n\r\n--" + frontiere + "\r\n");
    for (const PieceJointe& p : pieces) {
        e.avant_piece.push_back("--" + frontiere + "\r\n" + entete_piece(p));
    }
    e.cloture = "--" + frontiere + "--\r\n";
    e.pieces = std::move(pieces);
}

std::string Redaction::verifier_pieces() const {
    for (const PieceJointe& p : etat_->pieces) {
        std::string cause = verifier_piece(p);
        if (!cause.empty()) {
            return cause;
        }
    }
    return {};
}

const std::string& Redaction::echec() const {
    return etat_->echec;
}

bool Redaction::commencer_verifie(const Champs& champs, const std::string& expediteur,
                                  std::time_t maintenant) {
    gmime_pret();
    auto e = std::make_unique<EtatRedaction>();
    e->corps = champs.corps;
    const bool destinataire_ascii = est_ascii(champs.destinataire);
    e->besoin_smtputf8 = !(destinataire_ascii && est_ascii(expediteur));
    if (e->besoin_smtputf8) {
        const bool dest = !destinataire_ascii;
        e->refus_sans_smtputf8 =
            std::string("Le serveur de messagerie n'accepte pas les adresses contenant des "
                        "caractères non ASCII (extension SMTPUTF8 absente) : «\u00a0") +
            visible(dest ? champs.destinataire : expediteur) + "\u00a0»" +
            (dest ? "" : "\nC'est l'adresse de l'expéditeur.");
    }
    std::string& d = e->entete;
    d += "TO:<";
    d += champs.destinataire;
    d += ">\r\nFROM:<";
    d += expediteur;
    d += ">\r\n";
    d += entete_objet(champs.objet);
    d += "Date: ";
    d += date_rfc5322(maintenant);
    d += "\r\nMessage-ID: ";
    d += message_id(expediteur);
    d += "\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=UTF-8\r\n"
         "Content-Transfer-Encoding: "; // its value once the body has been examined
    etat_ = std::move(e);
    return true;
}

bool Redaction::adopter(const Capacites& caps, std::string& cause) {
    EtatRedaction& e = *etat_;
    if (e.besoin_smtputf8 && !caps.smtputf8) {
        cause = e.refus_sans_smtputf8;
        return false;
    }
    e.capacites_connues = true;
    e.huit_bits = caps.huit_bits;
    if (!e.qp && !e.huit_bits && e.non_ascii) {
        e.passer_en_qp(); // what was examined so far needs quoted-printable after all
    }
    cause.clear();
    return true;
}

bool Redaction::commencer(const Champs& champs, const std::string& expediteur,
                          const Capacites& caps, std::time_t maintenant, std::string& cause) {
    if (commencer(champs, expediteur, maintenant, cause) && adopter(caps, cause)) {
        return true;
    }
    etat_.reset();
    return false;
}

bool Redaction::preparer(std::size_t octets) {
    EtatRedaction& e = *etat_;
    if (e.pret) {
        return true;
    }
    if (!e.qp && !e.examen_fini) {
        if (!e.examiner(octets)) {
            // Too long lines, NUL bytes, 8-bit text without 8BITMIME, or bytes that are not
            // UTF-8: quoted-printable carries any of them unchanged. Counted from the start.
            e.passer_en_qp();
        }
    } else if (e.qp) {
        e.compter(octets);
    }
    if (e.capacites_connues && e.examen_termine()) {
        e.terminer_examen();
    }
    return e.pret;
}

bool Redaction::prete() const {
    return etat_ && etat_->pret;
}

bool Redaction::a_examiner() const {
    if (!etat_ || etat_->pret) {
        return false;
    }
    // Once the capabilities are known, only preparer can say it is done.
    return etat_->capacites_connues || !etat_->examen_termine();
}

Encodage Redaction::encodage() const {
    return etat_->encodage;
}

bool Redaction::besoin_smtputf8() const {
    return etat_->besoin_smtputf8;
}

std::uint64_t Redaction::taille() const {
    return etat_->entete.size() + etat_->octets + EtatRedaction::kFin.size() +
           etat_->taille_pieces();
}

std::uint64_t Redaction::lignes_a_point() const {
    return etat_->points;
}

std::size_t Redaction::produire(char* destination, std::size_t place) {
    EtatRedaction& e = *etat_;
    std::size_t n = 0;
    auto recopier = [&](std::string_view texte) {
        const std::size_t k = std::min(texte.size() - e.decalage, place - n);
        std::memcpy(destination + n, texte.data() + e.decalage, k);
        n += k;
        e.decalage += k;
        if (e.decalage == texte.size()) {
            e.decalage = 0;
            ++e.partie;
        }
    };
    if (e.partie == 0) {
        recopier(e.entete);
    }
    if (e.partie == 1 && n < place && e.produire_corps(destination, place, n)) {
        ++e.partie;
    }
    if (e.partie == 2 && n < place) {
        recopier(EtatRedaction::kFin);
    }
    if (e.partie == 3 && n < place && e.echec.empty() && e.produire_pieces(destination, place, n)) {
        ++e.partie;
    }
    return n;
}

bool composer(const Champs& champs, const std::string& expediteur, const Capacites& caps,
              std::time_t maintenant, MessagePret& sortie, std::string& cause) {
    sortie = MessagePret{};
    Redaction r;
    if (!r.commencer(champs, expediteur, caps, maintenant, cause)) {
        return false;
    }
    while (!r.preparer(static_cast<std::size_t>(-1))) {
    }
    MessagePret m;
    m.encodage = r.encodage();
    m.besoin_smtputf8 = r.besoin_smtputf8();
    m.lignes_a_point = r.lignes_a_point();
    // The exact size is known: one allocation, filled in place.
    m.donnees.resize(r.taille());
    std::size_t n = 0;
    while (n < m.donnees.size()) {
        const std::size_t k = r.produire(&m.donnees[n], m.donnees.size() - n);
        if (k == 0) {
            break;
        }
        n += k;
    }
    m.donnees.resize(n);
    sortie = std::move(m);
    return true;
}

} // namespace message
