// The keyring's requests through libsecret: passwords and tokens looked up, stored and removed
// without blocking, bounded in time, with the unlock prompt waited for.
#include "trousseau/trousseau.h"

#include <libsecret/secret.h>
#include <string.h>

#include <tuple>
#include <utility>

#include "outils/glib_ptr.h"

namespace trousseau {

bool Cle::operator<(const Cle& autre) const {
    return std::tie(hote, port, utilisateur) < std::tie(autre.hote, autre.port, autre.utilisateur);
}

struct LibereTable {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Table = std::unique_ptr<GHashTable, LibereTable>;

struct LibereValeur {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// What a request does once the keyring is reached.
enum class But {
    Lire,    // the secret of the first item found, unlocked first if need be
    Stocker, // a new item replacing what the attributes held
    Effacer  // every item found, unlocked first if need be
};

struct Requete::EtatRequete : std::enable_shared_from_this<EtatRequete> {
    Objet<GCancellable> annulation{g_cancellable_new()};
    But but = But::Lire;
    const SecretSchema* schema = nullptr;
    Table attributs;
    std::string libelle;                                  // a store's
    std::unique_ptr<SecretValue, LibereValeur> a_stocker; // a store's, in secure memory
    Objet<SecretService> service;
    Objet<SecretItem> element; // the item found, while it is unlocked and read
    guint delai_ms = kDelaiMs;
    guint minuteur = 0;
    bool termine = false;
    bool invite = false; // the keyring asked the person during this call
    std::function<void(bool)> suivi_invite;
    FinRecherche fin;  // a store's own callback is adapted to this one
    Attributs trouves; // the attributes of the item read
    Table famille;     // a replacement's: the others found under these go once it is stored
    int a_supprimer = 0;
    std::string raison; // why it ended without a password, for a store

    ~EtatRequete() { arreter(); }

    // After this, nothing of the call reaches its owner: a late answer finds `termine`.
    void arreter() {
        termine = true;
        suspendre();
        g_cancellable_cancel(annulation.get());
    }
    void suspendre() {
        if (minuteur)
            g_source_remove(minuteur);
        minuteur = 0;
    }
    void armer();
};

namespace {

using EtatRequete = Requete::EtatRequete;

// Prompts of ours that have begun and not ended.
int invites_ouvertes = 0;

const char kDemandeRefusee[] = "la demande du trousseau a été refusée ou fermée";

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

Element element_du_relais(const Cle& cle) {
    return {
        schema(),
        {{"hote", cle.hote}, {"port", std::to_string(cle.port)}, {"utilisateur", cle.utilisateur}},
        "Relais SMTP " + cle.hote + ":" + std::to_string(cle.port) + " (" + cle.utilisateur + ")"};
}

const SecretSchema* schema_imap() {
    static const SecretSchema s = {"org.clientmail.Imap",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"hote", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"utilisateur", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"protocole", SECRET_SCHEMA_ATTRIBUTE_STRING},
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

Table attributs(const Element& element) {
    // Keys and values owned by the table, whatever libsecret keeps of it.
    Table t(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    for (const auto& [nom, valeur] : element.attributs)
        g_hash_table_insert(t.get(), g_strdup(nom.c_str()), g_strdup(valeur.c_str()));
    return t;
}

// Ends the call once: its owner hears the answer (or its absence) and nothing else after.
void terminer(const std::shared_ptr<EtatRequete>& etat, Statut statut,
              Secret mot_de_passe = Secret()) {
    etat->arreter();
    FinRecherche fin = std::move(etat->fin);
    etat->fin = nullptr;
    if (fin)
        fin(statut, std::move(mot_de_passe));
}

std::string reponse_du_trousseau(const GError* erreur) {
    return std::string("le trousseau a répondu : ") + (erreur ? erreur->message : "échec");
}

gboolean sur_delai(gpointer donnees) {
    const std::shared_ptr<EtatRequete> etat =
        static_cast<EtatRequete*>(donnees)->shared_from_this();
    etat->minuteur = 0;
    etat->raison = "le trousseau n'a pas répondu";
    terminer(etat, Statut::SansReponse);
    return G_SOURCE_REMOVE;
}

// --- The keyring asking the person ---------------------------------------------------------
// A SecretService whose prompts are seen: while one is up the call waits without a time-out,
// and the windows know that the person's keys may be going to it.

struct ServiceSuivi {
    SecretService parent_instance;
};
struct ServiceSuiviClass {
    SecretServiceClass parent_class;
};

G_DEFINE_TYPE(ServiceSuivi, service_suivi, SECRET_TYPE_SERVICE)

void service_suivi_init(ServiceSuivi*) {}

const char kCleEtat[] = "clientmail-requete";

std::shared_ptr<EtatRequete> etat_du_service(SecretService* service) {
    gpointer lien = g_object_get_data(G_OBJECT(service), kCleEtat);
    return lien != nullptr ? regarder<EtatRequete>(lien) : nullptr;
}

struct InviteEnCours {
    Objet<SecretService> service;
    GAsyncReadyCallback rappel;
    gpointer donnees;
};

void sur_fin_invite(GObject* source, GAsyncResult* res, gpointer donnees) {
    const std::unique_ptr<InviteEnCours> invite(static_cast<InviteEnCours*>(donnees));
    --invites_ouvertes;
    if (const std::shared_ptr<EtatRequete> etat = etat_du_service(invite->service.get());
        etat && !etat->termine) {
        etat->armer(); // what is left after the prompt is for the keyring alone
        if (etat->suivi_invite)
            etat->suivi_invite(false);
    }
    invite->rappel(source, res, invite->donnees);
}

void inviter(SecretService* service, SecretPrompt* prompt, const GVariantType* type,
             GCancellable* annulation, GAsyncReadyCallback rappel, gpointer donnees) {
    ++invites_ouvertes;
    if (const std::shared_ptr<EtatRequete> etat = etat_du_service(service)) {
        etat->invite = true;
        etat->suspendre(); // the person takes the time they need
        if (!etat->termine && etat->suivi_invite)
            etat->suivi_invite(true);
    }
    auto* invite = new InviteEnCours{Objet<SecretService>(SECRET_SERVICE(g_object_ref(service))),
                                     rappel, donnees};
    SECRET_SERVICE_CLASS(service_suivi_parent_class)
        ->prompt_async(service, prompt, type, annulation, sur_fin_invite, invite);
}

void service_suivi_class_init(ServiceSuiviClass* classe) {
    SECRET_SERVICE_CLASS(classe)->prompt_async = inviter;
}

// --- Looking up, and forgetting ------------------------------------------------------------

void sur_secret(GObject*, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<EtatRequete> etat = reprendre<EtatRequete>(donnees);
    GError* e = nullptr;
    const bool charge = secret_item_load_secret_finish(SECRET_ITEM(etat->element.get()), res, &e);
    const Erreur erreur(e);
    if (etat->termine)
        return;
    SecretValue* valeur = charge ? secret_item_get_secret(etat->element.get()) : nullptr;
    if (!valeur) {
        terminer(etat, Statut::Indisponible);
        return;
    }
    gsize longueur = 0;
    const gchar* octets = secret_value_get(valeur, &longueur);
    Secret mot_de_passe(octets, longueur);
    secret_value_unref(valeur); // in the keyring's own secure memory, wiped when freed
    terminer(etat, Statut::Trouve, std::move(mot_de_passe));
}

void sur_effacement(GObject*, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<EtatRequete> etat = reprendre<EtatRequete>(donnees);
    GError* e = nullptr;
    secret_service_clear_finish(etat->service.get(), res, &e); // false also when none was left
    const Erreur erreur(e);
    if (etat->termine)
        return;
    if (erreur) {
        etat->raison = reponse_du_trousseau(erreur.get());
        terminer(etat, Statut::Indisponible);
        return;
    }
    terminer(etat, Statut::Trouve); // gone
}

// The items found are unlocked: what the request was for.
void poursuivre(const std::shared_ptr<EtatRequete>& etat) {
    if (etat->but == But::Effacer)
        secret_service_clear(etat->service.get(), etat->schema, etat->attributs.get(),
                             etat->annulation.get(), sur_effacement, garder(etat));
    else
        secret_item_load_secret(etat->element.get(), etat->annulation.get(), sur_secret,
                                garder(etat));
}

void sur_deverrouillage(GObject*, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<EtatRequete> etat = reprendre<EtatRequete>(donnees);
    GError* e = nullptr;
    const gint deverrouilles = secret_service_unlock_finish(etat->service.get(), res, nullptr, &e);
    const Erreur erreur(e);
    if (etat->termine)
        return;
    if (erreur || deverrouilles <= 0) {
        etat->raison = kDemandeRefusee;
        terminer(etat, Statut::Verrouille);
        return;
    }
    poursuivre(etat);
}

void sur_recherche(GObject*, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<EtatRequete> etat = reprendre<EtatRequete>(donnees);
    GError* e = nullptr;
    GList* trouves = secret_service_search_finish(etat->service.get(), res, &e);
    const Erreur erreur(e);
    // A look-up reads the first item; forgetting unlocks every locked one.
    GList* verrouilles = nullptr;
    for (GList* l = trouves; l; l = l->next)
        if (secret_item_get_locked(SECRET_ITEM(l->data)) && (etat->but == But::Effacer || !l->prev))
            verrouilles = g_list_prepend(verrouilles, l->data);
    if (trouves) {
        etat->element.reset(SECRET_ITEM(g_object_ref(trouves->data)));
        GHashTable* lus = secret_item_get_attributes(etat->element.get());
        GHashTableIter it;
        gpointer nom = nullptr, valeur = nullptr;
        g_hash_table_iter_init(&it, lus);
        while (g_hash_table_iter_next(&it, &nom, &valeur))
            etat->trouves[static_cast<const char*>(nom)] = static_cast<const char*>(valeur);
        g_hash_table_unref(lus);
    }
    if (etat->termine || erreur || !etat->element) {
        g_list_free(verrouilles);
        g_list_free_full(trouves, g_object_unref);
        if (etat->termine)
            return;
        if (erreur) {
            etat->raison = reponse_du_trousseau(erreur.get());
            terminer(etat, Statut::Indisponible);
        } else {
            // Nothing there: nothing to read, and nothing left to forget.
            terminer(etat, etat->but == But::Effacer ? Statut::Trouve : Statut::Absent);
        }
        return;
    }
    if (verrouilles) {
        // The only step that may ask the person: it waits for them.
        secret_service_unlock(etat->service.get(), verrouilles, etat->annulation.get(),
                              sur_deverrouillage, garder(etat));
    } else {
        poursuivre(etat);
    }
    g_list_free(verrouilles);
    g_list_free_full(trouves, g_object_unref);
}

// --- Storing -------------------------------------------------------------------------------

std::string raison_du_refus(const EtatRequete& etat, const GError* erreur) {
    if (etat.invite && (g_error_matches(erreur, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
                        g_error_matches(erreur, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)))
        return kDemandeRefusee;
    if (g_error_matches(erreur, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
        return "le trousseau est verrouillé";
    return reponse_du_trousseau(erreur);
}

// Whether an item's attributes are the element's, the schema's name aside.
bool memes_attributs(GHashTable* lus, GHashTable* voulus) {
    const guint schema = g_hash_table_contains(lus, "xdg:schema") ? 1 : 0;
    if (g_hash_table_size(lus) - schema != g_hash_table_size(voulus))
        return false;
    GHashTableIter it;
    gpointer nom = nullptr, valeur = nullptr;
    g_hash_table_iter_init(&it, voulus);
    while (g_hash_table_iter_next(&it, &nom, &valeur))
        if (g_strcmp0(static_cast<const char*>(g_hash_table_lookup(lus, nom)),
                      static_cast<const char*>(valeur)) != 0)
            return false;
    return true;
}

// The replacement is stored: an old item that could not go is left (a look-up may read it
// first, until the next replacement); the new one is kept all the same.
void sur_suppression(GObject* source, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<EtatRequete> etat = reprendre<EtatRequete>(donnees);
    secret_item_delete_finish(SECRET_ITEM(source), res, nullptr);
    if (!etat->termine && --etat->a_supprimer == 0)
        terminer(etat, Statut::Trouve);
}

void sur_anciens(GObject*, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<EtatRequete> etat = reprendre<EtatRequete>(donnees);
    GList* trouves = secret_service_search_finish(etat->service.get(), res, nullptr);
    if (etat->termine) {
        g_list_free_full(trouves, g_object_unref);
        return;
    }
    etat->a_supprimer = 1; // until every removal has started
    for (GList* l = trouves; l; l = l->next) {
        SecretItem* item = SECRET_ITEM(l->data);
        GHashTable* lus = secret_item_get_attributes(item);
        const bool autre = !memes_attributs(lus, etat->attributs.get());
        g_hash_table_unref(lus);
        if (autre && !secret_item_get_locked(item)) {
            ++etat->a_supprimer;
            secret_item_delete(item, etat->annulation.get(), sur_suppression, garder(etat));
        }
    }
    g_list_free_full(trouves, g_object_unref);
    if (--etat->a_supprimer == 0)
        terminer(etat, Statut::Trouve);
}

void sur_enregistrement(GObject*, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<EtatRequete> etat = reprendre<EtatRequete>(donnees);
    GError* e = nullptr;
    const bool enregistre = secret_service_store_finish(etat->service.get(), res, &e);
    const Erreur erreur(e);
    if (etat->termine)
        return;
    if (!enregistre)
        etat->raison = raison_du_refus(*etat, erreur.get());
    if (enregistre && etat->famille) {
        secret_service_search(etat->service.get(), etat->schema, etat->famille.get(),
                              SECRET_SEARCH_ALL, etat->annulation.get(), sur_anciens, garder(etat));
        return;
    }
    // Once stored, the password is there to be found.
    terminer(etat, enregistre ? Statut::Trouve : Statut::Indisponible);
}

void rechercher(const std::shared_ptr<EtatRequete>& etat) {
    // Without unlocking: a locked item is found as such, and unlocked next.
    const auto options = etat->but == But::Effacer ? SECRET_SEARCH_ALL : SECRET_SEARCH_LOAD_SECRETS;
    secret_service_search(etat->service.get(), etat->schema, etat->attributs.get(), options,
                          etat->annulation.get(), sur_recherche, garder(etat));
}

void stocker(const std::shared_ptr<EtatRequete>& etat) {
    // Unlocking the default keyring, or creating one, asks the person: waited for.
    secret_service_store(etat->service.get(), etat->schema, etat->attributs.get(),
                         SECRET_COLLECTION_DEFAULT, etat->libelle.c_str(), etat->a_stocker.get(),
                         etat->annulation.get(), sur_enregistrement, garder(etat));
}

// --- Connecting ----------------------------------------------------------------------------

void sur_service(GObject*, GAsyncResult* res, gpointer donnees) {
    const std::shared_ptr<EtatRequete> etat = reprendre<EtatRequete>(donnees);
    GError* e = nullptr;
    Objet<SecretService> service(secret_service_open_finish(res, &e));
    const Erreur erreur(e);
    if (etat->termine)
        return;
    if (!service) {
        etat->raison = std::string("aucun trousseau n'est disponible (") +
                       (erreur ? erreur->message : "pas de service") + ")";
        terminer(etat, Statut::Indisponible);
        return;
    }
    g_object_set_data_full(G_OBJECT(service.get()), kCleEtat, lier(etat), lacher_lien<EtatRequete>);
    etat->service = std::move(service);
    if (etat->but == But::Stocker)
        stocker(etat);
    else
        rechercher(etat);
}

// Every call opens a service of its own: its prompts are known to be this call's.
std::shared_ptr<EtatRequete> commencer(const Element& element, guint delai_ms, But but) {
    auto etat = std::make_shared<EtatRequete>();
    etat->but = but;
    etat->schema = element.schema;
    etat->attributs = attributs(element);
    etat->libelle = element.libelle;
    etat->delai_ms = delai_ms;
    etat->armer();
    secret_service_open(service_suivi_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION,
                        etat->annulation.get(), sur_service, garder(etat));
    return etat;
}

// A store's or a removal's end, told as done or not with the reason.
void finir_par(const std::shared_ptr<EtatRequete>& etat, FinEnregistrement fin) {
    EtatRequete* e = etat.get(); // the call holds the state: no cycle through its own callback
    etat->fin = [fin = std::move(fin), e](Statut statut, Secret) {
        fin(statut == Statut::Trouve, statut == Statut::Trouve ? std::string() : e->raison);
    };
}

} // namespace

void Requete::EtatRequete::armer() {
    suspendre();
    minuteur = g_timeout_add(delai_ms, sur_delai, this);
}

Requete::Requete(std::shared_ptr<EtatRequete> etat) : etat_(std::move(etat)) {}

Requete::~Requete() {
    etat_->arreter();
    etat_->fin = nullptr;
    etat_->suivi_invite = nullptr;
}

void Requete::suivre_invite(std::function<void(bool)> suivi) {
    etat_->suivi_invite = std::move(suivi);
}

std::unique_ptr<Requete> chercher(const Element& element, FinRecherche fin, guint delai_ms) {
    const std::shared_ptr<EtatRequete> etat = commencer(element, delai_ms, But::Lire);
    etat->fin = std::move(fin);
    return std::make_unique<Requete>(etat);
}

std::unique_ptr<Requete> lire(const Element& element, FinLecture fin, guint delai_ms) {
    const std::shared_ptr<EtatRequete> etat = commencer(element, delai_ms, But::Lire);
    EtatRequete* e = etat.get(); // the call holds the state: no cycle through its own callback
    etat->fin = [fin = std::move(fin), e](Statut statut, Secret secret) {
        fin(statut, std::move(secret), statut == Statut::Trouve ? e->trouves : Attributs());
    };
    return std::make_unique<Requete>(etat);
}

Element element_imap(const std::string& hote, const std::string& utilisateur) {
    return {schema_imap(),
            {{"hote", hote}, {"utilisateur", utilisateur}, {"protocole", "imap"}},
            "Serveur IMAP " + hote + " (" + utilisateur + ")"};
}

std::unique_ptr<Requete> enregistrer(const Element& element, const Secret& secret,
                                     FinEnregistrement fin, guint delai_ms) {
    return remplacer(element, Element(), secret, std::move(fin), delai_ms);
}

std::unique_ptr<Requete> remplacer(const Element& element, const Element& famille,
                                   const Secret& secret, FinEnregistrement fin, guint delai_ms) {
    const std::shared_ptr<EtatRequete> etat = commencer(element, delai_ms, But::Stocker);
    finir_par(etat, std::move(fin));
    etat->a_stocker.reset(
        secret_value_new(secret.valeur().data(), gssize(secret.valeur().size()), "text/plain"));
    if (famille.schema != nullptr)
        etat->famille = attributs(famille);
    return std::make_unique<Requete>(etat);
}

std::unique_ptr<Requete> oublier(const Element& element, FinEnregistrement fin, guint delai_ms) {
    const std::shared_ptr<EtatRequete> etat = commencer(element, delai_ms, But::Effacer);
    finir_par(etat, std::move(fin));
    return std::make_unique<Requete>(etat);
}

std::unique_ptr<Requete> chercher(const Cle& cle, FinRecherche fin, guint delai_ms) {
    return chercher(element_du_relais(cle), std::move(fin), delai_ms);
}

std::unique_ptr<Requete> enregistrer(const Cle& cle, const Secret& mot_de_passe,
                                     FinEnregistrement fin, guint delai_ms) {
    return enregistrer(element_du_relais(cle), mot_de_passe, std::move(fin), delai_ms);
}

namespace {
guint delai_par_defaut = kDelaiMs;
} // namespace

void regler_delai(guint ms) {
    delai_par_defaut = ms;
}

guint delai() {
    return delai_par_defaut;
}

bool invite_en_cours() {
    return invites_ouvertes > 0;
}

const Secret* Memoire::connu(const Cle& cle) const {
    const auto i = connus_.find(cle);
    return i == connus_.end() ? nullptr : &i->second;
}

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
