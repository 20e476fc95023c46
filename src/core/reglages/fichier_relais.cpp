// relais.conf read as a whole: opened without blocking (a FIFO or a device in its place is
// refused), bounded in size, its groups and keys read by GKeyFile and placed on their lines,
// each value checked; the first fault named with its line.
#include "reglages/lecture_relais.h"
#include "outils/affichage.h"
#include "outils/glib_ptr.h"
#include "outils/texte.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace reglages {

namespace {

// A settings file is a few lines: anything larger is not one, and is not read whole.
constexpr std::size_t taille_max_conf = std::size_t{64} * 1024;

// ---------------------------------------------------------------------------------------------
// The settings file.

} // namespace

// Opens a file to read only when it is a regular one (a link to one is fine). O_NONBLOCK: a
// named pipe or a device put in its place must not hold the window.
Ouverture ouvrir_ordinaire(const std::string& chemin, Descripteur& f, std::string& erreur) {
    f.fd = open(chemin.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f.fd < 0) {
        const int code = errno;
        struct stat lien {};
        if (code == ENOENT && lstat(chemin.c_str(), &lien) != 0) {
            return Ouverture::Absent;
        }
        erreur = code == ENOENT ? std::string("c'est un lien vers un fichier qui n'existe pas")
                                : std::string("impossible de l'ouvrir (") + g_strerror(code) + ")";
        return Ouverture::Refuse;
    }
    struct stat etat {};
    if (fstat(f.fd, &etat) != 0) {
        erreur = std::string("impossible de l'examiner (") + g_strerror(errno) + ")";
        return Ouverture::Refuse;
    }
    if (S_ISREG(etat.st_mode)) {
        return Ouverture::Ouvert;
    }
    if (S_ISDIR(etat.st_mode)) {
        erreur = "c'est un dossier, pas un fichier";
    } else if (S_ISFIFO(etat.st_mode)) {
        erreur = "c'est un tube nommé, pas un fichier ordinaire";
    } else if (S_ISCHR(etat.st_mode) || S_ISBLK(etat.st_mode)) {
        erreur = "c'est un périphérique, pas un fichier ordinaire";
    } else {
        erreur = "ce n'est pas un fichier ordinaire";
    }
    return Ouverture::Refuse;
}

namespace {

bool lire_tout(const Descripteur& f, std::string& texte, std::string& erreur) {
    texte.assign(taille_max_conf + 1, '\0');
    std::size_t lus = 0;
    while (lus < texte.size()) {
        const ssize_t n = read(f.fd, &texte[lus], texte.size() - lus);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            erreur = std::string("impossible de le lire (") + g_strerror(errno) + ")";
            return false;
        }
        if (n == 0) {
            break;
        }
        lus += static_cast<std::size_t>(n);
    }
    if (lus > taille_max_conf) {
        erreur = "il dépasse 64 Kio, ce n'est pas un fichier de réglages";
        return false;
    }
    texte.resize(lus);
    return true;
}

const char* const cles_connues[] = {
    "hote", "port", "securite", "utilisateur", "expediteur", "ca", "authentification",
    "oauth2_fournisseur", "oauth2_client_id", "oauth2_client_secret",
    // The receiving server, for the copy in Sent
    // (envoyes/reglages_copie.h reads them).
    "imap_hote", "imap_port", "imap_securite", "imap_utilisateur", "copie_envoyes"};

bool cle_connue(const std::string& cle) {
    for (const char* connue : cles_connues) {
        if (cle == connue) {
            return true;
        }
    }
    return false;
}

// The names someone may give a password, so that none ends up stored under another spelling.
bool cle_de_mot_de_passe(const std::string& cle) {
    static const char* const noms[] = {"motdepasse", "mot_de_passe", "mot-de-passe", "mot de passe",
                                       "mdp",        "password",     "passwd",       "pass"};
    const std::string sans_langue = cle.substr(0, cle.find('[')); // "motdepasse[fr]" too
    Chaine minuscules(g_ascii_strdown(sans_langue.c_str(), -1));
    for (const char* nom : noms) {
        if (g_strcmp0(minuscules.get(), nom) == 0) {
            return true;
        }
    }
    return false;
}

struct LibereChaines {
    void operator()(gchar** v) const { g_strfreev(v); }
};
using Chaines = std::unique_ptr<gchar*, LibereChaines>;

// The file's lines, to say where a group or a key that GKeyFile read stands: GKeyFile tells
// no line numbers.
class Lignes {
  public:
    explicit Lignes(const std::string& texte) {
        std::size_t debut = 0;
        while (debut <= texte.size()) {
            const std::size_t fin = std::min(texte.find('\n', debut), texte.size());
            contenus_.push_back(
                outils::sans_blancs(std::string_view(texte).substr(debut, fin - debut)));
            fins_.push_back(fin);
            debut = fin + 1;
        }
    }
    int nombre() const { return static_cast<int>(contenus_.size()); }
    // Line `ligne` (from 1) without the white space at either end.
    const std::string& contenu(int ligne) const {
        return contenus_[static_cast<std::size_t>(ligne - 1)];
    }
    // Where the text of the first `lignes` lines ends, their last line end included.
    std::size_t fin(int lignes) const { return fins_[static_cast<std::size_t>(lignes - 1)] + 1; }

    // The line of the `rang`-th (from 0) "[nom]"; 0 when there is none.
    int groupe(const std::string& nom, int rang = 0) const {
        return chercher([&](const std::string& c) { return c == "[" + nom + "]"; }, rang);
    }
    // The line of the `rang`-th (from 0) "nom = …"; 0 when there is none.
    int cle(const std::string& nom, int rang = 0) const {
        return chercher([&](const std::string& c) { return cle_de(c) == nom; }, rang);
    }

    // The key of a line "clé = valeur" (a comment or a group has none).
    static std::optional<std::string> cle_de(const std::string& contenu) {
        const auto egal = contenu.find('=');
        if (contenu.empty() || contenu.front() == '#' || contenu.front() == '[' ||
            egal == std::string::npos) {
            return std::nullopt;
        }
        return outils::sans_blancs(std::string_view(contenu).substr(0, egal));
    }

  private:
    template <typename Critere> int chercher(Critere critere, int rang) const {
        for (std::size_t i = 0; i < contenus_.size(); ++i) {
            if (critere(contenus_[i]) && rang-- == 0) {
                return static_cast<int>(i) + 1;
            }
        }
        return 0;
    }
    std::vector<std::string> contenus_;
    std::vector<std::size_t> fins_;
};

bool charger_cles(const char* texte, std::size_t taille, Cles& cles) {
    // Translations kept: "hote[fr]" is then a key of its own, which is refused.
    cles.reset(g_key_file_new());
    return g_key_file_load_from_data(
        cles.get(), texte, taille,
        static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
        nullptr);
}

// The first line GKeyFile refuses, in a file it does not read: the shortest start of the file
// that it refuses ends with that line.
int ligne_refusee(const std::string& texte, const Lignes& lignes) {
    int lues = 0;                   // these first lines are read
    int refusees = lignes.nombre(); // these are not
    while (refusees - lues > 1) {
        const int milieu = lues + (refusees - lues) / 2;
        Cles essai;
        if (charger_cles(texte.data(), std::min(lignes.fin(milieu), texte.size()), essai)) {
            lues = milieu;
        } else {
            refusees = milieu;
        }
    }
    return refusees;
}

const char* const refus_mot_de_passe =
    " est refusée, car le mot de passe du serveur d'envoi ne s'écrit jamais dans un fichier : "
    "clientmail "
    "le demande au premier envoi et le garde dans le trousseau du bureau. Retirez cette ligne";
const char* const liste_des_cles =
    " (les clés sont hote, port, securite, utilisateur, expediteur, ca, authentification, "
    "oauth2_fournisseur, oauth2_client_id, oauth2_client_secret, imap_hote, imap_port, "
    "imap_securite, imap_utilisateur et copie_envoyes)";

// What is wrong with a key that GKeyFile read, or with the line of one that it refused.
std::optional<std::string> refus_de_cle(const std::string& cle) {
    if (cle_de_mot_de_passe(cle)) {
        return "la clé " + citer(cle) + refus_mot_de_passe;
    }
    if (cle.empty()) {
        return std::string("il manque le nom de la clé avant «\u00a0=\u00a0»");
    }
    if (!cle_connue(cle)) {
        return "clé inconnue " + citer(cle) + liste_des_cles;
    }
    return std::nullopt;
}

// Why GKeyFile refused this line.
std::string refus_de_ligne(const std::string& contenu) {
    if (contenu.empty() || contenu == "[relais]") { // a stray CR at the end, say
        return "il n'est pas au format attendu d'un fichier de réglages";
    }
    if (contenu.front() == '[') {
        if (contenu.find(']') != contenu.size() - 1) {
            return "un nom de groupe s'écrit seul sur sa ligne entre crochets : "
                   "«\u00a0[relais]\u00a0»";
        }
        return "groupe inconnu " + citer(contenu.substr(1, contenu.size() - 2)) +
               " (le seul groupe est «\u00a0[relais]\u00a0»)";
    }
    if (const auto cle = Lignes::cle_de(contenu)) {
        return refus_de_cle(*cle).value_or("la clé " + citer(*cle) +
                                           " précède le groupe «\u00a0[relais]\u00a0»");
    }
    return citer(contenu) + " n'est ni un groupe «\u00a0[relais]\u00a0», ni une ligne «\u00a0clé = "
                            "valeur\u00a0», ni "
                            "un commentaire «\u00a0# …\u00a0»";
}

// A fault of the file, and the line it stands on (0: the whole file).
struct Faute {
    int ligne = 0;
    std::string raison;
};

// Of two faults, the one that comes first in the file.
void retenir(std::optional<Faute>& premiere, int ligne, std::string raison) {
    if (!premiere || ligne < premiere->ligne) {
        premiere = Faute{ligne, std::move(raison)};
    }
}

// The one group "[relais]", once.
void verifier_groupes(GKeyFile* cles, const Lignes& lignes, std::optional<Faute>& faute) {
    gsize n = 0;
    Chaines groupes(g_key_file_get_groups(cles, &n));
    for (gsize i = 0; i < n; ++i) {
        const std::string groupe = groupes.get()[i];
        if (groupe != "relais") {
            retenir(faute, lignes.groupe(groupe),
                    "groupe inconnu " + citer(groupe) +
                        " (le seul groupe est «\u00a0[relais]\u00a0»)");
        }
    }
    if (const int seconde = lignes.groupe("relais", 1)) {
        retenir(faute, seconde,
                "le groupe «\u00a0[relais]\u00a0» figure déjà ligne " +
                    std::to_string(lignes.groupe("relais")));
    }
}

// Known keys, each once, with their lines.
void situer_cles(GKeyFile* cles, const Lignes& lignes, Lues& lues, std::optional<Faute>& faute) {
    gsize n = 0;
    Chaines noms(g_key_file_get_keys(cles, "relais", &n, nullptr));
    std::map<std::string, int> vues; // a key read twice is listed twice
    for (gsize i = 0; i < n; ++i) {
        const std::string cle = noms.get()[i];
        const int rang = vues[cle]++;
        const int ligne = lignes.cle(cle, rang);
        if (auto refus = refus_de_cle(cle)) {
            retenir(faute, ligne, std::move(*refus));
        } else if (rang > 0) {
            retenir(faute, ligne,
                    "la clé " + citer(cle) + " figure déjà ligne " +
                        std::to_string(lues[cle].ligne));
        } else {
            lues[cle].ligne = ligne;
        }
    }
}

// The values, read by GKeyFile (which undoes its escapes "\s", "\t"…) and trimmed.
void lire_valeurs(GKeyFile* cles, Lues& lues, std::optional<Faute>& faute) {
    for (auto it = lues.begin(); it != lues.end();) {
        auto& [cle, lue] = *it;
        GError* e = nullptr;
        Chaine valeur(g_key_file_get_string(cles, "relais", cle.c_str(), &e));
        Erreur garde(e);
        std::optional<std::string> refus;
        if (garde || !valeur) { // an unknown escape leaves a value *and* an error
            refus =
                "la valeur de " + citer(cle) +
                " est mal écrite (après «\u00a0\\\u00a0» ne peuvent venir que s, n, t, r ou \\)";
        } else if ((lue.valeur = outils::sans_blancs(valeur.get())).empty()) {
            refus = "la clé " + citer(cle) +
                    " n'a pas de valeur (retirez la ligne pour garder la valeur par défaut)";
        }
        if (!refus) {
            ++it;
            continue;
        }
        if (!faute) { // the first key in order, as the values are told one by one
            faute = Faute{lue.ligne, std::move(*refus)};
        }
        it = lues.erase(it);
    }
}

// The file's text read by GKeyFile: each known key with its value and line, for all that
// holds; the first fault, if any (0: the whole file).
std::optional<Faute> lire_texte(const std::string& texte, Lues& lues) {
    // Bytes that are not UTF-8 are told first; the lines before them are still read.
    std::optional<Faute> octets;
    std::string_view lisible(texte);
    const gchar* mauvais = nullptr;
    if (!g_utf8_validate(texte.data(), static_cast<gssize>(texte.size()), &mauvais)) {
        octets = Faute{1 + static_cast<int>(std::count(texte.data(), mauvais, '\n')),
                       "le texte n'est pas de l'UTF-8 valide (ou contient un octet nul)"};
        const std::size_t debut_ligne =
            std::string_view(texte.data(), mauvais - texte.data()).rfind('\n');
        lisible = lisible.substr(0, debut_ligne == std::string_view::npos ? 0 : debut_ligne + 1);
    }
    // What GKeyFile reads: the whole text, or the lines before the first it refuses.
    const std::string utile(lisible);
    const Lignes lignes(utile);
    std::optional<Faute> faute;
    Cles cles;
    if (!charger_cles(utile.data(), utile.size(), cles)) {
        const int refusee = ligne_refusee(utile, lignes);
        retenir(faute, refusee, refus_de_ligne(lignes.contenu(refusee)));
        const std::size_t lu = refusee > 1 ? lignes.fin(refusee - 1) : 0;
        charger_cles(utile.data(), lu, cles);
    }
    verifier_groupes(cles.get(), lignes, faute);
    situer_cles(cles.get(), lignes, lues, faute);
    std::optional<Faute> valeurs;
    lire_valeurs(cles.get(), lues, valeurs);
    if (octets) {
        return octets;
    }
    return faute ? faute : valeurs;
}

} // namespace

// "Fichier de réglages du serveur d'envoi «\u00a0…\u00a0», ligne 3 : "
std::string lieu(const std::string& chemin, int ligne) {
    std::string texte = "Fichier de réglages du serveur d'envoi " + citer(chemin);
    if (ligne > 0) {
        texte += ", ligne " + std::to_string(ligne);
    }
    return texte + " : ";
}

// The settings file's text. A missing file is Absent; a fault of the file as a whole is told
// in `erreur`.
Ouverture lire_fichier(const std::string& chemin, std::string& texte, std::string& erreur) {
    Descripteur f;
    std::string raison;
    const Ouverture ouverture = ouvrir_ordinaire(chemin, f, raison);
    if (ouverture == Ouverture::Ouvert && !lire_tout(f, texte, raison)) {
        erreur = lieu(chemin, 0) + raison + ".";
        return Ouverture::Refuse;
    }
    if (ouverture == Ouverture::Refuse) {
        erreur = lieu(chemin, 0) + raison + ".";
    }
    return ouverture;
}

namespace {

// Checks each value, in the keys' order, keeping those that hold; the first fault, if any.
std::optional<Faute> verifier_valeurs_lues(const Lues& lues, const std::string& chemin,
                                           ReglagesLus& r) {
    std::optional<Faute> faute;
    for (const auto& [cle, lue] : lues) {
        std::string raison;
        if (!verifier(cle, lue.valeur, chemin, r, raison) && !faute) {
            faute = Faute{lue.ligne, "valeur de " + citer(cle) + " refusée : " + raison};
        }
    }
    if (r.securite) {
        r.ligne_securite = lues.at("securite").ligne;
    }
    return faute;
}

} // namespace

// Reads the settings file: all that holds goes to `r`, and the first fault to `erreur`
// (nothing for a missing file). Returns whether there is something at the file's place.
bool lire_reglages(const std::string& chemin, ReglagesLus& r, Lues& lues, std::string& erreur) {
    std::string texte;
    switch (lire_fichier(chemin, texte, erreur)) {
    case Ouverture::Absent:
        return false;
    case Ouverture::Refuse:
        return true;
    case Ouverture::Ouvert:
        break;
    }
    std::optional<Faute> faute = lire_texte(texte, lues);
    std::optional<Faute> valeur = verifier_valeurs_lues(lues, chemin, r);
    if (!faute) {
        faute = std::move(valeur);
    }
    if (faute) {
        erreur = lieu(chemin, faute->ligne) + faute->raison + ".";
    }
    if (r.authentification) {
        r.ligne_authentification = lues["authentification"].ligne;
    }
    return true;
}

// An OAuth 2.0 account needs its login and its provider (whose entry may give the client).
void verifier_oauth2(Parametres& p, int ligne) {
    const char* manque = p.utilisateur.empty()          ? "utilisateur (l'adresse du compte)"
                         : p.oauth2_fournisseur.empty() ? "oauth2_fournisseur"
                                                        : nullptr;
    if (manque != nullptr && p.erreur_config.empty()) {
        p.erreur_config = lieu(p.fichier_conf, ligne) +
                          "«\u00a0authentification = oauth2\u00a0» demande aussi la clé " + manque +
                          ".";
    }
}

} // namespace reglages
