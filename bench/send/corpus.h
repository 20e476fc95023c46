// Message bodies for the sending benchmark: French UTF-8 prose in lines of about 70
// characters, as the text view hands it over (line feeds only), with many lines that begin
// with "." so that the transparency of the DATA payload has work to do.
#pragma once

#include <cstdint>
#include <string>

namespace banc {

inline std::string corps_francais(std::size_t taille) {
    static const char* const mots[] = {
        "le",        "la",        "les",       "un",           "une",      "des",    "et",
        "à",         "où",        "été",       "déjà",         "très",     "après",  "être",
        "français",  "réunion",   "équipe",    "première",     "année",    "métier", "voilà",
        "qu'il",     "ça",        "garçon",    "leçon",        "reçu",     "façade", "Noël",
        "naïf",      "maïs",      "où",        "forêt",        "fenêtre",  "tête",   "hôpital",
        "côté",      "dû",        "sûr",       "août",         "brûlé",    "élève",  "problème",
        "à bientôt", "courrier",  "message",   "relais",       "serveur",  "envoyé", "reçue",
        "numéro",    "données",   "mardi",     "Lyon",         "Bordeaux", "Paris",  "café",
        "thé",       "gâteau",    "déjeuner",  "ordre",        "jour",     "compte", "rendu",
        "pour",      "dans",      "avec",      "sans",         "sous",     "vers",   "chez",
        "mais",      "donc",      "car",       "ni",           "or",       "puis",   "ensuite",
        "cependant", "néanmoins", "toutefois", "c'est-à-dire", "Œuvre",    "cœur",   "sœur",
    };
    constexpr std::size_t nombre_mots = sizeof mots / sizeof mots[0];
    std::uint64_t graine = 0x9E3779B97F4A7C15ULL;
    auto alea = [&graine]() {
        graine ^= graine << 13;
        graine ^= graine >> 7;
        graine ^= graine << 17;
        return graine;
    };
    std::string corps;
    corps.reserve(taille + 128);
    std::size_t numero = 0;
    while (corps.size() < taille) {
        std::string ligne;
        // Every fourth line or so starts with a dot, some with two, a few are a lone dot.
        const std::uint64_t tirage = alea() % 16;
        if (tirage < 3) {
            ligne = ". ";
        } else if (tirage == 3) {
            ligne = "..";
        } else if (tirage == 4 && numero % 5 == 0) {
            ligne = ".";
        }
        if (ligne != ".") {
            const std::size_t cible = 60 + alea() % 20;
            while (ligne.size() < cible) {
                if (!ligne.empty() && ligne.back() != ' ' && ligne.back() != '.') {
                    ligne += ' ';
                }
                ligne += mots[alea() % nombre_mots];
            }
            ligne += alea() % 3 == 0 ? "." : ",";
        }
        ligne += '\n';
        corps += ligne;
        ++numero;
    }
    // Exactly the size asked for, whole characters only, ending with a line feed.
    if (taille == 0) {
        return std::string();
    }
    corps.resize(taille - 1);
    while (!corps.empty() && (static_cast<unsigned char>(corps.back()) & 0xC0) == 0x80) {
        corps.pop_back();
    }
    if (!corps.empty() && static_cast<unsigned char>(corps.back()) >= 0xC0) {
        corps.pop_back();
    }
    corps.append(taille - 1 - corps.size(), 'x');
    corps += '\n';
    return corps;
}

} // namespace banc
