#include "smtp_session.h"
#include "glib_ptr.h"

#include <glib.h>

#include <memory>
#include <utility>

namespace smtp {

namespace {

// A reply quoted in a dialog: long enough for the relay's explanation, short enough to read.
constexpr std::size_t longueur_max_resume = 400;
// Bytes of the body examined per step of the preparation: well under a millisecond of work for
// a copy without encoding, a few for quoted-printable.
constexpr std::size_t octets_par_tranche = 1024 * 1024;

// Makes relay text fit for a dialog: valid UTF-8, no control characters, bounded length.
std::string texte_affichable(const std::string& brut) {
    Chaine valide(g_utf8_make_valid(brut.data(), static_cast<gssize>(brut.size())));
    std::string sortie;
    for (const gchar* p = valide.get(); *p != '\0'; p = g_utf8_next_char(p)) {
        if (sortie.size() >= longueur_max_resume) {
            sortie += "…";
            break;
        }
        if (g_unichar_iscntrl(g_utf8_get_char(p))) {
            sortie += ' ';
        } else {
            sortie.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
        }
    }
    return sortie;
}

bool est_chiffre(char c) {
    return c >= '0' && c <= '9';
}

// The mailbox goes between angle brackets on a command line: nothing may end that line early
// or close the brackets.
bool adresse_sure(const std::string& adresse) {
    if (adresse.empty()) {
        return false;
    }
    for (unsigned char c : adresse) {
        if (c < 0x20 || c == 0x7f || c == '<' || c == '>') {
            return false;
        }
    }
    return true;
}

// "10 485 760 octets": exact, and readable at a glance.
std::string octets(std::uint64_t n) {
    std::string chiffres = std::to_string(n);
    for (std::size_t i = chiffres.size(); i > 3; i -= 3) {
        chiffres.insert(i - 3, "\u00a0");
    }
    return chiffres + "\u00a0octets";
}

std::string sans_espaces_autour(const std::string& texte) {
    const auto debut = texte.find_first_not_of(" \t");
    if (debut == std::string::npos) {
        return std::string();
    }
    const auto fin = texte.find_last_not_of(" \t");
    return texte.substr(debut, fin - debut + 1);
}

std::string majuscules(std::string texte) {
    for (char& c : texte) {
        c = g_ascii_toupper(c);
    }
    return texte;
}

} // namespace

std::string Reponse::resume() const {
    std::string texte = std::to_string(code);
    for (const std::string& ligne : lignes) {
        const std::string utile = sans_espaces_autour(ligne);
        if (!utile.empty()) {
            texte += ' ';
            texte += utile;
        }
    }
    return texte_affichable(texte);
}

void LecteurReponses::ajouter(std::string_view octets) {
    if (erreur_.empty()) {
        tampon_.append(octets.data(), octets.size());
    }
}

LecteurReponses::Statut LecteurReponses::extraire(Reponse& reponse, std::string& erreur) {
    auto invalide = [&](const char* raison) {
        erreur_ = raison;
        tampon_.clear();
        erreur = erreur_;
        return Statut::Invalide;
    };
    if (!erreur_.empty()) {
        erreur = erreur_;
        return Statut::Invalide;
    }
    std::size_t debut = 0;
    while (true) {
        const std::size_t fin = tampon_.find('\n', debut);
        if (fin == std::string::npos) {
            tampon_.erase(0, debut);
            if (tampon_.size() >= longueur_max_ligne) {
                return invalide("ligne de plus de 2048 octets");
            }
            return Statut::Incomplete;
        }
        if (fin + 1 - debut > longueur_max_ligne) {
            return invalide("ligne de plus de 2048 octets");
        }
        std::size_t longueur = fin - debut;
        if (longueur > 0 && tampon_[debut + longueur - 1] == '\r') {
            --longueur;
        }
        const std::string_view ligne(tampon_.data() + debut, longueur);
        debut = fin + 1;

        if (ligne.size() < 3 || ligne[0] < '2' || ligne[0] > '5' || ligne[1] < '0' ||
            ligne[1] > '5' || !est_chiffre(ligne[2])) {
            return invalide("code de réponse absent ou invalide");
        }
        const char separateur = ligne.size() == 3 ? ' ' : ligne[3];
        if (separateur != ' ' && separateur != '-') {
            return invalide("caractère inattendu après le code de réponse");
        }
        const int code = (ligne[0] - '0') * 100 + (ligne[1] - '0') * 10 + (ligne[2] - '0');
        if (!en_cours_.lignes.empty() && code != en_cours_.code) {
            return invalide("codes de réponse différents d'une ligne à l'autre");
        }
        if (en_cours_.lignes.size() >= nombre_max_lignes) {
            return invalide("réponse de plus de 100 lignes");
        }
        en_cours_.code = code;
        en_cours_.lignes.emplace_back(ligne.size() > 4 ? ligne.substr(4) : std::string_view());
        if (separateur == ' ') {
            tampon_.erase(0, debut);
            reponse = std::move(en_cours_);
            en_cours_ = Reponse();
            return Statut::Complete;
        }
    }
}

Session::Session(std::string expediteur, std::string ehlo_ident, mail::Brouillon brouillon,
                 std::time_t maintenant)
    : expediteur_(std::move(expediteur)), ehlo_ident_(std::move(ehlo_ident)),
      brouillon_(std::move(brouillon)), maintenant_(maintenant) {
    // The body can be examined while the relay is being reached.
    redaction_commencee_ =
        redaction_.commencer(brouillon_, expediteur_, maintenant_, refus_redaction_);
}

bool Session::a_preparer() const {
    // Once the conversation is ending, the message will not be sent.
    return redaction_commencee_ && etape_ != Etape::Quit && etape_ != Etape::Terminee &&
           redaction_.a_examiner();
}

void Session::connecte() {
    if (etape_ != Etape::Connexion) {
        return;
    }
    etape_ = Etape::Accueil;
    action_ = Action::Lire;
    ++numero_attente_;
}

void Session::recevoir(std::string_view octets) {
    if (action_ == Action::Terminer) {
        return;
    }
    lecteur_.ajouter(octets);
    reponses_en_attente();
}

void Session::ecriture_terminee() {
    if (action_ != Action::Ecrire) {
        return;
    }
    action_ = Action::Lire;
    ++numero_attente_;
    // Bytes the relay sent ahead of time are the reply to what was just written.
    reponses_en_attente();
}

void Session::reponses_en_attente() {
    while (action_ == Action::Lire) {
        Reponse reponse;
        std::string erreur;
        switch (lecteur_.extraire(reponse, erreur)) {
        case LecteurReponses::Statut::Incomplete:
            return;
        case LecteurReponses::Statut::Invalide:
            if (etape_ == Etape::Quit) {
                finir(resultat_.issue, resultat_.cause);
            } else if (etape_ == Etape::Accueil) {
                finir(Issue::ReponseInvalide, "Accueil du relais invalide : " + erreur + ".");
            } else {
                finir(Issue::ReponseInvalide,
                      "Réponse invalide du relais à " + objet() + " : " + erreur + ".");
            }
            return;
        case LecteurReponses::Statut::Complete:
            traiter(reponse);
            break;
        }
    }
}

void Session::traiter(const Reponse& reponse) {
    const int code = reponse.code;
    switch (etape_) {
    case Etape::Accueil:
        if (code == 220) {
            envoyer("EHLO [" + ehlo_ident_ + "]\r\n", Etape::Ehlo);
        } else {
            quitter(Issue::Refus, "Le relais a refusé la connexion : " + reponse.resume());
        }
        break;
    case Etape::Ehlo:
        if (code == 250) {
            lire_capacites(reponse);
            apres_salutation();
        } else if (code / 100 == 5) {
            // An old relay that only knows HELO: no extensions then.
            envoyer("HELO [" + ehlo_ident_ + "]\r\n", Etape::Helo);
        } else {
            quitter(Issue::Refus, "Le relais a refusé la salutation EHLO : " + reponse.resume());
        }
        break;
    case Etape::Helo:
        if (code == 250) {
            apres_salutation();
        } else {
            quitter(Issue::Refus, "Le relais a refusé la salutation HELO : " + reponse.resume());
        }
        break;
    case Etape::MailFrom:
        if (code == 250) {
            envoyer("RCPT TO:<" + brouillon_.destinataire + ">\r\n", Etape::RcptTo);
        } else {
            quitter(Issue::Refus,
                    "Le relais a refusé l'adresse de l'expéditeur : " + reponse.resume());
        }
        break;
    case Etape::RcptTo:
        if (code == 250 || code == 251) {
            envoyer("DATA\r\n", Etape::Data);
        } else {
            quitter(Issue::Refus,
                    "Le relais a refusé l'adresse du destinataire : " + reponse.resume());
        }
        break;
    case Etape::Data:
        if (code == 354) {
            etape_ = Etape::Message;
            action_ = Action::Ecrire;
        } else {
            quitter(Issue::Refus,
                    "Le relais a refusé de recevoir le message : " + reponse.resume());
        }
        break;
    case Etape::Message:
        if (code == 250) {
            quitter(Issue::Succes, std::string());
        } else {
            quitter(Issue::Refus, "Le relais a refusé le message : " + reponse.resume());
        }
        break;
    case Etape::Quit:
        // Whatever the relay says to QUIT, the outcome was settled before it.
        finir(resultat_.issue, resultat_.cause);
        break;
    case Etape::Connexion:
    case Etape::Preparation:
    case Etape::Terminee:
        break;
    }
}

void Session::lire_capacites(const Reponse& reponse) {
    capacites_ = mail::Capacites();
    taille_offerte_ = false;
    // The first line names the relay; each following line is one extension.
    for (std::size_t i = 1; i < reponse.lignes.size(); ++i) {
        const std::string ligne = sans_espaces_autour(reponse.lignes[i]);
        const auto espace = ligne.find(' ');
        const std::string mot = majuscules(ligne.substr(0, espace));
        if (mot == "8BITMIME") {
            capacites_.huit_bits = true;
        } else if (mot == "SMTPUTF8") {
            capacites_.smtputf8 = true;
        } else if (mot == "SIZE") {
            taille_offerte_ = true;
            const std::string valeur = espace == std::string::npos
                                           ? std::string()
                                           : sans_espaces_autour(ligne.substr(espace));
            std::uint64_t taille = 0;
            bool valide = !valeur.empty() && valeur.size() <= 19;
            for (char c : valeur) {
                valide = valide && est_chiffre(c);
                if (valide) {
                    taille = taille * 10 + static_cast<std::uint64_t>(c - '0');
                }
            }
            capacites_.taille_max = valide ? taille : 0;
        }
    }
}

void Session::apres_salutation() {
    if (!adresse_sure(expediteur_) || !adresse_sure(brouillon_.destinataire)) {
        quitter(Issue::SaisieInvalide, "Une adresse contient un caractère interdit.");
        return;
    }
    std::string cause;
    if (!redaction_commencee_) {
        quitter(Issue::SaisieInvalide, refus_redaction_);
        return;
    }
    if (!redaction_.adopter(capacites_, cause)) {
        quitter(Issue::SaisieInvalide, cause);
        return;
    }
    // What is left of the examination is done now, a slice at a time from the main loop; a
    // short body is ready at once.
    etape_ = Etape::Preparation;
    action_ = Action::Preparer;
    preparer();
}

void Session::preparer() {
    if (!a_preparer()) {
        return;
    }
    if (redaction_.preparer(octets_par_tranche) && action_ == Action::Preparer) {
        apres_preparation();
    }
}

void Session::apres_preparation() {
    const std::uint64_t taille = redaction_.taille();
    if (capacites_.taille_max != 0 && taille > capacites_.taille_max) {
        quitter(Issue::TropVolumineux, "Le message fait " + octets(taille) +
                                           " ; le relais n'en accepte pas plus de " +
                                           octets(capacites_.taille_max) + ".");
        return;
    }
    std::string commande = "MAIL FROM:<" + expediteur_ + ">";
    if (redaction_.encodage() == mail::Encodage::HuitBits) {
        commande += " BODY=8BITMIME";
    }
    if (redaction_.besoin_smtputf8()) {
        commande += " SMTPUTF8";
    }
    if (taille_offerte_) {
        commande += " SIZE=" + std::to_string(taille);
    }
    envoyer(commande + "\r\n", Etape::MailFrom);
}

void Session::envoyer(std::string commande, Etape etape) {
    commande_ = std::move(commande);
    etape_ = etape;
    action_ = Action::Ecrire;
}

void Session::quitter(Issue issue, std::string cause) {
    resultat_ = Resultat{issue, std::move(cause)};
    envoyer("QUIT\r\n", Etape::Quit);
}

void Session::finir(Issue issue, std::string cause) {
    resultat_ = Resultat{issue, std::move(cause)};
    etape_ = Etape::Terminee;
    action_ = Action::Terminer;
    commande_.clear();
}

void Session::fin_de_flux() {
    if (action_ == Action::Terminer) {
        return;
    }
    if (etape_ == Etape::Quit) {
        finir(resultat_.issue, resultat_.cause);
    } else if (etape_ == Etape::Accueil) {
        finir(Issue::ConnexionPerdue, "Le relais a fermé la connexion avant son accueil.");
    } else if (action_ == Action::Ecrire) {
        finir(Issue::ConnexionPerdue,
              "Le relais a fermé la connexion pendant l'envoi " + ecriture() + ".");
    } else {
        finir(Issue::ConnexionPerdue,
              "Le relais a fermé la connexion en attendant " + attente() + ".");
    }
}

void Session::erreur_lecture(const std::string& raison) {
    if (action_ == Action::Terminer) {
        return;
    }
    if (etape_ == Etape::Quit) {
        finir(resultat_.issue, resultat_.cause);
        return;
    }
    finir(Issue::ConnexionPerdue, "Connexion au relais perdue en attendant " + attente() + " : " +
                                      texte_affichable(raison));
}

void Session::erreur_ecriture(const std::string& raison) {
    if (action_ == Action::Terminer) {
        return;
    }
    if (etape_ == Etape::Quit) {
        finir(resultat_.issue, resultat_.cause);
        return;
    }
    finir(Issue::ConnexionPerdue, "Connexion au relais perdue pendant l'envoi " + ecriture() +
                                      " : " + texte_affichable(raison));
}

void Session::delai_depasse() {
    switch (action_) {
    case Action::Terminer:
        return;
    case Action::Attendre:
        finir(Issue::DelaiDepasse, "Délai dépassé lors de la connexion au relais.");
        return;
    case Action::Preparer:
        return; // no wait is running: the work is ours
    case Action::Ecrire:
    case Action::Lire:
        break;
    }
    if (etape_ == Etape::Quit) {
        // No answer to QUIT changes nothing: the outcome was known before it.
        finir(resultat_.issue, resultat_.cause);
    } else if (action_ == Action::Ecrire) {
        finir(Issue::DelaiDepasse, "Délai dépassé lors de l'envoi " + ecriture() + " au relais.");
    } else {
        finir(Issue::DelaiDepasse, "Délai dépassé en attendant " + attente() + ".");
    }
}

void Session::annuler() {
    if (action_ == Action::Terminer) {
        return;
    }
    if (etape_ == Etape::Quit) {
        // Too late to call anything off: the relay already gave its verdict.
        finir(resultat_.issue, resultat_.cause);
    } else {
        finir(Issue::Annule, "Envoi annulé");
    }
}

namespace {

const char* nom_commande(Etape etape) {
    switch (etape) {
    case Etape::Ehlo:
        return "EHLO";
    case Etape::Helo:
        return "HELO";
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

} // namespace

std::string Session::objet() const {
    return etape_ == Etape::Message ? "la fin du message" : nom_commande(etape_);
}

std::string Session::attente() const {
    if (etape_ == Etape::Accueil) {
        return "l'accueil du relais";
    }
    return "la réponse du relais à " + objet();
}

std::string Session::ecriture() const {
    if (etape_ == Etape::Message) {
        return "du message";
    }
    return std::string("de la commande ") + nom_commande(etape_);
}

} // namespace smtp
