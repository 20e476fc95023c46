// The lookup of an address's sending server, step by step on the main loop: the provider
// table, the domain's DNS SRV records, then its autoconfig file over HTTPS, each bounded in
// time and cancellable.
#include "recherche/relais.h"
#include "recherche/https.h"
#include "recherche/lecture.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstring>

#include "outils/glib_ptr.h"
#include "outils/texte.h"

namespace recherche {

namespace {

constexpr int kRedirectionsMax = 3;
constexpr gsize kMorceau = gsize{16} * 1024;

} // namespace

enum class Pas { Debut, Table, SrvTls, SrvStartTls, AutoconfigSousDomaine, AutoconfigDomaine, Fin };

struct Recherche::EtatRecherche {
    std::string adresse;
    std::string domaine; // as DNS takes it
    Options options;
    Fin fin;
    Trouvaille resultat;
    Pas pas = Pas::Debut;
    bool annulee = false;
    bool delai_atteint = false;
    guint attente = 0;              // the idle source that starts the work
    guint minuterie = 0;            // the bound on the current network step
    Objet<GCancellable> annulation; // the current network step's
    Objet<SoupSession> session;
    Objet<SoupMessage> message;
    Objet<GInputStream> flux;
    std::string lieu; // the place being tried
    std::string corps;
    int redirections = 0;
    fournisseurs::Table table; // the provider tables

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
            minuterie = 0;
        }
    }
};

namespace {

using EtatRecherche = Recherche::EtatRecherche;

void avancer(const std::shared_ptr<EtatRecherche>& etat);

void terminer(const std::shared_ptr<EtatRecherche>& etat) {
    etat->arreter_minuterie();
    etat->pas = Pas::Fin;
    etat->resultat.annulee = etat->annulee;
    if (etat->annulee) {
        etat->resultat.reglages.reset();
    }
    Recherche::Fin fin = std::move(etat->fin);
    etat->fin = nullptr;
    if (fin) {
        fin(etat->resultat);
    }
}

void ecarter(const std::shared_ptr<EtatRecherche>& etat, Ecart ecart, const std::string& detail) {
    etat->resultat.ecartes.push_back(Essai{etat->lieu, ecart, detail});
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
    etat->arreter_minuterie();
    etat->delai_atteint = false;
    etat->annulation.reset(g_cancellable_new());
    etat->minuterie = g_timeout_add_full(
        G_PRIORITY_DEFAULT, etat->options.delai_ms,
        [](gpointer donnees) -> gboolean {
            if (auto e = regarder<EtatRecherche>(donnees)) {
                e->minuterie = 0;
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
        ecarter(etat, Ecart::Erreur, e->message);
    }
}

// --- DNS ---

// Whether an SRV target is outside the address's domain (that domain, or a name under it)
// and not one of the servers of that domain's provider.
bool hors_du_domaine(const EtatRecherche& etat, const std::string& cible) {
    const std::string hote = outils::nom_dns(cible);
    const std::string domaine = outils::nom_dns(etat.domaine);
    const std::string sous = "." + domaine;
    if (hote == domaine ||
        (hote.size() > sous.size() && hote.compare(hote.size() - sous.size(), sous.size(), sous) == 0)) {
        return false;
    }
    const auto f = etat.table.du_domaine(domaine_de(etat.adresse));
    return !(f && f->est_serveur(hote));
}

void apres_srv(GObject* source, GAsyncResult* res, gpointer donnees) {
    GError* e = nullptr;
    GList* cibles = g_resolver_lookup_service_finish(G_RESOLVER(source), res, &e);
    Erreur erreur(e);
    auto etat = retrouver<EtatRecherche>(donnees);
    if (!etat) {
        g_resolver_free_targets(cibles);
        return;
    }
    etat->arreter_minuterie();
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
    r.hote = minuscules(g_srv_target_get_hostname(cible));
    r.port = g_srv_target_get_port(cible);
    g_resolver_free_targets(cibles);
    // A target "." says the service is not offered.
    if (r.hote.empty() || !hote_valide(r.hote) || r.port == 0) {
        ecarter(etat, Ecart::Absent, "le domaine dit ne pas offrir ce service");
        return;
    }
    r.securite = etat->pas == Pas::SrvTls ? reglages::Securite::Tls : reglages::Securite::StartTls;
    r.utilisateur = etat->adresse;
    r.authentification.mot_de_passe = true;
    r.origine = "le DNS du domaine (" + etat->lieu + ")";
    r.hors_domaine = hors_du_domaine(*etat, r.hote);
    trouver(etat, std::move(r));
}

void chercher_srv(const std::shared_ptr<EtatRecherche>& etat, const char* service) {
    etat->lieu = std::string("_") + service + "._tcp." + etat->domaine;
    GCancellable* annulation = commencer_etape(etat);
    Objet<GResolver> resolveur(g_resolver_get_default());
    g_resolver_lookup_service_async(resolveur.get(), service, "tcp", etat->domaine.c_str(),
                                    annulation, apres_srv, lier(etat));
}

// --- autoconfig ---

void ouvrir(const std::shared_ptr<EtatRecherche>& etat, const std::string& url);

void apres_autoconfig(const std::shared_ptr<EtatRecherche>& etat) {
    ReglagesTrouves r;
    Ecart ecart = Ecart::XmlInvalide;
    std::string raison;
    if (!lire_autoconfig(etat->corps, etat->adresse, r, ecart, raison)) {
        ecarter(etat, ecart, raison);
        return;
    }
    r.origine = "le fichier de configuration publié par le domaine (" + etat->lieu + ")";
    trouver(etat, std::move(r));
}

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
    etat->corps.append(octets, taille);
    g_bytes_unref(brut);
    if (etat->corps.size() > etat->options.taille_max) {
        etat->arreter_minuterie();
        ecarter(etat, Ecart::TropVolumineux,
                "fichier de plus de " + std::to_string(etat->options.taille_max / 1024) + " Kio");
        return;
    }
    if (taille == 0) {
        etat->arreter_minuterie();
        apres_autoconfig(etat);
        return;
    }
    g_input_stream_read_bytes_async(etat->flux.get(), kMorceau, G_PRIORITY_DEFAULT,
                                    etat->annulation.get(), apres_lecture, lier(etat));
}

bool redirection(guint statut) {
    return statut == 301 || statut == 302 || statut == 303 || statut == 307 || statut == 308;
}

void apres_envoi(GObject* source, GAsyncResult* res, gpointer donnees) {
    GError* e = nullptr;
    Objet<GInputStream> flux(soup_session_send_finish(SOUP_SESSION(source), res, &e));
    Erreur erreur(e);
    auto etat = retrouver<EtatRecherche>(donnees);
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
        if (suite.empty() || ++etat->redirections > kRedirectionsMax) {
            etat->arreter_minuterie();
            ecarter(etat, suite.empty() ? Ecart::PasHttps : Ecart::Erreur,
                    suite.empty() ? raison : "trop de redirections");
            return;
        }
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
    if (annonce > static_cast<goffset>(etat->options.taille_max)) {
        etat->arreter_minuterie();
        ecarter(etat, Ecart::TropVolumineux,
                "fichier de plus de " + std::to_string(etat->options.taille_max / 1024) + " Kio");
        return;
    }
    etat->flux = std::move(flux);
    etat->corps.clear();
    g_input_stream_read_bytes_async(etat->flux.get(), kMorceau, G_PRIORITY_DEFAULT,
                                    etat->annulation.get(), apres_lecture, lier(etat));
}

void ouvrir(const std::shared_ptr<EtatRecherche>& etat, const std::string& url) {
    std::string raison;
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
    etat->redirections = 0;
    if (!etat->session) {
        etat->session = recherche::nouvelle_session();
    }
    commencer_etape(etat);
    ouvrir(etat, url);
}

// --- the table ---

void chercher_table(const std::shared_ptr<EtatRecherche>& etat) {
    etat->lieu = "la table des fournisseurs connus";
    etat->table = etat->options.fichiers_fournisseurs.empty()
                      ? fournisseurs::table()
                      : fournisseurs::Table::lire(etat->options.fichiers_fournisseurs);
    const auto f = etat->table.de_l_adresse(etat->adresse);
    if (!f) {
        ecarter(etat, Ecart::Absent, "domaine inconnu");
        return;
    }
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
    case Pas::Fin:
        terminer(etat);
        break;
    }
}

gboolean partir(gpointer donnees) {
    auto etat = regarder<EtatRecherche>(donnees);
    if (etat) {
        etat->attente = 0;
        if (etat->domaine.empty()) {
            etat->lieu = etat->adresse;
            etat->resultat.ecartes.push_back(
                Essai{etat->adresse, Ecart::Erreur,
                      citer(etat->adresse) +
                          " n'est pas une adresse e-mail : il y faut un nom de domaine après "
                          "« @ »."});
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
    Chaine propre(g_strstrip(g_strdup(adresse.c_str())));
    etat->adresse = propre.get();
    etat->domaine = domaine_ascii(domaine_de(etat->adresse));
    etat->options = std::move(options);
    etat->fin = std::move(fin);
    etat->attente =
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, partir, lier(etat), lacher_lien<EtatRecherche>);
    return std::unique_ptr<Recherche>(new Recherche(std::move(etat)));
}

void Recherche::annuler() {
    if (!etat_ || etat_->pas == Pas::Fin) {
        return;
    }
    etat_->annulee = true;
    if (etat_->annulation) {
        g_cancellable_cancel(etat_->annulation.get());
    }
}

Recherche::~Recherche() {
    if (etat_) {
        etat_->fin = nullptr;
    }
}

} // namespace recherche
