#include "smtp_transport.h"
#include "analyse.h"
#include "certificat.h"
#include "authentification.h"
#include "glib_ptr.h"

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

#include "smtp_session.h"

namespace smtp {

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
// A file of authorities is a few hundred kilobytes at most (the system's whole list is about
// 200): a larger one is not one, and loading it would take seconds and hundreds of megabytes.
constexpr goffset mio = goffset{1024} * 1024;
constexpr goffset autorites_max_mio = 4;

struct LibereContexte {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};

// A timeout or idle source attached to the conversation's main context, removed when it is
// replaced or when the owner goes away.
class Source {
  public:
    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() { arreter(); }

    void lancer(GSource* source, GMainContext* contexte, GSourceFunc rappel, gpointer donnees) {
        arreter();
        source_ = source;
        g_source_set_callback(source_, rappel, donnees, nullptr);
        g_source_attach(source_, contexte);
    }

    // Called from the source's own callback just before it returns G_SOURCE_REMOVE.
    void oublier() {
        if (source_ != nullptr) {
            g_source_unref(source_);
            source_ = nullptr;
        }
    }

    void arreter() {
        if (source_ != nullptr) {
            g_source_destroy(source_);
            oublier();
        }
    }

    bool active() const { return source_ != nullptr; }

  private:
    GSource* source_ = nullptr;
};

// "127.0.0.1:25", "[::1]:2525", "relais.exemple.fr:25".
std::string decrire_relais(const Parametres& p) {
    const bool ipv6 = p.hote.find(':') != std::string::npos;
    return (ipv6 ? "[" + p.hote + "]" : p.hote) + ":" + std::to_string(p.port);
}

std::string message_erreur(const Erreur& erreur) {
    return erreur && erreur->message != nullptr ? erreur->message : "erreur inconnue";
}

// Whether the relay is on this machine: decides, with Parametres::securite, what the
// conversation may do in plain text.
bool pair_en_boucle_locale(GSocketConnection* connexion) {
    Objet<GSocketAddress> pair(g_socket_connection_get_remote_address(connexion, nullptr));
    return pair && G_IS_INET_SOCKET_ADDRESS(pair.get()) &&
           g_inet_address_get_is_loopback(
               g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(pair.get())));
}

// "Il est établi pour « relais.exemple », « 192.0.2.1 » et délivré par « CN=… ».": what the
// relay's certificate says of itself, so that the user can tell a wrong setting (another
// name) from a stranger. The certificate's texts are the relay's: made fit for a dialog.
std::string decrire_certificat(GTlsCertificate* certificat) {
    std::string liste;
    for (const std::string& nom : certificat::noms(certificat)) {
        liste += (liste.empty() ? "« " : ", « ") + texte_affichable(nom) + " »";
    }
    const Chaine emetteur(g_tls_certificate_get_issuer_name(certificat));
    std::string texte;
    if (!liste.empty()) {
        texte = "établi pour " + liste;
    }
    if (emetteur) {
        texte += (texte.empty() ? "" : " et ") + std::string("délivré par « ") +
                 texte_affichable(emetteur.get()) + " »";
    }
    return texte.empty() ? std::string() : " Il est " + texte + ".";
}

} // namespace

// How far TLS is readied ahead of the handshake.
enum class PreparationTls {
    Rien,
    Chargement,  // a worker thread loads the TLS backend and the authorities
    Autorites,   // both are loaded
    Fabrication, // a worker thread makes the TLS connection
    Connexion,   // the TLS connection is made (in tls_prete, or its failure in erreur_tls),
                 // waiting for its handshake
};

struct Envoi::Etat : std::enable_shared_from_this<Envoi::Etat> {
    Etat(const Parametres& p, Secret mot_de_passe, mail::Saisie b, Progression pr, Fin f)
        : parametres(p), progression(std::move(pr)), fin(std::move(f)),
          session(Identite::depuis(p), std::move(mot_de_passe), std::move(b), std::time(nullptr)) {
        GMainContext* c = g_main_context_ref_thread_default();
        contexte.reset(c);
    }
    ~Etat() { Secret::effacer_chaine(commande); } // it may be a login line cut short

    Parametres parametres;
    Progression progression;
    Fin fin;
    Suivi suivi;
    Etape etape_suivie = Etape::Connexion; // the last one told to `suivi`
    Session session;

    std::unique_ptr<GMainContext, LibereContexte> contexte;
    Objet<GCancellable> annulation{g_cancellable_new()};
    Objet<GSocketClient> client;
    Objet<GSocketConnection> connexion;
    Objet<GTlsDatabase> autorites; // from parametres.fichier_ca; none: the system's
    Objet<GIOStream> tls;          // once the handshake has begun
    GTlsCertificateFlags defauts_certificat = GTlsCertificateFlags(0);
    std::string certificat_presente; // what the refused certificate says of itself
    bool lecture_en_cours = false;

    // What is read and written: the TLS stream once there is one.
    GIOStream* flux() const { return tls ? tls.get() : G_IO_STREAM(connexion.get()); }
    Source minuterie;   // the current wait: connect, reply or write
    Source livraison;   // hands the outcome to `fin` from the main loop
    Source preparation; // the message's preparation, a slice per main-loop iteration
    Source ecriture;    // waits until the socket takes more
    Source tls_pret;    // readies TLS ahead of need, a step per main-loop iteration
    PreparationTls preparation_tls = PreparationTls::Rien;
    Objet<GIOStream> tls_prete;
    std::string erreur_tls;
    bool chiffrement_attendu = false; // the handshake waits for tls_pret
    bool connexion_differee = false;  // connecting waits for the authorities of the `ca` file
    bool calcul_en_cours = false;     // a worker thread takes the login's step
    unsigned attente_armee = 0;

    std::vector<char> tampon = std::vector<char>(4096);
    std::string commande;            // the command being written
    std::size_t commande_ecrite = 0; // bytes of it written
    std::vector<char> morceau;       // the piece of the message being written
    std::size_t morceau_ecrit = 0, morceau_taille = 0;
    std::uint64_t ecrit = 0; // bytes of the message written so far
    bool termine = false;    // the outcome is known; only its delivery may remain
    bool detruit = false;    // the Envoi is gone: nothing is reported any more
    Resultat resultat;
};

namespace {

using Etat = Envoi::Etat;

// A GIO callback keeps the state alive until it has run, whatever happened to the Envoi.
gpointer garder(const std::shared_ptr<Etat>& etat) {
    return std::make_unique<std::shared_ptr<Etat>>(etat).release();
}

std::shared_ptr<Etat> reprendre(gpointer donnees) {
    std::unique_ptr<std::shared_ptr<Etat>> garde(static_cast<std::shared_ptr<Etat>*>(donnees));
    return std::move(*garde);
}

void poursuivre(const std::shared_ptr<Etat>& etat);

// What a worker thread works on: the task owns it, and frees it with itself.
template <typename T> void confier(GTask* tache, std::unique_ptr<T> donnees) {
    g_task_set_task_data(tache, donnees.release(),
                         [](gpointer d) { std::unique_ptr<T> libere(static_cast<T*>(d)); });
}

// Stops every operation and closes the connection at once, so the relay sees the close now
// and not when the last callback has let go of the state.
void arreter(Etat& etat) {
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

gboolean sur_livraison(gpointer donnees) {
    const std::shared_ptr<Etat> etat = static_cast<Etat*>(donnees)->shared_from_this();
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

void terminer(const std::shared_ptr<Etat>& etat, Resultat resultat) {
    if (etat->termine) {
        return;
    }
    arreter(*etat);
    etat->resultat = std::move(resultat);
    etat->livraison.lancer(g_idle_source_new(), etat->contexte.get(), sur_livraison, etat.get());
}

gboolean sur_minuterie(gpointer donnees) {
    const std::shared_ptr<Etat> etat = static_cast<Etat*>(donnees)->shared_from_this();
    etat->minuterie.oublier();
    if (etat->termine) {
        return G_SOURCE_REMOVE;
    }
    if (etat->session.action() == Session::Action::Attendre) {
        terminer(etat, {Issue::DelaiDepasse, "Délai dépassé lors de la connexion au relais " +
                                                 decrire_relais(etat->parametres) + "."});
        return G_SOURCE_REMOVE;
    }
    etat->session.delai_depasse();
    poursuivre(etat);
    return G_SOURCE_REMOVE;
}

void armer(Etat& etat, guint delai_ms) {
    etat.minuterie.lancer(g_timeout_source_new(delai_ms), etat.contexte.get(), sur_minuterie,
                          &etat);
}

void ecouter(const std::shared_ptr<Etat>& etat);

void sur_lecture(GObject* source, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<Etat> etat = reprendre(donnees);
    GError* e = nullptr;
    const gssize lus = g_input_stream_read_finish(G_INPUT_STREAM(source), res, &e);
    const Erreur erreur(e);
    etat->lecture_en_cours = false;
    if (etat->termine) {
        return;
    }
    Session& session = etat->session;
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
void ecouter(const std::shared_ptr<Etat>& etat) {
    if (etat->lecture_en_cours) {
        return;
    }
    etat->lecture_en_cours = true;
    GInputStream* entree = g_io_stream_get_input_stream(etat->flux());
    g_input_stream_read_async(entree, etat->tampon.data(), etat->tampon.size(), G_PRIORITY_DEFAULT,
                              etat->annulation.get(), sur_lecture, garder(etat));
}

void lire(const std::shared_ptr<Etat>& etat) {
    const Session& session = etat->session;
    if (session.numero_attente() != etat->attente_armee) {
        // One time-out for the whole reply, however it is cut into reads.
        etat->attente_armee = session.numero_attente();
        guint delai = etat->parametres.delai_reponse_ms;
        if (session.etape() == Etape::Quit) {
            delai = std::min(delai, delai_quit_max_ms);
        } else if (session.lecture_apres_erreur()) {
            delai = std::min(delai, delai_apres_erreur_max_ms);
        }
        armer(*etat, delai);
    }
    ecouter(etat);
}

void ecrire(const std::shared_ptr<Etat>& etat);

gboolean sur_ecriture_possible(GObject*, gpointer donnees) {
    const std::shared_ptr<Etat> etat = static_cast<Etat*>(donnees)->shared_from_this();
    etat->ecriture.oublier();
    if (!etat->termine) {
        ecrire(etat);
    }
    return G_SOURCE_REMOVE;
}

// Resumes writing once the socket takes more, or at once when it was only the main loop's
// turn; below the priority of input and redraws, so that a long message to a fast relay does
// not keep them waiting. The relay gets the reply time-out to take more.
void attendre_ecriture(const std::shared_ptr<Etat>& etat, GPollableOutputStream* sortie) {
    armer(*etat, etat->parametres.delai_reponse_ms);
    GSource* source = g_pollable_output_stream_create_source(sortie, etat->annulation.get());
    g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
    etat->ecriture.lancer(source, etat->contexte.get(), G_SOURCE_FUNC(sur_ecriture_possible),
                          etat.get());
}

// One write that does not block. Returns the bytes written, or -1 when nothing more can be
// written now: the wait for the socket is armed, or the failure handed to the conversation.
gssize ecrire_sans_attendre(const std::shared_ptr<Etat>& etat, GPollableOutputStream* sortie,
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

GPollableOutputStream* sortie_de(const Etat& etat) {
    return G_POLLABLE_OUTPUT_STREAM(g_io_stream_get_output_stream(etat.flux()));
}

void ecriture_finie(const std::shared_ptr<Etat>& etat) {
    etat->minuterie.arreter();
    // Commands are short, and one of them may have carried login data.
    Secret::effacer_chaine(etat->commande);
    etat->session.ecriture_terminee();
    poursuivre(etat);
}

// The command line, for a few milliseconds at most.
void ecrire_commande(const std::shared_ptr<Etat>& etat) {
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
bool signaler_progression(const std::shared_ptr<Etat>& etat) {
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
void ecrire_message(const std::shared_ptr<Etat>& etat) {
    Session& session = etat->session;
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
void ecrire(const std::shared_ptr<Etat>& etat) {
    if (etat->session.ecrit_message()) {
        ecrire_message(etat);
    } else {
        ecrire_commande(etat);
    }
}

void commencer_ecriture(const std::shared_ptr<Etat>& etat) {
    const Session& session = etat->session;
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
    const std::shared_ptr<Etat> etat = static_cast<Etat*>(donnees)->shared_from_this();
    Session& session = etat->session;
    // Only a conversation waiting for the preparation goes on when it is done; otherwise it is
    // waiting for the relay, and goes on from there.
    const bool attendue = session.action() == Session::Action::Preparer;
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
void preparer_en_fond(const std::shared_ptr<Etat>& etat) {
    if (!etat->termine && etat->session.a_preparer() && !etat->preparation.active()) {
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
        etat->preparation.lancer(source, etat->contexte.get(), sur_preparation, etat.get());
    }
}

// Records what is wrong with the relay's certificate, and refuses it: there is no exception.
gboolean sur_certificat(GTlsConnection*, GTlsCertificate* certificat, GTlsCertificateFlags defauts,
                        gpointer donnees) {
    auto* etat = static_cast<Etat*>(donnees);
    if (etat->session.politique().certificat_facultatif) {
        return TRUE;
    }
    etat->defauts_certificat = GTlsCertificateFlags(etat->defauts_certificat | defauts);
    etat->certificat_presente = decrire_certificat(certificat);
    return FALSE;
}

void sur_poignee_de_main(GObject* source, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<Etat> etat = reprendre(donnees);
    GError* e = nullptr;
    const gboolean reussie = g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), res, &e);
    const Erreur erreur(e);
    if (etat->termine) {
        return;
    }
    etat->minuterie.arreter();
    Session& session = etat->session;
    const std::string relais = decrire_relais(etat->parametres);
    const char* ancienne =
        reussie ? certificat::version_trop_ancienne(
                      g_tls_connection_get_protocol_version(G_TLS_CONNECTION(source)))
                : nullptr;
    if (!reussie && etat->defauts_certificat != 0) {
        session.tls_echec("Certificat du relais " + relais + " refusé : " +
                          certificat::defauts(etat->defauts_certificat, etat->parametres.hote,
                                              etat->parametres.fichier_ca) +
                          "." + etat->certificat_presente);
    } else if (!reussie) {
        session.tls_echec("Échec de la négociation TLS avec le relais " + relais + " : " +
                          message_erreur(erreur));
    } else if (ancienne != nullptr) {
        session.tls_echec(std::string("Le relais ") + relais + " n'a négocié que " + ancienne +
                          " : TLS 1.2 au moins est exigé.");
    } else {
        session.tls_etabli();
    }
    poursuivre(etat);
}

void chiffrer(const std::shared_ptr<Etat>& etat);

// What a worker thread needs to make the TLS connection over the relay's, and what it makes.
struct FabricationTls {
    Objet<GIOStream> base;
    std::string hote;
    guint16 port;
    Objet<GTlsDatabase> autorites; // none: the system's
    Objet<GIOStream> tls;
    std::string erreur;
};

// The TLS connection over the relay's: its host name is the identity checked (and sent as
// SNI), against the system's authorities or those of parametres.fichier_ca alone. Nothing is
// sent yet. Making it takes long with many authorities (the backend gives each connection its
// own copy of them): a worker thread does it.
void fabriquer_en_fond(GTask* tache, gpointer, gpointer donnees, GCancellable*) {
    auto* f = static_cast<FabricationTls*>(donnees);
    Objet<GSocketConnectable> identite(g_network_address_new(f->hote.c_str(), f->port));
    GTlsBackend* tls = g_tls_backend_get_default();
    GError* e = nullptr;
    // The authorities are given at construction: set afterwards, the backend's default would be
    // loaded first, for nothing. Replies and the end of data delimit themselves, so a close
    // without TLS's own notice loses nothing (and relays often skip it after QUIT).
    if (g_tls_backend_supports_tls(tls)) {
        f->tls.reset(G_IO_STREAM(g_initable_new(
            g_tls_backend_get_client_connection_type(tls), nullptr, &e, "base-io-stream",
            f->base.get(), "server-identity", identite.get(), "require-close-notify", FALSE,
            f->autorites ? "database" : nullptr, f->autorites.get(), nullptr)));
    }
    const Erreur erreur(e);
    if (!f->tls) {
        f->erreur = "TLS indisponible (le paquet glib-networking est-il installé ?)" +
                    (erreur ? " : " + message_erreur(erreur) : std::string("."));
    }
    g_task_return_boolean(tache, TRUE);
}

void sur_fabrication(GObject*, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<Etat> etat = reprendre(donnees);
    auto* f = static_cast<FabricationTls*>(g_task_get_task_data(G_TASK(res)));
    if (etat->termine) {
        return;
    }
    etat->tls_prete = std::move(f->tls);
    etat->erreur_tls = f->erreur;
    etat->preparation_tls = PreparationTls::Connexion;
    if (etat->chiffrement_attendu) {
        chiffrer(etat);
    }
}

// The last step of readying TLS needs the connection.
gboolean preparer_derniere_etape_tls(const std::shared_ptr<Etat>& etat) {
    etat->tls_pret.oublier();
    if (!etat->connexion) {
        return G_SOURCE_REMOVE; // resumed once connected
    }
    GIOStream* base = G_IO_STREAM(etat->connexion.get());
    // Made here, where they are used, before the worker thread only reads them.
    g_io_stream_get_input_stream(base);
    g_io_stream_get_output_stream(base);
    etat->preparation_tls = PreparationTls::Fabrication;
    auto f = std::make_unique<FabricationTls>();
    f->base.reset(G_IO_STREAM(g_object_ref(base)));
    f->hote = etat->parametres.hote;
    f->port = etat->parametres.port;
    if (etat->autorites) {
        f->autorites.reset(G_TLS_DATABASE(g_object_ref(etat->autorites.get())));
    }
    Objet<GTask> tache(g_task_new(nullptr, nullptr, sur_fabrication, garder(etat)));
    confier(tache.get(), std::move(f));
    g_task_run_in_thread(tache.get(), fabriquer_en_fond);
    return G_SOURCE_REMOVE;
}

// What a worker thread loads ahead of TLS: the TLS backend, then the authorities of the `ca`
// file (`fichier` set) or the system's. `erreur` says why the file cannot be used.
struct Chargement {
    std::string fichier;
    Objet<GTlsDatabase> autorites;
    std::string erreur;
};

// The authorities of a `ca` file, or the French reason it cannot be used.
std::string autorites_du_fichier(const std::string& fichier, Objet<GTlsDatabase>& autorites) {
    const std::string nom = "Le fichier des autorités de confiance « " + fichier + " »";
    GStatBuf etat{};
    if (g_stat(fichier.c_str(), &etat) == 0 &&
        (!S_ISREG(etat.st_mode) || etat.st_size > autorites_max_mio * mio)) {
        return S_ISREG(etat.st_mode)
                   ? nom + " est bien trop gros pour une liste de certificats (" +
                         std::to_string(etat.st_size / mio) + " Mio, pour " +
                         std::to_string(autorites_max_mio) +
                         " Mio au plus). Vérifiez le réglage « ca » de relais.conf : il doit "
                         "nommer le fichier PEM des autorités du relais."
                   : nom + " n'est pas un fichier ordinaire. Vérifiez le réglage « ca » de "
                           "relais.conf.";
    }
    GError* e = nullptr;
    autorites.reset(g_tls_file_database_new(fichier.c_str(), &e));
    const Erreur erreur(e);
    return autorites ? std::string() : nom + " est illisible : " + message_erreur(erreur);
}

void charger_en_fond(GTask* tache, gpointer, gpointer donnees, GCancellable*) {
    auto* c = static_cast<Chargement*>(donnees);
    GTlsBackend* tls = g_tls_backend_get_default();
    if (!c->fichier.empty()) {
        c->erreur = autorites_du_fichier(c->fichier, c->autorites);
    } else if (g_tls_backend_supports_tls(tls)) {
        c->autorites.reset(g_tls_backend_get_default_database(tls));
    }
    g_task_return_boolean(tache, TRUE);
}

void connecter(const std::shared_ptr<Etat>& etat);
void preparer_tls(const std::shared_ptr<Etat>& etat);

void sur_chargement(GObject*, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<Etat> etat = reprendre(donnees);
    auto* c = static_cast<Chargement*>(g_task_get_task_data(G_TASK(res)));
    if (etat->termine) {
        return;
    }
    if (!c->erreur.empty()) {
        terminer(etat, {Issue::RelaisMalConfigure, c->erreur});
        return;
    }
    if (c->autorites) {
        etat->autorites = std::move(c->autorites);
    }
    etat->preparation_tls = PreparationTls::Autorites;
    if (etat->connexion_differee) {
        etat->connexion_differee = false;
        connecter(etat);
        if (!tls_certain_avant_connexion(etat->session.identite().choix())) {
            return; // TLS waits for the policy, once connected, or the relay's offer
        }
    }
    preparer_tls(etat); // its last step, when asked for meanwhile or certain
}

// Loading the TLS backend and the authorities takes from a few milliseconds (the system's) to
// much more (a large `ca` file): a worker thread does it, and the main loop goes on.
void charger_autorites(const std::shared_ptr<Etat>& etat) {
    etat->preparation_tls = PreparationTls::Chargement;
    Objet<GTask> tache(g_task_new(nullptr, nullptr, sur_chargement, garder(etat)));
    confier(tache.get(),
            std::make_unique<Chargement>(Chargement{etat->parametres.fichier_ca, {}, {}}));
    g_task_run_in_thread(tache.get(), charger_en_fond);
}

// TLS is readied ahead of need, below the priority of input and redraws: the authorities are
// loaded, then, once the relay is reached, the TLS connection is made, each on a worker thread.
gboolean sur_tls_pret(gpointer donnees) {
    const std::shared_ptr<Etat> etat = static_cast<Etat*>(donnees)->shared_from_this();
    if (etat->termine) {
        etat->tls_pret.oublier();
        return G_SOURCE_REMOVE;
    }
    if (etat->preparation_tls == PreparationTls::Rien) {
        etat->tls_pret.oublier();
        charger_autorites(etat);
        return G_SOURCE_REMOVE;
    }
    return preparer_derniere_etape_tls(etat);
}

void preparer_tls(const std::shared_ptr<Etat>& etat) {
    // Only asked for where the policy encrypts: see tls_certain() and chiffrer(). While the
    // authorities load, their arrival asks again.
    if ((etat->preparation_tls == PreparationTls::Rien ||
         etat->preparation_tls == PreparationTls::Autorites) &&
        !etat->tls_pret.active()) {
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
        etat->tls_pret.lancer(source, etat->contexte.get(), sur_tls_pret, etat.get());
    }
}

// The handshake, once the TLS connection is ready.
void chiffrer(const std::shared_ptr<Etat>& etat) {
    const guint delai = etat->parametres.delai_reponse_ms;
    if (etat->preparation_tls != PreparationTls::Connexion) {
        etat->chiffrement_attendu = true;
        armer(*etat, delai);
        preparer_tls(etat);
        return;
    }
    etat->chiffrement_attendu = false;
    if (!etat->tls_prete) {
        etat->session.tls_echec(etat->erreur_tls);
        poursuivre(etat);
        return;
    }
    etat->tls = std::move(etat->tls_prete);
    g_signal_connect(etat->tls.get(), "accept-certificate", G_CALLBACK(sur_certificat), etat.get());
    armer(*etat, delai);
    g_tls_connection_handshake_async(G_TLS_CONNECTION(etat->tls.get()), G_PRIORITY_DEFAULT,
                                     etat->annulation.get(), sur_poignee_de_main, garder(etat));
}

// The login's step that may take long (SCRAM's key derivation) runs on a worker thread. The
// thread holds the step, and the exchange in it, until it returns: a send that ended meanwhile
// has let go of it, and the exchange is then wiped as the thread returns.
void sur_auth_calculee(GObject*, GAsyncResult*, gpointer donnees) {
    const std::shared_ptr<Etat> etat = reprendre(donnees);
    etat->calcul_en_cours = false;
    if (etat->termine) {
        return;
    }
    etat->session.auth_calculee();
    poursuivre(etat);
}

void calculer_auth(const std::shared_ptr<Etat>& etat) {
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
bool signaler_etape(const std::shared_ptr<Etat>& etat) {
    const Etape etape = etat->session.etape();
    if (!etat->suivi || etape == etat->etape_suivie) {
        return true;
    }
    etat->etape_suivie = etape;
    // A copy: the callback may destroy the Envoi, which lets go of the original.
    const Envoi::Suivi suivi = etat->suivi;
    suivi(etape);
    return !etat->termine;
}

void poursuivre(const std::shared_ptr<Etat>& etat) {
    if (etat->termine || !signaler_etape(etat)) {
        return;
    }
    Session& session = etat->session;
    switch (session.action()) {
    case Session::Action::Attendre:
        break;
    case Session::Action::Lire:
        lire(etat);
        break;
    case Session::Action::Ecrire:
        commencer_ecriture(etat);
        break;
    case Session::Action::Preparer:
        // Work of ours, not a wait: no time-out.
        etat->minuterie.arreter();
        break;
    case Session::Action::ChiffrerTls:
        chiffrer(etat);
        break;
    case Session::Action::CalculerAuth:
        etat->minuterie.arreter(); // work of ours, not a wait
        calculer_auth(etat);
        break;
    case Session::Action::Terminer:
        terminer(etat, session.resultat());
        return;
    }
    preparer_en_fond(etat);
}

void sur_connexion(GObject* source, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<Etat> etat = reprendre(donnees);
    GError* e = nullptr;
    Objet<GSocketConnection> connexion(
        g_socket_client_connect_finish(G_SOCKET_CLIENT(source), res, &e));
    const Erreur erreur(e);
    if (etat->termine) {
        return; // a connection made too late is closed with its last reference
    }
    etat->minuterie.arreter();
    if (!connexion) {
        terminer(etat, {Issue::ConnexionImpossible, "Connexion au relais " +
                                                        decrire_relais(etat->parametres) +
                                                        " impossible : " + message_erreur(erreur)});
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

void connecter(const std::shared_ptr<Etat>& etat) {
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

} // namespace

Envoi::Envoi(std::shared_ptr<Etat> etat) : etat_(std::move(etat)) {}

std::unique_ptr<Envoi> Envoi::demarrer(const Parametres& parametres, mail::Brouillon brouillon,
                                       Progression progression, Fin fin) {
    return demarrer(parametres, Secret(), std::move(brouillon), std::move(progression),
                    std::move(fin));
}

std::unique_ptr<Envoi> Envoi::demarrer(const Parametres& parametres, Secret mot_de_passe,
                                       mail::Brouillon brouillon, Progression progression,
                                       Fin fin) {
    return demarrer(parametres, std::move(mot_de_passe),
                    mail::Saisie(std::move(brouillon), parametres.expediteur),
                    std::move(progression), std::move(fin));
}

std::unique_ptr<Envoi> Envoi::demarrer(const Parametres& parametres, Secret mot_de_passe,
                                       mail::Saisie saisie, Progression progression, Fin fin) {
    const std::string refus = saisie.refus();
    // The session holds the password until the login is under way, and wipes it then.
    auto etat = std::make_shared<Etat>(parametres, std::move(mot_de_passe), std::move(saisie),
                                       std::move(progression), std::move(fin));
    std::unique_ptr<Envoi> envoi(new Envoi(etat));
    if (!refus.empty()) {
        terminer(etat, {Issue::SaisieInvalide, refus});
    } else if (!parametres.erreur_config.empty()) {
        terminer(etat, {Issue::RelaisMalConfigure, parametres.erreur_config});
    } else if (!analyse::est_ipv4(parametres.ehlo_ident)) {
        terminer(etat,
                 {Issue::RelaisMalConfigure, "L'identité de salutation « " + parametres.ehlo_ident +
                                                 " » n'est pas une adresse IPv4."});
    } else if (parametres.hote.empty() || parametres.port == 0) {
        terminer(etat, {Issue::RelaisMalConfigure, "L'adresse du relais n'est pas définie."});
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

const mail::Capacites& Envoi::capacites() const {
    return etat_->session.capacites();
}

void Envoi::garder_copie() {
    etat_->session.garder_copie();
}

std::string Envoi::prendre_copie() {
    return etat_->session.prendre_copie();
}

void Envoi::suivre(Suivi suivi) {
    etat_->suivi = std::move(suivi);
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

} // namespace smtp
