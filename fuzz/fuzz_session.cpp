// The SMTP conversation fed arbitrary relay bytes in arbitrary pieces, driven as the transport
// drives it: it always ends, in a bounded number of steps once the relay has nothing more to
// say; its commands are single lines; it reports success only when the relay accepted the
// message after the whole message had been written; a refusal the relay sent before closing is
// reported as a refusal.
//
// An input is the relay's byte stream with markers (a literal '~' is "~~"):
//   ~|  cuts the stream: the bytes before and after reach the conversation in two reads
//   ~!  the next piece or event comes at once, even while the conversation is writing
//   ~.  the relay closes      ~r  a read fails      ~w  a write fails
//   ~t  the wait runs out     ~a  the user cancels
//   ~0 … ~6  which draft is sent (see kBrouillons; ~0 by default)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "adaptateurs.h"
#include "verifier.h"

namespace {

using adapte::Geste;

const char* const kExpediteur = "expediteur@exemple.fr";
constexpr std::time_t kInstant = 1700000000;

std::string corps_long() {
    std::string s;
    for (int i = 0; i < 60; ++i) {
        s += (i % 5 == 0 ? "." : "") + std::string(i * 3, 'x') + "\n";
    }
    return s + std::string(1200, 'y'); // a line too long for 7bit
}

const mail::Brouillon kBrouillons[] = {
    {"bob@exemple.fr", "Bonjour", "Une ligne.\n.Un point en tête\n"},
    {"bob@exemple.fr", "Été", "Voilà l'été.\n"},
    {"élodie@exemple.fr", "x", "corps"}, // needs SMTPUTF8
    {"pas une adresse", "x", "corps"},   // refused before MAIL FROM
    {"a>b@exemple.fr", "x", "corps"},
    {"bob@exemple.fr", "Long", corps_long()},
    {"bob@exemple.fr", "", ""},
};
constexpr int kNombreBrouillons = sizeof kBrouillons / sizeof kBrouillons[0];

struct Evenement {
    enum class Type { Morceau, Fermeture, ErreurLecture, ErreurEcriture, Delai, Annulation };
    Type type = Type::Morceau;
    std::string octets;
    bool immediat = false;
};

struct Script {
    int brouillon = 0;
    std::vector<Evenement> evenements;
};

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
            } else {
                morceau += c;
                --i; // the next byte is the relay's
            }
        }
    }
    pousser(Evenement::Type::Morceau);
    return s;
}

// The relay's replies as the reply reader sees them: where each one ends in the stream, and
// its code, up to the first that cannot be read.
struct ReponseVue {
    std::size_t fin;
    int code;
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
            vues.push_back({i + 1, r.code});
            break;
        case adapte::Lecteur::Statut::Invalide:
            return vues;
        case adapte::Lecteur::Statut::Incomplete:
            break;
        }
    }
    return vues;
}

void verifier_commande(const std::string& commande) {
    const std::string vue = fuzz::echappe(commande);
    VERIFIER(commande.size() >= 6 && commande.size() <= 512, "longueur de " + vue);
    VERIFIER(commande.compare(commande.size() - 2, 2, "\r\n") == 0, "pas de CR LF final : " + vue);
    VERIFIER(commande.find_first_of("\r\n") == commande.size() - 2,
             "CR ou LF dans la commande " + vue);
}

struct Deroulement {
    std::string recu;                   // every byte the relay sent that was delivered
    std::vector<std::string> commandes; // written, in order
    std::string message;                // the DATA payload written
    std::size_t commandes_avant_message = 0;
    std::size_t recu_debut_message = std::string::npos; // when its writing began
    std::size_t recu_fin_message = std::string::npos;   // when it had all been written
    std::size_t recu_rupture = std::string::npos;       // first close or I/O error
    bool annule_ou_delai = false;
};

void appliquer(adapte::Conversation& c, const Evenement& e, Deroulement& d) {
    using T = Evenement::Type;
    if (e.type != T::Morceau && e.type != T::Delai && e.type != T::Annulation &&
        d.recu_rupture == std::string::npos) {
        d.recu_rupture = d.recu.size();
    }
    switch (e.type) {
    case T::Morceau:
        d.recu += e.octets;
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

void verifier_issue(const adapte::Conversation& c, const Deroulement& d, const std::string& vue) {
    const std::string& cause = c.cause();
    VERIFIER(g_utf8_validate(cause.data(), static_cast<gssize>(cause.size()), nullptr),
             "cause en UTF-8 invalide : " + fuzz::echappe(cause));

    const std::vector<ReponseVue> r = reponses(d.recu);
    const std::size_t n = d.commandes_avant_message; // r[n] is the reply to DATA
    if (c.fin() == adapte::Fin::Succes) {
        VERIFIER(d.recu_fin_message != std::string::npos, "succès sans message écrit, " + vue);
        bool mail = false, rcpt = false, data = false;
        for (std::size_t i = 0; i < n; ++i) {
            mail = mail || d.commandes[i].rfind("MAIL FROM:<", 0) == 0;
            rcpt = rcpt || (mail && d.commandes[i].rfind("RCPT TO:<", 0) == 0);
            data = data || (rcpt && d.commandes[i] == "DATA\r\n");
        }
        VERIFIER(data, "succès sans MAIL FROM, RCPT TO puis DATA, " + vue);
        // The reply to the end of data is the one after the reply to DATA; none of its bytes
        // may have come before the end of data was written.
        const bool apres =
            r.size() > n + 1 && r[n].fin >= d.recu_fin_message && r[n + 1].code == 250;
        VERIFIER(apres || fuzz::fautes_connues_ignorees("succes-precoce"),
                 "succès alors que le relais n'a pas répondu 250 après la fin des données, " + vue);
    }
    // A refusal of the message that came whole before the connection ended is the outcome.
    if (d.recu_debut_message != std::string::npos && !d.annule_ou_delai && r.size() > n + 1 &&
        r[n].fin == d.recu_debut_message && r[n + 1].code >= 400 &&
        r[n + 1].fin <= d.recu_rupture) {
        VERIFIER(c.fin() == adapte::Fin::Refus || fuzz::fautes_connues_ignorees("refus-perdu"),
                 "le refus du relais n'est pas rapporté (cause : " + cause + "), " + vue);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    adapte::initialiser();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string_view entree(reinterpret_cast<const char*>(donnees), taille);
    const Script script = lire_script(entree);
    const std::string vue = "entrée " + fuzz::echappe(std::string(entree));
    adapte::Conversation c(kExpediteur, kBrouillons[script.brouillon], kInstant);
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
        if (c.geste() == Geste::EcrireMessage && d.recu_debut_message == std::string::npos) {
            d.recu_debut_message = d.recu.size();
            d.commandes_avant_message = d.commandes.size();
        }
        if (suivant < script.evenements.size() && script.evenements[suivant].immediat) {
            appliquer(c, script.evenements[suivant++], d);
            continue;
        }
        switch (c.geste()) {
        case Geste::Terminer:
            break;
        case Geste::Attendre:
            c.connecte();
            VERIFIER(c.geste() != Geste::Attendre, "toujours en attente après connecte(), " + vue);
            break;
        case Geste::Preparer:
            c.preparer();
            break;
        case Geste::EcrireCommande:
            verifier_commande(c.commande());
            d.commandes.push_back(c.commande());
            c.ecriture_terminee();
            break;
        case Geste::EcrireMessage: {
            // One piece per step, so that the relay can speak between two pieces.
            const std::size_t place = alea.entre(8, tampon.size());
            const std::size_t n = c.produire(tampon.data(), place);
            VERIFIER(n <= place, "produire a dépassé sa place, " + vue);
            VERIFIER(++morceaux <= c.taille_message() / 8 + 2, "message sans fin, " + vue);
            if (n == 0) {
                VERIFIER(d.message.size() == c.taille_message(),
                         "message de " + std::to_string(d.message.size()) + " octets annoncé à " +
                             std::to_string(c.taille_message()) + ", " + vue);
                VERIFIER(d.message.size() >= 5 &&
                             d.message.find("\r\n.\r\n") == d.message.size() - 5,
                         "message écrit sans fin de données à sa fin seulement, " + vue);
                d.recu_fin_message = d.recu.size();
                c.ecriture_terminee();
            } else {
                d.message.append(tampon.data(), n);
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
    verifier_issue(c, d, vue);

    // Once ended, nothing changes the outcome.
    const adapte::Fin fin = c.fin();
    const std::string cause = c.cause();
    c.recevoir("250 2.0.0 Ok\r\n");
    c.ecriture_terminee();
    c.fin_de_flux();
    c.delai_depasse();
    c.annuler();
    VERIFIER(c.geste() == Geste::Terminer && c.fin() == fin && c.cause() == cause,
             "l'issue a changé après la fin, " + vue);
    return 0;
}
