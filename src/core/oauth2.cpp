/*
 * Gets OAuth 2.0 tokens, by the browser with PKCE, by a code typed on another device, or from a
 * refresh token. Each way fills a Formulaire and hands it to poster(), which runs one asynchronous
 * HTTPS POST in an Http object and reports once. fin_des_jetons() then turns the token endpoint's
 * answer into a Resultat and Jetons. Deroulement holds what the two interactive sign-ins share:
 * their timers, the current Http and a callback moved out before it is called. All of it relies on
 * a running GLib main loop, and results come back from there.
 */
#include "oauth2.h"

#include <json-glib/json-glib.h>
#include <libsoup/soup.h>
#include <string.h>
#include <sys/random.h>

#include <cerrno>

#include <utility>

#include "affichage.h"
#include "glib_ptr.h"

namespace oauth2 {

namespace {

// ------------------------------------------------------------------------------------------
// Small pieces: randomness, encodings.

std::string base64url(const guchar* octets, gsize longueur) {
    // Turns standard base64 into the URL form without padding. For example the bytes FB FF give
    // "+/8=", which becomes "-_8".
    Chaine b(g_base64_encode(octets, longueur));
    std::string texte = b.get();
    for (char& c : texte) {
        c = c == '+' ? '-' : (c == '/' ? '_' : c);
    }
    while (!texte.empty() && texte.back() == '=') {
        texte.pop_back();
    }
    return texte;
}

// `octets` random bytes in base64url; "" when the system's random source fails (a signal
// only interrupts it: asked again), with errno telling why.
std::string aleatoire(gsize octets) {
    // Sized once, so that the bytes are written in place and the wipes below cover the only raw
    // copy.
    std::string brut(octets, '\0');
    gsize lus = 0;
    while (lus < octets) {
        // getrandom() may give fewer bytes than asked, so the loop goes on from `lus` until the
        // buffer is full.
        const ssize_t n = getrandom(brut.data() + lus, octets - lus, 0);
        if (n > 0) {
            lus += static_cast<gsize>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Kept aside because the wipe comes before the return and the caller reads errno. A
            // return of 0 sets no errno, so EIO stands in for it.
            const int cause = n < 0 ? errno : EIO;
            explicit_bzero(brut.data(), brut.size());
            errno = cause;
            return std::string();
        }
    }
    std::string texte = base64url(reinterpret_cast<const guchar*>(brut.data()), octets);
    explicit_bzero(brut.data(), brut.size());
    return texte;
}

} // namespace

bool jeton_acceptable(const Secret& jeton, const std::string& origine, std::string& raison) {
    for (const char c : jeton.valeur()) {
        const auto u = static_cast<unsigned char>(c);
        // Accepts 0x20 to 0x7E: the space passes, while DEL (0x7F) and any byte of a UTF-8
        // accented letter do not. An empty token passes too, so the caller must test for that
        // itself, as lire_jetons() does.
        if (u < 0x20 || u >= 0x7f) {
            raison = "Le jeton d'accès " + origine +
                     " contient un retour à la ligne, un caractère de contrôle ou un caractère "
                     "hors ASCII : clientmail l'a refusé.";
            return false;
        }
    }
    return true;
}

gint64 duree_bornee(gint64 secondes) {
    // A negative lifetime becomes 0, so already expired, and a huge one is cut to kDureeMaxS
    // before callers multiply it into microseconds.
    return CLAMP(secondes, gint64{0}, kDureeMaxS);
}

namespace {

// Percent-encoding of a form or query value, appended in place (no copy of a secret value).
void ajouter_encode(std::string& destination, std::string_view valeur) {
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : valeur) {
        // Unsigned, because a plain char may be negative above 0x7F and the shift below would then
        // index outside the table.
        const auto u = static_cast<unsigned char>(c);
        if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            destination += c;
        } else {
            // Works byte by byte: "é" in UTF-8 is C3 A9 and gives "%C3%A9". A space gives "%20",
            // not "+", so the same text serves in a body and in a URL query.
            destination += '%';
            destination += hex[u >> 4];
            destination += hex[u & 0x0f];
        }
    }
}

// An application/x-www-form-urlencoded body, which may hold a code, a verifier or a refresh
// token: built in storage reserved once, wiped when it goes.
class Formulaire {
  public:
    // As long as the text stays within this size the string doesn't move, so no earlier buffer is
    // left behind with a secret in it.
    Formulaire() { texte_.reserve(16384); }
    ~Formulaire() { Secret::effacer_chaine(texte_); }
    Formulaire(const Formulaire&) = delete;
    Formulaire& operator=(const Formulaire&) = delete;

    // Returns the form so that calls chain: f("a", "x")("b", "y") gives "a=x&b=y". Only the value
    // is encoded; names must already be plain, like the literals used here.
    Formulaire& operator()(const char* nom, std::string_view valeur) {
        if (!texte_.empty()) {
            texte_ += '&';
        }
        texte_ += nom;
        texte_ += '=';
        ajouter_encode(texte_, valeur);
        return *this;
    }
    const std::string& texte() const { return texte_; }

  private:
    std::string texte_;
};

// The request body handed to libsoup: a copy of ours, wiped when libsoup lets it go.
GBytes* corps_efface_a_la_fin(const std::string& texte) {
    // Carries the length along with the pointer, because the free function gets a single argument
    // and needs the size to wipe the bytes.
    struct Bloc {
        char* octets;
        gsize longueur;
    };
    auto* bloc = g_new(Bloc, 1);
    bloc->longueur = texte.size();
    bloc->octets = static_cast<char*>(g_memdup2(texte.data(), texte.size()));
    return g_bytes_new_with_free_func(
        bloc->octets, bloc->longueur,
        [](gpointer d) {
            auto* b = static_cast<Bloc*>(d);
            explicit_bzero(b->octets, b->longueur);
            g_free(b->octets);
            g_free(b);
        },
        bloc);
}

std::string citer(std::string_view texte, std::size_t max = 200) {
    // Used for text that comes from outside, such as a provider's description or an address from
    // the settings, before it goes into a message.
    return "« " + affichage::texte_affichable(texte, max) + " »";
}

// ------------------------------------------------------------------------------------------
// One POST over HTTPS, read whole within the size bound, within the time bound.

struct Http : std::enable_shared_from_this<Http> {
    // `echec` is null when an answer came, whatever its status.
    using Fin = std::function<void(const Resultat* echec, guint statut, std::string& corps)>;

    Objet<SoupSession> session;
    Objet<SoupMessage> message;
    Objet<GInputStream> flux;
    // Made for this exchange alone, since a GCancellable once cancelled would also stop later
    // calls that used it.
    Objet<GCancellable> annulation{g_cancellable_new()};
    guint minuteur = 0;
    guint differe = 0;
    Resultat echec_differe;
    std::string corps;
    std::size_t taille_max = 0;
    std::string fournisseur;
    char tampon[8192];
    bool termine = false;
    Fin fin;

    ~Http() {
        arreter();
        Secret::effacer_chaine(corps);
        explicit_bzero(tampon, sizeof tampon);
    }

    // Stops without calling `fin`, and may be called again, as the destructor does, because the
    // source ids are put back to 0. A pending call still comes back afterwards: it sees `termine`
    // and leaves.
    void arreter() {
        termine = true;
        for (guint* source : {&minuteur, &differe}) {
            if (*source != 0) {
                g_source_remove(*source);
            }
            *source = 0;
        }
        g_cancellable_cancel(annulation.get());
    }

    void terminer(const Resultat* echec, guint statut) {
        if (termine) {
            return;
        }
        // The callback may drop the last outside reference to this object, while `corps`, passed
        // to it by reference, is still in use.
        const std::shared_ptr<Http> garde = shared_from_this();
        arreter();
        // Moved out before the call, so that what the callback captured is released when it
        // returns, and can't be reached a second time.
        Fin f = std::move(fin);
        fin = nullptr;
        if (f) {
            f(echec, statut, corps);
        }
    }

    // A failure known before anything was sent: reported from the main loop all the same.
    void echouer_plus_tard(Resultat r) {
        // The idle source holds only a raw pointer, so the caller must keep the Http returned by
        // poster(). If it lets go first, the destructor removes the source and the failure isn't
        // reported.
        echec_differe = std::move(r);
        differe = g_idle_add(
            [](gpointer d) {
                auto* h = static_cast<Http*>(d);
                // The source removes itself by the return value below, so its id is cleared first
                // to keep arreter() from removing it too.
                h->differe = 0;
                const Resultat r = h->echec_differe;
                h->terminer(&r, 0);
                return G_SOURCE_REMOVE;
            },
            this);
    }

    static gpointer garder(const std::shared_ptr<Http>& h) {
        // Puts a reference on the heap to travel through a C callback's user data. Each one must
        // be taken back by reprendre() exactly once, or the Http leaks.
        return std::make_unique<std::shared_ptr<Http>>(h).release();
    }
    static std::shared_ptr<Http> reprendre(gpointer d) {
        std::unique_ptr<std::shared_ptr<Http>> g(static_cast<std::shared_ptr<Http>*>(d));
        return std::move(*g);
    }

    Resultat echec_reseau(const GError* e) const {
        // A TLS failure gets its own sentence, since the remedy is the clock or the network, not
        // another try. Every other error, or none at all, is told as an unreachable server.
        if (e != nullptr && e->domain == G_TLS_ERROR) {
            return {Issue::Reseau, "Le certificat du serveur de " + fournisseur +
                                       " n'a pas pu être vérifié : la connexion a été refusée "
                                       "et rien n'a été envoyé. Vérifiez la date de "
                                       "l'ordinateur ou le réseau utilisé."};
        }
        return {Issue::Reseau, "Le serveur de " + fournisseur + " est injoignable (" +
                                   affichage::texte_affichable(e ? e->message : "", 200) +
                                   "). Vérifiez la connexion à Internet et réessayez."};
    }

    static void sur_envoi(GObject* source, GAsyncResult* res, gpointer d) {
        const std::shared_ptr<Http> h = reprendre(d);
        GError* e = nullptr;
        // Taken back before any return, so that the heap cell is freed on every path and the
        // object lives until the end of this function. The finish call is also made before
        // `termine` is looked at, to collect the stream or the error in any case.
        Objet<GInputStream> flux(soup_session_send_finish(SOUP_SESSION(source), res, &e));
        const Erreur erreur(e);
        if (h->termine) {
            return;
        }
        if (!flux) {
            const Resultat r = h->echec_reseau(erreur.get());
            h->terminer(&r, 0);
            return;
        }
        h->flux = std::move(flux);
        h->lire();
    }

    // Asks for one block; sur_lecture() calls it again until the end of the stream. One read at a
    // time is pending, so `tampon` has a single user.
    void lire() {
        g_input_stream_read_async(flux.get(), tampon, sizeof tampon, G_PRIORITY_DEFAULT,
                                  annulation.get(), sur_lecture, garder(shared_from_this()));
    }

    static void sur_lecture(GObject* source, GAsyncResult* res, gpointer d) {
        const std::shared_ptr<Http> h = reprendre(d);
        GError* e = nullptr;
        const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), res, &e);
        const Erreur erreur(e);
        if (h->termine) {
            return;
        }
        if (n < 0) {
            const Resultat r = h->echec_reseau(erreur.get());
            h->terminer(&r, 0);
        } else if (n == 0) {
            // Zero bytes is the end of the body. The status is passed on as it is, because an HTTP
            // error still carries JSON that the caller reads.
            h->terminer(nullptr, soup_message_get_status(h->message.get()));
        } else if (h->corps.size() + static_cast<std::size_t>(n) > h->taille_max) {
            const Resultat r{Issue::ReponseInvalide,
                             "La réponse du serveur de " + h->fournisseur +
                                 " est anormalement volumineuse : elle a été ignorée."};
            h->terminer(&r, 0);
        } else {
            h->corps.append(h->tampon, static_cast<std::size_t>(n));
            // The block may hold part of a token. It is wiped now, since a shorter next read would
            // overwrite only its beginning.
            explicit_bzero(h->tampon, static_cast<std::size_t>(n));
            h->lire();
        }
    }
};

// Set only through autorites_https_de_test(): the program itself reads nothing that could make
// it trust another authority.
std::string& autorites_de_test() {
    // One value for the whole process, returned by reference so that the setter writes into it.
    // poster() reads it at each request, and only when the settings name no file.
    static std::string fichier;
    return fichier;
}

// Starts the request and returns at once. Failures found here are also reported later through
// `fin`, so it never runs before the caller has stored the returned pointer.
std::shared_ptr<Http> poster(const Reglages& r, const std::string& adresse,
                             const Formulaire& formulaire, Http::Fin fin) {
    auto h = std::make_shared<Http>();
    h->fin = std::move(fin);
    h->fournisseur = r.fournisseur.nom;
    h->taille_max = r.taille_max_reponse;
    h->corps.reserve(r.taille_max_reponse); // never moved: no copy left behind unwiped
    GUri* u = g_uri_parse(adresse.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (u != nullptr) {
        g_uri_unref(u); // only checked here; libsoup parses it again
    }
    if (u == nullptr || g_ascii_strncasecmp(adresse.c_str(), "https://", 8) != 0) {
        h->echouer_plus_tard({Issue::Refus, "L'adresse " + citer(adresse) + " du serveur de " +
                                                r.fournisseur.nom +
                                                " n'est pas en HTTPS : clientmail ne lui "
                                                "envoie rien. Corrigez le fichier des "
                                                "fournisseurs."});
        return h;
    }
    // libsoup counts in whole seconds and takes 0 as no timeout, hence the rounding up: 1500 ms
    // gives 2 and 1 ms gives 1. This one limits a stalled connection; the timer below limits the
    // whole exchange.
    h->session.reset(
        soup_session_new_with_options("timeout", static_cast<guint>((r.delai_http_ms + 999) / 1000),
                                      "user-agent", "clientmail", nullptr));
    const std::string& fichier_ca = r.fichier_ca.empty() ? autorites_de_test() : r.fichier_ca;
    if (!fichier_ca.empty()) {
        GError* e = nullptr;
        Objet<GTlsDatabase> base(g_tls_file_database_new(fichier_ca.c_str(), &e));
        const Erreur erreur(e);
        // An unreadable file ends the request rather than falling back on the system's
        // authorities, which are not what the settings asked for.
        if (!base) {
            h->echouer_plus_tard({Issue::Reseau, "Le fichier des autorités de confiance " +
                                                     citer(fichier_ca) +
                                                     " est illisible : rien n'a été envoyé."});
            return h;
        }
        soup_session_set_tls_database(h->session.get(), base.get());
    }
    h->message.reset(soup_message_new("POST", adresse.c_str()));
    if (!h->message) {
        h->echouer_plus_tard({Issue::Refus, "L'adresse " + citer(adresse) + " est invalide."});
        return h;
    }
    // A redirect is not followed: it could take the form, and its secrets, to another server
    // or to plain HTTP.
    soup_message_add_flags(h->message.get(), SOUP_MESSAGE_NO_REDIRECT);
    soup_message_headers_append(soup_message_get_request_headers(h->message.get()), "Accept",
                                "application/json");
    GBytes* corps = corps_efface_a_la_fin(formulaire.texte());
    soup_message_set_request_body_from_bytes(h->message.get(), "application/x-www-form-urlencoded",
                                             corps);
    // The message has its own reference by now. Dropping ours lets the wiping free function run
    // when libsoup is done with the body.
    g_bytes_unref(corps);
    // Covers the sending and all the reads together, so a server that sends a few bytes at a time
    // can't hold the exchange open. The raw pointer is good because the destructor removes the
    // timer.
    h->minuteur = g_timeout_add(
        r.delai_http_ms,
        [](gpointer d) {
            auto* h = static_cast<Http*>(d);
            h->minuteur = 0;
            const Resultat r{Issue::DelaiDepasse, "Le serveur de " + h->fournisseur +
                                                      " n'a pas répondu à temps. Réessayez "
                                                      "plus tard."};
            h->terminer(&r, 0);
            return G_SOURCE_REMOVE;
        },
        h.get());
    // The reference made by garder() keeps the Http alive until sur_envoi() runs, even if the
    // caller has dropped its own.
    soup_session_send_async(h->session.get(), h->message.get(), G_PRIORITY_DEFAULT,
                            h->annulation.get(), Http::sur_envoi, Http::garder(h));
    return h;
}

// ------------------------------------------------------------------------------------------
// Reading the provider's JSON.

struct Json {
    Objet<JsonParser> analyseur{json_parser_new()};
    // Belongs to the parser and lives as long as this struct. It stays null if the text isn't JSON
    // or its root isn't an object, and the readers below then give their empty or default value.
    JsonObject* objet = nullptr;

    explicit Json(std::string_view texte) {
        if (json_parser_load_from_data(analyseur.get(), texte.data(),
                                       static_cast<gssize>(texte.size()), nullptr)) {
            JsonNode* racine = json_parser_get_root(analyseur.get());
            if (racine != nullptr && JSON_NODE_HOLDS_OBJECT(racine)) {
                objet = json_node_get_object(racine);
            }
        }
    }

    JsonNode* valeur(const char* nom) const {
        JsonNode* n = objet ? json_object_get_member(objet, nom) : nullptr;
        // A JSON null, an array or an object counts as absent, so the readers only ever see a
        // simple value.
        return n != nullptr && JSON_NODE_HOLDS_VALUE(n) ? n : nullptr;
    }

    std::string texte(const char* nom) const {
        JsonNode* n = valeur(nom);
        // The type is checked first: a number where text is expected gives an empty string, not a
        // conversion.
        return n != nullptr && json_node_get_value_type(n) == G_TYPE_STRING
                   ? json_node_get_string(n)
                   : std::string();
    }

    // A secret member taken out: the parser's copy is wiped.
    Secret secret(const char* nom) const {
        JsonNode* n = valeur(nom);
        if (n == nullptr || json_node_get_value_type(n) != G_TYPE_STRING) {
            return Secret();
        }
        auto* octets = const_cast<gchar*>(json_node_get_string(n));
        Secret s(octets, strlen(octets));
        // Wiped in place, from the first byte, so a second read of the same member finds an empty
        // string. Each secret is to be read once.
        explicit_bzero(octets, strlen(octets));
        return s;
    }

    // A number, sent by some providers as a string.
    gint64 nombre(const char* nom, gint64 defaut) const {
        JsonNode* n = valeur(nom);
        if (n == nullptr) {
            return defaut;
        }
        if (json_node_get_value_type(n) == G_TYPE_INT64) {
            return json_node_get_int(n);
        }
        if (json_node_get_value_type(n) == G_TYPE_STRING) {
            gint64 v = 0;
            // The whole string must be a number from 0 to G_MAXINT32: "3600" gives 3600, while
            // "-1" or "3600s" falls through to the default. So does a value with decimals, which
            // is neither of the two types handled.
            if (g_ascii_string_to_signed(json_node_get_string(n), 10, 0, G_MAXINT32, &v, nullptr)) {
                return v;
            }
        }
        return defaut;
    }
};

bool lire_jetons(const std::string& fournisseur, std::string_view corps, Jetons& jetons,
                 Resultat& echec) {
    const Json j(corps);
    jetons.acces = j.secret("access_token");
    jetons.rafraichissement = j.secret("refresh_token");
    const std::string type = j.texte("token_type");
    // A missing token_type is let through, and "Bearer" matches in any case. Any other type is
    // refused, since the token couldn't be used as a bearer token.
    if (jetons.acces.vide() || (!type.empty() && g_ascii_strcasecmp(type.c_str(), "bearer"))) {
        // Emptied on failure, so that a refresh token read just before isn't left with the caller
        // beside an error.
        jetons = Jetons();
        echec = {Issue::ReponseInvalide, "La réponse du serveur de " + fournisseur +
                                             " ne contient pas de jeton d'accès utilisable. "
                                             "Réessayez plus tard."};
        return false;
    }
    std::string raison;
    if (!jeton_acceptable(jetons.acces, "donné par " + fournisseur, raison)) {
        jetons = Jetons();
        echec = {Issue::ReponseInvalide, raison + " Réessayez plus tard."};
        return false;
    }
    // Without a lifetime, an hour: most providers' own.
    const gint64 duree = duree_bornee(j.nombre("expires_in", 3600));
    // On the monotonic clock, so a change of the system's date doesn't move it. The value means
    // nothing after a restart or on another machine. A lifetime of 3600 adds 3,600,000,000
    // microseconds.
    jetons.expiration_us = g_get_monotonic_time() + duree * G_USEC_PER_SEC;
    jetons.portee = j.texte("scope");
    return true;
}

// What the token endpoint answered, as the outcome of a sign-in or a refresh.
void fin_des_jetons(const std::string& fournisseur, const Resultat* echec, guint statut,
                    std::string_view corps, const Fin& fin) {
    // No answer came, so `statut` and `corps` mean nothing here and the failure is passed on as it
    // stands.
    if (echec != nullptr) {
        fin(*echec, Jetons());
        return;
    }
    Jetons jetons;
    Resultat r;
    // Only 200 is read as tokens; any other status, even another 2xx, is read as an error.
    if (statut == SOUP_STATUS_OK) {
        if (lire_jetons(fournisseur, corps, jetons, r)) {
            fin(Resultat(), std::move(jetons));
        } else {
            fin(r, Jetons());
        }
        return;
    }
    std::string code;
    r.cause = cause_erreur(fournisseur, corps, statut, code);
    // The only code that a new sign-in can cure. Any other one, or an unreadable body whose `code`
    // is empty, is a plain refusal.
    r.issue = code == "invalid_grant" ? Issue::ReconnexionNecessaire : Issue::Refus;
    fin(r, Jetons());
}

Formulaire& client(Formulaire& f, const Reglages& r) {
    f("client_id", r.client_id);
    // A client without a secret sends no client_secret at all, rather than an empty one.
    if (!r.client_secret.empty()) {
        f("client_secret", r.client_secret);
    }
    return f;
}

// The text is a model for remplacer_nom(), not a printf format. It may hold "%s" more than once,
// as for unauthorized_client, or not at all.
struct CodeConnu {
    const char* code;
    const char* texte; // %s: the provider's name
};

// RFC 6749 5.2 and 4.1.2.1, RFC 8628 3.5.
constexpr CodeConnu kCodes[] = {
    {"invalid_grant", "L'autorisation donnée à clientmail par %s n'est plus valable (retirée, "
                      "expirée, ou le mot de passe du compte a changé) : reconnectez-vous."},
    {"invalid_client", "%s ne reconnaît pas l'identifiant de client de clientmail "
                       "(oauth2_client_id, dans relais.conf) : vérifiez-le."},
    {"unauthorized_client", "%s n'autorise pas ce client (oauth2_client_id) à se connecter "
                            "ainsi : vérifiez son enregistrement chez %s."},
    {"access_denied", "La connexion a été refusée sur la page de %s."},
    {"invalid_scope", "%s refuse l'autorisation demandée (l'envoi de courrier)."},
    {"expired_token", "Le code de connexion a expiré avant d'être validé : recommencez."},
    {"temporarily_unavailable", "%s est momentanément indisponible : réessayez plus tard."},
    {"server_error", "%s a rencontré une erreur : réessayez plus tard."},
};

std::string remplacer_nom(const char* modele, const std::string& nom) {
    std::string texte = modele;
    for (std::size_t i = texte.find("%s"); i != std::string::npos; i = texte.find("%s", i)) {
        texte.replace(i, 2, nom);
        // Goes on after the inserted name, so that a name holding "%s" itself isn't replaced again
        // without end. With "Alpha" put in at 0, the search resumes at 5.
        i += nom.size();
    }
    return texte;
}

std::string cause_code(const std::string& fournisseur, const std::string& code,
                       const std::string& description) {
    std::string cause;
    for (const CodeConnu& c : kCodes) {
        if (code == c.code) {
            cause = remplacer_nom(c.texte, fournisseur);
        }
    }
    if (cause.empty()) {
        // For a code outside the table, such as the "invalid_request" made up by recevoir(), the
        // code itself is quoted, within 60 characters.
        cause = fournisseur + " a refusé la demande de clientmail (" + citer(code, 60) + ").";
    }
    if (!description.empty()) {
        cause += " " + fournisseur + " précise : " + citer(description) + ".";
    }
    return cause;
}

} // namespace

// ------------------------------------------------------------------------------------------

void autorites_https_de_test(const std::string& fichier_ca) {
    // Affects requests started afterwards; those under way already have their session.
    autorites_de_test() = fichier_ca;
}

bool a_rafraichir(const Jetons& jetons, gint64 maintenant_us) {
    // An expired token gives a negative difference and so is refreshed as well. With exactly the
    // margin left, it is still used.
    return jetons.acces.vide() || jetons.expiration_us - maintenant_us < kMargeRafraichissementUs;
}

std::string verificateur_pkce() {
    return aleatoire(32); // 43 characters, the least RFC 7636 allows, 256 bits
}

std::string defi_pkce(const std::string& verificateur) {
    GChecksum* s = g_checksum_new(G_CHECKSUM_SHA256);
    // The hash is taken over the verifier's characters as sent, not over the random bytes they
    // encode, because the provider only ever sees the characters. The 32-byte digest gives 43
    // characters.
    g_checksum_update(s, reinterpret_cast<const guchar*>(verificateur.data()),
                      static_cast<gssize>(verificateur.size()));
    guint8 empreinte[32];
    gsize longueur = sizeof empreinte;
    g_checksum_get_digest(s, empreinte, &longueur);
    g_checksum_free(s);
    return base64url(empreinte, longueur);
}

std::string etat_aleatoire() {
    // 16 bytes give 22 characters once the padding is gone. Like the verifier, it is empty if the
    // random source failed.
    return aleatoire(16);
}

std::string url_autorisation(const Reglages& r, const std::string& redirection,
                             const std::string& etat, const std::string& defi) {
    std::string url = r.fournisseur.autorisation;
    url += url.find('?') == std::string::npos ? '?' : '&';
    Formulaire f;
    // This URL is handed to the browser, so it carries the challenge and never the verifier, and
    // no client_secret.
    f("response_type", "code")("client_id", r.client_id)("redirect_uri", redirection);
    f("scope", r.fournisseur.portee)("state", etat)("code_challenge", defi);
    f("code_challenge_method", "S256");
    if (!r.utilisateur.empty()) {
        f("login_hint", r.utilisateur);
    }
    return url + f.texte();
}

std::string cause_erreur(const std::string& fournisseur, std::string_view corps, guint statut_http,
                         std::string& code) {
    const Json j(corps);
    code = j.texte("error");
    // Covers a body that isn't JSON, like a proxy's HTML page, where the HTTP status is the only
    // clue. `code` is then left empty for the caller.
    if (code.empty()) {
        return "La réponse du serveur de " + fournisseur + " est illisible (HTTP " +
               std::to_string(statut_http) + "). Réessayez plus tard.";
    }
    return cause_code(fournisseur, code, j.texte("error_description"));
}

std::unique_ptr<Operation> rafraichir(const Reglages& r, const Secret& rafraichissement, Fin fin) {
    Formulaire f;
    f("grant_type", "refresh_token")("refresh_token", rafraichissement.valeur());
    client(f, r);
    const std::string nom = r.fournisseur.nom;
    auto h = poster(
        r, r.fournisseur.jeton, f,
        [nom, fin = std::move(fin)](const Resultat* echec, guint statut, std::string& corps) {
            fin_des_jetons(nom, echec, statut, corps, fin);
        });
    // The function given to the Operation holds the Http, which keeps a failure found before
    // sending from being lost. Calling it stops the request without calling `fin`.
    return std::make_unique<Operation>([h] { h->arreter(); });
}

// ------------------------------------------------------------------------------------------
// The sign-in through the browser.

// What a sign-in holds whatever its grant: its Fin, called once, its exchange under way and
// its timer, all stopped when it ends.
struct Deroulement : std::enable_shared_from_this<Deroulement> {
    Reglages reglages;
    Fin fin;
    std::shared_ptr<Http> http;
    guint minuteur = 0;
    guint differe = 0;
    Resultat resultat_differe;
    bool termine = false;

    // Named in full because a virtual call from here could not reach a derived class. The derived
    // destructor has already stopped what belongs to it.
    virtual ~Deroulement() { Deroulement::arreter(); }

    virtual void arreter() {
        // Set first, so that whatever comes back while the rest is being stopped finds the sign-in
        // over.
        termine = true;
        for (guint* source : {&minuteur, &differe}) {
            if (*source != 0) {
                g_source_remove(*source);
            }
            *source = 0;
        }
        if (http) {
            http->arreter();
        }
    }

    void terminer(const Resultat& r, Jetons jetons) {
        if (termine) {
            return;
        }
        // `fin` may destroy the Connexion that owns this object, so a reference is held until the
        // function returns.
        const std::shared_ptr<Deroulement> garde = shared_from_this();
        // The virtual call, so a browser sign-in also shuts its server down before the outcome is
        // reported.
        arreter();
        Fin f = std::move(fin);
        fin = nullptr;
        if (f) {
            f(r, std::move(jetons));
        }
    }

    // From the main loop, a moment later (never from inside a library's own callback).
    void terminer_plus_tard(Resultat r) {
        resultat_differe = std::move(r);
        // `termine` stays false until this runs. If a timeout or a cancel comes first, terminer()
        // removes this source, so there is still one outcome.
        differe = g_idle_add(
            [](gpointer d) {
                auto* e = static_cast<Deroulement*>(d);
                e->differe = 0;
                const Resultat r = e->resultat_differe;
                e->terminer(r, Jetons());
                return G_SOURCE_REMOVE;
            },
            this);
    }

    // A POST whose answer comes back to this sign-in while it is still under way.
    template <typename Suite>
    void poster_puis(const std::string& adresse, const Formulaire& f, Suite suite) {
        // Weak, because this object owns the Http, which owns the callback: a strong reference
        // would make a loop that nothing frees. Locking it also keeps the object alive while
        // `suite` runs, which is why callers can capture a raw pointer.
        std::weak_ptr<Deroulement> faible = shared_from_this();
        http = poster(reglages, adresse, f,
                      [faible, suite](const Resultat* echec, guint statut, std::string& corps) {
                          if (const auto d = faible.lock()) {
                              suite(echec, statut, corps);
                          }
                      });
    }

    // The token endpoint's answer ends the sign-in.
    void finir_par_jetons(const Resultat* echec, guint statut, std::string_view corps) {
        fin_des_jetons(reglages.fournisseur.nom, echec, statut, corps,
                       [this](const Resultat& r, Jetons j) { terminer(r, std::move(j)); });
    }
};

// Adds to the common part a loopback server and the values tied to it. demarrer() fills them in
// order: port, redirection, state and verifier, then the URL built from them.
struct Connexion::Etat : Deroulement {
    Objet<SoupServer> serveur;
    guint16 port = 0;
    std::string redirection, url, etat;
    std::string verificateur;
    bool repondu = false;

    ~Etat() override {
        Etat::arreter();
        Secret::effacer_chaine(verificateur);
    }

    // The port is closed at once; the answer being written to the browser still goes out.
    void fermer_port() {
        GSList* ecoutes = serveur ? soup_server_get_listeners(serveur.get()) : nullptr;
        for (GSList* l = ecoutes; l != nullptr; l = l->next) {
            g_socket_close(G_SOCKET(l->data), nullptr);
        }
        g_slist_free(ecoutes);
    }

    void arreter() override {
        // The base part goes first: `termine` is then set before the disconnect, and a request
        // that still got through would be answered as finished.
        Deroulement::arreter();
        if (serveur) {
            soup_server_disconnect(serveur.get()); // the connections too
        }
    }

    static void page(SoupServerMessage* msg, guint statut, const char* texte) {
        const std::string html = std::string("<!DOCTYPE html><html lang=\"fr\"><head><meta "
                                             "charset=\"utf-8\"><title>clientmail</title></head>"
                                             "<body><p>") +
                                 texte + "</p></body></html>";
        soup_server_message_set_status(msg, statut, nullptr);
        soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_COPY,
                                         html.data(), html.size());
    }

    bool de_cette_machine(SoupServerMessage* msg) const {
        GSocketAddress* a = soup_server_message_get_remote_address(msg);
        // A null address or one that isn't an IP address counts as foreign. This holds even though
        // the server listens on the loopback only.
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

void Connexion::Etat::recevoir(SoupServerMessage* msg, const char* chemin, GHashTable* requete) {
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
        return v ? std::string(v) : std::string();
    };
    const std::string etat_recu = parametre("state");
    const std::string code = parametre("code");
    const std::string erreur = parametre("error");
    if (etat_recu.empty() && code.empty() && erreur.empty()) {
        page(msg, SOUP_STATUS_NOT_FOUND, "Page inconnue.");
        return; // not the provider's answer (a favicon, a prefetch): still waiting
    }
    // `etat` is never empty, since demarrer() gives up in that case, so an answer without a state
    // can't match.
    if (etat_recu != etat) {
        // Any page the person opens can reach this port: only the provider knows the state.
        // Turned away, and the provider's own answer still awaited, within the same bound.
        page(msg, SOUP_STATUS_BAD_REQUEST,
             "Cette réponse ne correspond pas à la connexion demandée par clientmail.");
        return;
    }
    repondu = true;
    // Closes the listening sockets only. arreter() would disconnect this request as well, and the
    // page would not reach the browser.
    fermer_port();
    const std::string nom = reglages.fournisseur.nom;
    if (!erreur.empty() || code.empty()) {
        page(msg, SOUP_STATUS_OK,
             "La connexion n'a pas abouti : revenez à clientmail pour en savoir plus.");
        // Not terminer(): it would disconnect the server while this handler is still running and
        // before the page is written.
        terminer_plus_tard(
            {Issue::Refus, cause_code(nom, erreur.empty() ? "invalid_request" : erreur,
                                      parametre("error_description"))});
        return;
    }
    page(msg, SOUP_STATUS_OK,
         "Connexion réussie : vous pouvez fermer cette page et revenir à clientmail.");
    echanger(code);
}

void Connexion::Etat::echanger(const std::string& code) {
    Formulaire f;
    f("grant_type", "authorization_code")("code", code)("redirect_uri", redirection);
    f("code_verifier", verificateur);
    client(f, reglages);
    // The page already says the sign-in succeeded, but the outcome is decided by this exchange and
    // reported through `fin`.
    poster_puis(reglages.fournisseur.jeton, f,
                [this](const Resultat* echec, guint statut, std::string& corps) {
                    finir_par_jetons(echec, statut, corps);
                });
}

std::unique_ptr<Connexion> Connexion::demarrer(const Reglages& reglages, Ouvrir ouvrir, Fin fin,
                                               std::string& erreur) {
    auto e = std::make_shared<Etat>();
    e->reglages = reglages;
    e->fin = std::move(fin);
    e->serveur.reset(
        SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", "clientmail", nullptr)));
    GError* ge = nullptr;
    if (!soup_server_listen_local(e->serveur.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &ge)) {
        const Erreur garde(ge);
        erreur = "clientmail n'a pas pu attendre la réponse du navigateur sur cette machine (" +
                 affichage::texte_affichable(ge ? ge->message : "", 200) + ").";
        return nullptr;
    }
    GSList* uris = soup_server_get_uris(e->serveur.get());
    if (uris != nullptr) {
        // Needed before the redirection is built, and later by pour_nous() to check the Host
        // header.
        e->port = static_cast<guint16>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    soup_server_add_handler(
        e->serveur.get(), nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* chemin, GHashTable* requete,
           gpointer d) { static_cast<Etat*>(d)->recevoir(msg, chemin, requete); },
        e.get(), nullptr);
    e->redirection = "http://127.0.0.1:" + std::to_string(e->port) + "/";
    // Both are new for each sign-in, so an answer to an earlier one doesn't match this one.
    e->etat = etat_aleatoire();
    e->verificateur = verificateur_pkce();
    if (e->etat.empty() || e->verificateur.empty()) {
        erreur = "Le système n'a pas fourni les nombres aléatoires que demande la connexion à " +
                 reglages.fournisseur.nom + " (" + g_strerror(errno) +
                 ") : elle n'a pas été commencée.";
        return nullptr;
    }
    e->url = url_autorisation(reglages, e->redirection, e->etat, defi_pkce(e->verificateur));
    e->minuteur = g_timeout_add_seconds(
        reglages.delai_navigateur_s,
        [](gpointer d) {
            auto* e = static_cast<Etat*>(d);
            // Cleared before terminer(), whose arreter() would otherwise remove the source that is
            // running now.
            e->minuteur = 0;
            e->terminer({Issue::DelaiDepasse,
                         "Aucune réponse de la page de connexion de " +
                             e->reglages.fournisseur.nom +
                             " : la connexion a été abandonnée. Recommencez quand vous le "
                             "souhaitez."},
                        Jetons());
            return G_SOURCE_REMOVE;
        },
        e.get());
    std::unique_ptr<Connexion> c(new Connexion(e));
    if (ouvrir) {
        ouvrir(e->url);
    }
    return c;
}

Connexion::~Connexion() {
    // A destroyed sign-in reports nothing, even if another reference keeps the state alive for a
    // moment.
    etat_->fin = nullptr;
    etat_->arreter();
}

const std::string& Connexion::url() const {
    return etat_->url;
}

void Connexion::annuler() {
    // Reports through `fin` during this very call. Once the sign-in has ended, it does nothing.
    etat_->terminer({Issue::Annule, "Connexion annulée."}, Jetons());
}

// ------------------------------------------------------------------------------------------
// The device grant.

struct ConnexionAppareil::Etat : Deroulement {
    Afficher afficher;
    Secret code_appareil;
    guint intervalle_s = 5;
    gint64 expiration_us = 0;

    void sur_code(const Resultat* echec, guint statut, std::string_view corps);
    void attendre();
    void demander();
    void sur_reponse(const Resultat* echec, guint statut, std::string_view corps);
};

void ConnexionAppareil::Etat::sur_code(const Resultat* echec, guint statut,
                                       std::string_view corps) {
    const std::string& nom = reglages.fournisseur.nom;
    if (echec != nullptr) {
        terminer(*echec, Jetons());
        return;
    }
    if (statut != SOUP_STATUS_OK) {
        std::string code;
        terminer({Issue::Refus, cause_erreur(nom, corps, statut, code)}, Jetons());
        return;
    }
    const Json j(corps);
    CodeAppareil affiche;
    // The only secret of this answer: it is what gets the tokens, so it stays here and is not
    // given to `afficher`.
    code_appareil = j.secret("device_code");
    affiche.code = j.texte("user_code");
    // Google names it verification_url.
    affiche.adresse = j.texte("verification_uri");
    if (affiche.adresse.empty()) {
        affiche.adresse = j.texte("verification_url");
    }
    affiche.adresse_complete = j.texte("verification_uri_complete");
    // Here a missing lifetime gives 0 and the answer is refused, unlike for a token, because the
    // lifetime is what ends the polling.
    const gint64 duree = duree_bornee(j.nombre("expires_in", 0));
    if (code_appareil.vide() || affiche.code.empty() || duree <= 0 ||
        g_ascii_strncasecmp(affiche.adresse.c_str(), "https://", 8) != 0) {
        terminer({Issue::ReponseInvalide, "La réponse du serveur de " + nom +
                                              " ne contient pas de code de connexion "
                                              "utilisable. Réessayez plus tard."},
                 Jetons());
        return;
    }
    affiche.duree_s = static_cast<guint>(duree);
    expiration_us = g_get_monotonic_time() + duree * G_USEC_PER_SEC;
    // Kept between 1 and 60 seconds: 0 becomes 1, which avoids a request loop without pause, 300
    // becomes 60, and a missing value gives 5.
    intervalle_s = static_cast<guint>(CLAMP(j.nombre("interval", 5), 1, 60));
    // `afficher` may cancel or destroy the sign-in. This keeps the object valid for the test of
    // `termine` that follows, without which a timer would start on a finished sign-in.
    const std::shared_ptr<Deroulement> garde = shared_from_this();
    if (afficher) {
        afficher(affiche);
    }
    if (!termine) {
        attendre();
    }
}

void ConnexionAppareil::Etat::attendre() {
    // Checked before each wait, so the polling stops by itself even if the provider keeps
    // answering "authorization_pending".
    if (g_get_monotonic_time() >= expiration_us) {
        terminer({Issue::DelaiDepasse, cause_code(reglages.fournisseur.nom, "expired_token", "")},
                 Jetons());
        return;
    }
    // One timer per round, started after the answer to the last request, so two requests are never
    // under way together.
    minuteur = g_timeout_add_seconds(
        intervalle_s,
        [](gpointer d) {
            auto* e = static_cast<Etat*>(d);
            e->minuteur = 0;
            e->demander();
            return G_SOURCE_REMOVE;
        },
        this);
}

void ConnexionAppareil::Etat::demander() {
    Formulaire f;
    f("grant_type", "urn:ietf:params:oauth:grant-type:device_code");
    f("device_code", code_appareil.valeur());
    client(f, reglages);
    poster_puis(reglages.fournisseur.jeton, f,
                [this](const Resultat* echec, guint statut, std::string& corps) {
                    sur_reponse(echec, statut, corps);
                });
}

void ConnexionAppareil::Etat::sur_reponse(const Resultat* echec, guint statut,
                                          std::string_view corps) {
    // A network failure isn't retried: it goes straight to finir_par_jetons() and ends the
    // sign-in.
    if (echec == nullptr && statut != SOUP_STATUS_OK) {
        const std::string code = Json(corps).texte("error");
        if (code == "authorization_pending" || code == "slow_down") {
            // The longer pause is kept for the rest of the sign-in: from 5 seconds, two
            // "slow_down" answers lead to 15.
            intervalle_s += code == "slow_down" ? 5 : 0; // RFC 8628 3.5
            attendre();
            return;
        }
    }
    finir_par_jetons(echec, statut, corps);
}

// Unlike the browser's, it always returns an object: a failure to start comes through `fin` too,
// later, once the caller holds that object.
std::unique_ptr<ConnexionAppareil> ConnexionAppareil::demarrer(const Reglages& reglages,
                                                               Afficher afficher, Fin fin) {
    auto e = std::make_shared<Etat>();
    e->reglages = reglages;
    e->afficher = std::move(afficher);
    e->fin = std::move(fin);
    Formulaire f;
    client(f, reglages)("scope", reglages.fournisseur.portee);
    Etat* p = e.get();
    if (reglages.fournisseur.appareil.empty()) {
        p->terminer_plus_tard({Issue::Refus, reglages.fournisseur.nom +
                                                 " ne propose pas la connexion par un code à "
                                                 "saisir sur un autre appareil."});
        return std::unique_ptr<ConnexionAppareil>(new ConnexionAppareil(e));
    }
    // A raw pointer is enough: poster_puis() runs this only while it holds a reference to the
    // state.
    p->poster_puis(reglages.fournisseur.appareil, f,
                   [p](const Resultat* echec, guint statut, std::string& corps) {
                       p->sur_code(echec, statut, corps);
                   });
    return std::unique_ptr<ConnexionAppareil>(new ConnexionAppareil(e));
}

ConnexionAppareil::~ConnexionAppareil() {
    etat_->fin = nullptr;
    // Dropped as well, so that nothing the caller captured for showing the code is kept or called
    // after this.
    etat_->afficher = nullptr;
    etat_->arreter();
}

void ConnexionAppareil::annuler() {
    etat_->terminer({Issue::Annule, "Connexion annulée."}, Jetons());
}

} // namespace oauth2
