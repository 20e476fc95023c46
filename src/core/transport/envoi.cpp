// The transport of one send: the socket and its time-outs on the main loop, the conversation's
// replies read and its commands and message written without blocking, the login's slow step
// on a worker thread, the outcome handed back from the main loop.
#include "transport/envoi.h"
#include "transport/etat_envoi.h"
#include "outils/texte.h"
#include "transport/certificat.h"
#include "sasl/authentification.h"
#include "outils/affichage.h"
#include "outils/glib_ptr.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#if defined(G_OS_UNIX)
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

#include <algorithm>
#include <ctime>
#include <utility>
#include <vector>

#include "smtp/session.h"

namespace transport {

namespace {

// The message is produced and written in pieces this large: a piece stays in the processor's
// cache between being produced and being copied to the socket, and progress moves smoothly.
constexpr std::size_t taille_morceau = std::size_t{64} * 1024;
// Writing goes on, piece after piece, while the socket takes them, for at most this long; then
// the main loop gets its turn (events, redraws) before writing resumes.
constexpr gint64 tranche_ecriture_us = 4000;
// The message is already accepted when QUIT is sent: waiting long for its reply helps nobody.
constexpr guint delai_quit_max_ms = 2000;
// After a write error, what the relay sent before closing is read for this long at most.
constexpr guint delai_apres_erreur_max_ms = 1000;

// Whether the relay is on this machine: decides, with Parametres::securite, what the
// conversation may do in plain text.
bool pair_en_boucle_locale(GSocketConnection* connexion) {
    Objet<GSocketAddress> pair(g_socket_connection_get_remote_address(connexion, nullptr));
    return pair && G_IS_INET_SOCKET_ADDRESS(pair.get()) &&
           g_inet_address_get_is_loopback(
               g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(pair.get())));
}

} // namespace

std::string decrire_relais(const reglages::Parametres& p) {
    const bool ipv6 = p.hote.find(':') != std::string::npos;
    return (ipv6 ? "[" + p.hote + "]" : p.hote) + ":" + std::to_string(p.port);
}

// GLib's and GnuTLS's messages quote what the peer sent (a name, a certificate's fields):
// made fit to show here, once, for every caller.
std::string message_erreur(const Erreur& erreur) {
    return erreur && erreur->message != nullptr ? outils::texte_affichable(erreur->message, 300)
                                                : "erreur inconnue";
}

namespace {

// GIO's reason for a failed connection starts with its own "Could not connect to %s: ", in the
// person's language: after "Connexion au serveur d'envoi … impossible : " it would say it twice.
std::string raison_de_connexion(const Erreur& erreur) {
    const std::string message = message_erreur(erreur);
    const std::string modele = g_dgettext("glib20", "Could not connect to %s: ");
    const std::size_t trou = modele.find("%s");
    if (trou == std::string::npos || message.compare(0, trou, modele, 0, trou) != 0) {
        return message;
    }
    const std::string apres = modele.substr(trou + 2);
    const std::size_t fin = message.find(apres, trou);
    return fin == std::string::npos || fin + apres.size() >= message.size()
               ? message
               : message.substr(fin + apres.size());
}

} // namespace

// Stops every operation and closes the connection at once, so the relay sees the close now
// and not when the last callback has let go of the state.
void arreter(EtatEnvoi& etat) {
    etat.termine = true;
    etat.minuterie.arreter();
    etat.preparation.arreter();
    etat.ecriture.arreter();
    etat.tls_pret.arreter();
    g_cancellable_cancel(etat.annulation.get());
    if (etat.connexion) {
        g_socket_close(g_socket_connection_get_socket(etat.connexion.get()), nullptr);
    }
}

namespace {

gboolean sur_livraison(gpointer donnees) {
    const std::shared_ptr<EtatEnvoi> etat = static_cast<EtatEnvoi*>(donnees)->shared_from_this();
    etat->livraison.oublier();
    if (etat->detruit) {
        return G_SOURCE_REMOVE;
    }
    // Moved out first: `fin` may destroy the Envoi, and with it what it captured.
    const Envoi::Fin fin = std::move(etat->fin);
    etat->fin = nullptr;
    if (fin) {
        fin(etat->resultat);
    }
    return G_SOURCE_REMOVE;
}

} // namespace

void terminer(const std::shared_ptr<EtatEnvoi>& etat, smtp::Resultat resultat) {
    if (etat->termine) {
        return;
    }
    arreter(*etat);
    etat->resultat = std::move(resultat);
    etat->livraison.lancer(g_idle_source_new(), etat->contexte.get(), sur_livraison, etat.get());
}

namespace {

gboolean sur_minuterie(gpointer donnees) {
    const std::shared_ptr<EtatEnvoi> etat = static_cast<EtatEnvoi*>(donnees)->shared_from_this();
    etat->minuterie.oublier();
    if (etat->termine) {
        return G_SOURCE_REMOVE;
    }
    if (etat->session.action() == smtp::Session::Action::Attendre) {
        terminer(etat, {smtp::Issue::DelaiDepasse,
                        "Délai dépassé lors de la connexion au serveur d'envoi " +
                            decrire_relais(etat->parametres) + "."});
        return G_SOURCE_REMOVE;
    }
    etat->session.delai_depasse();
    poursuivre(etat);
    return G_SOURCE_REMOVE;
}

} // namespace

void armer(EtatEnvoi& etat, guint delai_ms) {
    etat.minuterie.lancer(g_timeout_source_new(delai_ms), etat.contexte.get(), sur_minuterie,
                          &etat);
}

namespace {

void ecouter(const std::shared_ptr<EtatEnvoi>& etat);

void sur_lecture(GObject* source, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<EtatEnvoi> etat = reprendre<EtatEnvoi>(donnees);
    GError* e = nullptr;
    const gssize lus = g_input_stream_read_finish(G_INPUT_STREAM(source), res, &e);
    const Erreur erreur(e);
    etat->lecture_en_cours = false;
    if (etat->termine) {
        return;
    }
    smtp::Session& session = etat->session;
    const bool pendant_message = session.ecrit_message();
    if (lus < 0) {
        session.erreur_lecture(message_erreur(erreur));
    } else if (lus == 0) {
        session.fin_de_flux();
    } else {
        session.recevoir(std::string_view(etat->tampon.data(), static_cast<std::size_t>(lus)));
    }
    if (pendant_message && session.ecrit_message()) {
        ecouter(etat); // the writing goes on by itself
        return;
    }
    poursuivre(etat);
}

// One read at a time, whoever asks for it.
void ecouter(const std::shared_ptr<EtatEnvoi>& etat) {
    if (etat->lecture_en_cours) {
        return;
    }
    etat->lecture_en_cours = true;
    GInputStream* entree = g_io_stream_get_input_stream(etat->flux());
    g_input_stream_read_async(entree, etat->tampon.data(), etat->tampon.size(), G_PRIORITY_DEFAULT,
                              etat->annulation.get(), sur_lecture, garder(etat));
}

void lire(const std::shared_ptr<EtatEnvoi>& etat) {
    const smtp::Session& session = etat->session;
    if (session.numero_attente() != etat->attente_armee) {
        // One time-out for the whole reply, however it is cut into reads.
        etat->attente_armee = session.numero_attente();
        guint delai = etat->parametres.delai_reponse_ms;
        if (session.etape() == smtp::Etape::Quit) {
            delai = std::min(delai, delai_quit_max_ms);
        } else if (session.lecture_apres_erreur()) {
            delai = std::min(delai, delai_apres_erreur_max_ms);
        }
        armer(*etat, delai);
    }
    ecouter(etat);
}

void ecrire(const std::shared_ptr<EtatEnvoi>& etat);

gboolean sur_ecriture_possible(GObject*, gpointer donnees) {
    const std::shared_ptr<EtatEnvoi> etat = static_cast<EtatEnvoi*>(donnees)->shared_from_this();
    etat->ecriture.oublier();
    if (!etat->termine) {
        ecrire(etat);
    }
    return G_SOURCE_REMOVE;
}

// Resumes writing once the socket takes more, or at once when it was only the main loop's
// turn; below the priority of input and redraws, so that a long message to a fast relay does
// not keep them waiting. The relay gets the reply time-out to take more.
void attendre_ecriture(const std::shared_ptr<EtatEnvoi>& etat, GPollableOutputStream* sortie) {
    armer(*etat, etat->parametres.delai_reponse_ms);
    GSource* source = g_pollable_output_stream_create_source(sortie, etat->annulation.get());
    g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
    etat->ecriture.lancer(source, etat->contexte.get(), G_SOURCE_FUNC(sur_ecriture_possible),
                          etat.get());
}

// One write that does not block. Returns the bytes written, or -1 when nothing more can be
// written now: the wait for the socket is armed, or the failure handed to the conversation.
gssize ecrire_sans_attendre(const std::shared_ptr<EtatEnvoi>& etat, GPollableOutputStream* sortie,
                            const char* debut, std::size_t longueur) {
    GError* e = nullptr;
    const gssize ecrits = g_pollable_output_stream_write_nonblocking(sortie, debut, longueur,
                                                                     etat->annulation.get(), &e);
    const Erreur erreur(e);
    if (ecrits >= 0) {
        return ecrits;
    }
    if (g_error_matches(erreur.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        attendre_ecriture(etat, sortie);
    } else {
        etat->session.erreur_ecriture(message_erreur(erreur));
        poursuivre(etat);
    }
    return -1;
}

GPollableOutputStream* sortie_de(const EtatEnvoi& etat) {
    return G_POLLABLE_OUTPUT_STREAM(g_io_stream_get_output_stream(etat.flux()));
}

void ecriture_finie(const std::shared_ptr<EtatEnvoi>& etat) {
    etat->minuterie.arreter();
    // Commands are short, and one of them may have carried login data.
    Secret::effacer_chaine(etat->commande);
    etat->session.ecriture_terminee();
    poursuivre(etat);
}

// The command line, for a few milliseconds at most.
void ecrire_commande(const std::shared_ptr<EtatEnvoi>& etat) {
    GPollableOutputStream* sortie = sortie_de(*etat);
    const gint64 limite = g_get_monotonic_time() + tranche_ecriture_us;
    while (etat->commande_ecrite < etat->commande.size()) {
        const gssize ecrits =
            ecrire_sans_attendre(etat, sortie, etat->commande.data() + etat->commande_ecrite,
                                 etat->commande.size() - etat->commande_ecrite);
        if (ecrits < 0) {
            return;
        }
        etat->commande_ecrite += static_cast<std::size_t>(ecrits);
        if (etat->commande_ecrite < etat->commande.size() && g_get_monotonic_time() >= limite) {
            attendre_ecriture(etat, sortie);
            return;
        }
    }
    ecriture_finie(etat);
}

// Tells how much of the message is written, once a piece is out. False when the callback
// ended the send.
bool signaler_progression(const std::shared_ptr<EtatEnvoi>& etat) {
    if (!etat->progression) {
        return true;
    }
    const std::uint64_t total = etat->session.taille_message();
    // A copy: the callback may destroy the Envoi, which lets go of the original.
    const Envoi::Progression progression = etat->progression;
    progression(total == 0 ? 1.0 : static_cast<double>(etat->ecrit) / static_cast<double>(total));
    return !etat->termine;
}

// The message, piece after piece, each piece produced just before it is written, for a few
// milliseconds at most.
void ecrire_message(const std::shared_ptr<EtatEnvoi>& etat) {
    smtp::Session& session = etat->session;
    GPollableOutputStream* sortie = sortie_de(*etat);
    const gint64 limite = g_get_monotonic_time() + tranche_ecriture_us;
    for (;;) {
        if (etat->morceau_ecrit == etat->morceau_taille) {
            etat->morceau_ecrit = 0;
            etat->morceau_taille =
                session.produire_message(etat->morceau.data(), etat->morceau.size());
            if (etat->morceau_taille == 0) {
                break; // all written
            }
        }
        const gssize ecrits =
            ecrire_sans_attendre(etat, sortie, etat->morceau.data() + etat->morceau_ecrit,
                                 etat->morceau_taille - etat->morceau_ecrit);
        if (ecrits < 0) {
            return;
        }
        etat->morceau_ecrit += static_cast<std::size_t>(ecrits);
        etat->ecrit += static_cast<std::uint64_t>(ecrits);
        const bool morceau_fini = etat->morceau_ecrit == etat->morceau_taille;
        if (morceau_fini && !signaler_progression(etat)) {
            return;
        }
        // Once the last byte is out the send is told at once, before the main loop may hand
        // the relay's reply to the end of data to a conversation that still counts as writing.
        const bool tout_ecrit = morceau_fini && etat->ecrit == session.taille_message();
        if (!tout_ecrit && g_get_monotonic_time() >= limite) {
            attendre_ecriture(etat, sortie);
            return;
        }
    }
    ecriture_finie(etat);
}

// Writes without blocking: the command, or the message.
void ecrire(const std::shared_ptr<EtatEnvoi>& etat) {
    if (etat->session.ecrit_message()) {
        ecrire_message(etat);
    } else {
        ecrire_commande(etat);
    }
}

void commencer_ecriture(const std::shared_ptr<EtatEnvoi>& etat) {
    const smtp::Session& session = etat->session;
    if (session.ecrit_message()) {
        etat->morceau.resize(taille_morceau);
        etat->morceau_ecrit = etat->morceau_taille = 0;
        etat->ecrit = 0;
        // A reply while the message is being written ends the send: listen meanwhile.
        ecouter(etat);
    } else {
        // In place: a login line leaves no copy in memory given back unwiped.
        Secret::effacer_chaine(etat->commande);
        etat->commande.reserve(session.a_ecrire().size());
        etat->commande.append(session.a_ecrire());
        etat->commande_ecrite = 0;
    }
    ecrire(etat);
}

gboolean sur_preparation(gpointer donnees) {
    const std::shared_ptr<EtatEnvoi> etat = static_cast<EtatEnvoi*>(donnees)->shared_from_this();
    smtp::Session& session = etat->session;
    // Only a conversation waiting for the preparation goes on when it is done; otherwise it is
    // waiting for the relay, and goes on from there.
    const bool attendue = session.action() == smtp::Session::Action::Preparer;
    if (!etat->termine) {
        session.preparer();
        if (session.a_preparer()) {
            return G_SOURCE_CONTINUE;
        }
    }
    etat->preparation.oublier();
    if (attendue) {
        poursuivre(etat);
    }
    return G_SOURCE_REMOVE;
}

// Examines the message a slice per main-loop iteration, below the priority of input, redraws
// and the conversation's own events, so the window stays alive and the relay is served first.
void preparer_en_fond(const std::shared_ptr<EtatEnvoi>& etat) {
    if (!etat->termine && etat->session.a_preparer() && !etat->preparation.active()) {
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
        etat->preparation.lancer(source, etat->contexte.get(), sur_preparation, etat.get());
    }
}

// The login's step that may take long (SCRAM's key derivation) runs on a worker thread. The
// thread holds the step, and the exchange in it, until it returns: a send that ended meanwhile
// has let go of it, and the exchange is then wiped as the thread returns.
void sur_auth_calculee(GObject*, GAsyncResult*, gpointer donnees) {
    const std::shared_ptr<EtatEnvoi> etat = reprendre<EtatEnvoi>(donnees);
    etat->calcul_en_cours = false;
    if (etat->termine) {
        return;
    }
    etat->session.auth_calculee();
    poursuivre(etat);
}

void calculer_auth(const std::shared_ptr<EtatEnvoi>& etat) {
    if (etat->calcul_en_cours) {
        return;
    }
    etat->calcul_en_cours = true;
    using Calcul = std::shared_ptr<sasl::EtapeDifferee>;
    Objet<GTask> tache(g_task_new(nullptr, nullptr, sur_auth_calculee, garder(etat)));
    confier(tache.get(), std::make_unique<Calcul>(etat->session.calcul_auth()));
    g_task_run_in_thread(tache.get(), [](GTask* t, gpointer, gpointer donnees, GCancellable*) {
        Calcul& calcul = *static_cast<Calcul*>(donnees);
        calcul->executer();
        calcul.reset();
        g_task_return_boolean(t, TRUE);
    });
}

// Tells `suivi` the step the conversation has reached. False when the callback ended the send.
bool signaler_etape(const std::shared_ptr<EtatEnvoi>& etat) {
    const smtp::Etape etape = etat->session.etape();
    if (!etat->suivi || etape == etat->etape_suivie) {
        return true;
    }
    etat->etape_suivie = etape;
    // A copy: the callback may destroy the Envoi, which lets go of the original.
    const Envoi::Suivi suivi = etat->suivi;
    suivi(etape);
    return !etat->termine;
}

} // namespace

void poursuivre(const std::shared_ptr<EtatEnvoi>& etat) {
    if (etat->termine || !signaler_etape(etat)) {
        return;
    }
    smtp::Session& session = etat->session;
    switch (session.action()) {
    case smtp::Session::Action::Attendre:
        break;
    case smtp::Session::Action::Lire:
        lire(etat);
        break;
    case smtp::Session::Action::Ecrire:
        commencer_ecriture(etat);
        break;
    case smtp::Session::Action::Preparer:
        // Work of ours, not a wait: no time-out.
        etat->minuterie.arreter();
        break;
    case smtp::Session::Action::ChiffrerTls:
        chiffrer(etat);
        break;
    case smtp::Session::Action::CalculerAuth:
        etat->minuterie.arreter(); // work of ours, not a wait
        calculer_auth(etat);
        break;
    case smtp::Session::Action::AttendreSecret:
        etat->minuterie.arreter(); // the person's time: no time-out
        if (etat->demande) {
            const Envoi::Demande demande = etat->demande; // it may destroy the Envoi
            demande();
            return;
        }
        etat->session.secret_fourni(Secret());
        poursuivre(etat);
        return;
    case smtp::Session::Action::Terminer:
        terminer(etat, session.resultat());
        return;
    }
    preparer_en_fond(etat);
}

namespace {

void sur_connexion(GObject* source, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<EtatEnvoi> etat = reprendre<EtatEnvoi>(donnees);
    GError* e = nullptr;
    Objet<GSocketConnection> connexion(
        g_socket_client_connect_finish(G_SOCKET_CLIENT(source), res, &e));
    const Erreur erreur(e);
    if (etat->termine) {
        return; // a connection made too late is closed with its last reference
    }
    etat->minuterie.arreter();
    if (!connexion) {
        terminer(etat, {smtp::Issue::ConnexionImpossible,
                        "Connexion au serveur d'envoi " + decrire_relais(etat->parametres) +
                            " impossible : " + raison_de_connexion(erreur)});
        return;
    }
    etat->connexion = std::move(connexion);
#if defined(TCP_NODELAY)
    // Each command and each piece goes out as soon as it is written, instead of waiting for
    // the relay to acknowledge the one before (which it may delay).
    g_socket_set_option(g_socket_connection_get_socket(etat->connexion.get()), IPPROTO_TCP,
                        TCP_NODELAY, 1, nullptr);
#endif
    etat->session.connecte(pair_en_boucle_locale(etat->connexion.get()));
    if (etat->session.politique().tls_certain()) {
        preparer_tls(etat); // its last step needed the connection
    }
    poursuivre(etat);
}

} // namespace

void connecter(const std::shared_ptr<EtatEnvoi>& etat) {
    etat->client.reset(g_socket_client_new());
    // Straight to the relay: a desktop proxy setting is meant for the web, not for SMTP.
    g_socket_client_set_enable_proxy(etat->client.get(), FALSE);
    // An address given as such needs no resolver (nor the thread it would start).
    const char* hote = etat->parametres.hote.c_str();
    const guint16 port = etat->parametres.port;
    GSocketAddress* numerique = g_inet_socket_address_new_from_string(hote, port);
    Objet<GSocketConnectable> adresse(numerique != nullptr ? G_SOCKET_CONNECTABLE(numerique)
                                                           : g_network_address_new(hote, port));
    armer(*etat, etat->parametres.delai_connexion_ms);
    g_socket_client_connect_async(etat->client.get(), adresse.get(), etat->annulation.get(),
                                  sur_connexion, garder(etat));
}

Envoi::Envoi(std::shared_ptr<EtatEnvoi> etat) : etat_(std::move(etat)) {}

std::unique_ptr<Envoi> Envoi::demarrer(const reglages::Parametres& parametres,
                                       message::Champs champs, Progression progression, Fin fin) {
    return demarrer(parametres, Secret(), std::move(champs), std::move(progression),
                    std::move(fin));
}

std::unique_ptr<Envoi> Envoi::demarrer(const reglages::Parametres& parametres, Secret mot_de_passe,
                                       message::Champs champs, Progression progression, Fin fin) {
    return demarrer(parametres, std::move(mot_de_passe),
                    message::Saisie(std::move(champs), parametres.expediteur),
                    std::move(progression), std::move(fin));
}

std::unique_ptr<Envoi> Envoi::demarrer(const reglages::Parametres& parametres, Secret mot_de_passe,
                                       message::Saisie saisie, Progression progression, Fin fin) {
    const bool saisie_valide = saisie.valide();
    const smtp::Resultat refus = smtp::refus_de_saisie(saisie);
    // The session holds the password until the login is under way, and wipes it then.
    auto etat = std::make_shared<EtatEnvoi>(parametres, std::move(mot_de_passe), std::move(saisie),
                                            std::move(progression), std::move(fin));
    std::unique_ptr<Envoi> envoi(new Envoi(etat));
    if (!saisie_valide) {
        terminer(etat, refus);
    } else if (!parametres.erreur_config.empty()) {
        terminer(etat, {smtp::Issue::RelaisMalConfigure, parametres.erreur_config});
    } else if (!outils::est_ipv4(parametres.ehlo_ident)) {
        terminer(etat, {smtp::Issue::RelaisMalConfigure,
                        "L'identité de salutation «\u00a0" + parametres.ehlo_ident +
                            "\u00a0» n'est pas une adresse IPv4."});
    } else if (parametres.hote.empty() || parametres.port == 0) {
        terminer(etat, {smtp::Issue::RelaisMalConfigure,
                        "L'adresse du serveur d'envoi n'est pas définie."});
    } else if (!parametres.fichier_ca.empty()) {
        // A `ca` file that cannot be used ends the send before anything goes to the relay.
        etat->connexion_differee = true;
        charger_autorites(etat);
        preparer_en_fond(etat);
    } else {
        connecter(etat);
        preparer_en_fond(etat);
        // Needed whatever the relay turns out to be (even on this machine): made ready while
        // it is reached. Otherwise TLS waits until the policy, once connected, or the relay's
        // offer of STARTTLS asks for it.
        if (tls_certain_avant_connexion(etat->session.identite().choix())) {
            preparer_tls(etat);
        }
    }
    return envoi;
}

const message::Capacites& Envoi::capacites() const {
    return etat_->session.capacites();
}

void Envoi::garder_copie(std::function<void(std::string_view)> copie) {
    etat_->session.garder_copie(std::move(copie));
}

bool Envoi::copie_complete() const {
    return etat_->session.copie_complete();
}

void Envoi::suivre(Suivi suivi) {
    etat_->suivi = std::move(suivi);
}

void Envoi::demander_secret(Demande demande) {
    etat_->demande = std::move(demande);
    etat_->session.demander_secret();
}

void Envoi::fournir_secret(Secret mot_de_passe) {
    if (etat_->termine || etat_->session.action() != smtp::Session::Action::AttendreSecret) {
        return; // the password is wiped here
    }
    etat_->session.secret_fourni(std::move(mot_de_passe));
    poursuivre(etat_);
}

void Envoi::annuler() {
    if (etat_->termine) {
        return;
    }
    etat_->session.annuler();
    terminer(etat_, etat_->session.resultat());
}

Envoi::~Envoi() {
    etat_->detruit = true;
    // Lets go of a login step a worker thread may still be taking, and wipes the password.
    etat_->session.annuler();
    arreter(*etat_);
    etat_->livraison.arreter();
    etat_->fin = nullptr;
    etat_->progression = nullptr;
    etat_->suivi = nullptr;
}

} // namespace transport
