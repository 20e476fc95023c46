// The report of "Tester" on the receiving server of the copy in « Envoyés ».
#include "recherche/sonde_imap.h"

#include <glib.h>

#include <algorithm>
#include <vector>

#include "outils/affichage.h"

namespace recherche {

namespace {

// An empty list gives an empty text, so the callers test for it first and choose their own
// wording. Each word goes through texte_affichable with a limit of 80 before it joins the text:
// {"PLAIN", "LOGIN"} gives "PLAIN, LOGIN".
std::string joindre(const std::vector<std::string>& mots) {
    std::string texte;
    for (const auto& m : mots) {
        texte += (texte.empty() ? "" : ", ") + outils::texte_affichable(m, 80);
    }
    return texte;
}

// Ignores ASCII case whatever the locale, so an offered "xoauth2" matches an account that names
// XOAUTH2. An empty list never matches.
bool parmi(const std::vector<std::string>& mots, const std::string& mot) {
    return std::any_of(mots.begin(), mots.end(), [&](const std::string& m) {
        return g_ascii_strcasecmp(m.c_str(), mot.c_str()) == 0;
    });
}

// Gives one line for a connection in clear and two for an encrypted one, the second about the
// certificate. Each ends with its line feed, as texte_sonde_imap puts the next finding straight
// after.
std::string ligne_chiffrement(const imap::Constat& c) {
    if (!c.chiffre) {
        return c.starttls_offert ? "Chiffrement : STARTTLS proposé, non utilisé (sécurité "
                                   "«\u00a0Aucune\u00a0»).\n"
                                 : "Chiffrement : aucun, le serveur ne propose pas STARTTLS.\n";
    }
    std::string t = "Chiffrement : " + c.version_tls +
                    (c.par_starttls ? " après STARTTLS.\n" : " dès la connexion.\n");
    t += c.certificat_verifie ? "Certificat : vérifié"
                              : "Certificat : NON vérifié (serveur de cette machine, sécurité "
                                "«\u00a0Aucune\u00a0»)";
    // Without names the sentence closes at once ("Certificat : vérifié."); with two it goes on as
    // "Certificat : vérifié, établi pour a.example, b.example."
    return t + (c.noms.empty() ? "." : ", établi pour " + joindre(c.noms) + ".") + "\n";
}

// What the server offers to log in with, and what became of the login.
std::string ligne_connexion(const imap::Resultat& r, const imap::Compte& compte) {
    const imap::Constat& c = r.constat;
    std::string t;
    if (compte.par_jeton) {
        // When the account's mechanism is missing, the ones offered are told in its place, so that
        // the mismatch can be read from the report alone.
        t = parmi(c.mecanismes, compte.mecanisme_jeton)
                ? "Connexion OAuth 2.0 : le serveur propose " + compte.mecanisme_jeton +
                      ", le mécanisme du compte.\n"
                : "Connexion OAuth 2.0 : le serveur ne propose pas " + compte.mecanisme_jeton +
                      ", le mécanisme du compte (" +
                      (c.mecanismes.empty() ? std::string("il n'en propose aucun")
                                            : "il propose " + joindre(c.mecanismes)) +
                      ").\n";
    } else {
        t = c.mecanismes.empty() ? "Connexion par identifiant : aucun mécanisme proposé.\n"
                                 : "Connexion par identifiant : " + joindre(c.mecanismes) + ".\n";
    }
    // Added only for an accepted login; otherwise the lines above stop at what the server offers.
    if (c.identifie) {
        t += "Identifiant " + outils::citer(compte.utilisateur, 120) + " accepté" +
             (c.mecanisme.empty() ? std::string() : " (" + c.mecanisme + ")") + ".\n";
    }
    return t;
}

} // namespace

std::string texte_sonde_imap(const imap::Resultat& r, const imap::Compte& compte) {
    const std::string serveur = "Copie dans «\u00a0Envoyés\u00a0», serveur IMAP " +
                                outils::citer(compte.hote, 120) + ", port " +
                                std::to_string(compte.port);
    const imap::Constat& c = r.constat;
    const std::string cause = outils::texte_affichable(r.cause, 600, outils::Regle::Lignes);
    // Starts with a line feed because both texts it follows, the cause and the closing sentence,
    // are appended without one.
    const std::string sans_suite =
        "\nL'envoi des messages n'en dépend pas : seule leur copie dans «\u00a0Envoyés\u00a0» "
        "ne se ferait pas.";
    if (!c.accueilli) {
        // Not reached, or no greeting: nothing else was learnt.
        return serveur + " : " + cause + sans_suite;
    }
    std::string t = serveur + " : il répond.\n" + ligne_chiffrement(c) + ligne_connexion(r, compte);
    // A found folder takes the place of the cause: a cause that came along with it is not shown.
    if (r.issue == imap::Issue::DossierTrouve) {
        t += "Dossier des messages envoyés : " + outils::citer(r.dossier, 120) + ".\n";
    } else if (!cause.empty()) {
        t += cause + "\n";
    }
    t += "Rien n'a été écrit sur ce serveur.";
    // With SansSecret the cause stands without the warning about the missing copy; every other
    // failure gets it.
    if (!r.reussi() && r.issue != imap::Issue::SansSecret) {
        t += sans_suite;
    }
    return t;
}

} // namespace recherche
