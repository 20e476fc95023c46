// Owning pointers for GLib allocations, objects and errors, and a shared object kept alive
// across a GIO callback.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

template <typename T> struct LibereObjet {
    void operator()(T* p) const { g_object_unref(p); }
};
template <typename T> using Objet = std::unique_ptr<T, LibereObjet<T>>;

struct LibereErreur {
    void operator()(GError* e) const { g_error_free(e); }
};
using Erreur = std::unique_ptr<GError, LibereErreur>;

struct LibereChaine {
    void operator()(gchar* p) const { g_free(p); }
};
using Chaine = std::unique_ptr<gchar, LibereChaine>;

// A shared object kept alive across a GIO callback: garder() makes the user data, which owns
// one reference; the callback (or the GDestroyNotify or GClosureNotify, for a callback that may
// run several times or never) gives it back exactly once.
template <typename T> gpointer garder(std::shared_ptr<T> objet) {
    return std::make_unique<std::shared_ptr<T>>(std::move(objet)).release();
}
// In the callback: the reference held by `donnees`, which no longer holds it.
template <typename T> std::shared_ptr<T> reprendre(gpointer donnees) {
    const std::unique_ptr<std::shared_ptr<T>> garde(static_cast<std::shared_ptr<T>*>(donnees));
    return std::move(*garde);
}
// The same reference, borrowed: `donnees` still holds it (a callback that runs again).
template <typename T> const std::shared_ptr<T>& emprunter(gpointer donnees) {
    return *static_cast<std::shared_ptr<T>*>(donnees);
}
// A GDestroyNotify that gives the reference back.
template <typename T> void lacher(gpointer donnees) {
    reprendre<T>(donnees);
}
// A GClosureNotify that gives the reference back (g_signal_connect_data).
template <typename T> void lacher_fermeture(gpointer donnees, GClosure*) {
    reprendre<T>(donnees);
}

// A weak link to a shared object across a GIO callback, for work that must not keep it
// alive: lier() makes the user data; retrouver() in the callback frees it and gives the object
// if it is still there; regarder() only looks (a source that runs again); lacher_lien is the
// GDestroyNotify.
template <typename T> gpointer lier(const std::shared_ptr<T>& objet) {
    return std::make_unique<std::weak_ptr<T>>(objet).release();
}
template <typename T> std::shared_ptr<T> retrouver(gpointer donnees) {
    const std::unique_ptr<std::weak_ptr<T>> lien(static_cast<std::weak_ptr<T>*>(donnees));
    return lien->lock();
}
template <typename T> std::shared_ptr<T> regarder(gpointer donnees) {
    return static_cast<std::weak_ptr<T>*>(donnees)->lock();
}
template <typename T> void lacher_lien(gpointer donnees) {
    retrouver<T>(donnees);
}
