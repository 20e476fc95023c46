// The desktop's Online Accounts over GDBus: the account of an address found, and its access token
// asked for, each call bounded in time.
#include "oauth/comptes_gnome.h"

#include <gio/gio.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "outils/affichage.h"
#include "outils/glib_ptr.h"

namespace oauth {

namespace {

constexpr const char* kService = "org.gnome.OnlineAccounts";
constexpr const char* kRacine = "/org/gnome/OnlineAccounts";
constexpr const char* kCompte = "org.gnome.OnlineAccounts.Account";
constexpr const char* kCourrier = "org.gnome.OnlineAccounts.Mail";
constexpr const char* kOAuth2 = "org.gnome.OnlineAccounts.OAuth2Based";

struct LibereVariant {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, LibereVariant>;

bool vrai(GVariant* proprietes, const char* nom) {
    gboolean b = FALSE;
    return g_variant_lookup(proprietes, nom, "b", &b) && b;
}

std::string texte(GVariant* proprietes, const char* nom) {
    const gchar* s = nullptr;
    return g_variant_lookup(proprietes, nom, "&s", &s) ? s : "";
}

// An account of the service that serves this address for this provider.
struct Candidat {
    std::string chemin;
    std::string nom; // as the service shows it, made fit for a sentence
    bool attention = false;
};

// One object of the service's list (its interfaces and their properties): an account that
// sends mail from the address, for one of the provider types, with OAuth 2.0 tokens.
bool candidat(GVariant* interfaces, const DemandeGnome& d, Candidat& c) {
    const Variant compte(g_variant_lookup_value(interfaces, kCompte, G_VARIANT_TYPE_VARDICT));
    const Variant courrier(g_variant_lookup_value(interfaces, kCourrier, G_VARIANT_TYPE_VARDICT));
    const Variant oauth(g_variant_lookup_value(interfaces, kOAuth2, G_VARIANT_TYPE_VARDICT));
    if (!compte || !courrier || !oauth) {
        return false; // mail turned off takes the Mail interface away too
    }
    const std::string type = texte(compte.get(), "ProviderType");
    const std::string adresse = texte(courrier.get(), "EmailAddress");
    if (std::find(d.types.begin(), d.types.end(), type) == d.types.end() ||
        vrai(compte.get(), "MailDisabled") || !vrai(courrier.get(), "SmtpSupported") ||
        !meme_adresse(adresse, d.adresse)) {
        return false;
    }
    std::string nom = texte(compte.get(), "PresentationIdentity");
    c.nom = outils::texte_affichable(nom.empty() ? adresse : nom, 80);
    c.attention = vrai(compte.get(), "AttentionNeeded");
    return true;
}

// The account to ask, from GetManagedObjects' answer: one that needs no attention first.
bool choisir(GVariant* reponse, const DemandeGnome& d, Candidat& choisi) {
    GVariantIter* objets = nullptr;
    g_variant_get(reponse, "(a{oa{sa{sv}}})", &objets);
    const gchar* chemin = nullptr;
    GVariant* interfaces = nullptr;
    bool trouve = false;
    while (g_variant_iter_loop(objets, "{&o@a{sa{sv}}}", &chemin, &interfaces)) {
        Candidat c;
        if (candidat(interfaces, d, c) && (!trouve || (choisi.attention && !c.attention))) {
            c.chemin = chemin;
            choisi = std::move(c);
            trouve = true;
        }
    }
    g_variant_iter_free(objets);
    return trouve;
}

// Where GNOME's settings show the accounts.
constexpr const char* kOuRegler = " (Paramètres, Comptes en ligne)";

// One request: the bus, the list of the accounts, then the token. Its time-out, its end or
// its cancellation, whichever comes first, ends it; nothing reaches the owner after that.
struct Requete : std::enable_shared_from_this<Requete> {
    DemandeGnome demande;
    FinGnome fin;
    Objet<GCancellable> annulation{g_cancellable_new()};
    Objet<GDBusConnection> bus;
    Candidat choisi;
    guint source = 0;           // the phase's time-out, or the idle answer without a bus
    std::string remarque_delai; // what the phase's time-out tells

    ~Requete() { couper(); }

    void couper() {
        if (source != 0) {
            g_source_remove(source);
        }
        source = 0;
        g_cancellable_cancel(annulation.get());
        fin = nullptr;
    }

    void finir(ReponseGnome r) {
        FinGnome f = std::move(fin);
        const std::shared_ptr<Requete> garde = shared_from_this();
        couper();
        if (f) {
            f(std::move(r));
        }
    }

    void finir_avec(std::string remarque) {
        ReponseGnome r;
        r.compte = choisi.nom;
        r.remarque = std::move(remarque);
        finir(std::move(r));
    }

    void armer(guint delai_ms, std::string remarque) {
        if (source != 0) {
            g_source_remove(source);
        }
        remarque_delai = std::move(remarque);
        source = g_timeout_add(
            delai_ms,
            [](gpointer d) {
                auto* r = static_cast<Requete*>(d);
                r->source = 0;
                ReponseGnome reponse;
                reponse.compte = r->choisi.nom;
                reponse.remarque = std::move(r->remarque_delai);
                reponse.muet = true;
                r->finir(std::move(reponse));
                return G_SOURCE_REMOVE;
            },
            this);
    }

    // The request's own reference, handed to GDBus and given back to its callback.
    gpointer pour_rappel() { return garder(shared_from_this()); }

    // One method call of the service; `suite` receives its answer or its error, unless the
    // request ended meanwhile.
    using Suite = void (Requete::*)(GVariant* reponse, const GError* e);
    void appeler(const char* chemin, const char* interface, const char* methode,
                 const GVariantType* type, GDBusCallFlags drapeaux, Suite suite);

    void demarrer();
    void lister();
    void sur_liste(GVariant* reponse, const GError* e);
    void sur_jeton(GVariant* reponse, const GError* e);
};

// Without a session bus's address or its usual socket, GLib would launch a bus for the X
// display (dbus-launch): the service cannot be on that one.
bool bus_de_session_possible() {
    const gchar* adresse = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (adresse != nullptr && *adresse != '\0') {
        return true;
    }
    const std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
    return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

void Requete::demarrer() {
    if (!bus_de_session_possible()) {
        source = g_idle_add(
            [](gpointer d) {
                auto* r = static_cast<Requete*>(d);
                r->source = 0;
                r->finir(ReponseGnome());
                return G_SOURCE_REMOVE;
            },
            this);
        return;
    }
    armer(demande.delais.liste_ms, "Les Comptes en ligne de GNOME n'ont pas répondu à temps.");
    g_bus_get(
        G_BUS_TYPE_SESSION, annulation.get(),
        [](GObject*, GAsyncResult* res, gpointer d) {
            const std::shared_ptr<Requete> r = reprendre<Requete>(d);
            GError* e = nullptr;
            r->bus.reset(g_bus_get_finish(res, &e));
            const Erreur erreur(e);
            if (r->fin && !r->bus) {
                r->finir(ReponseGnome()); // no session bus: no service either
            } else if (r->fin) {
                r->lister();
            }
        },
        pour_rappel());
}

// The bus starts the service when it is installed but not running; the time-out bounds that.
void Requete::appeler(const char* chemin, const char* interface, const char* methode,
                      const GVariantType* type, GDBusCallFlags drapeaux, Suite suite) {
    struct Rappel {
        std::shared_ptr<Requete> requete;
        Suite suite;
    };
    auto rappel = std::make_unique<Rappel>(Rappel{shared_from_this(), suite});
    g_dbus_connection_call(
        bus.get(), kService, chemin, interface, methode, nullptr, type, drapeaux, G_MAXINT,
        annulation.get(),
        [](GObject* objet, GAsyncResult* res, gpointer d) {
            const std::unique_ptr<Rappel> retour(static_cast<Rappel*>(d));
            GError* e = nullptr;
            const Variant reponse(g_dbus_connection_call_finish(G_DBUS_CONNECTION(objet), res, &e));
            const Erreur erreur(e);
            Requete& r = *retour->requete;
            if (r.fin) {
                (r.*(retour->suite))(reponse.get(), erreur.get());
            }
        },
        rappel.release());
}

void Requete::lister() {
    appeler(kRacine, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
            G_VARIANT_TYPE("(a{oa{sa{sv}}})"), G_DBUS_CALL_FLAGS_NONE, &Requete::sur_liste);
}

void Requete::sur_liste(GVariant* reponse, const GError* e) {
    // An error is the service's absence (no name, nothing to start, a method it lacks):
    // nothing to tell.
    if (e != nullptr || !choisir(reponse, demande, choisi)) {
        finir(ReponseGnome());
        return;
    }
    if (choisi.attention) {
        // The service itself waits for the person: asking it for a token would only fail.
        finir_avec("Le compte «\u00a0" + choisi.nom +
                   "\u00a0» des Comptes en ligne de GNOME demande à être reconnecté" + kOuRegler +
                   ".");
        return;
    }
    armer(demande.delais.jeton_ms, "Les Comptes en ligne de GNOME n'ont pas donné à temps "
                                   "l'autorisation du compte «\u00a0" +
                                       choisi.nom + "\u00a0».");
    appeler(choisi.chemin.c_str(), kOAuth2, "GetAccessToken", G_VARIANT_TYPE("(si)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, &Requete::sur_jeton);
}

void Requete::sur_jeton(GVariant* reponse, const GError* e) {
    ReponseGnome r;
    r.compte = choisi.nom;
    if (e == nullptr) {
        const Variant valeur(g_variant_get_child_value(reponse, 0));
        gsize n = 0;
        const gchar* jeton = g_variant_get_string(valeur.get(), &n);
        r.jeton = Secret(jeton, n);
        // The answer's copy is ours and about to go: wiped like a password (the bus's own
        // buffers are out of reach).
        explicit_bzero(const_cast<gchar*>(jeton), n);
        gint32 duree = 0;
        g_variant_get_child(reponse, 1, "i", &duree);
        r.duree_s = std::max<gint32>(duree, 0);
    }
    if (r.jeton.vide()) {
        // Its reason is the service's own, in its words: the person is sent to its settings.
        r.remarque = "Les Comptes en ligne de GNOME n'ont pas donné d'autorisation pour le "
                     "compte «\u00a0" +
                     choisi.nom + "\u00a0» : vérifiez-le" + kOuRegler + ".";
    }
    finir(std::move(r));
}

} // namespace

bool meme_adresse(const std::string& a, const std::string& b) {
    const std::size_t i = a.rfind('@');
    const std::size_t j = b.rfind('@');
    if (i == std::string::npos || j == std::string::npos || i == 0 || i + 1 == a.size()) {
        return false;
    }
    return a.compare(0, i, b, 0, j) == 0 && g_ascii_strcasecmp(a.c_str() + i, b.c_str() + j) == 0;
}

std::unique_ptr<outils::Operation> demander_jeton(const DemandeGnome& demande, FinGnome fin) {
    auto r = std::make_shared<Requete>();
    r->demande = demande;
    r->fin = std::move(fin);
    r->demarrer();
    return std::make_unique<outils::Operation>([r] { r->couper(); });
}

} // namespace oauth
