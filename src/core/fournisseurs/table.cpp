// The questions asked of the providers table: an address's provider, a host's, a group's
// OAuth 2.0 sign-in and the servers its token may go to; where the tables are, and the
// program's table read once.
#include "fournisseurs/table.h"

#include <algorithm>

#include "outils/affichage.h"
#include "outils/glib_ptr.h"
#include "outils/texte.h"

#ifndef CLIENTMAIL_BIN_VERS_DONNEES
// Answers questions about providers by walking groupes_ in the order the files were read, so the
// earliest matching group wins. Lookups by address, domain, submission server and groupe skip
// groups without envoi, while premier, oauth and the token's servers consider groups whatever
// their submission settings. jeton_permis decides from serveurs_du_jeton and calls oauth only to
// name the provider in a refusal. table() fills one shared optional from chemins_des_tables() on
// first use, and utiliser_tables_d_essai replaces or empties that same optional.
#define CLIENTMAIL_BIN_VERS_DONNEES "../share"
#endif
#ifndef CLIENTMAIL_DONNEES_SOURCES
#define CLIENTMAIL_DONNEES_SOURCES ""
#endif

namespace fournisseurs {

namespace {

constexpr const char* kTable = "fournisseurs.conf";

bool contient(const std::vector<std::string>& liste, const std::string& mot) {
    return std::find(liste.begin(), liste.end(), mot) != liste.end();
}

// Empty means not read yet. Both table() and utiliser_tables_d_essai must go through this one
// object, or a test's table would not be seen.
std::optional<Table>& table_du_programme() {
    static std::optional<Table> t;
    return t;
}

} // namespace

bool Fournisseur::est_serveur(const std::string& h) const {
    const std::string dns = outils::nom_dns(h);
    // serveurs already holds names in DNS form, so converting h once makes plain equality enough;
    // a name with no DNS form matches nothing.
    return !dns.empty() && contient(serveurs, dns);
}

std::optional<Fournisseur> Table::de_l_adresse(const std::string& adresse) const {
    return du_domaine(domaine_de(adresse));
}

std::optional<Fournisseur> Table::du_domaine(const std::string& domaine) const {
    const std::string d = minuscules(domaine);
    for (const auto& f : groupes_) {
        if (f.envoi && contient(f.domaines, d)) {
            return f;
        }
    }
    return std::nullopt;
}

std::optional<Fournisseur> Table::du_serveur(const std::string& hote) const {
    const std::string h = minuscules(hote);
    for (const auto& f : groupes_) {
        // Submission servers alone are compared, not serveurs: a group's IMAP host does not
        // identify it here.
        if (f.envoi && (f.hote == h || contient(f.autres_hotes, h))) {
            return f;
        }
    }
    return std::nullopt;
}

std::optional<Fournisseur> Table::groupe(const std::string& nom) const {
    for (const auto& f : groupes_) {
        if (f.envoi && f.nom == nom) {
            return f;
        }
    }
    return std::nullopt;
}

// The pointer leads into groupes_, so it lasts only as long as this table is neither replaced nor
// destroyed.
const Fournisseur* Table::premier(const std::string& nom) const {
    for (const auto& f : groupes_) {
        if (f.nom == nom) {
            return &f;
        }
    }
    return nullptr;
}

std::optional<Oauth> Table::oauth(const std::string& nom, std::string& erreur) const {
    for (const auto& f : groupes_) {
        // A group with no OAuth values lets the search go on to the next table; one whose values
        // are unusable stops it, and its reason is reported.
        if (f.nom != nom || (!f.oauth && f.oauth_inutilisable.empty())) {
            continue;
        }
        if (!f.oauth) {
            erreur = f.oauth_inutilisable;
        }
        return f.oauth;
    }
    erreur = "Aucun fichier des fournisseurs ne décrit la connexion OAuth 2.0 de " +
             outils::citer(nom, 60) + " (oauth2_fournisseur dans relais.conf) : vérifiez ce nom.";
    return std::nullopt;
}

// Unites the servers of every group with this name, across tables, keeping the first occurrence of
// duplicates. A user's group therefore adds to the installed one's servers and does not replace
// them.
std::vector<std::string> Table::serveurs_du_jeton(const std::string& nom) const {
    std::vector<std::string> r;
    for (const auto& f : groupes_) {
        if (f.nom != nom) {
            continue;
        }
        for (const auto& s : f.serveurs) {
            if (!contient(r, s)) {
                r.push_back(s);
            }
        }
    }
    return r;
}

bool Table::jeton_permis(const std::string& nom, const std::string& hote,
                         std::string& raison) const {
    const std::vector<std::string> serveurs = serveurs_du_jeton(nom);
    const std::string dns = outils::nom_dns(hote);
    if (!dns.empty() && contient(serveurs, dns)) {
        return true;
    }
    // The submission servers named, for the sending server's field; else every one.
    std::vector<std::string> envoi;
    for (const auto& f : groupes_) {
        std::vector<std::string> siens = f.autres_hotes;
        // The main host goes in front so that it is among the first names shown in the refusal.
        siens.insert(siens.begin(), f.hote);
        for (const std::string& h : siens) {
            const std::string d = outils::nom_dns(h);
            if (f.nom == nom && !d.empty() && !contient(envoi, d)) {
                envoi.push_back(d);
            }
        }
    }
    // A group that names no submission server, only an IMAP one for example, still gets its
    // servers listed.
    const std::vector<std::string>& nommes = envoi.empty() ? serveurs : envoi;
    std::string erreur;
    const auto o = oauth(nom, erreur);
    const std::string qui = outils::texte_affichable(o ? o->nom : nom, 60);
    raison = outils::citer(hote, 80) + " n'est pas un serveur de " + qui +
             " : le jeton de votre compte " + qui + " n'est confié qu'à ses propres serveurs";
    if (nommes.empty()) {
        raison += ", et la table des fournisseurs n'en nomme aucun.";
    } else {
        raison += " (";
        // At most three names are shown: four servers a, b, c, d give " (a, b, c…).", three give "
        // (a, b, c).".
        for (std::size_t i = 0; i < nommes.size() && i < 3; ++i) {
            raison += (i == 0 ? "" : ", ") + nommes[i];
        }
        raison += nommes.size() > 3 ? "…)." : ").";
    }
    return false;
}

std::vector<std::string> chemins_des_tables() {
    std::vector<std::string> chemins;
    auto ajouter = [&](const char* dossier) {
        Chaine chemin(g_build_filename(dossier, "clientmail", kTable, nullptr));
        chemins.emplace_back(chemin.get());
    };
    ajouter(g_get_user_data_dir());
    // The link gives the running program's path, so a relocated installation finds its own table:
    // /opt/x/bin/clientmail with "../share" leads to
    // /opt/x/bin/../share/clientmail/fournisseurs.conf. If the link cannot be read, this path is
    // left out.
    Chaine programme(g_file_read_link("/proc/self/exe", nullptr));
    if (programme) {
        Chaine dossier(g_path_get_dirname(programme.get()));
        Chaine donnees(g_build_filename(dossier.get(), CLIENTMAIL_BIN_VERS_DONNEES, nullptr));
        ajouter(donnees.get());
    }
    for (const gchar* const* d = g_get_system_data_dirs(); *d != nullptr; ++d) {
        ajouter(*d);
    }
    if (*CLIENTMAIL_DONNEES_SOURCES != '\0') {
        Chaine chemin(g_build_filename(CLIENTMAIL_DONNEES_SOURCES, kTable, nullptr));
        chemins.emplace_back(chemin.get());
    }
    return chemins;
}

const Table& table() {
    auto& t = table_du_programme();
    if (!t) {
        t = Table::lire(chemins_des_tables());
    }
    return *t;
}

// Pointers obtained from premier before this call must not be used after it, since the groups they
// lead to are replaced or destroyed.
void utiliser_tables_d_essai(const std::vector<std::string>& fichiers) {
    auto& t = table_du_programme();
    if (fichiers.empty()) {
        t.reset();
    } else {
        t = Table::lire(fichiers);
    }
}

} // namespace fournisseurs
