// The SMTP conversation's transitions: greeting, EHLO, STARTTLS, AUTH, the envelope, the message
// and QUIT, each reply read and the next write decided.
#include "smtp/session.h"
#include "sasl/authentification.h"
#include "sasl/mecanismes_oauth.h"
#include "message/octets.h"
#include "outils/glib_ptr.h"
#include "outils/texte.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace smtp {

namespace {

// Whether the relay is one of the servers the token may go to (names compared as DNS takes
// them).
bool serveur_du_jeton(const Identite& identite) {
    const std::string nom = outils::nom_dns(identite.hote);
    return !nom.empty() && std::find(identite.serveurs_jeton.begin(), identite.serveurs_jeton.end(),
                                     nom) != identite.serveurs_jeton.end();
}

// Bytes of the body examined per step of the preparation: well under a millisecond of work for
// a copy without encoding, a few for quoted-printable.
constexpr std::size_t octets_par_tranche = std::size_t{1024} * 1024;

// Where the user sets the relay login: the settings file, wherever the configuration lives.
std::string conseil_utilisateur() {
    const Chaine chemin(g_filename_display_name(reglages::chemin_reglages_relais().c_str()));
    return std::string("indiquez votre identifiant dans ") + chemin.get() +
           ", clé «\u00a0utilisateur\u00a0»";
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

bool enveloppe(Etape etape) {
    return etape == Etape::MailFrom || etape == Etape::RcptTo || etape == Etape::Data;
}

// What the relay refused, by the step it refused at.
Genre genre_du_refus(Etape etape) {
    switch (etape) {
    case Etape::MailFrom:
        return Genre::Expediteur;
    case Etape::RcptTo:
        return Genre::Destinataire;
    case Etape::Auth:
        return Genre::Identification;
    default:
        return Genre::Aucun;
    }
}

Genre genre_du_champ(message::ChampRefuse champ) {
    switch (champ) {
    case message::ChampRefuse::Destinataire:
        return Genre::Destinataire;
    case message::ChampRefuse::Objet:
        return Genre::Objet;
    case message::ChampRefuse::Expediteur:
        return Genre::Expediteur;
    case message::ChampRefuse::Aucun:
        break;
    }
    return Genre::Aucun;
}

} // namespace

Resultat refus_de_saisie(const message::Saisie& saisie) {
    return Resultat{Issue::SaisieInvalide, saisie.refus(), genre_du_champ(saisie.champ_refuse())};
}

Identite Identite::depuis(const reglages::Parametres& p) {
    return Identite{p.expediteur,
                    p.ehlo_ident,
                    p.hote,
                    p.port,
                    p.utilisateur,
                    p.securite,
                    !p.fichier_ca.empty(),
                    p.authentification == reglages::Authentification::OAuth2,
                    p.mecanisme_jeton,
                    p.serveurs_jeton};
}

Session::Session(std::string expediteur, std::string ehlo_ident, message::Champs champs,
                 std::time_t maintenant)
    : Session(Identite{std::move(expediteur),
                       std::move(ehlo_ident),
                       {},
                       0,
                       {},
                       reglages::Securite::Aucune,
                       false,
                       false,
                       {},
                       {}},
              Secret(), std::move(champs), maintenant) {}

Session::Session(Identite identite, Secret mot_de_passe, message::Champs champs,
                 std::time_t maintenant)
    : Session(identite, std::move(mot_de_passe),
              message::Saisie(std::move(champs), identite.expediteur), maintenant) {}

Session::Session(Identite identite, Secret mot_de_passe, message::Saisie saisie,
                 std::time_t maintenant)
    : identite_(std::move(identite)), saisie_(std::move(saisie)), maintenant_(maintenant),
      mot_de_passe_(std::move(mot_de_passe)) {
    if (identite_.utilisateur.empty()) {
        mot_de_passe_.effacer(); // no login: not needed at all
    }
    // The body can be examined while the relay is being reached.
    std::string refus;
    if (!redaction_.commencer(saisie_, maintenant_, refus)) {
        refus_redaction_ = std::move(refus);
    }
}

Session::Session(Identite identite, Sonde)
    : Session(std::move(identite), Secret(), message::Champs{}, 0) {
    sonde_ = true;
}

Session::~Session() {
    Secret::effacer_chaine(commande_);
}

std::size_t Session::produire_message(char* destination, std::size_t place) {
    const std::size_t n = donnees_.produire(redaction_, destination, place);
    if (n == 0 && !redaction_.echec().empty()) {
        // Dropped without the end of data, so the relay delivers nothing of it.
        finir(Issue::PieceModifiee, redaction_.echec());
        return 0;
    }
    if (copie_ && n > 0) {
        tampon_copie_.clear();
        copie_->ajouter(std::string_view(destination, n), tampon_copie_);
        if (!tampon_copie_.empty()) {
            ecrire_copie_(tampon_copie_);
        }
    }
    return n;
}

void Session::garder_copie(Copie copie) {
    copie_.emplace();
    ecrire_copie_ = std::move(copie);
    tampon_copie_.reserve(std::size_t{64} * 1024);
}

bool Session::copie_complete() const {
    // The outcome is settled once in QUIT or ended (resultat_ reads Succes before that).
    const bool reglee = etape_ == Etape::Quit || etape_ == Etape::Terminee;
    return copie_ && copie_->complet() && reglee && resultat_.issue == Issue::Succes;
}

bool Session::a_preparer() const {
    // Once the conversation is ending, the message will not be sent.
    return !refus_redaction_ && etape_ != Etape::Quit && etape_ != Etape::Terminee &&
           redaction_.a_examiner();
}

void Session::lever_attente() {
    action_ = Action::Lire;
    ++numero_attente_;
}

void Session::connecte(bool boucle_locale) {
    if (etape_ != Etape::Connexion) {
        return;
    }
    politique_ = decider_politique(identite_.choix(), boucle_locale);
    if (politique_.tls_d_emblee) {
        etape_ = Etape::PoigneeDeMain;
        action_ = Action::ChiffrerTls;
        return;
    }
    etape_ = Etape::Accueil;
    lever_attente();
}

void Session::tls_etabli() {
    if (action_ != Action::ChiffrerTls) {
        return;
    }
    chiffree_ = true;
    // Nothing received before the handshake is read after it, and what the relay offered in
    // plain text may have been tampered with: forgotten.
    lecteur_ = LecteurReponses();
    offre_ = Offre();
    if (politique_.tls_d_emblee) {
        etape_ = Etape::Accueil;
        lever_attente();
    } else {
        saluer();
    }
}

void Session::tls_echec(const std::string& cause, bool certificat) {
    if (action_ != Action::Terminer) {
        finir(Issue::EchecTls, cause, certificat ? Genre::Certificat : Genre::Chiffrement);
    }
}

void Session::recevoir(std::string_view octets) {
    if (action_ == Action::Terminer) {
        return;
    }
    if (action_ == Action::ChiffrerTls) {
        // Sent in plain text after the go-ahead: it would be read as replies once encrypted.
        finir(Issue::EchecTls, causes::donnees_avant_chiffrement(false), Genre::Chiffrement);
        return;
    }
    lecteur_.ajouter(octets);
    reponses_en_attente();
}

// Whatever the relay says while the message is still being written is not its answer to the
// end of data: the send ends on it.
void Session::reponse_pendant_message(const Reponse& reponse) {
    if (reponse.code >= 400) {
        finir(Issue::Refus, causes::refus(Etape::Message, reponse));
    } else {
        finir(Issue::ReponseInvalide, causes::reponse_pendant_message(reponse));
    }
}

void Session::ecriture_terminee() {
    if (action_ != Action::Ecrire) {
        return;
    }
    if (commande_secrete()) {
        Secret::effacer_chaine(commande_);
    }
    if (etape_ == Etape::Message && lecteur_.en_attente()) {
        // A reply had begun before the end of data was out: whatever it says, it does not
        // answer the message.
        reponse_precoce_ = true;
    }
    lever_attente();
    // What began to arrive while the message was written is read now (a command's reply
    // cannot have begun: bytes that come before a command is written end the send).
    reponses_en_attente();
}

void Session::reponse_illisible(const std::string& erreur) {
    if (sonde_) {
        if (!deja_reglee(false)) {
            finir(Issue::ReponseInvalide, causes::sonde_illisible(erreur));
        }
    } else if (ecrit_message()) {
        finir(Issue::ReponseInvalide, causes::reponse_invalide(etape_, true, erreur));
    } else if (!deja_reglee(true)) {
        finir(Issue::ReponseInvalide, causes::reponse_invalide(etape_, false, erreur));
    }
}

void Session::reponses_en_attente() {
    // Replies are read when one is awaited, and while the message is written (to end it).
    while (action_ == Action::Lire || ecrit_message()) {
        Reponse reponse;
        std::string erreur;
        switch (lecteur_.extraire(reponse, erreur)) {
        case LecteurReponses::Statut::Incomplete:
            return;
        case LecteurReponses::Statut::Invalide:
            reponse_illisible(erreur);
            return;
        case LecteurReponses::Statut::Complete:
            if (ecrit_message() || (etape_ == Etape::Message && reponse_precoce_)) {
                reponse_pendant_message(reponse);
            } else {
                traiter(reponse);
            }
            break;
        }
    }
    reponse_avant_commande();
}

// We never pipeline: a reply is read only once its command has been written. Bytes still held
// when the next command is due were sent before the relay could have read it: they cannot be
// its answer, and nothing tells which command they answer. Whatever the relay says to QUIT,
// the outcome is settled already.
void Session::reponse_avant_commande() {
    if (action_ != Action::Ecrire || ecrit_message() || etape_ == Etape::Quit ||
        !lecteur_.en_attente()) {
        return;
    }
    Reponse reponse;
    std::string erreur;
    const bool entiere = lecteur_.extraire(reponse, erreur) == LecteurReponses::Statut::Complete;
    finir(Issue::ReponseInvalide,
          causes::reponse_avant_commande(etape_, entiere ? &reponse : nullptr));
}

// "530 Authentication required" to a conversation without a login: the user has one to set.
bool Session::auth_requise(const Reponse& reponse) {
    if (reponse.code != 530 || !identite_.utilisateur.empty()) {
        return false;
    }
    quitter(Issue::AuthRequise, causes::auth_requise(conseil_utilisateur(), reponse),
            Genre::Identification);
    return true;
}

void Session::traiter(const Reponse& reponse) {
    if (lecture_apres_erreur()) {
        apres_erreur_ecriture(&reponse);
        return;
    }
    if (enveloppe(etape_) && auth_requise(reponse)) {
        return;
    }
    switch (etape_) {
    case Etape::Accueil:
        sur_accueil(reponse);
        break;
    case Etape::Ehlo:
        sur_ehlo(reponse);
        break;
    case Etape::Helo:
        sur_helo(reponse);
        break;
    case Etape::StartTls:
        sur_starttls(reponse);
        break;
    case Etape::Auth:
        sur_auth(reponse);
        break;
    case Etape::MailFrom:
    case Etape::RcptTo:
    case Etape::Data:
    case Etape::Message:
        sur_enveloppe(reponse);
        break;
    case Etape::Quit:
        // Whatever the relay says to QUIT, the outcome was settled before it.
        finir(resultat_.issue, resultat_.cause, resultat_.genre);
        break;
    case Etape::Connexion:
    case Etape::PoigneeDeMain:
    case Etape::Preparation:
    case Etape::Terminee:
        break;
    }
}

void Session::saluer() {
    envoyer("EHLO [" + identite_.ehlo_ident + "]\r\n", Etape::Ehlo);
}

void Session::sur_accueil(const Reponse& reponse) {
    accueilli_ = true;
    if (reponse.code == 220) {
        saluer();
    } else if (sonde_) {
        finir(Issue::Refus, causes::sonde_accueil(reponse));
    } else {
        refuser(reponse);
    }
}

void Session::sur_ehlo(const Reponse& reponse) {
    if (reponse.code == 250) {
        offre_ = lire_offre(reponse);
        apres_salutation();
    } else if (sonde_) {
        finir(Issue::Refus, causes::sonde_ehlo(reponse));
    } else if (reponse.code / 100 == 5) {
        // An old relay that only knows HELO: no extensions then.
        envoyer("HELO [" + identite_.ehlo_ident + "]\r\n", Etape::Helo);
    } else {
        refuser(reponse);
    }
}

void Session::sur_helo(const Reponse& reponse) {
    if (reponse.code == 250) {
        apres_salutation();
    } else {
        refuser(reponse);
    }
}

void Session::sur_starttls(const Reponse& reponse) {
    if (reponse.code != 220) {
        if (sonde_) {
            finir(Issue::Refus, causes::sonde_starttls(reponse), Genre::Chiffrement);
        } else if (politique_.starttls_exige) {
            quitter(Issue::SecuriteInsuffisante, causes::starttls_refuse(reponse),
                    Genre::Chiffrement);
        } else {
            starttls_tente_ = true; // loopback relay: plain text will do
            apres_salutation();
        }
    } else if (lecteur_.en_attente()) {
        // Whatever came with the go-ahead would be read as replies once encrypted: commands
        // injected by whoever sits on the plain connection.
        finir(Issue::EchecTls, causes::donnees_avant_chiffrement(true), Genre::Chiffrement);
    } else {
        etape_ = Etape::PoigneeDeMain;
        action_ = Action::ChiffrerTls;
    }
}

void Session::sur_auth(const Reponse& reponse) {
    if (abandon_auth_) {
        quitter(Issue::ReponseInvalide, causes::auth_interrompue(*abandon_auth_));
    } else if (reponse.code == 334) {
        repondre_defi(reponse);
    } else {
        fin_auth(reponse);
    }
}

void Session::sur_enveloppe(const Reponse& reponse) {
    const int code = reponse.code;
    switch (etape_) {
    case Etape::MailFrom:
        if (code == 250) {
            envoyer("RCPT TO:<" + saisie_.champs().destinataire + ">\r\n", Etape::RcptTo);
            return;
        }
        break;
    case Etape::RcptTo:
        if (code == 250 || code == 251) {
            envoyer("DATA\r\n", Etape::Data);
            return;
        }
        break;
    case Etape::Data:
        if (code == 354) {
            // A reply that came along with 354 was sent before any of the message was read:
            // the loop over replies ends the send on it.
            etape_ = Etape::Message;
            action_ = Action::Ecrire;
            return;
        }
        break;
    default: // the end of data
        if (code == 250) {
            quitter(Issue::Succes, std::string());
            return;
        }
        break;
    }
    refuser(reponse);
}

void Session::apres_salutation() {
    if (politique_.starttls && !chiffree_ && !starttls_tente_) {
        if (offre_.starttls) {
            envoyer("STARTTLS\r\n", Etape::StartTls);
            return;
        }
        if (politique_.starttls_exige) {
            quitter(Issue::SecuriteInsuffisante,
                    sonde_ ? causes::sonde_sans_starttls() : causes::starttls_absent(),
                    Genre::Chiffrement);
            return;
        }
    }
    if (sonde_) {
        quitter(Issue::Succes, std::string());
        return;
    }
    if (!identite_.utilisateur.empty() && !authentifie_) {
        commencer_auth();
        return;
    }
    if (!adresse_sure(identite_.expediteur) || !adresse_sure(saisie_.champs().destinataire)) {
        quitter(Issue::SaisieInvalide, causes::adresse_interdite(),
                adresse_sure(saisie_.champs().destinataire) ? Genre::Expediteur
                                                            : Genre::Destinataire);
        return;
    }
    if (refus_redaction_) {
        quitter(Issue::SaisieInvalide, *refus_redaction_, genre_du_champ(saisie_.champ_refuse()));
        return;
    }
    std::string cause;
    if (!redaction_.adopter(offre_.capacites, cause)) {
        // An address that is not ASCII, to a relay without SMTPUTF8.
        quitter(Issue::SaisieInvalide, cause,
                message::est_ascii(saisie_.champs().destinataire) ? Genre::Expediteur
                                                                  : Genre::Destinataire);
        return;
    }
    // What is left of the examination is done now, a slice at a time from the main loop; a
    // short body is ready at once.
    etape_ = Etape::Preparation;
    action_ = Action::Preparer;
    preparer();
}

void Session::commencer_auth() {
    if (!chiffree_ && !politique_.auth_sans_tls) {
        quitter(Issue::SecuriteInsuffisante, causes::auth_en_clair(), Genre::Chiffrement);
        return;
    }
    // The last look before a token leaves: the relay must be one of its provider's servers,
    // reached over TLS (whose certificate the transport verified for that name).
    if (identite_.par_jeton && (!chiffree_ || !serveur_du_jeton(identite_))) {
        quitter(Issue::SecuriteInsuffisante, causes::jeton_hors_fournisseur(identite_.hote),
                Genre::Identification);
        return;
    }
    // The account's kind decides: a token never goes to a password mechanism, nor the reverse.
    const std::string mecanisme =
        identite_.par_jeton
            ? sasl::choisir_mecanisme_jeton(offre_.mecanismes, identite_.mecanisme_jeton)
            : sasl::choisir(offre_.mecanismes);
    if (mecanisme.empty() && identite_.par_jeton) {
        quitter(Issue::SecuriteInsuffisante, causes::aucun_mecanisme_jeton(offre_.mecanismes),
                Genre::Identification);
        return;
    }
    if (mecanisme.empty()) {
        quitter(Issue::SecuriteInsuffisante,
                causes::aucun_mecanisme(offre_.mecanismes, sasl::mecanismes_connus()),
                Genre::Identification);
        return;
    }
    if (secret_attendu_) {
        action_ = Action::AttendreSecret; // commencer_auth() again once it is given
        return;
    }
    sasl_ = std::make_unique<sasl::Echange>();
    std::string erreur;
    if (!sasl_->commencer(mecanisme, identite_.utilisateur, mot_de_passe_, erreur)) {
        quitter(Issue::SecuriteInsuffisante, causes::auth_impossible(erreur),
                Genre::Identification);
        return;
    }
    const std::string debut = "AUTH " + mecanisme;
    if (!sasl_->reponse_initiale()) {
        envoyer(debut + "\r\n", Etape::Auth);
        return;
    }
    sasl::Sortie sortie;
    if (sasl_->etape("", sortie, erreur) == sasl::Echange::Avancement::Erreur) {
        quitter(Issue::SecuriteInsuffisante, causes::auth_impossible(erreur),
                Genre::Identification);
        return;
    }
    // An empty initial response is written "=".
    envoyer_secret(debut + " ", sortie.texte().empty() ? "=" : sortie.texte());
}

void Session::repondre_defi(const Reponse& reponse) {
    const std::string defi =
        reponse.lignes.empty() ? std::string() : sans_espaces_autour(reponse.lignes.front());
    if (sasl_ == nullptr) {
        abandonner_auth(std::string());
        return;
    }
    // The exchange goes with the step, and comes back in auth_calculee().
    calcul_auth_ = std::make_shared<sasl::EtapeDifferee>(std::move(sasl_), defi);
    action_ = Action::CalculerAuth;
}

void Session::auth_calculee() {
    if (action_ != Action::CalculerAuth) {
        return;
    }
    // Let go of here: its answer is wiped with it, once written.
    const std::shared_ptr<sasl::EtapeDifferee> calcul = std::move(calcul_auth_);
    sasl_ = calcul->rendre();
    if (calcul->etat() == sasl::Echange::Avancement::Erreur) {
        abandonner_auth(calcul->erreur());
    } else {
        envoyer_secret(std::string(), calcul->sortie().texte());
    }
    // Replies held since the challenge came before this answer was written.
    reponse_avant_commande();
}

void Session::abandonner_auth(const std::string& raison) {
    abandon_auth_ = raison.empty() ? "échange inattendu" : raison;
    envoyer("*\r\n", Etape::Auth); // RFC 4954: the client gives up
}

void Session::fin_auth(const Reponse& reponse) {
    const bool fini = sasl_ != nullptr && sasl_->fini();
    const std::string mecanisme = sasl_ != nullptr ? sasl_->mecanisme() : std::string();
    const std::string refus_jeton = sasl_ != nullptr ? sasl_->refus_jeton() : std::string();
    sasl_.reset(); // wipes what the library kept
    mot_de_passe_.effacer();
    if (reponse.code == 235) {
        if (!fini) {
            // SCRAM: the relay has to prove it knows the password before it is trusted.
            quitter(Issue::ReponseInvalide, causes::auth_acceptee_trop_tot(mecanisme));
            return;
        }
        authentifie_ = true;
        apres_salutation();
    } else if (reponse.code == 421) {
        // Not a verdict on the login: the server is closing (tired of waiting for it, say).
        quitter(Issue::ConnexionPerdue, causes::fermeture_annoncee(reponse));
    } else if (reponse.code == 535 || reponse.code == 454) {
        quitter(Issue::AuthRefusee,
                refus_jeton.empty() ? causes::auth_refusee(reponse)
                                    : causes::jeton_refuse(refus_jeton, reponse),
                Genre::Identification);
    } else {
        quitter(Issue::Refus, causes::auth_non_aboutie(reponse), Genre::Identification);
    }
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
    // RFC 1870's count: the message itself, without the dots the transparency adds nor the
    // end-of-data line, which is what Postfix and Exim hold against their limit.
    const std::uint64_t taille = redaction_.taille();
    // The files as they were attached, or nothing is sent: the person decides what to do.
    if (std::string cause = redaction_.verifier_pieces(); !cause.empty()) {
        quitter(Issue::PieceModifiee, std::move(cause));
        return;
    }
    const std::uint64_t taille_max = offre_.capacites.taille_max;
    if (taille_max != 0 && taille > taille_max) {
        quitter(Issue::TropVolumineux, causes::trop_volumineux(taille, taille_max));
        return;
    }
    std::string commande = "MAIL FROM:<" + identite_.expediteur + ">";
    if (redaction_.encodage() == message::Encodage::HuitBits) {
        commande += " BODY=8BITMIME";
    }
    if (redaction_.besoin_smtputf8()) {
        commande += " SMTPUTF8";
    }
    if (offre_.taille_offerte) {
        commande += " SIZE=" + std::to_string(taille);
    }
    envoyer(commande + "\r\n", Etape::MailFrom);
}

void Session::envoyer(std::string commande, Etape etape) {
    Secret::effacer_chaine(commande_); // it may have held login data
    commande_ = std::move(commande);
    etape_ = etape;
    action_ = Action::Ecrire;
}

// A line of the AUTH exchange: built in place, in storage reserved beforehand, so no copy of
// the secret part is left behind in memory that is given back unwiped.
void Session::envoyer_secret(const std::string& debut, std::string_view secret) {
    Secret::effacer_chaine(commande_);
    commande_.reserve(debut.size() + secret.size() + 2);
    commande_.append(debut);
    commande_.append(secret.data(), secret.size());
    commande_.append("\r\n");
    etape_ = Etape::Auth;
    action_ = Action::Ecrire;
}

void Session::refuser(const Reponse& reponse) {
    quitter(Issue::Refus, causes::refus(etape_, reponse), genre_du_refus(etape_));
}

void Session::quitter(Issue issue, std::string cause, Genre genre) {
    resultat_ = Resultat{issue, std::move(cause), genre};
    envoyer("QUIT\r\n", Etape::Quit);
}

void Session::finir(Issue issue, std::string cause, Genre genre) {
    resultat_ = Resultat{issue, std::move(cause), genre};
    etape_ = Etape::Terminee;
    action_ = Action::Terminer;
    Secret::effacer_chaine(commande_);
    sasl_.reset();
    calcul_auth_.reset(); // a step still running is ended by whoever runs it
    mot_de_passe_.effacer();
}

// The write failed: the relay's own reply, when it sent one before closing, tells the user
// more than the system's reason does.
void Session::apres_erreur_ecriture(const Reponse* reponse) {
    if (reponse != nullptr && reponse->code >= 400) {
        finir(Issue::Refus, causes::refus(etape_, *reponse), genre_du_refus(etape_));
    } else {
        finir(Issue::ConnexionPerdue,
              causes::coupure(causes::Coupure::Perte, etape_, true, *erreur_ecriture_));
    }
}

bool Session::deja_reglee(bool apres_erreur) {
    if (action_ == Action::Terminer) {
        return true;
    }
    if (etape_ == Etape::Quit) {
        // Too late for anything to change it: the relay already gave its verdict.
        finir(resultat_.issue, resultat_.cause, resultat_.genre);
        return true;
    }
    if (apres_erreur && lecture_apres_erreur()) {
        apres_erreur_ecriture(nullptr);
        return true;
    }
    return false;
}

void Session::couper(causes::Coupure coupure, const std::string& raison) {
    if (!deja_reglee(true)) {
        const Issue issue =
            coupure == causes::Coupure::Delai ? Issue::DelaiDepasse : Issue::ConnexionPerdue;
        finir(issue, causes::coupure(coupure, etape_, action_ == Action::Ecrire, raison));
    }
}

void Session::fin_de_flux() {
    couper(causes::Coupure::Fermeture, std::string());
}

void Session::erreur_lecture(const std::string& raison) {
    couper(causes::Coupure::Perte, texte_resume(raison));
}

void Session::erreur_ecriture(const std::string& raison) {
    if (deja_reglee(false) || lecture_apres_erreur()) {
        return;
    }
    erreur_ecriture_ = raison.empty() ? "erreur inconnue" : texte_resume(raison);
    Secret::effacer_chaine(commande_);
    lever_attente();
    reponses_en_attente(); // what was already received
}

void Session::delai_depasse() {
    switch (action_) {
    case Action::Attendre:
        finir(Issue::DelaiDepasse, causes::delai_connexion());
        return;
    case Action::ChiffrerTls:
        finir(Issue::DelaiDepasse, causes::delai_tls());
        return;
    case Action::Preparer: // no wait is running: the work is ours
    case Action::CalculerAuth:
    case Action::AttendreSecret: // the person's time
    case Action::Terminer:
        return;
    case Action::Ecrire:
    case Action::Lire:
        break;
    }
    couper(causes::Coupure::Delai, std::string());
}

void Session::demander_secret() {
    secret_attendu_ = !identite_.utilisateur.empty() && !identite_.par_jeton;
}

void Session::secret_fourni(Secret mot_de_passe) {
    if (action_ != Action::AttendreSecret) {
        return; // ended meanwhile: the password is wiped here
    }
    secret_attendu_ = false;
    mot_de_passe_ = std::move(mot_de_passe);
    commencer_auth();
}

void Session::annuler() {
    if (!deja_reglee(false)) {
        finir(Issue::Annule, causes::annule());
    }
}

} // namespace smtp
