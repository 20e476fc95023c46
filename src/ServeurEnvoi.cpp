// The "Serveur d'envoi" dialog: its fields filled from relais.conf, the lookup from the address,
// "Tester", the checks and the writing of relais.conf.
#include "ServeurEnvoi.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FastConfig.h"
#include "StatusBar.h"
#include "fournisseurs/oauth.h"
#include "outils/glib_ptr.h"
#include "recherche/relais.h"
#include "reglages/edition_relais.h"
#include "reglages/relais.h"
#include "reglages/usr.h"
#include "recherche/sonde.h"
#include "variable.h"
#include "widgets_communs.h"

namespace {

using reglages::Securite;

constexpr int kLongueurAdresse = 254; // the longest address SMTP carries
constexpr int kLargeurSaisie = 30;    // characters shown by the text fields
// Longer than a port: a faulty value read from the file is shown whole, and refused by Apply.
constexpr int kLongueurPort = 16;
constexpr int kLargeurLegende = 150;
constexpr int kLargeurMessage = 400;

// ---------------------------------------------------------------------------------------------
// The address the dialog starts from.

// The first line of usr.txt, without echoing it: that belongs to the quick configuration.
std::string adresse_enregistree() {
    gchar* contenu = nullptr;
    if (!g_file_get_contents(reglages::kFichier, &contenu, nullptr, nullptr))
        return {};
    Chaine garde(contenu);
    std::string ligne = contenu;
    ligne = ligne.substr(0, ligne.find_first_of("\r\n"));
    return g_utf8_validate(ligne.c_str(), -1, nullptr) ? ligne : std::string();
}

// ---------------------------------------------------------------------------------------------
// The dialog.

enum Champ { Adresse, Serveur, Port, SecuriteChamp, Identifiant, Connexion, NombreChamps };

// The choices of "Sécurité", in their order.
constexpr std::array<Securite, 3> kChoix = {Securite::StartTls, Securite::Tls, Securite::Aucune};
constexpr std::array<const char*, 3> kTextesChoix = {"STARTTLS (port 587)", "TLS (port 465)",
                                                     "Aucune"};
constexpr std::array<const char*, NombreChamps> kNomsChamps = {
    "Votre adresse e-mail", "Serveur", "Port", "Sécurité", "Identifiant", "Connexion"};

// The provider whose table says OAuth 2.0, offered in "Connexion".
struct OffreOAuth {
    std::string groupe;    // its entry in the providers file: relais.conf's oauth2_fournisseur
    std::string nom;       // shown: "Microsoft"
    bool seule = false;    // it refuses passwords
    bool client = false;   // its entry gives a client ID
    bool bureau = false;   // the desktop's Online Accounts may hold its accounts
    std::string mecanisme; // how its relay takes the token: XOAUTH2, OAUTHBEARER
};

struct EtatDialogue {
    GtkWidget* boite = nullptr;
    std::array<GtkWidget*, NombreChamps> champs{};
    GtkWidget* rechercher = nullptr;
    GtkWidget* tester = nullptr;
    GtkWidget* message = nullptr;
    GtkWidget* rangee_connexion = nullptr; // shown only when the provider takes OAuth 2.0
    std::optional<OffreOAuth> offre;
    std::string client_conf; // relais.conf's oauth2_client_id
    std::string chemin;
    bool remplissage = false;               // the dialog fills a field, not the person
    std::array<bool, NombreChamps> saisi{}; // typed into since the lookup began
    bool port_saisi = false;                // typed into since the dialog opened
    bool securite_choisie = false;          // by the person, the lookup or the file
    std::string cherchee;                   // the address last looked up (or found filled in)
    std::unique_ptr<recherche::Recherche> recherche;
    std::unique_ptr<recherche::Sonde> sonde;
    guint apres_sortie = 0; // the lookup that waits to see where the focus went

    ~EtatDialogue() {
        if (apres_sortie != 0)
            g_source_remove(apres_sortie);
    }
};

std::string texte(GtkWidget* saisie) {
    Chaine propre(g_strstrip(g_strdup(gtk_entry_get_text(GTK_ENTRY(saisie)))));
    return propre.get();
}

void remplir(EtatDialogue& e, Champ c, const std::string& valeur) {
    e.remplissage = true;
    gtk_entry_set_text(GTK_ENTRY(e.champs[c]), valeur.c_str());
    e.remplissage = false;
}

Securite securite_affichee(const EtatDialogue& e) {
    const gint i = gtk_combo_box_get_active(GTK_COMBO_BOX(e.champs[SecuriteChamp]));
    return i >= 0 && i < static_cast<gint>(kChoix.size()) ? kChoix[static_cast<size_t>(i)]
                                                          : Securite::StartTls;
}

void montrer_securite(EtatDialogue& e, Securite s) {
    gint i = 0;
    for (size_t n = 0; n < kChoix.size(); ++n)
        if (kChoix[n] == s)
            i = static_cast<gint>(n);
    e.remplissage = true;
    gtk_combo_box_set_active(GTK_COMBO_BOX(e.champs[SecuriteChamp]), i);
    e.remplissage = false;
}

guint16 port_de(Securite s) {
    return s == Securite::Tls ? 465 : s == Securite::StartTls ? 587 : 25;
}

void dire(EtatDialogue& e, const std::string& phrase) {
    gtk_label_set_text(GTK_LABEL(e.message), phrase.c_str());
}

// --- "Connexion": the password or the provider's OAuth 2.0 sign-in ---

std::optional<OffreOAuth> offre_du_groupe(const std::string& groupe) {
    const std::vector<std::string> tables = recherche::tables_fournisseurs();
    OffreOAuth o;
    o.groupe = groupe;
    o.nom = groupe;
    for (const recherche::Fournisseur& f : recherche::lire_fournisseurs(tables))
        if (f.nom == groupe)
            o.seule =
                !f.authentification.mot_de_passe && !f.authentification.mot_de_passe_application;
    std::string erreur;
    if (const auto f = fournisseurs::lire_fournisseur(tables, groupe, erreur)) {
        o.nom = f->nom;
        o.client = !f->client_id.empty();
        o.bureau = !f->comptes_gnome.empty();
        o.mecanisme = f->mecanisme;
    }
    return o;
}

// The offer for an address whose provider's table says OAuth 2.0, or for a relay that is such
// a provider's (a domain it hosts).
std::optional<OffreOAuth> offre_pour(const std::string& adresse, const std::string& hote) {
    const auto table = recherche::lire_fournisseurs(recherche::tables_fournisseurs());
    auto f = recherche::fournisseur_de(table, recherche::domaine_de(adresse));
    if (!f && !hote.empty())
        f = recherche::fournisseur_du_serveur(table, hote);
    if (!f || !f->authentification.oauth2)
        return std::nullopt;
    return offre_du_groupe(f->nom);
}

bool oauth_choisi(const EtatDialogue& e) {
    return e.offre && gtk_combo_box_get_active(GTK_COMBO_BOX(e.champs[Connexion])) == 1;
}

// What the OAuth 2.0 choice still needs: a client registered with the provider, unless the
// desktop's Online Accounts hold the address (then its token serves).
std::string phrase_connexion(const EtatDialogue& e) {
    if (!e.offre || e.offre->client || !e.client_conf.empty())
        return {};
    // Three lines at most: the message has room for the lookup's and the provider's too.
    if (e.offre->bureau)
        return "Pour OAuth 2.0, le compte de l'adresse dans Comptes en ligne sert s'il y est ; "
               "sinon, indiquez un client enregistré chez " +
               e.offre->nom + " dans oauth2_client_id (voir le README).";
    return "Pour la connexion OAuth 2.0, un client enregistré chez " + e.offre->nom +
           " doit être indiqué dans la clé oauth2_client_id de relais.conf (voir « Registering a "
           "client » dans le README).";
}

// Offers the choice (or hides it), with OAuth 2.0 chosen when `oauth`.
void montrer_connexion(EtatDialogue& e, const std::optional<OffreOAuth>& offre, bool oauth) {
    e.offre = offre;
    if (!offre) {
        gtk_widget_hide(e.rangee_connexion);
        return;
    }
    GtkComboBox* combo = GTK_COMBO_BOX(e.champs[Connexion]);
    e.remplissage = true;
    gtk_combo_box_remove_text(combo, 1);
    const std::string compte = "Compte " + offre->nom + " (OAuth 2.0)";
    gtk_combo_box_append_text(combo, compte.c_str());
    gtk_combo_box_set_active(combo, oauth ? 1 : 0);
    e.remplissage = false;
    gtk_widget_show(e.rangee_connexion);
}

void sur_connexion(GtkComboBox*, gpointer donnees) {
    auto& e = *static_cast<EtatDialogue*>(donnees);
    if (e.remplissage)
        return;
    e.saisi[Connexion] = true;
    const std::string phrase = phrase_connexion(e);
    if (oauth_choisi(e) && !phrase.empty())
        dire(e, phrase);
}

// --- the lookup ---

void remplir_trouve(EtatDialogue& e, const recherche::ReglagesTrouves& r) {
    if (!e.saisi[Serveur])
        remplir(e, Serveur, r.hote);
    if (!e.saisi[SecuriteChamp]) {
        montrer_securite(e, r.securite);
        e.securite_choisie = true;
    }
    if (!e.saisi[Port]) {
        remplir(e, Port, std::to_string(r.port));
    }
    if (!e.saisi[Identifiant])
        remplir(e, Identifiant, r.utilisateur);
    // The person's choice holds for the same provider; another one brings its own default.
    const auto offre =
        r.fournisseur_oauth.empty() ? std::nullopt : offre_du_groupe(r.fournisseur_oauth);
    const bool garder = e.saisi[Connexion] && offre && e.offre && offre->groupe == e.offre->groupe;
    if (!garder)
        montrer_connexion(e, offre, offre && offre->seule);
}

void fin_recherche(EtatDialogue& e, const recherche::Trouvaille& r, const std::string& domaine) {
    gtk_button_set_label(GTK_BUTTON(e.rechercher), "Rechercher");
    std::string phrase = recherche::phrase_resultat(r, domaine);
    if (r.reglages) {
        remplir_trouve(e, *r.reglages);
        const std::string suite = recherche::phrase_authentification(r.reglages->authentification);
        if (!suite.empty())
            phrase += "\n" + suite;
        const std::string client = phrase_connexion(e);
        if (!client.empty())
            phrase += "\n" + client;
    }
    dire(e, phrase);
    e.recherche.reset();
}

void lancer_recherche(EtatDialogue& e) {
    const std::string adresse = texte(e.champs[Adresse]);
    e.recherche.reset();
    e.cherchee = adresse;
    e.saisi.fill(false);
    const std::string domaine = recherche::domaine_de(adresse);
    dire(e, domaine.empty() ? std::string("Recherche…")
                            : "Recherche des réglages de « " + domaine + " »…");
    gtk_button_set_label(GTK_BUTTON(e.rechercher), "Interrompre");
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

// Once the focus has settled: going to "Rechercher" leaves the lookup to its click.
gboolean apres_sortie_adresse(gpointer donnees) {
    auto& e = *static_cast<EtatDialogue*>(donnees);
    e.apres_sortie = 0;
    const std::string adresse = texte(e.champs[Adresse]);
    if (adresse != e.cherchee && !recherche::domaine_de(adresse).empty() &&
        gtk_window_get_focus(GTK_WINDOW(e.boite)) != e.rechercher)
        lancer_recherche(e);
    return G_SOURCE_REMOVE;
}

gboolean sur_sortie_adresse(GtkWidget*, GdkEventFocus*, gpointer donnees) {
    auto& e = *static_cast<EtatDialogue*>(donnees);
    if (e.apres_sortie == 0)
        e.apres_sortie = g_idle_add(apres_sortie_adresse, &e);
    return FALSE;
}

// --- the test of the server ---

void fin_test(EtatDialogue& e, const recherche::RapportSonde& r, const std::string& hote,
              guint16 port) {
    gtk_widget_set_sensitive(e.tester, TRUE);
    dire(e, r.texte(hote, port));
    e.sonde.reset();
}

void sur_tester(GtkButton*, gpointer donnees) {
    auto& e = *static_cast<EtatDialogue*>(donnees);
    const std::string hote = texte(e.champs[Serveur]);
    const std::string port_texte = texte(e.champs[Port]);
    std::string raison;
    guint64 port = 0;
    if (hote.empty() || !reglages::verifier_valeur("hote", hote, e.chemin, raison)) {
        dire(e, "« Serveur » : " + (hote.empty() ? "indiquez le serveur à tester" : raison) + ".");
        gtk_widget_grab_focus(e.champs[Serveur]);
        return;
    }
    if (!reglages::verifier_valeur("port", port_texte, e.chemin, raison) ||
        !g_ascii_string_to_unsigned(port_texte.c_str(), 10, 1, 65535, &port, nullptr)) {
        dire(e, "« Port » : " + raison + ".");
        gtk_widget_grab_focus(e.champs[Port]);
        return;
    }
    // As a send with these values would go: the file's certificates and greeting, the
    // security shown (without a choice, the one a send would take).
    reglages::Parametres p = reglages::charger_parametres(e.chemin);
    p.hote = hote.front() == '[' ? hote.substr(1, hote.size() - 2) : hote;
    p.port = static_cast<guint16>(port);
    p.utilisateur = texte(e.champs[Identifiant]); // a login changes what a send requires
    // The account's sign-in chosen: the report looks for its provider's mechanism.
    p.authentification = oauth_choisi(e) ? reglages::Authentification::OAuth2
                                         : reglages::Authentification::MotDePasse;
    p.mecanisme_jeton = oauth_choisi(e) ? e.offre->mecanisme : std::string();
    p.securite = e.securite_choisie               ? securite_affichee(e)
                 : reglages::relais_local(p.hote) ? Securite::Opportuniste
                                                  : Securite::StartTls;
    gtk_widget_set_sensitive(e.tester, FALSE);
    dire(e, "Test de « " + p.hote + " », port " + std::to_string(p.port) + "…");
    EtatDialogue* etat = &e;
    e.sonde = recherche::Sonde::demarrer(
        p, [etat, h = p.hote, n = p.port](const recherche::RapportSonde& r) {
            fin_test(*etat, r, h, n);
        });
}

// --- what the person types ---

void sur_saisie(GtkEditable* champ, gpointer donnees) {
    auto& e = *static_cast<EtatDialogue*>(donnees);
    if (e.remplissage)
        return;
    const auto c = static_cast<Champ>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(champ), "champ")));
    e.saisi[c] = true;
    if (c == Port)
        e.port_saisi = true;
}

void sur_securite(GtkComboBox*, gpointer donnees) {
    auto& e = *static_cast<EtatDialogue*>(donnees);
    if (e.remplissage)
        return;
    e.saisi[SecuriteChamp] = true;
    e.securite_choisie = true;
    if (!e.port_saisi)
        remplir(e, Port, std::to_string(port_de(securite_affichee(e))));
}

// --- Apply ---

Champ champ_de(reglages::ChampRelais c) {
    switch (c) {
    case reglages::ChampRelais::Expediteur:
        return Adresse;
    case reglages::ChampRelais::Hote:
        return Serveur;
    case reglages::ChampRelais::Port:
        return Port;
    case reglages::ChampRelais::Securite:
        return SecuriteChamp;
    case reglages::ChampRelais::Utilisateur:
        return Identifiant;
    case reglages::ChampRelais::Aucun:
        break;
    }
    return Adresse;
}

// The field Apply cannot take, and why ("Serveur : …"): the checks of relais.conf's reading,
// and an address and a server, without which the dialog would choose nothing.
std::optional<Champ> champ_fautif(const reglages::ValeursRelais& v, std::string& raison) {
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
    return std::nullopt;
}

void sur_appliquer(GtkButton*, gpointer donnees) {
    GtkWidget* boite = GTK_WIDGET(donnees);
    auto& e = *static_cast<EtatDialogue*>(g_object_get_data(G_OBJECT(boite), "etat"));
    reglages::ValeursRelais v;
    v.expediteur = texte(e.champs[Adresse]);
    v.hote = texte(e.champs[Serveur]);
    v.port = texte(e.champs[Port]);
    v.utilisateur = texte(e.champs[Identifiant]);
    if (e.securite_choisie)
        v.securite = securite_affichee(e);
    if (oauth_choisi(e))
        v.oauth2_fournisseur = e.offre->groupe;
    std::string raison;
    // Apply means the address is settled: the field at fault taking the focus does not look
    // it up again over the reason shown.
    e.cherchee = v.expediteur;
    if (const auto c = champ_fautif(v, raison)) {
        dire(e, raison);
        gtk_widget_grab_focus(e.champs[*c]);
        return;
    }
    if (!reglages::enregistrer_relais(e.chemin, v, raison)) {
        dire(e, "Les réglages n'ont pas pu être enregistrés dans « " + e.chemin + " » : " + raison);
        return;
    }
    PopHint(iContextId1);
    gtk_widget_destroy(boite);
}

// --- building ---

GtkWidget* AjouterChamp(EtatDialogue& e, const BoiteFormulaire& form, Champ c, GtkWidget* champ) {
    GtkWidget* rangee = AjouterRangee(form);
    gtk_container_set_border_width(GTK_CONTAINER(rangee), 4);
    const std::string legende_texte = std::string(kNomsChamps[c]) + " :";
    GtkWidget* legende = LegendeReglages(legende_texte.c_str(), kLargeurLegende, 0);
    gtk_misc_set_alignment(GTK_MISC(legende), 0, 0.5);
    gtk_box_pack_start(GTK_BOX(rangee), legende, FALSE, FALSE, 10);
    gtk_box_pack_start(GTK_BOX(rangee), champ, FALSE, FALSE, 0);
    LierLegende(legende, champ);
    g_object_set_data(G_OBJECT(champ), "champ", GINT_TO_POINTER(c));
    e.champs[c] = champ;
    return champ;
}

GtkWidget* NouvelleSaisie(EtatDialogue& e, int longueur, int largeur) {
    GtkWidget* saisie = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(saisie), longueur);
    gtk_entry_set_width_chars(GTK_ENTRY(saisie), largeur);
    g_signal_connect(saisie, "changed", G_CALLBACK(sur_saisie), &e);
    return saisie;
}

void Preremplir(EtatDialogue& e, const reglages::LectureRelais& l) {
    const reglages::ValeursRelais& v = l.valeurs;
    const std::string adresse = v.expediteur.empty() ? adresse_enregistree() : v.expediteur;
    remplir(e, Adresse, adresse);
    remplir(e, Serveur, v.hote);
    remplir(e, Identifiant, v.utilisateur);
    // The effective choice. A relay on this machine without one goes without TLS unless it
    // offers STARTTLS, which "Aucune" says best. No server yet: a provider's is to be set up,
    // and a provider takes STARTTLS.
    const Securite effective =
        v.hote.empty() && !v.securite ? Securite::StartTls : reglages::securite_effective(v);
    const Securite s = effective == Securite::Opportuniste ? Securite::Aucune : effective;
    montrer_securite(e, s);
    e.securite_choisie = v.securite.has_value();
    remplir(e, Port, v.port.empty() ? std::to_string(port_de(s)) : v.port);
    // A port of the file other than its security's is one the person chose.
    e.port_saisi = !v.port.empty() && v.port != std::to_string(port_de(s));
    e.cherchee = adresse;
    e.client_conf = l.oauth2_client_id;
    if (!v.oauth2_fournisseur.empty())
        montrer_connexion(e, offre_du_groupe(v.oauth2_fournisseur), true);
    else
        montrer_connexion(e, offre_pour(adresse, v.hote), false);
}

} // namespace

void ServeurEnvoi(GtkMenuItem*, gpointer) {
    auto proprietaire = std::make_unique<EtatDialogue>();
    EtatDialogue& e = *proprietaire;
    e.chemin = reglages::chemin_reglages_relais();
    const reglages::LectureRelais lecture = reglages::lire_relais(e.chemin);

    // Room for "Connexion" and a message of six lines, whether the provider takes OAuth or not.
    const BoiteFormulaire form = CreerBoiteFormulaire("Serveur d'envoi", 480, 472, 460, 467);
    e.boite = form.dialog;
    g_object_set_data_full(G_OBJECT(e.boite), "etat", proprietaire.release(), [](gpointer p) {
        std::unique_ptr<EtatDialogue> fin(static_cast<EtatDialogue*>(p));
    });

    AjouterChamp(e, form, Adresse, NouvelleSaisie(e, kLongueurAdresse, kLargeurSaisie));
    g_signal_connect(e.champs[Adresse], "focus-out-event", G_CALLBACK(sur_sortie_adresse), &e);
    AjouterChamp(e, form, Serveur, NouvelleSaisie(e, kLongueurAdresse, kLargeurSaisie));
    AjouterChamp(e, form, Port, NouvelleSaisie(e, kLongueurPort, 6));
    GtkWidget* combo = gtk_combo_box_new_text();
    for (const char* t : kTextesChoix)
        gtk_combo_box_append_text(GTK_COMBO_BOX(combo), t);
    AjouterChamp(e, form, SecuriteChamp, combo);
    g_signal_connect(combo, "changed", G_CALLBACK(sur_securite), &e);
    AjouterChamp(e, form, Identifiant, NouvelleSaisie(e, kLongueurAdresse, kLargeurSaisie));
    GtkWidget* connexion = gtk_combo_box_new_text();
    gtk_combo_box_append_text(GTK_COMBO_BOX(connexion), "Mot de passe");
    gtk_combo_box_append_text(GTK_COMBO_BOX(connexion), "");
    AjouterChamp(e, form, Connexion, connexion);
    g_signal_connect(connexion, "changed", G_CALLBACK(sur_connexion), &e);
    e.rangee_connexion = gtk_widget_get_parent(connexion);
    // Shown with its caption and field only for a provider that takes OAuth 2.0.
    gtk_widget_show_all(e.rangee_connexion);
    gtk_widget_set_no_show_all(e.rangee_connexion, TRUE);

    GtkWidget* hInFrameActions = AjouterRangee(form);
    gtk_container_set_border_width(GTK_CONTAINER(hInFrameActions), 4);
    e.rechercher = gtk_button_new_with_label("Rechercher");
    e.tester = gtk_button_new_with_label("Tester");
    gtk_box_pack_start(GTK_BOX(hInFrameActions), e.rechercher, FALSE, FALSE, 10);
    gtk_box_pack_start(GTK_BOX(hInFrameActions), e.tester, FALSE, FALSE, 0);
    g_signal_connect(e.rechercher, "clicked", G_CALLBACK(sur_rechercher), &e);
    g_signal_connect(e.tester, "clicked", G_CALLBACK(sur_tester), &e);

    GtkWidget* hInFrameMessage = AjouterRangee(form);
    e.message = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(e.message), TRUE);
    // Selectable, to copy a reason from, but out of the Tab order: taking the focus would select
    // all of it.
    gtk_label_set_selectable(GTK_LABEL(e.message), TRUE);
    gtk_widget_set_can_focus(e.message, FALSE);
    gtk_misc_set_alignment(GTK_MISC(e.message), 0, 0);
    gtk_widget_set_size_request(e.message, kLargeurMessage, 150);
    gtk_box_pack_start(GTK_BOX(hInFrameMessage), e.message, FALSE, FALSE, 14);

    GtkWidget* hInFrameBtn = AjouterRangee(form);
    gtk_container_set_border_width(GTK_CONTAINER(hInFrameBtn), 6);
    gtk_box_pack_start(GTK_BOX(hInFrameBtn), BoutonsReglages(e.boite, G_CALLBACK(sur_appliquer)),
                       FALSE, FALSE, 250);

    Preremplir(e, lecture);
    if (!lecture.erreur.empty())
        dire(e, lecture.erreur + "\n« Appliquer » le remplacera, en gardant l'ancien dans "
                                 "relais.conf.bak.");
    else if (lecture.valeurs.hote.empty() &&
             !recherche::domaine_de(texte(e.champs[Adresse])).empty())
        lancer_recherche(e); // nothing chosen yet: what the address tells is the best start
    else
        dire(e, phrase_connexion(e));
    ExecuterReglages(e.boite);
}
