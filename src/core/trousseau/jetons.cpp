// The OAuth 2.0 refresh tokens in the keyring: their schema and key, looked up, stored, forgotten.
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

Element element(const CleJeton& cle) {
    return {schema(),
            {{"genre", kGenre}, {"fournisseur", cle.fournisseur}, {"utilisateur", cle.utilisateur}},
            "Jeton OAuth 2.0 de clientmail : " + cle.utilisateur + " (" + cle.fournisseur + ")"};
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

std::unique_ptr<outils::Operation> enregistrer_jeton(const CleJeton& cle, const Secret& jeton,
                                                     FinEnregistrement fin, guint delai_ms) {
    return operation(trousseau::enregistrer(element(cle), jeton, std::move(fin), delai_ms));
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
