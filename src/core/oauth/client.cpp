// The OAuth 2.0 client's exchanges with the provider: randomness and encodings, PKCE, the POST
// to its token endpoint and the tokens or the French cause read from its answer, the refresh.
#include "oauth/client.h"
#include "oauth/echange.h"

#include <sys/random.h>

#include <cerrno>

#include <utility>

#include "outils/affichage.h"

namespace oauth {

// ------------------------------------------------------------------------------------------
// Small pieces: randomness, encodings.

std::string base64url(const guchar* octets, gsize longueur) {
    // Standard base64 first, then the two characters that have a meaning in URLs are swapped and
    // the padding is removed. 32 bytes give 44 characters ending in one '=', so 43 remain; 16
    // bytes give 24 ending in two, so 22 remain.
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

// Returns `octets` random bytes as base64url text, or "" with errno set. Callers must test for the
// empty string: a partly filled buffer is never returned.
std::string aleatoire(gsize octets) {
    std::string brut(octets, '\0');
    gsize lus = 0;
    // getrandom() may give fewer bytes than asked or be interrupted by a signal, so the loop
    // resumes at `lus` until the buffer is full.
    while (lus < octets) {
        const ssize_t n = getrandom(brut.data() + lus, octets - lus, 0);
        if (n > 0) {
            lus += static_cast<gsize>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // errno is saved before the wipe and restored after it, so the caller reads the cause
            // of the failure. A return of 0 sets no errno and would loop forever if retried, so it
            // is reported as EIO.
            const int cause = n < 0 ? errno : EIO;
            explicit_bzero(brut.data(), brut.size());
            errno = cause;
            return std::string();
        }
    }
    std::string texte = base64url(reinterpret_cast<const guchar*>(brut.data()), octets);
    // explicit_bzero rather than memset, which the compiler may drop for a buffer that is about to
    // be freed.
    explicit_bzero(brut.data(), brut.size());
    return texte;
}

// Percent-encoding of a form or query value, appended in place (no copy of a secret value).
void ajouter_encode(std::string& destination, std::string_view valeur) {
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : valeur) {
        // Where char is signed, a byte from 0x80 up would be negative and the shift below would
        // index before the table. As unsigned, the UTF-8 bytes C3 A9 of 'é' become %C3%A9.
        const auto u = static_cast<unsigned char>(c);
        // The unreserved characters of RFC 3986 pass unchanged. A space becomes %20, not '+',
        // which suits both a form body and a query.
        if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            destination += c;
        } else {
            destination += '%';
            destination += hex[u >> 4];
            destination += hex[u & 0x0f];
        }
    }
}

// The request body handed to libsoup: a copy of ours, wiped when libsoup lets it go.
GBytes* corps_efface_a_la_fin(const std::string& texte) {
    // The release function receives a single pointer, so the length to wipe has to travel with the
    // bytes.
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

// Set only through autorites_https_de_test(): the program itself reads nothing that could make
// it trust another authority.
std::string& autorites_de_test() {
    // Returned by reference, so that autorites_https_de_test() writes the same string poster()
    // reads.
    static std::string fichier;
    return fichier;
}

// Starts one POST and returns its Http, never null. The early failures go through
// echouer_plus_tard() rather than the return value, so the caller can treat them like a failed
// exchange. Nothing is sent on those paths.
std::shared_ptr<Http> poster(const ReglagesClient& r, const std::string& adresse,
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
    // Both tests are needed: the prefix alone accepts a malformed address, and parsing alone
    // accepts http. The form can carry a client secret or a refresh token, so this comes before
    // any session exists.
    if (u == nullptr || g_ascii_strncasecmp(adresse.c_str(), "https://", 8) != 0) {
        h->echouer_plus_tard({IssueJetons::Refus, "L'adresse " + citer(adresse) +
                                                      " du serveur de " + r.fournisseur.nom +
                                                      " n'est pas en HTTPS : clientmail ne lui "
                                                      "envoie rien. Corrigez le fichier des "
                                                      "fournisseurs."});
        return h;
    }
    // libsoup takes whole seconds and reads 0 as no timeout, so the division rounds up: 400 ms
    // gives 1 and 1500 ms gives 2. The exact limit is the timer armed further down.
    h->session.reset(
        soup_session_new_with_options("timeout", static_cast<guint>((r.delai_http_ms + 999) / 1000),
                                      "user-agent", "clientmail", nullptr));
    // A file named in the settings wins over the one set for the tests. When both are empty, the
    // session keeps its default database, the system's.
    const std::string& fichier_ca = r.fichier_ca.empty() ? autorites_de_test() : r.fichier_ca;
    if (!fichier_ca.empty()) {
        GError* e = nullptr;
        Objet<GTlsDatabase> base(g_tls_file_database_new(fichier_ca.c_str(), &e));
        const Erreur erreur(e);
        // An unreadable file ends the exchange instead of falling back on the system's
        // authorities, which the settings meant to replace.
        if (!base) {
            h->echouer_plus_tard(
                {IssueJetons::Reseau, "Le fichier des autorités de confiance " + citer(fichier_ca) +
                                          " est illisible : rien n'a été envoyé."});
            return h;
        }
        soup_session_set_tls_database(h->session.get(), base.get());
    }
    h->message.reset(soup_message_new("POST", adresse.c_str()));
    if (!h->message) {
        h->echouer_plus_tard(
            {IssueJetons::Refus, "L'adresse " + citer(adresse) + " est invalide."});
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
    // The message holds its own reference to the body. Dropping ours here leaves libsoup's as the
    // last, and its release triggers the wipe.
    g_bytes_unref(corps);
    // Bounds the whole exchange. The session's timeout concerns socket inactivity, so a server
    // sending one byte now and then could outlast it indefinitely.
    h->minuteur = g_timeout_add(
        r.delai_http_ms,
        [](gpointer d) {
            auto* http = static_cast<Http*>(d);
            // Cleared before terminer(), because this source is ending by itself and its id must
            // not be removed a second time.
            http->minuteur = 0;
            const BilanJetons delai{IssueJetons::DelaiDepasse,
                                    "Le serveur de " + http->fournisseur +
                                        " n'a pas répondu à temps. Réessayez "
                                        "plus tard."};
            // The outcome lives on this function's stack, so the pointer is good only during the
            // call. Status 0 stands for no HTTP answer.
            http->terminer(&delai, 0);
            return G_SOURCE_REMOVE;
        },
        h.get());
    soup_session_send_async(h->session.get(), h->message.get(), G_PRIORITY_DEFAULT,
                            h->annulation.get(), Http::sur_envoi, garder(h));
    return h;
}

bool lire_jetons(const std::string& fournisseur, std::string_view corps, Jetons& jetons,
                 BilanJetons& echec) {
    const Json j(corps);
    // The tokens are stored before they are checked, which is why both failure paths below reset
    // the whole structure: a refused answer must not leave a refresh token behind.
    jetons.acces = j.secret("access_token");
    jetons.rafraichissement = j.secret("refresh_token");
    const std::string type = j.texte("token_type");
    // A missing token_type is tolerated, and "Bearer" matches in any case. Another type is
    // refused, since the token would have to be presented differently.
    if (jetons.acces.vide() || (!type.empty() && g_ascii_strcasecmp(type.c_str(), "bearer"))) {
        jetons = Jetons();
        echec = {IssueJetons::ReponseInvalide, "La réponse du serveur de " + fournisseur +
                                                   " ne contient pas de jeton d'accès utilisable. "
                                                   "Réessayez plus tard."};
        return false;
    }
    std::string raison;
    if (!jeton_acceptable(jetons.acces, "donné par " + fournisseur, raison)) {
        jetons = Jetons();
        echec = {IssueJetons::ReponseInvalide, raison + " Réessayez plus tard."};
        return false;
    }
    // Without a lifetime, an hour: most providers' own.
    const gint64 duree = duree_bornee(j.nombre("expires_in", 3600));
    // An expires_in of 3600 gives now plus 3,600,000,000 µs. With 0 or a negative value the token
    // counts as expired at once, and a_rafraichir() asks for a new one at the next use.
    jetons.expiration_us = g_get_monotonic_time() + duree * G_USEC_PER_SEC;
    // Left empty when the provider does not state it. Compte::connecte() then takes the scope that
    // was requested, and Compte::garder() the scope already held.
    jetons.portee = j.texte("scope");
    return true;
}

// What the token endpoint answered, as the outcome of a sign-in or a refresh.
void fin_des_jetons(const std::string& fournisseur, const BilanJetons* echec, guint statut,
                    std::string_view corps, const Fin& fin) {
    // A failed exchange has no usable status or body, so its outcome is passed on as it is. Past
    // this point the HTTP status decides between reading tokens and reading an error.
    if (echec != nullptr) {
        fin(*echec, Jetons());
        return;
    }
    Jetons jetons;
    BilanJetons r;
    if (statut == SOUP_STATUS_OK) {
        if (lire_jetons(fournisseur, corps, jetons, r)) {
            fin(BilanJetons(), std::move(jetons));
        } else {
            fin(r, Jetons());
        }
        return;
    }
    std::string code;
    // cause_erreur() also fills `code`, which the next line compares, so the order matters.
    r.cause = cause_erreur(fournisseur, corps, statut, code);
    // Only invalid_grant asks for a new sign-in, and Compte::rafraichir_avec() then erases the
    // stored refresh token. A passing trouble such as temporarily_unavailable must stay Refus, or
    // a token that still works would be lost.
    r.issue = code == "invalid_grant" ? IssueJetons::ReconnexionNecessaire : IssueJetons::Refus;
    fin(r, Jetons());
}

// Adds the client's identity and returns the same form, so that further fields can be chained, as
// the device grant does with its scope.
Formulaire& client(Formulaire& f, const ReglagesClient& r) {
    f("client_id", r.client_id);
    // A public client sends no client_secret field at all, rather than an empty one that a
    // provider could take for a wrong secret.
    if (!r.client_secret.empty()) {
        f("client_secret", r.client_secret);
    }
    return f;
}

namespace {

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

// Replaces every "%s", however many the sentence has: none for expired_token, two for
// unauthorized_client.
std::string remplacer_nom(const char* modele, const std::string& nom) {
    std::string texte = modele;
    for (std::size_t i = texte.find("%s"); i != std::string::npos; i = texte.find("%s", i)) {
        texte.replace(i, 2, nom);
        // The search resumes after the inserted name. If a name itself contained "%s", searching
        // from the same place would replace it again without end.
        i += nom.size();
    }
    return texte;
}

} // namespace

// Turns an error code into a sentence for the person. It also serves without any provider answer:
// the device grant passes "expired_token" when its own deadline goes by.
std::string cause_code(const std::string& fournisseur, const std::string& code,
                       const std::string& description) {
    std::string cause;
    for (const CodeConnu& c : kCodes) {
        if (code == c.code) {
            cause = remplacer_nom(c.texte, fournisseur);
        }
    }
    // A code outside the table is quoted through citer() with a limit of 60, since the text comes
    // from the server.
    if (cause.empty()) {
        cause = fournisseur + " a refusé la demande de clientmail (" + citer(code, 60) + ").";
    }
    // The provider's own description is added after known and unknown codes alike; it may be in
    // another language than the sentence before it.
    if (!description.empty()) {
        cause += " " + fournisseur + " précise : " + citer(description) + ".";
    }
    return cause;
}

// ------------------------------------------------------------------------------------------

void autorites_https_de_test(const std::string& fichier_ca) {
    // poster() reads this when an exchange starts, so a change affects later exchanges and not one
    // already under way.
    autorites_de_test() = fichier_ca;
}

// An empty token passes, having no bad byte, so callers test vide() first. `raison` is written
// only on refusal, and does not quote the token.
bool jeton_acceptable(const Secret& jeton, const std::string& origine, std::string& raison) {
    for (const char c : jeton.valeur()) {
        const auto u = static_cast<unsigned char>(c);
        // Accepts 0x20 to 0x7e, the space included; 0x7f (DEL) is refused with the control bytes.
        // The unsigned conversion above keeps bytes from 0x80 up out of the first test and in the
        // second.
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
    // For example -5 gives 0, 3600 is unchanged and 100000 gives 86400.
    return CLAMP(secondes, gint64{0}, kDureeMaxS);
}

bool a_rafraichir(const Jetons& jetons, gint64 maintenant_us) {
    // The 60 s margin keeps a token from expiring between this check and its use: with 59 s left
    // it is renewed, with exactly 60 s it still serves. A default Jetons has no access token, so
    // it always needs renewal.
    return jetons.acces.vide() || jetons.expiration_us - maintenant_us < kMargeRafraichissementUs;
}

std::string verificateur_pkce() {
    return aleatoire(32); // 43 characters, the least RFC 7636 allows, 256 bits
}

std::string defi_pkce(const std::string& verificateur) {
    GChecksum* s = g_checksum_new(G_CHECKSUM_SHA256);
    // The hash covers the verifier's text as it will be sent, not the random bytes it encodes. The
    // provider repeats this on the received text, so hashing the decoded bytes would never match.
    g_checksum_update(s, reinterpret_cast<const guchar*>(verificateur.data()),
                      static_cast<gssize>(verificateur.size()));
    guint8 empreinte[32];
    // Both input and output: the room in the buffer going in, the digest's length coming out, here
    // 32 bytes, hence a challenge of 43 characters.
    gsize longueur = sizeof empreinte;
    g_checksum_get_digest(s, empreinte, &longueur);
    g_checksum_free(s);
    return base64url(empreinte, longueur);
}

std::string etat_aleatoire() {
    // 128 random bits, written as 22 characters.
    return aleatoire(16);
}

std::string url_autorisation(const ReglagesClient& r, const std::string& redirection,
                             const std::string& etat, const std::string& defi) {
    std::string url = r.fournisseur.autorisation;
    // The configured address may already carry a query, in which case the parameters are appended
    // to it with '&'; a second '?' would corrupt the last value there.
    url += url.find('?') == std::string::npos ? '?' : '&';
    Formulaire f;
    f("response_type", "code")("client_id", r.client_id)("redirect_uri", redirection);
    // Only the challenge goes through the browser. The verifier stays in the program until the
    // code is exchanged, so a code seen on the way is not enough to obtain tokens.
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
    // `code` is assigned even when empty, so a caller never reads a stale value. Without it the
    // HTTP status is the one clue left, for instance 502 from a proxy.
    if (code.empty()) {
        return "La réponse du serveur de " + fournisseur + " est illisible (HTTP " +
               std::to_string(statut_http) + "). Réessayez plus tard.";
    }
    return cause_code(fournisseur, code, j.texte("error_description"));
}

std::unique_ptr<outils::Operation> rafraichir(const ReglagesClient& r,
                                              const Secret& rafraichissement, Fin fin) {
    Formulaire f;
    // No scope is sent: the new token keeps what was granted before, and Compte::garder() relies
    // on that when the answer does not name a scope.
    f("grant_type", "refresh_token")("refresh_token", rafraichissement.valeur());
    client(f, r);
    // The answer comes after this function has returned, when `r` may be gone, so the callback
    // owns a copy of the name.
    const std::string nom = r.fournisseur.nom;
    auto h = poster(
        r, r.fournisseur.jeton, f,
        [nom, fin = std::move(fin)](const BilanJetons* echec, guint statut, std::string& corps) {
            fin_des_jetons(nom, echec, statut, corps, fin);
        });
    // The handle's function shares ownership of the exchange, so `h` is still valid whenever the
    // caller stops it, even after the answer has arrived.
    return std::make_unique<outils::Operation>([h] { h->arreter(); });
}

} // namespace oauth
