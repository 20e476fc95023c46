// The providers files read: each group's domains, servers, submission settings and OAuth 2.0
// part, and the small readings of names, ports and security the lookup shares.
#include "fournisseurs/table.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "outils/affichage.h"
#include "outils/glib_ptr.h"
#include "outils/texte.h"
#include "sasl/mecanismes_oauth.h"

namespace fournisseurs {

namespace {

// Turns key files into provider entries, one per group. Table::lire() loads each file and passes
// every group through lire_envoi(), lire_serveurs() and lire_oauth(), which fill the same
// Fournisseur independently of one another: a group unfit for sending or for OAuth still enters
// the table, with `envoi` false or `oauth` unset. The public readers of names, security words and
// ports report failure by their return value and leave their output untouched, so callers can set
// a default first.
struct LibereCles {
    void operator()(GKeyFile* f) const { g_key_file_unref(f); }
};
using Cles = std::unique_ptr<GKeyFile, LibereCles>;

// g_strfreev() releases the strings as well as the array holding them, so a Liste owns both.
struct LibereListe {
    void operator()(gchar** l) const { g_strfreev(l); }
};
using Liste = std::unique_ptr<gchar*, LibereListe>;

// A missing key and an empty one both give "", so a caller that must tell them apart asks
// g_key_file_has_key() first.
std::string valeur(GKeyFile* f, const char* groupe, const char* cle) {
    Chaine v(g_key_file_get_string(f, groupe, cle, nullptr));
    return v ? g_strstrip(v.get()) : std::string();
}

// The items of a list key, trimmed, empty ones left out.
std::vector<std::string> liste(GKeyFile* f, const char* groupe, const char* cle) {
    std::vector<std::string> r;
    Liste l(g_key_file_get_string_list(f, groupe, cle, nullptr, nullptr));
    for (gchar** t = l.get(); t && *t; ++t) {
        // g_strstrip() trims inside the string's own allocation and returns the same pointer, so
        // the array can still be freed as usual.
        if (*g_strstrip(*t) != '\0') {
            r.emplace_back(*t);
        }
    }
    return r;
}

bool finit_par(const std::string& texte, const char* fin) {
    // The length is checked first: with a text shorter than the ending, the unsigned subtraction
    // would wrap around.
    const std::size_t n = std::strlen(fin);
    return texte.size() >= n && texte.compare(texte.size() - n, n, fin) == 0;
}

// hote, autres_hotes, and any key naming servers of another protocol (imap_hote…).
bool cle_de_serveurs(const std::string& cle) {
    // "hote" needs its own test because it lacks the underscore; "imap_hote" and "autres_hotes"
    // match by their endings.
    return cle == "hote" || finit_par(cle, "_hote") || finit_par(cle, "_hotes");
}

// Every key kept, and the servers of those that name some.
void lire_serveurs(GKeyFile* cles, const char* groupe, Fournisseur& f) {
    Liste noms(g_key_file_get_keys(cles, groupe, nullptr, nullptr));
    for (gchar** c = noms.get(); c && *c; ++c) {
        Chaine v(g_key_file_get_string(cles, groupe, *c, nullptr));
        if (v) {
            // Kept without the trimming valeur() does, and for keys this reader does not know too:
            // the copy's settings look up their imap_ keys here.
            f.valeurs[*c] = v.get();
        }
        if (!cle_de_serveurs(*c)) {
            continue;
        }
        for (const std::string& h : liste(cles, groupe, *c)) {
            // Names are compared in the form nom_dns() gives, so a server named by several keys is
            // listed once; one that is invalid or has no such form is dropped.
            const std::string dns = hote_valide(h) ? outils::nom_dns(h) : std::string();
            if (!dns.empty() &&
                std::find(f.serveurs.begin(), f.serveurs.end(), dns) == f.serveurs.end()) {
                f.serveurs.push_back(dns);
            }
        }
    }
}

void lire_envoi(GKeyFile* cles, const char* groupe, Fournisseur& f) {
    for (const std::string& d : liste(cles, groupe, "domaines")) {
        f.domaines.push_back(minuscules(d));
    }
    const std::string hote = valeur(cles, groupe, "hote");
    const std::string securite = valeur(cles, groupe, "securite");
    const bool securite_lue = lire_securite(securite, f.securite);
    // The order matters: the security picks the default port, then a readable "port" replaces it.
    // With "starttls", no port key gives 587 and "2525" gives 2525; "0" leaves 587 but makes
    // port_lu false.
    f.port = port_par_defaut(f.securite);
    const bool port_lu = !g_key_file_has_key(cles, groupe, "port", nullptr) ||
                         lire_port(valeur(cles, groupe, "port"), f.port);
    for (const std::string& h : liste(cles, groupe, "autres_hotes")) {
        if (hote_valide(minuscules(h))) {
            f.autres_hotes.push_back(minuscules(h));
        }
    }
    if (hote_valide(hote)) {
        f.hote = minuscules(hote);
    }
    // A missing "securite" disqualifies the group as an unknown word does, whereas a missing
    // "port" is accepted.
    f.envoi = !f.domaines.empty() && !f.hote.empty() && securite_lue && port_lu;
    f.identifiant_partie_locale =
        minuscules(valeur(cles, groupe, "identifiant")) == "partie-locale";
    for (const std::string& mode : liste(cles, groupe, "authentification")) {
        const std::string m = minuscules(mode);
        // Accumulated with |= since a group may list several modes; unknown words are ignored.
        f.authentification.mot_de_passe |= m == "mot-de-passe";
        f.authentification.mot_de_passe_application |= m == "mot-de-passe-application";
        f.authentification.oauth2 |= m == "oauth2";
    }
}

bool en_https(const std::string& adresse) {
    return g_ascii_strncasecmp(adresse.c_str(), "https://", 8) == 0 && adresse.size() > 8 &&
           g_utf8_validate(adresse.c_str(), -1, nullptr) &&
           adresse.find_first_of(" \t\r\n") == std::string::npos;
}

// Why the OAuth values cannot be used; "" when they can.
std::string defaut(const Oauth& o) {
    // The device address is optional, and checked only when given.
    if (!en_https(o.autorisation) || !en_https(o.jeton) ||
        (!o.appareil.empty() && !en_https(o.appareil))) {
        return "ses adresses oauth2_autorisation, oauth2_jeton et oauth2_appareil doivent être "
               "en https://";
    }
    if (o.portee.empty()) {
        return "il manque oauth2_portee";
    }
    if (!sasl::mecanisme_a_jeton(o.mecanisme)) {
        return "oauth2_mecanisme " + outils::citer(o.mecanisme, 40) +
               " n'est ni XOAUTH2 ni OAUTHBEARER";
    }
    return std::string();
}

void lire_oauth(GKeyFile* cles, const char* groupe, Fournisseur& f) {
    // Without this key the provider simply has no OAuth part, and no error is recorded.
    if (!g_key_file_has_key(cles, groupe, "oauth2_jeton", nullptr)) {
        return;
    }
    Oauth o;
    // Shown in every sentence of the sign-in: the file's text made fit to show (a group's
    // name, unlike a value, may be any bytes).
    o.nom = valeur(cles, groupe, "oauth2_nom");
    o.nom = outils::texte_affichable(o.nom.empty() ? std::string(groupe) : o.nom, 60);
    o.autorisation = valeur(cles, groupe, "oauth2_autorisation");
    o.jeton = valeur(cles, groupe, "oauth2_jeton");
    o.appareil = valeur(cles, groupe, "oauth2_appareil");
    o.portee = valeur(cles, groupe, "oauth2_portee");
    o.portee_imap = valeur(cles, groupe, "oauth2_portee_imap");
    // Joined before defaut() checks the scope; portee_imap also stays apart, because decider()
    // reports it as what the copy needs.
    o.portee = outils::reunion_de_mots(o.portee, o.portee_imap);
    o.mecanisme = valeur(cles, groupe, "oauth2_mecanisme");
    o.client_id = valeur(cles, groupe, "oauth2_client_id");
    o.client_secret = valeur(cles, groupe, "oauth2_client_secret");
    o.comptes_gnome = liste(cles, groupe, "oauth2_gnome");
    const std::string d = defaut(o);
    if (d.empty()) {
        f.oauth = std::move(o);
    } else {
        f.oauth_inutilisable = "Le fournisseur " + outils::citer(f.nom, 60) + " du fichier " +
                               outils::citer(f.fichier) + " est inutilisable : " + d + ".";
    }
}

} // namespace

std::string minuscules(const std::string& texte) {
    Chaine bas(g_utf8_strdown(texte.c_str(), -1));
    std::string s = bas.get();
    // One final dot is dropped, so "Exemple.FR." and "exemple.fr" compare equal.
    if (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s;
}

bool hote_valide(const std::string& hote) {
    std::string h;
    guint16 port = 0;
    std::string erreur;
    // The parser can also yield a port, so a colon is refused beforehand; only its verdict is used
    // here.
    return !hote.empty() && hote.find(':') == std::string::npos &&
           reglages::analyser_relais(hote, h, port, erreur);
}

bool lire_securite(const std::string& mot, reglages::Securite& s) {
    const std::string m = minuscules(mot);
    if (m == "tls" || m == "ssl") {
        s = reglages::Securite::Tls;
    } else if (m == "starttls") {
        s = reglages::Securite::StartTls;
    } else if (m == "aucune" || m == "plain") {
        s = reglages::Securite::Aucune;
    } else {
        return false;
    }
    return true;
}

guint16 port_par_defaut(reglages::Securite s) {
    switch (s) {
    case reglages::Securite::Tls:
        return 465;
    case reglages::Securite::StartTls:
        return 587;
    case reglages::Securite::Aucune:
    case reglages::Securite::Opportuniste:
        break;
    }
    return 25;
}

guint16 port_imap_par_defaut(reglages::Securite s) {
    // Anything but Tls gets 143, Opportuniste included.
    return s == reglages::Securite::Tls ? 993 : 143;
}

bool lire_port(const std::string& texte, guint16& port) {
    guint64 n = 0;
    // The whole text must be a decimal number from 1 to 65535: "587x" and "0" are refused.
    if (texte.empty() || !g_ascii_string_to_unsigned(texte.c_str(), 10, 1, 65535, &n, nullptr)) {
        return false;
    }
    port = static_cast<guint16>(n);
    return true;
}

std::string domaine_de(const std::string& adresse) {
    // The last "@" counts, as a quoted local part may hold one: "\"a@b\"@exemple.fr" gives
    // "exemple.fr". An empty local part gives "".
    const auto arobase = adresse.rfind('@');
    if (arobase == std::string::npos || arobase == 0) {
        return {};
    }
    return minuscules(adresse.substr(arobase + 1));
}

Table Table::lire(const std::vector<std::string>& fichiers) {
    Table t;
    for (const auto& fichier : fichiers) {
        Cles cles(g_key_file_new());
        if (!g_key_file_load_from_file(cles.get(), fichier.c_str(), G_KEY_FILE_NONE, nullptr)) {
            // A file that is absent or does not parse is skipped without a word, and the others
            // still count.
            continue;
        }
        Liste groupes(g_key_file_get_groups(cles.get(), nullptr));
        for (gchar** g = groupes.get(); *g != nullptr; ++g) {
            Fournisseur f;
            // Name and file are set before the readers run, since lire_oauth() quotes both in its
            // error sentence.
            f.nom = *g;
            f.fichier = fichier;
            lire_envoi(cles.get(), *g, f);
            lire_serveurs(cles.get(), *g, f);
            lire_oauth(cles.get(), *g, f);
            // Groups of the same name in different files are not merged: each stays an entry, in
            // the order of `fichiers`.
            t.groupes_.push_back(std::move(f));
        }
    }
    return t;
}

} // namespace fournisseurs
