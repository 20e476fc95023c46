// What the message's tests share: the sender and instant of the tests, the relay's capabilities,
// the DATA payload read back as a relay would, headers picked out, GMime's own reading through
// Python.
#pragma once

#include "message/adresse.h"
#include "message/octets.h"
#include "message/quoted_printable.h"
#include "message/redaction.h"
#include "smtp/transparence.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <map>
#include <memory>
#include <iostream>
#include <random>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

using message::Capacites;
using message::Champs;
using message::Encodage;
using message::MessagePret;

// Builds inputs for message composition and takes the result apart on the receiving side.
// composer_ok turns fields and capabilities into a MessagePret whose donnees holds the payload to
// send; recevoir undoes its dot transparency, and lignes_entete, entete and corps_recu can then
// split the text at its CR LFs. LecteurPython works in two stages: ajouter writes the cases to
// disk, then lire runs one script over the folder and returns verdicts keyed by the numbers
// ajouter gave out. The helpers check with gtest macros, so a failure counts against the running
// test.
inline const std::string kExpediteur = "clientmail@exemple.fr";
constexpr std::time_t kInstant = 1700000000; // Tue, 14 Nov 2023 22:13:20 UTC

// GLib's strings come from its own allocator, so unique_ptr must release them with g_free, not
// delete.
struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GChaine = std::unique_ptr<gchar, GFree>;

// n characters of four UTF-8 bytes each, starting at code point `premier`.
inline std::string quatre_octets(int n, gunichar premier) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        char tampon[8];
        // g_unichar_to_utf8 writes no terminator; its returned length bounds the append. That
        // length is 4 only from U+10000 up.
        s.append(tampon, g_unichar_to_utf8(premier + i, tampon));
    }
    return s;
}

// The text with every line end (LF, CR LF, lone CR) as CR LF.
inline std::string en_crlf(const std::string& s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' || s[i] == '\n') {
            // A CR LF pair counts as one line end, so its LF is skipped: "a\rb\r\n\n" gives
            // "a\r\nb\r\n\r\n".
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
                ++i;
            }
            r += "\r\n";
        } else {
            r += s[i];
        }
    }
    return r;
}

// What a relay makes of the DATA payload: lines up to the end-of-data line, the leading dot of
// each other line removed.
struct Recu {
    std::string message;
    bool fin_trouvee = false;
    // Also 0 when no end was found, so it means something only with fin_trouvee.
    std::size_t octets_apres_fin = 0;
    bool fins_de_ligne_nues = false; // a CR or LF that is not part of CR LF
};

inline Recu recevoir(const std::string& donnees) {
    Recu r;
    // Scans the whole payload, including what follows the end-of-data line.
    for (std::size_t i = 0; i < donnees.size(); ++i) {
        const bool cr_seul =
            donnees[i] == '\r' && (i + 1 == donnees.size() || donnees[i + 1] != '\n');
        const bool lf_seul = donnees[i] == '\n' && (i == 0 || donnees[i - 1] != '\r');
        r.fins_de_ligne_nues |= cr_seul || lf_seul;
    }
    std::size_t p = 0;
    for (;;) {
        const std::size_t e = donnees.find("\r\n", p);
        if (e == std::string::npos) {
            // Text after the last CR LF is dropped, and fin_trouvee stays false.
            return r;
        }
        std::string ligne = donnees.substr(p, e - p);
        p = e + 2;
        // Tested before the dot is removed, otherwise a stuffed ".." would pass for the end.
        // "..a\r\n.\r\nxy" gives the message ".a\r\n" and 2 bytes after the end.
        if (ligne == ".") {
            r.fin_trouvee = true;
            r.octets_apres_fin = donnees.size() - p;
            return r;
        }
        if (!ligne.empty() && ligne[0] == '.') {
            ligne.erase(0, 1);
        }
        r.message += ligne + "\r\n";
    }
}

inline std::vector<std::string> lignes_entete(const std::string& message) {
    std::vector<std::string> lignes;
    std::size_t p = 0;
    for (;;) {
        const std::size_t e = message.find("\r\n", p);
        // e == p is the empty line that closes the header. Folded continuation lines come back as
        // separate entries.
        if (e == std::string::npos || e == p) {
            return lignes;
        }
        lignes.push_back(message.substr(p, e - p));
        p = e + 2;
    }
}

inline std::string corps_recu(const std::string& message) {
    const std::size_t fin = message.find("\r\n\r\n");
    return fin == std::string::npos ? std::string() : message.substr(fin + 4);
}

inline std::string entete(const std::string& message, const std::string& nom) {
    for (const std::string& ligne : lignes_entete(message)) {
        // Case-sensitive, first match wins. The value keeps the space after the colon and leaves
        // out continuation lines.
        if (ligne.compare(0, nom.size() + 1, nom + ":") == 0) {
            return ligne.substr(nom.size() + 1);
        }
    }
    return "(absent)";
}

inline MessagePret composer_ok(const Champs& b, const Capacites& caps) {
    MessagePret m;
    // A marker that composer has to clear on success; the check for "" fails if it leaves cause
    // alone.
    std::string cause = "(unchanged)";
    EXPECT_TRUE(message::composer(b, kExpediteur, caps, kInstant, m, cause)) << cause;
    EXPECT_EQ(cause, "");
    m.donnees = smtp::donnees_de(m); // as the conversation sends it
    return m;
}

inline const char* nom_encodage(Encodage e) {
    switch (e) {
    case Encodage::SeptBits:
        return "7bit";
    case Encodage::HuitBits:
        return "8bit";
    case Encodage::QuotedPrintable:
        return "quoted-printable";
    }
    return "?";
}

inline std::string hexa(const std::string& s) {
    static const char chiffres[] = "0123456789abcdef";
    std::string r;
    // unsigned char keeps bytes from 0x80 up from giving a negative index: C3 A9 becomes "c3a9".
    for (unsigned char c : s) {
        r += chiffres[c >> 4];
        r += chiffres[c & 15];
    }
    return r;
}

// A scratch folder of messages read back by Python's e-mail parser, removed afterwards.
class LecteurPython {
  public:
    LecteurPython() {
        GError* erreur = nullptr;
        GChaine dossier(g_dir_make_tmp("test_message-XXXXXX", &erreur));
        EXPECT_TRUE(dossier) << (erreur ? erreur->message : "");
        g_clear_error(&erreur);
        dossier_ = dossier ? dossier.get() : "";
    }
    ~LecteurPython() {
        // g_rmdir removes only an empty folder, so the files go first.
        for (const std::string& f : fichiers_) {
            g_remove(f.c_str());
        }
        g_rmdir(dossier_.c_str());
    }

    // Adds a case; returns its number.
    int ajouter(const std::string& stocke, const Champs& b, Encodage encodage) {
        // Two files per case: with four already written, the next case is number 2.
        const int n = static_cast<int>(fichiers_.size() / 2);
        ecrire(std::to_string(n) + ".eml", stocke);
        // Hex keeps a subject or body with line breaks on one line of the expectation file.
        ecrire(std::to_string(n) + ".attendu",
               "subject " + hexa(b.objet) + "\nbody " + hexa(b.corps) + "\ncte " +
                   nom_encodage(encodage) + "\ntime " + std::to_string(kInstant) + "\n");
        return n;
    }

    // Runs the reader; returns the verdict of each case by number.
    std::map<int, std::string> lire() {
        const std::string script = std::string(TEST_SOURCE_DIR) + "/message/lire_message.py";
        const gchar* argv[] = {SYSTEM_PYTHON, script.c_str(), dossier_.c_str(), nullptr};
        gchar* sortie = nullptr;
        gchar* erreurs = nullptr;
        gint statut = 0;
        GError* erreur = nullptr;
        const gboolean lance =
            g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                         nullptr, &sortie, &erreurs, &statut, &erreur);
        // Takes ownership before the checks; either pointer may be null if the spawn failed.
        GChaine s(sortie), e(erreurs);
        EXPECT_TRUE(lance) << (erreur ? erreur->message : "");
        g_clear_error(&erreur);
        // statut is a wait status, not an exit code; 0 still means a normal exit with code 0.
        EXPECT_EQ(statut, 0) << (e ? e.get() : "");
        std::map<int, std::string> verdicts;
        std::istringstream lignes(s ? s.get() : "");
        std::string ligne;
        while (std::getline(lignes, ligne)) {
            const std::size_t espace = ligne.find(' ');
            // "12 ok" gives verdicts[12] = "ok". A line that doesn't start with a number makes
            // stoi throw, and a repeated number keeps the last verdict.
            verdicts[std::stoi(ligne.substr(0, espace))] = ligne.substr(espace + 1);
        }
        return verdicts;
    }

  private:
    // Returns void because ASSERT_TRUE leaves the function with a bare return; a file that failed
    // to write is not recorded.
    void ecrire(const std::string& nom, const std::string& contenu) {
        const std::string chemin = dossier_ + "/" + nom;
        ASSERT_TRUE(g_file_set_contents(chemin.c_str(), contenu.data(),
                                        static_cast<gssize>(contenu.size()), nullptr));
        fichiers_.push_back(chemin);
    }

    std::string dossier_;
    std::vector<std::string> fichiers_;
};

inline Capacites caps(bool huit_bits, bool smtputf8 = false) {
    Capacites c;
    c.huit_bits = huit_bits;
    c.smtputf8 = smtputf8;
    return c;
}

// 39 + 11 characters make 50.
inline const std::string kDestinataire50 = std::string(39, 'a') + "@exemple.fr";
// Also 50 characters, but 194 bytes: three runs of 64 and two separators.
inline const std::string kDestinataireUtf8 = quatre_octets(16, 0x20000) + "@" +
                                             quatre_octets(16, 0x20100) + "." +
                                             quatre_octets(16, 0x20200);
// 50 characters in 200 bytes.
inline const std::string kObjetUtf8 = quatre_octets(50, 0x1F600);
