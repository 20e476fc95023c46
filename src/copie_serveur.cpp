// The fields of "Serveur d'envoi" under « Avancé » that say where the copy of each message sent
// goes: the receiving (IMAP) server, its security and login, and the choice "Copie dans
// « Envoyés »"; shown from relais.conf, filled by a lookup, read for "Tester" and Appliquer.
#include "etat_serveur_envoi.h"

#include "fournisseurs/table.h"
#include "reglages/relais.h"

namespace serveur_envoi {

namespace {

// The choices of "Sécurité IMAP", in their order, and relais.conf's words for them; a port of
// another number goes with the server, "imap.exemple.fr:10993".
constexpr std::array<Securite, 3> kChoixImap = {Securite::Tls, Securite::StartTls,
                                                Securite::Aucune};
constexpr std::array<const char*, 3> kTextesImap = {"TLS (port 993)", "STARTTLS (port 143)",
                                                    "Aucune (port 143)"};
constexpr std::array<const char*, 3> kMotsImap = {"tls", "starttls", "aucune"};

// The choices of "Copie dans « Envoyés »", in their order, and relais.conf's words for them.
constexpr std::array<const char*, 3> kTextesCopie = {"Automatique", "Oui", "Non"};
constexpr std::array<const char*, 3> kValeursCopie = {"automatique", "oui", "non"};
constexpr std::array<envoyes::Choix, 3> kChoixCopie = {envoyes::Choix::Automatique,
                                                       envoyes::Choix::Oui, envoyes::Choix::Non};

std::size_t actif(const EtatDialogue& e, Champ c, std::size_t nombre) {
    const gint i = gtk_combo_box_get_active(GTK_COMBO_BOX(e.champs[c]));
    return i >= 0 && static_cast<std::size_t>(i) < nombre ? static_cast<std::size_t>(i) : 0;
}

Securite securite_imap(const EtatDialogue& e) {
    return kChoixImap[actif(e, ImapSecurite, kChoixImap.size())];
}

void montrer_securite_imap(EtatDialogue& e, Securite s, Origine o) {
    gint i = 0;
    for (std::size_t n = 0; n < kChoixImap.size(); ++n)
        if (kChoixImap[n] == s)
            i = static_cast<gint>(n);
    e.remplissage = true;
    gtk_combo_box_set_active(GTK_COMBO_BOX(e.champs[ImapSecurite]), i);
    e.remplissage = false;
    e.origine[ImapSecurite] = o;
}

// "imap.exemple.fr", with ":10993" when the port is not the security's.
std::string serveur_imap(const std::string& hote, guint16 port, Securite s) {
    if (hote.empty() || port == fournisseurs::port_imap_par_defaut(s))
        return hote;
    return (hote.find(':') != std::string::npos ? "[" + hote + "]" : hote) + ":" +
           std::to_string(port);
}

// "Serveur IMAP de réception" cut into its host and port (none when it names none); false with
// the reason when it is no server.
bool lire_serveur_imap(const std::string& texte, std::string& hote, std::optional<guint16>& port,
                       std::string& raison) {
    hote.clear();
    port.reset();
    if (texte.empty())
        return true;
    guint16 numero = 0;
    bool avec_port = false;
    if (!reglages::analyser_relais(texte, hote, numero, avec_port, raison))
        return false;
    if (avec_port)
        port = numero;
    return true;
}

void sur_securite_imap(GtkComboBox*, gpointer donnees) {
    auto& e = *static_cast<EtatDialogue*>(donnees);
    if (e.remplissage)
        return;
    e.origine[ImapSecurite] = Origine::Personne;
    e.imap_choisie = true;
}

GtkWidget* Choix(const std::array<const char*, 3>& textes) {
    GtkWidget* combo = gtk_combo_box_new_text();
    for (const char* t : textes)
        gtk_combo_box_append_text(GTK_COMBO_BOX(combo), t);
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
    return combo;
}

} // namespace

void ConstruireCopie(EtatDialogue& e, GtkWidget* colonne) {
    AjouterChamp(e, colonne, ImapHote, NouvelleSaisie(e, kLongueurAdresse, kLargeurSaisie));
    GtkWidget* securite = Choix(kTextesImap);
    AjouterChamp(e, colonne, ImapSecurite, securite, false);
    g_signal_connect(securite, "changed", G_CALLBACK(sur_securite_imap), &e);
    AjouterChamp(e, colonne, ImapIdentifiant, NouvelleSaisie(e, kLongueurAdresse, kLargeurSaisie));
    AjouterChamp(e, colonne, CopieEnvoyes, Choix(kTextesCopie), false);
}

void montrer_copie(EtatDialogue& e, const reglages::ValeursRelais& v) {
    std::optional<Securite> imap;
    for (std::size_t i = 0; i < kMotsImap.size(); ++i)
        if (v.imap_securite.value_or("") == kMotsImap[i])
            imap = kChoixImap[i];
    montrer_securite_imap(e, imap.value_or(Securite::Tls), imap ? Origine::Fichier : Origine::Vide);
    e.imap_choisie = imap.has_value();
    // The port with the server when it is not the security's.
    guint64 port = 0;
    const bool avec_port =
        g_ascii_string_to_unsigned(v.imap_port.value_or("").c_str(), 10, 1, 65535, &port, nullptr);
    const std::string hote = v.imap_hote.value_or("");
    remplir(e, ImapHote,
            avec_port ? serveur_imap(hote, static_cast<guint16>(port), securite_imap(e)) : hote,
            Origine::Fichier);
    remplir(e, ImapIdentifiant, v.imap_utilisateur.value_or(""), Origine::Fichier);
    gint copie = 0;
    for (std::size_t i = 0; i < kValeursCopie.size(); ++i)
        if (v.copie_envoyes.value_or("") == kValeursCopie[i])
            copie = static_cast<gint>(i);
    gtk_combo_box_set_active(GTK_COMBO_BOX(e.champs[CopieEnvoyes]), copie);
}

void oublier_copie(EtatDialogue& e) {
    for (Champ c : {ImapHote, ImapIdentifiant})
        if (e.origine[c] == Origine::Recherche)
            remplir(e, c, "", Origine::Vide);
    if (e.origine[ImapSecurite] == Origine::Recherche) {
        montrer_securite_imap(e, Securite::Tls, Origine::Vide);
        e.imap_choisie = false;
    }
}

// Its login only when it is not the sending one; the port goes with the security shown, as
// for the sending server.
void proposer_copie(EtatDialogue& e, const recherche::ReglagesTrouves& r,
                    const Proposer& proposer) {
    if (!r.imap) {
        oublier_copie(e);
        return;
    }
    if (!de_la_personne(e, ImapSecurite)) {
        montrer_securite_imap(e, r.imap->securite, Origine::Recherche);
        e.imap_choisie = true;
    }
    const Securite s = securite_imap(e);
    const guint16 port =
        s == r.imap->securite ? r.imap->port : fournisseurs::port_imap_par_defaut(s);
    proposer(ImapHote, serveur_imap(r.imap->hote, port, s));
    proposer(ImapIdentifiant, r.imap->utilisateur == r.utilisateur ? "" : r.imap->utilisateur);
}

std::optional<Champ> copie_fautive(const EtatDialogue& e, std::string& raison) {
    // A host name as the sending one is, its port after it.
    std::string erreur, hote;
    std::optional<guint16> port;
    if (!lire_serveur_imap(texte(e, ImapHote), hote, port, erreur) ||
        (!hote.empty() && !reglages::verifier_valeur("hote", hote, e.chemin, erreur))) {
        raison = nom_du_champ(e, ImapHote) + " : " + erreur + ".";
        return ImapHote;
    }
    // The conversation would not send the password in clear; Appliquer says so at once. (With
    // no server named, the provider's, never on this machine.)
    if (e.imap_choisie && securite_imap(e) == Securite::Aucune && !reglages::relais_local(hote)) {
        raison = nom_du_champ(e, ImapSecurite) +
                 " : «\u00a0Aucune\u00a0» enverrait le mot de passe en clair au serveur IMAP ; "
                 "choisissez TLS ou STARTTLS.";
        return ImapSecurite;
    }
    const std::string identifiant = texte(e, ImapIdentifiant);
    if (!identifiant.empty() &&
        !reglages::verifier_valeur("utilisateur", identifiant, e.chemin, erreur)) {
        raison = nom_du_champ(e, ImapIdentifiant) + " : " + erreur + ".";
        return ImapIdentifiant;
    }
    return std::nullopt;
}

void valeurs_copie(const EtatDialogue& e, reglages::ValeursRelais& v) {
    std::string hote, ignoree;
    std::optional<guint16> port;
    // A field that cannot be read is refused by copie_fautive before anything is written.
    v.imap_hote =
        lire_serveur_imap(texte(e, ImapHote), hote, port, ignoree) ? hote : texte(e, ImapHote);
    v.imap_port = port ? std::to_string(*port) : "";
    v.imap_securite = e.imap_choisie ? kMotsImap[actif(e, ImapSecurite, kMotsImap.size())] : "";
    v.imap_utilisateur = texte(e, ImapIdentifiant);
    // Automatique is what the program does without the key: the file keeps none.
    const std::size_t copie = actif(e, CopieEnvoyes, kValeursCopie.size());
    v.copie_envoyes = copie > 0 ? kValeursCopie[copie] : "";
}

bool reglages_copie(EtatDialogue& e, envoyes::ReglagesCopie& copie) {
    std::string raison;
    if (!lire_serveur_imap(texte(e, ImapHote), copie.hote, copie.port, raison)) {
        refuser(e, ImapHote, nom_du_champ(e, ImapHote) + " : " + raison + ".");
        return false;
    }
    if (e.imap_choisie)
        copie.securite = securite_imap(e);
    copie.utilisateur = texte(e, ImapIdentifiant);
    copie.choix = kChoixCopie[actif(e, CopieEnvoyes, kChoixCopie.size())];
    return true;
}

} // namespace serveur_envoi
