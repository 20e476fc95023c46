// TLS for one send: the TLS backend and the authorities loaded on worker threads ahead of
// need, the TLS connection made there too, then the handshake on the main loop, the
// certificate's faults and the protocol version checked before anything goes over it.
#include "transport/certificat.h"
#include "transport/etat_envoi.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <utility>

namespace transport {

namespace {

// A file of authorities is a few hundred kilobytes at most (the system's whole list is about
// 200): a larger one is not one, and loading it would take seconds and hundreds of megabytes.
constexpr goffset mio = goffset{1024} * 1024;
constexpr goffset autorites_max_mio = 4;

// Records what is wrong with the relay's certificate, and refuses it: there is no exception.
gboolean sur_certificat(GTlsConnection*, GTlsCertificate* certificat, GTlsCertificateFlags defauts,
                        gpointer donnees) {
    auto* etat = static_cast<EtatEnvoi*>(donnees);
    if (etat->session.politique().certificat_facultatif) {
        return TRUE;
    }
    etat->defauts_certificat = GTlsCertificateFlags(etat->defauts_certificat | defauts);
    etat->certificat_presente = transport::presentation_certificat(certificat);
    return FALSE;
}

void sur_poignee_de_main(GObject* source, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<EtatEnvoi> etat = reprendre<EtatEnvoi>(donnees);
    GError* e = nullptr;
    const gboolean reussie = g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), res, &e);
    const Erreur erreur(e);
    if (etat->termine) {
        return;
    }
    etat->minuterie.arreter();
    smtp::Session& session = etat->session;
    const std::string relais = decrire_relais(etat->parametres);
    const char* ancienne =
        reussie ? transport::version_trop_ancienne(
                      g_tls_connection_get_protocol_version(G_TLS_CONNECTION(source)))
                : nullptr;
    if (!reussie && etat->defauts_certificat != 0) {
        session.tls_echec("Certificat du serveur d'envoi " + relais + " refusé : " +
                              transport::defauts_certificat(etat->defauts_certificat,
                                                            etat->parametres.hote,
                                                            etat->parametres.fichier_ca) +
                              "." + etat->certificat_presente,
                          true);
    } else if (!reussie) {
        session.tls_echec("Échec de la négociation TLS avec le serveur d'envoi " + relais + " : " +
                          message_erreur(erreur));
    } else if (ancienne != nullptr) {
        session.tls_echec(std::string("Le serveur d'envoi ") + relais + " n'a négocié que " +
                          ancienne + " : TLS 1.2 au moins est exigé.");
    } else {
        session.tls_etabli();
    }
    poursuivre(etat);
}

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
    const std::shared_ptr<EtatEnvoi> etat = reprendre<EtatEnvoi>(donnees);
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
gboolean preparer_derniere_etape_tls(const std::shared_ptr<EtatEnvoi>& etat) {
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
    const std::string nom = "Le fichier des autorités de confiance «\u00a0" + fichier + "\u00a0»";
    GStatBuf etat{};
    if (g_stat(fichier.c_str(), &etat) == 0 &&
        (!S_ISREG(etat.st_mode) || etat.st_size > autorites_max_mio * mio)) {
        return S_ISREG(etat.st_mode)
                   ? nom + " est bien trop gros pour une liste de certificats (" +
                         std::to_string(etat.st_size / mio) + " Mio, pour " +
                         std::to_string(autorites_max_mio) +
                         " Mio au plus). Vérifiez le réglage «\u00a0ca\u00a0» de relais.conf : il "
                         "doit "
                         "nommer le fichier PEM des autorités du serveur d'envoi."
                   : nom +
                         " n'est pas un fichier ordinaire. Vérifiez le réglage «\u00a0ca\u00a0» de "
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

void sur_chargement(GObject*, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<EtatEnvoi> etat = reprendre<EtatEnvoi>(donnees);
    auto* c = static_cast<Chargement*>(g_task_get_task_data(G_TASK(res)));
    if (etat->termine) {
        return;
    }
    if (!c->erreur.empty()) {
        terminer(etat, {smtp::Issue::RelaisMalConfigure, c->erreur});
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

} // namespace

// Loading the TLS backend and the authorities takes from a few milliseconds (the system's) to
// much more (a large `ca` file): a worker thread does it, and the main loop goes on.
void charger_autorites(const std::shared_ptr<EtatEnvoi>& etat) {
    etat->preparation_tls = PreparationTls::Chargement;
    Objet<GTask> tache(g_task_new(nullptr, nullptr, sur_chargement, garder(etat)));
    confier(tache.get(),
            std::make_unique<Chargement>(Chargement{etat->parametres.fichier_ca, {}, {}}));
    g_task_run_in_thread(tache.get(), charger_en_fond);
}

namespace {

// TLS is readied ahead of need, below the priority of input and redraws: the authorities are
// loaded, then, once the relay is reached, the TLS connection is made, each on a worker thread.
gboolean sur_tls_pret(gpointer donnees) {
    const std::shared_ptr<EtatEnvoi> etat = static_cast<EtatEnvoi*>(donnees)->shared_from_this();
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

} // namespace

void preparer_tls(const std::shared_ptr<EtatEnvoi>& etat) {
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
void chiffrer(const std::shared_ptr<EtatEnvoi>& etat) {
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

} // namespace transport
