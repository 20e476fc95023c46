/*
 * Looks up, stores and clears OAuth 2.0 tokens in the desktop keyring through libsecret's
 * asynchronous functions. Each public function sets up a shared call state with a running timer,
 * starts the libsecret request and returns an operation that can cut it. The libsecret callback,
 * the timer and that operation all meet in the same state, whose stored completion function is
 * emptied by the first of them to act, so the owner gets at most one answer. Answers arrive from
 * the GLib main loop, which therefore has to be running.
 */
#include "jeton_trousseau.h"

#include <libsecret/secret.h>
#include <string.h>

#include <utility>

#include "glib_ptr.h"

namespace jeton_trousseau {

namespace {

// Its own schema, and the kind written out, so that no search for a password finds a token.
const SecretSchema* schema() {
    // Static because callers receive a pointer to it. The null name ends the attribute list, and
    // SECRET_SCHEMA_NONE leaves the schema's name as part of what a search must match.
    static const SecretSchema s = {"org.clientmail.Jeton",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"genre", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"fournisseur", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"utilisateur", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

constexpr const char* kGenre = "oauth2-rafraichissement";

struct LibereTable {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};

// The keys are string literals, so the table has no destructor for them; the values are g_strdup
// copies that it frees with g_free.
std::unique_ptr<GHashTable, LibereTable> attributs(const Cle& cle) {
    std::unique_ptr<GHashTable, LibereTable> t(
        g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    g_hash_table_insert(t.get(), const_cast<gchar*>("genre"), g_strdup(kGenre));
    g_hash_table_insert(t.get(), const_cast<gchar*>("fournisseur"),
                        g_strdup(cle.fournisseur.c_str()));
    g_hash_table_insert(t.get(), const_cast<gchar*>("utilisateur"),
                        g_strdup(cle.utilisateur.c_str()));
    return t;
}

// One keyring call: its answer, its time-out or its cancellation, whichever comes first, ends
// it; nothing reaches the owner after that.
struct Appel : std::enable_shared_from_this<Appel> {
    Objet<GCancellable> annulation{g_cancellable_new()};
    guint minuteur = 0;
    // Empty once the call has ended; the libsecret callbacks test it to know whether an answer is
    // still owed.
    FinRecherche fin;

    ~Appel() { couper(); }

    // Can be repeated: a second pass finds no timer and no completion, and the cancellable is
    // already cancelled. Cancelling does not stop libsecret's callback from running, which is
    // still needed to release its reference.
    void couper() {
        if (minuteur != 0) {
            g_source_remove(minuteur);
        }
        minuteur = 0;
        g_cancellable_cancel(annulation.get());
        fin = nullptr;
    }

    void finir(trousseau::Statut statut, Secret jeton) {
        // Taken out first, since couper() empties the field.
        FinRecherche f = std::move(fin);
        // The completion may drop the operation and with it the last other reference, so this one
        // keeps the object alive until the function returns.
        const std::shared_ptr<Appel> garde = shared_from_this();
        couper();
        if (f) {
            f(statut, std::move(jeton));
        }
    }

    // The call's own reference, handed to libsecret and given back to its callback.
    gpointer pour_rappel() {
        // A C callback carries only a plain pointer, so the shared pointer itself is put on the
        // heap. Each one must go through du_rappel exactly once: never would leak the call, twice
        // would free it twice.
        return std::make_unique<std::shared_ptr<Appel>>(shared_from_this()).release();
    }
    static std::shared_ptr<Appel> du_rappel(gpointer d) {
        std::unique_ptr<std::shared_ptr<Appel>> g(static_cast<std::shared_ptr<Appel>*>(d));
        return std::move(*g);
    }
};

std::shared_ptr<Appel> appel(FinRecherche fin, guint delai_ms) {
    auto a = std::make_shared<Appel>();
    a->fin = std::move(fin);
    // The timer holds a bare pointer, not a reference; this works because the destructor removes
    // the timer through couper().
    a->minuteur = g_timeout_add(
        delai_ms,
        [](gpointer d) {
            auto* a = static_cast<Appel*>(d);
            // Returning G_SOURCE_REMOVE already removes the source, so its id is forgotten before
            // finir() reaches couper().
            a->minuteur = 0;
            a->finir(trousseau::Statut::Indisponible, Secret());
            return G_SOURCE_REMOVE;
        },
        a.get());
    return a;
}

std::unique_ptr<oauth2::Operation> operation(const std::shared_ptr<Appel>& a) {
    return std::make_unique<oauth2::Operation>([a] { a->couper(); });
}

// Writes adapted to the search's callback: Trouve means done.
FinRecherche adapter(FinEcriture fin) {
    return [fin = std::move(fin)](trousseau::Statut s, Secret) {
        fin(s == trousseau::Statut::Trouve);
    };
}

} // namespace

std::unique_ptr<oauth2::Operation> chercher(const Cle& cle, FinRecherche fin, guint delai_ms) {
    const auto a = appel(std::move(fin), delai_ms);
    secret_password_lookupv(
        schema(), attributs(cle).get(), a->annulation.get(),
        [](GObject*, GAsyncResult* res, gpointer d) {
            const std::shared_ptr<Appel> a = Appel::du_rappel(d);
            GError* e = nullptr;
            // Null both on failure and when nothing matches; only the error tells them apart. It
            // is called even after a time-out, to collect the result.
            gchar* trouve = secret_password_lookup_finish(res, &e);
            const Erreur erreur(e);
            Secret jeton;
            if (trouve != nullptr) {
                jeton = Secret(trouve, strlen(trouve));
                secret_password_free(trouve); // wipes it
            }
            // Decided before the token is handed over (argument order is unspecified).
            const trousseau::Statut statut =
                erreur ? trousseau::Statut::Indisponible
                       : (jeton.vide() ? trousseau::Statut::Absent : trousseau::Statut::Trouve);
            if (a->fin) {
                a->finir(statut, std::move(jeton));
            }
        },
        a->pour_rappel());
    return operation(a);
}

std::unique_ptr<oauth2::Operation> enregistrer(const Cle& cle, const Secret& jeton, FinEcriture fin,
                                               guint delai_ms) {
    const auto a = appel(adapter(std::move(fin)), delai_ms);
    // Only a label for people browsing the keyring; searches go by the attributes.
    const std::string libelle =
        "Jeton OAuth 2.0 de clientmail : " + cle.utilisateur + " (" + cle.fournisseur + ")";
    secret_password_storev(
        schema(), attributs(cle).get(), SECRET_COLLECTION_DEFAULT, libelle.c_str(),
        jeton.valeur().c_str(), a->annulation.get(),
        [](GObject*, GAsyncResult* res, gpointer d) {
            const std::shared_ptr<Appel> a = Appel::du_rappel(d);
            GError* e = nullptr;
            const bool fait = secret_password_store_finish(res, &e);
            const Erreur erreur(e);
            if (a->fin) {
                a->finir(fait ? trousseau::Statut::Trouve : trousseau::Statut::Indisponible,
                         Secret());
            }
        },
        a->pour_rappel());
    return operation(a);
}

// Forgetting a token that was never stored succeeds: the finish call returns false without an
// error, the status becomes Trouve, and the adapter passes true.
std::unique_ptr<oauth2::Operation> oublier(const Cle& cle, FinEcriture fin, guint delai_ms) {
    const auto a = appel(adapter(std::move(fin)), delai_ms);
    secret_password_clearv(
        schema(), attributs(cle).get(), a->annulation.get(),
        [](GObject*, GAsyncResult* res, gpointer d) {
            const std::shared_ptr<Appel> a = Appel::du_rappel(d);
            GError* e = nullptr;
            secret_password_clear_finish(res, &e); // false also when there was nothing
            const Erreur erreur(e);
            if (a->fin) {
                a->finir(erreur ? trousseau::Statut::Indisponible : trousseau::Statut::Trouve,
                         Secret());
            }
        },
        a->pour_rappel());
    return operation(a);
}

} // namespace jeton_trousseau
