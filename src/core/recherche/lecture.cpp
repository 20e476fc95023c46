// What the lookup of a sending server reads: the provider tables (fournisseurs.conf) and a
// domain's autoconfig file (config-v1.1.xml), and the sentences that say what was found.
#include "recherche/relais.h"
#include "recherche/lecture.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstring>

#include "outils/affichage.h"
#include "outils/glib_ptr.h"
#include "outils/texte.h"

#ifndef CLIENTMAIL_BIN_VERS_DONNEES
#define CLIENTMAIL_BIN_VERS_DONNEES "../share"
#endif
#ifndef CLIENTMAIL_DONNEES_SOURCES
#define CLIENTMAIL_DONNEES_SOURCES ""
#endif

namespace recherche {

namespace {

constexpr const char* kTable = "fournisseurs.conf";

struct LibereCles {
    void operator()(GKeyFile* f) const { g_key_file_unref(f); }
};
using Cles = std::unique_ptr<GKeyFile, LibereCles>;

struct LibereListe {
    void operator()(gchar** l) const { g_strfreev(l); }
};
using Liste = std::unique_ptr<gchar*, LibereListe>;

} // namespace

std::string minuscules(const std::string& texte) {
    Chaine bas(g_utf8_strdown(texte.c_str(), -1));
    std::string s = bas.get();
    if (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s;
}

// The domain as DNS and URLs take it (IDNA), or empty when it is not a host name.
std::string domaine_ascii(const std::string& domaine) {
    if (domaine.empty() || !outils::utf8_valide(domaine)) {
        return {};
    }
    Chaine ascii(g_hostname_to_ascii(domaine.c_str()));
    if (!ascii) {
        return {};
    }
    std::string hote;
    guint16 port = 0;
    std::string erreur;
    if (!reglages::analyser_relais(ascii.get(), hote, port, erreur) ||
        std::strchr(ascii.get(), ':') != nullptr) {
        return {};
    }
    return ascii.get();
}

namespace {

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

bool lire_port(const std::string& texte, guint16& port) {
    guint64 n = 0;
    if (texte.empty() || !g_ascii_string_to_unsigned(texte.c_str(), 10, 1, 65535, &n, nullptr)) {
        return false;
    }
    port = static_cast<guint16>(n);
    return true;
}

} // namespace

// A host name from a table, a DNS record or a file: a name or an address, nothing else.
bool hote_valide(const std::string& hote) {
    std::string h;
    guint16 port = 0;
    std::string erreur;
    return !hote.empty() && hote.find(':') == std::string::npos &&
           reglages::analyser_relais(hote, h, port, erreur);
}

namespace {

std::optional<Fournisseur> lire_groupe(GKeyFile* cles, const char* groupe) {
    Fournisseur f;
    f.nom = groupe;
    gsize n = 0;
    Liste domaines(g_key_file_get_string_list(cles, groupe, "domaines", &n, nullptr));
    for (gsize i = 0; domaines && i < n; ++i) {
        const std::string d = minuscules(g_strstrip(domaines.get()[i]));
        if (!d.empty()) {
            f.domaines.push_back(d);
        }
    }
    Chaine hote(g_key_file_get_string(cles, groupe, "hote", nullptr));
    Chaine securite(g_key_file_get_string(cles, groupe, "securite", nullptr));
    Chaine port(g_key_file_get_string(cles, groupe, "port", nullptr));
    if (f.domaines.empty() || !hote || !hote_valide(g_strstrip(hote.get())) || !securite ||
        !lire_securite(g_strstrip(securite.get()), f.securite)) {
        return std::nullopt;
    }
    f.hote = minuscules(hote.get());
    gsize n_hotes = 0;
    Liste autres(g_key_file_get_string_list(cles, groupe, "autres_hotes", &n_hotes, nullptr));
    for (gsize i = 0; autres && i < n_hotes; ++i) {
        const std::string h = minuscules(g_strstrip(autres.get()[i]));
        if (hote_valide(h)) {
            f.autres_hotes.push_back(h);
        }
    }
    f.port = port_par_defaut(f.securite);
    if (port && !lire_port(g_strstrip(port.get()), f.port)) {
        return std::nullopt;
    }
    Chaine identifiant(g_key_file_get_string(cles, groupe, "identifiant", nullptr));
    f.identifiant_partie_locale =
        identifiant && minuscules(g_strstrip(identifiant.get())) == "partie-locale";
    Liste modes(g_key_file_get_string_list(cles, groupe, "authentification", &n, nullptr));
    for (gsize i = 0; modes && i < n; ++i) {
        const std::string m = minuscules(g_strstrip(modes.get()[i]));
        f.authentification.mot_de_passe |= m == "mot-de-passe";
        f.authentification.mot_de_passe_application |= m == "mot-de-passe-application";
        f.authentification.oauth2 |= m == "oauth2";
    }
    return f;
}

} // namespace

std::string partie_locale(const std::string& adresse) {
    const auto arobase = adresse.rfind('@');
    return arobase == std::string::npos ? adresse : adresse.substr(0, arobase);
}

namespace {

std::string remplacer(std::string texte, const std::string& motif, const std::string& par) {
    for (auto pos = texte.find(motif); pos != std::string::npos;
         pos = texte.find(motif, pos + par.size())) {
        texte.replace(pos, motif.size(), par);
    }
    return texte;
}

// ---------------------------------------------------------------------------------------------
// The autoconfig file.

struct Serveur {
    std::string hote, port, type_socket, utilisateur;
    bool a_utilisateur = false;
    std::vector<std::string> authentifications;
};

struct Lecteur {
    std::vector<std::string> pile; // element names, outermost first
    bool dans_smtp = false;
    Serveur courant;
    std::vector<Serveur> serveurs;
    std::string texte;
};

void debut(GMarkupParseContext*, const gchar* element, const gchar** noms, const gchar** valeurs,
           gpointer donnees, GError**) {
    auto* l = static_cast<Lecteur*>(donnees);
    if (std::strcmp(element, "outgoingServer") == 0 && !l->dans_smtp) {
        for (int i = 0; noms[i] != nullptr; ++i) {
            if (std::strcmp(noms[i], "type") == 0 && g_ascii_strcasecmp(valeurs[i], "smtp") == 0) {
                l->dans_smtp = true;
                l->courant = Serveur{};
            }
        }
    }
    l->pile.emplace_back(element);
    l->texte.clear();
}

void fin_element(GMarkupParseContext*, const gchar* element, gpointer donnees, GError**) {
    auto* l = static_cast<Lecteur*>(donnees);
    if (!l->pile.empty()) {
        l->pile.pop_back();
    }
    if (!l->dans_smtp) {
        return;
    }
    Chaine propre(g_strstrip(g_strdup(l->texte.c_str())));
    const std::string valeur = propre.get();
    const std::string nom = element;
    if (nom == "outgoingServer") {
        l->dans_smtp = false;
        l->serveurs.push_back(l->courant);
    } else if (nom == "hostname") {
        l->courant.hote = valeur;
    } else if (nom == "port") {
        l->courant.port = valeur;
    } else if (nom == "socketType") {
        l->courant.type_socket = valeur;
    } else if (nom == "username") {
        l->courant.utilisateur = valeur;
        l->courant.a_utilisateur = true;
    } else if (nom == "authentication") {
        l->courant.authentifications.push_back(minuscules(valeur));
    }
    l->texte.clear();
}

void texte_element(GMarkupParseContext*, const gchar* texte, gsize longueur, gpointer donnees,
                   GError**) {
    static_cast<Lecteur*>(donnees)->texte.append(texte, longueur);
}

// 0 for TLS from the first byte, 1 for STARTTLS, 2 for plain text; -1: not usable.
int rang(const reglages::Securite s) {
    switch (s) {
    case reglages::Securite::Tls:
        return 0;
    case reglages::Securite::StartTls:
        return 1;
    case reglages::Securite::Aucune:
    case reglages::Securite::Opportuniste:
        break;
    }
    return 2;
}

Authentification authentification_de(const std::vector<std::string>& modes) {
    Authentification a;
    for (const auto& m : modes) {
        if (m == "oauth2") {
            a.oauth2 = true;
        } else if (m != "none" && m != "client-ip-address") {
            a.mot_de_passe = true;
        }
    }
    if (!a.oauth2) {
        a.mot_de_passe = true;
    }
    return a;
}

bool sans_identifiant(const std::vector<std::string>& modes) {
    return !modes.empty() && std::all_of(modes.begin(), modes.end(), [](const std::string& m) {
        return m == "none" || m == "client-ip-address";
    });
}

// A server of the file made into settings; false when it is not usable at all.
bool convertir(const Serveur& s, const std::string& adresse, ReglagesTrouves& r) {
    const std::string domaine = domaine_de(adresse);
    auto placer = [&](const std::string& t) {
        return remplacer(remplacer(remplacer(t, "%EMAILADDRESS%", adresse), "%EMAILLOCALPART%",
                                   partie_locale(adresse)),
                         "%EMAILDOMAIN%", domaine);
    };
    r.hote = placer(s.hote);
    if (!hote_valide(r.hote) || !lire_securite(s.type_socket, r.securite)) {
        return false;
    }
    r.port = port_par_defaut(r.securite);
    if (!s.port.empty() && !lire_port(s.port, r.port)) {
        return false;
    }
    r.utilisateur = sans_identifiant(s.authentifications) ? std::string()
                    : s.a_utilisateur                     ? placer(s.utilisateur)
                                                          : adresse;
    r.authentification = authentification_de(s.authentifications);
    return true;
}

} // namespace

std::string domaine_de(const std::string& adresse) {
    const auto arobase = adresse.rfind('@');
    if (arobase == std::string::npos || arobase == 0) {
        return {};
    }
    return minuscules(adresse.substr(arobase + 1));
}

std::vector<std::string> tables_fournisseurs() {
    std::vector<std::string> chemins;
    auto ajouter = [&](const char* dossier) {
        Chaine chemin(g_build_filename(dossier, "clientmail", kTable, nullptr));
        chemins.emplace_back(chemin.get());
    };
    ajouter(g_get_user_data_dir());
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

std::vector<Fournisseur> lire_fournisseurs(const std::vector<std::string>& fichiers) {
    std::vector<Fournisseur> table;
    for (const auto& fichier : fichiers) {
        Cles cles(g_key_file_new());
        if (!g_key_file_load_from_file(cles.get(), fichier.c_str(), G_KEY_FILE_NONE, nullptr)) {
            continue;
        }
        Liste groupes(g_key_file_get_groups(cles.get(), nullptr));
        for (gchar** g = groupes.get(); *g != nullptr; ++g) {
            if (auto f = lire_groupe(cles.get(), *g)) {
                table.push_back(std::move(*f));
            }
        }
    }
    return table;
}

std::optional<Fournisseur> fournisseur_de(const std::vector<Fournisseur>& table,
                                          const std::string& domaine) {
    const std::string d = minuscules(domaine);
    for (const auto& f : table) {
        if (std::find(f.domaines.begin(), f.domaines.end(), d) != f.domaines.end()) {
            return f;
        }
    }
    return std::nullopt;
}

std::optional<Fournisseur> fournisseur_du_serveur(const std::vector<Fournisseur>& table,
                                                  const std::string& hote) {
    const std::string h = minuscules(hote);
    for (const auto& f : table) {
        if (f.hote == h ||
            std::find(f.autres_hotes.begin(), f.autres_hotes.end(), h) != f.autres_hotes.end()) {
            return f;
        }
    }
    return std::nullopt;
}

bool lire_autoconfig(const std::string& xml, const std::string& adresse, ReglagesTrouves& reglages,
                     Ecart& ecart, std::string& raison) {
    static const GMarkupParser analyseur = {debut, fin_element, texte_element, nullptr, nullptr};
    Lecteur lecteur;
    GMarkupParseContext* brut =
        g_markup_parse_context_new(&analyseur, G_MARKUP_PREFIX_ERROR_POSITION, &lecteur, nullptr);
    GError* e = nullptr;
    const bool lu =
        g_markup_parse_context_parse(brut, xml.data(), static_cast<gssize>(xml.size()), &e) &&
        g_markup_parse_context_end_parse(brut, &e);
    g_markup_parse_context_free(brut);
    Erreur erreur(e);
    if (!lu) {
        ecart = Ecart::XmlInvalide;
        // GMarkup's message quotes the file: whatever its author put there is shown filtered.
        raison = "fichier illisible (" + outils::texte_affichable(erreur->message, 200) + ")";
        return false;
    }
    std::optional<ReglagesTrouves> meilleur;
    bool en_clair = false;
    for (const auto& s : lecteur.serveurs) {
        ReglagesTrouves r;
        if (!convertir(s, adresse, r)) {
            continue;
        }
        if (r.securite == reglages::Securite::Aucune && !reglages::relais_local(r.hote)) {
            en_clair = true;
            continue;
        }
        if (!meilleur || rang(r.securite) < rang(meilleur->securite)) {
            meilleur = r;
        }
    }
    if (!meilleur) {
        ecart = en_clair ? Ecart::SansChiffrement : Ecart::XmlInvalide;
        raison = en_clair ? "il ne propose qu'un serveur d'envoi sans chiffrement"
                          : "il ne décrit aucun serveur d'envoi SMTP utilisable";
        return false;
    }
    reglages = *meilleur;
    reglages.source = Source::Autoconfig;
    return true;
}

std::string phrase_authentification(const Authentification& a) {
    if (a.oauth2 && !a.mot_de_passe && !a.mot_de_passe_application) {
        return "Ce fournisseur n'accepte que la connexion OAuth 2.0, autorisée depuis votre "
               "navigateur : un mot de passe n'y suffit pas.";
    }
    if (a.mot_de_passe_application) {
        return "Ce fournisseur demande un mot de passe d'application, créé dans les réglages de "
               "votre compte.";
    }
    return {};
}

std::string phrase_resultat(const Trouvaille& r, const std::string& domaine) {
    if (r.annulee) {
        return "Recherche interrompue.";
    }
    if (r.reglages) {
        return "Réglages trouvés dans " + r.reglages->origine + ".";
    }
    if (domaine.empty()) {
        return r.ecartes.empty() ? std::string("Aucune adresse à rechercher.")
                                 : r.ecartes.front().detail;
    }
    std::string phrase = "Aucun réglage trouvé pour " + citer(domaine) +
                         " (fournisseurs connus, DNS, fichier de configuration du domaine) : "
                         "renseignez le serveur d'envoi que votre fournisseur indique.";
    for (const auto& essai : r.ecartes) {
        if (essai.ecart != Ecart::Absent) {
            phrase += " " + essai.lieu + " : " + essai.detail + ".";
            break;
        }
    }
    return phrase;
}

} // namespace recherche
