// The SMTP conversation fed arbitrary relay bytes in arbitrary pieces, driven as the transport
// drives it: it always ends, in a bounded number of steps once the relay has nothing more to
// say; its commands are single lines; it reports success only when the relay accepted the
// message after the whole message had been written; a refusal the relay sent before closing is
// reported as a refusal.
//
// With relay settings (security, loopback relay, login), what the security policy promises:
// - when TLS is required (StartTls, Tls, Opportuniste to another host or with a login),
//   nothing but EHLO, HELO, STARTTLS and QUIT is written before the handshake, and nothing of
//   the message;
// - the password, as it is or in base64, is written in the AUTH exchange only; before the
//   handshake only to a relay on this machine under Aucune; AUTH never goes in plain text to
//   another host; the outcome's cause holds it only if the relay sent it;
// - bytes that came with or after the go-ahead to STARTTLS, before the handshake, end the send:
//   never read as replies once encrypted;
// - nothing is pipelined: a command is written only once every byte received so far has been
//   read as the replies to the commands before it; bytes that came early end the send;
// - after the handshake that follows STARTTLS, EHLO comes first; on each stretch of the
//   connection (plain, then encrypted) no more commands are written than its replies allow,
//   and MAIL FROM's parameters, STARTTLS and the AUTH mechanism are ones the last EHLO reply
//   of that stretch offered;
// - a failed handshake ends the send at once, nothing more is written;
// - with a login, MAIL FROM only follows a 235 to the AUTH exchange; SCRAM never succeeds here
//   (its relay has to prove it knows the password, over a nonce this input cannot know).
//
// An input is the relay's byte stream with markers (a literal '~' is "~~"):
//   ~|  cuts the stream: the bytes before and after reach the conversation in two reads
//   ~!  the next piece or event comes at once, even while the conversation is writing or
//       while the TLS handshake runs
//   ~.  the relay closes      ~r  a read fails      ~w  a write fails
//   ~t  the wait runs out     ~a  the user cancels
//   ~0 … ~6  which draft is sent (see kBrouillons; ~0 by default)
// Without any of the following, the conversation is the plain one without a login, built as
// before TLS and AUTH existed. With any of them it is built from relay settings:
//   ~S ~T ~N ~O  security StartTls, Tls, Aucune, Opportuniste (the default)
//   ~L  the relay is on this machine       ~U  a login is set (kUtilisateur, kMotDePasse)
//   ~X  the TLS handshake fails
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adaptateurs.h"
#include "outils/glib_ptr.h"
#include "verifier.h"

namespace {

using adapte::Geste;
using adapte::Securite;

const char* const kExpediteur = "expediteur@exemple.fr";
constexpr std::time_t kInstant = 1700000000;
const char* const kUtilisateur = "alice@exemple.fr";
// Known only here; a report never shows it (see masquer).
const char* const kMotDePasse = "Essai-fuzz:Kp4#wQ9!zR";

std::string corps_long() {
    std::string s;
    for (int i = 0; i < 60; ++i) {
        s += (i % 5 == 0 ? "." : "") + std::string(i * 3, 'x') + "\n";
    }
    return s + std::string(1200, 'y'); // a line too long for 7bit
}

const message::Champs kBrouillons[] = {
    {"bob@exemple.fr", "Bonjour", "Une ligne.\n.Un point en tête\n"},
    {"bob@exemple.fr", "Été", "Voilà l'été.\n"},
    {"élodie@exemple.fr", "x", "corps"}, // needs SMTPUTF8
    {"pas une adresse", "x", "corps"},   // refused before MAIL FROM
    {"a>b@exemple.fr", "x", "corps"},
    {"bob@exemple.fr", "Long", corps_long()},
    {"bob@exemple.fr", "", ""},
};
constexpr int kNombreBrouillons = sizeof kBrouillons / sizeof kBrouillons[0];

// The password and the runs of base64 text that stand for it wherever it sits in a longer
// encoded blob (PLAIN's "\0user\0password", LOGIN's lone password): one per alignment.
const std::vector<std::string>& formes_du_mot_de_passe() {
    static const std::vector<std::string> formes = [] {
        std::vector<std::string> f = {kMotDePasse};
        for (std::size_t decalage = 0; decalage < 3; ++decalage) {
            const std::string brut = std::string(decalage, 'x') + kMotDePasse;
            const Chaine code(
                g_base64_encode(reinterpret_cast<const guchar*>(brut.data()), brut.size()));
            const std::string texte = code.get();
            // The first group holds filler bytes, the last may hold what follows the password.
            const std::size_t debut = decalage == 0 ? 0 : 4;
            f.push_back(texte.substr(debut, texte.size() - 4 - debut));
        }
        return f;
    }();
    return formes;
}

bool contient_mot_de_passe(std::string_view octets) {
    for (const std::string& forme : formes_du_mot_de_passe()) {
        if (octets.find(forme) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// What a report shows: the password's forms replaced.
std::string masquer(std::string texte) {
    for (const std::string& forme : formes_du_mot_de_passe()) {
        for (std::size_t i; (i = texte.find(forme)) != std::string::npos;) {
            texte.replace(i, forme.size(), "[mot de passe]");
        }
    }
    return texte;
}

std::string montrer(const std::string& octets) {
    return masquer(fuzz::echappe(octets));
}

bool commence_par(std::string_view texte, std::string_view debut) {
    return texte.size() >= debut.size() &&
           g_ascii_strncasecmp(texte.data(), debut.data(), debut.size()) == 0;
}

struct Evenement {
    enum class Type { Morceau, Fermeture, ErreurLecture, ErreurEcriture, Delai, Annulation };
    Type type = Type::Morceau;
    std::string octets;
    bool immediat = false;
};

struct Script {
    int brouillon = 0;
    std::vector<Evenement> evenements;
    bool avec_reglages = false; // built from relay settings
    adapte::Reglages reglages;
    bool boucle_locale = false;
    bool echec_poignee = false;

    // The plain conversation of the first constructor is Aucune without a login.
    Securite securite() const { return avec_reglages ? reglages.securite : Securite::Aucune; }
    bool avec_identifiant() const { return !reglages.utilisateur.empty(); }
};

// The settings a marker sets; false when the byte is no such marker.
bool lire_reglage(char marque, Script& s) {
    switch (marque) {
    case 'S':
        s.reglages.securite = Securite::StartTls;
        break;
    case 'T':
        s.reglages.securite = Securite::Tls;
        break;
    case 'N':
        s.reglages.securite = Securite::Aucune;
        break;
    case 'O':
        s.reglages.securite = Securite::Opportuniste;
        break;
    case 'L':
        s.boucle_locale = true;
        break;
    case 'U':
        s.reglages.utilisateur = kUtilisateur;
        s.reglages.mot_de_passe = kMotDePasse;
        break;
    case 'X':
        s.echec_poignee = true;
        break;
    default:
        return false;
    }
    s.avec_reglages = true;
    return true;
}

Script lire_script(std::string_view entree) {
    Script s;
    std::string morceau;
    bool immediat = false;
    auto pousser = [&](Evenement::Type type) {
        if (type == Evenement::Type::Morceau && morceau.empty()) {
            return;
        }
        s.evenements.push_back({type, type == Evenement::Type::Morceau ? morceau : "", immediat});
        morceau.clear();
        immediat = false;
    };
    for (std::size_t i = 0; i < entree.size(); ++i) {
        const char c = entree[i];
        const char suivant = i + 1 < entree.size() ? entree[i + 1] : '\0';
        if (c != '~' || suivant == '\0') {
            morceau += c;
            continue;
        }
        ++i;
        switch (suivant) {
        case '~':
            morceau += '~';
            break;
        case '|':
            pousser(Evenement::Type::Morceau);
            break;
        case '!':
            pousser(Evenement::Type::Morceau);
            immediat = true;
            break;
        case '.':
        case 'r':
        case 'w':
        case 't':
        case 'a':
            pousser(Evenement::Type::Morceau);
            pousser(suivant == '.'   ? Evenement::Type::Fermeture
                    : suivant == 'r' ? Evenement::Type::ErreurLecture
                    : suivant == 'w' ? Evenement::Type::ErreurEcriture
                    : suivant == 't' ? Evenement::Type::Delai
                                     : Evenement::Type::Annulation);
            break;
        default:
            if (suivant >= '0' && suivant < '0' + kNombreBrouillons) {
                s.brouillon = suivant - '0';
            } else if (!lire_reglage(suivant, s)) {
                morceau += c;
                --i; // the next byte is the relay's
            }
        }
    }
    pousser(Evenement::Type::Morceau);
    return s;
}

// The relay's replies as the reply reader sees them: where each one ends in the stream, its
// code and lines, up to the first that cannot be read.
struct ReponseVue {
    std::size_t fin;
    int code;
    std::vector<std::string> lignes;
};

std::vector<ReponseVue> reponses(std::string_view flux) {
    std::vector<ReponseVue> vues;
    adapte::Lecteur lecteur;
    for (std::size_t i = 0; i < flux.size(); ++i) {
        lecteur.ajouter(flux.substr(i, 1));
        adapte::Reponse r;
        std::string erreur;
        switch (lecteur.extraire(r, erreur)) {
        case adapte::Lecteur::Statut::Complete:
            vues.push_back({i + 1, r.code, std::move(r.lignes)});
            break;
        case adapte::Lecteur::Statut::Invalide:
            return vues;
        case adapte::Lecteur::Statut::Incomplete:
            break;
        }
    }
    return vues;
}

struct Ecrit {
    std::string texte;
    bool secret = false;  // a line of the AUTH exchange
    std::size_t recu = 0; // bytes of the stretch received when it was written
};

void verifier_commande(const Ecrit& commande) {
    const std::string& texte = commande.texte;
    const std::string vue = montrer(texte);
    // An AUTH exchange line may be short: "*" cancels, an empty line is an empty answer.
    VERIFIER(texte.size() >= (commande.secret ? 2u : 6u) && texte.size() <= 512,
             "longueur de " + vue);
    VERIFIER(texte.compare(texte.size() - 2, 2, "\r\n") == 0, "pas de CR LF final : " + vue);
    VERIFIER(texte.find_first_of("\r\n") == texte.size() - 2, "CR ou LF dans la commande " + vue);
}

// One stretch of the connection: plain text, then encrypted once the handshake is done. The
// conversation forgets what it received before the handshake, so each is read on its own.
struct Segment {
    bool commence_par_ehlo = false; // after STARTTLS: no greeting, EHLO first
    std::string recu;               // every byte the relay sent that was delivered
    std::vector<Ecrit> commandes;   // written, in order
    std::string message;            // the DATA payload written
    std::size_t commandes_avant_message = 0;
    std::size_t recu_debut_message = std::string::npos; // when its writing began
    std::size_t recu_fin_message = std::string::npos;   // when it had all been written
    std::size_t recu_rupture = std::string::npos;       // first close or I/O error

    // The reply to commandes[i] is reponses(recu)[i + decalage()].
    std::size_t decalage() const { return commence_par_ehlo ? 0 : 1; }
};

struct Deroulement {
    Segment clair, chiffre;
    bool chiffree = false; // tls_etabli() was called
    unsigned poignees = 0;
    bool annule_ou_delai = false;

    Segment& courant() { return chiffree ? chiffre : clair; }
};

void appliquer(adapte::Conversation& c, const Evenement& e, Deroulement& d) {
    using T = Evenement::Type;
    Segment& s = d.courant();
    if (e.type != T::Morceau && e.type != T::Delai && e.type != T::Annulation &&
        s.recu_rupture == std::string::npos) {
        s.recu_rupture = s.recu.size();
    }
    switch (e.type) {
    case T::Morceau:
        s.recu += e.octets;
        c.recevoir(e.octets);
        break;
    case T::Fermeture:
        c.fin_de_flux();
        break;
    case T::ErreurLecture:
        c.erreur_lecture();
        break;
    case T::ErreurEcriture:
        c.erreur_ecriture();
        break;
    case T::Delai:
        d.annule_ou_delai = true;
        c.delai_depasse();
        break;
    case T::Annulation:
        d.annule_ou_delai = true;
        c.annuler();
        break;
    }
}

// The transport's handshake, which succeeds unless the input says otherwise.
void negocier(adapte::Conversation& c, const Script& s, Deroulement& d, const std::string& vue) {
    VERIFIER(++d.poignees == 1, "deuxième négociation TLS, " + vue);
    const std::vector<Ecrit>& avant = d.clair.commandes;
    const bool d_emblee = s.securite() == Securite::Tls;
    if (d_emblee) {
        VERIFIER(avant.empty(), "négociation TLS d'emblée après des commandes, " + vue);
    } else {
        VERIFIER(!avant.empty() && avant.back().texte == "STARTTLS\r\n",
                 "négociation TLS sans STARTTLS juste avant, " + vue);
    }
    if (s.echec_poignee) {
        c.tls_echec();
        VERIFIER(c.geste() == Geste::Terminer,
                 "la conversation continue après l'échec de la négociation TLS, " + vue);
        return;
    }
    d.chiffree = true;
    d.chiffre.commence_par_ehlo = !d_emblee;
    c.tls_etabli();
    if (d_emblee) {
        VERIFIER(c.geste() == Geste::Lire,
                 "pas d'attente de l'accueil après la négociation TLS d'emblée, " + vue);
    } else {
        VERIFIER(c.geste() == Geste::EcrireCommande && c.commande().rfind("EHLO [", 0) == 0,
                 "pas d'EHLO d'abord après STARTTLS et la négociation TLS, " + vue);
    }
}

void verifier_issue(const adapte::Conversation& c, const Segment& d, bool annule_ou_delai,
                    const std::string& vue) {
    const std::string& cause = c.cause();
    VERIFIER(g_utf8_validate(cause.data(), static_cast<gssize>(cause.size()), nullptr),
             "cause en UTF-8 invalide : " + montrer(cause));

    const std::vector<ReponseVue> r = reponses(d.recu);
    const std::size_t n = d.commandes_avant_message;
    // r[k] is the reply to DATA, once the message has begun (DATA is then commandes[n - 1]).
    const std::size_t k = n + d.decalage() - 1;
    if (c.fin() == adapte::Fin::Succes) {
        VERIFIER(d.recu_fin_message != std::string::npos, "succès sans message écrit, " + vue);
        bool mail = false, rcpt = false, data = false;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string& t = d.commandes[i].texte;
            mail = mail || t.rfind("MAIL FROM:<", 0) == 0;
            rcpt = rcpt || (mail && t.rfind("RCPT TO:<", 0) == 0);
            data = data || (rcpt && t == "DATA\r\n");
        }
        VERIFIER(data, "succès sans MAIL FROM, RCPT TO puis DATA, " + vue);
        // The reply to the end of data is the one after the reply to DATA; none of its bytes
        // may have come before the end of data was written.
        const bool apres =
            r.size() > k + 1 && r[k].fin >= d.recu_fin_message && r[k + 1].code == 250;
        VERIFIER(
            apres || fuzz::fautes_connues_ignorees("succes-precoce"),
            "succès alors que le serveur d'envoi n'a pas répondu 250 après la fin des données, " +
                vue);
    }
    // A refusal of the message that came whole before the connection ended is the outcome.
    if (d.recu_debut_message != std::string::npos && !annule_ou_delai && r.size() > k + 1 &&
        r[k].fin == d.recu_debut_message && r[k + 1].code >= 400 &&
        r[k + 1].fin <= d.recu_rupture) {
        VERIFIER(c.fin() == adapte::Fin::Refus,
                 "le refus du serveur d'envoi n'est pas rapporté (cause : " + montrer(cause) +
                     "), " + vue);
    }
}

// Whether the first word of an extension line is `mot` ("AUTH" also matches "AUTH=PLAIN").
// Looser than the conversation's reading, so that a use it allows is never taken for one the
// relay did not offer.
bool offre(const std::vector<std::string>& extensions, std::string_view mot,
           std::string_view valeur = {}) {
    for (const std::string& ligne : extensions) {
        const std::size_t debut = ligne.find_first_not_of(" \t");
        if (debut == std::string::npos || !commence_par(ligne.substr(debut), mot)) {
            continue;
        }
        const std::size_t apres = debut + mot.size();
        if (apres < ligne.size() && std::strchr(" \t=", ligne[apres]) == nullptr) {
            continue;
        }
        if (valeur.empty()) {
            return true;
        }
        // One of the mechanisms listed after the word; names are compared as C strings.
        const std::string_view separateurs(" \t=\0", 4);
        for (std::size_t i = apres; i < ligne.size();) {
            const std::size_t m = ligne.find_first_not_of(separateurs, i);
            if (m == std::string::npos) {
                break;
            }
            const std::size_t f = std::min(ligne.find_first_of(separateurs, m), ligne.size());
            if (f - m == valeur.size() && commence_par(ligne.substr(m), valeur)) {
                return true;
            }
            i = f;
        }
    }
    return false;
}

// One stretch of the connection: each command had the replies it needs, and used only what
// the stretch's last EHLO reply offered.
void verifier_segment(const Script& s, const Segment& seg, const char* nom,
                      const std::string& vue) {
    const std::vector<ReponseVue> r = reponses(seg.recu);
    // Each command but the EHLO that opens an encrypted stretch answers one reply.
    VERIFIER(seg.commandes.size() <= r.size() + (seg.commence_par_ehlo ? 1 : 0),
             std::to_string(seg.commandes.size()) + " commandes écrites pour " +
                 std::to_string(r.size()) + " réponses lues (" + nom + "), " + vue);
    std::vector<std::string> extensions;
    for (std::size_t i = 0; i < seg.commandes.size(); ++i) {
        const std::string& t = seg.commandes[i].texte;
        const std::size_t j = i + seg.decalage(); // its reply
        // Nothing is pipelined: no byte of a command's reply came before it was written (the
        // outcome is settled before QUIT, whatever its reply).
        const std::size_t debut_reponse =
            j == 0 ? 0 : (j - 1 < r.size() ? r[j - 1].fin : seg.recu.size());
        VERIFIER(t == "QUIT\r\n" || seg.commandes[i].recu <= debut_reponse,
                 montrer(t) + " écrit après le début de sa réponse (" + nom + "), " + vue);
        if (t.rfind("EHLO ", 0) == 0) {
            extensions.clear();
            if (j < r.size() && r[j].code == 250 && r[j].lignes.size() > 1) {
                extensions.assign(r[j].lignes.begin() + 1, r[j].lignes.end());
            }
        } else if (t.rfind("HELO ", 0) == 0) {
            extensions.clear();
        } else if (t == "STARTTLS\r\n") {
            VERIFIER(s.securite() == Securite::StartTls || s.securite() == Securite::Opportuniste,
                     "STARTTLS avec la sécurité «\u00a0aucune\u00a0» ou TLS d'emblée, " + vue);
            VERIFIER(offre(extensions, "STARTTLS"), "STARTTLS non proposé, " + vue);
        } else if (seg.commandes[i].secret && commence_par(t, "AUTH ")) {
            const std::string mecanisme = t.substr(5, t.find_first_of(" \r", 5) - 5);
            VERIFIER(offre(extensions, "AUTH", mecanisme),
                     "AUTH " + mecanisme + " non proposé (" + nom + "), " + vue);
        } else if (t.rfind("MAIL FROM:<", 0) == 0) {
            const std::string parametres = t.substr(t.find('>'));
            for (const char* p : {"8BITMIME", "SMTPUTF8", "SIZE"}) {
                VERIFIER(parametres.find(p) == std::string::npos || offre(extensions, p),
                         std::string(p) + " dans MAIL FROM sans être proposé (" + nom + "), " +
                             vue);
            }
            if (s.avec_identifiant()) {
                VERIFIER(i > 0 && seg.commandes[i - 1].secret && j - 1 < r.size() &&
                             r[j - 1].code == 235,
                         "MAIL FROM sans authentification acceptée (235), " + vue);
            }
        }
    }
}

// What the security policy promises, over the whole conversation.
void verifier_securite(const adapte::Conversation& c, const Script& s, const Deroulement& d,
                       const std::string& vue) {
    const Securite securite = s.securite();
    // Plain text without a choice only from this machine, and never with a login.
    const bool tls_exige =
        securite == Securite::StartTls || securite == Securite::Tls ||
        (securite == Securite::Opportuniste && (!s.boucle_locale || s.avec_identifiant()));
    // The password in clear only by the user's choice, to a relay on this machine.
    const bool auth_en_clair = s.boucle_locale && securite == Securite::Aucune;
    const Segment& clair = d.clair;
    if (tls_exige) {
        for (const Ecrit& e : clair.commandes) {
            const std::string& t = e.texte;
            VERIFIER(securite != Securite::Tls && !e.secret &&
                         (t.rfind("EHLO ", 0) == 0 || t.rfind("HELO ", 0) == 0 ||
                          t == "STARTTLS\r\n" || t == "QUIT\r\n"),
                     montrer(t) + " écrit avant la négociation TLS, qui est exigée, " + vue);
        }
        VERIFIER(clair.message.empty(),
                 "message écrit avant la négociation TLS, qui est exigée, " + vue);
    }
    for (const Segment* seg : {&clair, &d.chiffre}) {
        for (const Ecrit& e : seg->commandes) {
            if (seg == &clair) {
                VERIFIER(!e.secret || auth_en_clair,
                         "AUTH en clair" +
                             std::string(s.boucle_locale ? "" : " vers un relais distant") + ", " +
                             vue);
            }
            VERIFIER(!contient_mot_de_passe(e.texte) || e.secret,
                     "mot de passe hors de l'échange AUTH, " + vue);
            VERIFIER(!(e.secret && commence_par(e.texte, "AUTH SCRAM-")) ||
                         c.fin() != adapte::Fin::Succes,
                     "succès avec SCRAM sans preuve du serveur d'envoi, " + vue);
        }
        VERIFIER(!contient_mot_de_passe(seg->message), "mot de passe dans le message, " + vue);
    }
    // The cause may quote the relay, which can say anything.
    VERIFIER(!contient_mot_de_passe(c.cause()) || contient_mot_de_passe(clair.recu) ||
                 contient_mot_de_passe(d.chiffre.recu),
             "mot de passe dans la cause, " + vue);

    // The reply to STARTTLS, and whatever came with it or after it in plain text.
    const std::vector<ReponseVue> r = reponses(clair.recu);
    for (std::size_t i = 0; i < clair.commandes.size(); ++i) {
        const std::size_t j = i + clair.decalage();
        if (clair.commandes[i].texte == "STARTTLS\r\n" && j < r.size() && r[j].code == 220 &&
            clair.recu.size() > r[j].fin) {
            VERIFIER((!d.chiffree && c.fin() != adapte::Fin::Succes) ||
                         fuzz::fautes_connues_ignorees("poignee"),
                     "des octets venus avec l'accord à STARTTLS ou après, avant la négociation "
                     "TLS, n'ont pas arrêté l'envoi, " +
                         vue);
        }
    }
    verifier_segment(s, clair, "en clair", vue);
    verifier_segment(s, d.chiffre, "chiffré", vue);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    adapte::initialiser();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string_view entree(reinterpret_cast<const char*>(donnees), taille);
    const Script script = lire_script(entree);
    const std::string vue = "entrée " + montrer(std::string(entree));
    const message::Champs& brouillon = kBrouillons[script.brouillon];
    const auto conversation =
        script.avec_reglages
            ? std::make_unique<adapte::Conversation>(kExpediteur, script.reglages, brouillon,
                                                     kInstant)
            : std::make_unique<adapte::Conversation>(kExpediteur, brouillon, kInstant);
    adapte::Conversation& c = *conversation;
    Deroulement d;
    fuzz::Alea alea{fuzz::empreinte(entree)};

    std::size_t suivant = 0;
    unsigned pas = 0;
    unsigned pas_apres_la_fin = 0; // once the relay has nothing more to say
    std::uint64_t morceaux = 0;    // pieces of the message
    std::vector<char> tampon(4096);
    const unsigned pas_max = 64 + 4 * static_cast<unsigned>(script.evenements.size());
    while (c.geste() != Geste::Terminer) {
        const bool tari = suivant == script.evenements.size();
        VERIFIER(++pas <= pas_max, "pas de fin après " + std::to_string(pas_max) + " pas, " + vue);
        VERIFIER(!tari || ++pas_apres_la_fin <= 16, "pas de fin une fois le flux tari, " + vue);
        // The transport examines the message in the background while it waits.
        if (c.a_preparer() && c.geste() != Geste::Preparer) {
            c.preparer();
        }
        Segment& seg = d.courant();
        if (c.geste() == Geste::EcrireMessage && seg.recu_debut_message == std::string::npos) {
            seg.recu_debut_message = seg.recu.size();
            seg.commandes_avant_message = seg.commandes.size();
        }
        if (suivant < script.evenements.size() && script.evenements[suivant].immediat) {
            appliquer(c, script.evenements[suivant++], d);
            continue;
        }
        switch (c.geste()) {
        case Geste::Terminer:
            break;
        case Geste::Attendre:
            c.connecte(script.boucle_locale);
            VERIFIER(c.geste() != Geste::Attendre, "toujours en attente après connecte(), " + vue);
            break;
        case Geste::Preparer:
            c.preparer();
            break;
        case Geste::Chiffrer:
            negocier(c, script, d, vue);
            break;
        case Geste::CalculerAuth: {
            // Now and then the user gives up while the step is being computed.
            const bool annuler = alea.entre(0, 7) == 0;
            d.annule_ou_delai |= annuler;
            c.calculer_auth(annuler);
            break;
        }
        case Geste::EcrireCommande: {
            const Ecrit e{c.commande(), c.commande_secrete(), seg.recu.size()};
            verifier_commande(e);
            seg.commandes.push_back(e);
            c.ecriture_terminee();
            break;
        }
        case Geste::EcrireMessage: {
            // One piece per step, so that the relay can speak between two pieces.
            const std::size_t place = alea.entre(8, tampon.size());
            const std::size_t n = c.produire(tampon.data(), place);
            VERIFIER(n <= place, "produire a dépassé sa place, " + vue);
            VERIFIER(++morceaux <= c.taille_message() / 8 + 2, "message sans fin, " + vue);
            if (n == 0) {
                VERIFIER(seg.message.size() == c.taille_message(),
                         "message de " + std::to_string(seg.message.size()) + " octets annoncé à " +
                             std::to_string(c.taille_message()) + ", " + vue);
                VERIFIER(seg.message.size() >= 5 &&
                             seg.message.find("\r\n.\r\n") == seg.message.size() - 5,
                         "message écrit sans fin de données à sa fin seulement, " + vue);
                seg.recu_fin_message = seg.recu.size();
                c.ecriture_terminee();
            } else {
                seg.message.append(tampon.data(), n);
                // The message's pieces are bounded by its size instead.
                --pas;
                pas_apres_la_fin -= tari ? 1 : 0;
            }
            break;
        }
        case Geste::Lire:
            if (suivant < script.evenements.size()) {
                appliquer(c, script.evenements[suivant++], d);
            } else {
                appliquer(c, Evenement{Evenement::Type::Fermeture, "", false}, d);
            }
            break;
        }
    }
    verifier_issue(c, d.courant(), d.annule_ou_delai, vue);
    verifier_securite(c, script, d, vue);

    // Once ended, nothing changes the outcome.
    const adapte::Fin fin = c.fin();
    const std::string cause = c.cause();
    c.recevoir("250 2.0.0 Ok\r\n");
    c.ecriture_terminee();
    c.tls_etabli();
    c.tls_echec();
    c.connecte(false);
    c.fin_de_flux();
    c.delai_depasse();
    c.annuler();
    VERIFIER(c.geste() == Geste::Terminer && c.fin() == fin && c.cause() == cause,
             "l'issue a changé après la fin, " + vue);
    return 0;
}
