// What the OAuth 2.0 client's files share (client.cpp, navigateur.cpp, appareil.cpp): the form
// bodies wiped after use, one POST over verified HTTPS bounded in time and size, the provider's
// JSON read, and what a sign-in holds whatever its grant. Not for other folders.
#pragma once

#include <json-glib/json-glib.h>
#include <libsoup/soup.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "oauth/client.h"
#include "outils/affichage.h"
#include "outils/glib_ptr.h"

namespace oauth {

std::string base64url(const guchar* octets, gsize longueur);

// `octets` random bytes in base64url; "" when the system's random source fails (a signal
// only interrupts it: asked again), with errno telling why.
std::string aleatoire(gsize octets);

// Percent-encoding of a form or query value, appended in place (no copy of a secret value).
void ajouter_encode(std::string& destination, std::string_view valeur);

// The request body handed to libsoup: a copy of ours, wiped when libsoup lets it go.
GBytes* corps_efface_a_la_fin(const std::string& texte);

using outils::citer;

// An application/x-www-form-urlencoded body, which may hold a code, a verifier or a refresh
// token: built in storage reserved once, wiped when it goes.
class Formulaire {
  public:
    Formulaire() { texte_.reserve(16384); }
    ~Formulaire() { Secret::effacer_chaine(texte_); }
    Formulaire(const Formulaire&) = delete;
    Formulaire& operator=(const Formulaire&) = delete;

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

// ------------------------------------------------------------------------------------------
// One POST over HTTPS, read whole within the size bound, within the time bound.

struct Http : std::enable_shared_from_this<Http> {
    // `echec` is null when an answer came, whatever its status.
    using Fin = std::function<void(const BilanJetons* echec, guint statut, std::string& corps)>;

    Objet<SoupSession> session;
    Objet<SoupMessage> message;
    Objet<GInputStream> flux;
    Objet<GCancellable> annulation{g_cancellable_new()};
    guint minuteur = 0;
    guint differe = 0;
    BilanJetons echec_differe;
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

    void terminer(const BilanJetons* echec, guint statut) {
        if (termine) {
            return;
        }
        const std::shared_ptr<Http> garde = shared_from_this();
        arreter();
        Fin f = std::move(fin);
        fin = nullptr;
        if (f) {
            f(echec, statut, corps);
        }
    }

    // A failure known before anything was sent: reported from the main loop all the same.
    void echouer_plus_tard(BilanJetons r) {
        echec_differe = std::move(r);
        differe = g_idle_add(
            [](gpointer d) {
                auto* h = static_cast<Http*>(d);
                h->differe = 0;
                const BilanJetons echec = h->echec_differe;
                h->terminer(&echec, 0);
                return G_SOURCE_REMOVE;
            },
            this);
    }

    BilanJetons echec_reseau(const GError* e) const {
        if (e != nullptr && e->domain == G_TLS_ERROR) {
            return {IssueJetons::Reseau,
                    "Le certificat du serveur de " + fournisseur +
                        " n'a pas pu être vérifié : la connexion a été refusée "
                        "et rien n'a été envoyé. Vérifiez la date de "
                        "l'ordinateur ou le réseau utilisé."};
        }
        return {IssueJetons::Reseau, "Le serveur de " + fournisseur + " est injoignable (" +
                                         outils::texte_affichable(e ? e->message : "", 200) +
                                         "). Vérifiez la connexion à Internet et réessayez."};
    }

    // A redirect is never followed (it could take the form and its secrets elsewhere): said in
    // words, naming where it led, plain HTTP above all.
    bool redirection(guint statut, BilanJetons& r) const {
        if (statut != 301 && statut != 302 && statut != 303 && statut != 307 && statut != 308) {
            return false;
        }
        const char* lieu = soup_message_headers_get_one(
            soup_message_get_response_headers(message.get()), "Location");
        if (lieu == nullptr) {
            return false;
        }
        const std::string vers = "«\u00a0" + outils::texte_affichable(lieu, 120) + "\u00a0»";
        if (g_ascii_strncasecmp(lieu, "http://", 7) == 0) {
            r = {IssueJetons::Refus, "Le serveur de " + fournisseur +
                                         " renvoie vers une adresse en HTTP simple, non "
                                         "chiffrée (" +
                                         vers +
                                         ") : clientmail ne l'a pas suivie et n'y a rien envoyé."};
        } else {
            r = {IssueJetons::Refus,
                 "Le serveur de " + fournisseur + " renvoie vers une autre adresse (" + vers +
                     ") : clientmail ne suit pas les redirections de ce serveur. Vérifiez "
                     "l'adresse oauth2_jeton du fichier des fournisseurs."};
        }
        return true;
    }

    static void sur_envoi(GObject* source, GAsyncResult* res, gpointer d) {
        const std::shared_ptr<Http> h = reprendre<Http>(d);
        GError* e = nullptr;
        Objet<GInputStream> flux(soup_session_send_finish(SOUP_SESSION(source), res, &e));
        const Erreur erreur(e);
        if (h->termine) {
            return;
        }
        if (!flux) {
            const BilanJetons r = h->echec_reseau(erreur.get());
            h->terminer(&r, 0);
            return;
        }
        h->flux = std::move(flux);
        h->lire();
    }

    void lire() {
        g_input_stream_read_async(flux.get(), tampon, sizeof tampon, G_PRIORITY_DEFAULT,
                                  annulation.get(), sur_lecture, garder(shared_from_this()));
    }

    static void sur_lecture(GObject* source, GAsyncResult* res, gpointer d) {
        const std::shared_ptr<Http> h = reprendre<Http>(d);
        GError* e = nullptr;
        const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), res, &e);
        const Erreur erreur(e);
        if (h->termine) {
            return;
        }
        if (n < 0) {
            const BilanJetons r = h->echec_reseau(erreur.get());
            h->terminer(&r, 0);
        } else if (n == 0) {
            const guint statut = soup_message_get_status(h->message.get());
            BilanJetons renvoi;
            if (h->redirection(statut, renvoi)) {
                h->terminer(&renvoi, statut);
            } else {
                h->terminer(nullptr, statut);
            }
        } else if (h->corps.size() + static_cast<std::size_t>(n) > h->taille_max) {
            const BilanJetons r{IssueJetons::ReponseInvalide,
                                "La réponse du serveur de " + h->fournisseur +
                                    " est anormalement volumineuse : elle a été ignorée."};
            h->terminer(&r, 0);
        } else {
            h->corps.append(h->tampon, static_cast<std::size_t>(n));
            explicit_bzero(h->tampon, static_cast<std::size_t>(n));
            h->lire();
        }
    }
};

// The authorities of autorites_https_de_test(); "" for the system's.
std::string& autorites_de_test();

std::shared_ptr<Http> poster(const ReglagesClient& r, const std::string& adresse,
                             const Formulaire& formulaire, Http::Fin fin);

// ------------------------------------------------------------------------------------------
// Reading the provider's JSON.

struct Json {
    Objet<JsonParser> analyseur{json_parser_new()};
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
        return n != nullptr && JSON_NODE_HOLDS_VALUE(n) ? n : nullptr;
    }

    std::string texte(const char* nom) const {
        JsonNode* n = valeur(nom);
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
            if (g_ascii_string_to_signed(json_node_get_string(n), 10, 0, G_MAXINT32, &v, nullptr)) {
                return v;
            }
        }
        return defaut;
    }
};

// What the token endpoint answered, as the outcome of a sign-in or a refresh.
void fin_des_jetons(const std::string& fournisseur, const BilanJetons* echec, guint statut,
                    std::string_view corps, const Fin& fin);

Formulaire& client(Formulaire& f, const ReglagesClient& r);

std::string cause_code(const std::string& fournisseur, const std::string& code,
                       const std::string& description);

// What a sign-in holds whatever its grant: its Fin, called once, its exchange under way and
// its timer, all stopped when it ends.
struct Deroulement : std::enable_shared_from_this<Deroulement> {
    ReglagesClient reglages;
    Fin fin;
    std::shared_ptr<Http> http;
    guint minuteur = 0;
    guint differe = 0;
    BilanJetons resultat_differe;
    bool termine = false;

    virtual ~Deroulement() { Deroulement::arreter(); }

    virtual void arreter() {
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

    void terminer(const BilanJetons& r, Jetons jetons) {
        if (termine) {
            return;
        }
        const std::shared_ptr<Deroulement> garde = shared_from_this();
        arreter();
        Fin f = std::move(fin);
        fin = nullptr;
        if (f) {
            f(r, std::move(jetons));
        }
    }

    // From the main loop, a moment later (never from inside a library's own callback).
    void terminer_plus_tard(BilanJetons r) {
        resultat_differe = std::move(r);
        differe = g_idle_add(
            [](gpointer d) {
                auto* e = static_cast<Deroulement*>(d);
                e->differe = 0;
                const BilanJetons plus_tard = e->resultat_differe;
                e->terminer(plus_tard, Jetons());
                return G_SOURCE_REMOVE;
            },
            this);
    }

    // A POST whose answer comes back to this sign-in while it is still under way.
    template <typename Suite>
    void poster_puis(const std::string& adresse, const Formulaire& f, Suite suite) {
        std::weak_ptr<Deroulement> faible = shared_from_this();
        http = poster(reglages, adresse, f,
                      [faible, suite](const BilanJetons* echec, guint statut, std::string& corps) {
                          if (const auto d = faible.lock()) {
                              suite(echec, statut, corps);
                          }
                      });
    }

    // The token endpoint's answer ends the sign-in.
    void finir_par_jetons(const BilanJetons* echec, guint statut, std::string_view corps) {
        fin_des_jetons(reglages.fournisseur.nom, echec, statut, corps,
                       [this](const BilanJetons& r, Jetons j) { terminer(r, std::move(j)); });
    }
};

} // namespace oauth
