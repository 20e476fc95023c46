// The French causes of a send's ending, each written once.
#include "smtp/causes.h"
#include "outils/affichage.h"

#include "outils/texte.h"

#include <utility>

namespace smtp::causes {

namespace {

// The wire name of the command sent at a step. Steps without a command of their own, such as
// Accueil and Message, get an empty string, never null, so the result can always be appended to a
// std::string. Callers that may meet those two steps test for them first, otherwise the sentence
// would have a hole where the name goes.
const char* nom_commande(Etape etape) {
    switch (etape) {
    case Etape::Ehlo:
        return "EHLO";
    case Etape::Helo:
        return "HELO";
    case Etape::StartTls:
        return "STARTTLS";
    case Etape::Auth:
        return "AUTH";
    case Etape::MailFrom:
        return "MAIL FROM";
    case Etape::RcptTo:
        return "RCPT TO";
    case Etape::Data:
        return "DATA";
    case Etape::Quit:
        return "QUIT";
    default:
        return "";
    }
}

// "du message", "de la commande RCPT TO".
std::string ecriture(Etape etape) {
    // Message is the body, not a command, so nom_commande has nothing for it. The article changes
    // too: "du message" against "de la commande RCPT TO".
    if (etape == Etape::Message) {
        return "du message";
    }
    return std::string("de la commande ") + nom_commande(etape);
}

// What each step's refusal says, before the relay's reply.
const std::pair<Etape, const char*> refus_par_etape[] = {
    {Etape::Accueil, "Le serveur d'envoi a refusé la connexion : "},
    {Etape::Ehlo, "Le serveur d'envoi a refusé la salutation EHLO : "},
    {Etape::Helo, "Le serveur d'envoi a refusé la salutation HELO : "},
    {Etape::MailFrom, "Le serveur d'envoi a refusé l'adresse de l'expéditeur : "},
    {Etape::RcptTo, "Le serveur d'envoi a refusé l'adresse du destinataire : "},
    {Etape::Data, "Le serveur d'envoi a refusé de recevoir le message : "},
    {Etape::Message, "Le serveur d'envoi a refusé le message : "},
};

} // namespace

// Names what a reply answers. The reply to the body comes once its end has been written, hence "la
// fin du message" for Message. Accueil would give an empty string here, which is why attente and
// reponse_invalide deal with it before calling.
std::string objet(Etape etape) {
    return etape == Etape::Message ? "la fin du message" : nom_commande(etape);
}

// A noun phrase to place after "en attendant". The greeting comes unasked when the connection
// opens, so it cannot be worded as the reply to something.
std::string attente(Etape etape) {
    if (etape == Etape::Accueil) {
        return "l'accueil du serveur d'envoi";
    }
    return "la réponse du serveur d'envoi à " + objet(etape);
}

// Looks the step up in refus_par_etape and appends the relay's reply to the text found. A step
// absent from the table, such as StartTls, Auth or Quit, falls through to the general sentence
// built on its command name: Quit gives "Le serveur d'envoi a refusé la commande QUIT : " and the
// reply. A new step with neither a table entry nor a name in nom_commande would leave that name
// blank.
std::string refus(Etape etape, const Reponse& reponse) {
    for (const auto& [etape_refusee, debut] : refus_par_etape) {
        if (etape_refusee == etape) {
            return debut + reponse.resume();
        }
    }
    return std::string("Le serveur d'envoi a refusé la commande ") + nom_commande(etape) + " : " +
           reponse.resume();
}

// `en_ecriture` picks between ecriture (what was being sent) and attente (what was awaited). For
// Delai at Message, true gives "Délai dépassé lors de l'envoi du message au serveur d'envoi." and
// false "Délai dépassé en attendant la réponse du serveur d'envoi à la fin du message." `raison`
// is used for Perte alone. Accueil is meant to come with `en_ecriture` false, as nothing is
// written at that step.
std::string coupure(Coupure coupure, Etape etape, bool en_ecriture, const std::string& raison) {
    switch (coupure) {
    case Coupure::Fermeture:
        if (etape == Etape::Accueil) {
            return "Le serveur d'envoi a fermé la connexion avant son accueil.";
        }
        return en_ecriture
                   ? "Le serveur d'envoi a fermé la connexion pendant l'envoi " + ecriture(etape) +
                         "."
                   : "Le serveur d'envoi a fermé la connexion en attendant " + attente(etape) + ".";
    case Coupure::Perte:
        // The parentheses around the conditional matter: without them `raison` would be appended
        // to the waiting sentence only. No full stop is added after it.
        return (en_ecriture
                    ? "Connexion au serveur d'envoi perdue pendant l'envoi " + ecriture(etape)
                    : "Connexion au serveur d'envoi perdue en attendant " + attente(etape)) +
               " : " + raison;
    // Leaves the switch for the timeout sentence below, so that every path of the function returns
    // a string.
    case Coupure::Delai:
        break;
    }
    return en_ecriture ? "Délai dépassé lors de l'envoi " + ecriture(etape) + " au serveur d'envoi."
                       : "Délai dépassé en attendant " + attente(etape) + ".";
}

// During a write `etape` is ignored: the sentence speaks of the message whatever the step.
// Otherwise the greeting has its own wording, since it answers no command. `erreur` must come
// without a final full stop, which is added here.
std::string reponse_invalide(Etape etape, bool en_ecriture, const std::string& erreur) {
    if (en_ecriture) {
        return "Réponse invalide du serveur d'envoi pendant l'envoi du message : " + erreur + ".";
    }
    if (etape == Etape::Accueil) {
        return "Accueil du serveur d'envoi invalide : " + erreur + ".";
    }
    return "Réponse invalide du serveur d'envoi à " + objet(etape) + " : " + erreur + ".";
}

// `reponse` may be null, when the early bytes did not form a reply; the sentence then ends with a
// full stop instead of quoting one. For MailFrom and null: "Réponse du serveur d'envoi avant la
// commande MAIL FROM, qui n'a pas été envoyée."
std::string reponse_avant_commande(Etape etape, const Reponse* reponse) {
    const std::string debut = "Réponse du serveur d'envoi avant la commande " + objet(etape) +
                              ", qui n'a pas été envoyée";
    return reponse != nullptr ? debut + " : " + reponse->resume() : debut + ".";
}

std::string reponse_pendant_message(const Reponse& reponse) {
    return "Réponse du serveur d'envoi avant la fin du message : " + reponse.resume();
}

std::string donnees_avant_chiffrement(bool avec) {
    return std::string("Le serveur d'envoi a envoyé d'autres données ") +
           (avec ? "avec" : "après") +
           " son accord à STARTTLS, avant le chiffrement : envoi arrêté, rien d'autre n'a été "
           "envoyé.";
}

// The text promises that neither the message nor the login was sent, so it is true only while AUTH
// and MAIL FROM have not been written. The same holds for starttls_absent.
std::string starttls_refuse(const Reponse& reponse) {
    return "Le serveur d'envoi a refusé STARTTLS ; ni le message ni l'identifiant n'ont été "
           "envoyés : " +
           reponse.resume();
}

std::string starttls_absent() {
    return "Le serveur d'envoi ne propose pas STARTTLS : la connexion ne peut pas être chiffrée, "
           "ni le "
           "message ni l'identifiant n'ont été envoyés.";
}

std::string auth_en_clair() {
    return "La connexion au serveur d'envoi n'est pas chiffrée et il n'est pas sur cette machine : "
           "l'identifiant et le mot de passe n'ont pas été envoyés (sécurité "
           "«\u00a0aucune\u00a0»).";
}

std::string auth_requise(const std::string& conseil, const Reponse& reponse) {
    return "Le serveur d'envoi exige une authentification (" + conseil + ") : " + reponse.resume();
}

// Two different situations: the relay offers no authentication at all, or it offers mechanisms but
// none that is known here. An empty `offerts` returns early, so the second sentence never shows an
// empty offer.
std::string aucun_mecanisme(const std::vector<std::string>& offerts,
                            const std::vector<std::string>& connus) {
    if (offerts.empty()) {
        return "Le serveur d'envoi ne propose pas d'authentification alors qu'un identifiant est "
               "configuré : rien n'a été envoyé.";
    }
    std::string liste_connus;
    for (const std::string& m : connus) {
        liste_connus += (liste_connus.empty() ? "" : ", ") + m;
    }
    // Joined with spaces, as in an AUTH line, while the known names above take commas. These names
    // come from the relay, so the list passes through texte_resume before it is shown; `connus` is
    // shown as it is.
    std::string liste_offerts;
    for (const std::string& m : offerts) {
        liste_offerts += (liste_offerts.empty() ? "" : " ") + m;
    }
    return "Aucun mécanisme d'authentification en commun avec le serveur d'envoi (il propose " +
           texte_resume(liste_offerts) + " ; clientmail connaît " + liste_connus +
           ") : rien n'a été envoyé.";
}

std::string auth_impossible(const std::string& erreur) {
    return "Authentification impossible : " + erreur + ".";
}

std::string auth_interrompue(const std::string& raison) {
    return "Authentification interrompue : " + raison + ".";
}

std::string auth_acceptee_trop_tot(const std::string& mecanisme) {
    return "Le serveur d'envoi a accepté l'authentification " + mecanisme +
           " avant la fin de l'échange : envoi arrêté.";
}

std::string auth_refusee(const Reponse& reponse) {
    return "Authentification refusée par le serveur d'envoi : " + reponse.resume();
}

// `raison` is followed by the reply in parentheses and then the full stop, so it should not end
// with one itself. The server is named here because the reason drawn from the relay's JSON leaves
// it out.
std::string jeton_refuse(const std::string& raison, const Reponse& reponse) {
    return "Authentification refusée par le serveur d'envoi : " + raison + " (" + reponse.resume() +
           ").";
}

// Unlike aucun_mecanisme, an empty offer does not get a separate sentence: it only changes the
// words inside the parentheses.
std::string aucun_mecanisme_jeton(const std::vector<std::string>& offerts) {
    std::string liste;
    for (const std::string& m : offerts) {
        liste += (liste.empty() ? "" : " ") + m;
    }
    return "Le serveur d'envoi n'accepte pas la connexion par jeton OAuth 2.0 (XOAUTH2 ou "
           "OAUTHBEARER ; " +
           (liste.empty() ? std::string("il ne propose aucune authentification")
                          : "il propose " + texte_resume(liste)) +
           ") : rien n'a été envoyé. Vérifiez le serveur d'envoi de ce compte.";
}

std::string jeton_hors_fournisseur(const std::string& hote) {
    return "Le jeton de votre compte n'est confié qu'aux serveurs de son fournisseur, par une "
           "connexion chiffrée : " +
           outils::citer(hote, 80) +
           " n'en est pas un, rien n'a été envoyé. Choisissez le serveur de votre fournisseur "
           "dans «\u00a0Serveur d'envoi\u00a0».";
}

std::string auth_non_aboutie(const Reponse& reponse) {
    return "Le serveur d'envoi a refusé l'authentification : " + reponse.resume();
}

std::string fermeture_annoncee(const Reponse& reponse) {
    return "Le serveur d'envoi a fermé la connexion : " + reponse.resume();
}

std::string adresse_interdite() {
    return "Une adresse contient un caractère interdit.";
}

// `taille_max` is printed as a real limit. lire_offre stores 0 when the relay states none or it
// cannot be read, so 0 has to be ruled out before calling.
std::string trop_volumineux(std::uint64_t taille, std::uint64_t taille_max) {
    // In megabytes, as providers state their limits, with the digits it takes for the two
    // figures to differ: "15,1 Mo" against "15 Mo" reads as a fault of the program.
    int decimales = 1;
    // Compares the formatted texts, not the sizes, as the reader sees only the texts. The bound of
    // 6 ends the loop when they never differ, as with two equal sizes.
    while (decimales < 6 &&
           outils::en_mo(taille, decimales) == outils::en_mo(taille_max, decimales)) {
        ++decimales;
    }
    return "Le message fait " + outils::en_mo(taille, decimales) +
           "\u00a0Mo ; le serveur d'envoi n'en accepte pas plus de " +
           outils::en_mo(taille_max, decimales) + "\u00a0Mo.";
}

std::string delai_connexion() {
    return "Délai dépassé lors de la connexion au serveur d'envoi.";
}

std::string delai_tls() {
    return "Délai dépassé pendant la négociation TLS avec le serveur d'envoi.";
}

std::string annule() {
    return "Envoi annulé";
}

// Starts in lower case with "il", unlike the other sonde_ sentences: it reads as the continuation
// of words that already name the server.
std::string sonde_accueil(const Reponse& reponse) {
    return "il refuse la connexion : " + reponse.resume();
}

std::string sonde_ehlo(const Reponse& reponse) {
    return "Le serveur refuse EHLO : " + reponse.resume();
}

std::string sonde_starttls(const Reponse& reponse) {
    return "Le serveur refuse STARTTLS : " + reponse.resume();
}

std::string sonde_sans_starttls() {
    return "Le serveur ne propose pas STARTTLS : un envoi ne pourrait pas être chiffré avec ces "
           "réglages.";
}

// `erreur` is expected without its final full stop, as in auth_impossible and auth_interrompue.
std::string sonde_illisible(const std::string& erreur) {
    return "Le serveur ne répond pas en SMTP : " + erreur + ".";
}

} // namespace smtp::causes
