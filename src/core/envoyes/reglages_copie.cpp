// The copy's settings: relais.conf's receiving server and choice, the provider table's server
// and habit, and what follows for one send.
#include "envoyes/reglages_copie.h"
#include "outils/affichage.h"
#include "outils/texte.h"
#include "outils/glib_ptr.h"
#include "recherche/relais.h"

#include <glib.h>

#include <memory>

namespace envoyes {

namespace {

struct LibereCles {
    void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using Cles = std::unique_ptr<GKeyFile, LibereCles>;

const char* const cles_copie[] = {"imap_hote", "imap_port", "imap_securite", "imap_utilisateur",
                                  "copie_envoyes"};

// What a group of keys says of the receiving server.
struct Serveur {
    std::string hote;
    std::optional<guint16> port;
    std::optional<reglages::Securite> securite;
    std::string utilisateur;
    std::optional<Choix> choix;
    std::optional<Habitude> habitude;
};

std::string valeur(GKeyFile* cles, const char* groupe, const char* cle) {
    Chaine v(g_key_file_get_string(cles, groupe, cle, nullptr));
    return v ? std::string(v.get()) : std::string();
}

std::string citer(const std::string& v) {
    return "« " + outils::texte_affichable(v, 400) + " »";
}

// The keys of `groupe`; "" or why one of them is wrong.
std::string lire_serveur(GKeyFile* cles, const char* groupe, bool de_relais, Serveur& s) {
    s.hote = valeur(cles, groupe, "imap_hote");
    if (s.hote.find_first_of(" \t/\\@") != std::string::npos) {
        return "imap_hote " + citer(s.hote) + " n'est pas un nom de serveur";
    }
    const std::string port = valeur(cles, groupe, "imap_port");
    std::uint64_t n = 0;
    if (!port.empty()) {
        if (!outils::nombre(port, 1, 65535, n)) {
            return "imap_port " + citer(port) + " n'est pas un port (1 à 65535)";
        }
        s.port = static_cast<guint16>(n);
    }
    const std::string securite = valeur(cles, groupe, "imap_securite");
    if (securite == "tls") {
        s.securite = reglages::Securite::Tls;
    } else if (securite == "starttls") {
        s.securite = reglages::Securite::StartTls;
    } else if (securite == "aucune") {
        s.securite = reglages::Securite::Aucune;
    } else if (!securite.empty()) {
        return "imap_securite " + citer(securite) + " inconnue (tls, starttls ou aucune)";
    }
    const std::string copie = valeur(cles, groupe, "copie_envoyes");
    if (de_relais) {
        s.utilisateur = valeur(cles, groupe, "imap_utilisateur");
        if (copie == "automatique") {
            s.choix = Choix::Automatique;
        } else if (copie == "oui") {
            s.choix = Choix::Oui;
        } else if (copie == "non") {
            s.choix = Choix::Non;
        } else if (!copie.empty()) {
            return "copie_envoyes " + citer(copie) + " inconnue (automatique, oui ou non)";
        }
    } else if (copie == "classe") {
        s.habitude = Habitude::Classe;
    } else if (copie == "inconnu") {
        s.habitude = Habitude::Inconnu;
    } else {
        s.habitude = Habitude::Ajouter;
    }
    return std::string();
}

Cles charger(const std::string& fichier) {
    Cles cles(g_key_file_new());
    if (fichier.empty() ||
        !g_key_file_load_from_file(cles.get(), fichier.c_str(), G_KEY_FILE_NONE, nullptr)) {
        return nullptr;
    }
    return cles;
}

// The provider of the sending server, or the OAuth 2.0 account's. Not the sender's domain's:
// the sending login goes to the provider's receiving server only when it is the provider's
// sending login.
std::optional<recherche::Fournisseur>
fournisseur(const reglages::Parametres& envoi, const std::vector<recherche::Fournisseur>& table) {
    if (!envoi.oauth2_fournisseur.empty()) {
        for (const recherche::Fournisseur& f : table) {
            if (f.nom == envoi.oauth2_fournisseur) {
                return f;
            }
        }
    }
    return recherche::fournisseur_du_serveur(table, envoi.hote);
}

// relais.conf's keys of the copy: "" or why they are wrong.
std::string lire_relais_conf(const std::string& fichier, Serveur& s) {
    Cles cles = charger(fichier);
    if (!cles) {
        return std::string();
    }
    const std::string faute = lire_serveur(cles.get(), "relais", true, s);
    if (faute.empty()) {
        return faute;
    }
    const Chaine nom(g_filename_display_name(fichier.c_str()));
    return "Réglage de la copie dans « Envoyés » invalide dans " + std::string(nom.get()) + " : " +
           faute + ".";
}

// The provider table's receiving server of the sending server's provider, whose group is
// left in `nom`.
Serveur serveur_du_fournisseur(const reglages::Parametres& envoi,
                               const std::vector<std::string>& tables, std::string& nom) {
    Serveur table;
    const std::optional<recherche::Fournisseur> f =
        fournisseur(envoi, recherche::lire_fournisseurs(tables));
    if (!f) {
        return table;
    }
    nom = f->nom;
    for (const std::string& fichier : tables) {
        Cles cles = charger(fichier);
        if (cles && g_key_file_has_group(cles.get(), f->nom.c_str())) {
            if (!lire_serveur(cles.get(), f->nom.c_str(), false, table).empty()) {
                table = Serveur(); // a provider's faulty keys: as if it had none
            }
            break;
        }
    }
    return table;
}

guint16 port_par_defaut(reglages::Securite s) {
    return s == reglages::Securite::Tls ? 993 : 143;
}

} // namespace

bool cle_de_copie(std::string_view cle) {
    for (const char* c : cles_copie) {
        if (cle == c) {
            return true;
        }
    }
    return false;
}

Decision decider(const reglages::Parametres& envoi, const std::vector<std::string>& tables) {
    Decision d;
    Serveur relais_conf;
    d.raison = lire_relais_conf(envoi.fichier_conf, relais_conf);
    if (!d.raison.empty()) {
        return d;
    }
    d.choix = relais_conf.choix.value_or(Choix::Automatique);
    if (d.choix == Choix::Non) {
        return d;
    }
    const Serveur table = serveur_du_fournisseur(envoi, tables, d.fournisseur);
    const Habitude habitude = table.habitude.value_or(Habitude::Ajouter);
    if (d.choix == Choix::Automatique && habitude == Habitude::Classe) {
        d.par_le_fournisseur = true;
        return d;
    }
    imap::Compte compte;
    compte.hote = !relais_conf.hote.empty() ? relais_conf.hote : table.hote;
    if (compte.hote.empty()) {
        if (d.choix == Choix::Oui) {
            d.raison = "Pas de copie dans « Envoyés » : aucun serveur de réception connu "
                       "(clé « imap_hote » de relais.conf).";
        }
        return d;
    }
    compte.securite =
        relais_conf.securite.value_or(table.securite.value_or(reglages::Securite::Tls));
    compte.port = relais_conf.port.value_or(
        relais_conf.hote.empty() && table.port ? *table.port : port_par_defaut(compte.securite));
    compte.utilisateur =
        !relais_conf.utilisateur.empty() ? relais_conf.utilisateur : envoi.utilisateur;
    if (compte.utilisateur.empty()) {
        d.raison = "Pas de copie dans « Envoyés » : aucun identifiant pour le serveur de "
                   "réception (clé « imap_utilisateur » de relais.conf).";
        return d;
    }
    compte.autorites = !envoi.fichier_ca.empty();
    compte.par_jeton = envoi.authentification == reglages::Authentification::OAuth2;
    compte.mecanisme_jeton = envoi.mecanisme_jeton;
    // A token goes to its provider's servers only.
    if (compte.par_jeton && g_ascii_strcasecmp(compte.hote.c_str(), table.hote.c_str()) != 0) {
        d.raison = "Pas de copie dans « Envoyés » : le jeton OAuth 2.0 ne va qu'aux serveurs de "
                   "son fournisseur, et " +
                   citer(compte.hote) + " n'en est pas un.";
        return d;
    }
    d.mode = habitude == Habitude::Ajouter ? imap::Mode::Ajouter : imap::Mode::ChercherPuisAjouter;
    d.fichier_ca = envoi.fichier_ca;
    d.compte = compte;
    return d;
}

namespace {

// The line of the message that starts at `debut`, its end taken off; `suite` is where the
// next one starts.
std::string_view ligne_de(std::string_view message, std::size_t debut, std::size_t& suite) {
    std::size_t fin = message.find('\n', debut);
    suite = fin == std::string_view::npos ? message.size() : fin + 1;
    std::string_view ligne = message.substr(debut, suite - debut);
    while (!ligne.empty() && (ligne.back() == '\n' || ligne.back() == '\r')) {
        ligne.remove_suffix(1);
    }
    return ligne;
}

} // namespace

std::string message_id(std::string_view message) {
    std::size_t debut = 0;
    while (debut < message.size()) {
        std::size_t suite = 0;
        const std::string_view ligne = ligne_de(message, debut, suite);
        if (ligne.empty()) {
            return std::string(); // the end of the headers
        }
        debut = suite;
        if (ligne.size() < 11 || g_ascii_strncasecmp(ligne.data(), "Message-ID:", 11) != 0) {
            continue;
        }
        // A folded value goes on on the lines that start with white space.
        std::string valeur(ligne.substr(11));
        while (debut < message.size() && (message[debut] == ' ' || message[debut] == '\t')) {
            valeur += ligne_de(message, debut, suite);
            debut = suite;
        }
        const std::size_t ouvre = valeur.find('<');
        const std::size_t ferme = valeur.find('>', ouvre);
        return ouvre != std::string::npos && ferme != std::string::npos
                   ? valeur.substr(ouvre, ferme - ouvre + 1)
                   : std::string();
    }
    return std::string();
}

} // namespace envoyes
