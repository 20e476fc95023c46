// The outcome dialog of a send: its headline, the cause and the next step.
#include "issue_envoi.h"

#include "ServeurEnvoi.h"
#include "outils/affichage.h"
#include "outils/glib_ptr.h"
#include "outils/texte.h"
#include "variable.h"
#include "widgets_communs.h"

namespace {

using smtp::Etape;
using smtp::Genre;
using smtp::Issue;

// Used as the whole headline: success has no row in kIssues, because AnnonceIssue returns before
// it reaches the table.
const char kTexteSucces[] = "Email envoyé avec succes.\nCliquez sur ok pour continuer.";
// Said when the relay cannot be reached or refuses the recipient, and for a recipient refused
// before connecting.
const char kTexteEchec[] =
    "Envoie du message impossible.\nVeuillez verifier le champs destinataire.";

const char kVerifierServeur[] = "Vérifiez l'adresse et le port du serveur d'envoi ainsi que "
                                "votre connexion au réseau, puis réessayez.";
// Replaces kVerifierServeur when no server was chosen; MontrerIssue then also adds a button that
// opens that very setting.
const char kAucunServeur[] =
    "Aucun serveur d'envoi n'est choisi : ouvrez Configuration → Serveur d'envoi…";
// Shared by the rows of EchecTls and SecuriteInsuffisante; both can come from a port paired with
// the wrong kind of encryption.
const char kVerifierChiffrement[] =
    "Vérifiez le port et la sécurité choisis dans Configuration → Serveur d'envoi… (587 avec "
    "STARTTLS, 465 avec TLS) ou demandez ces réglages à votre fournisseur.";
// Serves both for a sender the server refused and for one found invalid, so the wording must stay
// true of both.
const char kVerifierExpediteur[] =
    "Vérifiez votre adresse e-mail dans Configuration → Serveur d'envoi… : la plupart des "
    "serveurs n'acceptent que celle du compte.";

// The default words of an outcome. `titre` is used only if Particulier left the headline empty,
// and `suite` only if it returned false.
struct Ligne {
    Issue issue;
    const char* titre;
    const char* suite;
};

// One line per outcome; the outcomes whose words depend on more are decided in Particulier.
const Ligne kIssues[] = {
    {Issue::ConnexionImpossible, kTexteEchec, kVerifierServeur},
    {Issue::DelaiDepasse, "Le serveur n'a pas répondu à temps.",
     "Le serveur ou le réseau est peut-être lent ou coupé : réessayez dans un moment."},
    {Issue::Refus, "Le serveur a refusé l'envoi.",
     "Lisez la réponse du serveur ci-dessus ; si elle ne dit pas quoi changer, réessayez plus "
     "tard ou demandez à votre fournisseur."},
    {Issue::ReponseInvalide, "Réponse incompréhensible du serveur.",
     "Vérifiez que l'adresse et le port désignent bien un serveur d'envoi (SMTP), puis "
     "réessayez."},
    {Issue::ConnexionPerdue, "Connexion au serveur perdue.",
     "Vérifiez votre connexion au réseau, puis réessayez."},
    {Issue::SaisieInvalide, kTexteEchec, "Corrigez l'adresse du destinataire, puis réessayez."},
    {Issue::RelaisMalConfigure, "Réglages du serveur d'envoi incorrects.",
     "Corrigez le réglage indiqué, ou choisissez de nouveau le serveur dans Configuration → "
     "Serveur d'envoi…, puis réessayez."},
    {Issue::TropVolumineux, "Message trop volumineux pour le serveur.",
     "Raccourcissez le message ou retirez-en une partie, puis réessayez."},
    {Issue::Annule, "Envoi annulé.",
     "Le message est resté dans la fenêtre : cliquez sur «\u00a0Envoyer\u00a0» pour l'envoyer."},
    {Issue::EchecTls, "Connexion chiffrée impossible.", kVerifierChiffrement},
    {Issue::SecuriteInsuffisante, "Le serveur ne permet pas une connexion assez sûre.",
     kVerifierChiffrement},
    {Issue::AuthRefusee, "Identifiant ou mot de passe refusé par le serveur.",
     "Vérifiez l'identifiant et le mot de passe ; si votre fournisseur l'exige, créez un mot de "
     "passe d'application et saisissez-le au prochain envoi."},
    {Issue::PieceModifiee, "Un fichier joint a changé : le message n'a pas été envoyé.",
     "Vérifiez le fichier indiqué, joignez-le de nouveau ou retirez-le, puis réessayez."},
    {Issue::AuthRequise, "Le serveur exige une identification.",
     "Indiquez votre identifiant dans Configuration → Serveur d'envoi…, puis réessayez : le mot "
     "de passe vous sera demandé."},
};

// The step, as the headline of a time-out names it.
const char* NomEtape(Etape etape) {
    // Neighbouring protocol steps share one phrase, worded to follow "pendant" in the headline: a
    // time-out in Ehlo reads "pendant l'accueil". A step without a case of its own is told as the
    // sending of the message.
    switch (etape) {
    case Etape::Connexion:
        return "la connexion";
    case Etape::PoigneeDeMain:
    case Etape::StartTls:
        return "le chiffrement de la connexion";
    case Etape::Accueil:
    case Etape::Ehlo:
    case Etape::Helo:
        return "l'accueil";
    case Etape::Auth:
        return "l'identification";
    case Etape::Message:
        return "l'envoi du message ou l'attente de sa réponse";
    case Etape::Quit:
    case Etape::Terminee:
        return "la fin de l'échange";
    default:
        return "l'envoi du message";
    }
}

// "10,5" for 10 485 760 bytes: megabytes with one decimal, as people read sizes.
// The outcomes whose words depend on more than the outcome: what it is about (the field, the
// login, the certificate), the step a time-out cut, what the window knows of the send.
bool Particulier(const IssueEnvoi& e, Annonce& a, std::string& suite) {
    // Returns true when it has set both the headline and `suite`. On false the caller takes from
    // kIssues whatever is still missing, so a branch may set the headline alone and return false,
    // but one that returns true must fill both.
    const Issue issue = e.resultat.issue;
    const Genre genre = e.resultat.genre;
    if (issue == Issue::ConnexionImpossible && !e.relais_choisi) {
        a.titre = kTexteEchec;
        suite = kAucunServeur;
    } else if (issue == Issue::Refus && genre == Genre::Destinataire) {
        a.titre = kTexteEchec;
        suite = "Vérifiez l'adresse du destinataire, puis réessayez.";
    } else if (issue == Issue::Refus && genre == Genre::Expediteur) {
        a.titre = "Adresse de l'expéditeur refusée par le serveur.";
        suite = kVerifierExpediteur;
    } else if (issue == Issue::Refus && genre == Genre::Identification) {
        a.titre = "Identification impossible.";
        suite = "Lisez la réponse du serveur ci-dessus, puis vérifiez votre identifiant.";
    } else if (issue == Issue::AuthRefusee && !e.fournisseur_oauth.empty()) {
        // With an OAuth 2.0 account there is no password to correct, so the table's advice about
        // application passwords would mislead. A non-empty provider name is what marks such an
        // account.
        a.titre = "Connexion au compte " + e.fournisseur_oauth + " impossible.";
        suite = "Au prochain envoi, clientmail vous proposera de vous connecter de nouveau ; si "
                "le refus revient, vérifiez auprès de " +
                e.fournisseur_oauth + " que l'envoi par SMTP est permis pour ce compte.";
    } else if (issue == Issue::SaisieInvalide && genre == Genre::Objet) {
        // The table's row for SaisieInvalide speaks of the recipient; a faulty subject or sender
        // therefore needs its own branch, or the person would be sent to the wrong field.
        a.titre = "Objet invalide.";
        suite = "Corrigez l'objet du message, puis réessayez.";
    } else if (issue == Issue::SaisieInvalide && genre == Genre::Expediteur) {
        a.titre = "Adresse de l'expéditeur invalide.";
        suite = kVerifierExpediteur;
    } else if (issue == Issue::EchecTls && genre == Genre::Certificat) {
        // The table's advice for EchecTls is about port and security, which cannot cure a refused
        // certificate; here the server's name or the authority's file is what to look at.
        a.titre = "Certificat du serveur refusé.";
        suite = "Vérifiez que le nom du serveur dans vos réglages est l'un de ceux du "
                "certificat ; pour un serveur privé, choisissez le fichier de son autorité dans "
                "Configuration → Serveur d'envoi…, sous «\u00a0Avancé\u00a0».";
    } else if (issue == Issue::SecuriteInsuffisante && genre == Genre::Identification) {
        a.titre = "Identification impossible avec ce serveur.";
        suite = "Vérifiez l'identifiant et la sécurité choisis dans Configuration → Serveur "
                "d'envoi…, ou demandez à votre fournisseur comment ce serveur attend "
                "l'identification.";
    } else if (issue == Issue::DelaiDepasse) {
        // Only the headline depends on the step. With `etape` at Auth it ends in "pendant
        // l'identification."
        a.titre =
            std::string("Le serveur n'a pas répondu à temps pendant ") + NomEtape(e.etape) + ".";
        return false; // the table's next step
    } else if (issue == Issue::TropVolumineux && e.taille_max != 0) {
        // A `taille_max` of 0 means there is no limit to quote: the test fails and the table's
        // wording, which has no figure, is used.
        a.titre = "Message trop volumineux pour le serveur.";
        suite = "Ce serveur accepte au plus " + outils::en_mo(e.taille_max) +
                " Mo : raccourcissez le message ou retirez-en une partie, puis réessayez.";
    } else {
        return false;
    }
    return true;
}

// "550 5.1.1": a reply code is never cut at the end of a line.
std::string CodesInsecables(const std::string& texte) {
    // Compiled at the first call and kept for the whole run. The lookahead requires an enhanced
    // code after the space without consuming it, so only the reply code and its space are
    // replaced: "550 5.1.1 Unknown" gets a no-break space after 550, while "550 Unknown" stays as
    // it is.
    static GRegex* code = g_regex_new("\\b([2-5][0-9][0-9]) (?=[245]\\.[0-9]{1,3}\\.[0-9]{1,3}\\b)",
                                      G_REGEX_OPTIMIZE, GRegexMatchFlags(0), nullptr);
    const Chaine remplace(
        g_regex_replace(code, texte.c_str(), -1, 0, "\\1\u00a0", GRegexMatchFlags(0), nullptr));
    // GLib returns NULL when the replacement fails; the text is then shown unchanged rather than
    // lost.
    return remplace ? remplace.get() : texte;
}

std::string Cause(const IssueEnvoi& e) {
    // The conversation's own "Envoi annulé" would only repeat the headline.
    if (e.resultat.issue == Issue::Annule)
        return "Le message n'a pas été envoyé.";
    // The no-break spaces go in last, on the text already prepared for display.
    return CodesInsecables(outils::texte_affichable(e.resultat.cause, 0, true));
}

std::string Enregistrement(const IssueEnvoi& e) {
    // An empty reason means there is no failed store to report; the empty string returned is then
    // skipped by Ajouter.
    if (e.enregistrement.empty())
        return "";
    if (!e.fournisseur_oauth.empty())
        return "La connexion à " + e.fournisseur_oauth +
               " n'a pas été enregistrée dans le trousseau : " + e.enregistrement + ".";
    return "Le mot de passe n'a pas été enregistré dans le trousseau : " + e.enregistrement + ".";
}

// Puts a blank line between paragraphs but none before the first, so any part may be empty without
// leaving a gap.
void Ajouter(std::string& texte, const std::string& paragraphe) {
    if (!paragraphe.empty())
        texte += (texte.empty() ? "" : "\n\n") + paragraphe;
}

} // namespace

Annonce AnnonceIssue(const IssueEnvoi& e) {
    Annonce a;
    // A message that left may still have a login the keyring did not keep: that is the only
    // secondary text of a success.
    if (e.resultat.issue == Issue::Succes) {
        a.titre = kTexteSucces;
        a.secondaire = Enregistrement(e);
        return a;
    }
    std::string suite;
    const bool particulier = Particulier(e, a, suite);
    // Each outcome has at most one row, so going on after the match changes nothing. The headline
    // and the next step are decided separately: a time-out keeps Particulier's headline and takes
    // its advice from here.
    for (const Ligne& l : kIssues) {
        if (l.issue != e.resultat.issue)
            continue;
        if (a.titre.empty())
            a.titre = l.titre;
        if (!particulier)
            suite = l.suite;
    }
    if (e.resultat.issue == Issue::Annule)
        a.type = GTK_MESSAGE_INFO;
    // The cause must come before the next step, since some of the advice sends the reader to the
    // server's reply "ci-dessus".
    Ajouter(a.secondaire, Cause(e));
    Ajouter(a.secondaire, suite);
    Ajouter(a.secondaire, Enregistrement(e));
    return a;
}

// The send found no server chosen: the dialog offers to choose one.
bool SansServeur(const IssueEnvoi& e) {
    // The same condition as the first branch of Particulier: change both together, or the button
    // and the words will disagree.
    return e.resultat.issue == Issue::ConnexionImpossible && !e.relais_choisi;
}

void MontrerIssue(const IssueEnvoi& issue, bool prendre_focus) {
    const Annonce a = AnnonceIssue(issue);
    // The headline is passed as an argument of "%s", never as the format: it can hold a provider's
    // name, and the secondary text a server's reply, where a "%" would be read as a conversion.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, a.type,
                                               GTK_BUTTONS_OK, "%s", a.titre.c_str());
    // Announced by whether the message left, not by the dialog's type ("Avertissement").
    NommerFenetre(dialog,
                  issue.resultat.issue == Issue::Succes ? "Message envoyé" : "Message non envoyé");
    if (!a.secondaire.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 a.secondaire.c_str());
    // Has to be set before the window is mapped. When false, the dialog appears without taking the
    // keyboard from where the person is typing.
    gtk_window_set_focus_on_map(GTK_WINDOW(dialog), prendre_focus);
    // GTK's predefined responses are negative, so a positive value cannot be mistaken for OK or
    // for the window being closed.
    constexpr gint kChoisirServeur = 1;
    if (SansServeur(issue)) {
        // On the left of "Valider", which stays the default.
        GtkWidget* choisir =
            gtk_dialog_add_button(GTK_DIALOG(dialog), "_Serveur d'envoi…", kChoisirServeur);
        gtk_box_reorder_child(GTK_BOX(gtk_dialog_get_action_area(GTK_DIALOG(dialog))), choisir, 0);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    }
    // The server settings open only after this dialog has given its answer, and only for that
    // button.
    if (LancerDialogue(dialog) == kChoisirServeur)
        ServeurEnvoi(nullptr, nullptr);
}
