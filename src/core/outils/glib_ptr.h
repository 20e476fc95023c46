// Owning pointers for GLib allocations, objects and errors.
#pragma once

#include <glib-object.h>

#include <memory>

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
