// The copy's settings: relais.conf's receiving server and choice, the provider table's server
// and habit, and what follows for one send.
#include "envoyes/reglages_copie.h"
#include "outils/affichage.h"
#include "outils/texte.h"
#include "outils/glib_ptr.h"
#include "fournisseurs/table.h"

#include <glib.h>

#include <functional>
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

// A key's value in a group ("" when it has none): relais.conf's [relais], a provider's.
using Valeur = std::function<std::string(const char* cle)>;

std::string citer(const std::string& v) {
    return "« " + outils::texte_affichable(v, 400) + " »";
}

// The keys of a group; "" or why one of them is wrong.
std::string lire_serveur(const Valeur& valeur, bool de_relais, Serveur& s) {
    s.hote = valeur("imap_hote");
    if (s.hote.find_first_of(" \t/\\@") != std::string::npos) {
        return "imap_hote " + citer(s.hote) + " n'est pas un nom de serveur";
    }
    const std::string port = valeur("imap_port");
    std::uint64_t n = 0;
    if (!port.empty()) {
        if (!outils::nombre(port, 1, 65535, n)) {
            return "imap_port " + citer(port) + " n'est pas un port (1 à 65535)";
        }
        s.port = static_cast<guint16>(n);
    }
    const std::string securite = valeur("imap_securite");
    if (securite == "tls") {
        s.securite = reglages::Securite::Tls;
    } else if (securite == "starttls") {
        s.securite = reglages::Securite::StartTls;
    } else if (securite == "aucune") {
        s.securite = reglages::Securite::Aucune;
    } else if (!securite.empty()) {
        return "imap_securite " + citer(securite) + " inconnue (tls, starttls ou aucune)";
    }
    const std::string copie = valeur("copie_envoyes");
    if (de_relais) {
        s.utilisateur = valeur("imap_utilisateur");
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
std::optional<fournisseurs::Fournisseur> fournisseur(const reglages::Parametres& envoi,
                                                     const fournisseurs::Table& table) {
    if (!envoi.oauth2_fournisseur.empty()) {
        if (auto f = table.groupe(envoi.oauth2_fournisseur)) {
            return f;
        }
    }
    return table.du_serveur(envoi.hote);
}

// relais.conf's keys of the copy: "" or why they are wrong.
std::string lire_relais_conf(const std::string& fichier, Serveur& s) {
    Cles cles = charger(fichier);
    if (!cles) {
        return std::string();
    }
    const Valeur valeur = [&](const char* cle) {
        Chaine v(g_key_file_get_string(cles.get(), "relais", cle, nullptr));
        return v ? std::string(v.get()) : std::string();
    };
    const std::string faute = lire_serveur(valeur, true, s);
    if (faute.empty()) {
        return faute;
    }
    const Chaine nom(g_filename_display_name(fichier.c_str()));
    return "Réglage de la copie dans « Envoyés » invalide dans " + std::string(nom.get()) + " : " +
           faute + ".";
}

// The provider table's receiving server of the sending server's provider, whose group is
// left in `nom`.
Serveur serveur_du_fournisseur(const reglages::Parametres& envoi, const fournisseurs::Table& table,
                               std::string& nom) {
    Serveur serveur;
    const std::optional<fournisseurs::Fournisseur> f = fournisseur(envoi, table);
    if (!f) {
        return serveur;
    }
    nom = f->nom;
    // The keys of the first table's group of that name.
    const fournisseurs::Fournisseur* groupe = table.premier(f->nom);
    const Valeur valeur = [groupe](const char* cle) {
        const auto v = groupe->valeurs.find(cle);
        return v == groupe->valeurs.end() ? std::string() : v->second;
    };
    if (!lire_serveur(valeur, false, serveur).empty()) {
        serveur = Serveur(); // a provider's faulty keys: as if it had none
    }
    return serveur;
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

Decision decider(const reglages::Parametres& envoi, const fournisseurs::Table& tables) {
    Serveur lu;
    const std::string faute = lire_relais_conf(envoi.fichier_conf, lu);
    if (!faute.empty()) {
        Decision d;
        d.raison = faute;
        return d;
    }
    return decider(envoi, ReglagesCopie{lu.hote, lu.port, lu.securite, lu.utilisateur, lu.choix},
                   tables);
}

Decision decider(const reglages::Parametres& envoi, const ReglagesCopie& relais_conf,
                 const fournisseurs::Table& tables) {
    Decision d;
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
                       "(«\u00a0Serveur IMAP de réception\u00a0», sous «\u00a0Avancé\u00a0» "
                       "de «\u00a0Serveur d'envoi…\u00a0»).";
        }
        return d;
    }
    compte.securite =
        relais_conf.securite.value_or(table.securite.value_or(reglages::Securite::Tls));
    compte.port =
        relais_conf.port.value_or(relais_conf.hote.empty() && table.port
                                      ? *table.port
                                      : fournisseurs::port_imap_par_defaut(compte.securite));
    compte.utilisateur =
        !relais_conf.utilisateur.empty() ? relais_conf.utilisateur : envoi.utilisateur;
    if (compte.utilisateur.empty()) {
        d.raison = "Pas de copie dans « Envoyés » : aucun identifiant pour le serveur de "
                   "réception («\u00a0Identifiant IMAP\u00a0», sous «\u00a0Avancé\u00a0» de "
                   "«\u00a0Serveur d'envoi…\u00a0»).";
        return d;
    }
    compte.autorites = !envoi.fichier_ca.empty();
    compte.par_jeton = envoi.authentification == reglages::Authentification::OAuth2;
    compte.mecanisme_jeton = envoi.mecanisme_jeton;
    // A token goes to its provider's servers only: the providers table's word.
    const std::string& groupe =
        envoi.oauth2_fournisseur.empty() ? d.fournisseur : envoi.oauth2_fournisseur;
    std::string pourquoi;
    if (compte.par_jeton && !tables.jeton_permis(groupe, compte.hote, pourquoi)) {
        d.raison = "Pas de copie dans « Envoyés » : le jeton OAuth 2.0 ne va qu'aux serveurs de "
                   "son fournisseur, et " +
                   citer(compte.hote) + " n'en est pas un.";
        return d;
    }
    // The same login written in another case is the same account.
    d.identifiant_a_part = !compte.par_jeton && g_ascii_strcasecmp(compte.utilisateur.c_str(),
                                                                   envoi.utilisateur.c_str()) != 0;
    if (compte.par_jeton) {
        std::string erreur;
        if (const auto oauth = tables.oauth(groupe, erreur)) {
            d.portee_jeton = oauth->portee_imap;
        }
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
