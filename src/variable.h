// Process-wide references set while the composer window is built, read by handlers.
#pragma once

#include <gtk/gtk.h>

#include <string>

struct document_t;

// Document bookkeeping: one document, never replaced.
struct docs_t {
    GList* tous;              // all documents; stays empty
    document_t* actif;        // the active document
    GtkWidget* p_main_window; // stays unset
};

struct document_t {
    gchar* chemin;          // file path; none
    gboolean sauve;         // saved; true
    GtkWidget* sujetSaisie; // the message body view
};

// A text field read at the moment its text is needed. It holds a weak reference:
// once the field is destroyed it refers to nothing and reads as absent.
class TextSource {
  public:
    TextSource() = default;
    TextSource(const TextSource&) = delete;
    TextSource& operator=(const TextSource&) = delete;
    ~TextSource();

    void attach(GtkWidget* entry);
    void detach();
    GtkWidget* widget() const { return entry_; }
    bool present() const { return entry_ != nullptr; }
    // Current text of the field, or an empty string when there is none.
    std::string texte() const;

  private:
    GtkWidget* entry_ = nullptr;
};

// Placeholder address of the recipient entry, also shown in the profile name field.
extern const char* const kAdresseExemple;

extern GtkWidget* window;     // the composer window, parent of every dialog
extern GtkWidget* pStatusBar; // target of every hint
extern GtkWidget* pEnvoyer;   // the "Envoyer" button
extern TextSource recup_destinataire;
extern TextSource recup_objet;
extern TextSource recup_mail; // e-mail field of the open quick configuration, if any
extern docs_t docs;
