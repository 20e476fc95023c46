// The IMAP transport: connect, TLS, reads and writes with a deadline on every wait, the
// conversation driven to its end on a worker thread.
#include "transport/copie_imap.h"
#include "imap/lecteur.h"
#include "imap/session.h"
#include "sasl/authentification.h"
#include "transport/certificat.h"
#include "outils/glib_ptr.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace transport {

namespace {

// Drives one IMAP conversation on a GTask worker thread while the main loop keeps a handle to
// cancel it or ask whether it has ended. The worker opens the message's file, connects, then loops
// on the action the session asks for, and the outcome reported back to the session decides the
// next one. One shared state, held by both the handle and the task, carries settings, streams,
// deadline and result. The result reaches the caller's callback on the main loop once the worker
// has finished, unless the handle was destroyed first.
std::string message_erreur(const GError* e) {
    return e != nullptr && e->message != nullptr ? e->message : "erreur inconnue";
}

std::string decrire_serveur(const imap::Compte& c) {
    // A colon in the host can only come from a literal IPv6 address here, and the brackets keep
    // its colons apart from the port's: "::1" with port 993 gives "[::1]:993".
    const bool ipv6 = c.hote.find(':') != std::string::npos;
    return (ipv6 ? "[" + c.hote + "]" : c.hote) + ":" + std::to_string(c.port);
}

} // namespace

// Shared by two threads without a lock. The atomics and the cancellable may be touched from both
// sides; the rest is either the main loop's or the worker's, and the result changes hands when the
// task returns.
struct CopieImap::Etat {
    Etat(const ReglagesImap& r, Secret s, imap::Mode m, std::string f, std::string id, Fin fi)
        : reglages(r), fin(std::move(fi)), secret(std::move(s)), mode(m), fichier(std::move(f)),
          message_id(std::move(id)) {}
    // Closing the file here covers each way out of conduire(), early returns included.
    ~Etat() {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    ReglagesImap reglages;
    // Called at most once, from the task's callback, and emptied by ~CopieImap so that a destroyed
    // copy stays silent.
    Fin fin;
    // Until the worker starts the session with them.
    Secret secret;
    imap::Mode mode;
    // An empty fichier means there is no message to open; ouvrir() then gives the session a size
    // of 0.
    std::string fichier, message_id;
    int fd = -1; // the message's file, open while the conversation lasts
    std::optional<imap::Session> conversation; // the worker's alone until it returns
    // Interrupts GIO calls that are blocked or waiting; annulee below is what conduire() looks at
    // between two steps.
    Objet<GCancellable> annulation{g_cancellable_new()};
    std::atomic<bool> annulee{false};
    std::atomic<bool> finie{false};
    bool detruite = false; // main loop only
    // Written by the worker before the task returns, read by the callback after it, so it needs no
    // lock.
    imap::Resultat resultat;

    // The worker's.
    Objet<GSocketConnection> connexion;
    // Wraps connexion and is declared after it, so it is destroyed first. Null until chiffrer()
    // creates it.
    Objet<GIOStream> tls;
    // Gathered by sur_certificat() during the handshake; a value other than 0 tells chiffrer()
    // that the certificate is why it failed.
    GTlsCertificateFlags defauts = GTlsCertificateFlags(0);
    std::string certificat_presente;
    bool non_verifie = false; // a certificate taken without verifying, as the policy allows
    imap::Constat vu_du_tls;  // its version, the certificate's names, for "Tester"
    // On the monotonic clock, in microseconds, so a change of the system's time does not move it.
    gint64 echeance = 0;
    // The session's wait number that lire() last armed the deadline for. It starts at the largest
    // unsigned value so that a first low number counts as a new wait.
    unsigned attente = ~0u;

    // Valid only after ouvrir() has built the session; before that the optional is empty.
    imap::Session& s() { return *conversation; }
    // Once the TLS stream exists, reads, writes and the final close all go through it without
    // their callers having to choose.
    GIOStream* flux() const { return tls ? tls.get() : G_IO_STREAM(connexion.get()); }
    // The underlying socket, with or without TLS: it is what attendre() polls and what bounds the
    // handshake in time.
    GSocket* socket() const { return g_socket_connection_get_socket(connexion.get()); }
};

namespace {

using Etat = CopieImap::Etat;

// Waits until the socket can be read (or written), for what is left of the current wait.
// False once the wait ran out or the copy was cancelled (then the session is told).
bool attendre(Etat& e, GIOCondition condition) {
    // Worked out afresh on each call, so several waits in a row share one deadline instead of each
    // getting the full delay.
    const gint64 reste = e.echeance - g_get_monotonic_time();
    if (reste <= 0) {
        e.s().delai_depasse();
        return false;
    }
    GError* err = nullptr;
    if (g_socket_condition_timed_wait(e.socket(), condition, reste, e.annulation.get(), &err)) {
        return true;
    }
    // err is wrapped only after the call has filled it, and is still read below while the wrapper
    // lives.
    const Erreur erreur(err);
    if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        e.s().annuler();
    } else if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        e.s().delai_depasse();
    } else {
        e.s().erreur_lecture(message_erreur(err));
    }
    return false;
}

// The widening comes before the multiplication: 30000 ms become 30,000,000 µs, while a 32-bit
// product would overflow from about 4,295,000 ms, some 71 minutes.
void armer(Etat& e, unsigned delai_ms) {
    e.echeance = g_get_monotonic_time() + gint64{delai_ms} * 1000;
}

// One read of what the server sent, within the current wait.
void lire(Etat& e) {
    // The deadline restarts only when the session numbers a new wait. A reply arriving in small
    // pieces under the same number therefore has to fit in one delay.
    if (e.s().numero_attente() != e.attente) {
        e.attente = e.s().numero_attente();
        armer(e, e.reglages.delai_reponse_ms);
    }
    GPollableInputStream* entree = G_POLLABLE_INPUT_STREAM(g_io_stream_get_input_stream(e.flux()));
    std::vector<char> tampon(16384);
    // The stream is asked before the socket is polled: TLS may already hold decrypted bytes while
    // the socket has nothing left, and polling first would then wait for data that has already
    // come.
    while (!g_pollable_input_stream_is_readable(entree)) {
        if (!attendre(e, G_IO_IN)) {
            return;
        }
    }
    GError* err = nullptr;
    const gssize lus = g_pollable_input_stream_read_nonblocking(
        entree, tampon.data(), tampon.size(), e.annulation.get(), &err);
    const Erreur erreur(err);
    if (lus > 0) {
        // At most one buffer is handed over per call; conduire() comes back here if the session
        // still wants to read.
        e.s().recevoir(std::string_view(tampon.data(), static_cast<std::size_t>(lus)));
    } else if (lus == 0) {
        e.s().fin_de_flux();
    } else if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        // Part of a TLS record: the rest is waited for on the next turn.
    } else if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        e.s().annuler();
    } else {
        e.s().erreur_lecture(message_erreur(err));
    }
}

// Whatever the server sent meanwhile, read without waiting: while the message is written, a
// BYE or a refusal ends it.
void lire_sans_attendre(Etat& e) {
    GPollableInputStream* entree = G_POLLABLE_INPUT_STREAM(g_io_stream_get_input_stream(e.flux()));
    char tampon[4096];
    // The action is checked again after each read, since what was just received may have made the
    // session give up writing.
    while (e.s().action() == imap::Session::Action::Ecrire &&
           g_pollable_input_stream_is_readable(entree)) {
        GError* err = nullptr;
        const gssize lus = g_pollable_input_stream_read_nonblocking(entree, tampon, sizeof tampon,
                                                                    e.annulation.get(), &err);
        const Erreur erreur(err);
        if (lus > 0) {
            e.s().recevoir(std::string_view(tampon, static_cast<std::size_t>(lus)));
        } else if (lus == 0) {
            e.s().fin_de_flux();
        } else if (!g_error_matches(err, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
            e.s().erreur_lecture(message_erreur(err));
        } else {
            return;
        }
    }
}

// Bounds both a block read from the file and the piece of a command offered at once; ecrire()
// listens to the server between two pieces.
constexpr std::size_t kMorceau = 65536;

// What ecrire() writes: a command line, or the message read from its file a block at a time.
class AEcrire {
  public:
    // total_ is computed from message_ and texte_, which works because they are declared before
    // it. texte_ is only a view, so its characters must outlive this object.
    explicit AEcrire(Etat& e)
        : message_(e.s().ecrit_message()), texte_(e.s().a_ecrire()),
          total_(message_ ? e.s().taille_message() : texte_.size()) {}

    // From the start of the message's file. False, with the session told, when it cannot be.
    bool commencer(Etat& e) const {
        if (message_ && ::lseek(e.fd, 0, SEEK_SET) != 0) {
            e.s().message_illisible("Le message gardé n'a pas pu être relu pendant sa copie : " +
                                    std::string(g_strerror(errno)) + ".");
            return false;
        }
        return true;
    }
    // Already true for an empty text, in which case ecrire() reports the end without writing.
    bool fini() const { return ecrit_ == total_; }

    // The next bytes to write, read from the file when the block is used up. False, with the
    // session told, when the file cannot give them (it changed since it was opened).
    bool suite(Etat& e, const char*& debut, std::size_t& longueur) {
        if (!message_) {
            debut = texte_.data() + ecrit_;
            longueur = static_cast<std::size_t>(std::min<std::uint64_t>(total_ - ecrit_, kMorceau));
            return true;
        }
        // Both counters start at 0, so the first call reads a block. As long as ecrits() is not
        // called, the same bytes are offered again: after a write that would block, TLS requires
        // the retry to use the same buffer and length.
        if (lu_ == plein_ && !lire_bloc(e)) {
            return false;
        }
        debut = bloc_.data() + lu_;
        longueur = plein_ - lu_;
        return true;
    }
    // Partial writes are normal: if 20000 bytes of a 65536-byte block are taken, the next call to
    // suite() offers the remaining 45536.
    void ecrits(std::size_t n) {
        ecrit_ += n;
        lu_ += message_ ? n : 0;
    }

  private:
    bool lire_bloc(Etat& e) {
        bloc_.resize(kMorceau);
        // Capped by what is left of the announced size: 100000 bytes are read as 65536 then 34464,
        // and bytes added to the file since are not sent. It cannot be 0 here, because ecrire()
        // stops at fini(), so a read of 0 means that the file got shorter.
        const auto voulu =
            static_cast<std::size_t>(std::min<std::uint64_t>(total_ - ecrit_, kMorceau));
        ssize_t n = 0;
        do {
            n = ::read(e.fd, bloc_.data(), voulu);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            const Chaine affiche(g_filename_display_name(e.fichier.c_str()));
            e.s().message_illisible("Le message gardé dans « " + std::string(affiche.get()) +
                                    " » n'a pas pu être relu pendant sa copie : " +
                                    (n < 0 ? g_strerror(errno) : "il a été raccourci") + ".");
            return false;
        }
        // A short read is accepted as a smaller block; the next call carries on from the file's
        // position.
        plein_ = static_cast<std::size_t>(n);
        lu_ = 0;
        return true;
    }

    bool message_;
    std::string_view texte_;
    std::uint64_t total_, ecrit_ = 0;
    std::vector<char> bloc_;
    std::size_t plein_ = 0, lu_ = 0; // the block read, and how much of it is written
};

// Writes what the session says, in pieces, listening between them.
void ecrire(Etat& e) {
    armer(e, e.reglages.delai_reponse_ms);
    GPollableOutputStream* sortie =
        G_POLLABLE_OUTPUT_STREAM(g_io_stream_get_output_stream(e.flux()));
    AEcrire a_ecrire(e);
    if (!a_ecrire.commencer(e)) {
        return;
    }
    while (!a_ecrire.fini()) {
        // Done before each piece, so the session's state is up to date when the next test decides
        // whether to go on.
        lire_sans_attendre(e);
        const char* debut = nullptr;
        std::size_t longueur = 0;
        // When the session has moved on or the file failed, this leaves without
        // ecriture_terminee(): the text was not fully sent, and the session already knows why.
        if (e.s().action() != imap::Session::Action::Ecrire ||
            !a_ecrire.suite(e, debut, longueur)) {
            return;
        }
        GError* err = nullptr;
        const gssize n = g_pollable_output_stream_write_nonblocking(sortie, debut, longueur,
                                                                    e.annulation.get(), &err);
        const Erreur erreur(err);
        if (n > 0) {
            a_ecrire.ecrits(static_cast<std::size_t>(n));
            armer(e, e.reglages.delai_reponse_ms); // the server takes it: it is alive
        } else if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
            // The socket's buffer is full. Once it drains, the loop offers the same bytes again;
            // progress made earlier has already renewed the deadline.
            if (!attendre(e, G_IO_OUT)) {
                return;
            }
        } else if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            e.s().annuler();
            return;
        } else {
            e.s().erreur_ecriture(message_erreur(err));
            return;
        }
    }
    // The session wipes its own copy of a login line once told it is written.
    e.s().ecriture_terminee();
}

// Called by GIO on the worker, inside the handshake, when verification found faults; TRUE accepts
// the certificate all the same. A refusal stores the faults and the certificate's description,
// because chiffrer() builds its message after the handshake has returned.
gboolean sur_certificat(GTlsConnection*, GTlsCertificate* certificat, GTlsCertificateFlags defauts,
                        gpointer donnees) {
    auto* e = static_cast<Etat*>(donnees);
    if (e->s().politique().certificat_facultatif) {
        e->non_verifie = true; // taken, as the policy allows: the report says so
        return TRUE;
    }
    e->defauts = GTlsCertificateFlags(e->defauts | defauts);
    e->certificat_presente = presentation_certificat(certificat);
    return FALSE;
}

void chiffrer(Etat& e) {
    const imap::Compte& c = e.reglages.compte;
    const std::string serveur = decrire_serveur(c);
    armer(e, e.reglages.delai_reponse_ms);
    Objet<GTlsDatabase> autorites;
    GError* err = nullptr;
    // A file given in the settings replaces the system's authorities for this connection instead
    // of adding to them. If it cannot be loaded, the conversation ends here, with no return to the
    // system's list.
    if (!e.reglages.fichier_ca.empty()) {
        autorites.reset(g_tls_file_database_new(e.reglages.fichier_ca.c_str(), &err));
        if (!autorites) {
            const Erreur erreur(err);
            e.s().tls_echec("Le fichier des autorités de confiance « " + e.reglages.fichier_ca +
                            " » est illisible : " + message_erreur(err));
            return;
        }
    }
    // The identity is the configured host, whatever address the connection reached: the
    // certificate's names are compared with it.
    Objet<GSocketConnectable> identite(g_network_address_new(c.hote.c_str(), c.port));
    e.tls.reset(g_tls_client_connection_new(G_IO_STREAM(e.connexion.get()), identite.get(), &err));
    if (!e.tls) {
        const Erreur erreur(err);
        e.s().tls_echec("TLS indisponible (le paquet glib-networking est-il installé ?) : " +
                        message_erreur(err));
        return;
    }
    // A server that closes the connection without TLS's closing alert then gives a plain end of
    // stream rather than a read error.
    g_tls_connection_set_require_close_notify(G_TLS_CONNECTION(e.tls.get()), FALSE);
    if (autorites) {
        g_tls_connection_set_database(G_TLS_CONNECTION(e.tls.get()), autorites.get());
    }
    // Must be connected before the handshake, which is when the signal is emitted. The bare
    // pointer holds because the task keeps the state alive while the worker runs.
    g_signal_connect(e.tls.get(), "accept-certificate", G_CALLBACK(sur_certificat), &e);
    // The handshake blocks: the socket's own time-out bounds it.
    const guint secondes = std::max(1u, (e.reglages.delai_reponse_ms + 999) / 1000);
    g_socket_set_timeout(e.socket(), secondes);
    const gboolean reussie =
        g_tls_connection_handshake(G_TLS_CONNECTION(e.tls.get()), e.annulation.get(), &err);
    // Back to no limit, so that later waits depend on the deadline in attendre() alone.
    g_socket_set_timeout(e.socket(), 0);
    const Erreur erreur(err);
    // Tested before the error codes: after a refused certificate, GIO's own message would say less
    // than the stored faults do.
    if (!reussie && e.defauts != 0) {
        e.s().tls_echec("Certificat du serveur IMAP " + serveur + " refusé : " +
                        transport::defauts_certificat(e.defauts, c.hote, e.reglages.fichier_ca) +
                        "." + e.certificat_presente);
    } else if (!reussie && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        e.s().delai_depasse();
    } else if (!reussie && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        e.s().annuler();
    } else if (!reussie) {
        e.s().tls_echec("Échec de la négociation TLS avec le serveur IMAP " + serveur + " : " +
                        message_erreur(err));
    } else if (const char* ancienne = transport::version_trop_ancienne(
                   g_tls_connection_get_protocol_version(G_TLS_CONNECTION(e.tls.get())))) {
        e.s().tls_echec(std::string("Le serveur IMAP ") + serveur + " n'a négocié que " + ancienne +
                        " : TLS 1.2 au moins est exigé.");
    } else {
        GTlsConnection* tls = G_TLS_CONNECTION(e.tls.get());
        e.vu_du_tls.version_tls =
            transport::nom_version(g_tls_connection_get_protocol_version(tls));
        e.vu_du_tls.certificat_verifie = !e.non_verifie;
        // This certificate is borrowed from the connection, so it is not released here.
        if (GTlsCertificate* pair = g_tls_connection_get_peer_certificate(tls)) {
            e.vu_du_tls.noms = transport::noms_certificat(pair);
        }
        // Reported last: the version and the names are recorded before the session can ask for
        // anything over TLS.
        e.s().tls_etabli();
    }
}

// Between two searches: the wait is ours, cut short only by cancelling (or the server
// closing, which the next read tells).
void patienter(Etat& e) {
    const gint64 fin = g_get_monotonic_time() + gint64{e.s().delai_ms()} * 1000;
    while (g_get_monotonic_time() < fin) {
        // g_usleep() is not woken by the cancellable, so cancelling is looked for on each turn.
        if (g_cancellable_is_cancelled(e.annulation.get())) {
            e.s().annuler();
            return;
        }
        g_usleep(std::min<gint64>(fin - g_get_monotonic_time(), 50000));
    }
    e.s().reprendre();
}

bool connecter(Etat& e) {
    const imap::Compte& c = e.reglages.compte;
    Objet<GSocketClient> client(g_socket_client_new());
    // Connects straight to the host, whatever proxy the system is set up with.
    g_socket_client_set_enable_proxy(client.get(), FALSE);
    g_socket_client_set_timeout(client.get(),
                                std::max(1u, (e.reglages.delai_connexion_ms + 999) / 1000));
    // Null when the host is not a numeric address. A numeric one is used as it is, with no name
    // lookup; otherwise the network address resolves the name while connecting.
    GSocketAddress* numerique = g_inet_socket_address_new_from_string(c.hote.c_str(), c.port);
    Objet<GSocketConnectable> adresse(numerique != nullptr
                                          ? G_SOCKET_CONNECTABLE(numerique)
                                          : g_network_address_new(c.hote.c_str(), c.port));
    GError* err = nullptr;
    e.connexion.reset(
        g_socket_client_connect(client.get(), adresse.get(), e.annulation.get(), &err));
    const Erreur erreur(err);
    if (!e.connexion) {
        const bool annule = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        const bool delai = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        // The result is filled in directly because the session has not started talking: conduire()
        // returns at once on false and does not copy the session's result over this one.
        e.resultat.issue = annule  ? imap::Issue::Annule
                           : delai ? imap::Issue::DelaiDepasse
                                   : imap::Issue::ConnexionImpossible;
        e.resultat.cause = annule  ? "Copie annulée."
                           : delai ? "Délai dépassé lors de la connexion au serveur IMAP " +
                                         decrire_serveur(c) + "."
                                   : "Connexion au serveur IMAP " + decrire_serveur(c) +
                                         " impossible : " + message_erreur(err);
        return false;
    }
    Objet<GSocketAddress> pair(g_socket_connection_get_remote_address(e.connexion.get(), nullptr));
    const bool boucle = pair && G_IS_INET_SOCKET_ADDRESS(pair.get()) &&
                        g_inet_address_get_is_loopback(
                            g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(pair.get())));
    e.s().connecte(boucle);
    return true;
}

// The message's file, and the session that writes it: its size is the literal's.
bool ouvrir(Etat& e) {
    std::uint64_t taille = 0;
    if (!e.fichier.empty()) {
        // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps open()
        // from hanging on a FIFO before its type has been checked.
        e.fd = ::open(e.fichier.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        // Checked on the open descriptor rather than on the path, so the type and size are those
        // of the very file that will be read.
        const bool lisible = e.fd >= 0 && ::fstat(e.fd, &st) == 0 && S_ISREG(st.st_mode);
        if (!lisible) {
            // A file that opened but is not a regular one leaves no useful errno, so EINVAL stands
            // in. The code is saved before the next call can change errno.
            const int code = e.fd >= 0 ? EINVAL : errno;
            const Chaine affiche(g_filename_display_name(e.fichier.c_str()));
            e.resultat.issue = imap::Issue::MalConfigure;
            e.resultat.message_illisible = true;
            e.resultat.cause = "Le message gardé dans « " + std::string(affiche.get()) +
                               " » n'a pas pu être relu : " + g_strerror(code) + ".";
            return false;
        }
        taille = static_cast<std::uint64_t>(st.st_size);
    }
    // The secret and the message identifier are moved out of the state, so this can run only once
    // per copy.
    e.conversation.emplace(e.reglages.compte, std::move(e.secret), e.mode, taille,
                           std::move(e.message_id), e.reglages.recherches,
                           e.reglages.intervalle_ms);
    return true;
}

void conduire(Etat& e) {
    // The order matters: an unreadable message ends the copy without contacting the server, and
    // connecter() reports to the session that ouvrir() builds.
    if (!ouvrir(e) || !connecter(e)) {
        return;
    }
    using Action = imap::Session::Action;
    while (e.s().action() != Action::Terminer) {
        // Catches a cancellation that arrived between two steps, when no GIO call was there to be
        // interrupted.
        if (e.annulee) {
            e.s().annuler();
            break;
        }
        switch (e.s().action()) {
        case Action::Attendre:
            // The connection is already made, so no event would end this wait; closing it as a
            // time-out keeps the loop from spinning.
            e.s().delai_depasse();
            break;
        case Action::Lire:
            lire(e);
            break;
        case Action::Ecrire:
            ecrire(e);
            break;
        case Action::ChiffrerTls:
            chiffrer(e);
            break;
        case Action::CalculerAuth:
            // Run here on the worker, so a long computation does not hold up the main loop.
            e.s().calcul_auth()->executer();
            e.s().auth_calculee();
            break;
        case Action::Patienter:
            patienter(e);
            break;
        case Action::Terminer:
            break;
        }
    }
    // The whole result is copied first, then the TLS findings are laid over it; the other way
    // round they would be overwritten.
    e.resultat = e.s().resultat();
    e.resultat.constat.version_tls = e.vu_du_tls.version_tls;
    e.resultat.constat.certificat_verifie = e.vu_du_tls.certificat_verifie;
    e.resultat.constat.noms = e.vu_du_tls.noms;
    g_io_stream_close(e.flux(), nullptr, nullptr);
}

} // namespace

CopieImap::CopieImap(std::shared_ptr<Etat> etat) : etat_(std::move(etat)) {}

std::unique_ptr<CopieImap> CopieImap::demarrer(const ReglagesImap& reglages, Secret secret,
                                               imap::Mode mode, std::string fichier,
                                               std::string message_id, Fin fin) {
    // The state is shared rather than owned by the handle, because the worker may still be running
    // when the handle is destroyed.
    auto etat = std::make_shared<Etat>(reglages, std::move(secret), mode, std::move(fichier),
                                       std::move(message_id), std::move(fin));
    std::unique_ptr<CopieImap> copie(new CopieImap(etat));
    // The task holds the state until its callback ran, whatever became of the CopieImap.
    auto* garde = new std::shared_ptr<Etat>(etat);
    // No cancellable is given to the task itself: cancelling goes through the state, and the
    // callback runs after the worker has returned in that case too.
    Objet<GTask> tache(g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult*, gpointer d) {
            std::unique_ptr<std::shared_ptr<Etat>> g(static_cast<std::shared_ptr<Etat>*>(d));
            const std::shared_ptr<Etat> e = *g;
            // Set before the callback is called, so terminee() already answers true inside it.
            e->finie = true;
            if (e->detruite || !e->fin) {
                return;
            }
            // Moved to a local first: the callback may destroy the CopieImap, whose destructor
            // empties etat_->fin and would otherwise destroy the function while it runs.
            const Fin f = std::move(e->fin);
            e->fin = nullptr;
            f(e->resultat);
        },
        garde));
    // A second hold on the state, for the worker's use, released with the task.
    g_task_set_task_data(tache.get(), new std::shared_ptr<Etat>(etat), [](gpointer d) {
        std::unique_ptr<std::shared_ptr<Etat>> libere(static_cast<std::shared_ptr<Etat>*>(d));
    });
    g_task_run_in_thread(tache.get(), [](GTask* t, gpointer, gpointer d, GCancellable*) {
        conduire(**static_cast<std::shared_ptr<Etat>*>(d));
        // Hands the result over: the callback is scheduled on the main loop, and the worker leaves
        // the state alone from here on.
        g_task_return_boolean(t, TRUE);
    });
    return copie;
}

// Returns without waiting. The callback still comes later, with whatever result the worker ends
// on.
void CopieImap::annuler() {
    etat_->annulee = true;
    g_cancellable_cancel(etat_->annulation.get());
}

bool CopieImap::terminee() const {
    // Turns true when the callback runs on the main loop, slightly after the thread's work is
    // over.
    return etat_->finie;
}

// To be run on the main loop, like the callback that reads detruite. It does not wait for the
// worker, which is told to cancel and finishes on the references held by the task.
CopieImap::~CopieImap() {
    etat_->detruite = true;
    etat_->fin = nullptr;
    annuler();
}

} // namespace transport
