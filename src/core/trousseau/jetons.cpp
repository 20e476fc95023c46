// The OAuth 2.0 refresh tokens in the keyring: their schema and key, looked up, stored with their
// scope, forgotten.
#include "trousseau/jetons.h"

#include <utility>

namespace trousseau {

namespace {

// Its own schema, and the kind written out, so that no search for a password finds a token.
const SecretSchema* schema() {
    static const SecretSchema s = {"org.clientmail.Jeton",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"genre", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"fournisseur", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"utilisateur", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       // Kept since scopes are: older entries have none.
                                       {"portee", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

constexpr const char* kGenre = "oauth2-rafraichissement";

// Found by the key alone, whatever scope it was stored with.
Element element(const CleJeton& cle, const std::string& portee = std::string()) {
    Element e{
        schema(),
        {{"genre", kGenre}, {"fournisseur", cle.fournisseur}, {"utilisateur", cle.utilisateur}},
        "Jeton OAuth 2.0 de clientmail : " + cle.utilisateur + " (" + cle.fournisseur + ")"};
    if (!portee.empty())
        e.attributs.emplace_back("portee", portee);
    return e;
}

// The keyring's request, cancelled with the Operation that holds it.
std::unique_ptr<outils::Operation> operation(std::unique_ptr<Requete> requete) {
    auto r = std::make_shared<std::unique_ptr<Requete>>(std::move(requete));
    return std::make_unique<outils::Operation>([r] { r->reset(); });
}

} // namespace

std::unique_ptr<outils::Operation> chercher_jeton(const CleJeton& cle, FinRecherche fin,
                                                  guint delai_ms, SuiviInvite invite) {
    std::unique_ptr<Requete> requete = trousseau::chercher(element(cle), std::move(fin), delai_ms);
    if (invite)
        requete->suivre_invite(std::move(invite));
    return operation(std::move(requete));
}

std::unique_ptr<outils::Operation> lire_jeton(const CleJeton& cle, FinJeton fin, guint delai_ms,
                                              SuiviInvite invite) {
    std::unique_ptr<Requete> requete = trousseau::lire(
        element(cle),
        [fin = std::move(fin)](Statut statut, Secret jeton, const Attributs& attributs) {
            const auto portee = attributs.find("portee");
            fin(statut, std::move(jeton),
                portee == attributs.end() ? std::string() : portee->second);
        },
        delai_ms);
    if (invite)
        requete->suivre_invite(std::move(invite));
    return operation(std::move(requete));
}

std::unique_ptr<outils::Operation> enregistrer_jeton(const CleJeton& cle, const Secret& jeton,
                                                     FinEnregistrement fin, guint delai_ms) {
    return enregistrer_jeton(cle, jeton, std::string(), std::move(fin), delai_ms);
}

std::unique_ptr<outils::Operation> enregistrer_jeton(const CleJeton& cle, const Secret& jeton,
                                                     const std::string& portee,
                                                     FinEnregistrement fin, guint delai_ms) {
    // The key's item of another scope, or of none (stored by an older version), goes once the
    // new one is there: found by the key alone, it would be read instead.
    return operation(
        trousseau::remplacer(element(cle, portee), element(cle), jeton, std::move(fin), delai_ms));
}

std::unique_ptr<outils::Operation> oublier_jeton(const CleJeton& cle, FinEnregistrement fin,
                                                 guint delai_ms) {
    return operation(trousseau::oublier(element(cle), std::move(fin), delai_ms));
}

std::string raison_sans_jeton(Statut statut, const std::string& fournisseur) {
    const std::string gardee =
        " : la connexion à " + fournisseur + " qui y est gardée n'a pas pu être lue. ";
    switch (statut) {
    case Statut::Trouve:
    case Statut::Absent:
        return "";
    case Statut::Verrouille:
        return "Le trousseau est resté verrouillé" + gardee +
               "Connectez-vous de nouveau, ou annulez puis renvoyez le message pour déverrouiller "
               "le trousseau.";
    case Statut::SansReponse:
        return "Le trousseau n'a pas répondu" + gardee +
               "Connectez-vous de nouveau, ou annulez puis renvoyez le message pour réessayer.";
    case Statut::Indisponible:
        break;
    }
    return "Le trousseau du bureau n'est pas disponible : la connexion à " + fournisseur +
           " est à refaire, et ne sera gardée que jusqu'à la fermeture de clientmail.";
}

} // namespace trousseau
