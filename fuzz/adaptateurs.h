// The only place where the harnesses call the core: one small adapter per harness. When a
// module's public API changes, the edit is here; the harnesses keep their invariants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>
#include <gmime/gmime.h>

#include "brouillons/fichiers.h"
#include "fournisseurs/table.h"
#include "imap/dossiers.h"
#include "imap/lecteur.h"
#include "outils/affichage.h"
#include "sasl/authentification.h"
#include "message/adresse.h"
#include "message/mailto.h"
#include "message/redaction.h"
#include "oauth/client.h"
#include "outils/affichage.h"
#include "outils/secret.h"
#include "recherche/relais.h"
#include "reglages/edition_relais.h"
#include "reglages/relais.h"
#include "reglages/usr.h"
#include "sasl/authentification.h"
#include "smtp/session.h"

namespace adapte {

// Once per process, before any input: what the program's main does for the core.
inline void initialiser() {
    g_mime_init();
}

// --- fuzz_lecteur: the reply reader ---

struct Reponse {
    int code = 0;
    std::vector<std::string> lignes;
    std::string resume; // as a dialog would quote it
};

class Lecteur {
  public:
    enum class Statut { Incomplete, Complete, Invalide };
    static constexpr std::size_t longueur_max_ligne = smtp::LecteurReponses::longueur_max_ligne;
    static constexpr std::size_t nombre_max_lignes = smtp::LecteurReponses::nombre_max_lignes;

    void ajouter(std::string_view octets) { l_.ajouter(octets); }
    Statut extraire(Reponse& r, std::string& erreur) {
        smtp::Reponse brute;
        switch (l_.extraire(brute, erreur)) {
        case smtp::LecteurReponses::Statut::Incomplete:
            return Statut::Incomplete;
        case smtp::LecteurReponses::Statut::Invalide:
            return Statut::Invalide;
        case smtp::LecteurReponses::Statut::Complete:
            break;
        }
        r.code = brute.code;
        r.lignes = brute.lignes;
        r.resume = brute.resume();
        return Statut::Complete;
    }

  private:
    smtp::LecteurReponses l_;
};

// --- fuzz_session: the conversation, driven as a transport drives it ---

// What the transport has to do next.
enum class Geste {
    Attendre,
    Lire,
    EcrireCommande,
    EcrireMessage,
    Preparer,
    Chiffrer,
    CalculerAuth, // the login's step the transport takes on a worker thread
    Terminer
};

enum class Fin { Succes, Refus, Autre };

enum class Securite { StartTls, Tls, Aucune, Opportuniste };

// The relay settings that change the conversation: its security and the login.
struct Reglages {
    Securite securite = Securite::Opportuniste;
    std::string utilisateur; // empty: no login
    std::string mot_de_passe;
};

inline reglages::Parametres parametres(const std::string& expediteur, const std::string& ident,
                                       const Reglages& r) {
    reglages::Parametres p;
    p.expediteur = expediteur;
    p.ehlo_ident = ident;
    switch (r.securite) {
    case Securite::StartTls:
        p.securite = reglages::Securite::StartTls;
        break;
    case Securite::Tls:
        p.securite = reglages::Securite::Tls;
        break;
    case Securite::Aucune:
        p.securite = reglages::Securite::Aucune;
        break;
    case Securite::Opportuniste:
        p.securite = reglages::Securite::Opportuniste;
        break;
    }
    p.utilisateur = r.utilisateur;
    return p;
}

class Conversation {
  public:
    static constexpr const char* ident = "192.0.2.1";

    // Plain text, no login: the conversation as it was before TLS and AUTH.
    Conversation(const std::string& expediteur, const message::Champs& brouillon,
                 std::time_t maintenant)
        : s_(expediteur, ident, brouillon, maintenant) {}
    Conversation(const std::string& expediteur, const Reglages& reglages,
                 const message::Champs& brouillon, std::time_t maintenant)
        : s_(smtp::Identite::depuis(parametres(expediteur, ident, reglages)),
             Secret(reglages.mot_de_passe.data(), reglages.mot_de_passe.size()), brouillon,
             maintenant) {}

    Geste geste() const {
        switch (s_.action()) {
        case smtp::Session::Action::Attendre:
            return Geste::Attendre;
        case smtp::Session::Action::Lire:
            return Geste::Lire;
        case smtp::Session::Action::Ecrire:
            return s_.ecrit_message() ? Geste::EcrireMessage : Geste::EcrireCommande;
        case smtp::Session::Action::Preparer:
            return Geste::Preparer;
        case smtp::Session::Action::ChiffrerTls:
            return Geste::Chiffrer;
        case smtp::Session::Action::CalculerAuth:
            return Geste::CalculerAuth;
        case smtp::Session::Action::AttendreSecret: // never: the password is given at the start
        case smtp::Session::Action::Terminer:
            break;
        }
        return Geste::Terminer;
    }
    const std::string& commande() const { return s_.a_ecrire(); }
    // The command carries login data (a line of the AUTH exchange).
    bool commande_secrete() const { return s_.commande_secrete(); }
    std::size_t produire(char* destination, std::size_t place) {
        return s_.produire_message(destination, place);
    }
    std::uint64_t taille_message() const { return s_.taille_message(); }
    bool a_preparer() const { return s_.a_preparer(); }
    void preparer() { s_.preparer(); }
    // The step the worker thread would take, inline. `annuler_avant`: the user gives up while
    // it runs; the step still runs to its end on what it holds, and its answer is dropped.
    void calculer_auth(bool annuler_avant) {
        const std::shared_ptr<sasl::EtapeDifferee> calcul = s_.calcul_auth();
        if (annuler_avant) {
            s_.annuler();
        }
        calcul->executer();
        s_.auth_calculee();
    }

    void connecte(bool boucle_locale) { s_.connecte(boucle_locale); }
    void tls_etabli() { s_.tls_etabli(); }
    void tls_echec() { s_.tls_echec("Échec de la négociation TLS avec le serveur d'envoi."); }
    void recevoir(std::string_view octets) { s_.recevoir(octets); }
    void ecriture_terminee() { s_.ecriture_terminee(); }
    void fin_de_flux() { s_.fin_de_flux(); }
    void erreur_lecture() { s_.erreur_lecture("Connexion ré-initialisée par le correspondant"); }
    void erreur_ecriture() { s_.erreur_ecriture("Relais brisé (pipe)"); }
    void delai_depasse() { s_.delai_depasse(); }
    void annuler() { s_.annuler(); }

    Fin fin() const {
        switch (s_.resultat().issue) {
        case smtp::Issue::Succes:
            return Fin::Succes;
        case smtp::Issue::Refus:
            return Fin::Refus;
        default:
            return Fin::Autre;
        }
    }
    const std::string& cause() const { return s_.resultat().cause; }

  private:
    smtp::Session s_;
};

// --- fuzz_message: building the message ---

struct Capacites {
    bool huit_bits = false;
    bool smtputf8 = false;
};

inline message::Capacites capacites(const Capacites& c) {
    message::Capacites m;
    m.huit_bits = c.huit_bits;
    m.smtputf8 = c.smtputf8;
    return m;
}

struct Message {
    std::string donnees; // the DATA payload, end-of-data line included
    bool huit_bits = false;
    bool besoin_smtputf8 = false;
};

// composer: false with the cause when the draft cannot be sent to such a relay.
inline bool composer(const message::Champs& b, const std::string& expediteur, const Capacites& c,
                     std::time_t maintenant, Message& sortie, std::string& cause) {
    message::MessagePret m;
    const bool ok = message::composer(b, expediteur, capacites(c), maintenant, m, cause);
    sortie.donnees = ok ? smtp::donnees_de(m) : std::string();
    sortie.huit_bits = m.encodage == message::Encodage::HuitBits;
    sortie.besoin_smtputf8 = m.besoin_smtputf8;
    return ok;
}

// The file at `chemin` looked at as when chosen: false with the French refusal.
inline bool examiner_piece(const std::string& chemin, message::PieceJointe& piece,
                           std::string& refus) {
    return message::examiner_piece(chemin, piece, refus);
}

class Redaction {
  public:
    bool commencer(const message::Champs& b, const std::string& expediteur, std::time_t maintenant,
                   std::string& cause) {
        return r_.commencer(b, expediteur, maintenant, cause);
    }
    bool adopter(const Capacites& c, std::string& cause) { return r_.adopter(capacites(c), cause); }
    bool preparer(std::size_t octets) { return r_.preparer(octets); }
    // Files attached, after commencer and before produire.
    void joindre(std::vector<message::PieceJointe> pieces) { r_.joindre(std::move(pieces)); }
    // The payload's size (dots and end-of-data line included) and the message's, RFC 1870's.
    std::uint64_t taille() const { return smtp::Donnees::taille(r_); }
    std::uint64_t taille_message() const { return r_.taille(); }
    std::size_t produire(char* destination, std::size_t place) {
        return d_.produire(r_, destination, place);
    }
    const std::string& echec() const { return r_.echec(); }

  private:
    message::Redaction r_;
    smtp::Donnees d_; // the DATA payload of r_
};

// --- fuzz_usr: the usr.txt loader ---

inline reglages::Lecture lire_usr(const std::string& chemin) {
    return reglages::lire_adresse(chemin);
}

// --- fuzz_relais: CLIENTMAIL_RELAY and CLIENTMAIL_SENDER ---

inline bool analyser_relais(const std::string& valeur, std::string& hote, std::uint16_t& port,
                            std::string& erreur) {
    guint16 p = 0;
    const bool ok = reglages::analyser_relais(valeur, hote, p, erreur);
    port = p;
    return ok;
}

inline bool adresse_valide(const std::string& adresse, std::string& raison) {
    return message::adresse_valide(adresse, raison);
}

// Both read from the environment as at start-up: the error shown, empty when both are fine.
inline std::string erreur_de_configuration() {
    return reglages::parametres_depuis_environnement().erreur_config;
}

// --- fuzz_affichage: text from outside shown in a dialog ---

inline std::string affichable(std::string_view brut, std::size_t max, bool garder_sauts) {
    return outils::texte_affichable(brut, max, garder_sauts);
}

// What the user typed, quoted in a refusal (control characters as Control Pictures).
inline std::string saisie_affichable(std::string_view brut, std::size_t max) {
    return outils::texte_affichable(brut, max, outils::Regle::Saisie);
}

// --- fuzz_relais_conf: relais.conf, as the send and the relay dialog read it ---

struct ValeursRelais {
    std::string expediteur, hote, port, securite, utilisateur, oauth2_fournisseur;
    bool operator==(const ValeursRelais& o) const {
        return expediteur == o.expediteur && hote == o.hote && port == o.port &&
               securite == o.securite && utilisateur == o.utilisateur &&
               oauth2_fournisseur == o.oauth2_fournisseur;
    }
};

struct LectureRelais {
    ValeursRelais valeurs;
    bool existe = false;
    std::string erreur;
};

inline const char* nom_securite(const std::optional<reglages::Securite>& s) {
    if (!s)
        return "";
    switch (*s) {
    case reglages::Securite::StartTls:
        return "starttls";
    case reglages::Securite::Tls:
        return "tls";
    case reglages::Securite::Aucune:
        return "aucune";
    default:
        return "autre";
    }
}

inline LectureRelais lire_relais(const std::string& chemin) {
    const reglages::LectureRelais l = reglages::lire_relais(chemin);
    LectureRelais r;
    r.existe = l.existe;
    r.erreur = l.erreur;
    r.valeurs = {l.valeurs.expediteur,  l.valeurs.hote,
                 l.valeurs.port,        nom_securite(l.valeurs.securite),
                 l.valeurs.utilisateur, l.valeurs.oauth2_fournisseur};
    return r;
}

// The error a send would meet with this file and nothing in the environment.
inline std::string erreur_a_l_envoi(const std::string& chemin, const std::string& usr) {
    return reglages::charger_parametres(chemin, usr).erreur_config;
}

// The dialog's check and write of the values read from `chemin`, into `vers`.
inline bool verifier_et_reecrire(const std::string& chemin, const std::string& vers,
                                 std::string& erreur) {
    const reglages::ValeursRelais v = reglages::lire_relais(chemin).valeurs;
    reglages::ChampRelais champ = reglages::ChampRelais::Aucun;
    if (!reglages::verifier_valeurs(v, champ, erreur))
        return false;
    return reglages::enregistrer_relais(vers, v, erreur);
}

// --- fuzz_fournisseurs: the providers file ---

struct Fournisseur {
    std::vector<std::string> domaines;
    std::string hote;
    std::uint16_t port = 0;
};

struct FournisseurOauth {
    std::string nom, autorisation, jeton, appareil, mecanisme;
};

inline std::vector<Fournisseur> lire_fournisseurs(const std::string& chemin) {
    std::vector<Fournisseur> table;
    const fournisseurs::Table lue = fournisseurs::Table::lire({chemin});
    for (const fournisseurs::Fournisseur& f : lue.groupes())
        if (f.envoi)
            table.push_back({f.domaines, f.hote, f.port});
    return table;
}

inline bool trouve_par_domaine(const std::string& chemin, const std::string& domaine,
                               std::string& hote) {
    const auto f = fournisseurs::Table::lire({chemin}).du_domaine(domaine);
    if (f)
        hote = f->hote;
    return f.has_value();
}

inline std::optional<FournisseurOauth>
lire_fournisseur_oauth(const std::string& chemin, const std::string& groupe, std::string& erreur) {
    const auto f = fournisseurs::Table::lire({chemin}).oauth(groupe, erreur);
    if (!f)
        return std::nullopt;
    return FournisseurOauth{f->nom, f->autorisation, f->jeton, f->appareil, f->mecanisme};
}

// --- fuzz_autoconfig: a domain's config-v1.1.xml ---

struct Autoconfig {
    std::string hote, utilisateur;
    std::uint16_t port = 0;
    bool chiffre = true; // TLS or STARTTLS
    // The receiving (IMAP) server, when the file names one that is usable.
    bool imap = false;
    std::string imap_hote, imap_utilisateur;
    std::uint16_t imap_port = 0;
    bool imap_chiffre = true;
};

inline bool lire_autoconfig(const std::string& xml, const std::string& adresse, Autoconfig& a,
                            std::string& raison) {
    recherche::ReglagesTrouves r;
    recherche::Ecart ecart = recherche::Ecart::Absent;
    if (!recherche::lire_autoconfig(xml, adresse, r, ecart, raison))
        return false;
    a = Autoconfig();
    a.hote = r.hote;
    a.utilisateur = r.utilisateur;
    a.port = r.port;
    a.chiffre = r.securite != reglages::Securite::Aucune;
    if (r.imap) {
        a.imap = true;
        a.imap_hote = r.imap->hote;
        a.imap_utilisateur = r.imap->utilisateur;
        a.imap_port = r.imap->port;
        a.imap_chiffre = r.imap->securite != reglages::Securite::Aucune;
    }
    return true;
}

inline bool relais_local(const std::string& hote) {
    return reglages::relais_local(hote);
}

// --- fuzz_jetons: the token endpoint's answer ---

struct Jetons {
    std::string acces, rafraichissement;
    std::int64_t expiration_us = 0;
};

inline bool lire_jetons(const std::string& corps, Jetons& j, std::string& cause) {
    oauth::Jetons jetons;
    oauth::BilanJetons echec;
    const bool ok = oauth::lire_jetons("Microsoft", corps, jetons, echec);
    j = {jetons.acces.valeur(), jetons.rafraichissement.valeur(), jetons.expiration_us};
    cause = echec.cause;
    return ok;
}

// The sentence a refusal of the endpoint (HTTP 400) gives.
inline std::string cause_refus(const std::string& corps) {
    std::string code;
    return oauth::cause_erreur("Microsoft", corps, 400, code);
}

inline constexpr std::int64_t kDureeMaxS = oauth::kDureeMaxS;

// --- fuzz_brouillon: a draft file ---

struct Brouillon {
    std::string destinataire, objet, corps;
    std::vector<std::string> pieces; // the attached files' paths
};

inline std::optional<Brouillon> lire_brouillon(const std::string& donnees, std::string& raison) {
    const auto b = brouillons::lire(donnees, raison);
    if (!b)
        return std::nullopt;
    return Brouillon{b->destinataire, b->objet, b->corps, b->pieces};
}

inline std::string ecrire_brouillon(const Brouillon& b) {
    return brouillons::ecrire(
        brouillons::Brouillon(message::Champs{b.destinataire, b.objet, b.corps}, b.pieces));
}

// --- fuzz_mailto: a mailto: link of the command line ---

inline message::LectureLien lire_lien(std::string_view argument) {
    return message::lire_lien(argument);
}

// --- fuzz_imap: the IMAP server's reply reader, folder names ---

using ValeurImap = imap::Valeur;
using ReponseImap = imap::Reponse;
using DossierImap = imap::Dossier;

class LecteurImap {
  public:
    enum class Statut { Incomplete, Complete, Invalide };
    static constexpr std::size_t longueur_max_ligne = imap::LecteurReponses::longueur_max_ligne;
    static constexpr std::size_t longueur_max_litteral =
        imap::LecteurReponses::longueur_max_litteral;

    void ajouter(std::string_view octets) { l_.ajouter(octets); }
    Statut extraire(ReponseImap& r, std::string& erreur) {
        switch (l_.extraire(r, erreur)) {
        case imap::LecteurReponses::Statut::Incomplete:
            return Statut::Incomplete;
        case imap::LecteurReponses::Statut::Invalide:
            return Statut::Invalide;
        case imap::LecteurReponses::Statut::Complete:
            break;
        }
        return Statut::Complete;
    }

  private:
    imap::LecteurReponses l_;
};

inline bool lire_liste(const ReponseImap& r, DossierImap& d) {
    return imap::lire_liste(r, d);
}
inline std::optional<std::string> decoder_utf7(std::string_view s) {
    return imap::decoder_utf7(s);
}
inline std::optional<std::string> encoder_utf7(std::string_view s) {
    return imap::encoder_utf7(s);
}

} // namespace adapte
