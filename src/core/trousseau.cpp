/*
 * Looks up and stores relay passwords through libsecret without blocking, and remembers in memory
 * which ones are known or were refused. A lookup and a store take the same path: commencer() sets
 * up the shared state and its timer, the libsecret call holds its own reference to that state, and
 * whichever comes first, answer or time-out, reaches the owner through terminer(). The caller must
 * keep the returned Requete until its callback runs, since destroying it cancels the call
 * silently. Memoire stands apart and never consults the store itself.
 */
#include "trousseau.h"

#include <libsecret/secret.h>
#include <string.h>

#include <tuple>
#include <utility>

#include "glib_ptr.h"

namespace trousseau {

// Orders by host, then port, then user: for one host, port 25 sorts before 587 whatever the users.
bool Cle::operator<(const Cle& autre) const {
    return std::tie(hote, port, utilisateur) < std::tie(autre.hote, autre.port, autre.utilisateur);
}

struct Requete::Etat : std::enable_shared_from_this<Etat> {
    Objet<GCancellable> annulation{g_cancellable_new()};
    guint minuteur = 0;
    bool termine = false;
    FinRecherche fin; // a store's own callback is adapted to this one

    // May run several times on one state (from terminer(), from ~Requete() and here), so each step
    // tolerates being repeated.
    ~Etat() { arreter(); }

    // After this, nothing of the call reaches its owner: a late answer finds `termine`.
    void arreter() {
        termine = true;
        if (minuteur)
            g_source_remove(minuteur);
        minuteur = 0;
        g_cancellable_cancel(annulation.get());
    }
};

namespace {

using Etat = Requete::Etat;

const SecretSchema* schema() {
    static const SecretSchema s = {"org.clientmail.Relais",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"hote", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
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

struct LibereTable {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Table = std::unique_ptr<GHashTable, LibereTable>;

Table attributs(const Cle& cle) {
    // Values owned by the table, whatever libsecret keeps of it.
    Table t(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    // The names must match those of schema(). Attribute values are strings in the table, even the
    // integer port: 587 goes in as "587".
    g_hash_table_insert(t.get(), const_cast<gchar*>("hote"), g_strdup(cle.hote.c_str()));
    g_hash_table_insert(t.get(), const_cast<gchar*>("port"),
                        g_strdup(std::to_string(cle.port).c_str()));
    g_hash_table_insert(t.get(), const_cast<gchar*>("utilisateur"),
                        g_strdup(cle.utilisateur.c_str()));
    return t;
}

// Boxes a reference for a C callback, so the state outlives a Requete destroyed while libsecret is
// still working. Each box must go through reprendre() exactly once, which frees it.
gpointer garder(const std::shared_ptr<Etat>& etat) {
    return std::make_unique<std::shared_ptr<Etat>>(etat).release();
}

std::shared_ptr<Etat> reprendre(gpointer donnees) {
    std::unique_ptr<std::shared_ptr<Etat>> garde(static_cast<std::shared_ptr<Etat>*>(donnees));
    return std::move(*garde);
}

// Ends the call once: its owner hears the answer (or its absence) and nothing else after.
void terminer(const std::shared_ptr<Etat>& etat, Statut statut, Secret mot_de_passe) {
    etat->arreter();
    // Moved to a local first: the callback may destroy the Requete, whose destructor clears
    // etat->fin while the function would still be running.
    FinRecherche fin = std::move(etat->fin);
    etat->fin = nullptr;
    if (fin)
        fin(statut, std::move(mot_de_passe));
}

gboolean sur_delai(gpointer donnees) {
    const std::shared_ptr<Etat> etat = static_cast<Etat*>(donnees)->shared_from_this();
    // The source goes away with G_SOURCE_REMOVE, so its id is cleared before arreter() could
    // remove it a second time.
    etat->minuteur = 0;
    terminer(etat, Statut::Indisponible, Secret());
    return G_SOURCE_REMOVE;
}

void sur_recherche(GObject*, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<Etat> etat = reprendre(donnees);
    GError* e = nullptr;
    // The result is collected, copied and wiped even when the call has already ended, so a late
    // password does not linger in libsecret's buffer.
    gchar* trouve = secret_password_lookup_finish(res, &e);
    const Erreur erreur(e);
    Secret mot_de_passe;
    if (trouve) {
        mot_de_passe = Secret(trouve, strlen(trouve));
        secret_password_free(trouve); // wipes it
    }
    if (etat->termine)
        return;
    // No error and no password means the store answered but has no such entry; an error is
    // reported like a time-out.
    terminer(etat, erreur ? Statut::Indisponible : (trouve ? Statut::Trouve : Statut::Absent),
             std::move(mot_de_passe));
}

void sur_enregistrement(GObject*, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<Etat> etat = reprendre(donnees);
    GError* e = nullptr;
    const bool enregistre = secret_password_store_finish(res, &e);
    const Erreur erreur(e);
    if (etat->termine)
        return;
    // Once stored, the password is there to be found.
    terminer(etat, enregistre ? Statut::Trouve : Statut::Indisponible, Secret());
}

std::shared_ptr<Etat> commencer(guint delai_ms) {
    auto etat = std::make_shared<Etat>();
    // The timer holds a bare pointer, not a reference: arreter(), run at the latest by ~Etat(),
    // removes it before the state is freed.
    etat->minuteur = g_timeout_add(delai_ms, sur_delai, etat.get());
    return etat;
}

} // namespace

Requete::Requete(std::shared_ptr<Etat> etat) : etat_(std::move(etat)) {}

Requete::~Requete() {
    etat_->arreter();
    // Frees what the callback captured now, although a pending libsecret call may keep the state
    // alive longer.
    etat_->fin = nullptr;
}

std::unique_ptr<Requete> chercher(const Cle& cle, FinRecherche fin, guint delai_ms) {
    const std::shared_ptr<Etat> etat = commencer(delai_ms);
    etat->fin = std::move(fin);
    secret_password_lookupv(schema(), attributs(cle).get(), etat->annulation.get(), sur_recherche,
                            garder(etat));
    return std::make_unique<Requete>(etat);
}

std::unique_ptr<Requete> enregistrer(const Cle& cle, const Secret& mot_de_passe,
                                     FinEnregistrement fin, guint delai_ms) {
    const std::shared_ptr<Etat> etat = commencer(delai_ms);
    // A time-out also arrives here as false, so false does not prove that nothing was stored.
    etat->fin = [fin = std::move(fin)](Statut statut, Secret) { fin(statut == Statut::Trouve); };
    const std::string libelle =
        "Relais SMTP " + cle.hote + ":" + std::to_string(cle.port) + " (" + cle.utilisateur + ")";
    secret_password_storev(schema(), attributs(cle).get(), SECRET_COLLECTION_DEFAULT,
                           libelle.c_str(), mot_de_passe.valeur().c_str(), etat->annulation.get(),
                           sur_enregistrement, garder(etat));
    return std::make_unique<Requete>(etat);
}

// The pointer leads into connus_: refuse() for this key or oublier_tout() invalidates it, and
// retenir() changes the value behind it.
const Secret* Memoire::connu(const Cle& cle) const {
    const auto i = connus_.find(cle);
    return i == connus_.end() ? nullptr : &i->second;
}

// A key is never in both collections: retenir() and refuse() each remove it from the other one.
// After refuse(), connu() gives null and a_redemander() true, until retenir() reverses both.
void Memoire::retenir(const Cle& cle, Secret mot_de_passe) {
    refuses_.erase(cle);
    connus_[cle] = std::move(mot_de_passe);
}

void Memoire::refuse(const Cle& cle) {
    connus_.erase(cle); // the Secret wipes itself
    refuses_.insert(cle);
}

bool Memoire::a_redemander(const Cle& cle) const {
    return refuses_.count(cle) != 0;
}

void Memoire::oublier_tout() {
    connus_.clear();
    refuses_.clear();
}

} // namespace trousseau
