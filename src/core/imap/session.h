// The IMAP conversation that files a copy of a sent message in the account's folder of sent
// messages, kept apart from the network: it is fed the server's bytes and says what to write
// next, when to start TLS and how to log in, so every exchange replays in a test. It follows
// the same security policy as sending (smtp::Politique) and logs in through GNU SASL.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/dossiers.h"
#include "imap/etapes.h"
#include "imap/lecteur.h"
#include "reglages/relais.h"
#include "outils/secret.h"
#include "smtp/politique.h"

namespace sasl {
class Echange;
class EtapeDifferee;
} // namespace sasl

namespace imap {

class Session {
  public:
    // `taille_message`: the size of the message as sent (lines ending CR LF), whose bytes the
    // transport writes itself when ecrit_message(); `message_id` its Message-ID with its angle
    // brackets. `recherches`: how many times the Message-ID is looked for
    // (ChercherPuisAjouter), `intervalle_ms` apart.
    Session(Compte compte, Secret secret, Mode mode, std::uint64_t taille_message,
            std::string message_id, unsigned recherches = 3, unsigned intervalle_ms = 5000);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    enum class Action {
        Attendre,     // nothing until connecte()
        Lire,         // read the server's replies
        Ecrire,       // write a_ecrire(), then ecriture_terminee(); keep reading meanwhile
        ChiffrerTls,  // handshake, then tls_etabli() or tls_echec()
        CalculerAuth, // run calcul_auth() off the main loop, then auth_calculee()
        Patienter,    // wait delai_ms(), reading meanwhile, then reprendre()
        Terminer,     // close; resultat() is the outcome
    };

    void connecte(bool boucle_locale = false);
    void tls_etabli();
    void tls_echec(const std::string& cause);
    void recevoir(std::string_view octets);
    void ecriture_terminee();
    void fin_de_flux();
    void erreur_lecture(const std::string& raison);
    void erreur_ecriture(const std::string& raison);
    void delai_depasse();
    // The message's bytes could not be read while written (`cause`: French, a complete
    // sentence): the literal cannot be ended, so the connection is dropped.
    void message_illisible(const std::string& cause);
    void reprendre(); // the wait of Patienter is over
    void annuler();
    const std::shared_ptr<sasl::EtapeDifferee>& calcul_auth() const { return calcul_auth_; }
    void auth_calculee();

    Action action() const { return action_; }
    Etape etape() const { return etape_; }
    unsigned numero_attente() const { return numero_attente_; }
    unsigned delai_ms() const { return intervalle_ms_; }
    // What to write when action() is Ecrire: a command line; empty when ecrit_message(), when
    // the transport writes the message's taille_message() bytes (APPEND's literal) from where
    // it keeps them, then calls ecriture_terminee().
    std::string_view a_ecrire() const;
    bool ecrit_message() const;
    std::uint64_t taille_message() const { return taille_message_; }
    bool commande_secrete() const { return etape_ == Etape::Auth || etape_ == Etape::Login; }

    const Resultat& resultat() const { return resultat_; }
    const smtp::Politique& politique() const { return politique_; }
    const Compte& compte() const { return compte_; }
    bool chiffree() const { return chiffree_; }
    const std::vector<std::string>& capacites() const { return capacites_; }
    std::vector<std::string> mecanismes() const; // the AUTH= of the capabilities
    const std::optional<Dossier>& dossier() const { return dossier_; }

  private:
    void traiter(const Reponse& r);
    void donnee(const Reponse& r);
    void suite(const Reponse& r);
    void etiquetee(const Reponse& r);
    void apres_commande(const Reponse& r, bool ok);
    void apres_starttls(const Reponse& r, bool ok);
    void apres_recherche(bool ok);
    void apres_ajout(const Reponse& r, bool ok);
    void noter_dossier(const Reponse& r);
    void sur_accueil(const Reponse& r);
    void reponse_pendant_message(const Reponse& r);

    void avancer(); // the next command, once capabilities are known
    void commencer_auth();
    bool sans_secret(const std::string& mecanisme);
    void login();
    void fin_auth(const Reponse& r);
    void abandonner_auth(const std::string& raison);
    void lister();
    void apres_liste();
    void creer();
    void examiner();
    void chercher();
    void ajouter();

    bool offre(std::string_view capacite) const;
    void prendre_capacites(const std::vector<std::string>& mots);
    void commande(const std::string& texte, Etape etape); // tag added, CR LF too
    void commande_secrete_avec(const std::string& debut, std::string_view secret,
                               std::string_view fin);
    void lever_attente();
    void quitter(Issue issue, std::string cause); // LOGOUT first
    void finir(Issue issue, std::string cause);   // at once
    void couper(const std::string& cause_sans_etape, Issue issue);
    void invalide(const std::string& erreur);

    struct Morceau {
        std::string texte;
        bool message = false; // the message's bytes (the transport's), not texte
    };

    Compte compte_;
    Secret secret_;
    Mode mode_;
    std::uint64_t taille_message_;
    std::string message_id_;
    unsigned recherches_restantes_;
    unsigned intervalle_ms_;
    smtp::Politique politique_;

    LecteurReponses lecteur_;
    std::deque<Morceau> a_ecrire_;
    std::deque<Morceau> apres_suite_; // written once the server says "+"
    unsigned numero_etiquette_ = 0;
    std::string etiquette_; // of the command awaiting its answer
    Etape etape_ = Etape::Connexion;
    Action action_ = Action::Attendre;
    unsigned numero_attente_ = 0;

    bool chiffree_ = false;
    bool starttls_tente_ = false;
    bool capacites_connues_ = false;
    std::vector<std::string> capacites_;
    bool authentifie_ = false;
    std::unique_ptr<sasl::Echange> sasl_;
    std::shared_ptr<sasl::EtapeDifferee> calcul_auth_;
    std::optional<std::string> abandon_auth_;

    std::vector<Dossier> candidats_;
    bool sous_inbox_ = false;
    char separateur_ = 0;
    std::optional<Dossier> dossier_;
    bool creation_tentee_ = false;
    bool trouve_ = false;
    Resultat resultat_;
};

} // namespace imap
