// XOAUTH2 and OAUTHBEARER registered with GNU SASL: the client's first message, and the server's
// refusal read.
#include "sasl/mecanismes_oauth.h"

#include <gsasl.h>
#include <gsasl-mech.h>
#include <json-glib/json-glib.h>
#include <stdlib.h>
#include <string.h>

#include <glib.h>

#include <algorithm>

#include "outils/affichage.h"
#include "outils/glib_ptr.h"

namespace sasl {

namespace {

// Where a mechanism's exchange stands (its mech_data).
enum Etape : int { Debut = 0, ReponseEnvoyee, ErreurAcquittee };

// RFC 6750's b64token: the only characters a bearer token may hold, so none can end the
// key-value list the token is written in.
bool jeton_valide(const char* jeton, std::size_t longueur) {
    // An empty token is refused first: both loops below would skip it and the function would
    // return true.
    if (longueur == 0) {
        return false;
    }
    // The scan has two phases. This loop stops at the first "=", and the next accepts nothing but
    // "=" from there to the end, so "ab==" passes while "ab=c" fails at "c".
    std::size_t i = 0;
    for (; i < longueur && jeton[i] != '='; ++i) {
        const char c = jeton[i];
        if (!g_ascii_isalnum(c) && strchr("-._~+/", c) == nullptr) {
            return false;
        }
    }
    for (; i < longueur; ++i) {
        if (jeton[i] != '=') {
            return false;
        }
    }
    return true;
}

// Control bytes are refused because 0x01 separates the fields of the message the name is written
// into. The cast matters where char is signed: bytes of a UTF-8 name from 0x80 up would be
// negative and fail the 0x20 test.
bool identifiant_valide(const char* identifiant) {
    for (const char* c = identifiant; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) {
            return false;
        }
    }
    return *identifiant != '\0';
}

// The initial response, written straight into the buffer handed to the library so the token
// is copied once (the library wipes nothing; sasl::Echange wipes what it is given back).
struct Morceaux {
    std::string avant; // up to "auth=Bearer "
    // Borrowed from the session's property, not owned: valid only during the step that builds the
    // message.
    const char* jeton;
    std::size_t longueur;
    // The first 0x01 ends the auth field, the second ends the whole list.
    const char* apres = "\x01\x01";
};

// The outputs are written only on success. The block comes from malloc, and the exchange that
// receives it releases it with gsasl_free.
int ecrire(const Morceaux& m, char** sortie, size_t* longueur_sortie) {
    // With XOAUTH2, user "ana" and token "abc": 21 bytes up to "Bearer ", 3 for the token and 2
    // separators make 26.
    const std::size_t total = m.avant.size() + m.longueur + strlen(m.apres);
    char* octets = static_cast<char*>(malloc(total));
    if (octets == nullptr) {
        return GSASL_MALLOC_ERROR;
    }
    // Not a C string: SASL takes the bytes and their length.
    char* fin = std::copy_n(m.avant.data(), m.avant.size(), octets);
    fin = std::copy_n(m.jeton, m.longueur, fin);
    std::copy_n(m.apres, strlen(m.apres), fin);
    *sortie = octets;
    *longueur_sortie = total;
    return GSASL_OK;
}

// OAUTHBEARER's gs2 header names the user as a saslname: "," and "=" are escaped.
std::string saslname(const char* identifiant) {
    // A single pass, so the "=" of an escape is not escaped again: "a,b=c" gives "a=2Cb=3Dc".
    std::string resultat;
    for (const char* c = identifiant; *c != '\0'; ++c) {
        if (*c == ',') {
            resultat += "=2C";
        } else if (*c == '=') {
            resultat += "=3D";
        } else {
            resultat += *c;
        }
    }
    return resultat;
}

// The zeroed memory already reads as Debut, so a new session needs no further setup. finir frees
// it.
int commencer(Gsasl_session*, void** donnees) {
    *donnees = calloc(1, sizeof(Etape));
    return *donnees == nullptr ? GSASL_MALLOC_ERROR : GSASL_OK;
}

void finir(Gsasl_session*, void* donnees) {
    free(donnees);
}

// After a refusal, the relay sends its reason as a challenge and waits for an answer before it
// says 535: XOAUTH2 answers with nothing, OAUTHBEARER with a lone separator (RFC 7628 3.2.3).
int etape(Gsasl_session* session, Etape& ou, bool oauthbearer, size_t longueur_entree,
          char** sortie, size_t* longueur_sortie) {
    *sortie = nullptr;
    *longueur_sortie = 0;
    // The first step already returned GSASL_OK, so a second call comes only when the relay answers
    // the token with a challenge.
    if (ou == ReponseEnvoyee) {
        if (longueur_entree == 0) {
            return GSASL_MECHANISM_PARSE_ERROR;
        }
        // The state moves before the allocation, so even if that fails, another call is turned
        // away as one too many.
        ou = ErreurAcquittee;
        // XOAUTH2's empty answer is the null pointer and zero length set at the top.
        if (!oauthbearer) {
            return GSASL_OK;
        }
        *sortie = static_cast<char*>(malloc(1));
        if (*sortie == nullptr) {
            return GSASL_MALLOC_ERROR;
        }
        **sortie = '\x01';
        *longueur_sortie = 1;
        return GSASL_OK;
    }
    if (ou != Debut) {
        return GSASL_MECHANISM_CALLED_TOO_MANY_TIMES;
    }
    const char* identifiant = gsasl_property_get(session, GSASL_AUTHID);
    const char* jeton = gsasl_property_fast(session, GSASL_PASSWORD);
    if (identifiant == nullptr || jeton == nullptr) {
        return GSASL_NO_PASSWORD;
    }
    // Both values are checked before anything is built, since neither check is repeated when they
    // are joined into the list.
    if (!identifiant_valide(identifiant) || !jeton_valide(jeton, strlen(jeton))) {
        return GSASL_MECHANISM_PARSE_ERROR;
    }
    Morceaux m;
    // For user "a,b", OAUTHBEARER begins "n,a=a=2Cb," and XOAUTH2 "user=a,b". The separator stays
    // in its own literal: written as "\x01auth", the escape would swallow the "a", a hexadecimal
    // digit.
    m.avant = oauthbearer ? "n,a=" + saslname(identifiant) + ",\x01" + "auth=Bearer "
                          : std::string("user=") + identifiant + "\x01" + "auth=Bearer ";
    m.jeton = jeton;
    m.longueur = strlen(jeton);
    const int code = ecrire(m, sortie, longueur_sortie);
    // GSASL_OK means the client has said its part, not that the login succeeded. Echange::etape
    // marks the exchange finished, yet lets a token mechanism take one more step for a refusal.
    if (code == GSASL_OK) {
        ou = ReponseEnvoyee;
    }
    return code;
}

// The challenge's bytes are ignored and only their length counts here; Echange::etape passes the
// text to cause_refus_jeton.
int etape_xoauth2(Gsasl_session* session, void* donnees, const char*, size_t longueur_entree,
                  char** sortie, size_t* longueur_sortie) {
    return etape(session, *static_cast<Etape*>(donnees), false, longueur_entree, sortie,
                 longueur_sortie);
}

int etape_oauthbearer(Gsasl_session* session, void* donnees, const char*, size_t longueur_entree,
                      char** sortie, size_t* longueur_sortie) {
    return etape(session, *static_cast<Etape*>(donnees), true, longueur_entree, sortie,
                 longueur_sortie);
}

// Value initialisation leaves the callbacks not set here null, the server side included.
Gsasl_mechanism mecanisme(const char* nom, Gsasl_step_function pas) {
    Gsasl_mechanism m{};
    m.name = nom;
    m.client.start = commencer;
    m.client.step = pas;
    m.client.finish = finir;
    return m;
}

// Sizes are compared first, which keeps the bounded comparison inside both views and stops a mere
// prefix from matching.
bool egaux_sans_casse(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The order is the preference used when the caller's own choice cannot be honoured.
constexpr const char* kMecanismesJeton[] = {"OAUTHBEARER", "XOAUTH2"};

} // namespace

bool enregistrer_mecanismes_jeton(Gsasl* contexte) {
    static const Gsasl_mechanism xoauth2 = mecanisme("XOAUTH2", etape_xoauth2);
    static const Gsasl_mechanism oauthbearer = mecanisme("OAUTHBEARER", etape_oauthbearer);
    return gsasl_register(contexte, &xoauth2) == GSASL_OK &&
           gsasl_register(contexte, &oauthbearer) == GSASL_OK;
}

bool mecanisme_a_jeton(std::string_view nom) {
    for (const char* m : kMecanismesJeton) {
        if (egaux_sans_casse(nom, m)) {
            return true;
        }
    }
    return false;
}

// With both mechanisms offered, a preference of "xoauth2" gives "XOAUTH2" and an empty one
// "OAUTHBEARER". The result is empty when neither is offered.
std::string choisir_mecanisme_jeton(const std::vector<std::string>& offerts,
                                    const std::string& prefere) {
    auto offert = [&](std::string_view nom) {
        for (const std::string& o : offerts) {
            if (egaux_sans_casse(o, nom)) {
                return true;
            }
        }
        return false;
    };
    if (mecanisme_a_jeton(prefere) && offert(prefere)) {
        std::string nom = prefere;
        // Upper case restores the spelling under which the mechanism was registered.
        for (char& c : nom) {
            c = g_ascii_toupper(c);
        }
        return nom;
    }
    for (const char* m : kMecanismesJeton) {
        if (offert(m)) {
            return m;
        }
    }
    return std::string();
}

namespace {

// Integers become text, so a status of 401 and one of "401" compare alike. A missing member, a
// null, an object or an array gives "".
std::string membre_texte(JsonObject* objet, const char* nom) {
    JsonNode* n = json_object_get_member(objet, nom);
    if (n == nullptr || !JSON_NODE_HOLDS_VALUE(n)) {
        return std::string();
    }
    if (json_node_get_value_type(n) == G_TYPE_STRING) {
        return json_node_get_string(n);
    }
    if (json_node_get_value_type(n) == G_TYPE_INT64) {
        return std::to_string(json_node_get_int(n));
    }
    return std::string();
}

} // namespace

// The result is never empty, and must stay so: Echange::etape takes an empty refus_jeton_ to mean
// that no refusal has been read yet.
std::string cause_refus_jeton(std::string_view json, bool pour_envoyer) {
    Objet<JsonParser> analyseur(json_parser_new());
    const bool lu = json_parser_load_from_data(analyseur.get(), json.data(),
                                               static_cast<gssize>(json.size()), nullptr);
    // The root belongs to the parser, so analyseur has to outlive every use of racine and objet.
    JsonNode* racine = lu ? json_parser_get_root(analyseur.get()) : nullptr;
    if (racine == nullptr || !JSON_NODE_HOLDS_OBJECT(racine)) {
        return "jeton d'accès refusé («\u00a0" + outils::texte_affichable(json, 200) + "\u00a0»)";
    }
    JsonObject* objet = json_node_get_object(racine);
    const std::string statut = membre_texte(objet, "status");
    const std::string portee = membre_texte(objet, "scope");
    if (statut == "403" || statut == "insufficient_scope") {
        return std::string("l'autorisation donnée ne permet pas ") +
               (pour_envoyer ? "d'envoyer du courrier" : "d'accéder aux dossiers du compte") +
               (portee.empty()
                    ? std::string()
                    : " (il faut «\u00a0" + outils::texte_affichable(portee, 200) + "\u00a0»)") +
               " : reconnectez-vous et acceptez " +
               (pour_envoyer ? "l'envoi de courrier" : "l'accès au courrier");
    }
    if (statut == "401" || statut == "400" || statut == "invalid_token" ||
        statut == "invalid_request") {
        return "le jeton d'accès a expiré, a été révoqué ou appartient à un autre compte";
    }
    // Any other status is shown as received, and a missing one as "inconnu".
    return "jeton d'accès refusé (état «\u00a0" +
           outils::texte_affichable(statut.empty() ? "inconnu" : statut, 60) + "\u00a0»)";
}

} // namespace sasl
