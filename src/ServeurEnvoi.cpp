// The "Serveur d'envoi" dialog: its fields, the lookup and the test it runs, what Apply writes.
#include "ServeurEnvoi.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FastConfig.h"
#include "StatusBar.h"
#include "details_recherche.h"
#include "ecran.h"
#include "fournisseurs/offre.h"
#include "fournisseurs/table.h"
#include "outils/glib_ptr.h"
#include "recherche/relais.h"
#include "reglages/edition_relais.h"
#include "reglages/relais.h"
#include "reglages/usr.h"
#include "etat_serveur_envoi.h"
#include "variable.h"
#include "widgets_communs.h"

namespace serveur_envoi {

constexpr int kLongueurChemin = 4096; // a file's path
// Longer than a port: a faulty value read from the file is shown whole, and refused by Apply.
constexpr int kLongueurPort = 16;
constexpr int kLargeurMinimale = 480; // the dialog's, at the least
constexpr int kLargeurMessage = 400;  // the message's, at the least
constexpr int kLignesMessage = 6;     // room kept for the message, so the dialog seldom grows

// ---------------------------------------------------------------------------------------------
// The dialog.

// The choices of "Sécurité", in their order.
constexpr std::array<Securite, 3> kChoix = {Securite::StartTls, Securite::Tls, Securite::Aucune};
constexpr std::array<const char*, 3> kTextesChoix = {"STARTTLS (port 587)", "TLS (port 465)",
                                                     "Aucune"};
constexpr std::array<const char*, NombreChamps> kLegendes = {"Votre adresse _e-mail :",
                                                             "_Serveur :",
                                                             "P_ort :",
                                                             "Sé_curité :",
                                                             "_Identifiant :",
                                                             "Conne_xion :",
                                                             "Autorité de certi_fication :",
                                                             "I_D client OAuth :",
                                                             "Secret du c_lient :",
                                                             "Serveur I_MAP de réception :",
                                                             "Sécurité IMA_P :",
                                                             "Ide_ntifiant IMAP :",
                                                             "Copie dans « Envo_yés » :"};

using fournisseurs::OffreOAuth;

std::string texte(GtkWidget* saisie) {
    Chaine propre(g_strstrip(g_strdup(gtk_entry_get_text(GTK_ENTRY(saisie)))));
    return propre.get();
}

std::string texte(const EtatDialogue& e, Champ c) {
    return texte(e.champs[c]);
}

void remplir(EtatDialogue& e, Champ c, const std::string& valeur, Origine o) {
    e.remplissage = true;
    gtk_entry_set_text(GTK_ENTRY(e.champs[c]), valeur.c_str());
    e.remplissage = false;
    e.origine[c] = o;
}

bool de_la_personne(const EtatDialogue& e, Champ c) {
    return e.origine[c] == Origine::Personne;
}

Securite securite_affichee(const EtatDialogue& e) {
    const gint i = gtk_combo_box_get_active(GTK_COMBO_BOX(e.champs[SecuriteChamp]));
    return i >= 0 && i < static_cast<gint>(kChoix.size()) ? kChoix[static_cast<size_t>(i)]
                                                          : Securite::StartTls;
}

void montrer_securite(EtatDialogue& e, Securite s, Origine o) {
    gint i = 0;
    for (size_t n = 0; n < kChoix.size(); ++n)
        if (kChoix[n] == s)
            i = static_cast<gint>(n);
    e.remplissage = true;
    gtk_combo_box_set_active(GTK_COMBO_BOX(e.champs[SecuriteChamp]), i);
    e.remplissage = false;
    e.origine[SecuriteChamp] = o;
}

constexpr auto port_de = fournisseurs::port_par_defaut;

// A new message ends the details of the one before. It comes into view where the dialog
// scrolls, the field that has the focus staying in view too.
void dire(EtatDialogue& e, const std::string& phrase) {
    Annoncer(e.message, phrase);
    MontrerDetails(e.details, {});
    MontrerDansLeDefilement(e.message);
}

void ajouter(std::string& phrase, const std::string& suite) {
    if (!suite.empty())
        phrase += (phrase.empty() ? "" : "\n") + suite;
}

// --- "Connexion": the password or the provider's OAuth 2.0 sign-in ---

std::optional<OffreOAuth> offre_pour(const std::string& adresse, const std::string& hote) {
    return fournisseurs::offre_pour(fournisseurs::table(), adresse, hote);
}

bool oauth_choisi(const EtatDialogue& e) {
    return e.offre && gtk_combo_box_get_active(GTK_COMBO_BOX(e.champs[Connexion])) == 1;
}

// What the OAuth 2.0 choice still needs when no client is known.
std::string phrase_connexion(const EtatDialogue& e) {
    if (!e.offre || e.offre->client || !texte(e, ClientId).empty())
        return {};
    return fournisseurs::phrase_sans_client(*e.offre);
}

// Offers the choice (or hides it), with OAuth 2.0 chosen when `oauth`.
void montrer_connexion(EtatDialogue& e, const std::optional<OffreOAuth>& offre, bool oauth,
                       Origine o) {
    e.offre = offre;
    e.origine[Connexion] = o;
    GtkWidget* rangee = gtk_widget_get_parent(e.legendes[Connexion]);
    if (!offre) {
        gtk_widget_hide(rangee);
        return;
    }
    GtkComboBox* combo = GTK_COMBO_BOX(e.champs[Connexion]);
    e.remplissage = true;
    gtk_combo_box_remove_text(combo, 1);
    const std::string compte = "Compte " + offre->nom + " (OAuth 2.0)";
    gtk_combo_box_append_text(combo, compte.c_str());
    gtk_combo_box_set_active(combo, oauth ? 1 : 0);
    e.remplissage = false;
    gtk_widget_show(rangee);
}

void sur_connexion(GtkComboBox*, gpointer donnees) {
    auto& e = *static_cast<EtatDialogue*>(donnees);
    if (e.remplissage)
        return;
    e.origine[Connexion] = Origine::Personne;
    const std::string phrase = phrase_connexion(e);
    if (oauth_choisi(e) && !phrase.empty())
        dire(e, phrase);
}

// --- the lookup ---

std::string nom_du_champ(const EtatDialogue& e, Champ c) {
    return TexteLegende(e.legendes[c]);
}

// Fills what the lookup found where the person typed nothing; says what of the person's it
// kept, and what the provider gives instead.
std::string remplir_trouve(EtatDialogue& e, const recherche::ReglagesTrouves& r) {
    std::string gardes;
    auto proposer = [&](Champ c, const std::string& valeur) {
        if (!de_la_personne(e, c)) {
            remplir(e, c, valeur, Origine::Recherche);
        } else if (texte(e, c) != valeur) {
            ajouter(gardes, "«\u00a0" + nom_du_champ(e, c) +
                                "\u00a0» garde votre saisie ; le fournisseur " +
                                (valeur.empty() ? std::string("n'en indique pas")
                                                : "indique «\u00a0" + valeur + "\u00a0»") +
                                ".");
        }
    };
    proposer(Serveur, r.hote);
    if (!de_la_personne(e, SecuriteChamp)) {
        montrer_securite(e, r.securite, Origine::Recherche);
        e.securite_choisie = true;
    }
    // The port goes with the security shown: the provider's, or the person's choice.
    const Securite s = securite_affichee(e);
    proposer(Port, std::to_string(s == r.securite ? r.port : port_de(s)));
    if (!de_la_personne(e, Port))
        e.port_saisi = false;
    proposer(Identifiant, r.utilisateur);
    proposer_copie(e, r, proposer);
    // The person's choice holds for the same provider; another one brings its own default.
    const auto offre = offre_pour(texte(e, Adresse), texte(e, Serveur));
    const bool garder =
        de_la_personne(e, Connexion) && offre && e.offre && offre->groupe == e.offre->groupe;
    if (!garder)
        montrer_connexion(e, offre, offre && offre->seule, Origine::Recherche);
    return gardes;
}

// Nothing found: what an earlier lookup filled in belonged to another address.
void oublier_recherche(EtatDialogue& e) {
    for (Champ c : {Serveur, Identifiant})
        if (e.origine[c] == Origine::Recherche)
            remplir(e, c, "", Origine::Vide);
    if (e.origine[SecuriteChamp] == Origine::Recherche) {
        montrer_securite(e, Securite::StartTls, Origine::Vide);
        e.securite_choisie = false;
    }
    if (e.origine[Port] == Origine::Recherche)
        remplir(e, Port, std::to_string(port_de(securite_affichee(e))), Origine::Vide);
    if (!de_la_personne(e, Connexion)) {
        const auto offre = offre_pour(texte(e, Adresse), texte(e, Serveur));
        montrer_connexion(e, offre, offre && offre->seule, Origine::Vide);
    }
    oublier_copie(e);
}

void confirmer(EtatDialogue& e, std::optional<recherche::ReglagesTrouves> r) {
    e.a_confirmer = std::move(r);
    gtk_widget_set_visible(e.utiliser, e.a_confirmer.has_value());
}

void fin_recherche(EtatDialogue& e, const recherche::Trouvaille& r, const std::string& domaine) {
    gtk_button_set_label(GTK_BUTTON(e.rechercher), "_Rechercher");
    std::string phrase = recherche::phrase_resultat(r, domaine);
    // A server outside the domain, named by the DNS alone, waits for the person's choice.
    if (r.reglages && r.reglages->hors_domaine) {
        oublier_recherche(e);
        confirmer(e, r.reglages);
    } else if (r.reglages) {
        ajouter(phrase, remplir_trouve(e, *r.reglages));
        ajouter(phrase, recherche::phrase_authentification(r.reglages->authentification));
        ajouter(phrase, phrase_connexion(e));
    } else if (!r.annulee) {
        oublier_recherche(e);
    }
    dire(e, phrase);
    MontrerDetails(e.details, recherche::details_resultat(r, domaine));
    e.recherche.reset();
}

// The person chose the server the DNS named: taken as a lookup's finding.
void sur_utiliser(GtkButton*, gpointer donnees) {
    auto& e = *static_cast<EtatDialogue*>(donnees);
    recherche::Trouvaille choisi;
    choisi.reglages = e.a_confirmer;
    if (!choisi.reglages)
        return;
    choisi.reglages->hors_domaine = false;
    gtk_widget_grab_focus(e.champs[Serveur]);
    confirmer(e, std::nullopt);
    fin_recherche(e, choisi, fournisseurs::domaine_de(texte(e, Adresse)));
}

void lancer_recherche(EtatDialogue& e) {
    const std::string adresse = texte(e, Adresse);
    e.recherche.reset();
    confirmer(e, std::nullopt);
    e.cherchee = adresse;
    const std::string domaine = fournisseurs::domaine_de(adresse);
    dire(e, domaine.empty() ? std::string("Recherche…")
                            : "Recherche des réglages de « " + domaine + " »…");
    gtk_button_set_label(GTK_BUTTON(e.rechercher), "Inte_rrompre");
    EtatDialogue* etat = &e;
    e.recherche =
        recherche::Recherche::demarrer(adresse, [etat, domaine](const recherche::Trouvaille& r) {
            fin_recherche(*etat, r, domaine);
        });
}

void sur_rechercher(GtkButton*, gpointer donnees) {
    auto& e = *static_cast<EtatDialogue*>(donnees);
    if (e.recherche)
        e.recherche->annuler();
    else
        lancer_recherche(e);
}

// An address not yet looked up.
bool a_rechercher(const EtatDialogue& e) {
    const std::string adresse = texte(e, Adresse);
    return adresse != e.cherchee && !fournisseurs::domaine_de(adresse).empty();
}

// Once the focus has settled: going to "Rechercher" leaves the lookup to its click.
gboolean apres_sortie_adresse(gpointer donnees) {
    auto& e = *static_cast<EtatDialogue*>(donnees);
    e.apres_sortie = 0;
    if (a_rechercher(e) && gtk_window_get_focus(GTK_WINDOW(e.boite)) != e.rechercher)
        lancer_recherche(e);
    return G_SOURCE_REMOVE;
}

gboolean sur_sortie_adresse(GtkWidget*, GdkEventFocus*, gpointer donnees) {
    auto& e = *static_cast<EtatDialogue*>(donnees);
    if (e.apres_sortie == 0 && !e.detruite)
        e.apres_sortie = g_idle_add(apres_sortie_adresse, &e);
    return FALSE;
}

// Return in the address: a new address is looked up first; one already looked up applies.
void sur_entree_adresse(GtkEntry*, gpointer donnees) {
    auto& e = *static_cast<EtatDialogue*>(donnees);
    if (a_rechercher(e))
        lancer_recherche(e);
    else
        gtk_window_activate_default(GTK_WINDOW(e.boite));
}

void refuser(EtatDialogue& e, Champ c, const std::string& raison) {
    if (c >= Autorite)
        gtk_expander_set_expanded(GTK_EXPANDER(e.avance), TRUE);
    gtk_widget_grab_focus(e.champs[c]);
    dire(e, raison);
}

// --- what the person types ---

// "Connexion" follows the server field: OAuth 2.0 only for one of the provider's servers.
void suivre_le_serveur(EtatDialogue& e) {
    const auto offre = offre_pour(texte(e, Adresse), texte(e, Serveur));
    if (!offre || !e.offre || offre->groupe != e.offre->groupe)
        montrer_connexion(e, offre, offre && offre->seule, Origine::Vide);
}

void sur_saisie(GtkEditable* champ, gpointer donnees) {
    auto& e = *static_cast<EtatDialogue*>(donnees);
    if (e.remplissage)
        return;
    const auto c = static_cast<Champ>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(champ), "champ")));
    e.origine[c] = Origine::Personne;
    if (c == Port)
        e.port_saisi = true;
    if (c == Serveur && !de_la_personne(e, Connexion))
        suivre_le_serveur(e);
}

void sur_securite(GtkComboBox*, gpointer donnees) {
    auto& e = *static_cast<EtatDialogue*>(donnees);
    if (e.remplissage)
        return;
    e.origine[SecuriteChamp] = Origine::Personne;
    e.securite_choisie = true;
    if (!e.port_saisi)
        remplir(e, Port, std::to_string(port_de(securite_affichee(e))), e.origine[Port]);
}

// --- Apply ---

Champ champ_de(reglages::ChampRelais c) {
    using reglages::ChampRelais;
    constexpr std::array<std::pair<ChampRelais, Champ>, 5> kChamps = {
        {{ChampRelais::Expediteur, Adresse},
         {ChampRelais::Hote, Serveur},
         {ChampRelais::Port, Port},
         {ChampRelais::Securite, SecuriteChamp},
         {ChampRelais::Utilisateur, Identifiant}}};
    for (const auto& [relais, champ] : kChamps)
        if (relais == c)
            return champ;
    return Adresse;
}

// The field Apply cannot take, and why ("Serveur : …"): the checks of relais.conf's reading,
// and an address and a server, without which the dialog would choose nothing.
std::optional<Champ> champ_fautif(const EtatDialogue& e, const reglages::ValeursRelais& v,
                                  std::string& raison) {
    if (v.expediteur.empty()) {
        raison = "Votre adresse e-mail : indiquez l'adresse d'où partent vos messages.";
        return Adresse;
    }
    reglages::ChampRelais champ = reglages::ChampRelais::Aucun;
    if (!reglages::verifier_valeurs(v, champ, raison))
        return champ_de(champ);
    if (v.hote.empty()) {
        raison = "Serveur : indiquez le serveur d'envoi de votre fournisseur (ou « Rechercher »).";
        return Serveur;
    }
    // A token goes only to its provider's servers.
    if (!v.oauth2_fournisseur.empty() &&
        !fournisseurs::table().jeton_permis(v.oauth2_fournisseur, v.hote, raison)) {
        raison = nom_du_champ(e, Serveur) + " : " + raison;
        return Serveur;
    }
    const std::array<std::pair<Champ, const char*>, 3> avances = {
        {{Autorite, "ca"}, {ClientId, "oauth2_client_id"}, {SecretClient, "oauth2_client_secret"}}};
    for (const auto& [c, cle] : avances) {
        const std::string valeur = texte(e, c);
        std::string erreur;
        if (!valeur.empty() && !reglages::verifier_valeur(cle, valeur, e.chemin, erreur)) {
            raison = nom_du_champ(e, c) + " : " + erreur + ".";
            return c;
        }
    }
    return copie_fautive(e, raison);
}

void sur_appliquer(GtkButton*, gpointer donnees) {
    auto& e = *static_cast<EtatDialogue*>(donnees);
    reglages::ValeursRelais v;
    v.expediteur = texte(e, Adresse);
    v.hote = texte(e, Serveur);
    v.port = texte(e, Port);
    v.utilisateur = texte(e, Identifiant);
    if (e.securite_choisie)
        v.securite = securite_affichee(e);
    if (oauth_choisi(e))
        v.oauth2_fournisseur = e.offre->groupe;
    v.ca = texte(e, Autorite);
    v.oauth2_client_id = texte(e, ClientId);
    v.oauth2_client_secret = texte(e, SecretClient);
    valeurs_copie(e, v);
    std::string raison;
    // Apply means the address is settled: the field at fault taking the focus does not look
    // it up again over the reason shown.
    e.cherchee = v.expediteur;
    if (const auto c = champ_fautif(e, v, raison)) {
        refuser(e, *c, raison);
        return;
    }
    if (!reglages::enregistrer_relais(e.chemin, v, raison)) {
        dire(e, "Les réglages n'ont pas pu être enregistrés dans « " + e.chemin + " » : " + raison);
        return;
    }
    PopHint(iContextId1);
    const std::string statut =
        "Serveur d'envoi enregistré : " + reglages::resume(v, e.offre ? e.offre->nom : "");
    gtk_widget_destroy(e.boite);
    AnnoncerStatut(statut.c_str());
}

void sur_annuler(GtkButton*, gpointer donnees) {
    gtk_widget_destroy(static_cast<EtatDialogue*>(donnees)->boite);
}

// --- "Avancé": the authority file's chooser ---

void sur_choisir_autorite(GtkButton*, gpointer donnees) {
    auto& e = *static_cast<EtatDialogue*>(donnees);
    const std::string actuel = texte(e, Autorite);
    const std::string choisi =
        ChoisirFichier(e.boite, "Autorité de certification",
                       {"Certificats (PEM)", {"*.pem", "*.crt", "*.cer"}}, actuel);
    if (!choisi.empty())
        remplir(e, Autorite, choisi, Origine::Personne);
    gtk_widget_grab_focus(e.champs[Autorite]);
}

// --- building ---

GtkWidget* NouvelleSaisie(EtatDialogue& e, int longueur, int largeur) {
    GtkWidget* saisie = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(saisie), longueur);
    gtk_entry_set_width_chars(GTK_ENTRY(saisie), largeur);
    gtk_entry_set_activates_default(GTK_ENTRY(saisie), TRUE);
    g_signal_connect(saisie, "changed", G_CALLBACK(sur_saisie), &e);
    return saisie;
}

GtkWidget* AjouterChamp(EtatDialogue& e, GtkWidget* colonne, Champ c, GtkWidget* champ,
                        bool large) {
    GtkWidget* legende = RangeeDeChamp(colonne, e.colonne, kLegendes[c], champ, large);
    g_object_set_data(G_OBJECT(champ), "champ", GINT_TO_POINTER(c));
    e.champs[c] = champ;
    e.legendes[c] = legende;
    return gtk_widget_get_parent(legende);
}

GtkWidget* Bouton(const char* texte, GCallback rappel, EtatDialogue& e) {
    GtkWidget* bouton = BoutonMnemonique(texte);
    g_signal_connect(bouton, "clicked", rappel, &e);
    return bouton;
}

GtkWidget* ConstruireChamps(EtatDialogue& e) {
    GtkWidget* table = ColonneDeChamps();
    AjouterChamp(e, table, Adresse, NouvelleSaisie(e, kLongueurAdresse, kLargeurSaisie));
    gtk_entry_set_activates_default(GTK_ENTRY(e.champs[Adresse]), FALSE);
    g_signal_connect(e.champs[Adresse], "activate", G_CALLBACK(sur_entree_adresse), &e);
    g_signal_connect(e.champs[Adresse], "focus-out-event", G_CALLBACK(sur_sortie_adresse), &e);
    AjouterChamp(e, table, Serveur, NouvelleSaisie(e, kLongueurAdresse, kLargeurSaisie));
    AjouterChamp(e, table, Port, NouvelleSaisie(e, kLongueurPort, 6), false);
    GtkWidget* combo = gtk_combo_box_new_text();
    for (const char* t : kTextesChoix)
        gtk_combo_box_append_text(GTK_COMBO_BOX(combo), t);
    AjouterChamp(e, table, SecuriteChamp, combo, false);
    g_signal_connect(combo, "changed", G_CALLBACK(sur_securite), &e);
    AjouterChamp(e, table, Identifiant, NouvelleSaisie(e, kLongueurAdresse, kLargeurSaisie));
    GtkWidget* connexion = gtk_combo_box_new_text();
    gtk_combo_box_append_text(GTK_COMBO_BOX(connexion), "Mot de passe");
    gtk_combo_box_append_text(GTK_COMBO_BOX(connexion), "");
    GtkWidget* rangee = AjouterChamp(e, table, Connexion, connexion, false);
    g_signal_connect(connexion, "changed", G_CALLBACK(sur_connexion), &e);
    // Shown only for a provider that takes OAuth 2.0.
    gtk_widget_show_all(rangee);
    gtk_widget_set_no_show_all(rangee, TRUE);
    return table;
}

GtkWidget* ConstruireAvance(EtatDialogue& e) {
    e.avance = gtk_expander_new_with_mnemonic("A_vancé");
    MontrerQuandDeplie(e.avance);
    GtkWidget* table = ColonneDeChamps();
    GtkWidget* rangee =
        AjouterChamp(e, table, Autorite, NouvelleSaisie(e, kLongueurChemin, kLargeurSaisie - 8));
    gtk_box_pack_start(GTK_BOX(rangee), Bouton("C_hoisir…", G_CALLBACK(sur_choisir_autorite), e),
                       FALSE, FALSE, 0);
    AjouterChamp(e, table, ClientId, NouvelleSaisie(e, kLongueurAdresse, kLargeurSaisie));
    AjouterChamp(e, table, SecretClient, NouvelleSaisie(e, kLongueurAdresse, kLargeurSaisie));
    ConstruireCopie(e, table);
    GtkWidget* aide = gtk_label_new("L'autorité de certification ne sert qu'à un serveur privé "
                                    "dont le certificat n'est pas reconnu par le système. L'ID "
                                    "client est celui que vous avez enregistré chez votre "
                                    "fournisseur pour vous connecter avec OAuth 2.0. Le serveur "
                                    "IMAP reçoit une copie de chaque message envoyé dans "
                                    "«\u00a0Envoyés\u00a0» (sans lui, celui du fournisseur "
                                    "connu ; un autre port le suit : imap.exemple.fr:10993).");
    gtk_label_set_line_wrap(GTK_LABEL(aide), TRUE);
    gtk_misc_set_alignment(GTK_MISC(aide), 0, 0);
    gtk_box_pack_start(GTK_BOX(table), aide, FALSE, FALSE, 0);
    g_object_set_data(G_OBJECT(e.avance), "aide", aide);
    gtk_container_add(GTK_CONTAINER(e.avance), EnRetrait(table));
    return e.avance;
}

// A floor, not a fixed width: a display with larger text widens the dialog.
void LargeurDeLaBoite(GtkWidget*, GtkRequisition* r, gpointer) {
    r->width = MAX(r->width, kLargeurMinimale);
}

void Preremplir(EtatDialogue& e, const reglages::LectureRelais& l) {
    const reglages::ValeursRelais& v = l.valeurs;
    const std::string adresse =
        v.expediteur.empty() ? reglages::adresse_enregistree() : v.expediteur;
    remplir(e, Adresse, adresse, Origine::Fichier);
    remplir(e, Serveur, v.hote, Origine::Fichier);
    remplir(e, Identifiant, v.utilisateur, Origine::Fichier);
    // The effective choice. A relay on this machine without one goes without TLS unless it
    // offers STARTTLS, which "Aucune" says best. No server yet: a provider's is to be set up,
    // and a provider takes STARTTLS.
    const Securite effective =
        v.hote.empty() && !v.securite ? Securite::StartTls : reglages::securite_effective(v);
    const Securite s = effective == Securite::Opportuniste ? Securite::Aucune : effective;
    montrer_securite(e, s, v.securite ? Origine::Fichier : Origine::Vide);
    e.securite_choisie = v.securite.has_value();
    remplir(e, Port, v.port.empty() ? std::to_string(port_de(s)) : v.port,
            v.port.empty() ? Origine::Vide : Origine::Fichier);
    // A port of the file other than its security's is one the person chose.
    e.port_saisi = !v.port.empty() && v.port != std::to_string(port_de(s));
    remplir(e, Autorite, v.ca.value_or(""), Origine::Fichier);
    remplir(e, ClientId, v.oauth2_client_id.value_or(""), Origine::Fichier);
    remplir(e, SecretClient, v.oauth2_client_secret.value_or(""), Origine::Fichier);
    montrer_copie(e, v);
    e.cherchee = adresse;
    // The file's account, if its server is its provider's; else the address's and server's.
    const auto offre =
        fournisseurs::offre_du_groupe(fournisseurs::table(), v.oauth2_fournisseur, v.hote);
    montrer_connexion(e, offre ? offre : offre_pour(adresse, v.hote), offre.has_value(),
                      Origine::Fichier);
}

// Annuler on the left, Appliquer on the right and the default, as the desktop has them.
void ConstruireBoutons(EtatDialogue& e) {
    GtkWidget* actions = gtk_dialog_get_action_area(GTK_DIALOG(e.boite));
    GtkWidget* annuler = Bouton("_Annuler", G_CALLBACK(sur_annuler), e);
    GtkWidget* appliquer = Bouton("Appli_quer", G_CALLBACK(sur_appliquer), e);
    // The house's hints on the status bar.
    g_signal_connect(appliquer, "enter", G_CALLBACK(OnBtnAccept), ContextData(iContextId1));
    g_signal_connect(appliquer, "leave", G_CALLBACK(ClearStatus), ContextData(iContextId1));
    g_signal_connect(annuler, "enter", G_CALLBACK(OnBtnDecline), ContextData(iContextId2));
    g_signal_connect(annuler, "leave", G_CALLBACK(ClearStatus), ContextData(iContextId2));
    gtk_box_pack_start(GTK_BOX(actions), annuler, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(actions), appliquer, FALSE, FALSE, 0);
    gtk_widget_set_can_default(appliquer, TRUE);
    gtk_widget_grab_default(appliquer);
}

} // namespace serveur_envoi

void ServeurEnvoi(GtkMenuItem*, gpointer) {
    using namespace serveur_envoi;
    auto proprietaire = std::make_unique<EtatDialogue>();
    EtatDialogue& e = *proprietaire;
    e.chemin = reglages::chemin_reglages_relais();
    e.colonne = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
    const reglages::LectureRelais lecture = reglages::lire_relais(e.chemin);

    e.boite = gtk_dialog_new_with_buttons("Serveur d'envoi", GTK_WINDOW(window),
                                          GTK_DIALOG_NO_SEPARATOR, nullptr, nullptr);
    NommerFenetre(e.boite, "Serveur d'envoi");
    g_object_set_data_full(G_OBJECT(e.boite), "etat", proprietaire.release(), [](gpointer p) {
        std::unique_ptr<EtatDialogue> fin(static_cast<EtatDialogue*>(p));
    });
    // Its fields lose the focus as it goes (Return in the address applied): the lookup that
    // would wait for where the focus went, the lookup and the test running, end with it.
    g_signal_connect(e.boite, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         auto& etat = *static_cast<EtatDialogue*>(p);
                         etat.detruite = true;
                         if (etat.apres_sortie != 0)
                             g_source_remove(etat.apres_sortie);
                         etat.apres_sortie = 0;
                         etat.recherche.reset();
                         etat.test.reset();
                     }),
                     &e);
    gtk_container_set_border_width(GTK_CONTAINER(e.boite), 5);
    GtkWidget* contenu = gtk_vbox_new(FALSE, 12);
    gtk_container_set_border_width(GTK_CONTAINER(contenu), 5);
    // Never taller than the screen: with "Avancé" and "Détails" open, a long report, larger
    // text, everything above the buttons scrolls, and the buttons stay in view.
    gtk_box_pack_start(GTK_BOX(GTK_DIALOG(e.boite)->vbox), Defilement(contenu, true), TRUE, TRUE,
                       0);
    TenirDansLEcran(GTK_WINDOW(e.boite));

    GtkWidget* groupe = gtk_vbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(groupe), TitreDeGroupe("Compte d'envoi"), FALSE, FALSE, 0);
    GtkWidget* champs = ConstruireChamps(e);
    gtk_box_pack_start(GTK_BOX(groupe), EnRetrait(champs), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(contenu), groupe, FALSE, FALSE, 0);

    GtkWidget* actions = gtk_hbox_new(FALSE, kEspaceFormulaire);
    e.rechercher = Bouton("_Rechercher", G_CALLBACK(sur_rechercher), e);
    e.tester = Bouton("_Tester", G_CALLBACK(sur_tester), e);
    gtk_box_pack_start(GTK_BOX(actions), e.rechercher, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(actions), e.tester, FALSE, FALSE, 0);
    e.utiliser = Bouton("_Utiliser ce serveur", G_CALLBACK(sur_utiliser), e);
    gtk_widget_set_no_show_all(e.utiliser, TRUE);
    gtk_box_pack_start(GTK_BOX(actions), e.utiliser, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(contenu), EnRetrait(actions), FALSE, FALSE, 0);
    e.message = ConstruireMessage(kLignesMessage);
    gtk_box_pack_start(GTK_BOX(contenu), e.message, TRUE, TRUE, 0);
    e.details = ConstruireDetails();
    gtk_box_pack_start(GTK_BOX(contenu), e.details, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(contenu), ConstruireAvance(e), FALSE, FALSE, 0);
    ConstruireBoutons(e);

    // The message wraps at the width of the fields, which this display's font decides.
    gtk_widget_show_all(contenu);
    GtkRequisition r{};
    gtk_widget_size_request(groupe, &r);
    const int largeur = MAX(kLargeurMessage, r.width);
    gtk_widget_set_size_request(e.message, largeur, -1);
    LargeurDesDetails(e.details, largeur);
    gtk_widget_set_size_request(GTK_WIDGET(g_object_get_data(G_OBJECT(e.avance), "aide")),
                                largeur - 12, -1);
    g_signal_connect_after(e.boite, "size-request", G_CALLBACK(LargeurDeLaBoite), nullptr);

    Preremplir(e, lecture);
    if (!lecture.erreur.empty())
        dire(e, lecture.erreur + "\n« Appliquer » le remplacera, en gardant l'ancien dans "
                                 "relais.conf.bak.");
    else if (lecture.valeurs.hote.empty() && !fournisseurs::domaine_de(texte(e, Adresse)).empty())
        lancer_recherche(e); // nothing chosen yet: what the address tells is the best start
    else
        dire(e, phrase_connexion(e));
    gtk_widget_grab_focus(e.champs[Adresse]);
    ExecuterReglages(e.boite);
}
