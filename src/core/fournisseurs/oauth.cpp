// The OAuth 2.0 part of the providers file read: a group's endpoints, scope, mechanism and client,
// and the sign-in settings of an account.
#include "fournisseurs/oauth.h"

#include <glib.h>

#include "outils/affichage.h"
#include "outils/glib_ptr.h"
#include "sasl/mecanismes_oauth.h"

namespace fournisseurs {

namespace {

// Reads one provider group's OAuth 2.0 values with GKeyFile, checks them, and combines them with
// the relay settings into the client settings of a sign-in. lire_fournisseur walks the files in
// order; the first that loads and has the group's oauth2_jeton decides the outcome, either as a
// provider or as a sentence in erreur. reglages_du_compte then takes that provider and settles
// which client identifies the program. Nothing is kept between calls.
struct LibereListe {
    void operator()(gchar** l) const { g_strfreev(l); }
};
using Liste = std::unique_ptr<gchar*, LibereListe>;

struct LibereCles {
    void operator()(GKeyFile* f) const { g_key_file_unref(f); }
};

// A missing group, a missing key and a value GLib cannot read all come back as "", because the
// error argument is null. The strip works in place on GLib's buffer, which is copied into the
// returned string before v is destroyed.
std::string valeur(GKeyFile* f, const std::string& groupe, const char* cle) {
    Chaine v(g_key_file_get_string(f, groupe.c_str(), cle, nullptr));
    return v ? g_strstrip(v.get()) : std::string();
}

bool en_https(const std::string& adresse) {
    return g_ascii_strncasecmp(adresse.c_str(), "https://", 8) == 0 && adresse.size() > 8 &&
           g_utf8_validate(adresse.c_str(), -1, nullptr) &&
           adresse.find_first_of(" \t\r\n") == std::string::npos;
}

// Why the group's values cannot be used; "" when they can.
std::string defaut(const oauth::Fournisseur& f) {
    // The device endpoint is optional, so it is checked only when given; the other two must be
    // present, since "" fails en_https.
    if (!en_https(f.autorisation) || !en_https(f.jeton) ||
        (!f.appareil.empty() && !en_https(f.appareil))) {
        return "ses adresses oauth2_autorisation, oauth2_jeton et oauth2_appareil doivent être "
               "en https://";
    }
    if (f.portee.empty()) {
        return "il manque oauth2_portee";
    }
    if (!sasl::mecanisme_a_jeton(f.mecanisme)) {
        return "oauth2_mecanisme «\u00a0" + outils::texte_affichable(f.mecanisme, 40) +
               "\u00a0» n'est ni XOAUTH2 ni OAUTHBEARER";
    }
    return std::string();
}

} // namespace

std::optional<oauth::Fournisseur> lire_fournisseur(const std::vector<std::string>& fichiers,
                                                   const std::string& groupe, std::string& erreur) {
    for (const std::string& fichier : fichiers) {
        std::unique_ptr<GKeyFile, LibereCles> f(g_key_file_new());
        if (!g_key_file_load_from_file(f.get(), fichier.c_str(), G_KEY_FILE_NONE, nullptr) ||
            !g_key_file_has_key(f.get(), groupe.c_str(), "oauth2_jeton", nullptr)) {
            // A file without the key is passed over, so a user's file that only changes other keys
            // does not hide the OAuth values of a later one.
            continue;
        }
        oauth::Fournisseur r;
        // Shown in every sentence of the sign-in: the file's text made fit to show (a group's
        // name, unlike a value, may be any bytes).
        r.nom = valeur(f.get(), groupe, "oauth2_nom");
        r.nom = outils::texte_affichable(r.nom.empty() ? groupe : r.nom, 60);
        r.autorisation = valeur(f.get(), groupe, "oauth2_autorisation");
        r.jeton = valeur(f.get(), groupe, "oauth2_jeton");
        r.appareil = valeur(f.get(), groupe, "oauth2_appareil");
        r.portee = valeur(f.get(), groupe, "oauth2_portee");
        r.mecanisme = valeur(f.get(), groupe, "oauth2_mecanisme");
        r.client_id = valeur(f.get(), groupe, "oauth2_client_id");
        r.client_secret = valeur(f.get(), groupe, "oauth2_client_secret");
        // GLib returns null when the key is absent, which the loop's first test covers. Entries
        // are stripped in place and blank ones dropped: "a; ;b" gives two types.
        Liste types(
            g_key_file_get_string_list(f.get(), groupe.c_str(), "oauth2_gnome", nullptr, nullptr));
        for (gchar** t = types.get(); t && *t; ++t) {
            if (*g_strstrip(*t) != '\0') {
                r.comptes_gnome.emplace_back(*t);
            }
        }
        const std::string d = defaut(r);
        if (!d.empty()) {
            erreur = "Le fournisseur «\u00a0" + outils::texte_affichable(groupe, 60) +
                     "\u00a0» du fichier «\u00a0" + outils::texte_affichable(fichier) +
                     "\u00a0» est inutilisable : " + d + ".";
            // Unusable values end the search here: later files are not tried, so the person learns
            // which file to correct.
            return std::nullopt;
        }
        return r;
    }
    erreur = "Aucun fichier des fournisseurs ne décrit la connexion OAuth 2.0 de «\u00a0" +
             outils::texte_affichable(groupe, 60) +
             "\u00a0» (oauth2_fournisseur dans relais.conf) : vérifiez ce nom.";
    return std::nullopt;
}

bool reglages_du_compte(const reglages::Parametres& p, const oauth::Fournisseur& fournisseur,
                        oauth::ReglagesClient& r, std::string& erreur) {
    r = oauth::ReglagesClient();
    r.fournisseur = fournisseur;
    r.client_id = p.oauth2_client_id.empty() ? fournisseur.client_id : p.oauth2_client_id;
    // The secret follows the choice of the ID, not its own emptiness. An ID from relais.conf
    // without a secret keeps an empty one, and is never paired with the secret of the provider's
    // client.
    r.client_secret =
        p.oauth2_client_id.empty() ? fournisseur.client_secret : p.oauth2_client_secret;
    r.utilisateur = p.utilisateur;
    if (r.client_id.empty()) {
        erreur = "Aucun identifiant de client n'est enregistré pour la connexion à " +
                 fournisseur.nom +
                 " : ajoutez oauth2_client_id à relais.conf (le README explique comment en "
                 "obtenir un).";
        return false;
    }
    return true;
}

} // namespace fournisseurs
