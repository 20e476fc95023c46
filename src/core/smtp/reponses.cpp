// The relay's replies: the byte stream cut into whole replies, each checked as SMTP, and their
// summary for a dialog.
#include "smtp/reponses.h"
#include "outils/affichage.h"

#include <utility>

namespace smtp {

namespace {

// A reply quoted in a dialog: long enough for the relay's explanation, short enough to read.
constexpr std::size_t longueur_max_resume = 400;

constexpr const char* ligne_trop_longue = "ligne de plus de 2048 octets";

bool est_chiffre(char c) {
    return c >= '0' && c <= '9';
}

// "250", "354": a first digit from 2 to 5, a second from 0 to 5.
bool code_valide(std::string_view ligne) {
    // The length test comes first: an empty or two-character line is refused before any index is
    // read.
    return ligne.size() >= 3 && ligne[0] >= '2' && ligne[0] <= '5' && ligne[1] >= '0' &&
           ligne[1] <= '5' && est_chiffre(ligne[2]);
}

} // namespace

std::string sans_espaces_autour(std::string_view texte) {
    const auto debut = texte.find_first_not_of(" \t");
    if (debut == std::string_view::npos) {
        return std::string();
    }
    // Cannot fail, since a character that is not blank was found above. For " a " both positions
    // are 1, so one character is kept.
    const auto fin = texte.find_last_not_of(" \t");
    return std::string(texte.substr(debut, fin - debut + 1));
}

std::string texte_resume(std::string_view brut) {
    return outils::texte_affichable(brut, longueur_max_resume);
}

std::string Reponse::resume() const {
    std::string texte = std::to_string(code);
    for (const std::string& ligne : lignes) {
        const std::string utile = sans_espaces_autour(ligne);
        // Blank lines add nothing: "250-" then "250 OK" gives "250 OK", without a doubled space.
        if (!utile.empty()) {
            texte += ' ';
            texte += utile;
        }
    }
    return texte_resume(texte);
}

void LecteurReponses::ajouter(std::string_view octets) {
    // Once a reply was invalid, later bytes are dropped, so the buffer no longer grows.
    if (erreur_.empty()) {
        tampon_.append(octets.data(), octets.size());
    }
}

LecteurReponses::Statut LecteurReponses::invalide(const char* raison, std::string& erreur) {
    // Kept so that each later extraire() gives the same reason again.
    erreur_ = raison;
    tampon_.clear();
    erreur = erreur_;
    return Statut::Invalide;
}

const char* LecteurReponses::ajouter_ligne(std::string_view ligne, bool& derniere) {
    if (!code_valide(ligne)) {
        return "code de réponse absent ou invalide";
    }
    // A bare "250" counts as "250 ", the last line of its reply.
    const char separateur = ligne.size() == 3 ? ' ' : ligne[3];
    if (separateur != ' ' && separateur != '-') {
        return "caractère inattendu après le code de réponse";
    }
    const int code = (ligne[0] - '0') * 100 + (ligne[1] - '0') * 10 + (ligne[2] - '0');
    // Only compared once a line is held: before the first, en_cours_.code is still 0.
    if (!en_cours_.lignes.empty() && code != en_cours_.code) {
        return "codes de réponse différents d'une ligne à l'autre";
    }
    // Tested before the line is added: the 100th is accepted, the 101st refused.
    if (en_cours_.lignes.size() >= nombre_max_lignes) {
        return "réponse de plus de 100 lignes";
    }
    en_cours_.code = code;
    // Text starts after the separator. An empty one is stored too, so it counts as a line and
    // marks the reply as begun.
    en_cours_.lignes.emplace_back(ligne.size() > 4 ? ligne.substr(4) : std::string_view());
    derniere = separateur == ' ';
    return nullptr;
}

LecteurReponses::Statut LecteurReponses::extraire(Reponse& reponse, std::string& erreur) {
    if (!erreur_.empty()) {
        erreur = erreur_;
        return Statut::Invalide;
    }
    std::size_t debut = 0;
    while (true) {
        const std::size_t fin = tampon_.find('\n', debut);
        if (fin == std::string::npos) {
            // The lines before `debut` are already in en_cours_; only the unfinished one stays,
            // and the next call resumes from it.
            tampon_.erase(0, debut);
            // No line end yet: 2048 bytes held would make at least 2049 with it, hence >= here and
            // > below.
            return tampon_.size() >= longueur_max_ligne ? invalide(ligne_trop_longue, erreur)
                                                        : Statut::Incomplete;
        }
        if (fin + 1 - debut > longueur_max_ligne) {
            return invalide(ligne_trop_longue, erreur);
        }
        std::size_t longueur = fin - debut;
        if (longueur > 0 && tampon_[debut + longueur - 1] == '\r') {
            --longueur;
        }
        bool derniere = false;
        // The view points into tampon_, so the line's text is copied before the buffer is erased
        // or cleared.
        const char* raison =
            ajouter_ligne(std::string_view(tampon_.data() + debut, longueur), derniere);
        debut = fin + 1;
        if (raison != nullptr) {
            return invalide(raison, erreur);
        }
        if (derniere) {
            // Bytes after this reply stay for the next call, and en_attente() reports them.
            tampon_.erase(0, debut);
            reponse = std::move(en_cours_);
            // A moved-from object has no guaranteed content: the next reply must start without
            // lines.
            en_cours_ = Reponse();
            return Statut::Complete;
        }
    }
}

} // namespace smtp
