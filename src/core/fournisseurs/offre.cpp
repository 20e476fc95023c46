// The OAuth 2.0 sign-in offered for an address and a server, from the providers table.
#include "fournisseurs/offre.h"

namespace fournisseurs {

// Works out whether an OAuth 2.0 sign-in can be offered for a server, and words what is missing
// when no client is known. offre_pour finds candidate groups and hands them to offre_du_groupe,
// which asks the table whether the token may go to that server before filling anything. The table
// is only read.
std::optional<OffreOAuth> offre_du_groupe(const Table& table, const std::string& groupe,
                                          const std::string& hote) {
    std::string raison;
    if (groupe.empty() || !table.jeton_permis(groupe, hote, raison)) {
        return std::nullopt;
    }
    OffreOAuth o;
    o.groupe = groupe;
    o.nom = groupe;
    if (const auto f = table.groupe(groupe)) {
        o.seule =
            !f->authentification.mot_de_passe && !f->authentification.mot_de_passe_application;
    }
    std::string erreur;
    // The reason in erreur is dropped: without usable OAuth values the offer keeps the group's
    // name and client stays false.
    if (const auto oauth = table.oauth(groupe, erreur)) {
        o.nom = oauth->nom;
        o.client = !oauth->client_id.empty();
        o.bureau = !oauth->comptes_gnome.empty();
        o.mecanisme = oauth->mecanisme;
    }
    return o;
}

std::optional<OffreOAuth> offre_pour(const Table& table, const std::string& adresse,
                                     const std::string& hote) {
    // The address's provider comes first; if it does not own the server, the loop goes on to the
    // server's provider.
    for (const auto& f : {table.de_l_adresse(adresse), table.du_serveur(hote)}) {
        if (f && f->authentification.oauth2) {
            if (auto o = offre_du_groupe(table, f->nom, hote)) {
                return o;
            }
        }
    }
    return std::nullopt;
}

std::string phrase_sans_client(const OffreOAuth& o) {
    const std::string sans_client =
        "clientmail ne fournit pas d'ID client pour " + o.nom + " : enregistrez le vôtre chez " +
        o.nom + " et indiquez-le sous «\u00a0Avancé\u00a0», avec son secret s'il en a un.";
    if (o.bureau) {
        return "Pour OAuth 2.0, le compte de l'adresse dans Comptes en ligne sert s'il y est. "
               "Sinon, " +
               sans_client;
    }
    return "Pour OAuth 2.0, " + sans_client;
}

} // namespace fournisseurs
