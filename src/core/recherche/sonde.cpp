// "Tester" of the sending server's settings: the connection made as a send would, what the server
// offers and what its certificate says, reported in French.
#include "recherche/sonde.h"
#include "transport/certificat.h"

#include <gio/gio.h>

#include <algorithm>

#include "outils/affichage.h"
#include "outils/glib_ptr.h"
#include "smtp/session.h"

namespace recherche {

namespace {

// Joins the words with the separator between them: {"PLAIN", "LOGIN"} and ", " give "PLAIN,
// LOGIN". An empty list gives an empty text.
std::string joindre(const std::vector<std::string>& mots, const char* entre) {
    std::string texte;
    for (const auto& m : mots) {
        texte += (texte.empty() ? "" : entre) + m;
    }
    return texte;
}

std::string ligne_identifiant(const std::vector<std::string>& mecanismes) {
    return mecanismes.empty() ? "Connexion par identifiant : aucun mécanisme proposé.\n"
                              : "Connexion par identifiant : " + joindre(mecanismes, ", ") + ".\n";
}

// Whether the server takes the token the way the account's provider gives it.
std::string ligne_jeton(const std::vector<std::string>& mecanismes, const std::string& jeton) {
    // Mechanism names are compared without regard to ASCII case, so "xoauth2" from the server
    // matches "XOAUTH2" in the settings.
    const bool offert = std::any_of(mecanismes.begin(), mecanismes.end(), [&](const auto& m) {
        return g_ascii_strcasecmp(m.c_str(), jeton.c_str()) == 0;
    });
    if (offert) {
        return "Connexion OAuth 2.0 : le serveur propose " + jeton + ", le mécanisme du compte.\n";
    }
    return "Connexion OAuth 2.0 : le serveur ne propose pas " + jeton +
           ", le mécanisme du compte (" +
           (mecanismes.empty() ? std::string("il n'en propose aucun")
                               : "il propose " + joindre(mecanismes, ", ")) +
           ") : un envoi avec ce compte y serait refusé.\n";
}

} // namespace

// Builds the report line by line: reachability, encryption, certificate, login mechanisms, then
// the error if there is one. Each part reads fields filled by constater or by the TLS callbacks,
// so it is meant for a report already handed to fin.
std::string RapportSonde::texte(const std::string& hote, guint16 port) const {
    const std::string serveur = "«\u00a0" + hote + "\u00a0», port " + std::to_string(port);
    // Without a greeting nothing else in the report means anything, so the error alone follows the
    // server's name.
    if (!joint) {
        return "Serveur " + serveur + " : " + erreur;
    }
    std::string t = "Serveur " + serveur + " : il répond.\n";
    if (chiffre) {
        t += std::string("Chiffrement : ") + version_tls +
             (par_starttls ? " après STARTTLS." : " dès la connexion.") + "\n";
        t += certificat_verifie ? "Certificat : vérifié"
                                : "Certificat : NON vérifié (" + defauts_certificat + ")";
        t += noms.empty() ? "." : ", établi pour " + joindre(noms, ", ") + ".";
        // The probe goes on past a bad certificate, where a send would not. This sentence keeps
        // the rest of the report from reading as a working configuration.
        t += certificat_verifie ? "\n" : " Un envoi s'y arrêterait avant de rien envoyer.\n";
    } else {
        t += starttls_offert
                 ? "Chiffrement : STARTTLS proposé, non utilisé (sécurité «\u00a0Aucune\u00a0»).\n"
                 : "Chiffrement : aucun, le serveur ne propose pas STARTTLS.\n";
    }
    // An empty mecanisme_jeton means the account does not sign in with a token. The same test
    // picks the closing sentence below, so the two always speak of the same kind of login.
    t += mecanisme_jeton.empty() ? ligne_identifiant(mecanismes)
                                 : ligne_jeton(mecanismes, mecanisme_jeton);
    // An error can come after a successful greeting, for instance a refusal later in the
    // conversation. It is then added to what was learned rather than replacing it.
    if (!erreur.empty()) {
        t += erreur + "\n";
    }
    // With copie_testee set, the closing claim is limited to the sending server.
    return t +
           (mecanisme_jeton.empty() ? "Aucun message ni mot de passe n'a été envoyé"
                                    : "Aucun message ni jeton de connexion n'a été envoyé") +
           (copie_testee ? " au serveur d'envoi." : ".");
}

// Copies into the report what the SMTP conversation learned. The TLS version and certificate
// fields are left alone, since only the transport callbacks know them.
void constater(const smtp::Session& session, RapportSonde& rapport) {
    rapport.joint = session.accueilli();
    rapport.chiffre = session.chiffree();
    // Encryption that was not there from the first byte can only have come through STARTTLS:
    // chiffree() true with tls_d_emblee false gives true.
    rapport.par_starttls = session.chiffree() && !session.politique().tls_d_emblee;
    rapport.starttls_offert = session.offre().starttls;
    rapport.mecanismes = session.offre().mecanismes;
    // An error already in the report wins; the session's cause only fills an empty place.
    if (rapport.erreur.empty() && session.resultat().issue != smtp::Issue::Succes) {
        rapport.erreur = session.resultat().cause;
    }
}

// ---------------------------------------------------------------------------------------------
// The driver: GIO's socket client and TLS.

struct Sonde::EtatSonde {
    reglages::Parametres parametres;
    Fin fin;
    smtp::Session session;
    RapportSonde rapport; // what the transport finds (TLS, certificate), and why it stopped
    Objet<GCancellable> annulation{g_cancellable_new()};
    Objet<GSocketConnection> connexion;
    Objet<GIOStream> tls;
    Objet<GTlsDatabase> autorites;
    // Gathers the faults raised by the accept-certificate signal. Zero once the handshake is done
    // means that the certificate verified.
    GTlsCertificateFlags defauts = GTlsCertificateFlags(0);
    // Read buffer that GIO fills in place, so it must be neither resized nor reused while a read
    // is pending. An answer longer than 4096 bytes comes in several reads.
    std::string tampon = std::string(4096, '\0');
    // Source id of the overall timer, 0 when none is running. It must return to 0 as soon as the
    // source is gone, or g_source_remove would be given a dead id.
    guint minuterie = 0;
    // Set just before the timer cancels, so that echouer can tell a timeout from another failure:
    // both reach it as a plain GError.
    bool delai_atteint = false;

    // The session is created in its probe mode. The token mechanism is copied only for an OAuth
    // 2.0 account, because its being empty is what makes texte describe an ordinary login.
    EtatSonde(const reglages::Parametres& p, Fin f)
        : parametres(p), fin(std::move(f)),
          session(smtp::Identite::depuis(p), smtp::Session::Sonde{}) {
        if (p.authentification == reglages::Authentification::OAuth2) {
            rapport.mecanisme_jeton = p.mecanisme_jeton;
        }
    }
    ~EtatSonde() {
        if (minuterie != 0) {
            g_source_remove(minuterie);
        }
        g_cancellable_cancel(annulation.get());
    }
    // The stream to talk on: the TLS one as soon as it exists, the bare socket before. Reads and
    // writes go through here, so setting tls is enough to switch them over.
    GIOStream* flux() const { return tls ? tls.get() : G_IO_STREAM(connexion.get()); }
};

namespace {

using EtatSonde = Sonde::EtatSonde;
// Bounds the whole test, loading the certificates included. It also serves, divided by 1000, as
// the socket timeout, which GIO takes in seconds: 15000 gives 15.
constexpr guint kDelaiMs = 15000;

void avancer(const std::shared_ptr<EtatSonde>& etat);

// Ends the probe and reports, at most once. The timer goes first so that it cannot fire
// afterwards, then whatever is still pending is cancelled. A later call finds fin empty and
// reports nothing.
void terminer(const std::shared_ptr<EtatSonde>& etat) {
    if (etat->minuterie != 0) {
        g_source_remove(etat->minuterie);
        etat->minuterie = 0;
    }
    g_cancellable_cancel(etat->annulation.get());
    // fin is taken out of the state before it is called, so a callback that destroys the Sonde or
    // leads back here cannot run it twice.
    Sonde::Fin fin = std::move(etat->fin);
    etat->fin = nullptr;
    if (fin) {
        // The session's findings are added to a copy, which leaves the state's own report holding
        // only what the transport found.
        RapportSonde rapport = etat->rapport;
        constater(etat->session, rapport);
        fin(rapport);
    }
}

// The transport's own faults, said in the report before the conversation's cause.
void arreter(const std::shared_ptr<EtatSonde>& etat, const std::string& erreur) {
    // What the conversation already found wrong (during its QUIT, say) comes first.
    const smtp::Session& s = etat->session;
    // True once the conversation has reached its own conclusion. Example: the server refuses, the
    // probe sends QUIT and the server hangs up without answering. The error stays empty here, and
    // constater then gives the refusal instead of the closed connection.
    const bool regle =
        s.etape() == smtp::Etape::Quit || s.action() == smtp::Session::Action::Terminer;
    if (etat->rapport.erreur.empty() && !(regle && s.resultat().issue != smtp::Issue::Succes)) {
        etat->rapport.erreur = erreur;
    }
    terminer(etat);
}

// Turns a GIO failure into a French sentence. After a timeout the GError only says that the
// operation was cancelled, so the delay is given instead, with the step in brackets. Otherwise the
// library's message is passed through texte_affichable with a limit of 300.
void echouer(const std::shared_ptr<EtatSonde>& etat, const GError* e, const std::string& quand) {
    arreter(etat, etat->delai_atteint
                      ? "pas de réponse en " + std::to_string(kDelaiMs / 1000) + " secondes (" +
                            quand + ")."
                      : quand + " : " + outils::texte_affichable(e->message, 300) + ".");
}

// The test goes on over a certificate that does not verify, to tell what else the server
// offers: nothing secret is sent. A send with the same settings refuses it.
gboolean sur_certificat(GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags defauts,
                        gpointer donnees) {
    auto* etat = static_cast<EtatSonde*>(donnees);
    // Faults are added together rather than replaced, so none is lost if the signal comes more
    // than once.
    etat->defauts = GTlsCertificateFlags(etat->defauts | defauts);
    return TRUE;
}

void apres_poignee(GObject* source, GAsyncResult* res, gpointer d) {
    GError* e = nullptr;
    const gboolean ok = g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), res, &e);
    // The result is collected and the error given an owner before the state is looked up, so that
    // neither leaks when the probe is already gone. The other callbacks keep the same order.
    Erreur erreur(e);
    auto etat = retrouver<EtatSonde>(d);
    if (!etat) {
        return;
    }
    if (!ok) {
        echouer(etat, erreur.get(), "Échec de la négociation TLS");
        return;
    }
    RapportSonde& r = etat->rapport;
    GTlsConnection* tls = G_TLS_CONNECTION(source);
    r.version_tls = transport::nom_version(g_tls_connection_get_protocol_version(tls));
    // accept-certificate is emitted only for a certificate with faults, so no recorded fault means
    // that it passed.
    r.certificat_verifie = etat->defauts == 0;
    if (!r.certificat_verifie) {
        r.defauts_certificat = transport::defauts_certificat(etat->defauts, etat->parametres.hote);
    }
    if (GTlsCertificate* c = g_tls_connection_get_peer_certificate(tls)) {
        r.noms = transport::noms_certificat(c);
    }
    // The report is filled before the session moves on, because avancer may end the probe and copy
    // the report at once.
    etat->session.tls_etabli();
    avancer(etat);
}

void chiffrer(const std::shared_ptr<EtatSonde>& etat) {
    // The identity given to TLS is the host name from the settings, not the address reached: the
    // certificate is checked against that name.
    Objet<GSocketConnectable> identite(
        g_network_address_new(etat->parametres.hote.c_str(), etat->parametres.port));
    GError* e = nullptr;
    Objet<GIOStream> tls(
        g_tls_client_connection_new(G_IO_STREAM(etat->connexion.get()), identite.get(), &e));
    Erreur erreur(e);
    if (!tls) {
        echouer(etat, erreur.get(), "TLS indisponible");
        return;
    }
    // From here flux() returns the TLS stream. The database and the signal handler must both be in
    // place before the handshake starts, as the certificate is judged during it.
    etat->tls = std::move(tls);
    if (etat->autorites) {
        g_tls_connection_set_database(G_TLS_CONNECTION(etat->tls.get()), etat->autorites.get());
    }
    g_signal_connect(etat->tls.get(), "accept-certificate", G_CALLBACK(sur_certificat), etat.get());
    g_tls_connection_handshake_async(G_TLS_CONNECTION(etat->tls.get()), G_PRIORITY_DEFAULT,
                                     etat->annulation.get(), apres_poignee, lier(etat));
}

void lire(const std::shared_ptr<EtatSonde>& etat);

void apres_lecture(GObject* source, GAsyncResult* res, gpointer d) {
    GError* e = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), res, &e);
    Erreur erreur(e);
    auto etat = retrouver<EtatSonde>(d);
    if (!etat) {
        return;
    }
    if (n < 0) {
        echouer(etat, erreur.get(), "Lecture impossible");
        return;
    }
    // Zero bytes is the end of the stream, not an error: the server hung up, and there is no
    // GError to quote.
    if (n == 0) {
        arreter(etat, "Le serveur a fermé la connexion.");
        return;
    }
    etat->session.recevoir(std::string_view(etat->tampon.data(), static_cast<size_t>(n)));
    avancer(etat);
}

void lire(const std::shared_ptr<EtatSonde>& etat) {
    g_input_stream_read_async(g_io_stream_get_input_stream(etat->flux()), etat->tampon.data(),
                              etat->tampon.size(), G_PRIORITY_DEFAULT, etat->annulation.get(),
                              apres_lecture, lier(etat));
}

void apres_ecriture(GObject* source, GAsyncResult* res, gpointer d) {
    GError* e = nullptr;
    // write_all either sends the whole command or fails, so there is no partial write to resume.
    const gboolean ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), res, nullptr, &e);
    Erreur erreur(e);
    auto etat = retrouver<EtatSonde>(d);
    if (!etat) {
        return;
    }
    if (!ok) {
        echouer(etat, erreur.get(), "Écriture impossible");
        return;
    }
    etat->session.ecriture_terminee();
    avancer(etat);
}

// The driver's single step. It asks the session what it wants and starts one asynchronous
// operation, whose callback informs the session and comes back here. With one operation at a time,
// the read buffer and the pending command have one user each.
void avancer(const std::shared_ptr<EtatSonde>& etat) {
    switch (etat->session.action()) {
    case smtp::Session::Action::Lire:
        lire(etat);
        break;
    case smtp::Session::Action::Ecrire: {
        // Kept as a reference, not a copy: GIO reads these bytes until the write ends, so they
        // must belong to the session and stay unchanged until ecriture_terminee.
        const std::string& commande = etat->session.a_ecrire();
        g_output_stream_write_all_async(g_io_stream_get_output_stream(etat->flux()),
                                        commande.data(), commande.size(), G_PRIORITY_DEFAULT,
                                        etat->annulation.get(), apres_ecriture, lier(etat));
        break;
    }
    case smtp::Session::Action::ChiffrerTls:
        chiffrer(etat);
        break;
    // Actions that the probe does not carry out end it with what is known so far. Doing nothing
    // here would leave it idle until the timer fired.
    case smtp::Session::Action::Attendre:
    case smtp::Session::Action::Preparer: // never in the probe: no message, no login
    case smtp::Session::Action::CalculerAuth:
    case smtp::Session::Action::AttendreSecret:
    case smtp::Session::Action::Terminer:
        terminer(etat);
        break;
    }
}

void apres_connexion(GObject* source, GAsyncResult* res, gpointer d) {
    GError* e = nullptr;
    Objet<GSocketConnection> c(g_socket_client_connect_finish(G_SOCKET_CLIENT(source), res, &e));
    Erreur erreur(e);
    auto etat = retrouver<EtatSonde>(d);
    if (!etat) {
        return;
    }
    if (!c) {
        echouer(etat, erreur.get(), "connexion impossible");
        return;
    }
    // Stored before avancer, since flux() falls back on it for the first exchange and chiffrer
    // wraps it in TLS.
    etat->connexion = std::move(c);
    // The policy a send to the same server would follow.
    etat->session.connecte(reglages::relais_local(etat->parametres.hote));
    avancer(etat);
}

// The certificates to trust are read off the main loop: the system's store takes a while.
void charger_autorites(GTask* tache, gpointer, gpointer donnees, GCancellable*) {
    const auto* fichier = static_cast<const std::string*>(donnees);
    GTlsDatabase* base = fichier->empty()
                             ? g_tls_backend_get_default_database(g_tls_backend_get_default())
                             : g_tls_file_database_new(fichier->c_str(), nullptr);
    // Both ways of getting the database yield a reference to release. g_object_unref goes with the
    // result in case nobody collects it.
    g_task_return_pointer(tache, base, base ? g_object_unref : nullptr);
}

void apres_autorites(GObject*, GAsyncResult* res, gpointer d) {
    Objet<GTlsDatabase> base(
        static_cast<GTlsDatabase*>(g_task_propagate_pointer(G_TASK(res), nullptr)));
    auto etat = retrouver<EtatSonde>(d);
    if (!etat) {
        return;
    }
    if (!base) {
        arreter(etat, "Le fichier de certificats «\u00a0" + etat->parametres.fichier_ca +
                          "\u00a0» est illisible.");
        return;
    }
    etat->autorites = std::move(base);
    Objet<GSocketClient> client(g_socket_client_new());
    // The probe connects straight to the server, without the system's proxy settings.
    g_socket_client_set_enable_proxy(client.get(), FALSE);
    g_socket_client_set_timeout(client.get(), kDelaiMs / 1000);
    Objet<GSocketConnectable> adresse(
        g_network_address_new(etat->parametres.hote.c_str(), etat->parametres.port));
    // The client can be released on return: GIO keeps its own reference for the length of the
    // operation.
    g_socket_client_connect_async(client.get(), adresse.get(), etat->annulation.get(),
                                  apres_connexion, lier(etat));
}

} // namespace

Sonde::Sonde(std::shared_ptr<EtatSonde> etat) : etat_(std::move(etat)) {}

// Starts the timer, then the loading of the certificates; apres_autorites connects once they are
// there. Nothing is reported before this returns, as each later step runs from the main loop.
std::unique_ptr<Sonde> Sonde::demarrer(const reglages::Parametres& parametres, Fin fin) {
    auto etat = std::make_shared<EtatSonde>(parametres, std::move(fin));
    etat->minuterie = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kDelaiMs,
        [](gpointer d) -> gboolean {
            if (auto e = regarder<EtatSonde>(d)) {
                // Returning G_SOURCE_REMOVE destroys this source, so its id is forgotten first.
                // The timer does not report by itself: cancelling makes the pending operation
                // fail, and its callback does the reporting.
                e->minuterie = 0;
                e->delai_atteint = true;
                g_cancellable_cancel(e->annulation.get());
            }
            return G_SOURCE_REMOVE;
        },
        lier(etat), lacher_lien<EtatSonde>);
    GTask* tache = g_task_new(nullptr, etat->annulation.get(), apres_autorites, lier(etat));
    // The worker gets its own copy of the path, owned by the task and freed with it.
    g_task_set_task_data(
        tache, std::make_unique<std::string>(parametres.fichier_ca).release(),
        [](gpointer p) { std::unique_ptr<std::string> s(static_cast<std::string*>(p)); });
    g_task_set_return_on_cancel(tache, FALSE);
    g_task_run_in_thread(tache, charger_autorites);
    // Only this function's reference is dropped; the running task holds another.
    g_object_unref(tache);
    // The constructor is private, out of std::make_unique's reach, hence the plain new.
    return std::unique_ptr<Sonde>(new Sonde(std::move(etat)));
}

Sonde::~Sonde() {
    if (etat_) {
        // Clearing fin is what guarantees silence afterwards: a callback under way may still hold
        // the state and reach terminer, which then finds nothing to call.
        etat_->fin = nullptr;
    }
}

} // namespace recherche
