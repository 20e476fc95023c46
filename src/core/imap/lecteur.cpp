// The IMAP reply reader: lines and literals cut from the stream, then each reply read.
#include "imap/lecteur.h"
#include "outils/affichage.h"

#include <glib.h>

#include <optional>
#include <utility>

namespace imap {

namespace {

// A reply quoted in a dialog: long enough for the server's explanation, short enough to read.
constexpr std::size_t longueur_max_resume = 400;
// Lists within lists: a LIST reply has two levels, a FETCH a few more.
constexpr int profondeur_max = 16;

// Folds ASCII letters only, which suits protocol words such as NIL and the flags. The sizes are
// compared first, so the bounded comparison reads no byte outside either view.
bool egaux_sans_casse(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Used for reply names and codes, so that the rest of the code can compare them with plain "=="
// against capitals.
std::string majuscules(std::string_view texte) {
    std::string s(texte);
    for (char& c : s) {
        c = g_ascii_toupper(c);
    }
    return s;
}

// An atom's bytes: anything visible but the characters IMAP gives a meaning. "\" stays (flags
// are "\Sent"), and so does "]" (codes are read apart).
bool caractere_atome(unsigned char c) {
    return c > 0x20 && c < 0x7f && c != '(' && c != ')' && c != '{' && c != '"';
}

// "{12}", "{12+}" or "~{12}" at the end of a line: the number, or -1 when there is none.
long long litteral_annonce(std::string_view ligne, std::size_t& debut_marqueur) {
    if (ligne.empty() || ligne.back() != '}') {
        return -1;
    }
    const std::size_t ouvrante = ligne.rfind('{');
    if (ouvrante == std::string_view::npos) {
        return -1;
    }
    std::string_view chiffres = ligne.substr(ouvrante + 1, ligne.size() - ouvrante - 2);
    if (!chiffres.empty() && chiffres.back() == '+') {
        chiffres.remove_suffix(1);
    }
    // Ten digits at most keep the sum far inside a long long; annoncer_litteral then applies the
    // real size bound.
    if (chiffres.empty() || chiffres.size() > 10) {
        return -1;
    }
    long long n = 0;
    for (char c : chiffres) {
        if (c < '0' || c > '9') {
            return -1;
        }
        n = n * 10 + (c - '0');
    }
    // The marker's start tells the caller where to cut the line. For `* LIST () "/" {4}` it is 14,
    // and a "~" before the brace is cut off with it.
    debut_marqueur = ouvrante > 0 && ligne[ouvrante - 1] == '~' ? ouvrante - 1 : ouvrante;
    return n;
}

// Walks the pieces of one reply: a literal comes at the end of each piece but the last.
class Curseur {
  public:
    // Holds references only: both vectors must outlive the cursor and stay unchanged. There must
    // be one literal fewer than pieces, which analyser checks before building it.
    Curseur(const std::vector<std::string>& morceaux, const std::vector<std::string>& litteraux)
        : morceaux_(morceaux), litteraux_(litteraux) {}

    bool fin_morceau() const { return pos_ >= morceaux_[i_].size(); }
    // Piece i is followed by literal i, so the end of any piece but the last means that a literal
    // is the next value.
    bool litteral_ici() const { return fin_morceau() && i_ < litteraux_.size(); }
    bool fini() const { return fin_morceau() && i_ + 1 >= morceaux_.size(); }
    // Valid only while fin_morceau() is false; callers test it first.
    char car() const { return morceaux_[i_][pos_]; }
    void avancer() { ++pos_; }
    // Moves on to the start of the piece after the literal, where the reply's remaining values
    // continue.
    const std::string& prendre_litteral() {
        const std::string& l = litteraux_[i_];
        ++i_;
        pos_ = 0;
        return l;
    }
    void sauter_espaces() {
        while (!fin_morceau() && car() == ' ') {
            ++pos_;
        }
    }
    std::string_view reste_du_morceau() const {
        return std::string_view(morceaux_[i_]).substr(std::min(pos_, morceaux_[i_].size()));
    }
    // May return an empty string without moving, when the next character cannot belong to an atom.
    // Callers treat that as an error, which also keeps lire_valeurs from looping in place.
    std::string atome() {
        std::string a;
        while (!fin_morceau() && caractere_atome(static_cast<unsigned char>(car()))) {
            a += car();
            ++pos_;
        }
        return a;
    }

  private:
    const std::vector<std::string>& morceaux_;
    const std::vector<std::string>& litteraux_;
    std::size_t i_ = 0, pos_ = 0;
};

// Declared ahead because lists make the two readers call each other: lire_valeur opens a list and
// lire_valeurs reads its elements.
bool lire_valeur(Curseur& c, Valeur& v, int profondeur);

bool lire_chaine_entre_guillemets(Curseur& c, std::string& texte) {
    c.avancer(); // the opening quote
    while (!c.fin_morceau()) {
        char x = c.car();
        c.avancer();
        if (x == '"') {
            return true;
        }
        if (x == '\\') {
            // A backslash takes the next character literally, so \" does not close the string.
            // With nothing after it in the piece, the string is broken.
            if (c.fin_morceau()) {
                return false;
            }
            x = c.car();
            c.avancer();
        }
        texte += x;
    }
    // The piece ended before the closing quote; a quoted string cannot run on across a literal.
    return false;
}

// Values separated by spaces, until `fermante` (or the end of the reply when it is 0).
bool lire_valeurs(Curseur& c, std::vector<Valeur>& valeurs, char fermante, int profondeur) {
    while (true) {
        c.sauter_espaces();
        // The end of a piece is not the end of a list: in `(a {3}` the literal comes next, so only
        // the closing character ends it. At the top level, where `fermante` is 0, the last piece
        // must be used up.
        if (fermante == 0 ? c.fini() : (!c.fin_morceau() && c.car() == fermante)) {
            if (fermante != 0) {
                c.avancer();
            }
            return true;
        }
        // The reply ran out inside a list still open.
        if (c.fini()) {
            return false;
        }
        Valeur v;
        if (!lire_valeur(c, v, profondeur)) {
            return false;
        }
        valeurs.push_back(std::move(v));
    }
}

bool lire_valeur(Curseur& c, Valeur& v, int profondeur) {
    // Tested before fin_morceau(), since a literal sits exactly where a piece ends.
    if (c.litteral_ici()) {
        v.genre = Valeur::Genre::Chaine;
        v.texte = c.prendre_litteral();
        return true;
    }
    if (c.fin_morceau()) {
        return false;
    }
    if (c.car() == '(') {
        // The recursion follows nesting chosen by the server, so it is bounded: sixteen levels are
        // read, a seventeenth makes the values unreadable.
        if (profondeur >= profondeur_max) {
            return false;
        }
        c.avancer();
        v.genre = Valeur::Genre::Liste;
        return lire_valeurs(c, v.elements, ')', profondeur + 1);
    }
    if (c.car() == '"') {
        v.genre = Valeur::Genre::Chaine;
        return lire_chaine_entre_guillemets(c, v.texte);
    }
    v.texte = c.atome();
    // Nothing could be read as an atom, for instance at a ")" that closes no list.
    if (v.texte.empty()) {
        return false;
    }
    // Only the bare word is NIL; a quoted "NIL" was returned above as a string.
    v.genre = egaux_sans_casse(v.texte, "NIL") ? Valeur::Genre::Nil : Valeur::Genre::Atome;
    return true;
}

// "[CODE args] text" or "text" after a status.
void lire_texte_statut(std::string_view reste, Reponse& r) {
    if (!reste.empty() && reste.front() == '[') {
        // Without a "]" the bracket is not taken as a code, and the whole remainder becomes the
        // text.
        const std::size_t fin = reste.find(']');
        if (fin != std::string_view::npos) {
            std::string_view dedans = reste.substr(1, fin - 1);
            const std::size_t espace = dedans.find(' ');
            // For "[TRYCREATE] No such folder" there is no space inside the brackets: `espace` is
            // npos, the code is the whole inside, and the arguments stay empty.
            r.code = majuscules(dedans.substr(0, espace));
            if (espace != std::string_view::npos) {
                gchar** mots = g_strsplit(std::string(dedans.substr(espace + 1)).c_str(), " ", -1);
                for (gchar** m = mots; *m != nullptr; ++m) {
                    // g_strsplit gives empty words for doubled spaces; they are not arguments.
                    if (**m != '\0') {
                        r.arguments_code.emplace_back(*m);
                    }
                }
                g_strfreev(mots);
            }
            reste.remove_prefix(fin + 1);
            if (!reste.empty() && reste.front() == ' ') {
                reste.remove_prefix(1);
            }
        }
    }
    r.texte = std::string(reste);
}

bool nom_de_statut(std::string_view nom) {
    return nom == "OK" || nom == "NO" || nom == "BAD" || nom == "BYE" || nom == "PREAUTH";
}

bool tout_chiffres(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

// A quoted string with the same letters does not match: the kind must be Atome too.
bool Valeur::atome(std::string_view nom) const {
    return genre == Genre::Atome && egaux_sans_casse(texte, nom);
}

// Goes by the name alone, so it holds for tagged and untagged replies alike; a continuation has no
// name and gives false.
bool Reponse::statut() const {
    return nom_de_statut(nom);
}

std::string Reponse::resume() const {
    std::string s = nom;
    if (!code.empty()) {
        s += " [" + code;
        for (const std::string& a : arguments_code) {
            s += ' ' + a;
        }
        s += ']';
    }
    if (!texte.empty()) {
        // A continuation has neither name nor code, so its text must not start with a space.
        s += (s.empty() ? "" : " ") + texte;
    }
    return texte_affichable(s);
}

std::string texte_affichable(std::string_view brut) {
    return outils::texte_affichable(brut, longueur_max_resume);
}

bool analyser(const std::vector<std::string>& morceaux, const std::vector<std::string>& litteraux,
              Reponse& r, std::string& erreur) {
    // Cleared first because the caller may pass the same object for reply after reply; lists and
    // codes would otherwise pile up.
    r = Reponse();
    // n literals separate n + 1 pieces, and Curseur indexes both vectors on that basis.
    if (morceaux.empty() || morceaux.size() != litteraux.size() + 1) {
        erreur = "réponse mal découpée";
        return false;
    }
    Curseur c(morceaux, litteraux);
    const std::string tete = c.atome();
    if (tete.empty()) {
        erreur = "réponse sans étiquette";
        return false;
    }
    if (morceaux.front()[0] == '+') {
        // "+ challenge", or "+challenge" from a lax server: no tag starts with "+".
        r.genre = Reponse::Genre::Suite;
        // Taken from the raw piece, not from the cursor, because the text may hold characters that
        // end an atom. Only one space is removed.
        std::string_view reste = std::string_view(morceaux.front()).substr(1);
        if (!reste.empty() && reste.front() == ' ') {
            reste.remove_prefix(1);
        }
        if (litteraux.size() != 0) {
            erreur = "demande de suite suivie d'un littéral";
            return false;
        }
        r.texte = std::string(reste);
        return true;
    }
    if (c.fin_morceau() || c.car() != ' ') {
        erreur = "réponse sans espace après son étiquette";
        return false;
    }
    c.avancer();
    r.genre = tete == "*" ? Reponse::Genre::Donnee : Reponse::Genre::Etiquetee;
    if (r.genre == Reponse::Genre::Etiquetee) {
        r.etiquette = tete;
    }
    std::string nom = majuscules(c.atome());
    if (r.genre == Reponse::Genre::Donnee && tout_chiffres(nom)) {
        // "* 23 EXISTS": the number is the first value.
        Valeur nombre;
        nombre.texte = nom;
        // "* 23 EXISTS" ends with the name "EXISTS" and "23" as its first value, kept as text in
        // an atom.
        r.valeurs.push_back(std::move(nombre));
        c.sauter_espaces();
        nom = majuscules(c.atome());
    }
    if (nom.empty()) {
        erreur = "réponse sans nom après son étiquette";
        return false;
    }
    r.nom = nom;
    // A tagged reply ends a command, so nothing but these three can follow the tag; BYE and
    // PREAUTH exist only untagged.
    if (r.genre == Reponse::Genre::Etiquetee && nom != "OK" && nom != "NO" && nom != "BAD") {
        erreur = "réponse étiquetée « " + texte_affichable(nom) + " » au lieu de OK, NO ou BAD";
        return false;
    }
    if (nom_de_statut(nom)) {
        // A status carries free text, which need not follow the syntax of values, so it is taken
        // from the rest of the piece without lire_valeurs.
        std::string_view reste = c.reste_du_morceau();
        if (!reste.empty() && reste.front() == ' ') {
            reste.remove_prefix(1);
        }
        lire_texte_statut(reste, r);
        return true;
    }
    // Unreadable values do not make the reply invalid: analyser still returns true, with the name
    // set, so one odd data reply does not end the stream. The number placed in front of the name
    // is cleared with the rest.
    r.valeurs_lisibles = lire_valeurs(c, r.valeurs, 0, 0);
    if (!r.valeurs_lisibles) {
        r.valeurs.clear();
    }
    return true;
}

// After a failure the bytes are dropped, so the buffer does not grow for a stream that will not be
// read again.
void LecteurReponses::ajouter(std::string_view octets) {
    if (erreur_.empty()) {
        tampon_.append(octets.data(), octets.size());
    }
}

// Keeps the reason, which makes the state final: later calls to extraire return it again. The
// buffers are emptied, so en_attente() then gives false.
LecteurReponses::Statut LecteurReponses::invalide(const std::string& raison, std::string& erreur) {
    erreur_ = raison;
    tampon_.clear();
    debut_ = 0;
    morceaux_.clear();
    litteraux_.clear();
    erreur = erreur_;
    return Statut::Invalide;
}

// The rest of the literal being read: true once it is whole.
bool LecteurReponses::lire_litteral() {
    // Takes what has arrived, up to what is missing. With 12 bytes announced and 5 received, 7
    // stay awaited and the next call goes on from there. A literal of 0 bytes is whole at once.
    const std::size_t pris = std::min(tampon_.size() - debut_, litteral_attendu_);
    litteraux_.back().append(tampon_, debut_, pris);
    debut_ += pris;
    litteral_attendu_ -= pris;
    dans_litteral_ = litteral_attendu_ > 0;
    return !dans_litteral_;
}

// The next line, its end taken off; nullopt while it is not whole, or with `erreur` set when
// the reply's lines pass their bound.
std::optional<std::string> LecteurReponses::ligne_suivante(std::string& erreur) {
    std::size_t lignes = 0;
    // Pieces already cut count towards the bound, so a reply split by many literals cannot get
    // around the limit on one line.
    for (const std::string& m : morceaux_) {
        lignes += m.size();
    }
    const std::size_t fin = tampon_.find('\n', debut_);
    // While no line end has come, one byte is counted for it. An endless line is thus refused once
    // 65536 bytes are waiting, without first being stored whole.
    const std::size_t longueur_vue =
        fin == std::string::npos ? tampon_.size() - debut_ + 1 : fin + 1 - debut_;
    if (longueur_vue + lignes > longueur_max_ligne) {
        erreur = "ligne de plus de 64 Kio";
        return std::nullopt;
    }
    if (fin == std::string::npos) {
        return std::nullopt;
    }
    std::size_t longueur = fin - debut_;
    // A CR is dropped only just before the LF; elsewhere it stays in the line.
    if (longueur > 0 && tampon_[debut_ + longueur - 1] == '\r') {
        --longueur;
    }
    std::string ligne = tampon_.substr(debut_, longueur);
    debut_ = fin + 1;
    return ligne;
}

// When the line announces a literal: it is kept, and the literal awaited. "" or why the
// literal cannot be taken.
std::string LecteurReponses::annoncer_litteral(std::string& morceau, bool& annonce) {
    std::size_t marqueur = 0;
    const long long n = litteral_annonce(morceau, marqueur);
    annonce = n >= 0;
    if (!annonce) {
        return std::string();
    }
    std::size_t deja = 0;
    // The size bound covers the literals of one reply together: after one of 600 KiB, another of
    // 500 KiB is refused.
    for (const std::string& l : litteraux_) {
        deja += l.size();
    }
    if (litteraux_.size() >= nombre_max_litteraux) {
        return "réponse de plus de 64 littéraux";
    }
    if (static_cast<unsigned long long>(n) + deja > longueur_max_litteral) {
        return "littéral de " + std::to_string(n) + " octets annoncé (1 Mio au plus par réponse)";
    }
    // The marker is cut off so that the piece ends where the literal's value belongs, as Curseur
    // expects.
    morceau.resize(marqueur);
    morceaux_.push_back(std::move(morceau));
    litteraux_.emplace_back();
    // Reserved only after the checks above, so the number sent by the server cannot ask for more
    // than 1 MiB.
    litteraux_.back().reserve(static_cast<std::size_t>(n));
    litteral_attendu_ = static_cast<std::size_t>(n);
    dans_litteral_ = true;
    return std::string();
}

LecteurReponses::Statut LecteurReponses::extraire(Reponse& reponse, std::string& erreur) {
    if (!erreur_.empty()) {
        erreur = erreur_;
        return Statut::Invalide;
    }
    while (true) {
        std::string raison;
        std::optional<std::string> morceau;
        // While a literal is incomplete no line is looked for, since its bytes may contain line
        // ends of their own. `morceau` then stays empty and the call ends as Incomplete.
        if (!dans_litteral_ || lire_litteral()) {
            morceau = ligne_suivante(raison);
        }
        if (!raison.empty()) {
            return invalide(raison, erreur);
        }
        if (!morceau) {
            // Only the bytes already taken are erased. The pieces, the literals and the count
            // still awaited stay in the members, so the next call resumes in mid-reply.
            tampon_.erase(0, debut_);
            debut_ = 0;
            return Statut::Incomplete;
        }
        bool annonce = false;
        raison = annoncer_litteral(*morceau, annonce);
        if (!raison.empty()) {
            return invalide(raison, erreur);
        }
        // The reply goes on after the literal: the loop reads its bytes, then the rest of the
        // line, which may announce another.
        if (annonce) {
            continue;
        }
        morceaux_.push_back(std::move(*morceau));
        const bool lue = analyser(morceaux_, litteraux_, reponse, raison);
        // Cleared whether or not the reply was read, since the next one must start without pieces.
        morceaux_.clear();
        litteraux_.clear();
        if (!lue) {
            return invalide(raison, erreur);
        }
        // Bytes after this reply remain for the next call, so the caller has to repeat extraire
        // until it returns Incomplete to get all the replies received together.
        tampon_.erase(0, debut_);
        debut_ = 0;
        return Statut::Complete;
    }
}

} // namespace imap
