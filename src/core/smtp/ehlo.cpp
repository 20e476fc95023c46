// The relay's reply to EHLO read: 8BITMIME, SMTPUTF8, SIZE, STARTTLS and the AUTH mechanisms.
#include "smtp/ehlo.h"
#include "outils/texte.h"

#include <glib.h>

#include <algorithm>

namespace smtp {

namespace {

std::string majuscules(std::string texte) {
    for (char& c : texte) {
        c = g_ascii_toupper(c);
    }
    return texte;
}

// "PLAIN LOGIN": each name once.
void ajouter_mecanismes(const std::string& liste, std::vector<std::string>& mecanismes) {
    std::size_t debut = 0;
    while ((debut = liste.find_first_not_of(' ', debut)) != std::string::npos) {
        const std::size_t fin = std::min(liste.find(' ', debut), liste.size());
        const std::string nom = majuscules(liste.substr(debut, fin - debut));
        if (std::find(mecanismes.begin(), mecanismes.end(), nom) == mecanismes.end()) {
            mecanismes.push_back(nom);
        }
        debut = fin;
    }
}

// "SIZE 10485760": the limit, 0 when there is none or it cannot be read.
std::uint64_t lire_taille(const std::string& valeur) {
    std::uint64_t taille = 0;
    return outils::nombre(valeur, 0, G_MAXUINT64, taille) ? taille : 0;
}

} // namespace

Offre lire_offre(const Reponse& reponse) {
    Offre offre;
    for (std::size_t i = 1; i < reponse.lignes.size(); ++i) {
        const std::string ligne = sans_espaces_autour(reponse.lignes[i]);
        const auto espace = ligne.find(' ');
        const std::string mot = majuscules(ligne.substr(0, espace));
        const std::string valeur =
            espace == std::string::npos
                ? std::string()
                : sans_espaces_autour(std::string_view(ligne).substr(espace));
        if (mot == "8BITMIME") {
            offre.capacites.huit_bits = true;
        } else if (mot == "SMTPUTF8") {
            offre.capacites.smtputf8 = true;
        } else if (mot == "STARTTLS") {
            offre.starttls = true;
        } else if (mot == "AUTH" || mot.rfind("AUTH=", 0) == 0) {
            // "AUTH PLAIN LOGIN", or the older "AUTH=PLAIN LOGIN".
            ajouter_mecanismes(mot.size() > 5 ? mot.substr(5) + " " + valeur : valeur,
                               offre.mecanismes);
        } else if (mot == "SIZE") {
            offre.taille_offerte = true;
            offre.capacites.taille_max = lire_taille(valeur);
        }
    }
    return offre;
}

} // namespace smtp
