// The "Serveur d'envoi" dialog's state, and what its files share: the dialog itself
// (ServeurEnvoi.cpp), its fields of the copy in « Envoyés » (copie_serveur.cpp) and "Tester"
// (test_serveur.cpp).
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "envoyes/reglages_copie.h"
#include "fournisseurs/offre.h"
#include "recherche/relais.h"
#include "reglages/edition_relais.h"
#include "test_serveur.h"

namespace serveur_envoi {

using reglages::Securite;

constexpr int kLongueurAdresse = 254; // the longest address SMTP carries
constexpr int kLargeurSaisie = 30;    // characters shown by the text fields

enum Champ {
    Adresse,
    Serveur,
    Port,
    SecuriteChamp,
    Identifiant,
    Connexion,
    Autorite,
    ClientId,
    SecretClient,
    ImapHote,
    ImapSecurite,
    ImapIdentifiant,
    CopieEnvoyes,
    NombreChamps
};

// Where a field's value comes from: a lookup replaces all but the person's, and clears its own
// when it finds nothing.
enum class Origine { Vide, Fichier, Recherche, Personne };

struct EtatDialogue {
    GtkWidget* boite = nullptr;
    std::array<GtkWidget*, NombreChamps> champs{};
    std::array<GtkWidget*, NombreChamps> legendes{};
    std::array<Origine, NombreChamps> origine{};
    GtkWidget* rechercher = nullptr;
    GtkWidget* tester = nullptr;
    GtkWidget* utiliser = nullptr; // "Utiliser ce serveur": a DNS answer the person confirms
    std::optional<recherche::ReglagesTrouves> a_confirmer;
    GtkWidget* message = nullptr;
    GtkWidget* details = nullptr;    // the lookup's, under the message
    GtkWidget* avance = nullptr;     // the expander
    GtkSizeGroup* colonne = nullptr; // the captions' width, the same in both parts
    std::optional<fournisseurs::OffreOAuth> offre;
    std::string chemin;
    bool remplissage = false;      // the dialog fills a field, not the person
    bool port_saisi = false;       // a port of the person's (or the file's own)
    bool securite_choisie = false; // by the person, the lookup or the file
    bool imap_choisie = false;     // the same, of "Sécurité IMAP"
    bool tester_au_focus = false;  // "Tester" had the focus when the test began
    std::string cherchee;          // the address last looked up (or found filled in)
    std::unique_ptr<recherche::Recherche> recherche;
    std::unique_ptr<TestServeur> test;
    guint apres_sortie = 0; // the lookup that waits to see where the focus went
    bool detruite = false;  // the dialog is going: its fields' last signals start nothing

    EtatDialogue() = default;
    EtatDialogue(const EtatDialogue&) = delete;
    EtatDialogue& operator=(const EtatDialogue&) = delete;
    ~EtatDialogue() {
        if (apres_sortie != 0)
            g_source_remove(apres_sortie);
        if (colonne)
            g_object_unref(colonne);
    }
};

// --- ServeurEnvoi.cpp ---

std::string texte(const EtatDialogue& e, Champ c); // trimmed
void remplir(EtatDialogue& e, Champ c, const std::string& valeur, Origine o);
bool de_la_personne(const EtatDialogue& e, Champ c);
Securite securite_affichee(const EtatDialogue& e);
bool oauth_choisi(const EtatDialogue& e);
// The caption's words, without its mnemonic and colon: "Serveur".
std::string nom_du_champ(const EtatDialogue& e, Champ c);
// The message under the fields, told to screen readers as well as shown.
void dire(EtatDialogue& e, const std::string& phrase);
// Refuses a field: the focus goes to it first (« Avancé » opened for one of its own), so that a
// screen reader says the field, then the reason.
void refuser(EtatDialogue& e, Champ c, const std::string& raison);
GtkWidget* NouvelleSaisie(EtatDialogue& e, int longueur, int largeur);
// A row of `colonne`, its caption as wide as every other of the dialog. Returns the row.
GtkWidget* AjouterChamp(EtatDialogue& e, GtkWidget* colonne, Champ c, GtkWidget* champ,
                        bool large = true);

// --- copie_serveur.cpp: the fields of the copy in « Envoyés », under « Avancé » ---

void ConstruireCopie(EtatDialogue& e, GtkWidget* colonne);
void montrer_copie(EtatDialogue& e, const reglages::ValeursRelais& v); // the file's
// What a lookup found of the receiving server, filled as the sending one is; `proposer` fills a
// field unless it is the person's, and says what it kept.
using Proposer = std::function<void(Champ, const std::string&)>;
void proposer_copie(EtatDialogue& e, const recherche::ReglagesTrouves& r, const Proposer& proposer);
// What an earlier lookup filled in belonged to another address: cleared.
void oublier_copie(EtatDialogue& e);
// The field Appliquer cannot take, and why; the values for relais.conf.
std::optional<Champ> copie_fautive(const EtatDialogue& e, std::string& raison);
void valeurs_copie(const EtatDialogue& e, reglages::ValeursRelais& v);
// As the fields would have the copy, for "Tester"; false with the reason on the faulty field.
bool reglages_copie(EtatDialogue& e, envoyes::ReglagesCopie& copie);

// --- test_serveur.cpp ---

void sur_tester(GtkButton* bouton, gpointer etat);

} // namespace serveur_envoi
