// The sending benchmark: whole-process time to hand a 1 KiB and a 10 MiB message to a
// loopback sink, for clientmail's own sending (bench_send_client), msmtp, swaks and the floor
// (bench_send_floor, prepared bytes on a plain socket), runs alternated; then clientmail's
// peak memory and the largest main-loop gaps against a fast and a slow sink, 8bit and
// quoted-printable. Prints one table.
//
// Usage: bench_send [--tours N] [--tours-boucle N] [--sans-msmtp] [--sans-swaks]
//        bench_send --preparer DOSSIER   (only writes the bodies, messages and sessions there)
// The other bench_send_* programs are looked for beside this one.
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
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corpus.h"
#include "message/redaction.h"
#include "smtp/transparence.h"

extern char** environ;

namespace {

constexpr std::size_t kPetit = 1024;
constexpr std::size_t kGrand = 10 * 1024 * 1024;
const std::string kExpediteur = "banc@exemple.fr";
const std::string kDestinataire = "destinataire@exemple.fr";
const std::string kObjet = "Essai de débit";

// Goals.
constexpr double kBut1KioMs = 10.0;
constexpr double kButPlancher = 7.0;
constexpr double kButPlancherQP = 15.0;
constexpr double kButMemoire = 1.3;
constexpr double kButEcartMs = 20.0;

double maintenant_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double mediane(std::vector<double> v) {
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool ecrire_fichier(const std::string& chemin, const std::string& contenu) {
    std::ofstream f(chemin, std::ios::binary);
    f.write(contenu.data(), static_cast<std::streamsize>(contenu.size()));
    return static_cast<bool>(f);
}

std::string lire_fichier(const std::string& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string dossier_de(const std::string& chemin) {
    const std::size_t barre = chemin.rfind('/');
    return barre == std::string::npos ? "." : chemin.substr(0, barre);
}

std::string programme_de_ce_dossier(const char* nom) {
    char tampon[4096];
    const ssize_t n = readlink("/proc/self/exe", tampon, sizeof tampon - 1);
    const std::string moi = n > 0 ? std::string(tampon, static_cast<std::size_t>(n)) : ".";
    return dossier_de(moi) + "/" + nom;
}

struct Execution {
    int statut = -1;
    double ms = 0;
};

// Runs a program to its end: stdin from `entree` (or /dev/null), stdout to `sortie`, stderr to
// `erreurs`; the environment gets `env` on top. The time is from spawning to reaping.
Execution executer(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& entree, const std::string& sortie,
                   const std::string& erreurs) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> environnement = env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string var = *e;
        const std::string nom = var.substr(0, var.find('='));
        bool remplace = false;
        for (const std::string& v : env) {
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
    posix_spawn_file_actions_addopen(&actions, 0, entree.empty() ? "/dev/null" : entree.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, sortie.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, erreurs.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    Execution x;
    const double debut = maintenant_ms();
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return x;
    }
    int statut = 0;
    waitpid(pid, &statut, 0);
    x.ms = maintenant_ms() - debut;
    posix_spawn_file_actions_destroy(&actions);
    x.statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
    return x;
}

// A file mapped and locked in memory for as long as this lives.
struct Projection {
    void* adresse = MAP_FAILED;
    std::size_t taille = 0;
    bool epinglee = false;

    explicit Projection(const std::string& chemin) {
        const int fd = open(chemin.c_str(), O_RDONLY);
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size > 0) {
            taille = static_cast<std::size_t>(st.st_size);
            adresse = mmap(nullptr, taille, PROT_READ, MAP_SHARED, fd, 0);
            epinglee = adresse != MAP_FAILED && mlock(adresse, taille) == 0;
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    Projection(Projection&& autre) noexcept
        : adresse(autre.adresse), taille(autre.taille), epinglee(autre.epinglee) {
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

    bool lancer(const std::string& programme, const std::vector<std::string>& options,
                const std::string& chemin_journal) {
        journal = chemin_journal;
        std::vector<std::string> argv = {programme, "--journal", journal};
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
        close(tube[1]);
        if (r != 0) {
            close(tube[0]);
            return false;
        }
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
        return std::sscanf(ligne, "port %d", &port) == 1;
    }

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
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

enum class Concurrent { Clientmail, ClientmailQP, Msmtp, Swaks, Plancher };

const char* nom(Concurrent c) {
    switch (c) {
    case Concurrent::Clientmail:
        return "clientmail";
    case Concurrent::ClientmailQP:
        return "clientmail, relay without 8BITMIME (QP)";
    case Concurrent::Msmtp:
        return "msmtp";
    case Concurrent::Swaks:
        return "swaks";
    case Concurrent::Plancher:
        return "floor (prepared bytes, plain socket)";
    }
    return "?";
}

// "clé=valeur clé=valeur" as written by bench_send_client.
std::map<std::string, std::string> lire_rapport(const std::string& chemin) {
    std::map<std::string, std::string> champs;
    std::istringstream mots(lire_fichier(chemin));
    std::string mot;
    while (mots >> mot) {
        const std::size_t egal = mot.find('=');
        if (egal != std::string::npos) {
            champs[mot.substr(0, egal)] = mot.substr(egal + 1);
        }
    }
    return champs;
}

long champ_long(const std::map<std::string, std::string>& champs, const char* cle) {
    const auto it = champs.find(cle);
    return it == champs.end() ? -1 : std::atol(it->second.c_str());
}

// The message as a mail program reads it on its standard input: headers, empty line, body,
// line feeds only.
std::string message_rfc5322(const std::string& corps) {
    return "To: <" + kDestinataire + ">\nFrom: <" + kExpediteur + ">\nSubject: " + kObjet +
           "\nDate: " + message::date_rfc5322(std::time(nullptr)) +
           "\nMessage-ID: <banc.1@exemple.fr>\nMIME-Version: 1.0\n"
           "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n" +
           corps;
}

// The complete session a client writes to a relay offering 8BITMIME and SIZE ("" if the
// message cannot be built, which the inputs do not allow).
std::string session_preparee(const std::string& corps) {
    message::Capacites caps;
    caps.huit_bits = true;
    message::MessagePret m;
    std::string cause;
    if (!message::composer({kDestinataire, kObjet, corps}, kExpediteur, caps, std::time(nullptr), m,
                           cause)) {
        std::fprintf(stderr, "bench_send: %s\n", cause.c_str());
        return std::string();
    }
    // The data as the conversation sends them: CR LF line ends, leading dots doubled, ".".
    const std::string donnees = smtp::donnees_de(m);
    return "EHLO [127.0.0.1]\r\nMAIL FROM:<" + kExpediteur +
           "> BODY=8BITMIME SIZE=" + std::to_string(donnees.size()) + "\r\nRCPT TO:<" +
           kDestinataire + ">\r\nDATA\r\n" + donnees + "QUIT\r\n";
}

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

std::string fois(double x) {
    char t[32];
    std::snprintf(t, sizeof t, x >= 100 ? "%.0f×" : x >= 10 ? "%.1f×" : "%.2f×", x);
    return t;
}

std::string ms(double x) {
    if (x < 0) {
        return "-";
    }
    char t[32];
    std::snprintf(t, sizeof t, x >= 100 ? "%.0f" : "%.1f", x);
    return t;
}

// `texte` padded to `largeur` columns (characters, not bytes: "×" and "÷" are two bytes).
std::string cadrer(const std::string& texte, std::size_t largeur, bool a_droite = true) {
    const std::size_t colonnes = static_cast<std::size_t>(g_utf8_strlen(texte.c_str(), -1));
    const std::string marge(colonnes < largeur ? largeur - colonnes : 0, ' ');
    return a_droite ? marge + texte : texte + marge;
}

} // namespace

int main(int argc, char** argv) {
    int tours = 11;
    int tours_boucle = 3;
    bool avec_msmtp = true, avec_swaks = true;
    std::string seulement_preparer; // writes the inputs there and stops
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--tours" && i + 1 < argc) {
            tours = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--tours-boucle" && i + 1 < argc) {
            tours_boucle = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--sans-msmtp") {
            avec_msmtp = false;
        } else if (a == "--sans-swaks") {
            avec_swaks = false;
        } else if (a == "--preparer" && i + 1 < argc) {
            seulement_preparer = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--tours N] [--tours-boucle N] [--sans-msmtp] "
                         "[--sans-swaks] | --preparer DOSSIER\n",
                         argv[0]);
            return 2;
        }
    }
    const std::string client = programme_de_ce_dossier("bench_send_client");
    const std::string plancher = programme_de_ce_dossier("bench_send_floor");
    const std::string puits = programme_de_ce_dossier("bench_send_sink");

    Dossier travail;
    if (!seulement_preparer.empty()) {
        g_mkdir_with_parents(seulement_preparer.c_str(), 0755);
    } else {
        std::string modele = std::string(g_get_tmp_dir()) + "/bench_send-XXXXXX";
        if (mkdtemp(&modele[0]) == nullptr) {
            std::perror("mkdtemp");
            return 2;
        }
        travail.chemin = modele;
    }
    const std::string& t = seulement_preparer.empty() ? travail.chemin : seulement_preparer;

    // Inputs, written once.
    const std::size_t tailles[2] = {kPetit, kGrand};
    const char* noms_tailles[2] = {"1k", "10m"};
    for (int k = 0; k < 2; ++k) {
        const std::string corps = banc::corps_francais(tailles[k]);
        const std::string n = noms_tailles[k];
        const std::string session = session_preparee(corps);
        if (session.empty()) {
            return 2;
        }
        if (!ecrire_fichier(t + "/corps-" + n + ".txt", corps) ||
            !ecrire_fichier(t + "/message-" + n + ".eml", message_rfc5322(corps)) ||
            !ecrire_fichier(t + "/session-" + n + ".smtp", session)) {
            std::fprintf(stderr, "bench_send: cannot write in %s\n", t.c_str());
            return 2;
        }
    }

    if (!seulement_preparer.empty()) {
        return 0;
    }

    // The inputs stay in the page cache for the whole run: the machine may otherwise drop pages
    // it finds cold between two runs, and a contestant would then be timed reading the disk.
    std::vector<Projection> epingles;
    bool tout_epingle = true;
    for (const char* n : noms_tailles) {
        for (const std::string& f : {t + "/corps-" + n + ".txt", t + "/message-" + n + ".eml",
                                     t + "/session-" + n + ".smtp"}) {
            epingles.emplace_back(f);
            tout_epingle = tout_epingle && epingles.back().epinglee;
        }
    }
    if (!tout_epingle) {
        std::fprintf(stderr, "bench_send: could not lock the inputs in memory (mlock); times may "
                             "include reading them from disk\n");
    }

    Puits rapide, rapide_qp, lent, lent_qp;
    const std::vector<std::string> options_lent = {"--delai", "50-200", "--lecture-lente",
                                                   "65536/5"};
    std::vector<std::string> options_lent_qp = options_lent;
    options_lent_qp.push_back("--sans-8bitmime");
    if (!rapide.lancer(puits, {}, t + "/journal-rapide") ||
        !rapide_qp.lancer(puits, {"--sans-8bitmime"}, t + "/journal-rapide-qp") ||
        !lent.lancer(puits, options_lent, t + "/journal-lent") ||
        !lent_qp.lancer(puits, options_lent_qp, t + "/journal-lent-qp")) {
        std::fprintf(stderr, "bench_send: cannot start %s\n", puits.c_str());
        return 2;
    }

    bool echec = false; // a contestant failed: the run stops (and the sinks with it)
    auto lancer = [&](Concurrent c, int k, const Puits& p, bool boucle,
                      Execution& x) -> std::map<std::string, std::string> {
        const std::string n = noms_tailles[k];
        const std::string port = std::to_string(p.port);
        const std::string rapport = t + "/rapport";
        const std::string erreurs = t + "/erreurs";
        std::vector<std::string> commande, env;
        std::string entree;
        switch (c) {
        case Concurrent::Clientmail:
        case Concurrent::ClientmailQP:
            commande = {client, "--rapport", rapport};
            if (boucle) {
                commande.push_back("--boucle");
            }
            commande.insert(commande.end(), {t + "/corps-" + n + ".txt", kDestinataire, kObjet});
            env = {"CLIENTMAIL_RELAY=127.0.0.1:" + port, "CLIENTMAIL_SENDER=" + kExpediteur};
            break;
        case Concurrent::Msmtp:
            commande = {"msmtp",          "--file=/dev/null",      "--host=127.0.0.1",
                        "--port=" + port, "--domain=127.0.0.1",    "--auth=off",
                        "--tls=off",      "--from=" + kExpediteur, kDestinataire};
            entree = t + "/message-" + n + ".eml";
            break;
        case Concurrent::Swaks:
            commande = {"swaks",           "--server",    "127.0.0.1:" + port,
                        "--helo",          "[127.0.0.1]", "--from",
                        kExpediteur,       "--to",        kDestinataire,
                        "--suppress-data", "--data",      "@" + t + "/message-" + n + ".eml"};
            break;
        case Concurrent::Plancher:
            commande = {plancher, port, t + "/session-" + n + ".smtp"};
            break;
        }
        const std::size_t avant = p.messages();
        std::remove(rapport.c_str());
        x = executer(commande, env, entree, "/dev/null", erreurs);
        if (x.statut != 0 || p.messages() != avant + 1) {
            std::fprintf(stderr, "bench_send: %s (%s) failed, status %d:\n%s\n", nom(c),
                         noms_tailles[k], x.statut, lire_fichier(erreurs).c_str());
            echec = true;
        }
        return c == Concurrent::Clientmail || c == Concurrent::ClientmailQP
                   ? lire_rapport(rapport)
                   : std::map<std::string, std::string>();
    };

    // --- whole-process times, alternated ---
    std::vector<Concurrent> concurrents = {Concurrent::Clientmail, Concurrent::ClientmailQP};
    if (avec_msmtp) {
        concurrents.push_back(Concurrent::Msmtp);
    }
    if (avec_swaks) {
        concurrents.push_back(Concurrent::Swaks);
    }
    concurrents.push_back(Concurrent::Plancher);
    std::map<Concurrent, std::vector<double>> temps[2];
    // 10 MiB, in KiB: resident before the body was read, and peak.
    std::vector<double> repos_8bit, pic_8bit, repos_qp, pic_qp;
    std::fprintf(stderr, "bench_send: %d alternated rounds", tours);
    for (int r = 0; r < tours; ++r) {
        for (int k = 0; k < 2; ++k) {
            for (std::size_t j = 0; j < concurrents.size(); ++j) {
                // A different order each round: no contestant always runs right after another.
                const Concurrent c = concurrents[(j + r) % concurrents.size()];
                Execution x;
                const auto rapport =
                    lancer(c, k, c == Concurrent::ClientmailQP ? rapide_qp : rapide, false, x);
                if (echec) {
                    return 1;
                }
                temps[k][c].push_back(x.ms);
                if (k == 1 && !rapport.empty()) {
                    const bool qp = c == Concurrent::ClientmailQP;
                    (qp ? repos_qp : repos_8bit)
                        .push_back(static_cast<double>(champ_long(rapport, "rss_repos_kib")));
                    (qp ? pic_qp : pic_8bit)
                        .push_back(static_cast<double>(champ_long(rapport, "vmhwm_kib")));
                }
            }
        }
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");

    // --- main-loop gaps ---
    struct Scenario {
        const char* nom;
        const Puits* puits;
        int k;
        double pire_evenements_ms = 0, pire_dessin_ms = 0;
    };
    std::vector<Scenario> scenarios = {
        {"fast sink, 10 MiB, 8bit", &rapide, 1},
        {"fast sink, 10 MiB, quoted-printable", &rapide_qp, 1},
        {"slow sink, 1 KiB, 8bit", &lent, 0},
        {"slow sink, 10 MiB, 8bit", &lent, 1},
        {"slow sink, 10 MiB, quoted-printable", &lent_qp, 1},
    };
    std::fprintf(stderr, "bench_send: main-loop gaps, %d runs per case", tours_boucle);
    for (int r = 0; r < tours_boucle; ++r) {
        for (Scenario& s : scenarios) {
            Execution x;
            const auto rapport =
                lancer(s.puits == &rapide_qp || s.puits == &lent_qp ? Concurrent::ClientmailQP
                                                                    : Concurrent::Clientmail,
                       s.k, *s.puits, true, x);
            if (echec) {
                return 1;
            }
            s.pire_evenements_ms =
                std::max(s.pire_evenements_ms, champ_long(rapport, "ecart_evenements_us") / 1e3);
            s.pire_dessin_ms =
                std::max(s.pire_dessin_ms, champ_long(rapport, "ecart_dessin_us") / 1e3);
            std::fprintf(stderr, ".");
        }
    }
    std::fprintf(stderr, "\n");

    // --- the table ---
    auto med = [&](int k, Concurrent c) {
        const auto it = temps[k].find(c);
        return it == temps[k].end() ? -1.0 : mediane(it->second);
    };
    const double plancher_10m = med(1, Concurrent::Plancher);
    const double msmtp_1k = med(0, Concurrent::Msmtp), msmtp_10m = med(1, Concurrent::Msmtp);
    std::printf("\nSending one message to a loopback sink: median whole-process time of %d "
                "alternated runs, in ms\n\n",
                tours);
    auto ligne = [](const std::string& a, const std::string& b, const std::string& c,
                    const std::string& d, const std::string& e) {
        std::printf("%s %s %s %s %s\n", cadrer(a, 42, false).c_str(), cadrer(b, 8).c_str(),
                    cadrer(c, 8).c_str(), cadrer(d, 10).c_str(), cadrer(e, 20).c_str());
    };
    ligne("contestant", "1 KiB", "10 MiB", "÷ floor", "msmtp ÷ contestant");
    ligne("", "", "", "(10 MiB)", "(1 KiB / 10 MiB)");
    for (Concurrent c : concurrents) {
        const double a = med(0, c), b = med(1, c);
        std::string rapport_msmtp = "-";
        if (avec_msmtp && c != Concurrent::Msmtp) {
            rapport_msmtp = fois(msmtp_1k / a) + " / " + fois(msmtp_10m / b);
        }
        ligne(nom(c), ms(a), ms(b), fois(b / plancher_10m), rapport_msmtp);
    }

    const double corps_kib = kGrand / 1024.0;
    const double dessus_8bit = mediane(pic_8bit) - mediane(repos_8bit);
    const double dessus_qp = mediane(pic_qp) - mediane(repos_qp);
    std::printf("\nclientmail's memory while sending 10 MiB (medians; VmHWM at the end against "
                "VmRSS before the body was read)\n");
    auto memoire = [](const std::string& a, const std::string& b, const std::string& c,
                      const std::string& d, const std::string& e) {
        std::printf("  %s %s %s %s %s\n", cadrer(a, 18, false).c_str(), cadrer(b, 10).c_str(),
                    cadrer(c, 10).c_str(), cadrer(d, 12).c_str(), cadrer(e, 8).c_str());
    };
    auto mio = [](double kib) {
        char texte[32];
        std::snprintf(texte, sizeof texte, "%.1f MiB", kib / 1024);
        return std::string(texte);
    };
    memoire("", "before", "peak", "peak-before", "÷ body");
    memoire("8bit", mio(mediane(repos_8bit)), mio(mediane(pic_8bit)), mio(dessus_8bit),
            fois(dessus_8bit / corps_kib));
    memoire("quoted-printable", mio(mediane(repos_qp)), mio(mediane(pic_qp)), mio(dessus_qp),
            fois(dessus_qp / corps_kib));

    std::printf("\nclientmail's largest gap between main-loop dispatches while sending (worst of "
                "%d runs, 1 ms ticks)\n",
                tours_boucle);
    std::printf("  slow sink: each reply 50-200 ms late, message data read 64 KiB every 5 ms\n");
    std::printf("  %-40s %18s %18s\n", "case", "default priority", "redraw priority");
    double pire = 0;
    for (const Scenario& s : scenarios) {
        std::printf("  %-40s %15.1f ms %15.1f ms\n", s.nom, s.pire_evenements_ms, s.pire_dessin_ms);
        pire = std::max({pire, s.pire_evenements_ms, s.pire_dessin_ms});
    }

    const double nous_1k = med(0, Concurrent::Clientmail);
    const double nous_10m = med(1, Concurrent::Clientmail);
    auto but = [](const char* texte, const std::string& mesure, bool ok) {
        std::printf("  %s %s  %s\n", cadrer(texte, 54, false).c_str(), cadrer(mesure, 14).c_str(),
                    ok ? "ok" : "MISSED");
    };
    std::printf("\nGoals\n");
    but("1 KiB in at most 10 ms", ms(nous_1k) + " ms", nous_1k <= kBut1KioMs);
    but("10 MiB in at most 7× the floor", fois(nous_10m / plancher_10m),
        nous_10m <= kButPlancher * plancher_10m);
    const double qp_10m = med(1, Concurrent::ClientmailQP);
    but("10 MiB quoted-printable in at most 15× the floor", fois(qp_10m / plancher_10m),
        qp_10m <= kButPlancherQP * plancher_10m);
    but("peak memory at most 1.3× the body above idle (8bit, QP)",
        fois(dessus_8bit / corps_kib) + ", " + fois(dessus_qp / corps_kib),
        std::max(dessus_8bit, dessus_qp) <= kButMemoire * corps_kib);
    char pire_texte[32];
    std::snprintf(pire_texte, sizeof pire_texte, "%.1f ms", pire);
    but("largest main-loop gap at most 20 ms", pire_texte, pire <= kButEcartMs);
    return 0;
}
