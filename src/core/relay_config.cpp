// Where mail goes and how: the build-time defaults, the user's relay settings file
// (relais.conf, a GKeyFile read at each send), the CLIENTMAIL_RELAY and CLIENTMAIL_SENDER
// overrides, and the one choice of security that the conversation then follows.
#include "relay_config.h"
#include "affichage.h"
#include "analyse.h"
#include "glib_ptr.h"
#include "message.h"
#include "settings.h"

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

namespace smtp {

namespace {

constexpr guint16 port_smtp = 25;        // CLIENTMAIL_RELAY without a port, and securite = aucune
constexpr guint16 port_soumission = 587; // securite = starttls
constexpr guint16 port_tls = 465;        // securite = tls

// A settings file is a few lines: anything larger is not one, and is not read whole.
constexpr std::size_t taille_max_conf = std::size_t{64} * 1024;

// Quotes a value in a message so that nothing in it can hide or reorder what is read.
std::string citer(const std::string& valeur) {
    return "« " + affichage::texte_affichable(valeur, 200) + " »";
}

// Also refuses NUL: GLib's host-name functions read up to the first one.
bool utf8_valide(const std::string& texte) {
    return g_utf8_validate(texte.data(), static_cast<gssize>(texte.size()), nullptr);
}

bool est_ipv6(const std::string& texte) {
    Objet<GInetAddress> adresse(g_inet_address_new_from_string(texte.c_str()));
    return adresse && g_inet_address_get_family(adresse.get()) == G_SOCKET_FAMILY_IPV6;
}

bool nom_valide(std::string nom) {
    if (!nom.empty() && nom.back() == '.') {
        nom.pop_back(); // fully qualified form
    }
    if (nom.empty() || nom.size() > 253) {
        return false;
    }
    std::size_t debut = 0;
    while (true) {
        std::size_t fin = nom.find('.', debut);
        if (fin == std::string::npos) {
            fin = nom.size();
        }
        const std::string etiquette = nom.substr(debut, fin - debut);
        if (etiquette.empty() || etiquette.size() > 63 || etiquette.front() == '-' ||
            etiquette.back() == '-') {
            return false;
        }
        for (char c : etiquette) {
            if (!g_ascii_isalnum(c) && c != '-' && c != '_') {
                return false;
            }
        }
        if (fin == nom.size()) {
            return true;
        }
        debut = fin + 1;
    }
}

// Lower case, composed, without the final dot: two spellings of one name compare equal.
std::string forme_comparable(std::string nom) {
    if (!nom.empty() && nom.back() == '.') {
        nom.pop_back();
    }
    Chaine minuscules(g_utf8_strdown(nom.c_str(), -1));
    Chaine composee(g_utf8_normalize(minuscules.get(), -1, G_NORMALIZE_NFC));
    return composee ? composee.get() : std::string();
}

// The ASCII form of an internationalised name, which is what the resolver knows. IDNA also
// maps some characters to others ("¹" to "1", full-width letters to ASCII ones, invisible ones
// to nothing): the relay reached would not be the one typed, so such a name is refused.
bool forme_ascii(const std::string& texte, std::string& ascii, std::string& erreur) {
    Chaine converti(g_hostname_to_ascii(texte.c_str()));
    Chaine retour(converti ? g_hostname_to_unicode(converti.get()) : nullptr);
    if (!retour) {
        erreur = citer(texte) + " n'est pas un nom d'hôte valide";
        return false;
    }
    if (forme_comparable(retour.get()) != forme_comparable(texte)) {
        erreur = citer(texte) + " deviendrait " + citer(retour.get()) +
                 ", un autre nom que celui écrit ; si ce relais est le bon, écrivez " +
                 citer(retour.get());
        return false;
    }
    ascii = converti.get();
    return true;
}

// A host name, or an IPv4 address in dotted form.
bool analyser_hote(const std::string& texte, std::string& hote, std::string& erreur) {
    if (texte.empty()) {
        erreur = "le nom du relais est vide";
        return false;
    }
    if (!utf8_valide(texte)) {
        erreur = citer(texte) + " n'est pas du texte UTF-8 valide";
        return false;
    }
    if (texte.find_first_not_of("0123456789.") == std::string::npos) {
        if (!analyse::est_ipv4(texte)) {
            erreur = citer(texte) + " n'est pas une adresse IPv4";
            return false;
        }
        hote = texte;
        return true;
    }
    std::string ascii = texte;
    if (g_hostname_is_non_ascii(texte.c_str()) && !forme_ascii(texte, ascii, erreur)) {
        return false;
    }
    if (!nom_valide(ascii)) {
        erreur = citer(texte) + " n'est pas un nom d'hôte valide";
        return false;
    }
    hote = ascii;
    return true;
}

bool analyser_port(const std::string& texte, guint16& port, std::string& erreur) {
    std::uint64_t valeur = 0;
    if (!analyse::nombre(texte, 1, 65535, valeur)) {
        erreur = "le port " + citer(texte) + " n'est pas un nombre de 1 à 65535";
        return false;
    }
    port = static_cast<guint16>(valeur);
    return true;
}

// The sender is held to the same rule as at send time, so start-up tells what sending would.
bool boite_valide(const std::string& adresse, std::string& erreur) {
    std::string raison;
    if (mail::adresse_valide(adresse, raison))
        return true;
    erreur = citer(adresse) + " n'est pas une adresse e-mail valide";
    return false;
}

// A CLIENTMAIL_RELAY value as a whole: text, without white space or control characters.
bool valeur_de_relais_admise(const std::string& valeur, std::string& erreur) {
    if (valeur.empty()) {
        erreur = "la valeur est vide";
        return false;
    }
    if (!utf8_valide(valeur)) {
        erreur = "la valeur n'est pas du texte UTF-8 valide";
        return false;
    }
    for (unsigned char c : valeur) {
        if (c <= 0x20 || c == 0x7f) {
            erreur = "la valeur contient un espace ou un caractère de contrôle";
            return false;
        }
    }
    return true;
}

// A relay's host and port as written, before either is checked; `avec_port` tells whether a
// port was written.
struct RelaisEcrit {
    std::string hote;
    std::string port;
    bool avec_port = false;
};

// "[ipv6]" or "[ipv6]:port".
bool decouper_crochets(const std::string& valeur, RelaisEcrit& ecrit, std::string& erreur) {
    const auto fermant = valeur.find(']');
    if (fermant == std::string::npos) {
        erreur = "le crochet ouvrant n'est pas refermé";
        return false;
    }
    const std::string litteral = valeur.substr(1, fermant - 1);
    if (!est_ipv6(litteral)) {
        erreur = "entre crochets doit figurer une adresse IPv6, pas " + citer(litteral);
        return false;
    }
    const std::string reste = valeur.substr(fermant + 1);
    if (!reste.empty()) {
        if (reste.front() != ':') {
            erreur = "après l'adresse entre crochets, seul « :port » peut suivre";
            return false;
        }
        ecrit.avec_port = true;
        ecrit.port = reste.substr(1);
    }
    ecrit.hote = litteral;
    return true;
}

// "host" or "host:port", the host a name or an IPv4 address.
bool decouper_nom(const std::string& valeur, RelaisEcrit& ecrit, std::string& erreur) {
    if (valeur.find_first_of("[]") != std::string::npos) {
        erreur = "crochets mal placés (une adresse IPv6 s'écrit « [::1]:25 »)";
        return false;
    }
    const auto deux_points = valeur.find(':');
    if (deux_points != std::string::npos &&
        valeur.find(':', deux_points + 1) != std::string::npos) {
        // "2001:db8::25": is the last group a port? Brackets settle it.
        erreur = "une adresse IPv6 s'écrit entre crochets, par exemple « [::1]:25 »";
        return false;
    }
    if (deux_points != std::string::npos) {
        ecrit.avec_port = true;
        ecrit.port = valeur.substr(deux_points + 1);
    }
    return analyser_hote(valeur.substr(0, deux_points), ecrit.hote, erreur);
}

// A CLIENTMAIL_RELAY value; `avec_port` tells whether it named a port.
bool decouper_relais(const std::string& valeur, std::string& hote, guint16& port, bool& avec_port,
                     std::string& erreur) {
    avec_port = false;
    if (!valeur_de_relais_admise(valeur, erreur)) {
        return false;
    }
    RelaisEcrit ecrit;
    const bool decoupe = valeur.front() == '[' ? decouper_crochets(valeur, ecrit, erreur)
                                               : decouper_nom(valeur, ecrit, erreur);
    avec_port = ecrit.avec_port;
    if (!decoupe) {
        return false;
    }
    guint16 numero = port_smtp;
    if (ecrit.avec_port && !analyser_port(ecrit.port, numero, erreur)) {
        return false;
    }
    hote = ecrit.hote;
    port = numero;
    return true;
}

guint16 port_de(Securite s) {
    switch (s) {
    case Securite::StartTls:
        return port_soumission;
    case Securite::Tls:
        return port_tls;
    case Securite::Aucune:
    case Securite::Opportuniste:
        break;
    }
    return port_smtp;
}

// ---------------------------------------------------------------------------------------------
// The settings file.

struct Descripteur {
    int fd = -1;
    ~Descripteur() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

struct LibereCles {
    void operator()(GKeyFile* f) const { g_key_file_unref(f); }
};

enum class Ouverture { Ouvert, Absent, Refuse };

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

const char* const cles_connues[] = {"hote",
                                    "port",
                                    "securite",
                                    "utilisateur",
                                    "expediteur",
                                    "ca",
                                    "authentification",
                                    "oauth2_fournisseur",
                                    "oauth2_client_id",
                                    "oauth2_client_secret",
                                    // The receiving server, for the copy in Sent
                                    // (envoyes/reglages_copie.h reads them).
                                    "imap_hote",
                                    "imap_port",
                                    "imap_securite",
                                    "imap_utilisateur",
                                    "copie_envoyes"};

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

// What the file says, each value with the line it stands on.
struct Lue {
    std::string valeur;
    int ligne = 0;
};
using Lues = std::map<std::string, Lue>;
using Cles = std::unique_ptr<GKeyFile, LibereCles>;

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
                analyse::sans_blancs(std::string_view(texte).substr(debut, fin - debut)));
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
        return analyse::sans_blancs(std::string_view(contenu).substr(0, egal));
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
    " est refusée, car le mot de passe du relais ne s'écrit jamais dans un fichier : clientmail "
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
        return std::string("il manque le nom de la clé avant « = »");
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
            return "un nom de groupe s'écrit seul sur sa ligne entre crochets : « [relais] »";
        }
        return "groupe inconnu " + citer(contenu.substr(1, contenu.size() - 2)) +
               " (le seul groupe est « [relais] »)";
    }
    if (const auto cle = Lignes::cle_de(contenu)) {
        return refus_de_cle(*cle).value_or("la clé " + citer(*cle) +
                                           " précède le groupe « [relais] »");
    }
    return citer(contenu) + " n'est ni un groupe « [relais] », ni une ligne « clé = valeur », ni "
                            "un commentaire « # … »";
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
                    "groupe inconnu " + citer(groupe) + " (le seul groupe est « [relais] »)");
        }
    }
    if (const int seconde = lignes.groupe("relais", 1)) {
        retenir(faute, seconde,
                "le groupe « [relais] » figure déjà ligne " +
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
            refus = "la valeur de " + citer(cle) +
                    " est mal écrite (après « \\ » ne peuvent venir que s, n, t, r ou \\)";
        } else if ((lue.valeur = analyse::sans_blancs(valeur.get())).empty()) {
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

// What the file sets, checked.
struct Reglages {
    std::optional<std::string> hote;
    std::optional<guint16> port;
    std::optional<Securite> securite;
    int ligne_securite = 0;
    std::optional<std::string> utilisateur;
    std::optional<std::string> expediteur;
    std::optional<std::string> ca;
    std::optional<Authentification> authentification;
    int ligne_authentification = 0;
    std::string oauth2_fournisseur, oauth2_client_id, oauth2_client_secret;
};

bool analyser_securite(const std::string& texte, Securite& s, std::string& erreur) {
    Chaine minuscules(g_ascii_strdown(texte.c_str(), -1));
    const std::string mot = minuscules.get();
    if (mot == "starttls") {
        s = Securite::StartTls;
    } else if (mot == "tls") {
        s = Securite::Tls;
    } else if (mot == "aucune") {
        s = Securite::Aucune;
    } else {
        erreur = "securite " + citer(texte) + " inconnue (starttls, tls ou aucune)";
        return false;
    }
    return true;
}

// The relay's host in the file: a name, an IPv4 address, or an IPv6 one with or without
// brackets (the port has its own key).
bool analyser_hote_conf(const std::string& texte, std::string& hote, std::string& erreur) {
    std::string sans_crochets = texte;
    if (texte.size() > 2 && texte.front() == '[' && texte.back() == ']') {
        sans_crochets = texte.substr(1, texte.size() - 2);
    }
    if (est_ipv6(sans_crochets)) {
        hote = sans_crochets;
        return true;
    }
    if (texte.find(':') != std::string::npos) {
        erreur = citer(texte) + " n'est ni un nom d'hôte ni une adresse IPv6 (le port se donne "
                                "par la clé « port »)";
        return false;
    }
    return analyser_hote(texte, hote, erreur);
}

bool utilisateur_valide(const std::string& texte, std::string& erreur) {
    for (const gchar* p = texte.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        if (g_unichar_iscntrl(g_utf8_get_char(p))) {
            erreur = "l'utilisateur " + citer(texte) + " contient un caractère de contrôle";
            return false;
        }
    }
    return true;
}

// motdepasse (the relay password, the default) or oauth2 (a token from the provider's sign-in).
bool analyser_authentification(const std::string& texte, Authentification& a, std::string& erreur) {
    if (texte == "motdepasse") {
        a = Authentification::MotDePasse;
    } else if (texte == "oauth2") {
        a = Authentification::OAuth2;
    } else {
        erreur = "authentification " + citer(texte) + " inconnue (motdepasse ou oauth2)";
        return false;
    }
    return true;
}

// The OAuth 2.0 values: printable text, no control character.
bool valeur_oauth2_valide(const std::string& cle, const std::string& texte, std::string& erreur) {
    for (const gchar* p = texte.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        if (g_unichar_iscntrl(g_utf8_get_char(p))) {
            erreur = cle + " " + citer(texte) + " contient un caractère de contrôle";
            return false;
        }
    }
    return true;
}

// A certificate file named relative to the settings file's folder, or absolute.
bool analyser_ca(const std::string& texte, const std::string& chemin_conf, std::string& ca,
                 std::string& erreur) {
    Chaine dossier(g_path_get_dirname(chemin_conf.c_str()));
    Chaine chemin(g_path_is_absolute(texte.c_str())
                      ? g_strdup(texte.c_str())
                      : g_build_filename(dossier.get(), texte.c_str(), nullptr));
    Descripteur f;
    std::string raison;
    switch (ouvrir_ordinaire(chemin.get(), f, raison)) {
    case Ouverture::Ouvert:
        ca = chemin.get();
        return true;
    case Ouverture::Absent:
        raison = "il n'existe pas";
        break;
    case Ouverture::Refuse:
        break;
    }
    erreur = "le fichier de certificats " + citer(chemin.get()) + " : " + raison;
    return false;
}

// authentification and the oauth2_ keys.
bool verifier_oauth2_cle(const std::string& cle, const std::string& valeur, Reglages& r,
                         std::string& erreur) {
    if (cle == "authentification") {
        Authentification a = Authentification::MotDePasse;
        if (!analyser_authentification(valeur, a, erreur))
            return false;
        r.authentification = a;
    } else if (cle.rfind("oauth2_", 0) == 0) {
        if (!valeur_oauth2_valide(cle, valeur, erreur))
            return false;
        (cle == "oauth2_fournisseur" ? r.oauth2_fournisseur
         : cle == "oauth2_client_id" ? r.oauth2_client_id
                                     : r.oauth2_client_secret) = valeur;
    }
    return true;
}

bool verifier(const std::string& cle, const std::string& valeur, const std::string& chemin_conf,
              Reglages& r, std::string& erreur) {
    if (cle == "hote") {
        std::string hote;
        if (!analyser_hote_conf(valeur, hote, erreur))
            return false;
        r.hote = hote;
    } else if (cle == "port") {
        guint16 port = 0;
        if (!analyser_port(valeur, port, erreur))
            return false;
        r.port = port;
    } else if (cle == "securite") {
        Securite s = Securite::StartTls;
        if (!analyser_securite(valeur, s, erreur))
            return false;
        r.securite = s;
    } else if (cle == "utilisateur") {
        if (!utilisateur_valide(valeur, erreur))
            return false;
        r.utilisateur = valeur;
    } else if (cle == "expediteur") {
        if (!boite_valide(valeur, erreur))
            return false;
        r.expediteur = valeur;
    } else if (cle == "ca") {
        std::string ca;
        if (!analyser_ca(valeur, chemin_conf, ca, erreur))
            return false;
        r.ca = ca;
    } else {
        return verifier_oauth2_cle(cle, valeur, r, erreur);
    }
    return true;
}

// "Fichier de réglages du relais « … », ligne 3 : "
std::string lieu(const std::string& chemin, int ligne) {
    std::string texte = "Fichier de réglages du relais " + citer(chemin);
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

// Checks each value, in the keys' order, keeping those that hold; the first fault, if any.
std::optional<Faute> verifier_valeurs_lues(const Lues& lues, const std::string& chemin,
                                           Reglages& r) {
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

// Reads the settings file: all that holds goes to `r`, and the first fault to `erreur`
// (nothing for a missing file). Returns whether there is something at the file's place.
bool lire_reglages(const std::string& chemin, Reglages& r, Lues& lues, std::string& erreur) {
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
                          "« authentification = oauth2 » demande aussi la clé " + manque + ".";
    }
}

} // namespace

bool analyser_relais(const std::string& valeur, std::string& hote, guint16& port,
                     std::string& erreur) {
    bool avec_port = false;
    return decouper_relais(valeur, hote, port, avec_port, erreur);
}

bool verifier_valeur(const std::string& cle, const std::string& valeur,
                     const std::string& chemin_conf, std::string& erreur) {
    Reglages r;
    return verifier(cle, valeur, chemin_conf, r, erreur);
}

bool relais_local(const std::string& hote) {
    std::string nom = hote;
    if (!nom.empty() && nom.back() == '.') {
        nom.pop_back();
    }
    Chaine minuscules(g_ascii_strdown(nom.c_str(), -1));
    nom = minuscules.get();
    const std::string domaine = ".localhost";
    if (nom == "localhost" ||
        (nom.size() > domaine.size() &&
         nom.compare(nom.size() - domaine.size(), domaine.size(), domaine) == 0)) {
        return true;
    }
    Objet<GInetAddress> adresse(g_inet_address_new_from_string(hote.c_str()));
    return adresse && g_inet_address_get_is_loopback(adresse.get());
}

std::string chemin_reglages_relais() {
    Chaine chemin(g_build_filename(g_get_user_config_dir(), "clientmail", "relais.conf", nullptr));
    return chemin.get();
}

namespace {

// The build-time defaults.
Parametres parametres_construits(const std::string& chemin_conf) {
    static_assert(CLIENTMAIL_DEFAULT_RELAY_PORT >= 1 && CLIENTMAIL_DEFAULT_RELAY_PORT <= 65535,
                  "the relay port must be 1 to 65535");
    Parametres p;
    p.hote = CLIENTMAIL_DEFAULT_RELAY_HOST;
    p.port = static_cast<guint16>(CLIENTMAIL_DEFAULT_RELAY_PORT);
    p.expediteur = CLIENTMAIL_DEFAULT_SENDER;
    p.ehlo_ident = CLIENTMAIL_DEFAULT_EHLO_IDENT;
    p.delai_connexion_ms = static_cast<guint>(CLIENTMAIL_DEFAULT_CONNECT_TIMEOUT_S) * 1000u;
    p.delai_reponse_ms = static_cast<guint>(CLIENTMAIL_DEFAULT_REPLY_TIMEOUT_S) * 1000u;
    p.fichier_conf = chemin_conf;
    return p;
}

void appliquer_reglages(const Reglages& r, Parametres& p) {
    if (r.hote) {
        p.hote = *r.hote;
    }
    if (r.port) {
        p.port = *r.port;
    } else if (r.hote || r.securite) {
        p.port = 0; // the port of the security, once that is settled
    }
    p.expediteur = r.expediteur.value_or(p.expediteur);
    p.utilisateur = r.utilisateur.value_or("");
    p.fichier_ca = r.ca.value_or("");
    p.authentification = r.authentification.value_or(Authentification::MotDePasse);
    p.oauth2_fournisseur = r.oauth2_fournisseur;
    p.oauth2_client_id = r.oauth2_client_id;
    p.oauth2_client_secret = r.oauth2_client_secret;
    if (p.authentification == Authentification::OAuth2) {
        verifier_oauth2(p, r.ligne_authentification);
    }
}

// CLIENTMAIL_RELAY (or the trial relay's variable) names the relay, host and port; without a
// port, 25 as it always was, unless the file's security says otherwise.
void appliquer_variable_relais(const char* variable, const Reglages& r, Parametres& p) {
    const char* relais = g_getenv(variable);
    if (relais == nullptr) {
        return;
    }
    std::string hote;
    guint16 port = 0;
    bool avec_port = false;
    std::string erreur;
    if (!decouper_relais(relais, hote, port, avec_port, erreur)) {
        p.erreur_config = std::string("La variable ") + variable + " (" + citer(relais) +
                          ") est invalide : " + erreur + ".";
        return;
    }
    p.hote = hote;
    p.port = avec_port ? port : r.securite ? port_de(*r.securite) : port_smtp;
}

void choisir_securite(const Reglages& r, Parametres& p) {
    // Plain text is never a default, except to this machine, where a relay often offers no
    // STARTTLS and nothing crosses the network.
    p.securite =
        r.securite.value_or(relais_local(p.hote) ? Securite::Opportuniste : Securite::StartTls);
    if (p.port == 0) {
        p.port = port_de(p.securite);
    }
    if (p.securite == Securite::Aucune && !p.utilisateur.empty() && !relais_local(p.hote) &&
        p.erreur_config.empty()) {
        p.erreur_config = lieu(p.fichier_conf, r.ligne_securite) +
                          "« securite = aucune » avec un utilisateur enverrait le mot de passe "
                          "en clair au relais " +
                          citer(p.hote) + " ; choisissez starttls ou tls.";
    }
}

// The address typed in the quick configuration, when it is one: a person who typed their
// address expects mail to leave under it.
void expediteur_enregistre(const std::string& chemin_usr, Parametres& p) {
    const std::string adresse = reglages::adresse_enregistree(chemin_usr);
    std::string raison;
    if (!adresse.empty() && mail::adresse_valide(adresse, raison)) {
        p.expediteur = adresse;
    }
}

void choisir_expediteur(Parametres& p) {
    std::string erreur;
    if (const char* expediteur = g_getenv("CLIENTMAIL_SENDER")) {
        if (boite_valide(expediteur, erreur)) {
            p.expediteur = expediteur;
        } else if (p.erreur_config.empty()) {
            p.erreur_config = "La variable CLIENTMAIL_SENDER est invalide : " + erreur + ".";
        }
    } else if (!boite_valide(p.expediteur, erreur) && p.erreur_config.empty()) {
        p.erreur_config = "L'adresse de l'expéditeur est invalide : " + erreur + ".";
    }
}

} // namespace

Parametres charger_parametres(const std::string& chemin_conf, const std::string& chemin_usr) {
    Parametres p = parametres_construits(chemin_conf);
    Reglages r;
    Lues lues;
    const bool present = lire_reglages(chemin_conf, r, lues, p.erreur_config);
    p.relais_choisi = present || g_getenv("CLIENTMAIL_RELAY") != nullptr;
    // A faulty file stops every send: falling back to another relay, or to none of the
    // security it asks for, would be worse than not sending.
    if (!p.erreur_config.empty()) {
        return p;
    }
    appliquer_reglages(r, p);
    if (!r.expediteur) {
        expediteur_enregistre(chemin_usr, p);
    }
    // The trial relay yields to the file, and to the person's own choice of relay.
    if (!present && g_getenv("CLIENTMAIL_RELAY") == nullptr) {
        appliquer_variable_relais("CLIENTMAIL_RELAY_ESSAI", r, p);
    }
    appliquer_variable_relais("CLIENTMAIL_RELAY", r, p);
    choisir_securite(r, p);
    choisir_expediteur(p);
    if (!analyse::est_ipv4(p.ehlo_ident) && p.erreur_config.empty()) {
        p.erreur_config =
            "L'identité de salutation " + citer(p.ehlo_ident) + " n'est pas une adresse IPv4.";
    }
    return p;
}

Parametres parametres_depuis_environnement() {
    return charger_parametres(chemin_reglages_relais());
}

} // namespace smtp

// ---------------------------------------------------------------------------------------------
// The relay dialog's side.

namespace smtp {

namespace {

const char* nom_du_champ(ChampRelais champ) {
    switch (champ) {
    case ChampRelais::Expediteur:
        return "Votre adresse e-mail";
    case ChampRelais::Hote:
        return "Serveur";
    case ChampRelais::Port:
        return "Port";
    case ChampRelais::Securite:
        return "Sécurité";
    case ChampRelais::Utilisateur:
        return "Identifiant";
    case ChampRelais::Aucun:
        break;
    }
    return "";
}

const char* mot_de_securite(Securite s) {
    switch (s) {
    case Securite::StartTls:
        return "starttls";
    case Securite::Tls:
        return "tls";
    case Securite::Aucune:
    case Securite::Opportuniste:
        break;
    }
    return "aucune";
}

// Fills the dialog's values with what held of the file: its own spelling for the texts.
ValeursRelais valeurs_lues(const Reglages& r, const Lues& lues) {
    ValeursRelais v;
    auto texte = [&lues](const char* cle) {
        const auto lue = lues.find(cle);
        return lue == lues.end() ? std::string() : lue->second.valeur;
    };
    v.expediteur = r.expediteur ? texte("expediteur") : "";
    v.hote = r.hote ? texte("hote") : "";
    v.port = r.port ? std::to_string(*r.port) : "";
    v.securite = r.securite;
    v.utilisateur = r.utilisateur ? texte("utilisateur") : "";
    if (r.authentification == Authentification::OAuth2) {
        v.oauth2_fournisseur = r.oauth2_fournisseur;
    }
    return v;
}

bool refuser(ChampRelais champ, const std::string& raison, ChampRelais& fautif,
             std::string& texte) {
    fautif = champ;
    texte = std::string(nom_du_champ(champ)) + " : " + raison + ".";
    return false;
}

// The text of the new file: the old one's, comments and other keys kept, with the dialog's
// values in place of its own.
std::string texte_du_fichier(GKeyFile* cles, const ValeursRelais& v) {
    auto poser = [cles](const char* cle, const std::string& valeur) {
        const std::string propre = analyse::sans_blancs(valeur);
        if (propre.empty()) {
            g_key_file_remove_key(cles, "relais", cle, nullptr);
        } else {
            g_key_file_set_string(cles, "relais", cle, propre.c_str());
        }
    };
    poser("hote", v.hote);
    poser("port", v.port);
    poser("securite", v.securite ? mot_de_securite(*v.securite) : "");
    poser("utilisateur", v.utilisateur);
    poser("expediteur", v.expediteur);
    poser("authentification", v.oauth2_fournisseur.empty() ? "" : "oauth2");
    poser("oauth2_fournisseur", v.oauth2_fournisseur);
    gsize taille = 0;
    Chaine texte(g_key_file_to_data(cles, &taille, nullptr));
    return std::string(texte.get(), taille);
}

bool ecrire_fichier(const std::string& chemin, const std::string& texte, std::string& erreur) {
    GError* e = nullptr;
    if (g_file_set_contents_full(chemin.c_str(), texte.data(), static_cast<gssize>(texte.size()),
                                 static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                    G_FILE_SET_CONTENTS_DURABLE),
                                 0600, &e)) {
        return true;
    }
    const Erreur garde(e);
    erreur = garde->message;
    return false;
}

// A copy of a file that cannot be read, before it is replaced: relais.conf.bak. Nothing to
// copy when it is not a regular file.
bool garder_copie(const std::string& chemin, std::string& erreur) {
    struct stat etat {};
    if (stat(chemin.c_str(), &etat) != 0 || !S_ISREG(etat.st_mode)) {
        return true;
    }
    gchar* octets = nullptr;
    gsize taille = 0;
    GError* e = nullptr;
    if (!g_file_get_contents(chemin.c_str(), &octets, &taille, &e)) {
        const Erreur garde(e);
        erreur = garde->message;
        return false;
    }
    const Chaine garde_octets(octets);
    return ecrire_fichier(chemin + ".bak", std::string(octets, taille), erreur);
}

} // namespace

Securite securite_effective(const ValeursRelais& valeurs) {
    if (valeurs.securite) {
        return *valeurs.securite;
    }
    const std::string hote = analyse::sans_blancs(valeurs.hote);
    return relais_local(hote.empty() ? std::string(CLIENTMAIL_DEFAULT_RELAY_HOST) : hote)
               ? Securite::Opportuniste
               : Securite::StartTls;
}

LectureRelais lire_relais(const std::string& chemin) {
    LectureRelais lecture;
    Reglages r;
    Lues lues;
    lecture.existe = lire_reglages(chemin, r, lues, lecture.erreur);
    lecture.valeurs = valeurs_lues(r, lues);
    lecture.oauth2_client_id = r.oauth2_client_id;
    if (lecture.erreur.empty() && r.securite == Securite::Aucune && r.utilisateur &&
        !relais_local(r.hote.value_or(CLIENTMAIL_DEFAULT_RELAY_HOST))) {
        lecture.erreur = lieu(chemin, r.ligne_securite) +
                         "« securite = aucune » avec un utilisateur enverrait le mot de passe en "
                         "clair au relais " +
                         citer(r.hote.value_or(CLIENTMAIL_DEFAULT_RELAY_HOST)) +
                         " ; choisissez starttls ou tls.";
    }
    return lecture;
}

bool verifier_valeurs(const ValeursRelais& v, ChampRelais& champ, std::string& raison) {
    champ = ChampRelais::Aucun;
    std::string erreur;
    const std::string expediteur = analyse::sans_blancs(v.expediteur);
    const std::string hote = analyse::sans_blancs(v.hote);
    const std::string port = analyse::sans_blancs(v.port);
    const std::string utilisateur = analyse::sans_blancs(v.utilisateur);
    std::string forme;
    guint16 numero = 0;
    if (!expediteur.empty() && !boite_valide(expediteur, erreur)) {
        return refuser(ChampRelais::Expediteur, erreur, champ, raison);
    }
    if (!hote.empty() && !analyser_hote_conf(hote, forme, erreur)) {
        return refuser(ChampRelais::Hote, erreur, champ, raison);
    }
    if (!port.empty() && !analyser_port(port, numero, erreur)) {
        return refuser(ChampRelais::Port, erreur, champ, raison);
    }
    if (v.securite == Securite::Opportuniste) {
        return refuser(ChampRelais::Securite, "choisissez STARTTLS, TLS ou Aucune", champ, raison);
    }
    if (!utilisateur_valide(utilisateur, erreur)) {
        return refuser(ChampRelais::Utilisateur, erreur, champ, raison);
    }
    if (!v.oauth2_fournisseur.empty() && utilisateur.empty()) {
        return refuser(ChampRelais::Utilisateur,
                       "indiquez l'adresse du compte qui se connecte avec OAuth 2.0", champ,
                       raison);
    }
    const std::string relais = hote.empty() ? std::string(CLIENTMAIL_DEFAULT_RELAY_HOST) : hote;
    if (v.securite == Securite::Aucune && !utilisateur.empty() && !relais_local(relais)) {
        return refuser(ChampRelais::Securite,
                       "« Aucune » avec un identifiant enverrait le mot de passe en clair au "
                       "serveur " +
                           citer(relais) + " ; choisissez STARTTLS ou TLS",
                       champ, raison);
    }
    return true;
}

bool enregistrer_relais(const std::string& chemin, const ValeursRelais& valeurs,
                        std::string& erreur) {
    ChampRelais champ = ChampRelais::Aucun;
    if (!verifier_valeurs(valeurs, champ, erreur)) {
        return false;
    }
    Cles cles(g_key_file_new());
    const LectureRelais lecture = lire_relais(chemin);
    std::string raison;
    if (lecture.existe && lecture.erreur.empty()) {
        // Read again as it stands, comments and all, to change only the dialog's keys.
        std::string texte;
        lire_fichier(chemin, texte, raison);
        g_key_file_load_from_data(
            cles.get(), texte.data(), texte.size(),
            static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
            nullptr);
    } else if (lecture.existe) {
        if (!garder_copie(chemin, raison)) {
            erreur = "Le fichier de réglages " + citer(chemin) +
                     " ne peut pas être lu, et sa copie n'a pas pu être gardée : " + raison + ".";
            return false;
        }
        Reglages r;
        Lues lues;
        std::string ignoree;
        lire_reglages(chemin, r, lues, ignoree);
        if (r.ca) {
            g_key_file_set_string(cles.get(), "relais", "ca", lues.at("ca").valeur.c_str());
        }
    }
    Chaine dossier(g_path_get_dirname(chemin.c_str()));
    if (g_mkdir_with_parents(dossier.get(), 0700) != 0) {
        erreur = "Le dossier " + citer(dossier.get()) +
                 " ne peut pas être créé : " + g_strerror(errno) + ".";
        return false;
    }
    if (!ecrire_fichier(chemin, texte_du_fichier(cles.get(), valeurs), raison)) {
        erreur =
            "Le fichier de réglages " + citer(chemin) + " n'a pas pu être écrit : " + raison + ".";
        return false;
    }
    return true;
}

} // namespace smtp
