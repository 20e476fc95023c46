// A GResolver for the tests: *.exemple.test is 127.0.0.1, SRV records are the test's own, and
// nothing goes to the network. installer_resolveur_essai() makes it the default resolver.
#pragma once

#include <gio/gio.h>

#include <map>
#include <string>
#include <vector>

namespace essai_dns {

// One SRV target. Its place in the vector sets its priority, see `repondre_service`.
struct Cible {
    std::string hote;
    guint16 port;
};
// SRV records by name ("_submissions._tcp.srv465.exemple.test"); a name absent: NXDOMAIN.
inline std::map<std::string, std::vector<Cible>>& enregistrements() {
    static std::map<std::string, std::vector<Cible>> e;
    return e;
}
// A name whose SRV lookup never answers (until cancelled).
inline const std::string kSrvMuet = "_submissions._tcp.muet.exemple.test";
// A name whose SRV lookup fails as it does when no DNS server answers.
inline const std::string kSrvEnPanne = "_submissions._tcp.panne.exemple.test";
// Names whose SRV answer (from enregistrements()) comes this many milliseconds late.
inline std::map<std::string, guint>& retards() {
    // Keyed by the full SRV name, as in `enregistrements()`. The delay only postpones the answer:
    // a name absent from that map still ends as not found.
    static std::map<std::string, guint> r;
    return r;
}

// GObject casts between instance and parent, so `parent` must stay the first member. The resolver
// has no state of its own; its answers come from the maps above.
struct ResolveurEssai {
    GResolver parent;
};
struct ResolveurEssaiClass {
    GResolverClass parent;
};

// Returns a list the caller owns, or null with `erreur` set. The suffix includes its dot:
// "imap.exemple.test" resolves, "exemple.test" alone does not. The only address is IPv4, so an
// IPv6-only lookup fails as an unknown name.
inline GList* adresses_de(const char* nom, GResolverNameLookupFlags options, GError** erreur) {
    if (g_str_has_suffix(nom, ".exemple.test") &&
        options != G_RESOLVER_NAME_LOOKUP_FLAGS_IPV6_ONLY) {
        return g_list_append(nullptr, g_inet_address_new_from_string("127.0.0.1"));
    }
    g_set_error(erreur, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "%s inconnu", nom);
    return nullptr;
}

// Frees a result that nobody collected; once the finish function has taken the list, the caller
// owns it.
inline void liberer_adresses(gpointer l) {
    g_resolver_free_addresses(static_cast<GList*>(l));
}
inline void liberer_cibles(gpointer l) {
    g_resolver_free_targets(static_cast<GList*>(l));
}

// The answer is known at once, yet GTask calls `rappel` from the main loop and not from inside
// this call, as a real lookup would.
inline void par_nom_options_async(GResolver* r, const gchar* nom, GResolverNameLookupFlags options,
                                  GCancellable* annulation, GAsyncReadyCallback rappel,
                                  gpointer d) {
    GTask* tache = g_task_new(r, annulation, rappel, d);
    GError* e = nullptr;
    GList* l = adresses_de(nom, options, &e);
    if (l) {
        g_task_return_pointer(tache, l, liberer_adresses);
    } else {
        // The task takes ownership of `e`, so it is not freed here.
        g_task_return_error(tache, e);
    }
    // Drops only the creator's reference; the task keeps itself alive until its callback has run.
    g_object_unref(tache);
}
inline void par_nom_async(GResolver* r, const gchar* nom, GCancellable* annulation,
                          GAsyncReadyCallback rappel, gpointer d) {
    par_nom_options_async(r, nom, G_RESOLVER_NAME_LOOKUP_FLAGS_DEFAULT, annulation, rappel, d);
}
// Serves the three asynchronous lookups, since each of them returns a GList through a GTask.
// Ownership of the list passes to the caller.
inline GList* liste_fin(GResolver*, GAsyncResult* res, GError** erreur) {
    return static_cast<GList*>(g_task_propagate_pointer(G_TASK(res), erreur));
}
inline GList* par_nom(GResolver*, const gchar* nom, GCancellable*, GError** erreur) {
    return adresses_de(nom, G_RESOLVER_NAME_LOOKUP_FLAGS_DEFAULT, erreur);
}

// Completes the task but keeps its reference count as it is: releasing it is up to the caller,
// directly or through the timer.
inline void repondre_service(GTask* tache, const std::string& nom) {
    if (nom == kSrvEnPanne) {
        g_task_return_new_error(tache, G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE,
                                "Impossible temporairement de résoudre « %s »", nom.c_str());
        return;
    }
    const auto trouve = enregistrements().find(nom);
    if (trouve == enregistrements().end()) {
        g_task_return_new_error(tache, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "%s inconnu",
                                nom.c_str());
        return;
    }
    GList* l = nullptr;
    guint16 priorite = 0;
    // Priorities follow the order of the vector: two targets get 0 and 1, so the first listed is
    // preferred. Equal weights leave nothing to chance.
    for (const auto& c : trouve->second) {
        l = g_list_append(l, g_srv_target_new(c.hote.c_str(), c.port, priorite++, 0));
    }
    g_task_return_pointer(tache, l, liberer_cibles);
}

// Takes one of three paths: silent until cancelled, late, or at once. On each, the reference made
// here is released exactly once, by whichever of the handler, the timer or this function ends up
// with it.
inline void service_async(GResolver* r, const gchar* nom, GCancellable* annulation,
                          GAsyncReadyCallback rappel, gpointer d) {
    GTask* tache = g_task_new(r, annulation, rappel, d);
    // Copied because the timer may need the name after this call has returned, when `nom` may be
    // gone.
    g_task_set_task_data(tache, g_strdup(nom), g_free);
    if (nom == kSrvMuet) {
        // Answered only when the lookup gives up on it.
        g_task_set_check_cancellable(tache, FALSE);
        // Needs a non-null `annulation`. If it is already cancelled, the handler runs at once. The
        // task's reference goes to the connection, which releases it when it is removed.
        g_cancellable_connect(annulation, G_CALLBACK(+[](GCancellable*, gpointer t) {
                                  g_task_return_new_error(G_TASK(t), G_IO_ERROR,
                                                          G_IO_ERROR_CANCELLED, "annulé");
                              }),
                              tache, g_object_unref);
        return;
    }
    const auto retard = retards().find(nom);
    if (retard != retards().end()) {
        // The timer now owns the reference and drops it after its single run. A cancellation does
        // not shorten the wait: the task still completes when the timer fires.
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, retard->second,
            [](gpointer t) -> gboolean {
                repondre_service(G_TASK(t),
                                 static_cast<const char*>(g_task_get_task_data(G_TASK(t))));
                return G_SOURCE_REMOVE;
            },
            tache, g_object_unref);
        return;
    }
    repondre_service(tache, nom);
    g_object_unref(tache);
}

// Replaces only the functions set here. A synchronous SRV lookup is not among them, so code under
// test must use the asynchronous one.
inline void resolveur_essai_class_init(gpointer classe, gpointer) {
    GResolverClass* r = G_RESOLVER_CLASS(classe);
    r->lookup_by_name = par_nom;
    r->lookup_by_name_async = par_nom_async;
    r->lookup_by_name_finish = liste_fin;
    r->lookup_by_name_with_flags_async = par_nom_options_async;
    r->lookup_by_name_with_flags_finish = liste_fin;
    r->lookup_service_async = service_async;
    r->lookup_service_finish = liste_fin;
}

// Registered once, whichever of a test program's files asks first (G_DEFINE_TYPE would define
// the function in each of them).
inline GType resolveur_essai_get_type() {
    // GType refuses a second registration under the same name. The static of an inline function is
    // shared by the whole program and initialised once, even with several threads.
    static const GType type = g_type_register_static_simple(
        G_TYPE_RESOLVER, "ResolveurEssai", sizeof(ResolveurEssaiClass), resolveur_essai_class_init,
        sizeof(ResolveurEssai), nullptr, GTypeFlags(0));
    return type;
}

inline void installer_resolveur_essai() {
    // The default resolver keeps its own reference, so ours is dropped. It stays in place for the
    // whole process until another one is set.
    GResolver* r = G_RESOLVER(g_object_new(resolveur_essai_get_type(), nullptr));
    g_resolver_set_default(r);
    g_object_unref(r);
}

} // namespace essai_dns
