// "Tester" of "Serveur d'envoi": both probes, the secret the copy's probe logs in with, and the
// report that puts their findings together.
#include "test_serveur.h"
#include "etat_serveur_envoi.h"

#include <optional>
#include <utility>

#include "envoi_mail.h"
#include "envoi_oauth.h"
#include "fournisseurs/table.h"
#include "outils/affichage.h"
#include "recherche/sonde.h"
#include "recherche/sonde_imap.h"
#include "transport/copie_imap.h"
#include "trousseau/trousseau.h"

struct TestServeur::Etat : std::enable_shared_from_this<TestServeur::Etat> {
    reglages::Parametres envoi;
    envoyes::Decision decision;
    Fin fin;
    std::string annonce;
    std::unique_ptr<recherche::Sonde> sonde;
    std::unique_ptr<trousseau::Requete> trousseau;
    std::unique_ptr<transport::CopieImap> copie;
    std::optional<std::string> rapport_envoi, rapport_copie;
    // Tells the OAuth 2.0 account's answer, which outlives the test, that it is gone.
    std::shared_ptr<char> vie = std::make_shared<char>();

    void conclure() {
        if (!rapport_envoi || (decision.compte && !rapport_copie) || !fin)
            return;
        // `fin` may destroy the TestServeur: this state lives until it has returned.
        const std::shared_ptr<Etat> garde = shared_from_this();
        const Fin f = std::move(fin);
        fin = nullptr;
        std::string rapport = *rapport_envoi;
        if (rapport_copie)
            rapport += "\n\n" + *rapport_copie;
        f(rapport);
    }

    // The copy's server, with the secret a send would log in with (none: it stops before the
    // login, having said what it could).
    void sonder_copie(Secret secret) {
        trousseau.reset();
        transport::ReglagesImap r;
        r.compte = *decision.compte;
        r.fichier_ca = decision.fichier_ca;
        r.delai_connexion_ms = recherche::kDelaiSondeImapMs;
        r.delai_reponse_ms = recherche::kDelaiSondeImapMs;
        copie = transport::CopieImap::demarrer(
            r, std::move(secret), imap::Mode::Sonder, std::string(), std::string(),
            [this](const imap::Resultat& resultat) {
                rapport_copie = recherche::texte_sonde_imap(resultat, *decision.compte);
                conclure();
            });
    }

    // As a send finds it: this run's password, else the keyring's (unless the relay refused it
    // during the run); a receiving login set apart, its own password in the keyring, never
    // sending's; an OAuth 2.0 account's access token, renewed if it can be without the person
    // signing in.
    void chercher_secret() {
        if (envoi.authentification == reglages::Authentification::OAuth2) {
            std::string erreur;
            oauth::Compte* compte = envoi_oauth::compte(envoi, erreur);
            if (compte == nullptr) {
                sonder_copie(Secret());
                return;
            }
            const std::weak_ptr<char> vivant = vie;
            envoi_oauth::obtenir(*compte, [this, vivant](const oauth::BilanJetons& b,
                                                         Secret jeton) {
                if (vivant.expired())
                    return;
                sonder_copie(b.issue == oauth::IssueJetons::Succes ? std::move(jeton) : Secret());
            });
            return;
        }
        // The keyring's password, else none.
        const auto repondre = [this](trousseau::Statut statut, Secret mot_de_passe) {
            sonder_copie(statut == trousseau::Statut::Trouve ? std::move(mot_de_passe) : Secret());
        };
        if (decision.identifiant_a_part) {
            trousseau = trousseau::chercher(
                trousseau::element_imap(decision.compte->hote, decision.compte->utilisateur),
                repondre);
            return;
        }
        Secret connu = MotDePasseConnu(envoi);
        if (!connu.vide() || envoi.utilisateur.empty() || MotDePasseARedemander(envoi)) {
            sonder_copie(std::move(connu));
            return;
        }
        trousseau = trousseau::chercher({envoi.hote, envoi.port, envoi.utilisateur}, repondre);
    }
};

namespace {

std::string serveur(const std::string& hote, unsigned port) {
    return outils::citer(hote, 120) + ", port " + std::to_string(port);
}

// No copy with these settings: the one line that says why, when there is something to say.
std::optional<std::string> sans_copie(const envoyes::Decision& d) {
    if (d.par_le_fournisseur)
        return "Copie dans «\u00a0Envoyés\u00a0» : " + outils::texte_affichable(d.fournisseur, 60) +
               " range lui-même les messages envoyés, aucun serveur IMAP n'est à tester.";
    if (!d.raison.empty())
        return outils::texte_affichable(d.raison, 600);
    return std::nullopt;
}

} // namespace

TestServeur::TestServeur(std::shared_ptr<Etat> etat) : etat_(std::move(etat)) {}

std::unique_ptr<TestServeur> TestServeur::demarrer(const reglages::Parametres& envoi,
                                                   const envoyes::ReglagesCopie& copie, Fin fin) {
    auto etat = std::make_shared<Etat>();
    Etat& e = *etat;
    e.envoi = envoi;
    e.fin = std::move(fin);
    e.decision = envoyes::decider(envoi, copie, fournisseurs::table());
    e.annonce = "Test de " + serveur(envoi.hote, envoi.port);
    if (e.decision.compte)
        e.annonce +=
            " et du serveur IMAP " + serveur(e.decision.compte->hote, e.decision.compte->port);
    else
        e.rapport_copie = sans_copie(e.decision);
    e.annonce += "…";
    Etat* brut = &e;
    e.sonde = recherche::Sonde::demarrer(envoi, [brut](const recherche::RapportSonde& r) {
        recherche::RapportSonde rapport = r;
        rapport.copie_testee = brut->decision.compte.has_value();
        brut->rapport_envoi = rapport.texte(brut->envoi.hote, brut->envoi.port);
        brut->conclure();
    });
    if (e.decision.compte)
        e.chercher_secret();
    return std::unique_ptr<TestServeur>(new TestServeur(std::move(etat)));
}

const std::string& TestServeur::annonce() const {
    return etat_->annonce;
}

TestServeur::~TestServeur() {
    // Each stops without calling back; the IMAP worker ends on its own, cancelled.
    etat_->fin = nullptr;
    etat_->vie.reset();
    etat_->sonde.reset();
    etat_->trousseau.reset();
    etat_->copie.reset();
}

// ---------------------------------------------------------------------------------------------
// "Tester" in the dialog.

namespace serveur_envoi {

namespace {

void fin_test(EtatDialogue& e, const std::string& rapport) {
    gtk_widget_set_sensitive(e.tester, TRUE);
    // Made insensitive, the button lost the focus; it is given back unless the person has
    // moved on meanwhile.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(e.boite));
    if (e.tester_au_focus && (!focus || focus == e.tester))
        gtk_widget_grab_focus(e.tester);
    dire(e, rapport);
    e.test.reset();
}

} // namespace

void sur_tester(GtkButton*, gpointer donnees) {
    auto& e = *static_cast<EtatDialogue*>(donnees);
    const std::string hote = texte(e, Serveur);
    const std::string port_texte = texte(e, Port);
    std::string raison;
    guint64 port = 0;
    if (hote.empty() || !reglages::verifier_valeur("hote", hote, e.chemin, raison)) {
        refuser(e, Serveur,
                "« Serveur » : " + (hote.empty() ? "indiquez le serveur à tester" : raison) + ".");
        return;
    }
    if (!reglages::verifier_valeur("port", port_texte, e.chemin, raison) ||
        !g_ascii_string_to_unsigned(port_texte.c_str(), 10, 1, 65535, &port, nullptr)) {
        refuser(e, Port, "« Port » : " + raison + ".");
        return;
    }
    // As a send with these values would go: the file's certificates and greeting, the
    // security shown (without a choice, the one a send would take).
    reglages::Parametres p = reglages::charger_parametres(e.chemin);
    p.hote = hote.front() == '[' ? hote.substr(1, hote.size() - 2) : hote;
    p.port = static_cast<guint16>(port);
    p.utilisateur = texte(e, Identifiant); // a login changes what a send requires
    // The authority under "Avancé" (relative to relais.conf's folder, as the file reads it).
    p.fichier_ca.clear();
    const std::string ca = texte(e, Autorite);
    if (!ca.empty() && !reglages::fichier_ca(ca, e.chemin, p.fichier_ca, raison)) {
        refuser(e, Autorite, nom_du_champ(e, Autorite) + " : " + raison + ".");
        return;
    }
    // The account's sign-in chosen: the report looks for its provider's mechanism.
    p.authentification = oauth_choisi(e) ? reglages::Authentification::OAuth2
                                         : reglages::Authentification::MotDePasse;
    p.mecanisme_jeton = oauth_choisi(e) ? e.offre->mecanisme : std::string();
    if (oauth_choisi(e))
        p.oauth2_fournisseur = e.offre->groupe;
    p.securite = e.securite_choisie               ? securite_affichee(e)
                 : reglages::relais_local(p.hote) ? Securite::Opportuniste
                                                  : Securite::StartTls;
    // The copy in « Envoyés » as these fields would have it.
    envoyes::ReglagesCopie copie;
    if (!reglages_copie(e, copie))
        return;
    e.tester_au_focus = gtk_widget_has_focus(e.tester);
    gtk_widget_set_sensitive(e.tester, FALSE);
    EtatDialogue* etat = &e;
    e.test = TestServeur::demarrer(
        p, copie, [etat](const std::string& rapport) { fin_test(*etat, rapport); });
    dire(e, e.test->annonce());
}

} // namespace serveur_envoi
