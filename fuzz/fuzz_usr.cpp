// The usr.txt loader on any file content: it echoes the first line's bytes exactly as read (at
// most 127, the LF included when it fits) and loads that line without its line end, without a
// leading byte-order mark and with every byte that is not UTF-8 dropped. Only a line taken
// whole, as read, within the field's 50 characters, is ever the sender; every other one that is
// not empty carries a reason.
//
// An input is the content of usr.txt.
#include <fcntl.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "adaptateurs.h"
#include "outils/glib_ptr.h"
#include "verifier.h"

namespace {

std::string dossier;

std::string chemin() {
    return dossier + "/usr.txt";
}

// Runs the load with file descriptor 1 sent to a scratch file; returns what reached it.
reglages::Lecture charger(std::string& echo) {
    std::fflush(stdout);
    const std::string nom = dossier + "/sortie";
    const int capture = ::open(nom.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int sauve = ::dup(1);
    if (capture < 0 || sauve < 0 || ::dup2(capture, 1) < 0) {
        std::abort();
    }
    reglages::Lecture l = adapte::lire_usr(chemin());
    std::fflush(stdout);
    ::dup2(sauve, 1);
    ::close(sauve);
    echo.clear();
    char tampon[512];
    ssize_t n;
    ::lseek(capture, 0, SEEK_SET);
    while ((n = ::read(capture, tampon, sizeof tampon)) > 0) {
        echo.append(tampon, static_cast<std::size_t>(n));
    }
    ::close(capture);
    return l;
}

// The same rule written another way: each valid character kept, each other byte dropped.
std::string utf8_garde(const std::string& s) {
    std::string r;
    const char* p = s.data();
    const char* const fin = s.data() + s.size();
    while (p < fin) {
        const gunichar u = g_utf8_get_char_validated(p, fin - p);
        if (*p == '\0' || u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2)) {
            ++p;
            continue;
        }
        const char* apres = g_utf8_next_char(p);
        r.append(p, apres);
        p = apres;
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Chaine d(g_dir_make_tmp("fuzz-usr-XXXXXX", nullptr));
    if (!d) {
        std::abort();
    }
    dossier = d.get();
    std::atexit([] {
        g_remove((dossier + "/usr.txt").c_str());
        g_remove((dossier + "/sortie").c_str());
        g_rmdir(dossier.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string contenu(reinterpret_cast<const char*>(donnees), taille);
    const std::string vue = "entrée " + fuzz::echappe(contenu);
    if (!g_file_set_contents(chemin().c_str(), contenu.data(), static_cast<gssize>(taille),
                             nullptr)) {
        std::abort();
    }

    std::string echo;
    const reglages::Lecture l = charger(echo);

    const std::size_t lf = contenu.find('\n');
    const std::string brut =
        contenu.substr(0, std::min<std::size_t>(127, lf == std::string::npos ? taille : lf + 1));
    VERIFIER(l.brut == brut,
             "lu " + fuzz::echappe(l.brut) + " au lieu de " + fuzz::echappe(brut) + ", " + vue);
    VERIFIER(echo == brut, "écho " + fuzz::echappe(echo) + ", " + vue);
    std::string ligne = brut.substr(0, brut.find_first_of("\r\n"));
    if (ligne.rfind("\xEF\xBB\xBF", 0) == 0)
        ligne.erase(0, 3);
    const std::string adresse = utf8_garde(ligne);
    VERIFIER(l.adresse == adresse, "adresse " + fuzz::echappe(l.adresse) + " au lieu de " +
                                       fuzz::echappe(adresse) + ", " + vue);
    // Cut: no line end in the 127 bytes read, and the line goes on past them.
    const bool coupee = brut.find_first_of("\r\n") == std::string::npos && taille > 127 &&
                        contenu[127] != '\n' && contenu[127] != '\r';
    const bool entiere = adresse == ligne && !coupee &&
                         g_utf8_strlen(ligne.data(), static_cast<gssize>(ligne.size())) <= 50;
    VERIFIER(l.alteree == !entiere,
             std::string("ligne ") + (entiere ? "entière" : "altérée") + " mal vue, " + vue);
    VERIFIER(l.expediteur.empty() || (entiere && l.expediteur == ligne),
             "expéditeur " + fuzz::echappe(l.expediteur) + ", " + vue);
    VERIFIER(ligne.empty() || l.expediteur.empty() != l.raison.empty(),
             "raison " + fuzz::echappe(l.raison) + ", " + vue);

    std::string encore;
    const reglages::Lecture deuxieme = charger(encore);
    VERIFIER(deuxieme.adresse == l.adresse && deuxieme.brut == l.brut && encore == echo,
             "une deuxième lecture diffère, " + vue);
    return 0;
}
