// The device grant, for a machine without a browser: the code shown to the person, then the
// provider asked at its pace until the person approves, refuses, or the code expires.
#include "oauth/client.h"
#include "oauth/echange.h"

#include <utility>

namespace oauth {

// ------------------------------------------------------------------------------------------
// The device grant.

struct ConnexionAppareil::EtatAppareil : Deroulement {
    Afficher afficher;
    // Sent with every poll and kept apart from the CodeAppareil given to afficher, which receives
    // only what the person needs to see.
    Secret code_appareil;
    // Seconds between polls. sur_code() replaces the default with the provider's figure, and after
    // that each slow_down answer can only lengthen it.
    guint intervalle_s = 5;
    // A deadline in microseconds on the clock of g_get_monotonic_time(), so a change to the
    // system's date neither shortens nor extends the wait.
    gint64 expiration_us = 0;

    void sur_code(const BilanJetons* echec, guint statut, std::string_view corps);
    // After sur_code(), polling is a cycle: attendre() arms a timer, the timer calls demander(),
    // and its answer reaches sur_reponse(), which goes back to attendre() or ends. The next timer
    // is armed only once the answer is in, so two polls never overlap.
    void attendre();
    void demander();
    void sur_reponse(const BilanJetons* echec, guint statut, std::string_view corps);
};

void ConnexionAppareil::EtatAppareil::sur_code(const BilanJetons* echec, guint statut,
                                               std::string_view corps) {
    const std::string& nom = reglages.fournisseur.nom;
    if (echec != nullptr) {
        terminer(*echec, Jetons());
        return;
    }
    if (statut != SOUP_STATUS_OK) {
        std::string code;
        terminer({IssueJetons::Refus, cause_erreur(nom, corps, statut, code)}, Jetons());
        return;
    }
    const Json j(corps);
    CodeAppareil affiche;
    code_appareil = j.secret("device_code");
    affiche.code = j.texte("user_code");
    // Google names it verification_url.
    affiche.adresse = j.texte("verification_uri");
    if (affiche.adresse.empty()) {
        affiche.adresse = j.texte("verification_url");
    }
    affiche.adresse_complete = j.texte("verification_uri_complete");
    // A missing expires_in counts as 0 and is refused just below, since polling would have no end
    // to go by. A value of 100000 is cut to 86400.
    const gint64 duree = duree_bornee(j.nombre("expires_in", 0));
    if (code_appareil.vide() || affiche.code.empty() || duree <= 0 ||
        g_ascii_strncasecmp(affiche.adresse.c_str(), "https://", 8) != 0) {
        terminer({IssueJetons::ReponseInvalide, "La réponse du serveur de " + nom +
                                                    " ne contient pas de code de connexion "
                                                    "utilisable. Réessayez plus tard."},
                 Jetons());
        return;
    }
    affiche.duree_s = static_cast<guint>(duree);
    expiration_us = g_get_monotonic_time() + duree * G_USEC_PER_SEC;
    // An absent interval means 5 seconds. An answer of 0 becomes 1, so the timer cannot fire
    // without pause, and 600 becomes 60.
    intervalle_s = static_cast<guint>(CLAMP(j.nombre("interval", 5), 1, 60));
    // afficher may cancel the sign-in or destroy its handle, which holds a reference to this
    // object. The local reference keeps the object alive so that termine can still be read after
    // the call.
    const std::shared_ptr<Deroulement> garde = shared_from_this();
    if (afficher) {
        afficher(affiche);
    }
    if (!termine) {
        attendre();
    }
}

void ConnexionAppareil::EtatAppareil::attendre() {
    // The deadline is tested when the timer is armed, not when it fires. With 3 s left and an
    // interval of 5 s, one more poll leaves after the deadline; if its answer is still pending,
    // the next pass here ends the sign-in.
    if (g_get_monotonic_time() >= expiration_us) {
        terminer(
            {IssueJetons::DelaiDepasse, cause_code(reglages.fournisseur.nom, "expired_token", "")},
            Jetons());
        return;
    }
    minuteur = g_timeout_add_seconds(
        intervalle_s,
        [](gpointer d) {
            auto* e = static_cast<EtatAppareil*>(d);
            // Returning G_SOURCE_REMOVE destroys this source, so its id is forgotten first:
            // nothing run from demander() may try to remove it again.
            e->minuteur = 0;
            e->demander();
            return G_SOURCE_REMOVE;
        },
        this);
}

void ConnexionAppareil::EtatAppareil::demander() {
    Formulaire f;
    f("grant_type", "urn:ietf:params:oauth:grant-type:device_code");
    f("device_code", code_appareil.valeur());
    client(f, reglages);
    poster_puis(reglages.fournisseur.jeton, f,
                [this](const BilanJetons* echec, guint statut, std::string& corps) {
                    sur_reponse(echec, statut, corps);
                });
}

void ConnexionAppareil::EtatAppareil::sur_reponse(const BilanJetons* echec, guint statut,
                                                  std::string_view corps) {
    // Only an HTTP error carrying one of the two waiting codes keeps the cycle going. A failed
    // exchange (echec set), a 200 and all other error codes fall through to finir_par_jetons().
    if (echec == nullptr && statut != SOUP_STATUS_OK) {
        const std::string code = Json(corps).texte("error");
        if (code == "authorization_pending" || code == "slow_down") {
            // The longer interval stays for all later polls: from 5 s, two slow_down answers give
            // 10 s, then 15 s. The limit of 60 applies only to the provider's first figure.
            intervalle_s += code == "slow_down" ? 5 : 0; // RFC 8628 3.5
            attendre();
            return;
        }
    }
    finir_par_jetons(echec, statut, corps);
}

std::unique_ptr<ConnexionAppareil> ConnexionAppareil::demarrer(const ReglagesClient& reglages,
                                                               Afficher afficher, Fin fin) {
    auto e = std::make_shared<EtatAppareil>();
    e->reglages = reglages;
    e->afficher = std::move(afficher);
    e->fin = std::move(fin);
    Formulaire f;
    client(f, reglages)("scope", reglages.fournisseur.portee);
    // The callback below captures this plain pointer, not the shared_ptr, so it adds no owner to
    // the state; the returned handle holds the reference.
    EtatAppareil* p = e.get();
    // A provider without a device endpoint is reported through fin, not by a null return, so
    // callers have one path for failures.
    if (reglages.fournisseur.appareil.empty()) {
        p->terminer_plus_tard({IssueJetons::Refus, reglages.fournisseur.nom +
                                                       " ne propose pas la connexion par un code à "
                                                       "saisir sur un autre appareil."});
        return std::unique_ptr<ConnexionAppareil>(new ConnexionAppareil(e));
    }
    p->poster_puis(reglages.fournisseur.appareil, f,
                   [p](const BilanJetons* echec, guint statut, std::string& corps) {
                       p->sur_code(echec, statut, corps);
                   });
    return std::unique_ptr<ConnexionAppareil>(new ConnexionAppareil(e));
}

ConnexionAppareil::~ConnexionAppareil() {
    // Both callbacks are dropped before arreter(), so that stopping the work cannot call back into
    // an owner that is going away. annuler() differs: it leaves fin in place, and the caller hears
    // Annule.
    etat_->fin = nullptr;
    etat_->afficher = nullptr;
    etat_->arreter();
}

void ConnexionAppareil::annuler() {
    etat_->terminer({IssueJetons::Annule, "Connexion annulée."}, Jetons());
}

} // namespace oauth
