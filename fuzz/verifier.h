// What the harnesses share: an invariant check that stops the run with the failing input's
// story, under libFuzzer (which then saves the input) as in the replay.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

[[noreturn]] inline void echec(const char* fichier, int ligne, const char* condition,
                               const std::string& detail) {
    std::fprintf(stderr, "%s:%d: invariant violé : %s\n  %s\n", fichier, ligne, condition,
                 detail.c_str());
    std::fflush(stderr);
    std::abort();
}

#define VERIFIER(condition, detail)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            ::fuzz::echec(__FILE__, __LINE__, #condition, (detail));                               \
        }                                                                                          \
    } while (0)

// Bytes shown with C escapes, so that a report can be pasted back into a corpus file.
inline std::string echappe(const std::string& octets, std::size_t max = 400) {
    std::string s;
    for (std::size_t i = 0; i < octets.size() && i < max; ++i) {
        const unsigned char c = static_cast<unsigned char>(octets[i]);
        if (c == '\\') {
            s += "\\\\";
        } else if (c == '\r') {
            s += "\\r";
        } else if (c == '\n') {
            s += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char x[5];
            std::snprintf(x, sizeof x, "\\x%02x", c);
            s += x;
        } else {
            s += static_cast<char>(c);
        }
    }
    if (octets.size() > max) {
        s += "…";
    }
    return "\"" + s + "\"";
}

// FUZZ_IGNORER_FAUTES_CONNUES: "1" mutes every known fault, or a list of their names, so that
// a run looks for other faults.
inline bool fautes_connues_ignorees(const char* nom) {
    const char* liste = std::getenv("FUZZ_IGNORER_FAUTES_CONNUES");
    return liste && (std::strcmp(liste, "1") == 0 || std::strstr(liste, nom) != nullptr);
}

// Sizes of pieces and slices, drawn from the input itself so that a run replays exactly.
inline std::uint64_t empreinte(std::string_view s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h = (h ^ c) * 1099511628211ull;
    }
    return h | 1;
}

struct Alea {
    std::uint64_t x;
    std::uint64_t suivant() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    }
    std::size_t entre(std::size_t a, std::size_t b) {
        return a + static_cast<std::size_t>(suivant() % (b - a + 1));
    }
};

// The cuts a reader harness reads its stream with besides whole: a byte at a time, and where a
// generator seeded by the input says.
struct Coupes {
    std::vector<std::size_t> octet_par_octet;
    std::vector<std::size_t> hasard;
};

inline Coupes coupes(std::string_view flux) {
    Coupes c;
    for (std::size_t i = 1; i < flux.size(); ++i) {
        c.octet_par_octet.push_back(i);
    }
    Alea alea{empreinte(flux)};
    for (std::size_t i = 1 + alea.entre(0, 96); i < flux.size(); i += 1 + alea.entre(0, 96)) {
        c.hasard.push_back(i);
    }
    return c;
}

// What a reader harness read of a stream: its replies, and whether it ended unreadable, why.
template <typename Reponse> struct Lecture {
    std::vector<Reponse> reponses;
    bool invalide = false;
    std::string erreur;
};

// Feeds `flux` to a new `Lecteur` in the pieces `coupes` says, taking every reply out as soon
// as it is whole (`verifier` sees each); once the stream is unreadable, it must stay so even
// when `encore` (a well-formed reply) follows.
template <typename Lecteur, typename Reponse, typename Verifier>
Lecture<Reponse> lire_par_coupes(std::string_view flux, const std::vector<std::size_t>& coupes,
                                 std::string_view encore, const std::string& vue,
                                 Verifier verifier) {
    Lecteur l;
    Lecture<Reponse> lu;
    std::size_t debut = 0;
    for (std::size_t i = 0; i <= coupes.size() && !lu.invalide; ++i) {
        const std::size_t fin = i < coupes.size() ? coupes[i] : flux.size();
        l.ajouter(flux.substr(debut, fin - debut));
        debut = fin;
        while (true) {
            Reponse r;
            std::string erreur;
            const typename Lecteur::Statut s = l.extraire(r, erreur);
            if (s == Lecteur::Statut::Complete) {
                verifier(r);
                lu.reponses.push_back(std::move(r));
                continue;
            }
            if (s == Lecteur::Statut::Invalide) {
                VERIFIER(!erreur.empty(), "invalide sans raison, " + vue);
                lu.invalide = true;
                lu.erreur = erreur;
                l.ajouter(encore);
                std::string ensuite;
                VERIFIER(l.extraire(r, ensuite) == Lecteur::Statut::Invalide && ensuite == erreur,
                         "lisible à nouveau après «\u00a0" + erreur + "\u00a0», " + vue);
            }
            break;
        }
    }
    return lu;
}

// "3 réponses puis «\u00a0ligne de plus de …\u00a0»": what a reader harness read of a stream.
template <typename Lu> std::string decrire_lecture(const Lu& lu) {
    std::string s = std::to_string(lu.reponses.size()) + " réponses";
    if (lu.invalide) {
        s += " puis «\u00a0" + lu.erreur + "\u00a0»";
    }
    return s;
}

} // namespace fuzz
