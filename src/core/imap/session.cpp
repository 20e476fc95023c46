// The IMAP conversation: greeting, capabilities, STARTTLS, login, the folder of sent messages,
// the search for the Message-ID, APPEND and LOGOUT.
#include "imap/session.h"
#include "imap/causes.h"
#include "sasl/authentification.h"
#include "sasl/mecanismes_oauth.h"

#include <glib.h>

#include <utility>

namespace imap {

namespace {

// The sizes are compared first, so neither view needs a terminating zero and "AUTH" never equals
// "AUTH=". Case is folded for ASCII only, whatever the locale.
bool egaux_sans_casse(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

// The search count stays 0 outside ChercherPuisAjouter, and that zero alone sends apres_liste()
// straight to APPEND.
Session::Session(Compte compte, Secret secret, Mode mode, std::uint64_t taille_message,
                 std::string message_id, unsigned recherches, unsigned intervalle_ms)
    : compte_(std::move(compte)), secret_(std::move(secret)), mode_(mode),
      taille_message_(taille_message), message_id_(std::move(message_id)),
      recherches_restantes_(mode == Mode::ChercherPuisAjouter ? recherches : 0),
      intervalle_ms_(intervalle_ms) {}

// A session may be destroyed in the middle of a login, with a line holding the password still
// queued. finir() empties both queues, so there is then nothing left to wipe here.
Session::~Session() {
    for (Morceau& m : a_ecrire_) {
        Secret::effacer_chaine(m.texte);
    }
    for (Morceau& m : apres_suite_) {
        Secret::effacer_chaine(m.texte);
    }
}

// The view points into the front piece of the queue, so it holds only until ecriture_terminee() or
// a reply changes that queue. An empty view has two meanings, nothing to write or the message's
// turn, which ecrit_message() tells apart.
std::string_view Session::a_ecrire() const {
    if (action_ != Action::Ecrire || a_ecrire_.empty()) {
        return {};
    }
    const Morceau& m = a_ecrire_.front();
    return m.message ? std::string_view() : std::string_view(m.texte);
}

bool Session::ecrit_message() const {
    return action_ == Action::Ecrire && !a_ecrire_.empty() && a_ecrire_.front().message;
}

// "AUTH=PLAIN" gives "PLAIN"; a bare "AUTH=" is 5 characters long, fails the size test and names
// no mechanism.
std::vector<std::string> Session::mecanismes() const {
    std::vector<std::string> m;
    for (const std::string& c : capacites_) {
        if (c.size() > 5 && egaux_sans_casse(std::string_view(c).substr(0, 5), "AUTH=")) {
            m.push_back(c.substr(5));
        }
    }
    return m;
}

bool Session::offre(std::string_view capacite) const {
    for (const std::string& c : capacites_) {
        if (egaux_sans_casse(c, capacite)) {
            return true;
        }
    }
    return false;
}

// The new list replaces the old one whole. starttls_offert is only ever set here, so a later list
// without STARTTLS, as is usual once on TLS, does not undo what was noted in clear.
void Session::prendre_capacites(const std::vector<std::string>& mots) {
    capacites_ = mots;
    capacites_connues_ = true;
    if (!chiffree_ && offre("STARTTLS")) {
        resultat_.constat.starttls_offert = true;
    }
}

// The number changes each time a new wait for the server begins, which lets the caller tell this
// wait from the one before it, for example when a timer fires late.
void Session::lever_attente() {
    action_ = Action::Lire;
    ++numero_attente_;
}

// Takes effect once, since both branches leave Attendre. With TLS from the outset the handshake
// comes before the greeting; otherwise the greeting is read in clear and avancer() deals with
// STARTTLS later.
void Session::connecte(bool boucle_locale) {
    if (etape_ != Etape::Connexion || action_ != Action::Attendre) {
        return;
    }
    // Always a login: the password must not go in clear.
    politique_ = smtp::decider_politique(smtp::Choix{compte_.securite, true, compte_.autorites},
                                         boucle_locale);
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
    resultat_.constat.chiffre = true;
    resultat_.constat.par_starttls = !politique_.tls_d_emblee;
    // What the server said in clear may have been tampered with: forgotten.
    lecteur_ = LecteurReponses();
    capacites_.clear();
    capacites_connues_ = false;
    // With TLS from the outset the greeting is still to come. After STARTTLS the server sends no
    // second one, so avancer() must speak first; it finds the capabilities unknown and asks for
    // them again.
    if (politique_.tls_d_emblee) {
        etape_ = Etape::Accueil;
        lever_attente();
    } else {
        avancer();
    }
}

// Ends at once, not through quitter(): after a failed handshake there is no channel left on which
// a LOGOUT could be sent.
void Session::tls_echec(const std::string& cause) {
    if (action_ != Action::Terminer) {
        finir(Issue::EchecTls, cause);
    }
}

void Session::invalide(const std::string& erreur) {
    finir(Issue::ReponseInvalide, causes::reponse_invalide(etape_, erreur));
}

void Session::recevoir(std::string_view octets) {
    if (action_ == Action::Terminer) {
        return;
    }
    // Catches clear bytes that come in a later call than the OK to STARTTLS. Those in the same
    // chunk as that OK are caught by the test after traiter().
    if (action_ == Action::ChiffrerTls) {
        finir(Issue::EchecTls, causes::donnees_avant_chiffrement());
        return;
    }
    lecteur_.ajouter(octets);
    // One chunk may hold several replies or only part of one. Each reply can change action_, so it
    // is tested again before the next is taken out, and an incomplete one stays in lecteur_ for
    // the next call.
    while (action_ != Action::Terminer) {
        Reponse r;
        std::string erreur;
        const LecteurReponses::Statut s = lecteur_.extraire(r, erreur);
        if (s == LecteurReponses::Statut::Incomplete) {
            return;
        }
        if (s == LecteurReponses::Statut::Invalide) {
            invalide(erreur);
            return;
        }
        traiter(r);
        if (action_ == Action::ChiffrerTls && lecteur_.en_attente()) {
            // Sent with the go-ahead to STARTTLS: it would be read as if encrypted.
            finir(Issue::EchecTls, causes::donnees_avant_chiffrement());
            return;
        }
    }
}

void Session::traiter(const Reponse& r) {
    // Tested before the kind of reply: in the middle of a literal the server would count a LOGOUT
    // line as bytes of the message, so the usual handlers, which may call quitter(), must not run.
    if (ecrit_message()) {
        reponse_pendant_message(r);
        return;
    }
    switch (r.genre) {
    case Reponse::Genre::Donnee:
        donnee(r);
        break;
    case Reponse::Genre::Suite:
        suite(r);
        break;
    case Reponse::Genre::Etiquetee:
        etiquetee(r);
        break;
    }
}

// While the message is written, the server may only end it: a BYE, or the answer to APPEND.
void Session::reponse_pendant_message(const Reponse& r) {
    if (r.genre == Reponse::Genre::Donnee && r.nom == "BYE") {
        finir(Issue::ConnexionPerdue, causes::fermeture_pendant_message(r));
    } else if (r.genre == Reponse::Genre::Etiquetee && r.etiquette == etiquette_) {
        // An OK cannot be a success here, since the server has not yet had the whole message: it
        // is reported as an invalid reply. A NO or BAD is an ordinary refusal.
        finir(r.nom == "OK" ? Issue::ReponseInvalide : Issue::Refus,
              r.nom == "OK" ? causes::reponse_invalide(etape_, "réponse avant la fin du message")
                            : causes::refus(etape_, r));
    } else if (r.genre != Reponse::Genre::Donnee) {
        invalide("réponse inattendue pendant l'envoi du message");
    }
    // Other untagged data is not for us: skipped.
}

void Session::donnee(const Reponse& r) {
    // The greeting has the form of untagged data, so only the step tells it from the rest. This
    // must come before the BYE test, because a BYE as greeting is a refusal and not a lost
    // connection.
    if (etape_ == Etape::Accueil) {
        sur_accueil(r);
        return;
    }
    if (r.nom == "BYE") {
        if (etape_ == Etape::Logout) {
            return; // the expected farewell; the tagged OK or the close follows
        }
        finir(Issue::ConnexionPerdue, causes::fermeture(etape_, &r));
        return;
    }
    // A list that cannot be read is skipped and capacites_connues_ stays as it was. If it was the
    // answer to our CAPABILITY command, apres_commande() then finds it still false and ends the
    // session.
    if (r.nom == "CAPABILITY" && r.valeurs_lisibles) {
        std::vector<std::string> mots;
        for (const Valeur& v : r.valeurs) {
            if (v.genre == Valeur::Genre::Atome) {
                mots.push_back(v.texte);
            }
        }
        prendre_capacites(mots);
    } else if (r.nom == "LIST" && etape_ == Etape::Liste) {
        noter_dossier(r);
    } else if (r.nom == "SEARCH" && etape_ == Etape::Recherche && r.valeurs_lisibles) {
        // One number is enough: "* SEARCH 4827" sets trouve_, while "* SEARCH" alone has no values
        // and leaves it false. Results add up over several SEARCH lines, as chercher() resets the
        // flag only when a new search starts.
        for (const Valeur& v : r.valeurs) {
            trouve_ = trouve_ || (v.genre == Valeur::Genre::Atome &&
                                  v.texte.find_first_not_of("0123456789") == std::string::npos);
        }
    }
    // Anything else (EXISTS, FLAGS, an OK with a code, data not understood) is skipped.
}

// A folder of the LIST reply: kept when it may be the one of sent messages; where the
// account keeps its folders, noted.
void Session::noter_dossier(const Reponse& r) {
    Dossier d;
    if (!lire_liste(r, d)) {
        return;
    }
    // With the separator '.', "INBOX.Sent" shows that the account keeps its folders under INBOX.
    // "INBOX." is only 6 characters long and does not count, nor does "INBOXES", whose sixth
    // character is not the separator. The size is tested before brut[5] is read.
    if (d.separateur != 0 && d.brut.size() > 6 &&
        g_ascii_strncasecmp(d.brut.c_str(), "INBOX", 5) == 0 && d.brut[5] == d.separateur) {
        sous_inbox_ = true;
        separateur_ = d.separateur;
    }
    // The limit bounds the memory a very long LIST reply can take. The folders after it still
    // serve to note where the account keeps its folders, which is why that is done first.
    if (candidat_envoyes(d) && candidats_.size() < 64) {
        candidats_.push_back(std::move(d));
    }
}

void Session::sur_accueil(const Reponse& r) {
    if (r.nom == "OK" || r.nom == "PREAUTH") {
        resultat_.constat.accueilli = true;
        if (r.code == "CAPABILITY") {
            prendre_capacites(r.arguments_code);
        }
        if (r.nom == "PREAUTH") {
            // STARTTLS is not allowed once logged in, so a PREAUTH greeting in clear rules out
            // encryption for good. When the policy demands it, the session ends before any command
            // is sent.
            if (!chiffree_ && (politique_.starttls_exige || politique_.tls_d_emblee)) {
                finir(Issue::SecuriteInsuffisante, causes::preauth_en_clair());
                return;
            }
            // With these flags set, avancer() passes over STARTTLS and the login and goes on to
            // LIST, after CAPABILITY if the greeting did not carry it. The secret will not be
            // needed, hence wiped now.
            authentifie_ = true;
            resultat_.constat.identifie = true;
            starttls_tente_ = true; // not allowed once logged in
            secret_.effacer();
        }
        avancer();
    } else if (r.nom == "BYE") {
        finir(Issue::Refus, causes::refus(etape_, r));
    } else {
        invalide("accueil qui n'est ni OK, ni PREAUTH, ni BYE");
    }
}

void Session::suite(const Reponse& r) {
    if (action_ != Action::Lire) {
        invalide("demande de suite avant la commande");
        return;
    }
    // A "+" either releases what was held back behind a literal or carries a SASL challenge. Held
    // pieces come first: they exist only when the last command announced a literal. The clear() is
    // needed because a moved-from deque has no guaranteed content.
    if (!apres_suite_.empty()) {
        a_ecrire_ = std::move(apres_suite_);
        apres_suite_.clear();
        action_ = Action::Ecrire;
        return;
    }
    if (etape_ != Etape::Auth) {
        invalide("demande de suite inattendue");
        return;
    }
    // Once the exchange is given up, a further "+" gets "*" again, until the tagged answer brings
    // the session to fin_auth().
    if (abandon_auth_ || sasl_ == nullptr) {
        abandonner_auth(std::string());
        return;
    }
    std::string defi = r.texte;
    while (!defi.empty() && (defi.back() == ' ' || defi.back() == '\t')) {
        defi.pop_back();
    }
    // The exchange itself moves into the deferred step, so sasl_ is null until auth_calculee()
    // takes it back. The step is shared: whoever is running it keeps it alive even if finir()
    // drops calcul_auth_ meanwhile.
    calcul_auth_ = std::make_shared<sasl::EtapeDifferee>(std::move(sasl_), std::move(defi));
    action_ = Action::CalculerAuth;
}

void Session::auth_calculee() {
    // A result that comes after the session was cancelled or cut off is ignored.
    if (action_ != Action::CalculerAuth) {
        return;
    }
    const std::shared_ptr<sasl::EtapeDifferee> calcul = std::move(calcul_auth_);
    sasl_ = calcul->rendre();
    if (calcul->etat() == sasl::Echange::Avancement::Erreur) {
        abandonner_auth(calcul->erreur());
    } else {
        a_ecrire_.clear();
        // The answer to a challenge is a bare line with no tag. etiquette_ still holds the tag of
        // AUTHENTICATE, which the server's final answer will bear.
        commande_secrete_avec(std::string(), calcul->sortie().texte(), "\r\n");
        etape_ = Etape::Auth;
    }
}

void Session::abandonner_auth(const std::string& raison) {
    // Both a flag and the cause to report. The session does not quit here: the server still owes
    // the tagged answer to AUTHENTICATE, and fin_auth() reads this once it comes.
    abandon_auth_ = raison.empty() ? "échange inattendu" : raison;
    a_ecrire_.clear();
    a_ecrire_.push_back(Morceau{"*\r\n", false}); // RFC 3501: the client gives up
    action_ = Action::Ecrire;
}

void Session::etiquetee(const Reponse& r) {
    // An empty tag means that no command awaits an answer. A tagged reply while the command is
    // still being written cannot be the answer to it either.
    if (action_ != Action::Lire || etiquette_.empty()) {
        invalide("réponse étiquetée avant toute commande");
        return;
    }
    if (r.etiquette != etiquette_) {
        finir(Issue::ReponseInvalide, causes::etiquette_etrangere(etiquette_, r));
        return;
    }
    // A server may refuse a literal with a tagged NO instead of "+". What was held for that "+"
    // must go, or a later one would release it into another command.
    apres_suite_.clear();
    etiquette_.clear();
    const bool ok = r.nom == "OK";
    // Done before apres_commande(), because the next command is chosen there from this list. After
    // a login it also spares a new CAPABILITY.
    if (ok && r.code == "CAPABILITY") {
        prendre_capacites(r.arguments_code);
    }
    apres_commande(r, ok);
}

// The tagged answer to the command of etape_.
void Session::apres_commande(const Reponse& r, bool ok) {
    switch (etape_) {
    case Etape::Capacite:
        if (!ok) {
            finir(Issue::Refus, causes::refus(etape_, r));
        } else if (!capacites_connues_) {
            invalide("CAPABILITY sans la liste des capacités");
        } else {
            avancer();
        }
        break;
    case Etape::StartTls:
        apres_starttls(r, ok);
        break;
    case Etape::Auth:
    case Etape::Login:
        fin_auth(r);
        break;
    case Etape::Liste:
    case Etape::Examen:
        if (!ok) {
            quitter(Issue::Refus, causes::refus(etape_, r));
        } else if (etape_ == Etape::Liste) {
            apres_liste();
        } else {
            chercher();
        }
        break;
    case Etape::Creation:
        // The folder being there already is as good as having made it, so the append goes ahead.
        if (ok || r.code == "ALREADYEXISTS") {
            ajouter();
        } else {
            quitter(Issue::Refus, causes::refus(etape_, r));
        }
        break;
    case Etape::Recherche:
        apres_recherche(ok);
        break;
    case Etape::Ajout:
        apres_ajout(r, ok);
        break;
    case Etape::Logout:
        // quitter() settled the outcome before sending LOGOUT; whether the server says OK or not
        // changes nothing.
        finir(resultat_.issue, resultat_.cause);
        break;
    default:
        invalide("réponse étiquetée inattendue");
        break;
    }
}

void Session::apres_starttls(const Reponse& r, bool ok) {
    if (ok) {
        etape_ = Etape::PoigneeDeMain;
        action_ = Action::ChiffrerTls;
    } else if (politique_.starttls_exige) {
        quitter(Issue::SecuriteInsuffisante, causes::starttls_refuse(r));
    } else {
        // Without this mark avancer() would see STARTTLS still on offer and send it again without
        // end.
        starttls_tente_ = true;
        avancer();
    }
}

void Session::apres_recherche(bool ok) {
    if (ok && trouve_) {
        // With 3 searches, the count falls to 2, then 1, then 0 as they are sent: three searches
        // with two waits between them, then the append. A refused search appends at once, even if
        // some remain.
        quitter(Issue::DejaPresente, std::string());
    } else if (ok && recherches_restantes_ > 0) {
        etape_ = Etape::Attente;
        action_ = Action::Patienter;
    } else {
        // Not there after the last search, or a server that cannot search headers: the copy
        // is appended.
        ajouter();
    }
}

void Session::apres_ajout(const Reponse& r, bool ok) {
    if (ok) {
        // TRYCREATE is followed only once. If APPEND still says so after a CREATE,
        // creation_tentee_ is set and the refusal is final, which keeps the two commands from
        // alternating for ever.
        quitter(Issue::Copiee, std::string());
    } else if (r.code == "TRYCREATE" && !creation_tentee_) {
        creer();
    } else {
        quitter(Issue::Refus, causes::refus(etape_, r));
    }
}

// Called after each stage that succeeds, it finds the next one from the flags and not from etape_:
// capabilities, STARTTLS, login, LIST. The order matters. STARTTLS can be judged only from a known
// list, and the login must wait until encryption is settled. tls_etabli() and fin_auth() go back
// to the first stage by clearing capacites_connues_.
void Session::avancer() {
    if (!capacites_connues_) {
        commande("CAPABILITY", Etape::Capacite);
        return;
    }
    if (politique_.starttls && !chiffree_ && !starttls_tente_) {
        if (offre("STARTTLS")) {
            commande("STARTTLS", Etape::StartTls);
            return;
        }
        if (politique_.starttls_exige) {
            quitter(Issue::SecuriteInsuffisante, causes::starttls_absent());
            return;
        }
        starttls_tente_ = true;
    }
    if (!authentifie_) {
        commencer_auth();
        return;
    }
    lister();
}

void Session::commencer_auth() {
    // Reached in clear when STARTTLS was optional and absent or refused. The policy then decides
    // whether a login may go out at all, before any secret is used.
    if (!chiffree_ && !politique_.auth_sans_tls) {
        quitter(Issue::SecuriteInsuffisante, causes::auth_en_clair());
        return;
    }
    const std::vector<std::string> offerts = mecanismes();
    const std::string mecanisme =
        compte_.par_jeton ? sasl::choisir_mecanisme_jeton(offerts, compte_.mecanisme_jeton)
                          : sasl::choisir(offerts);
    resultat_.constat.mecanismes = offerts;
    // A token has no fallback, because LOGIN carries a password. A password falls back to LOGIN
    // unless the server forbids it with LOGINDISABLED.
    if (mecanisme.empty()) {
        if (compte_.par_jeton) {
            quitter(Issue::SecuriteInsuffisante, causes::aucun_mecanisme_jeton(offerts));
        } else if (offre("LOGINDISABLED")) {
            quitter(Issue::SecuriteInsuffisante, causes::aucun_mecanisme(offerts));
        } else if (sans_secret("LOGIN")) {
            return;
        } else {
            login();
        }
        return;
    }
    if (sans_secret(mecanisme)) {
        return;
    }
    sasl_ = std::make_unique<sasl::Echange>();
    sasl_->pour_la_reception();
    std::string erreur;
    if (!sasl_->commencer(mecanisme, compte_.utilisateur, secret_, erreur)) {
        quitter(Issue::SecuriteInsuffisante, causes::auth_impossible(erreur));
        return;
    }
    const std::string debut = "AUTHENTICATE " + mecanisme;
    if (!sasl_->reponse_initiale() || !offre("SASL-IR")) {
        // The initial response, if any, goes after the server's empty "+".
        commande(debut, Etape::Auth);
        return;
    }
    sasl::Sortie sortie;
    if (sasl_->etape("", sortie, erreur) == sasl::Echange::Avancement::Erreur) {
        quitter(Issue::SecuriteInsuffisante, causes::auth_impossible(erreur));
        return;
    }
    // The tag is drawn here and not by commande(), which joins strings and would leave copies of
    // the secret in freed memory.
    ++numero_etiquette_;
    etiquette_ = "a" + std::to_string(numero_etiquette_);
    a_ecrire_.clear();
    // With SASL-IR an empty initial response is written "=", since nothing at all after the
    // mechanism would mean that no response was sent.
    commande_secrete_avec(etiquette_ + " " + debut + " ",
                          sortie.texte().empty() ? "=" : sortie.texte(), "\r\n");
    etape_ = Etape::Auth;
}

// The login chosen; without a password or token known it stops there: "Tester" having learnt
// all it can without one, a copy never logging in with an empty password.
bool Session::sans_secret(const std::string& mecanisme) {
    // Noted before the secret is looked at, so that a session ending in SansSecret still tells
    // which login it would have used. When this returns true, LOGOUT is already queued and the
    // caller must only return.
    resultat_.constat.mecanisme = mecanisme;
    if (!secret_.vide()) {
        return false;
    }
    quitter(Issue::SansSecret, causes::sans_secret(compte_.par_jeton));
    return true;
}

// LOGIN, where the server offers no mechanism of ours and has not disabled it: on TLS, or to
// a server on this machine with `securite = aucune`, as commencer_auth checked.
void Session::login() {
    const std::optional<std::string> utilisateur = entre_guillemets(compte_.utilisateur);
    if (!utilisateur) {
        quitter(Issue::MalConfigure, causes::auth_impossible("identifiant inutilisable en IMAP"));
        return;
    }
    ++numero_etiquette_;
    etiquette_ = "a" + std::to_string(numero_etiquette_);
    a_ecrire_.clear();
    const std::optional<std::string> quote = entre_guillemets(secret_.valeur());
    if (quote) {
        std::string q = *quote;
        commande_secrete_avec(etiquette_ + " LOGIN " + *utilisateur + " ", q, "\r\n");
        Secret::effacer_chaine(q);
    } else {
        // A password with bytes beyond ASCII goes as a literal.
        const std::string n = std::to_string(secret_.valeur().size());
        // The count is in bytes, not characters: "clé" in UTF-8 is announced as {4}. With LITERAL+
        // the "+" inside the braces lets the password follow at once; without it, the password
        // waits in apres_suite_ for the server's go-ahead. The final CR LF ends the command and is
        // not counted.
        if (offre("LITERAL+")) {
            commande_secrete_avec(etiquette_ + " LOGIN " + *utilisateur + " {" + n + "+}\r\n",
                                  secret_.valeur(), "\r\n");
        } else {
            a_ecrire_.push_back(
                Morceau{etiquette_ + " LOGIN " + *utilisateur + " {" + n + "}\r\n", false});
            Morceau m;
            m.texte.reserve(secret_.valeur().size() + 2);
            m.texte.append(secret_.valeur());
            m.texte.append("\r\n");
            apres_suite_.push_back(std::move(m));
        }
    }
    // The queued piece now holds all that LOGIN needs, so the session's own secret can go before
    // the answer comes.
    secret_.effacer();
    etape_ = Etape::Login;
    action_ = Action::Ecrire;
}

void Session::fin_auth(const Reponse& r) {
    const bool par_sasl = etape_ == Etape::Auth;
    // Read before sasl_ is reset just below, as the outcome depends on them.
    const bool fini = sasl_ != nullptr && sasl_->fini();
    const std::string mecanisme = sasl_ != nullptr ? sasl_->mecanisme() : std::string();
    const std::string refus_jeton = sasl_ != nullptr ? sasl_->refus_jeton() : std::string();
    sasl_.reset();
    secret_.effacer();
    // Comes before the server's verdict: after we gave up with "*", even an OK does not count as a
    // login.
    if (abandon_auth_) {
        quitter(Issue::ReponseInvalide, causes::auth_interrompue(*abandon_auth_));
        return;
    }
    if (r.nom == "OK") {
        // In mechanisms such as SCRAM the server's last message proves that it knows the password
        // too. An OK before the exchange is finished would skip that proof, so it is not taken as
        // a login.
        if (par_sasl && !fini) {
            quitter(Issue::ReponseInvalide, causes::auth_acceptee_trop_tot(mecanisme));
            return;
        }
        authentifie_ = true;
        resultat_.constat.identifie = true;
        // What the server offers changes once logged in (LIST-EXTENDED, LITERAL+): asked
        // again unless the OK told it.
        if (r.code != "CAPABILITY") {
            capacites_connues_ = false;
        }
        avancer();
    } else if (r.nom == "NO") {
        quitter(Issue::AuthRefusee, refus_jeton.empty() ? causes::auth_refusee(r)
                                                        : causes::jeton_refuse(refus_jeton, r));
    } else {
        quitter(Issue::Refus, causes::refus(etape_, r));
    }
}

void Session::lister() {
    candidats_.clear();
    // The extended form asks the server to mark folders by use, \Sent among them. The plain form
    // is for servers that do not know it.
    commande(offre("LIST-EXTENDED") ? "LIST \"\" \"*\" RETURN (SPECIAL-USE)" : "LIST \"\" \"*\"",
             Etape::Liste);
}

void Session::apres_liste() {
    dossier_ = choisir_envoyes(candidats_);
    candidats_.clear();
    // A probe stops here, before anything is created or appended.
    if (mode_ == Mode::Sonder) {
        if (dossier_) {
            resultat_.dossier = dossier_->nom;
            quitter(Issue::DossierTrouve, std::string());
        } else {
            quitter(Issue::DossierIntrouvable, causes::dossier_introuvable());
        }
        return;
    }
    if (!dossier_) {
        creer();
    } else if (recherches_restantes_ > 0 && !message_id_.empty() && entre_guillemets(message_id_)) {
        examiner();
    } else {
        ajouter();
    }
}

// The account has no folder for sent messages, or the server says APPEND's went away: made,
// marked \Sent where the server allows it (RFC 6154).
void Session::creer() {
    creation_tentee_ = true;
    // After a TRYCREATE the folder chosen from LIST is kept and made under its own name. A name is
    // built only when no candidate was found, from the place and separator that noter_dossier()
    // noted.
    if (!dossier_) {
        Dossier d;
        d.brut = d.nom = nom_a_creer(sous_inbox_, separateur_);
        d.separateur = separateur_;
        dossier_ = d;
    }
    const std::optional<std::string> nom = entre_guillemets(dossier_->brut);
    if (!nom) {
        quitter(Issue::MalConfigure, causes::nom_inutilisable(dossier_->nom));
        return;
    }
    commande("CREATE " + *nom + (offre("CREATE-SPECIAL-USE") ? " (USE (\\Sent))" : ""),
             Etape::Creation);
}

void Session::examiner() {
    const std::optional<std::string> nom = entre_guillemets(dossier_->brut);
    if (!nom) {
        ajouter(); // reports the name
        return;
    }
    // EXAMINE opens the folder read-only, so the search changes nothing in it.
    commande("EXAMINE " + *nom, Etape::Examen);
}

void Session::chercher() {
    // Counted when sent, whatever the answer. The counter is unsigned, but apres_liste() and
    // apres_recherche() lead here only while it is above 0.
    --recherches_restantes_;
    trouve_ = false;
    commande("UID SEARCH HEADER Message-ID " + *entre_guillemets(message_id_), Etape::Recherche);
}

void Session::reprendre() {
    if (action_ == Action::Patienter) {
        examiner(); // again: what arrived meanwhile is seen only by a new selection
    }
}

void Session::ajouter() {
    // dossier_ must be set by now: apres_liste() comes here only with a folder, and creer() fills
    // it in. The name goes into the result at once, so that a refusal also tells which folder was
    // meant.
    resultat_.dossier = dossier_->nom;
    const std::optional<std::string> nom = entre_guillemets(dossier_->brut);
    if (!nom) {
        quitter(Issue::MalConfigure, causes::nom_inutilisable(dossier_->nom));
        return;
    }
    ++numero_etiquette_;
    etiquette_ = "a" + std::to_string(numero_etiquette_);
    const bool sans_attente = offre("LITERAL+");
    // For a message of 1204 bytes the line ends in {1204}, or {1204+} with LITERAL+. The server
    // takes exactly that many bytes as the message, so the transport must write neither more nor
    // fewer.
    const std::string entete = etiquette_ + " APPEND " + *nom + " (\\Seen) {" +
                               std::to_string(taille_message_) + (sans_attente ? "+" : "") +
                               "}\r\n";
    a_ecrire_.clear();
    apres_suite_.clear();
    a_ecrire_.push_back(Morceau{entete, false});
    // With LITERAL+ the line, the message and the closing CR LF are all queued together. Otherwise
    // only the line is, and suite() releases the other two on "+". The CR LF ends the command and
    // lies outside the announced size.
    std::deque<Morceau>& litteral = sans_attente ? a_ecrire_ : apres_suite_;
    litteral.push_back(Morceau{std::string(), true});
    litteral.push_back(Morceau{"\r\n", false});
    etape_ = Etape::Ajout;
    action_ = Action::Ecrire;
}

void Session::commande(const std::string& texte, Etape etape) {
    // Tags run a1, a2, a3 through the whole session and are not reused, so a stray answer to an
    // earlier command cannot pass for the answer to this one.
    ++numero_etiquette_;
    etiquette_ = "a" + std::to_string(numero_etiquette_);
    a_ecrire_.clear();
    a_ecrire_.push_back(Morceau{etiquette_ + " " + texte + "\r\n", false});
    etape_ = etape;
    action_ = Action::Ecrire;
}

// A line of the login: built in place, in storage reserved beforehand, so that no copy of the
// secret is left in memory given back unwiped.
void Session::commande_secrete_avec(const std::string& debut, std::string_view secret,
                                    std::string_view fin) {
    Morceau m;
    m.texte.reserve(debut.size() + secret.size() + fin.size());
    m.texte.append(debut);
    m.texte.append(secret.data(), secret.size());
    m.texte.append(fin.data(), fin.size());
    // Added to the queue without clearing it; the callers empty it first, and set the tag and
    // etape_ themselves.
    a_ecrire_.push_back(std::move(m));
    action_ = Action::Ecrire;
}

void Session::ecriture_terminee() {
    if (action_ != Action::Ecrire || a_ecrire_.empty()) {
        return;
    }
    // Wiped whatever it held, as a piece does not say whether it is secret. While others remain,
    // action_ stays Ecrire and the next one is offered; only after the last does the wait for the
    // server begin.
    Secret::effacer_chaine(a_ecrire_.front().texte);
    a_ecrire_.pop_front();
    if (a_ecrire_.empty()) {
        lever_attente();
    }
}

// For an end where the server can still read a command. The outcome is stored first, and every
// later end during LOGOUT reports it unchanged.
void Session::quitter(Issue issue, std::string cause) {
    resultat_.issue = issue;
    resultat_.cause = std::move(cause);
    secret_.effacer();
    sasl_.reset();
    commande("LOGOUT", Etape::Logout);
}

// The cause is taken by value because some callers pass resultat_.cause itself: it is copied
// before being moved back in.
void Session::finir(Issue issue, std::string cause) {
    resultat_.issue = issue;
    resultat_.cause = std::move(cause);
    etape_ = Etape::Terminee;
    action_ = Action::Terminer;
    for (Morceau& m : a_ecrire_) {
        Secret::effacer_chaine(m.texte);
    }
    for (Morceau& m : apres_suite_) {
        Secret::effacer_chaine(m.texte);
    }
    a_ecrire_.clear();
    apres_suite_.clear();
    sasl_.reset();
    calcul_auth_.reset();
    secret_.effacer();
}

// A wait or a write cut short. During LOGOUT the outcome is settled already.
void Session::couper(const std::string& cause, Issue issue) {
    if (action_ == Action::Terminer) {
        return;
    }
    if (etape_ == Etape::Logout) {
        finir(resultat_.issue, resultat_.cause);
        return;
    }
    finir(issue, cause);
}

void Session::fin_de_flux() {
    couper(causes::fermeture(etape_, nullptr), Issue::ConnexionPerdue);
}

void Session::erreur_lecture(const std::string& raison) {
    couper(causes::perte(etape_, raison), Issue::ConnexionPerdue);
}

void Session::erreur_ecriture(const std::string& raison) {
    couper(causes::perte(etape_, raison), Issue::ConnexionPerdue);
}

void Session::message_illisible(const std::string& cause) {
    if (action_ != Action::Terminer) {
        resultat_.message_illisible = true;
        finir(Issue::ConnexionPerdue, cause);
    }
}

void Session::delai_depasse() {
    // In these two states no answer from the server is due, so its silence says nothing about the
    // connection.
    if (action_ == Action::CalculerAuth || action_ == Action::Patienter) {
        return; // our own work, or our own wait
    }
    couper(causes::delai(etape_), Issue::DelaiDepasse);
}

void Session::annuler() {
    if (action_ == Action::Terminer) {
        return;
    }
    // A copy already filed is thus still reported as Copiee, and not as cancelled.
    if (etape_ == Etape::Logout) {
        finir(resultat_.issue, resultat_.cause); // the server had answered already
    } else {
        finir(Issue::Annule, causes::annule());
    }
}

} // namespace imap
