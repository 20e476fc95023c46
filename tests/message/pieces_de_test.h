// What the tests of attached files share: files written to a scratch folder and attached as
// "Joindre un fichier…" does, and a stored message read back by Python's email package
// (tests/message/lire_pieces.py), each part's decoded bytes held against the file's.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../dossier_essai.h"
#include "message/pieces_jointes.h"
#include "outils/glib_ptr.h"

// A file of the tests: its name, its bytes and the type GIO gives it.
struct FichierEssai {
    std::string nom;
    std::string contenu;
    const char* type;
};

inline std::string sha256(const std::string& octets) {
    Chaine c(g_compute_checksum_for_data(
        G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(octets.data()), octets.size()));
    return c.get();
}

inline std::string en_hex(const std::string& texte) {
    std::string hex;
    for (const unsigned char c : texte) {
        static const char chiffres[] = "0123456789abcdef";
        hex += chiffres[c >> 4];
        hex += chiffres[c & 15];
    }
    return hex;
}

// `octets` bytes of noise, the same for a given seed.
inline std::string octets_aleatoires(std::size_t octets, unsigned graine) {
    std::string binaire(octets, '\0');
    std::mt19937 alea(graine);
    for (char& c : binaire) {
        c = static_cast<char>(alea() & 0xff);
    }
    return binaire;
}

// Runs a program to its end; its standard output then its standard error.
inline std::string lancer_programme(const std::vector<std::string>& arguments, int& statut) {
    std::vector<gchar*> argv;
    for (const std::string& a : arguments) {
        argv.push_back(const_cast<gchar*>(a.c_str()));
    }
    argv.push_back(nullptr);
    gchar* sortie = nullptr;
    gchar* erreurs = nullptr;
    GError* e = nullptr;
    const gboolean lance = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                        nullptr, &sortie, &erreurs, &statut, &e);
    Erreur erreur(e);
    Chaine garde_sortie(sortie), garde_erreurs(erreurs);
    EXPECT_TRUE(lance) << (erreur ? erreur->message : "");
    return std::string(sortie ? sortie : "") + (erreurs && *erreurs ? erreurs : "");
}

// The files written to `dossier` and looked at as the composer does when they are chosen.
inline std::vector<message::PieceJointe>
joindre_fichiers(const Dossier& dossier, const std::vector<FichierEssai>& fichiers) {
    std::vector<message::PieceJointe> pieces;
    for (const FichierEssai& f : fichiers) {
        message::PieceJointe p;
        std::string refus;
        EXPECT_TRUE(message::examiner_piece(dossier.ecrire(f.nom, f.contenu), p, refus)) << refus;
        EXPECT_EQ(p.type, f.type) << f.nom;
        pieces.push_back(p);
    }
    return pieces;
}

// What lire_pieces.py says of a message whose text part is `texte` (decoded, with its transfer
// encoding `cte`) and whose attachments are `fichiers`, in order.
inline std::string pieces_attendues(const std::string& cte, const std::string& texte,
                                    const std::vector<FichierEssai>& fichiers) {
    std::string attendu =
        "defauts 0\ntype multipart/mixed\ntexte text/plain " + cte + " " + en_hex(texte) + "\n";
    for (const FichierEssai& f : fichiers) {
        attendu +=
            "piece " + en_hex(f.nom) + " " + f.type + " attachment " + sha256(f.contenu) + "\n";
    }
    return attendu;
}

// The stored message `eml` read by Python's email package, as pieces_attendues writes it.
inline std::string lire_pieces(const std::string& eml) {
    int statut = 0;
    const std::string lu =
        lancer_programme({SYSTEM_PYTHON, TEST_SOURCE_DIR "/message/lire_pieces.py", eml}, statut);
    EXPECT_EQ(statut, 0) << lu;
    return lu;
}
