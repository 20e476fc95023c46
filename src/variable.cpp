// The process-wide references to the composer's widgets.
#include "variable.h"

// Defines the shared widget pointers and the text fields, whose weak pointers GObject nulls once
// the widget goes.
const char* const kAdresseExemple = "personne@example.com";

GtkWidget* window = nullptr;
GtkWidget* pStatusBar = nullptr;
GtkWidget* pEnvoyer = nullptr;
TextSource recup_destinataire;
TextSource recup_objet;
TextSource recup_mail;
docs_t docs = {nullptr, nullptr, nullptr};

TextSource::~TextSource() {
    detach();
}

void TextSource::attach(GtkWidget* entry) {
    // Without this, the previous field's destruction would later null the new `entry_`.
    detach();
    entry_ = entry;
    if (entry_)
        g_object_add_weak_pointer(G_OBJECT(entry_), reinterpret_cast<gpointer*>(&entry_));
}

void TextSource::detach() {
    // Unregistered before `entry_` changes or dies, since GObject would still write to its
    // address.
    if (entry_)
        g_object_remove_weak_pointer(G_OBJECT(entry_), reinterpret_cast<gpointer*>(&entry_));
    entry_ = nullptr;
}

std::string TextSource::texte() const {
    if (!entry_)
        return {};
    const gchar* t = gtk_entry_get_text(GTK_ENTRY(entry_));
    return t ? t : "";
}
