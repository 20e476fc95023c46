// The French sentences of a copy that was not made.
#include "imap/causes.h"

namespace imap::causes {

namespace {

// Words, in French, each reason a copy to the IMAP server was not made; the functions build
// strings from their arguments and keep no state. commande gives the IMAP verb of a step, and
// attente turns a step into a noun phrase. fermeture, perte, delai and reponse_invalide set that
// phrase after "pendant", while refus has its own wording for some steps and falls back on the
// verb.
const char* commande(Etape etape) {
    switch (etape) {
    case Etape::Capacite:
        return "CAPABILITY";
    case Etape::StartTls:
        return "STARTTLS";
    case Etape::Auth:
        return "AUTHENTICATE";
    case Etape::Login:
        return "LOGIN";
    case Etape::Liste:
        return "LIST";
    case Etape::Creation:
        return "CREATE";
    case Etape::Examen:
        return "EXAMINE";
    case Etape::Recherche:
        return "UID SEARCH";
    case Etape::Ajout:
        return "APPEND";
    case Etape::Logout:
        return "LOGOUT";
    default:
        // Steps that send no command land here. A new step that sends one needs its case above, or
        // attente's default would end in "à " with no verb after it.
        return "";
    }
}

} // namespace

// Each phrase starts in lower case with its article, so that it can follow "pendant ". For Ajout,
// delai gives "Délai dépassé pendant la réponse du serveur IMAP à APPEND."
std::string attente(Etape etape) {
    switch (etape) {
    case Etape::Connexion:
        return "la connexion au serveur IMAP";
    case Etape::PoigneeDeMain:
        return "la négociation TLS avec le serveur IMAP";
    case Etape::Accueil:
        return "l'accueil du serveur IMAP";
    case Etape::Attente:
        return "l'attente entre deux recherches";
    default:
        // The explicit std::string is needed: two C strings cannot be joined with +.
        return std::string("la réponse du serveur IMAP à ") + commande(etape);
    }
}

std::string refus(Etape etape, const Reponse& r) {
    std::string quoi;
    switch (etape) {
    case Etape::Accueil:
        quoi = "Le serveur IMAP a refusé la connexion";
        break;
    case Etape::Liste:
        quoi = "Le serveur IMAP n'a pas donné la liste des dossiers";
        break;
    case Etape::Creation:
        quoi = "Le serveur IMAP n'a pas créé le dossier des messages envoyés";
        break;
    case Etape::Examen:
    // EXAMINE and UID SEARCH share a sentence because both serve the same search for the message
    // among those sent.
    case Etape::Recherche:
        quoi = "Le serveur IMAP n'a pas permis de chercher le message dans les envoyés";
        break;
    case Etape::Ajout:
        quoi = "Le serveur IMAP a refusé la copie du message";
        break;
    default:
        // Steps without wording of their own name the command: Login gives "Le serveur IMAP a
        // refusé LOGIN".
        quoi = std::string("Le serveur IMAP a refusé ") + commande(etape);
        break;
    }
    // No full stop is added after the server's own words.
    return quoi + " : " + r.resume();
}

// bye is null when the connection closed without a BYE to quote; the sentence then ends in a full
// stop in place of the server's text.
std::string fermeture(Etape etape, const Reponse* bye) {
    std::string s = "Le serveur IMAP a fermé la connexion pendant " + attente(etape);
    return bye != nullptr ? s + " : " + bye->resume() : s + ".";
}

std::string fermeture_pendant_message(const Reponse& bye) {
    return "Le serveur IMAP a fermé la connexion pendant l'envoi de la copie : " + bye.resume();
}

std::string perte(Etape etape, const std::string& raison) {
    // raison goes through texte_affichable here, so callers pass it raw.
    return "Connexion au serveur IMAP perdue pendant " + attente(etape) + " : " +
           texte_affichable(raison);
}

std::string delai(Etape etape) {
    return "Délai dépassé pendant " + attente(etape) + ".";
}

std::string reponse_invalide(Etape etape, const std::string& erreur) {
    return "Réponse illisible du serveur IMAP pendant " + attente(etape) + " (" + erreur + ").";
}

// The tag received comes from the server and is made fit to show; the expected one is inserted as
// it is.
std::string etiquette_etrangere(const std::string& attendue, const Reponse& r) {
    return "Le serveur IMAP a répondu à une commande qui n'a pas été envoyée (étiquette « " +
           texte_affichable(r.etiquette) + " » au lieu de « " + attendue + " »).";
}

// Plain bytes already received when TLS starts could have been added by anyone on the network, and
// must not be taken for replies from the encrypted session.
std::string donnees_avant_chiffrement() {
    return "Le serveur IMAP a envoyé des données en clair juste avant le chiffrement : la "
           "connexion a été fermée sans rien envoyer de secret.";
}

std::string starttls_absent() {
    return "Le serveur IMAP ne propose pas STARTTLS : rien n'a été envoyé en clair.";
}

std::string starttls_refuse(const Reponse& r) {
    return "Le serveur IMAP a refusé STARTTLS : " + r.resume();
}

// A PREAUTH greeting opens the session already authenticated, a state in which IMAP no longer
// allows STARTTLS, so encryption cannot be added afterwards.
std::string preauth_en_clair() {
    return "Le serveur IMAP a ouvert la session sans chiffrement (PREAUTH) alors que TLS est "
           "exigé : la connexion a été fermée.";
}

std::string auth_en_clair() {
    return "La connexion au serveur IMAP n'est pas chiffrée : l'identifiant n'a pas été "
           "envoyé.";
}

namespace {
std::string liste(const std::vector<std::string>& mots) {
    std::string s;
    for (const std::string& m : mots) {
        // The separator goes before each name but the first: PLAIN and LOGIN give "PLAIN, LOGIN".
        // An empty list becomes "aucun", so that "il propose :" is never left hanging.
        s += (s.empty() ? "" : ", ") + texte_affichable(m);
    }
    return s.empty() ? "aucun" : s;
}
} // namespace

// The sentence claims two things, no shared mechanism and LOGIN disabled, so it fits only when
// both hold.
std::string aucun_mecanisme(const std::vector<std::string>& offerts) {
    return "Aucun mécanisme de connexion commun avec le serveur IMAP (il propose : " +
           liste(offerts) + ") et LOGIN y est désactivé.";
}

std::string aucun_mecanisme_jeton(const std::vector<std::string>& offerts) {
    return "Le serveur IMAP ne propose pas de connexion par jeton OAuth 2.0 (XOAUTH2 ou "
           "OAUTHBEARER ; il propose : " +
           liste(offerts) + ").";
}

// The full stop is added here, so erreur must come without one; the same goes for raison in
// auth_interrompue.
std::string auth_impossible(const std::string& erreur) {
    return "Connexion au serveur IMAP impossible : " + erreur + ".";
}

std::string auth_interrompue(const std::string& raison) {
    return "Connexion au serveur IMAP interrompue : " + raison + ".";
}

// For mechanisms where the server must also prove it knows the password, such as SCRAM: an OK that
// comes before that proof does not count as a login.
std::string auth_acceptee_trop_tot(const std::string& mecanisme) {
    return "Le serveur IMAP a accepté la connexion " + mecanisme +
           " sans prouver qu'il connaît le mot de passe : la copie n'a pas été envoyée.";
}

std::string auth_refusee(const Reponse& r) {
    return "Le serveur IMAP a refusé l'identifiant ou le mot de passe : " + r.resume();
}

// Kept apart from auth_refusee so that a rejected token does not send the person off to check a
// password.
std::string jeton_refuse(const std::string& raison, const Reponse& r) {
    return "Le serveur IMAP a refusé le jeton OAuth 2.0 (" + raison + ") : " + r.resume();
}

std::string dossier_introuvable() {
    return "Aucun dossier des messages envoyés sur le serveur IMAP (ni attribut \\Sent, ni nom "
           "usuel).";
}

// Both sentences say that identification was not tried, not that it was refused; par_jeton only
// selects which secret was lacking.
std::string sans_secret(bool par_jeton) {
    return par_jeton ? "Identification non essayée : aucun jeton de connexion n'est disponible "
                       "sans vous connecter au compte ; le prochain envoi le demandera."
                     : "Identification non essayée : le mot de passe n'est connu ni de cette "
                       "session ni du trousseau ; le prochain envoi le demandera.";
}

std::string nom_inutilisable(const std::string& nom) {
    return "Le nom du dossier « " + texte_affichable(nom) +
           " » ne peut pas être écrit dans une "
           "commande IMAP.";
}

std::string annule() {
    return "Copie annulée.";
}

} // namespace imap::causes
