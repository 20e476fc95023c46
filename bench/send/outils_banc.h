// What the sending benchmarks' drivers share: running a program and timing it, the inputs
// locked in memory, the sink, the clients' reports, medians and the table's figures.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Runs child programs, measures them and prints the figures in aligned columns. executer times one
// child and leaves its output in files; lire_rapport and champ_long turn such a file into numbers,
// and Ecarts keeps the worst of them for imprimer_ecarts. Puits holds a server child for longer,
// and its journal lets a caller compare the number of messages before and after a run. Projection,
// Puits and Dossier let go of what they hold in their destructors, so the order in which a caller
// declares them sets the order of cleanup.
extern char** environ;

namespace banc {

// The monotonic clock is not moved by changes of the system's date, so the difference of two calls
// is a true duration; a single value means nothing by itself.
inline double maintenant_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Takes its own copy, so sorting leaves the caller's order alone. {3, 1, 2} gives 2 and {4, 1, 3,
// 2} gives 2.5; an empty list gives -1, which ms() prints as "-".
inline double mediane(std::vector<double> v) {
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline bool ecrire_fichier(const std::string& chemin, const std::string& contenu) {
    std::ofstream f(chemin, std::ios::binary);
    f.write(contenu.data(), static_cast<std::streamsize>(contenu.size()));
    return static_cast<bool>(f);
}

// A file that cannot be opened gives "", the same as an empty one.
inline std::string lire_fichier(const std::string& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// "/a/b.txt" gives "/a" and "b.txt" gives "."; "/b" gives "", which still makes a right path once
// "/" and a name are added.
inline std::string dossier_de(const std::string& chemin) {
    const std::size_t barre = chemin.rfind('/');
    return barre == std::string::npos ? "." : chemin.substr(0, barre);
}

inline std::string programme_de_ce_dossier(const char* nom) {
    char tampon[4096];
    // readlink writes no final NUL, so the string is built from the returned length. On failure
    // "." stands in, and the result is "./" plus the name.
    const ssize_t n = readlink("/proc/self/exe", tampon, sizeof tampon - 1);
    const std::string moi = n > 0 ? std::string(tampon, static_cast<std::size_t>(n)) : ".";
    return dossier_de(moi) + "/" + nom;
}

struct Execution {
    // -1 means the program could not be started; otherwise executer stores the exit code, or 128
    // plus the signal's number.
    int statut = -1;
    double ms = 0;
};

// Runs a program to its end: stdin from `entree` (or /dev/null), stdout to `sortie`, stderr to
// `erreurs`; the environment gets `env` on top. The time is from spawning to reaping.
inline Execution executer(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& entree, const std::string& sortie,
                          const std::string& erreurs) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        // These pointers borrow the caller's strings, which must stay unchanged until the spawn.
        // The list needs at least one entry, since args[0] is the program.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> environnement = env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string var = *e;
        const std::string nom = var.substr(0, var.find('='));
        bool remplace = false;
        for (const std::string& v : env) {
            // The "=" is part of the comparison, so that a name is not taken for a longer one:
            // HOME is replaced by "HOME=/x" but not by "HOMEDIR=/x".
            remplace = remplace || v.compare(0, nom.size() + 1, nom + "=") == 0;
        }
        if (!remplace) {
            environnement.push_back(var);
        }
    }
    std::vector<char*> envp;
    for (const std::string& v : environnement) {
        envp.push_back(const_cast<char*>(v.c_str()));
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens these files itself on descriptors 0, 1 and 2, so the parent's own streams
    // are untouched. The two outputs are truncated: each holds the last run's text alone.
    posix_spawn_file_actions_addopen(&actions, 0, entree.empty() ? "/dev/null" : entree.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, sortie.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, erreurs.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    Execution x;
    // Read after the argument lists are built, so that this preparation is not counted.
    const double debut = maintenant_ms();
    pid_t pid = -1;
    // Returns an error number rather than setting errno. A name without a slash is looked up in
    // PATH.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return x;
    }
    int statut = 0;
    waitpid(pid, &statut, 0);
    x.ms = maintenant_ms() - debut;
    posix_spawn_file_actions_destroy(&actions);
    // A child killed by signal 9 gives 137, as in a shell, so a crash is never mistaken for
    // success.
    x.statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
    return x;
}

// A file mapped and locked in memory for as long as this lives.
struct Projection {
    // MAP_FAILED marks "nothing to unmap"; the destructor and the move constructor both rely on
    // it.
    void* adresse = MAP_FAILED;
    std::size_t taille = 0;
    bool epinglee = false;

    explicit Projection(const std::string& chemin) {
        const int fd = open(chemin.c_str(), O_RDONLY);
        struct stat st {};
        // mmap refuses a length of zero, so an empty file stays unmapped and epinglee stays false.
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size > 0) {
            taille = static_cast<std::size_t>(st.st_size);
            adresse = mmap(nullptr, taille, PROT_READ, MAP_SHARED, fd, 0);
            // mlock can fail, for instance on the limit of locked memory, while the mapping itself
            // is good; it is then kept and still unmapped at the end.
            epinglee = adresse != MAP_FAILED && mlock(adresse, taille) == 0;
        }
        if (fd >= 0) {
            // The mapping outlives the descriptor, so it can be closed at once.
            close(fd);
        }
    }
    Projection(Projection&& autre) noexcept
        : adresse(autre.adresse), taille(autre.taille), epinglee(autre.epinglee) {
        // The source must forget the address, or both destructors would unmap it. This matters
        // when a vector of these grows and moves its elements.
        autre.adresse = MAP_FAILED;
    }
    Projection(const Projection&) = delete;
    ~Projection() {
        if (adresse != MAP_FAILED) {
            munmap(adresse, taille);
        }
    }
};

// A sink started for the whole benchmark.
struct Puits {
    pid_t pid = -1;
    int port = 0;
    std::string journal;

    // Starts the program and waits for its "port N" line, which the sink prints once it is
    // listening: after true, clients can connect straight away.
    bool lancer(const std::string& programme, const std::vector<std::string>& options,
                const std::string& chemin_journal) {
        journal = chemin_journal;
        std::vector<std::string> argv = {programme, "--journal", journal};
        // The options go in before the pointers are taken, because a growing vector moves its
        // strings.
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        int tube[2];
        if (pipe(tube) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, tube[1], 1);
        posix_spawn_file_actions_addclose(&actions, tube[0]);
        const int r = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its copy of the writing end; otherwise the read below would never
        // see the end of the stream if the child died without printing.
        close(tube[1]);
        if (r != 0) {
            close(tube[0]);
            return false;
        }
        // Zeroed, and filled with at most 63 characters, so sscanf finds a final NUL.
        char ligne[64] = {};
        std::size_t n = 0;
        while (n < sizeof ligne - 1) {
            const ssize_t e = read(tube[0], ligne + n, 1);
            if (e <= 0 || ligne[n] == '\n') {
                break;
            }
            ++n;
        }
        close(tube[0]);
        // When the line is not as expected the child may still be running; pid is set, so the
        // destructor stops it.
        return std::sscanf(ligne, "port %d", &port) == 1;
    }

    // The sink writes and flushes its journal line before it acknowledges the message, so a client
    // that waited for that reply is already counted here. A missing journal counts as 0.
    std::size_t messages() const {
        std::ifstream f(journal);
        std::string ligne;
        std::size_t n = 0;
        while (std::getline(f, ligne)) {
            ++n;
        }
        return n;
    }

    ~Puits() {
        if (pid > 0) {
            // The sink serves until it is killed; waiting for it afterwards leaves no zombie.
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// "clé=valeur clé=valeur" as written by bench_send_client.
inline std::map<std::string, std::string> lire_rapport(const std::string& chemin) {
    std::map<std::string, std::string> champs;
    std::istringstream mots(lire_fichier(chemin));
    std::string mot;
    while (mots >> mot) {
        const std::size_t egal = mot.find('=');
        if (egal != std::string::npos) {
            // Cut at the first "=", so "a=b=c" gives a the value "b=c". A repeated key keeps its
            // last value, and words without "=" are skipped.
            champs[mot.substr(0, egal)] = mot.substr(egal + 1);
        }
    }
    return champs;
}

// -1 stands for an absent field; text that is not a number reads as 0.
inline long champ_long(const std::map<std::string, std::string>& champs, const char* cle) {
    const auto it = champs.find(cle);
    return it == champs.end() ? -1 : std::atol(it->second.c_str());
}

// Removes the folder and its contents when it goes out of scope. An empty path means that nothing
// is owned and nothing is removed.
struct Dossier {
    std::string chemin;
    ~Dossier() {
        if (!chemin.empty()) {
            const std::string commande = "rm -rf '" + chemin + "'";
            if (std::system(commande.c_str()) != 0) {
                std::fprintf(stderr, "bench_send: could not remove %s\n", chemin.c_str());
            }
        }
    }
};

inline std::string fois(double x) {
    char t[32];
    // Keeps about three significant digits: 3.14159 gives "3.14×", 31.4 gives "31.4×", 314 gives
    // "314×".
    std::snprintf(t, sizeof t, x >= 100 ? "%.0f×" : x >= 10 ? "%.1f×" : "%.2f×", x);
    return t;
}

// 12.34 gives "12.3" and 123.4 gives "123"; a negative value, such as the median of nothing, gives
// "-".
inline std::string ms(double x) {
    if (x < 0) {
        return "-";
    }
    char t[32];
    std::snprintf(t, sizeof t, x >= 100 ? "%.0f" : "%.1f", x);
    return t;
}

// `texte` padded to `largeur` columns (characters, not bytes: "×" and "÷" are two bytes).
inline std::string cadrer(const std::string& texte, std::size_t largeur, bool a_droite = true) {
    const std::size_t colonnes = static_cast<std::size_t>(g_utf8_strlen(texte.c_str(), -1));
    // The test keeps the unsigned subtraction from wrapping; a text wider than the column is left
    // whole. "3.14×" is 5 columns in 6 bytes, so a width of 9 adds 4 spaces.
    const std::string marge(colonnes < largeur ? largeur - colonnes : 0, ' ');
    return a_droite ? marge + texte : texte + marge;
}

// The options every driver takes: the rounds, the gap runs, and a folder where only to write
// the inputs. Reads argv[i] (and its value); false when it is none of them.
struct Options {
    int tours = 11;
    int tours_boucle = 3;
    std::string seulement_preparer;

    // On true, i is left on the value, so the caller's own ++i reaches the next option; on false
    // it has not moved.
    bool lire(int& i, int argc, char** argv) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        if (a == "--tours") {
            // atoi gives 0 for text that is not a number, which becomes one round.
            tours = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--tours-boucle") {
            tours_boucle = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--preparer") {
            seulement_preparer = argv[++i];
        } else {
            return false;
        }
        return true;
    }
};

// The working folder: `preparer` when given (made as needed), else a new one in the temporary
// folder, removed with `travail`. "" when it cannot be made.
inline std::string dossier_de_travail(Dossier& travail, const std::string& preparer,
                                      const char* prefixe) {
    if (!preparer.empty()) {
        g_mkdir_with_parents(preparer.c_str(), 0755);
        // travail stays empty here, so a folder named by the user is not removed at the end.
        return preparer;
    }
    std::string modele = std::string(g_get_tmp_dir()) + "/" + prefixe + "-XXXXXX";
    // mkdtemp replaces the X's in place, which is why modele is a modifiable string.
    if (mkdtemp(&modele[0]) == nullptr) {
        std::perror("mkdtemp");
        return std::string();
    }
    travail.chemin = modele;
    return modele;
}

// Takes KiB: 10752 gives "10.5 MiB".
inline std::string mio(double kib) {
    char texte[32];
    std::snprintf(texte, sizeof texte, "%.1f MiB", kib / 1024);
    return texte;
}

// One line of the goals: what is held, the figure, "ok" or "MISSED".
inline void but(const std::string& texte, const std::string& mesure, bool ok, std::size_t largeur) {
    std::printf("  %s %s  %s\n", cadrer(texte, largeur, false).c_str(), cadrer(mesure, 14).c_str(),
                ok ? "ok" : "MISSED");
}

// The worst main-loop gaps of a case over its runs, from the client's reports.
struct Ecarts {
    // Borrowed text, which must outlive this object.
    const char* nom;
    double pire_evenements_ms = 0, pire_dessin_ms = 0;

    void ajouter(const std::map<std::string, std::string>& rapport) {
        pire_evenements_ms =
            std::max(pire_evenements_ms, champ_long(rapport, "ecart_evenements_us") / 1e3);
        pire_dessin_ms = std::max(pire_dessin_ms, champ_long(rapport, "ecart_dessin_us") / 1e3);
    }
};

// The table of the gaps; returns the worst of all.
inline double imprimer_ecarts(const std::vector<const Ecarts*>& cas, int tours_boucle) {
    std::printf("\nclientmail's largest gap between main-loop dispatches while sending (worst of "
                "%d runs, 1 ms ticks)\n",
                tours_boucle);
    // This text repeats by hand the settings a driver gives its slow sink; change both together.
    std::printf("  slow sink: each reply 50-200 ms late, message data read 64 KiB every 5 ms\n");
    std::printf("  %-40s %18s %18s\n", "case", "default priority", "redraw priority");
    double pire = 0;
    for (const Ecarts* e : cas) {
        // 15 columns plus " ms" make the 18 of the headings.
        std::printf("  %-40s %15.1f ms %15.1f ms\n", e->nom, e->pire_evenements_ms,
                    e->pire_dessin_ms);
        pire = std::max({pire, e->pire_evenements_ms, e->pire_dessin_ms});
    }
    return pire;
}

} // namespace banc
