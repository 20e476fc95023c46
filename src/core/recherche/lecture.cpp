// What the lookup of a sending server reads: a domain's autoconfig file (config-v1.1.xml), and
// the sentences that say what was found.
#include "recherche/relais.h"
#include "recherche/lecture.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstring>

#include "outils/affichage.h"
#include "outils/glib_ptr.h"
#include "outils/texte.h"

namespace recherche {

// The domain as DNS and URLs take it (IDNA), or empty when it is not a host name.
std::string domaine_ascii(const std::string& domaine) {
    // The check comes before c_str() below, which would stop at an embedded NUL and convert only
    // the start of the name.
    if (domaine.empty() || !outils::utf8_valide(domaine)) {
        return {};
    }
    Chaine ascii(g_hostname_to_ascii(domaine.c_str()));
    if (!ascii) {
        return {};
    }
    std::string hote;
    guint16 port = 0;
    std::string erreur;
    // A colon is refused on top of the relay check because the text returned is put whole into DNS
    // names and URLs: "example.org:25" has a host and a port, but is no domain.
    if (!reglages::analyser_relais(ascii.get(), hote, port, erreur) ||
        std::strchr(ascii.get(), ':') != nullptr) {
        return {};
    }
    return ascii.get();
}

std::string partie_locale(const std::string& adresse) {
    const auto arobase = adresse.rfind('@');
    return arobase == std::string::npos ? adresse : adresse.substr(0, arobase);
}

namespace {

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again and the loop ends.
std::string remplacer(std::string texte, const std::string& motif, const std::string& par) {
    for (auto pos = texte.find(motif); pos != std::string::npos;
         pos = texte.find(motif, pos + par.size())) {
        texte.replace(pos, motif.size(), par);
    }
    return texte;
}

// ---------------------------------------------------------------------------------------------
// The autoconfig file.

struct Serveur {
    // Values as the file writes them, neither checked nor with their placeholders replaced:
    // convertir() and meilleur_imap() do both.
    std::string hote, port, type_socket, utilisateur;
    // Tells a missing username element, for which the whole address is used, from an empty one,
    // which gives an empty user name.
    bool a_utilisateur = false;
    std::vector<std::string> authentifications;
};

// The servers of the file that are read: outgoing SMTP, incoming IMAP.
enum class Genre { Aucun, Smtp, Imap };

// The state that GMarkup hands to the three callbacks below. `courant` has a meaning only while
// `dans` is not Aucun: debut() resets it when a server opens, and fin_element() files it in the
// list of its kind when that server closes.
struct Lecteur {
    std::vector<std::string> pile; // element names, outermost first
    Genre dans = Genre::Aucun;
    Serveur courant;
    std::vector<Serveur> serveurs, serveurs_imap;
    std::string texte;
};

// The server an element opens: an outgoingServer of type smtp, an incomingServer of type imap.
Genre genre_de(const gchar* element, const gchar** noms, const gchar** valeurs) {
    const bool sortant = std::strcmp(element, "outgoingServer") == 0;
    if (!sortant && std::strcmp(element, "incomingServer") != 0) {
        return Genre::Aucun;
    }
    // GMarkup gives names and values as two parallel arrays ended by a null. A server with another
    // type, such as "pop3", or with none, gives Aucun and its content is passed over.
    for (int i = 0; noms[i] != nullptr; ++i) {
        if (std::strcmp(noms[i], "type") == 0) {
            const char* attendu = sortant ? "smtp" : "imap";
            if (g_ascii_strcasecmp(valeurs[i], attendu) == 0) {
                return sortant ? Genre::Smtp : Genre::Imap;
            }
        }
    }
    return Genre::Aucun;
}

void debut(GMarkupParseContext*, const gchar* element, const gchar** noms, const gchar** valeurs,
           gpointer donnees, GError**) {
    auto* l = static_cast<Lecteur*>(donnees);
    // Inside a server, further opening tags do not change the kind, so the fields met go to that
    // server until its own closing tag.
    if (l->dans == Genre::Aucun) {
        l->dans = genre_de(element, noms, valeurs);
        if (l->dans != Genre::Aucun) {
            l->courant = Serveur{};
        }
    }
    l->pile.emplace_back(element);
    // Only the text since the last tag counts: the line breaks and indentation before a child
    // element do not end up in its value.
    l->texte.clear();
}

void fin_element(GMarkupParseContext*, const gchar* element, gpointer donnees, GError**) {
    auto* l = static_cast<Lecteur*>(donnees);
    if (!l->pile.empty()) {
        l->pile.pop_back();
    }
    if (l->dans == Genre::Aucun) {
        return;
    }
    Chaine propre(g_strstrip(g_strdup(l->texte.c_str())));
    const std::string valeur = propre.get();
    const std::string nom = element;
    // The closing tag must match the kind that was opened. A repeated hostname, port, socketType
    // or username before it replaces the earlier value, while authentication elements add up.
    if ((nom == "outgoingServer" && l->dans == Genre::Smtp) ||
        (nom == "incomingServer" && l->dans == Genre::Imap)) {
        (l->dans == Genre::Smtp ? l->serveurs : l->serveurs_imap).push_back(l->courant);
        l->dans = Genre::Aucun;
    } else if (nom == "hostname") {
        l->courant.hote = valeur;
    } else if (nom == "port") {
        l->courant.port = valeur;
    } else if (nom == "socketType") {
        l->courant.type_socket = valeur;
    } else if (nom == "username") {
        l->courant.utilisateur = valeur;
        l->courant.a_utilisateur = true;
    } else if (nom == "authentication") {
        // In lower case because authentification_de() and sans_identifiant() compare with exact
        // words: "OAuth2" in the file counts as "oauth2".
        l->courant.authentifications.push_back(minuscules(valeur));
    }
    l->texte.clear();
}

void texte_element(GMarkupParseContext*, const gchar* texte, gsize longueur, gpointer donnees,
                   GError**) {
    // The text of one element may come in several pieces, hence the append. It has no final NUL,
    // so the length given is the one to use.
    static_cast<Lecteur*>(donnees)->texte.append(texte, longueur);
}

// 0 for TLS from the first byte, 1 for STARTTLS, 2 for plain text; -1: not usable.
int rang(const reglages::Securite s) {
    switch (s) {
    case reglages::Securite::Tls:
        return 0;
    case reglages::Securite::StartTls:
        return 1;
    // Both share rank 2 and so lose to Tls and StartTls when servers are compared.
    case reglages::Securite::Aucune:
    case reglages::Securite::Opportuniste:
        break;
    }
    return 2;
}

// Turns the file's modes into the sign-ins offered. "oauth2" alone gives OAuth 2.0 only; "oauth2"
// with "password-cleartext" gives both. A mode not known here counts as a password, and so does a
// list without "oauth2", be it empty or just "none".
fournisseurs::Authentification authentification_de(const std::vector<std::string>& modes) {
    fournisseurs::Authentification a;
    for (const auto& m : modes) {
        if (m == "oauth2") {
            a.oauth2 = true;
        } else if (m != "none" && m != "client-ip-address") {
            a.mot_de_passe = true;
        }
    }
    if (!a.oauth2) {
        a.mot_de_passe = true;
    }
    return a;
}

bool sans_identifiant(const std::vector<std::string>& modes) {
    // The test for an empty list is needed because all_of is true on one: a server that states no
    // mode still gets a user name.
    return !modes.empty() && std::all_of(modes.begin(), modes.end(), [](const std::string& m) {
        return m == "none" || m == "client-ip-address";
    });
}

// A value of the file with its placeholders replaced for `adresse`.
std::string placer(const std::string& t, const std::string& adresse) {
    return remplacer(remplacer(remplacer(t, "%EMAILADDRESS%", adresse), "%EMAILLOCALPART%",
                               partie_locale(adresse)),
                     "%EMAILDOMAIN%", domaine_de(adresse));
}

// A server of the file made into settings; false when it is not usable at all.
bool convertir(const Serveur& s, const std::string& adresse, ReglagesTrouves& r) {
    // `r` is filled as the checks go, so after a false return it may be half written and the
    // caller must drop it.
    r.hote = placer(s.hote, adresse);
    if (!hote_valide(r.hote) || !lire_securite(s.type_socket, r.securite)) {
        return false;
    }
    // The default depends on the security just read. A port that is present but unreadable rejects
    // the server instead of falling back to this default.
    r.port = port_par_defaut(r.securite);
    if (!s.port.empty() && !lire_port(s.port, r.port)) {
        return false;
    }
    // Three cases in this order: no user name when the server asks for no sign-in, the file's own
    // with its placeholders replaced, else the whole address.
    r.utilisateur = sans_identifiant(s.authentifications) ? std::string()
                    : s.a_utilisateur                     ? placer(s.utilisateur, adresse)
                                                          : adresse;
    r.authentification = authentification_de(s.authentifications);
    return true;
}

// The best IMAP server of the file: SSL before STARTTLS, the file's order between equals; plain
// text only to a host of this machine.
std::optional<ServeurImapTrouve> meilleur_imap(const std::vector<Serveur>& serveurs,
                                               const std::string& adresse) {
    std::optional<ServeurImapTrouve> meilleur;
    for (const auto& s : serveurs) {
        ServeurImapTrouve r;
        r.hote = placer(s.hote, adresse);
        if (!hote_valide(r.hote) || !lire_securite(s.type_socket, r.securite) ||
            (r.securite == reglages::Securite::Aucune && !reglages::relais_local(r.hote))) {
            continue;
        }
        r.port = fournisseurs::port_imap_par_defaut(r.securite);
        if (!s.port.empty() && !lire_port(s.port, r.port)) {
            continue;
        }
        r.utilisateur = s.a_utilisateur ? placer(s.utilisateur, adresse) : adresse;
        // The strict comparison keeps the first of equals: with STARTTLS, SSL, SSL in the file,
        // the second server is chosen.
        if (!meilleur || rang(r.securite) < rang(meilleur->securite)) {
            meilleur = r;
        }
    }
    return meilleur;
}

} // namespace

// Parses the whole file into lists of servers, then picks the sending server, encrypted ones
// first. On failure `ecart` and `raison` are set and `reglages` is left as it was; on success only
// `reglages` is written.
bool lire_autoconfig(const std::string& xml, const std::string& adresse, ReglagesTrouves& reglages,
                     Ecart& ecart, std::string& raison) {
    static const GMarkupParser analyseur = {debut, fin_element, texte_element, nullptr, nullptr};
    Lecteur lecteur;
    GMarkupParseContext* brut =
        g_markup_parse_context_new(&analyseur, G_MARKUP_PREFIX_ERROR_POSITION, &lecteur, nullptr);
    GError* e = nullptr;
    // The end check catches a file cut short, whose elements are not all closed. It runs only
    // after a successful parse, so `e` receives one error at most.
    const bool lu =
        g_markup_parse_context_parse(brut, xml.data(), static_cast<gssize>(xml.size()), &e) &&
        g_markup_parse_context_end_parse(brut, &e);
    g_markup_parse_context_free(brut);
    Erreur erreur(e);
    if (!lu) {
        ecart = Ecart::XmlInvalide;
        // GMarkup's message quotes the file: whatever its author put there is shown filtered.
        raison = "fichier illisible (" + outils::texte_affichable(erreur->message, 200) + ")";
        return false;
    }
    std::optional<ReglagesTrouves> meilleur;
    // Remembers that a remote server was passed over for lack of encryption, so that the failure
    // below can say so instead of calling the file unusable.
    bool en_clair = false;
    for (const auto& s : lecteur.serveurs) {
        ReglagesTrouves r;
        if (!convertir(s, adresse, r)) {
            continue;
        }
        if (r.securite == reglages::Securite::Aucune && !reglages::relais_local(r.hote)) {
            en_clair = true;
            continue;
        }
        // Lower rank wins and a tie keeps the earlier server, as the file's order is its author's
        // preference.
        if (!meilleur || rang(r.securite) < rang(meilleur->securite)) {
            meilleur = r;
        }
    }
    if (!meilleur) {
        ecart = en_clair ? Ecart::SansChiffrement : Ecart::XmlInvalide;
        raison = en_clair ? "il ne propose qu'un serveur d'envoi sans chiffrement"
                          : "il ne décrit aucun serveur d'envoi SMTP utilisable";
        return false;
    }
    reglages = *meilleur;
    reglages.source = Source::Autoconfig;
    // The incoming server is an extra: without a usable one `imap` stays empty and the sending
    // settings still count as found.
    reglages.imap = meilleur_imap(lecteur.serveurs_imap, adresse);
    return true;
}

// An empty result means nothing special to tell, as when a plain password is accepted beside OAuth
// 2.0.
std::string phrase_authentification(const fournisseurs::Authentification& a) {
    if (a.oauth2 && !a.mot_de_passe && !a.mot_de_passe_application) {
        return "Ce fournisseur n'accepte que la connexion OAuth 2.0, autorisée depuis votre "
               "navigateur : un mot de passe n'y suffit pas.";
    }
    if (a.mot_de_passe_application) {
        return "Ce fournisseur demande un mot de passe d'application, créé dans les réglages de "
               "votre compte.";
    }
    return {};
}

namespace {

std::string phrase_hors_domaine(const ReglagesTrouves& r, const std::string& domaine) {
    const std::string hote = citer(r.hote, 80);
    std::string phrase = "Le DNS de " + citer(domaine, 80) + " désigne le serveur " + hote +
                         ", qui n'est pas de ce domaine. Les réponses du DNS ne sont pas "
                         "authentifiées : un tiers a pu la falsifier pour recevoir votre mot de "
                         "passe et vos messages.";
    // Naming the provider tells a domain hosted there from a stranger's server; the warning is
    // kept either way.
    if (!r.fournisseur_oauth.empty()) {
        phrase += " C'est un serveur de " + outils::texte_affichable(r.fournisseur_oauth, 60) +
                  ", qui héberge peut-être votre domaine.";
    }
    return phrase + " Choisissez-le seulement si votre fournisseur vous l'indique : "
                    "«\u00a0Utiliser ce serveur\u00a0» le remplit.";
}

} // namespace

std::string phrase_resultat(const Trouvaille& r, const std::string& domaine) {
    // The order of the tests matters: an interruption hides whatever was found, and a server
    // outside the domain gets its warning before the ordinary sentence could announce it as found.
    if (r.annulee) {
        return "Recherche interrompue.";
    }
    if (r.reglages && r.reglages->hors_domaine) {
        return phrase_hors_domaine(*r.reglages, domaine);
    }
    if (r.reglages) {
        return "Réglages trouvés dans " + r.reglages->origine + ".";
    }
    // No domain means the address was refused before any step, so the first recorded reason is the
    // whole answer.
    if (domaine.empty()) {
        return r.ecartes.empty() ? std::string("Aucune adresse à rechercher.")
                                 : r.ecartes.front().detail;
    }
    return "Aucun réglage trouvé pour " + citer(domaine) +
           " (fournisseurs connus, DNS, fichier de configuration du domaine) : "
           "renseignez le serveur d'envoi que votre fournisseur indique.";
}

std::string details_resultat(const Trouvaille& r, const std::string& domaine) {
    // An invalid address's reason is the sentence itself; an interrupted lookup tells nothing.
    if (r.annulee || domaine.empty()) {
        return {};
    }
    std::string details;
    for (const auto& essai : r.ecartes) {
        // One line for each place tried, in the order of the attempts, with no line break after
        // the last.
        details += (details.empty() ? "" : "\n") + essai.lieu + " : " + essai.detail + ".";
    }
    return details;
}

} // namespace recherche
