/*
 * Holds the client side of one SMTP conversation as a state machine that does no input or output
 * itself. etape_ records where the conversation stands and action_ what is expected next (read,
 * write, start TLS, prepare the body, stop); outside calls such as recevoir, ecriture_terminee or
 * delai_depasse report what happened and move both. Received bytes go through LecteurReponses,
 * which cuts them into complete replies, and traiter picks the next command from each one.
 * apres_salutation is the crossroads: it is re-entered after the greeting, a tolerated STARTTLS
 * refusal and a successful login, and sends the first step still missing. An outcome reached in
 * dialogue is stored by quitter before QUIT goes out, while finir stops at once and wipes the
 * login data.
 */
#include "smtp_session.h"
#include "affichage.h"
#include "authentification.h"
#include "sasl_oauth.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace smtp {

namespace {

// A reply quoted in a dialog: long enough for the relay's explanation, short enough to read.
constexpr std::size_t longueur_max_resume = 400;
// Bytes of the body examined per step of the preparation: well under a millisecond of work for
// a copy without encoding, a few for quoted-printable.
constexpr std::size_t octets_par_tranche = 1024 * 1024;

// Where the user sets the relay login.
constexpr const char* conseil_utilisateur =
    "indiquez votre identifiant dans ~/.config/clientmail/relais.conf, clé « utilisateur »";

// Text from the relay or the system, fit for a dialog.
std::string texte_affichable(const std::string& brut) {
    return affichage::texte_affichable(brut, longueur_max_resume);
}

bool est_chiffre(char c) {
    return c >= '0' && c <= '9';
}

// The mailbox goes between angle brackets on a command line: nothing may end that line early
// or close the brackets.
bool adresse_sure(const std::string& adresse) {
    // An empty address is refused here, so the session never sends an empty pair of brackets as
    // sender or recipient.
    if (adresse.empty()) {
        return false;
    }
    // Read as unsigned char so that bytes from 0x80 up, as in a UTF-8 address, stay above 0x20.
    // With a signed char they would be negative and be refused as control characters.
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
    // Works from the right, so an insertion never shifts the positions still to be handled. For
    // 10485760, i is 8 and a space goes in at 5, then i is 5 and one goes in at 2; i is then 2 and
    // the loop stops. A number of three digits or fewer is left as it is.
    for (std::size_t i = chiffres.size(); i > 3; i -= 3) {
        chiffres.insert(i - 3, "\u00a0");
    }
    return chiffres + "\u00a0octets";
}

std::string sans_espaces_autour(const std::string& texte) {
    const auto debut = texte.find_first_not_of(" \t");
    // Text that is empty or all blanks has no first useful character; without this return, the
    // substr below would be given npos as its start and throw.
    if (debut == std::string::npos) {
        return std::string();
    }
    const auto fin = texte.find_last_not_of(" \t");
    return texte.substr(debut, fin - debut + 1);
}

std::string majuscules(std::string texte) {
    for (char& c : texte) {
        // The GLib function changes ASCII letters only, whatever the locale, so a keyword such as
        // "size" becomes "SIZE" even where the system's own upper-casing rules differ.
        c = g_ascii_toupper(c);
    }
    return texte;
}

} // namespace

// Flattens a reply to one line: the code, then each non-blank line trimmed and joined by a space.
// Code 550 with the lines "5.1.1 Unknown", "" and " user " gives "550 5.1.1 Unknown user".
// Shortening comes last, so the code at the front counts towards the limit.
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

// Turns the user's setting into the rules the session follows, given whether the relay is on this
// machine. Fields not set in a branch keep the defaults of Politique.
Politique decider_politique(Securite securite, bool boucle_locale) {
    Politique p;
    switch (securite) {
    case Securite::Tls:
        p.tls_d_emblee = true;
        break;
    case Securite::StartTls:
        // Encryption must be obtained even on loopback: a relay that doesn't offer STARTTLS, or
        // refuses it, ends the session in apres_salutation or traiter.
        p.starttls = p.starttls_exige = true;
        break;
    case Securite::Opportuniste:
        // Plain text is only ever accepted from this machine.
        p.starttls = true;
        p.starttls_exige = !boucle_locale;
        p.auth_sans_tls = boucle_locale;
        p.certificat_facultatif = boucle_locale;
        break;
    case Securite::Aucune:
        // The restriction bears on the login: away from loopback, commencer_auth stops before
        // sending it. A session without a login doesn't go through that check.
        p.auth_sans_tls = boucle_locale;
        break;
    }
    return p;
}

void LecteurReponses::ajouter(std::string_view octets) {
    // Once the stream has been found invalid, further bytes are dropped, so the buffer can't grow
    // on data that will never be parsed.
    if (erreur_.empty()) {
        tampon_.append(octets.data(), octets.size());
    }
}

// Takes at most one reply from the buffer per call; the caller loops to get the next. Lines of an
// unfinished multi-line reply stay in en_cours_ between calls, so a reply may arrive in pieces cut
// anywhere. An invalid line is final: the reason is kept in erreur_ and returned again by later
// calls, since there is no sure place to resume reading.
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
            // The lines before debut are already stored in en_cours_, so they are dropped and the
            // buffer keeps just the start of the next line.
            tampon_.erase(0, debut);
            // The limit counts the line feed. A buffer that has reached it without one can only
            // become a line that is too long, so it is refused now instead of being allowed to
            // grow.
            if (tampon_.size() >= longueur_max_ligne) {
                return invalide("ligne de plus de 2048 octets");
            }
            return Statut::Incomplete;
        }
        if (fin + 1 - debut > longueur_max_ligne) {
            return invalide("ligne de plus de 2048 octets");
        }
        std::size_t longueur = fin - debut;
        // Lines normally end in CR LF; a bare LF is accepted too, and the CR is removed only when
        // it is there.
        if (longueur > 0 && tampon_[debut + longueur - 1] == '\r') {
            --longueur;
        }
        // A view into tampon_, valid until the buffer is next changed; the text to keep is
        // therefore copied into en_cours_ before the erase below.
        const std::string_view ligne(tampon_.data() + debut, longueur);
        debut = fin + 1;

        // The first digit must be 2 to 5, the second 0 to 5 and the third any digit: "250" and
        // "354" pass, "150" and "290" don't. The size is tested first, which makes the three index
        // accesses valid.
        if (ligne.size() < 3 || ligne[0] < '2' || ligne[0] > '5' || ligne[1] < '0' ||
            ligne[1] > '5' || !est_chiffre(ligne[2])) {
            return invalide("code de réponse absent ou invalide");
        }
        // A hyphen announces another line and a space marks the last one. A bare "250" with
        // nothing after it counts as a last line.
        const char separateur = ligne.size() == 3 ? ' ' : ligne[3];
        if (separateur != ' ' && separateur != '-') {
            return invalide("caractère inattendu après le code de réponse");
        }
        const int code = (ligne[0] - '0') * 100 + (ligne[1] - '0') * 10 + (ligne[2] - '0');
        // The lines of one reply must carry the same code: "250-SIZE" followed by "550 No" is an
        // error and not two replies. The first line has nothing to be compared with.
        if (!en_cours_.lignes.empty() && code != en_cours_.code) {
            return invalide("codes de réponse différents d'une ligne à l'autre");
        }
        if (en_cours_.lignes.size() >= nombre_max_lignes) {
            return invalide("réponse de plus de 100 lignes");
        }
        en_cours_.code = code;
        // The text starts after the code and its separator, at index 4: "250-STARTTLS" gives
        // "STARTTLS". With nothing there an empty line is still stored, because the test for a
        // reply in progress relies on lignes not being empty.
        en_cours_.lignes.emplace_back(ligne.size() > 4 ? ligne.substr(4) : std::string_view());
        if (separateur == ' ') {
            // Only the lines of this reply are removed. Bytes behind it stay for the next call,
            // and en_cours_ is reset so that the next reply starts without a code or lines.
            tampon_.erase(0, debut);
            reponse = std::move(en_cours_);
            en_cours_ = Reponse();
            return Statut::Complete;
        }
    }
}

// Starts the composition at once. A failure isn't reported here: its reason waits in
// refus_redaction_ until apres_salutation, which ends the session with it.
Session::Session(std::string expediteur, std::string ehlo_ident, mail::Brouillon brouillon,
                 std::time_t maintenant)
    : expediteur_(std::move(expediteur)), ehlo_ident_(std::move(ehlo_ident)),
      brouillon_(std::move(brouillon)), maintenant_(maintenant) {
    // The body can be examined while the relay is being reached.
    redaction_commencee_ =
        redaction_.commencer(brouillon_, expediteur_, maintenant_, refus_redaction_);
}

// Delegates to the constructor above, so the composition has already begun when the connection
// settings are filled in. They are first used in connecte and later, which makes this order
// harmless.
Session::Session(const Parametres& parametres, Secret mot_de_passe, mail::Brouillon brouillon,
                 std::time_t maintenant)
    : Session(parametres.expediteur, parametres.ehlo_ident, std::move(brouillon), maintenant) {
    securite_ = parametres.securite;
    utilisateur_ = parametres.utilisateur;
    mot_de_passe_ = std::move(mot_de_passe);
    par_jeton_ = parametres.authentification == Authentification::OAuth2;
    mecanisme_jeton_ = parametres.mecanisme_jeton;
    if (utilisateur_.empty()) {
        mot_de_passe_.effacer(); // no login: not needed at all
    }
}

// The session can be destroyed in the middle of the login, while commande_ still holds an AUTH
// line.
Session::~Session() {
    Secret::effacer_chaine(commande_);
}

bool Session::a_preparer() const {
    // Once the conversation is ending, the message will not be sent.
    return redaction_commencee_ && etape_ != Etape::Quit && etape_ != Etape::Terminee &&
           redaction_.a_examiner();
}

// Does something only at the first stage, so a repeated call is ignored. The policy is fixed here
// because it depends on where the connection really ended up.
void Session::connecte(bool boucle_locale) {
    if (etape_ != Etape::Connexion) {
        return;
    }
    politique_ = decider_politique(securite_, boucle_locale);
    if (politique_.tls_d_emblee) {
        etape_ = Etape::PoigneeDeMain;
        action_ = Action::ChiffrerTls;
        return;
    }
    etape_ = Etape::Accueil;
    action_ = Action::Lire;
    // Each new wait for a reply gets its own number, so two waits in a row can be told apart even
    // though action_ is Lire in both.
    ++numero_attente_;
}

void Session::tls_etabli() {
    if (action_ != Action::ChiffrerTls) {
        return;
    }
    chiffree_ = true;
    // Nothing received before the handshake is read after it, and what the relay offered in
    // plain text may have been tampered with: forgotten.
    lecteur_ = LecteurReponses();
    // lire_capacites clears them as well, but it runs only on an accepted EHLO. If the relay now
    // falls back to HELO, this is the reset that keeps the earlier plain-text offers from being
    // used.
    oublier_capacites();
    if (politique_.tls_d_emblee) {
        etape_ = Etape::Accueil;
        action_ = Action::Lire;
        ++numero_attente_;
    } else {
        // After STARTTLS the relay doesn't greet again, so the client speaks first and asks for
        // the extensions anew. With TLS from the start, the greeting is still to come and is
        // awaited instead.
        envoyer("EHLO [" + ehlo_ident_ + "]\r\n", Etape::Ehlo);
    }
}

void Session::tls_echec(const std::string& cause) {
    if (action_ != Action::Terminer) {
        finir(Issue::EchecTls, cause);
    }
}

// Bytes may arrive at any moment. While a command is being written they are only stored, and
// ecriture_terminee reads them afterwards; while the message is being written they are examined at
// once.
void Session::recevoir(std::string_view octets) {
    if (action_ == Action::Terminer) {
        return;
    }
    if (action_ == Action::ChiffrerTls) {
        // Sent in plain text after the go-ahead: it would be read as replies once encrypted.
        finir(Issue::EchecTls, "Le relais a envoyé d'autres données après son accord à "
                               "STARTTLS, avant le chiffrement : envoi arrêté, rien d'autre "
                               "n'a été envoyé.");
        return;
    }
    lecteur_.ajouter(octets);
    reponses_en_attente();
}

// Whatever the relay says while the message is still being written is not its answer to the
// end of data: the send ends on it.
void Session::reponse_pendant_message(const Reponse& reponse) {
    // Ends with finir and not quitter: the relay may still be reading message text, and a QUIT
    // line would then be taken as part of it.
    if (reponse.code >= 400) {
        finir(Issue::Refus, "Le relais a refusé le message : " + reponse.resume());
    } else {
        finir(Issue::ReponseInvalide,
              "Réponse du relais avant la fin du message : " + reponse.resume());
    }
}

void Session::ecriture_terminee() {
    if (action_ != Action::Ecrire) {
        return;
    }
    if (commande_secrete()) {
        Secret::effacer_chaine(commande_);
    }
    // Must be tested before action_ changes. A complete early reply has already ended the session
    // through reponses_en_attente, so what is left here is the start of one; its end will arrive
    // during the wait and would otherwise pass for the verdict on the message.
    if (etape_ == Etape::Message && lecteur_.en_attente()) {
        // A reply had begun before the end of data was out: whatever it says, it does not
        // answer the message.
        reponse_precoce_ = true;
    }
    action_ = Action::Lire;
    ++numero_attente_;
    // Bytes the relay sent ahead of time are the reply to what was just written.
    reponses_en_attente();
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
            // The order of these tests matters: the later ones describe an ordinary wait and would
            // give the wrong cause in the special cases above them. During QUIT the garbage is
            // ignored in favour of the stored outcome.
            if (ecrit_message()) {
                finir(Issue::ReponseInvalide,
                      "Réponse invalide du relais pendant l'envoi du message : " + erreur + ".");
            } else if (etape_ == Etape::Quit) {
                finir(resultat_.issue, resultat_.cause);
            } else if (lecture_apres_erreur()) {
                apres_erreur_ecriture(nullptr);
            } else if (etape_ == Etape::Accueil) {
                finir(Issue::ReponseInvalide, "Accueil du relais invalide : " + erreur + ".");
            } else {
                finir(Issue::ReponseInvalide,
                      "Réponse invalide du relais à " + objet() + " : " + erreur + ".");
            }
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
}

// "530 Authentication required" to a conversation without a login: the user has one to set.
bool Session::auth_requise(const Reponse& reponse) {
    // With a login configured, a 530 is left to the caller, which reports it as an ordinary
    // refusal: telling the user to set a login would not help.
    if (reponse.code != 530 || !utilisateur_.empty()) {
        return false;
    }
    quitter(Issue::AuthRequise, std::string("Le relais exige une authentification (") +
                                    conseil_utilisateur + ") : " + reponse.resume());
    return true;
}

// Handles one complete reply according to the stage that was waiting for it. Each branch either
// prepares the next command, moves to another stage or ends the session; replies no stage expects
// fall into the last cases and are ignored.
void Session::traiter(const Reponse& reponse) {
    const int code = reponse.code;
    if (lecture_apres_erreur()) {
        apres_erreur_ecriture(&reponse);
        return;
    }
    // 530 gets its own explanation only for the commands that carry the envelope, where a relay
    // asks for a login. At other stages the branch below reports it.
    const bool enveloppe =
        etape_ == Etape::MailFrom || etape_ == Etape::RcptTo || etape_ == Etape::Data;
    if (enveloppe && auth_requise(reponse)) {
        return;
    }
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
            // Whether this is the first EHLO or the one after STARTTLS makes no difference here:
            // chiffree_ tells apres_salutation which step is next.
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
    case Etape::StartTls:
        if (code == 220) {
            if (lecteur_.en_attente()) {
                // Whatever came with the go-ahead would be read as replies once encrypted:
                // commands injected by whoever sits on the plain connection.
                finir(Issue::EchecTls, "Le relais a envoyé d'autres données avec son accord à "
                                       "STARTTLS, avant le chiffrement : envoi arrêté, rien "
                                       "d'autre n'a été envoyé.");
            } else {
                etape_ = Etape::PoigneeDeMain;
                action_ = Action::ChiffrerTls;
            }
        } else if (politique_.starttls_exige) {
            quitter(Issue::SecuriteInsuffisante,
                    "Le relais a refusé STARTTLS ; ni le message ni l'identifiant n'ont été "
                    "envoyés : " +
                        reponse.resume());
        } else {
            // Without this mark, apres_salutation would find STARTTLS still on offer and the
            // connection still plain, and would send the same command again.
            starttls_tente_ = true; // loopback relay: plain text will do
            apres_salutation();
        }
        break;
    case Etape::Auth:
        // The client has sent "*" to cancel, so this reply only closes the exchange. Its code is
        // not looked at, and the reason noted in repondre_defi is the one reported.
        if (!abandon_auth_.empty()) {
            quitter(Issue::ReponseInvalide,
                    "Authentification interrompue : " + abandon_auth_ + ".");
        } else if (code == 334) {
            repondre_defi(reponse);
        } else {
            fin_auth(reponse);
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
        // 251 also accepts the recipient: the relay says it will forward the message.
        if (code == 250 || code == 251) {
            envoyer("DATA\r\n", Etape::Data);
        } else {
            quitter(Issue::Refus,
                    "Le relais a refusé l'adresse du destinataire : " + reponse.resume());
        }
        break;
    case Etape::Data:
        if (code == 354) {
            // A reply that came along with 354 was sent before any of the message was read:
            // the loop over replies ends the send on it.
            etape_ = Etape::Message;
            // Set directly and not through envoyer, because what is written now is the message
            // itself and not a command line.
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
    case Etape::PoigneeDeMain:
    case Etape::Preparation:
    case Etape::Terminee:
        break;
    }
}

void Session::oublier_capacites() {
    capacites_ = mail::Capacites();
    taille_offerte_ = false;
    starttls_offert_ = false;
    mecanismes_.clear();
}

void Session::lire_capacites(const Reponse& reponse) {
    oublier_capacites();
    // The first line names the relay; each following line is one extension.
    for (std::size_t i = 1; i < reponse.lignes.size(); ++i) {
        // Example: "SIZE 35882577" gives mot "SIZE" and valeur "35882577". Without a space, the
        // whole line becomes mot and valeur stays empty.
        const std::string ligne = sans_espaces_autour(reponse.lignes[i]);
        const auto espace = ligne.find(' ');
        const std::string mot = majuscules(ligne.substr(0, espace));
        const std::string valeur =
            espace == std::string::npos ? std::string() : sans_espaces_autour(ligne.substr(espace));
        if (mot == "8BITMIME") {
            capacites_.huit_bits = true;
        } else if (mot == "SMTPUTF8") {
            capacites_.smtputf8 = true;
        } else if (mot == "STARTTLS") {
            starttls_offert_ = true;
        } else if (mot == "AUTH" || mot.rfind("AUTH=", 0) == 0) {
            // "AUTH PLAIN LOGIN", or the older "AUTH=PLAIN LOGIN".
            std::string liste = mot.size() > 5 ? mot.substr(5) + " " + valeur : valeur;
            std::size_t debut = 0;
            while ((debut = liste.find_first_not_of(' ', debut)) != std::string::npos) {
                const std::size_t fin = std::min(liste.find(' ', debut), liste.size());
                const std::string nom = majuscules(liste.substr(debut, fin - debut));
                // A relay may announce both forms of the line; each mechanism is kept once, in the
                // order first seen.
                if (std::find(mecanismes_.begin(), mecanismes_.end(), nom) == mecanismes_.end()) {
                    mecanismes_.push_back(nom);
                }
                debut = fin;
            }
        } else if (mot == "SIZE") {
            taille_offerte_ = true;
            std::uint64_t taille = 0;
            // Nineteen digits at most reach 9999999999999999999, which fits in 64 bits (the limit
            // is 18446744073709551615), so the sum below can't overflow.
            bool valide = !valeur.empty() && valeur.size() <= 19;
            for (char c : valeur) {
                valide = valide && est_chiffre(c);
                if (valide) {
                    taille = taille * 10 + static_cast<std::uint64_t>(c - '0');
                }
            }
            // 0 means no known limit, and apres_preparation then skips its check. A missing or
            // malformed value ends up the same way, but taille_offerte_ stays true and the size is
            // still declared in MAIL FROM.
            capacites_.taille_max = valide ? taille : 0;
        }
    }
}

// Finds the next step in a fixed order: encryption, login, checks on the message, preparation.
// Encryption comes first so that the login and the addresses travel inside it when it is
// available; chiffree_, starttls_tente_ and authentifie_ keep a finished step from being repeated
// on the next pass.
void Session::apres_salutation() {
    if (politique_.starttls && !chiffree_ && !starttls_tente_) {
        if (starttls_offert_) {
            envoyer("STARTTLS\r\n", Etape::StartTls);
            return;
        }
        if (politique_.starttls_exige) {
            quitter(Issue::SecuriteInsuffisante,
                    "Le relais ne propose pas STARTTLS : la connexion ne peut pas être chiffrée, "
                    "ni le message ni l'identifiant n'ont été envoyés.");
            return;
        }
    }
    if (!utilisateur_.empty() && !authentifie_) {
        commencer_auth();
        return;
    }
    if (!adresse_sure(expediteur_) || !adresse_sure(brouillon_.destinataire)) {
        quitter(Issue::SaisieInvalide, "Une adresse contient un caractère interdit.");
        return;
    }
    std::string cause;
    if (!redaction_commencee_) {
        quitter(Issue::SaisieInvalide, refus_redaction_);
        return;
    }
    // The relay's extensions are known only now, while the examination may have begun before the
    // connection: this is where the two meet. A refusal comes back with its reason in cause.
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

// Checks that the login may be sent at all, chooses a mechanism, then writes the AUTH line. A
// failure on the way goes through quitter before any login data has been placed in commande_.
void Session::commencer_auth() {
    if (!chiffree_ && !politique_.auth_sans_tls) {
        quitter(Issue::SecuriteInsuffisante,
                "La connexion au relais n'est pas chiffrée et il n'est pas sur cette machine : "
                "l'identifiant et le mot de passe n'ont pas été envoyés (sécurité « aucune »).");
        return;
    }
    // The account's kind decides: a token never goes to a password mechanism, nor the reverse.
    const std::string mecanisme = par_jeton_
                                      ? sasl::choisir_mecanisme_jeton(mecanismes_, mecanisme_jeton_)
                                      : sasl::choisir(mecanismes_);
    if (mecanisme.empty() && par_jeton_) {
        quitter(Issue::SecuriteInsuffisante, mecanisme_jeton_absent());
        return;
    }
    // Both lists are built just for the explanation: what the relay offers and what this program
    // knows. An empty offer gets a different sentence, since there is then nothing to compare.
    if (mecanisme.empty()) {
        std::string connus;
        for (const std::string& m : sasl::mecanismes_connus()) {
            connus += (connus.empty() ? "" : ", ") + m;
        }
        std::string offerts;
        for (const std::string& m : mecanismes_) {
            offerts += (offerts.empty() ? "" : " ") + m;
        }
        quitter(Issue::SecuriteInsuffisante,
                mecanismes_.empty()
                    ? "Le relais ne propose pas d'authentification alors qu'un identifiant est "
                      "configuré : rien n'a été envoyé."
                    : "Aucun mécanisme d'authentification en commun avec le relais (il propose " +
                          texte_affichable(offerts) + " ; clientmail connaît " + connus +
                          ") : rien n'a été envoyé.");
        return;
    }
    sasl_ = std::make_unique<sasl::Echange>();
    std::string erreur;
    if (!sasl_->commencer(mecanisme, utilisateur_, mot_de_passe_, erreur)) {
        quitter(Issue::SecuriteInsuffisante, "Authentification impossible : " + erreur + ".");
        return;
    }
    const std::string debut = "AUTH " + mecanisme;
    // When the client has nothing to say first, AUTH goes out with the name alone, and the relay's
    // 334 brings the exchange to repondre_defi. Otherwise the first answer travels on the same
    // line and saves a round trip.
    if (!sasl_->reponse_initiale()) {
        envoyer(debut + "\r\n", Etape::Auth);
        return;
    }
    sasl::Sortie sortie;
    if (sasl_->etape("", sortie, erreur) == sasl::Echange::Etat::Erreur) {
        quitter(Issue::SecuriteInsuffisante, "Authentification impossible : " + erreur + ".");
        return;
    }
    // An empty initial response is written "=".
    envoyer_secret(debut + " ", sortie.texte().empty() ? "=" : sortie.texte());
}

// Explains the failure for an account that signs in with a token. The relay's own mechanism names
// pass through texte_affichable, since they are foreign text shown in a dialog.
std::string Session::mecanisme_jeton_absent() const {
    std::string offerts;
    for (const std::string& m : mecanismes_) {
        offerts += (offerts.empty() ? "" : " ") + m;
    }
    return "Le relais n'accepte pas la connexion par jeton OAuth 2.0 (XOAUTH2 ou OAUTHBEARER ; " +
           (offerts.empty() ? std::string("il ne propose aucune authentification")
                            : "il propose " + texte_affichable(offerts)) +
           ") : rien n'a été envoyé. Vérifiez le serveur d'envoi de ce compte.";
}

void Session::repondre_defi(const Reponse& reponse) {
    // Only the first line of the 334 reply is used as the challenge; a reply without text gives an
    // empty one.
    const std::string defi =
        reponse.lignes.empty() ? std::string() : sans_espaces_autour(reponse.lignes.front());
    sasl::Sortie sortie;
    std::string erreur;
    if (sasl_ == nullptr || sasl_->etape(defi, sortie, erreur) == sasl::Echange::Etat::Erreur) {
        // The session doesn't end here: the relay owes a reply to the "*", and this text, never
        // empty, makes traiter quit when it arrives. Without an exchange object erreur is still
        // empty, hence the fallback words.
        abandon_auth_ = erreur.empty() ? "échange inattendu" : erreur;
        envoyer("*\r\n", Etape::Auth); // RFC 4954: the client gives up
        return;
    }
    // With no text to send, this writes a bare end of line, which is how an empty answer is given
    // in the AUTH exchange.
    envoyer_secret(std::string(), sortie.texte());
}

// Closes the login on any code other than 334. A code of 235 is accepted only if our side of the
// exchange had finished too.
void Session::fin_auth(const Reponse& reponse) {
    // These three values are copied out before sasl_ is released below, because the messages
    // further down still need them.
    const bool fini = sasl_ != nullptr && sasl_->fini();
    const std::string mecanisme = sasl_ != nullptr ? sasl_->mecanisme() : std::string();
    const std::string refus_jeton = sasl_ != nullptr ? sasl_->refus_jeton() : std::string();
    sasl_.reset(); // wipes what the library kept
    // One login attempt is made per session, so the password is of no more use whether it was
    // accepted or refused.
    mot_de_passe_.effacer();
    if (reponse.code == 235) {
        if (!fini) {
            // SCRAM: the relay has to prove it knows the password before it is trusted.
            quitter(Issue::ReponseInvalide, "Le relais a accepté l'authentification " + mecanisme +
                                                " avant la fin de l'échange : envoi arrêté.");
            return;
        }
        authentifie_ = true;
        // No new EHLO is sent: the extensions read before the login stay in force, and
        // authentifie_ lets the next pass go on to the message.
        apres_salutation();
    } else if ((reponse.code == 535 || reponse.code == 454) && !refus_jeton.empty()) {
        quitter(Issue::AuthRefusee, "Authentification refusée par le relais : " + refus_jeton +
                                        " (" + reponse.resume() + ").");
    } else if (reponse.code == 535 || reponse.code == 454) {
        quitter(Issue::AuthRefusee, "Authentification refusée par le relais : " + reponse.resume());
    } else {
        quitter(Issue::Refus, "Le relais a refusé l'authentification : " + reponse.resume());
    }
}

// Does one slice of at most octets_par_tranche bytes, so that a large body doesn't block the
// caller for long. It also runs while the relay is being reached; the conversation moves on only
// if the examination finishes while action_ is Preparer.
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
    // A message exactly at the limit is accepted: with 10485760 announced, 10485760 bytes pass and
    // 10485761 are refused here, before any envelope command is sent.
    if (capacites_.taille_max != 0 && taille > capacites_.taille_max) {
        quitter(Issue::TropVolumineux, "Le message fait " + octets(taille) +
                                           " ; le relais n'en accepte pas plus de " +
                                           octets(capacites_.taille_max) + ".");
        return;
    }
    std::string commande = "MAIL FROM:<" + expediteur_ + ">";
    // The parameters are added one by one, each with its own leading space, and the closing
    // bracket comes before them. A message that needs 8-bit transport to a relay that offered SIZE
    // gets " BODY=8BITMIME SIZE=1234" after the address.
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

// Prepares a command and records the stage whose reply will be awaited. Nothing is written here:
// action_ asks for it, and ecriture_terminee must follow before a reply to it is handled.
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
    // The 2 is for the CR LF appended last; a sum that was too small would let the string move to
    // new storage and defeat the reservation.
    commande_.reserve(debut.size() + secret.size() + 2);
    commande_.append(debut);
    commande_.append(secret.data(), secret.size());
    commande_.append("\r\n");
    etape_ = Etape::Auth;
    action_ = Action::Ecrire;
}

// Ends politely, where the conversation is still in step. The outcome is settled here: while the
// stage is Quit, a lost connection, a timeout, a cancellation or an invalid reply all finish with
// this stored result.
void Session::quitter(Issue issue, std::string cause) {
    resultat_ = Resultat{issue, std::move(cause)};
    envoyer("QUIT\r\n", Etape::Quit);
}

// The one place that sets Terminer. The entry points test for it first, so a late event can't
// replace the outcome. Login data is wiped here too, because the session may stop in the middle of
// AUTH.
void Session::finir(Issue issue, std::string cause) {
    resultat_ = Resultat{issue, std::move(cause)};
    etape_ = Etape::Terminee;
    action_ = Action::Terminer;
    Secret::effacer_chaine(commande_);
    sasl_.reset();
    mot_de_passe_.effacer();
}

// The write failed: the relay's own reply, when it sent one before closing, tells the user
// more than the system's reason does.
void Session::apres_erreur_ecriture(const Reponse* reponse) {
    // A null pointer means that no usable reply came. A code under 400 isn't a refusal and can't
    // explain the failure, so the system's reason is given in that case too.
    if (reponse != nullptr && reponse->code >= 400) {
        finir(Issue::Refus, refus() + reponse->resume());
    } else {
        finir(Issue::ConnexionPerdue, "Connexion au relais perdue pendant l'envoi " + ecriture() +
                                          " : " + erreur_ecriture_);
    }
}

void Session::fin_de_flux() {
    if (action_ == Action::Terminer) {
        return;
    }
    // The order runs from the most settled case to the most general: an outcome already known, a
    // write that had failed earlier, no greeting, then a loss while writing or while waiting.
    if (etape_ == Etape::Quit) {
        finir(resultat_.issue, resultat_.cause);
    } else if (lecture_apres_erreur()) {
        apres_erreur_ecriture(nullptr);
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
    if (lecture_apres_erreur()) {
        apres_erreur_ecriture(nullptr);
        return;
    }
    if (action_ == Action::Ecrire) { // the reading alongside the message
        finir(Issue::ConnexionPerdue, "Connexion au relais perdue pendant l'envoi " + ecriture() +
                                          " : " + texte_affichable(raison));
        return;
    }
    finir(Issue::ConnexionPerdue, "Connexion au relais perdue en attendant " + attente() + " : " +
                                      texte_affichable(raison));
}

// Doesn't end the session at once: it switches to reading so that a refusal the relay sent before
// closing can still be found. etape_ is left unchanged on purpose, because refus and ecriture use
// it to name what was being written.
void Session::erreur_ecriture(const std::string& raison) {
    if (action_ == Action::Terminer) {
        return;
    }
    if (etape_ == Etape::Quit) {
        finir(resultat_.issue, resultat_.cause);
        return;
    }
    // A second write failure adds nothing: the first reason is kept and the wait for the relay's
    // last words goes on.
    if (lecture_apres_erreur()) {
        return;
    }
    erreur_ecriture_ = raison.empty() ? "erreur inconnue" : texte_affichable(raison);
    // The command won't be sent again, and it may hold login data.
    Secret::effacer_chaine(commande_);
    action_ = Action::Lire;
    ++numero_attente_;
    reponses_en_attente(); // what was already received
}

void Session::delai_depasse() {
    // First sorts out the actions that have their own answer; writing and reading leave the switch
    // and are told apart below by stage.
    switch (action_) {
    case Action::Terminer:
        return;
    case Action::Attendre:
        finir(Issue::DelaiDepasse, "Délai dépassé lors de la connexion au relais.");
        return;
    case Action::ChiffrerTls:
        finir(Issue::DelaiDepasse, "Délai dépassé pendant la négociation TLS avec le relais.");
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
    } else if (lecture_apres_erreur()) {
        // The relay said nothing more after the failed write, so the write error is reported and
        // not the timeout.
        apres_erreur_ecriture(nullptr);
    } else if (action_ == Action::Ecrire) {
        finir(Issue::DelaiDepasse, "Délai dépassé lors de l'envoi " + ecriture() + " au relais.");
    } else {
        finir(Issue::DelaiDepasse, "Délai dépassé en attendant " + attente() + ".");
    }
}

// Stops without QUIT: the connection may be in the middle of a command or of the message, where a
// QUIT line would not be understood as one.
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
        // Stages that send no command have no name. Callers that can meet them, such as the
        // greeting or the message, handle them before asking.
        return "";
    }
}

} // namespace

// What the relay is expected to answer, as a fragment for the error texts: "MAIL FROM" while the
// sender is being checked, "la fin du message" after the data.
std::string Session::objet() const {
    return etape_ == Etape::Message ? "la fin du message" : nom_commande(etape_);
}

std::string Session::attente() const {
    if (etape_ == Etape::Accueil) {
        return "l'accueil du relais";
    }
    return "la réponse du relais à " + objet();
}

// Completes "pendant l'envoi ": at stage RcptTo the result reads "pendant l'envoi de la commande
// RCPT TO".
std::string Session::ecriture() const {
    if (etape_ == Etape::Message) {
        return "du message";
    }
    return std::string("de la commande ") + nom_commande(etape_);
}

// How a refusal of what was being written begins: "Le relais a refusé le message : ".
std::string Session::refus() const {
    // Depends on etape_, so it must be called before finir changes the stage. The texts match
    // those in traiter, so a refusal reads the same whether or not the write had failed.
    switch (etape_) {
    case Etape::Ehlo:
        return "Le relais a refusé la salutation EHLO : ";
    case Etape::Helo:
        return "Le relais a refusé la salutation HELO : ";
    case Etape::MailFrom:
        return "Le relais a refusé l'adresse de l'expéditeur : ";
    case Etape::RcptTo:
        return "Le relais a refusé l'adresse du destinataire : ";
    case Etape::Data:
        return "Le relais a refusé de recevoir le message : ";
    case Etape::Message:
        return "Le relais a refusé le message : ";
    default:
        return std::string("Le relais a refusé la commande ") + nom_commande(etape_) + " : ";
    }
}

} // namespace smtp
