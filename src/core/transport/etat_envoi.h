// The state of one send, shared by the transport's files: envoi.cpp (the socket, the
// conversation's reads and writes, the time-outs) and tls.cpp (the TLS handshake, readied on
// worker threads). Not for other folders.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "outils/glib_ptr.h"
#include "smtp/session.h"
#include "transport/envoi.h"

namespace transport {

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

// How far TLS is readied ahead of the handshake.
enum class PreparationTls {
    Rien,
    Chargement,  // a worker thread loads the TLS backend and the authorities
    Autorites,   // both are loaded
    Fabrication, // a worker thread makes the TLS connection
    Connexion,   // the TLS connection is made (in tls_prete, or its failure in erreur_tls),
                 // waiting for its handshake
};

struct Envoi::EtatEnvoi : std::enable_shared_from_this<Envoi::EtatEnvoi> {
    EtatEnvoi(const reglages::Parametres& p, Secret mot_de_passe, message::Saisie b, Progression pr,
              Fin f)
        : parametres(p), progression(std::move(pr)), fin(std::move(f)),
          session(smtp::Identite::depuis(p), std::move(mot_de_passe), std::move(b),
                  std::time(nullptr)) {
        GMainContext* c = g_main_context_ref_thread_default();
        contexte.reset(c);
    }
    ~EtatEnvoi() { Secret::effacer_chaine(commande); } // it may be a login line cut short

    reglages::Parametres parametres;
    Progression progression;
    Fin fin;
    Suivi suivi;
    Envoi::Demande demande; // asks for the password once the server is known
    smtp::Etape etape_suivie = smtp::Etape::Connexion; // the last one told to `suivi`
    smtp::Session session;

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
    smtp::Resultat resultat;
};

using EtatEnvoi = Envoi::EtatEnvoi;

// What a worker thread works on: the task owns it, and frees it with itself.
template <typename T> void confier(GTask* tache, std::unique_ptr<T> donnees) {
    g_task_set_task_data(tache, donnees.release(),
                         [](gpointer d) { std::unique_ptr<T> libere(static_cast<T*>(d)); });
}

// --- envoi.cpp ---

// "127.0.0.1:25", "[::1]:2525", "relais.exemple.fr:25".
std::string decrire_relais(const reglages::Parametres& p);
std::string message_erreur(const Erreur& erreur);
// Stops every operation and closes the connection at once.
void arreter(EtatEnvoi& etat);
// The outcome, handed to `fin` from the main loop.
void terminer(const std::shared_ptr<EtatEnvoi>& etat, smtp::Resultat resultat);
// The current wait's time-out.
void armer(EtatEnvoi& etat, guint delai_ms);
// Does what the conversation asks for next.
void poursuivre(const std::shared_ptr<EtatEnvoi>& etat);
void connecter(const std::shared_ptr<EtatEnvoi>& etat);

// --- tls.cpp ---

// The authorities of parametres.fichier_ca, loaded on a worker thread before connecting.
void charger_autorites(const std::shared_ptr<EtatEnvoi>& etat);
// Readies TLS ahead of the handshake, a step per main-loop iteration.
void preparer_tls(const std::shared_ptr<EtatEnvoi>& etat);
// The handshake, on the connection (Securite::Tls) or after STARTTLS.
void chiffrer(const std::shared_ptr<EtatEnvoi>& etat);

} // namespace transport
