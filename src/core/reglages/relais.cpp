// Where mail goes and how: the build-time defaults, the user's relay settings file
// (relais.conf, a GKeyFile read at each send), the CLIENTMAIL_RELAY and CLIENTMAIL_SENDER
// overrides, and the one choice of security that the conversation then follows.
#include "reglages/relais.h"
#include "reglages/lecture_relais.h"
#include "reglages/usr.h"
#include "message/adresse.h"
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

bool analyser_relais(const std::string& valeur, std::string& hote, guint16& port,
                     std::string& erreur) {
    bool avec_port = false;
    return decouper_relais(valeur, hote, port, avec_port, erreur);
}

bool analyser_relais(const std::string& valeur, std::string& hote, guint16& port, bool& avec_port,
                     std::string& erreur) {
    return decouper_relais(valeur, hote, port, avec_port, erreur);
}

bool verifier_valeur(const std::string& cle, const std::string& valeur,
                     const std::string& chemin_conf, std::string& erreur) {
    ReglagesLus r;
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

void appliquer_reglages(const ReglagesLus& r, Parametres& p) {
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

// The trial relay of relais_d_essai(); none in the program itself.
std::optional<std::string>& relais_essai() {
    static std::optional<std::string> valeur;
    return valeur;
}

// CLIENTMAIL_RELAY (or the trial relay, named by its variable) names the relay, host and port;
// without a port, 25 as it always was, unless the file's security says otherwise. `relais`
// null: none.
void appliquer_relais_nomme(const char* variable, const char* relais, const ReglagesLus& r,
                            Parametres& p) {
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

void choisir_securite(const ReglagesLus& r, Parametres& p) {
    // Plain text is never a default, except to this machine, where a relay often offers no
    // STARTTLS and nothing crosses the network.
    p.securite =
        r.securite.value_or(relais_local(p.hote) ? Securite::Opportuniste : Securite::StartTls);
    if (p.port == 0) {
        p.port = port_de(p.securite);
    }
    if (p.securite == Securite::Aucune && !p.utilisateur.empty() && !relais_local(p.hote) &&
        p.erreur_config.empty()) {
        p.erreur_config =
            lieu(p.fichier_conf, r.ligne_securite) +
            "«\u00a0securite = aucune\u00a0» avec un utilisateur enverrait le mot de passe "
            "en clair au serveur d'envoi " +
            citer(p.hote) + " ; choisissez starttls ou tls.";
    }
}

// The address typed in the quick configuration, when it is one: a person who typed their
// address expects mail to leave under it.
void expediteur_enregistre(const std::string& chemin_usr, Parametres& p) {
    const std::string adresse = reglages::adresse_enregistree(chemin_usr);
    std::string raison;
    if (!adresse.empty() && message::adresse_valide(adresse, raison)) {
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
    ReglagesLus r;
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
        appliquer_relais_nomme("CLIENTMAIL_RELAY_ESSAI",
                               relais_essai() ? relais_essai()->c_str() : nullptr, r, p);
    }
    appliquer_relais_nomme("CLIENTMAIL_RELAY", g_getenv("CLIENTMAIL_RELAY"), r, p);
    choisir_securite(r, p);
    choisir_expediteur(p);
    if (!outils::est_ipv4(p.ehlo_ident) && p.erreur_config.empty()) {
        p.erreur_config =
            "L'identité de salutation " + citer(p.ehlo_ident) + " n'est pas une adresse IPv4.";
    }
    return p;
}

void relais_d_essai(const std::string& relais) {
    if (relais.empty())
        relais_essai().reset();
    else
        relais_essai() = relais;
}

Parametres parametres_depuis_environnement() {
    return charger_parametres(chemin_reglages_relais());
}

} // namespace reglages
