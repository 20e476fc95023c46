// The sign-in through the system browser: a loopback listener on 127.0.0.1 that takes one
// answer for its own address with the matching state, then the code exchanged with PKCE.
#include "oauth/client.h"
#include "oauth/echange.h"

#include <cerrno>
#include <utility>

namespace oauth {

// The state of one browser sign-in, from the open port to the exchange of the code. The server's
// handler reaches it through a raw pointer, which stays good because the server belongs to this
// object and is disconnected in its destructor.
struct Connexion::EtatConnexion : Deroulement {
    Objet<SoupServer> serveur;
    guint16 port = 0;
    std::string redirection, url, etat;
    std::string verificateur;
    bool repondu = false;

    ~EtatConnexion() override {
        // Must run here, while `serveur` still exists: by the time the base destructor runs, this
        // class's members are gone and its override is no longer reached.
        EtatConnexion::arreter();
        Secret::effacer_chaine(verificateur);
    }

    // The port is closed at once; the answer being written to the browser still goes out.
    void fermer_port() {
        // The list is the caller's to free but the sockets in it stay the server's, so they are
        // closed here without being unreferenced.
        GSList* ecoutes = serveur ? soup_server_get_listeners(serveur.get()) : nullptr;
        for (GSList* l = ecoutes; l != nullptr; l = l->next) {
            g_socket_close(G_SOCKET(l->data), nullptr);
        }
        g_slist_free(ecoutes);
    }

    void arreter() override {
        Deroulement::arreter();
        if (serveur) {
            soup_server_disconnect(serveur.get()); // the connections too
        }
    }

    // `texte` goes into the HTML unescaped: pass fixed sentences only, as recevoir() does, and
    // nothing taken from the request.
    static void page(SoupServerMessage* msg, guint statut, const char* texte) {
        const std::string html = std::string("<!DOCTYPE html><html lang=\"fr\"><head><meta "
                                             "charset=\"utf-8\"><title>clientmail</title></head>"
                                             "<body><p>") +
                                 texte + "</p></body></html>";
        soup_server_message_set_status(msg, statut, nullptr);
        // The copy is needed because `html` goes away on return, before libsoup has written the
        // answer.
        soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_COPY,
                                         html.data(), html.size());
    }

    bool de_cette_machine(SoupServerMessage* msg) const {
        GSocketAddress* a = soup_server_message_get_remote_address(msg);
        return a != nullptr && G_IS_INET_SOCKET_ADDRESS(a) &&
               g_inet_address_get_is_loopback(
                   g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(a)));
    }

    // Only what the browser sends to the address given to the provider: a page of another
    // site reaching this port through a name of its own (DNS rebinding) is turned away.
    bool pour_nous(SoupServerMessage* msg, const char* chemin) const {
        const char* hote =
            soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
        return hote != nullptr && hote == "127.0.0.1:" + std::to_string(port) &&
               g_strcmp0(chemin, "/") == 0 &&
               g_strcmp0(soup_server_message_get_method(msg), "GET") == 0;
    }

    void recevoir(SoupServerMessage* msg, const char* chemin, GHashTable* requete);
    void echanger(const std::string& code);
};

void Connexion::EtatConnexion::recevoir(SoupServerMessage* msg, const char* chemin,
                                        GHashTable* requete) {
    // Closing the port stops new connections only, so a browser connection already open can still
    // send a request after the answer has been taken.
    if (termine || repondu) {
        page(msg, SOUP_STATUS_GONE, "Cette connexion est terminée.");
        return;
    }
    if (!de_cette_machine(msg)) {
        page(msg, SOUP_STATUS_FORBIDDEN, "Requête refusée.");
        return;
    }
    if (!pour_nous(msg, chemin)) {
        page(msg, SOUP_STATUS_MISDIRECTED_REQUEST, "Requête refusée.");
        return;
    }
    auto parametre = [&](const char* nom) {
        const char* v =
            requete ? static_cast<const char*>(g_hash_table_lookup(requete, nom)) : nullptr;
        // An absent parameter and an empty one read the same, as does a request with no query at
        // all, for which `requete` is null.
        return v ? std::string(v) : std::string();
    };
    const std::string etat_recu = parametre("state");
    const std::string code = parametre("code");
    const std::string erreur = parametre("error");
    if (etat_recu.empty() && code.empty() && erreur.empty()) {
        page(msg, SOUP_STATUS_NOT_FOUND, "Page inconnue.");
        return; // not the provider's answer (a favicon, a prefetch): still waiting
    }
    if (etat_recu != etat) {
        // Any page the person opens can reach this port: only the provider knows the state.
        // Turned away, and the provider's own answer still awaited, within the same bound.
        page(msg, SOUP_STATUS_BAD_REQUEST,
             "Cette réponse ne correspond pas à la connexion demandée par clientmail.");
        return;
    }
    // Set before anything else is done, so that a second copy of the same answer can't start a
    // second exchange with the code.
    repondu = true;
    fermer_port();
    const std::string nom = reglages.fournisseur.nom;
    // An error wins even if a code came with it. A matching state with neither one is reported as
    // "invalid_request".
    if (!erreur.empty() || code.empty()) {
        page(msg, SOUP_STATUS_OK,
             "La connexion n'a pas abouti : revenez à clientmail pour en savoir plus.");
        terminer_plus_tard(
            {IssueJetons::Refus, cause_code(nom, erreur.empty() ? "invalid_request" : erreur,
                                            parametre("error_description"))});
        return;
    }
    page(msg, SOUP_STATUS_OK,
         "Connexion réussie : vous pouvez fermer cette page et revenir à clientmail.");
    echanger(code);
}

void Connexion::EtatConnexion::echanger(const std::string& code) {
    Formulaire f;
    // The provider compares this redirect_uri with the one in the authorization request, so both
    // are taken from `redirection`.
    f("grant_type", "authorization_code")("code", code)("redirect_uri", redirection);
    f("code_verifier", verificateur);
    client(f, reglages);
    poster_puis(reglages.fournisseur.jeton, f,
                [this](const BilanJetons* echec, guint statut, std::string& corps) {
                    finir_par_jetons(echec, statut, corps);
                });
}

// Returns null with `erreur` filled if the sign-in can't start, and `fin` is then not called.
// Otherwise the outcome comes through `fin`.
std::unique_ptr<Connexion> Connexion::demarrer(const ReglagesClient& reglages, Ouvrir ouvrir,
                                               Fin fin, std::string& erreur) {
    auto e = std::make_shared<EtatConnexion>();
    e->reglages = reglages;
    e->fin = std::move(fin);
    e->serveur.reset(
        SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", "clientmail", nullptr)));
    GError* ge = nullptr;
    // Port 0 lets the system pick a free one, which is read back below from the server's own URIs.
    if (!soup_server_listen_local(e->serveur.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &ge)) {
        const Erreur garde(ge);
        erreur = "clientmail n'a pas pu attendre la réponse du navigateur sur cette machine (" +
                 outils::texte_affichable(ge ? ge->message : "", 200) + ").";
        return nullptr;
    }
    GSList* uris = soup_server_get_uris(e->serveur.get());
    if (uris != nullptr) {
        e->port = static_cast<guint16>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // No path is given, so requests for every path reach recevoir(), which decides what to answer.
    soup_server_add_handler(
        e->serveur.get(), nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* chemin, GHashTable* requete,
           gpointer d) { static_cast<EtatConnexion*>(d)->recevoir(msg, chemin, requete); },
        e.get(), nullptr);
    e->redirection = "http://127.0.0.1:" + std::to_string(e->port) + "/";
    e->etat = etat_aleatoire();
    e->verificateur = verificateur_pkce();
    // An empty string here means the random source failed. Going on would leave recevoir() with an
    // empty state to compare against.
    if (e->etat.empty() || e->verificateur.empty()) {
        erreur = "Le système n'a pas fourni les nombres aléatoires que demande la connexion à " +
                 reglages.fournisseur.nom + " (" + g_strerror(errno) +
                 ") : elle n'a pas été commencée.";
        return nullptr;
    }
    e->url = url_autorisation(reglages, e->redirection, e->etat, defi_pkce(e->verificateur));
    // Nothing in recevoir() stops this timer, so the same delay covers the wait for the browser
    // and the exchange that follows.
    e->minuteur = g_timeout_add_seconds(
        reglages.delai_navigateur_s,
        [](gpointer d) {
            auto* etat = static_cast<EtatConnexion*>(d);
            etat->minuteur = 0;
            etat->terminer({IssueJetons::DelaiDepasse,
                            "Aucune réponse de la page de connexion de " +
                                etat->reglages.fournisseur.nom +
                                " : la connexion a été abandonnée. Recommencez quand vous le "
                                "souhaitez."},
                           Jetons());
            return G_SOURCE_REMOVE;
        },
        e.get());
    std::unique_ptr<Connexion> c(new Connexion(e));
    // Called last: the listener, the handler and the timer are already in place, however fast the
    // browser answers.
    if (ouvrir) {
        ouvrir(e->url);
    }
    return c;
}

Connexion::~Connexion() {
    // Dropped first, so that destroying the object stays silent. annuler() is the way to stop a
    // sign-in and still get an outcome.
    etat_->fin = nullptr;
    etat_->arreter();
}

const std::string& Connexion::url() const {
    return etat_->url;
}

void Connexion::annuler() {
    etat_->terminer({IssueJetons::Annule, "Connexion annulée."}, Jetons());
}

} // namespace oauth
