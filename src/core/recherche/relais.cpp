// The lookup of an address's sending server, step by step on the main loop: the provider
// table, the domain's DNS SRV records, then its autoconfig file over HTTPS, each bounded in
// time and cancellable.
#include "recherche/relais.h"
#include "recherche/https.h"
#include "recherche/lecture.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstring>

#include "outils/affichage.h"
#include "outils/glib_ptr.h"
#include "outils/texte.h"

namespace recherche {

namespace {

// Runs one lookup as a chain of asynchronous steps on the main loop, from the idle callback
// partir() to terminer(), which calls the caller's function. avancer() sets the next step and
// starts it; a step ends either in trouver(), which finishes the lookup, or in ecarter(), which
// records why the place failed and calls avancer() again. The steps share one EtatRecherche, and
// callbacks must check that it still exists before they touch it. Only the parse of the autoconfig
// file runs on another thread, on data of its own.
constexpr int kRedirectionsMax = 3;
// The size of one read. The body is measured after each one, so it can pass the limit by at most
// one such piece before it is refused.
constexpr gsize kMorceau = gsize{16} * 1024;

} // namespace

// The values stand in the order of the attempts. The current one tells avancer() what comes next
// and apres_srv() which of the two services has answered.
enum class Pas { Debut, Table, SrvTls, SrvStartTls, AutoconfigSousDomaine, AutoconfigDomaine, Fin };

struct Recherche::EtatRecherche {
    std::string adresse;
    std::string domaine; // as DNS takes it
    Options options;
    // Called at most once: terminer() takes it out before the call, and the handle's destructor
    // clears it.
    Fin fin;
    Trouvaille resultat;
    Pas pas = Pas::Debut;
    bool annulee = false;
    // A time-out and annuler() cancel the same object and give the same error; these two flags
    // tell them apart. This one concerns the current step alone, `annulee` the whole lookup.
    bool delai_atteint = false;
    guint attente = 0;              // the idle source that starts the work
    guint minuterie = 0;            // the bound on the current network step
    Objet<GCancellable> annulation; // the current network step's
    Objet<SoupSession> session;
    Objet<SoupMessage> message;
    Objet<GInputStream> flux;
    std::string lieu; // the place being tried
    // The host that answered, when a redirect led away from the place's own host; "" else.
    std::string hote_reponse;
    std::string corps;
    // Counted for one autoconfig address; chercher_autoconfig() starts again from 0.
    int redirections = 0;
    // Empty until chercher_table() fills it. trouver() and hors_du_domaine() read it, which is one
    // reason why the table is the first step.
    fournisseurs::Table table; // the provider tables

    // Stops what is still under way: the sources are removed, and a pending DNS or HTTPS operation
    // is cancelled. Its callback still runs, but finds no state and only frees its result.
    ~EtatRecherche() {
        if (attente != 0) {
            g_source_remove(attente);
        }
        arreter_minuterie();
        if (annulation) {
            g_cancellable_cancel(annulation.get());
        }
        if (session) {
            soup_session_abort(session.get());
        }
    }
    void arreter_minuterie() {
        if (minuterie != 0) {
            g_source_remove(minuterie);
            // Back to 0 so that a second call does nothing: GLib complains when asked to remove a
            // source that is gone.
            minuterie = 0;
        }
    }
};

namespace {

using EtatRecherche = Recherche::EtatRecherche;

void avancer(const std::shared_ptr<EtatRecherche>& etat);

void terminer(const std::shared_ptr<EtatRecherche>& etat) {
    etat->arreter_minuterie();
    // Set before the caller's function runs, so that a call to annuler() from inside it has no
    // effect.
    etat->pas = Pas::Fin;
    etat->resultat.annulee = etat->annulee;
    if (etat->annulee) {
        // Settings may have been found just before the interruption was seen; they are not handed
        // over.
        etat->resultat.reglages.reset();
    }
    // Moved to a local first: the function may destroy the handle, whose destructor clears the
    // member, and it must not be destroyed while it runs. The state itself is held by the callback
    // that led here.
    Recherche::Fin fin = std::move(etat->fin);
    etat->fin = nullptr;
    if (fin) {
        fin(etat->resultat);
    }
}

// Every reason shown comes here: GLib's, GnuTLS's and the servers' texts quote what the domain
// sent (a name, a file), so it is filtered once, here, as all outside text is; after a
// redirect to another host, the host that answered is named.
void ecarter(const std::shared_ptr<EtatRecherche>& etat, Ecart ecart, const std::string& detail) {
    std::string texte = outils::texte_affichable(detail, 300);
    if (!etat->hote_reponse.empty())
        texte += " (réponse de " + outils::texte_affichable(etat->hote_reponse, 100) + ")";
    etat->resultat.ecartes.push_back(
        Essai{outils::texte_affichable(etat->lieu, 200), ecart, texte});
    // The next step starts inside this call, and may even end the lookup, so callers return
    // straight after ecarter() without touching the state.
    avancer(etat);
}

void trouver(const std::shared_ptr<EtatRecherche>& etat, ReglagesTrouves r) {
    // A server of a provider that takes OAuth 2.0 (a domain it hosts): its sign-in too.
    const auto f = etat->table.du_serveur(r.hote);
    if (r.fournisseur_oauth.empty() && f && f->authentification.oauth2) {
        r.fournisseur_oauth = f->nom;
        r.authentification.oauth2 = true;
    }
    etat->resultat.reglages = std::move(r);
    terminer(etat);
}

// A new cancellable and the time bound for one network step.
GCancellable* commencer_etape(const std::shared_ptr<EtatRecherche>& etat) {
    // Every network step gets a fresh cancellable, since one that a time-out has cancelled would
    // make the next operation fail at once. The bound covers the step as a whole: redirects and
    // body reads do not start it again.
    etat->arreter_minuterie();
    etat->delai_atteint = false;
    etat->annulation.reset(g_cancellable_new());
    etat->minuterie = g_timeout_add_full(
        G_PRIORITY_DEFAULT, etat->options.delai_ms,
        [](gpointer donnees) -> gboolean {
            if (auto e = regarder<EtatRecherche>(donnees)) {
                // The source goes away with G_SOURCE_REMOVE below, so its number must not be
                // removed a second time.
                e->minuterie = 0;
                // Set before the cancellation, so that classer_erreur() reports a time-out and not
                // a bare cancelled operation.
                e->delai_atteint = true;
                g_cancellable_cancel(e->annulation.get());
            }
            return G_SOURCE_REMOVE;
        },
        lier(etat), lacher_lien<EtatRecherche>);
    return etat->annulation.get();
}

// Whether the failed step must end the lookup (it was interrupted).
bool interrompue(const std::shared_ptr<EtatRecherche>& etat) {
    if (etat->annulee) {
        terminer(etat);
        return true;
    }
    return false;
}

void classer_erreur(const std::shared_ptr<EtatRecherche>& etat, const GError* e) {
    // Tested first because the error received after a time-out is only that of a cancelled
    // operation. The delay is rounded up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2
    // s.
    if (etat->delai_atteint) {
        ecarter(etat, Ecart::DelaiDepasse,
                "pas de réponse complète en " +
                    std::to_string((etat->options.delai_ms + 999) / 1000) + " s");
    } else if (e->domain == G_TLS_ERROR && e->code == G_TLS_ERROR_BAD_CERTIFICATE) {
        ecarter(etat, Ecart::CertificatRefuse,
                std::string("certificat du serveur refusé (") + e->message + ")");
    } else if (e->domain == G_TLS_ERROR) {
        // A server answering in plain HTTP on the HTTPS port ends up here.
        ecarter(etat, Ecart::PasHttps,
                std::string("pas de connexion HTTPS avec le serveur (") + e->message + ")");
    } else if (e->domain == G_RESOLVER_ERROR && e->code == G_RESOLVER_ERROR_NOT_FOUND) {
        ecarter(etat, Ecart::Absent, "introuvable");
    } else if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_TIMED_OUT) {
        ecarter(etat, Ecart::DelaiDepasse, "délai dépassé");
    } else {
        // Whatever is left is told in the library's own words, which ecarter() filters.
        ecarter(etat, Ecart::Erreur, e->message);
    }
}

// --- DNS ---

// Whether an SRV target is outside the address's domain (that domain, or a name under it)
// and not one of the servers of that domain's provider.
bool hors_du_domaine(const EtatRecherche& etat, const std::string& cible) {
    const std::string hote = outils::nom_dns(cible);
    const std::string domaine = outils::nom_dns(etat.domaine);
    // The leading dot matters: for example.org, "smtp.example.org" ends in ".example.org" and is
    // inside, while "badexample.org" is not.
    const std::string sous = "." + domaine;
    if (hote == domaine || (hote.size() > sous.size() &&
                            hote.compare(hote.size() - sous.size(), sous.size(), sous) == 0)) {
        return false;
    }
    // A domain known to the table may name its provider's servers, which are under another domain,
    // without being reported as outside.
    const auto f = etat.table.du_domaine(domaine_de(etat.adresse));
    return !(f && f->est_serveur(hote));
}

void apres_srv(GObject* source, GAsyncResult* res, gpointer donnees) {
    GError* e = nullptr;
    GList* cibles = g_resolver_lookup_service_finish(G_RESOLVER(source), res, &e);
    Erreur erreur(e);
    // Looked up after the finish call, which has to run in any case: it yields the target list
    // that must be freed even when the lookup is gone.
    auto etat = retrouver<EtatRecherche>(donnees);
    if (!etat) {
        g_resolver_free_targets(cibles);
        return;
    }
    etat->arreter_minuterie();
    // Comes before the error test, since an interrupted request also arrives as an error and would
    // otherwise be recorded as a failed place.
    if (interrompue(etat)) {
        g_resolver_free_targets(cibles);
        return;
    }
    if (!cibles) {
        classer_erreur(etat, erreur.get());
        return;
    }
    // Sorted by priority and weight: the first is the one to use.
    auto* cible = static_cast<GSrvTarget*>(cibles->data);
    ReglagesTrouves r;
    r.source = Source::Srv;
    // Host and port are copied out here because the target belongs to the list freed just below.
    r.hote = minuscules(g_srv_target_get_hostname(cible));
    r.port = g_srv_target_get_port(cible);
    g_resolver_free_targets(cibles);
    // A target "." says the service is not offered; any other that is not a host name is a
    // faulty record, told as such.
    if (r.hote.empty() || r.hote == ".") {
        ecarter(etat, Ecart::Absent, "le domaine dit ne pas offrir ce service");
        return;
    }
    // 253 characters is the longest name DNS allows. Port 0 cannot be connected to, so the record
    // is refused rather than given a default.
    if (r.hote.size() > 253 || !hote_valide(r.hote) || r.port == 0) {
        ecarter(etat, Ecart::Erreur,
                r.port == 0 ? "l'enregistrement du domaine donne le port 0"
                            : "l'enregistrement du domaine désigne un serveur au nom invalide (" +
                                  outils::texte_affichable(r.hote, 60) + ")");
        return;
    }
    // `pas` still names the step that sent this query, so the security follows from the service
    // asked for, not from the port in the record.
    r.securite = etat->pas == Pas::SrvTls ? reglages::Securite::Tls : reglages::Securite::StartTls;
    r.utilisateur = etat->adresse;
    r.authentification.mot_de_passe = true;
    r.origine = "le DNS du domaine (" + etat->lieu + ")";
    // Only marks the result: the settings are still returned, and phrase_resultat() then gives a
    // warning in place of the usual sentence.
    r.hors_domaine = hors_du_domaine(*etat, r.hote);
    trouver(etat, std::move(r));
}

void chercher_srv(const std::shared_ptr<EtatRecherche>& etat, const char* service) {
    // For people to read, for example "_submission._tcp.example.org". The resolver builds the same
    // name itself from the bare service, protocol and domain given below.
    etat->lieu = std::string("_") + service + "._tcp." + etat->domaine;
    GCancellable* annulation = commencer_etape(etat);
    Objet<GResolver> resolveur(g_resolver_get_default());
    g_resolver_lookup_service_async(resolveur.get(), service, "tcp", etat->domaine.c_str(),
                                    annulation, apres_srv, lier(etat));
}

// --- autoconfig ---

void ouvrir(const std::shared_ptr<EtatRecherche>& etat, const std::string& url);

// A file the domain's author wrote, up to the bound in size, may take GMarkup tens of ms: it
// is read on a worker thread, which touches nothing but its copy.
struct Analyse {
    // Keeps the state alive during the parse even if the handle is destroyed meanwhile; the worker
    // does not touch it.
    std::shared_ptr<EtatRecherche> etat;
    std::string xml, adresse;
    ReglagesTrouves r;
    Ecart ecart = Ecart::XmlInvalide;
    std::string raison;
    bool lu = false;
};

void apres_analyse(const std::shared_ptr<EtatRecherche>& etat, Analyse& a);

// Hands the complete body to a worker thread and returns. The first function given to the task
// runs back on the main loop and goes on with apres_analyse(); the callers have stopped the timer,
// so the parse is not under the step's time bound.
void apres_autoconfig(const std::shared_ptr<EtatRecherche>& etat) {
    auto a = std::make_unique<Analyse>();
    a->etat = etat;
    a->xml = std::move(etat->corps);
    // A moved-from string has no guaranteed content, so it is emptied for the next address.
    etat->corps.clear();
    a->adresse = etat->adresse;
    GTask* tache = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult* res, gpointer) {
            auto* analyse = static_cast<Analyse*>(g_task_get_task_data(G_TASK(res)));
            // Let go of here, on the main loop: the lookup's state never ends on the worker.
            const std::shared_ptr<EtatRecherche> e = std::move(analyse->etat);
            // The parse is not cancelled, so a call to annuler() made while it runs takes effect
            // here.
            if (!interrompue(e))
                apres_analyse(e, *analyse);
        },
        nullptr);
    // From here the task owns the Analyse and deletes it through this function.
    g_task_set_task_data(tache, a.release(), [](gpointer d) {
        std::unique_ptr<Analyse> fini(static_cast<Analyse*>(d));
    });
    g_task_run_in_thread(tache, [](GTask* t, gpointer, gpointer d, GCancellable*) {
        auto* analyse = static_cast<Analyse*>(d);
        analyse->lu = lire_autoconfig(analyse->xml, analyse->adresse, analyse->r, analyse->ecart,
                                      analyse->raison);
        // The boolean only signals the end; success, settings and reason travel in the Analyse.
        g_task_return_boolean(t, TRUE);
    });
    // The running task holds its own reference until its callback is done, so ours can go now.
    g_object_unref(tache);
}

void apres_analyse(const std::shared_ptr<EtatRecherche>& etat, Analyse& a) {
    if (!a.lu) {
        ecarter(etat, a.ecart, a.raison);
        return;
    }
    ReglagesTrouves r = std::move(a.r);
    r.origine = "le fichier de configuration publié par le domaine (" +
                outils::texte_affichable(etat->lieu, 200) +
                (etat->hote_reponse.empty()
                     ? std::string(")")
                     : ", renvoyé vers " + outils::texte_affichable(etat->hote_reponse, 100) +
                           " qui l'a servi)");
    trouver(etat, std::move(r));
}

// Takes one piece of the body, then asks for the next with itself as the callback, until an empty
// piece, an error or the size limit ends the loop.
void apres_lecture(GObject* source, GAsyncResult* res, gpointer donnees) {
    GError* e = nullptr;
    GBytes* brut = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), res, &e);
    Erreur erreur(e);
    auto etat = retrouver<EtatRecherche>(donnees);
    if (!etat) {
        if (brut) {
            g_bytes_unref(brut);
        }
        return;
    }
    if (interrompue(etat)) {
        if (brut) {
            g_bytes_unref(brut);
        }
        return;
    }
    if (!brut) {
        etat->arreter_minuterie();
        classer_erreur(etat, erreur.get());
        return;
    }
    gsize taille = 0;
    const auto* octets = static_cast<const char*>(g_bytes_get_data(brut, &taille));
    // Copied into the state before the bytes are released just below.
    etat->corps.append(octets, taille);
    g_bytes_unref(brut);
    if (etat->corps.size() > etat->options.taille_max) {
        etat->arreter_minuterie();
        ecarter(etat, Ecart::TropVolumineux,
                "fichier de plus de " + std::to_string(etat->options.taille_max / 1024) + " Kio");
        return;
    }
    // An empty read is the end of the stream: the body is complete and can be parsed.
    if (taille == 0) {
        etat->arreter_minuterie();
        apres_autoconfig(etat);
        return;
    }
    g_input_stream_read_bytes_async(etat->flux.get(), kMorceau, G_PRIORITY_DEFAULT,
                                    etat->annulation.get(), apres_lecture, lier(etat));
}

// The host of an https:// address, "" when it has none.
std::string hote_de(const std::string& url) {
    GUri* u = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    std::string hote = u && g_uri_get_host(u) ? g_uri_get_host(u) : "";
    if (u)
        g_uri_unref(u);
    return hote;
}

bool redirection(guint statut) {
    // Other 3xx codes, such as 300 or 304, are not followed and end up as an ordinary HTTP
    // failure.
    return statut == 301 || statut == 302 || statut == 303 || statut == 307 || statut == 308;
}

void apres_envoi(GObject* source, GAsyncResult* res, gpointer donnees) {
    GError* e = nullptr;
    Objet<GInputStream> flux(soup_session_send_finish(SOUP_SESSION(source), res, &e));
    Erreur erreur(e);
    auto etat = retrouver<EtatRecherche>(donnees);
    // Stream and error free themselves here, so nothing needs releasing by hand.
    if (!etat || interrompue(etat)) {
        return;
    }
    if (!flux) {
        etat->arreter_minuterie();
        classer_erreur(etat, erreur.get());
        return;
    }
    const guint statut = soup_message_get_status(etat->message.get());
    if (redirection(statut)) {
        std::string raison;
        const std::string suite = recherche::suivre_redirection(etat->message.get(), raison);
        // The count goes up only when there is an address to follow. With a limit of 3, the first
        // three redirects pass and the fourth makes it 4, which is refused.
        if (suite.empty() || ++etat->redirections > kRedirectionsMax) {
            etat->arreter_minuterie();
            ecarter(etat, suite.empty() ? Ecart::PasHttps : Ecart::Erreur,
                    suite.empty() ? raison : "trop de redirections");
            return;
        }
        // Another host answers for the domain from now on: named in what is shown.
        const std::string h_avant = hote_de(etat->lieu);
        const std::string h_apres = hote_de(suite);
        // Compared with the host first asked, not with the previous hop, so a chain that comes
        // back to that host clears the name.
        etat->hote_reponse =
            g_ascii_strcasecmp(h_avant.c_str(), h_apres.c_str()) != 0 ? h_apres : std::string();
        // Goes on under the same timer and cancellable: a long chain of redirects gets no extra
        // time.
        ouvrir(etat, suite);
        return;
    }
    if (statut != SOUP_STATUS_OK) {
        etat->arreter_minuterie();
        ecarter(etat, statut == 404 || statut == 410 ? Ecart::Absent : Ecart::Erreur,
                "réponse HTTP " + std::to_string(statut));
        return;
    }
    const goffset annonce = soup_message_headers_get_content_length(
        soup_message_get_response_headers(etat->message.get()));
    // Refuses early on the length the server announces. It may announce none, which reads as 0, so
    // apres_lecture() also measures what really arrives.
    if (annonce > static_cast<goffset>(etat->options.taille_max)) {
        etat->arreter_minuterie();
        ecarter(etat, Ecart::TropVolumineux,
                "fichier de plus de " + std::to_string(etat->options.taille_max / 1024) + " Kio");
        return;
    }
    // Kept in the state because the stream must last from one read to the next.
    etat->flux = std::move(flux);
    etat->corps.clear();
    g_input_stream_read_bytes_async(etat->flux.get(), kMorceau, G_PRIORITY_DEFAULT,
                                    etat->annulation.get(), apres_lecture, lier(etat));
}

void ouvrir(const std::shared_ptr<EtatRecherche>& etat, const std::string& url) {
    std::string raison;
    // Stored, not local: apres_envoi() reads the status and headers from it once the reply is
    // there.
    etat->message = recherche::requete(url, raison);
    if (!etat->message) {
        etat->arreter_minuterie();
        ecarter(etat, Ecart::PasHttps, raison);
        return;
    }
    soup_session_send_async(etat->session.get(), etat->message.get(), G_PRIORITY_DEFAULT,
                            etat->annulation.get(), apres_envoi, lier(etat));
}

void chercher_autoconfig(const std::shared_ptr<EtatRecherche>& etat, const std::string& url) {
    etat->lieu = url;
    etat->hote_reponse.clear();
    etat->redirections = 0;
    // Created at the first autoconfig address and used again for the second.
    if (!etat->session) {
        etat->session = recherche::nouvelle_session();
    }
    commencer_etape(etat);
    ouvrir(etat, url);
}

// --- the table ---

void chercher_table(const std::shared_ptr<EtatRecherche>& etat) {
    etat->lieu = "la table des fournisseurs connus";
    // Done before the address is looked up and kept for the later steps, which need the table even
    // when it does not know this domain.
    etat->table = etat->options.fichiers_fournisseurs.empty()
                      ? fournisseurs::table()
                      : fournisseurs::Table::lire(etat->options.fichiers_fournisseurs);
    const auto f = etat->table.de_l_adresse(etat->adresse);
    if (!f) {
        ecarter(etat, Ecart::Absent, "domaine inconnu");
        return;
    }
    // A server without encryption is accepted only on this machine; a remote one is recorded as
    // refused and the search goes on with DNS.
    if (f->securite == reglages::Securite::Aucune && !reglages::relais_local(f->hote)) {
        ecarter(etat, Ecart::SansChiffrement,
                f->nom + " n'y a qu'un serveur d'envoi sans chiffrement");
        return;
    }
    ReglagesTrouves r;
    r.source = Source::Fournisseurs;
    r.origine = "la table des fournisseurs connus (" + f->nom + ")";
    r.hote = f->hote;
    r.port = f->port;
    r.securite = f->securite;
    r.utilisateur = f->identifiant_partie_locale ? partie_locale(etat->adresse) : etat->adresse;
    r.authentification = f->authentification;
    if (f->authentification.oauth2) {
        r.fournisseur_oauth = f->nom;
    }
    trouver(etat, std::move(r));
}

// The one place that chooses the next step. `pas` is changed before the step starts, since a step
// can fail at once and come back here through ecarter(); otherwise the same step would run again.
void avancer(const std::shared_ptr<EtatRecherche>& etat) {
    if (interrompue(etat)) {
        return;
    }
    switch (etat->pas) {
    case Pas::Debut:
        etat->pas = Pas::Table;
        chercher_table(etat);
        break;
    case Pas::Table:
        etat->pas = Pas::SrvTls;
        chercher_srv(etat, "submissions");
        break;
    case Pas::SrvTls:
        etat->pas = Pas::SrvStartTls;
        chercher_srv(etat, "submission");
        break;
    case Pas::SrvStartTls:
        etat->pas = Pas::AutoconfigSousDomaine;
        chercher_autoconfig(etat, "https://autoconfig." + etat->domaine + "/mail/config-v1.1.xml");
        break;
    case Pas::AutoconfigSousDomaine:
        etat->pas = Pas::AutoconfigDomaine;
        chercher_autoconfig(etat, "https://" + etat->domaine +
                                      "/.well-known/autoconfig/mail/config-v1.1.xml");
        break;
    case Pas::AutoconfigDomaine:
    // The last place has failed: the lookup ends without settings, and the list of recorded
    // reasons is the result.
    case Pas::Fin:
        terminer(etat);
        break;
    }
}

gboolean partir(gpointer donnees) {
    auto etat = regarder<EtatRecherche>(donnees);
    if (etat) {
        // This source is removed on return, so the destructor must not try to remove it.
        etat->attente = 0;
        if (etat->domaine.empty()) {
            etat->lieu = etat->adresse;
            // Recorded directly, because ecarter() would go on to the next step, and without a
            // domain there is nothing to search.
            etat->resultat.ecartes.push_back(
                Essai{etat->adresse, Ecart::Erreur,
                      citer(etat->adresse) +
                          " n'est pas une adresse e-mail : il y faut un nom de domaine après "
                          "«\u00a0@\u00a0»."});
            terminer(etat);
        } else {
            avancer(etat);
        }
    }
    return G_SOURCE_REMOVE;
}

} // namespace

Recherche::Recherche(std::shared_ptr<EtatRecherche> etat) : etat_(std::move(etat)) {}

std::unique_ptr<Recherche> Recherche::demarrer(const std::string& adresse, Fin fin,
                                               Options options) {
    auto etat = std::make_shared<EtatRecherche>();
    // g_strstrip() works in place, hence the copy, which `propre` then frees.
    Chaine propre(g_strstrip(g_strdup(adresse.c_str())));
    etat->adresse = propre.get();
    etat->domaine = domaine_ascii(domaine_de(etat->adresse));
    etat->options = std::move(options);
    etat->fin = std::move(fin);
    // The work waits for the main loop, so `fin` cannot be called before the caller has received
    // its handle. An address without a valid domain is reported the same way, from partir().
    etat->attente =
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, partir, lier(etat), lacher_lien<EtatRecherche>);
    return std::unique_ptr<Recherche>(new Recherche(std::move(etat)));
}

void Recherche::annuler() {
    if (!etat_ || etat_->pas == Pas::Fin) {
        return;
    }
    // Only asks for the end: the pending callback, or the next call to avancer(), sees the flag
    // and reports an interrupted result through `fin`. Before the first network step there is no
    // cancellable and the flag is enough.
    etat_->annulee = true;
    if (etat_->annulation) {
        g_cancellable_cancel(etat_->annulation.get());
    }
}

Recherche::~Recherche() {
    if (etat_) {
        // The state may outlive the handle for a while, held by a running callback or by a parse
        // on the worker. Without this it could still report to a caller that has let go.
        etat_->fin = nullptr;
    }
}

} // namespace recherche
