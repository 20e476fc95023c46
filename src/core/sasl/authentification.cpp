// The login to the relay through GNU SASL: the mechanism chosen among those offered, and each step
// of its exchange fed to the library.
#include "sasl/authentification.h"
#include "outils/texte.h"

#include <gsasl.h>
#include <string.h>

#include <glib.h>

#include "sasl/mecanismes_oauth.h"

namespace sasl {

namespace {

// The library is initialised once for the process and kept: its handle holds no secret.
Gsasl* bibliotheque() {
    static Gsasl* contexte = [] {
        Gsasl* c = nullptr;
        if (gsasl_init(&c) != GSASL_OK) {
            return static_cast<Gsasl*>(nullptr);
        }
        enregistrer_mecanismes_jeton(c); // without them, an OAuth 2.0 account finds none
        return c;
    }();
    return contexte;
}

bool egaux_sans_casse(const std::string& a, const std::string& b) {
    return g_ascii_strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Properties that hold the password or what can stand for it.
constexpr Gsasl_property proprietes_secretes[] = {GSASL_PASSWORD, GSASL_SCRAM_SALTED_PASSWORD,
                                                  GSASL_SCRAM_SERVERKEY, GSASL_SCRAM_STOREDKEY};

void effacer_propriete(Gsasl_session* session, Gsasl_property propriete) {
    // The library hands out its own copy: wiped in place before it is freed.
    const char* valeur = gsasl_property_fast(session, propriete);
    if (valeur != nullptr) {
        explicit_bzero(const_cast<char*>(valeur), strlen(valeur));
    }
    gsasl_property_free(session, propriete);
}

} // namespace

const std::vector<std::string>& mecanismes_connus() {
    static const std::vector<std::string> liste = {"SCRAM-SHA-256", "SCRAM-SHA-1", "PLAIN",
                                                   "LOGIN"};
    return liste;
}

std::string choisir(const std::vector<std::string>& offerts) {
    Gsasl* contexte = bibliotheque();
    if (contexte == nullptr) {
        return std::string();
    }
    for (const std::string& connu : mecanismes_connus()) {
        for (const std::string& offert : offerts) {
            if (egaux_sans_casse(connu, offert) &&
                gsasl_client_support_p(contexte, connu.c_str())) {
                return connu;
            }
        }
    }
    return std::string();
}

void Sortie::liberer() {
    if (octets_ != nullptr) {
        explicit_bzero(octets_, longueur_);
        gsasl_free(octets_);
        octets_ = nullptr;
    }
    longueur_ = 0;
}

char** Sortie::adresse() {
    liberer();
    return &octets_;
}

bool Echange::commencer(const std::string& mecanisme, const std::string& utilisateur,
                        Secret& mot_de_passe, std::string& erreur) {
    effacer();
    Gsasl* contexte = bibliotheque();
    if (contexte == nullptr) {
        mot_de_passe.effacer();
        erreur = "la bibliothèque GNU SASL n'a pas pu démarrer";
        return false;
    }
    const int code = gsasl_client_start(contexte, mecanisme.c_str(), &session_);
    if (code != GSASL_OK) {
        session_ = nullptr;
        mot_de_passe.effacer();
        erreur =
            std::string("mécanisme ") + mecanisme + " indisponible (" + gsasl_strerror(code) + ")";
        return false;
    }
    mecanisme_ = mecanisme;
    // LOGIN waits for the relay's "Username:"; the others speak first.
    client_d_abord_ = mecanisme != "LOGIN";
    gsasl_property_set(session_, GSASL_AUTHID, utilisateur.c_str());
    gsasl_property_set_raw(session_, GSASL_PASSWORD, mot_de_passe.valeur().data(),
                           mot_de_passe.valeur().size());
    mot_de_passe.effacer();
    return true;
}

namespace {

// A buffer the library allocated, which may hold the password in clear: wiped, then freed.
struct TamponBrut {
    char* octets = nullptr;
    std::size_t longueur = 0;
    ~TamponBrut() {
        if (octets != nullptr) {
            explicit_bzero(octets, longueur);
            gsasl_free(octets);
        }
    }
};

} // namespace

// SCRAM derives the key from the password with as many rounds as the relay asks. It runs off
// the main loop (EtapeDifferee), but a relay asking billions would still hold the send, and a
// processor, for hours. Real relays ask thousands; this many take a fraction of a second.
constexpr unsigned long long kIterationsScramMax = 600000;

// The "i=" of SCRAM's server-first message, or 0 when there is none or it is not a number.
unsigned long long iterations_scram(std::string_view message) {
    std::size_t debut = 0;
    while (debut <= message.size()) {
        std::size_t fin = message.find(',', debut);
        if (fin == std::string_view::npos) {
            fin = message.size();
        }
        const std::string_view attribut = message.substr(debut, fin - debut);
        if (attribut.size() > 2 && attribut.substr(0, 2) == "i=") {
            const std::string_view chiffres = attribut.substr(2);
            std::uint64_t n = 0;
            if (outils::nombre(chiffres, 0, G_MAXUINT64, n)) {
                return n;
            }
            // Digits past 64 bits are a count past the cap too, not a missing one.
            return chiffres.find_first_not_of("0123456789") == std::string_view::npos
                       ? kIterationsScramMax + 1
                       : 0;
        }
        debut = fin + 1;
    }
    return 0;
}

Echange::Avancement Echange::etape(std::string_view defi, Sortie& sortie, std::string& erreur) {
    sortie.liberer();
    // A relay refusing a token says why in a challenge that comes after the token was sent.
    const bool refus_jeton = fini_ && mecanisme_a_jeton(mecanisme_) && refus_jeton_.empty();
    if (session_ == nullptr || (fini_ && !refus_jeton)) {
        erreur = "échange d'authentification déjà terminé";
        return Avancement::Erreur;
    }
    // The steps are taken on raw bytes, not with gsasl_step64: that way every buffer that
    // holds the answer in clear is one of ours, wiped before it is freed.
    TamponBrut entree, reponse;
    int code = defi.empty()
                   ? GSASL_OK
                   : gsasl_base64_from(defi.data(), defi.size(), &entree.octets, &entree.longueur);
    if (code != GSASL_OK) {
        erreur = "défi du " + serveur() + " qui n'est pas du base64";
        return Avancement::Erreur;
    }
    if (refus_jeton) {
        refus_jeton_ =
            cause_refus_jeton(std::string_view(entree.octets, entree.longueur), pour_envoyer_);
    }
    if (mecanisme_.compare(0, 6, "SCRAM-") == 0 && entree.longueur > 0) {
        const unsigned long long iterations =
            iterations_scram(std::string_view(entree.octets, entree.longueur));
        if (iterations > kIterationsScramMax) {
            erreur = "le " + serveur() + " demande un calcul " + mecanisme_ +
                     " démesuré (plus de 600 000 itérations)";
            return Avancement::Erreur;
        }
    }
    code = gsasl_step(session_, entree.octets, entree.longueur, &reponse.octets, &reponse.longueur);
    if (code != GSASL_OK && code != GSASL_NEEDS_MORE) {
        if (code == GSASL_AUTHENTICATION_ERROR) {
            erreur = "le " + serveur() + " n'a pas prouvé qu'il connaît le mot de passe";
        } else if (defi.empty()) {
            erreur = "le mécanisme " + mecanisme_ + " n'a pas pu commencer (" +
                     gsasl_strerror(code) + ")";
        } else {
            erreur = "réponse du " + serveur() + " inutilisable (" + gsasl_strerror(code) + ")";
        }
        return Avancement::Erreur;
    }
    if (reponse.longueur > 0 && gsasl_base64_to(reponse.octets, reponse.longueur, sortie.adresse(),
                                                &sortie.longueur_) != GSASL_OK) {
        sortie.liberer();
        erreur = "mémoire insuffisante";
        return Avancement::Erreur;
    }
    fini_ = code == GSASL_OK;
    return fini_ ? Avancement::Fini : Avancement::Suite;
}

void EtapeDifferee::executer() {
    if (echange_ == nullptr) {
        erreur_ = "échange d'authentification déjà terminé";
        return;
    }
    etat_ = echange_->etape(defi_, sortie_, erreur_);
}

void Echange::effacer() {
    if (session_ != nullptr) {
        for (const Gsasl_property propriete : proprietes_secretes) {
            effacer_propriete(session_, propriete);
        }
        gsasl_finish(session_);
        session_ = nullptr;
    }
    fini_ = false;
    refus_jeton_.clear();
}

} // namespace sasl
