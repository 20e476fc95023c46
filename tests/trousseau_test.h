// For the tests run by with_keyring.sh: secret-tool on the program's keys, the private keyring
// daemon made deaf for a while, and (on a display) a person answering its unlock prompt.
#pragma once

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <string.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "outils/glib_ptr.h"
#include "trousseau/trousseau.h"

namespace test {

// What unlocks the keyring of with_keyring.sh (the person's login password, as it were).
constexpr char kMotDePasseTrousseau[] = "mdp-de-test-trousseau";

// Runs `secret-tool OPTIONS... ATTRIBUTES` with `entree` on its standard input; returns its
// standard output (and with `erreurs`, its standard error, where a search lists the items'
// attributes), which may hold a secret: never print it.
inline std::string secret_tool(const std::vector<std::string>& options,
                               const std::vector<std::pair<std::string, std::string>>& attributs,
                               const std::string& entree = {}, bool erreurs = false) {
    std::vector<const char*> argv{"secret-tool"};
    for (const auto& o : options)
        argv.push_back(o.c_str());
    for (const auto& [nom, valeur] : attributs) {
        argv.push_back(nom.c_str());
        argv.push_back(valeur.c_str());
    }
    argv.push_back(nullptr);
    Objet<GSubprocess> p(g_subprocess_newv(
        argv.data(),
        GSubprocessFlags(
            G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
            (erreurs ? G_SUBPROCESS_FLAGS_STDERR_MERGE : G_SUBPROCESS_FLAGS_STDERR_SILENCE)),
        nullptr));
    if (!p)
        return {};
    gchar* sortie = nullptr;
    g_subprocess_communicate_utf8(p.get(), entree.c_str(), nullptr, &sortie, nullptr, nullptr);
    Chaine garde(sortie);
    return sortie ? sortie : "";
}

// The same on the attributes of a relay password.
inline std::string secret_tool(const std::vector<std::string>& options, const trousseau::Cle& cle,
                               const std::string& entree = {}) {
    return secret_tool(options,
                       {{"xdg:schema", "org.clientmail.Relais"},
                        {"hote", cle.hote},
                        {"port", std::to_string(cle.port)},
                        {"utilisateur", cle.utilisateur}},
                       entree);
}

// The password stored under `cle`, as another program sees it ("" when none).
inline std::string dans_le_trousseau(const trousseau::Cle& cle) {
    return secret_tool({"lookup"}, cle);
}

// Stores a password under `cle` as another program would.
inline void mettre_dans_le_trousseau(const trousseau::Cle& cle, const std::string& mot_de_passe) {
    secret_tool({"store", "--label=Relais de test"}, cle, mot_de_passe);
}

// Locks the keyring of with_keyring.sh: the next look-up of one of its passwords prompts.
inline bool verrouiller_trousseau() {
    Objet<GSubprocess> p(g_subprocess_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
        nullptr, "gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
        "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
        "[objectpath '/org/freedesktop/secrets/collection/login']", nullptr));
    return p && g_subprocess_wait_check(p.get(), nullptr, nullptr);
}

// The keyring daemon of with_keyring.sh stops answering for the life of this object.
struct TrousseauMuet {
    pid_t pid = 0;
    TrousseauMuet() {
        const char* p = std::getenv("CLIENTMAIL_TEST_KEYRING_PID");
        pid = p ? pid_t(std::atoi(p)) : 0;
        if (pid > 0)
            kill(pid, SIGSTOP);
    }
    ~TrousseauMuet() {
        if (pid > 0)
            kill(pid, SIGCONT);
    }
    TrousseauMuet(const TrousseauMuet&) = delete;
    TrousseauMuet& operator=(const TrousseauMuet&) = delete;
};

// The keyring's unlock prompt is on the display.
inline bool invite_visible() {
    gint statut = -1;
    const gchar* argv[] = {"xdotool",     "search",       "--onlyvisible",
                           "--classname", "gcr-prompter", nullptr};
    g_spawn_sync(
        nullptr, const_cast<gchar**>(argv), nullptr,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, nullptr, nullptr, &statut, nullptr);
    return g_spawn_check_wait_status(statut, nullptr);
}

// A person at the keyring's unlock prompt: once it shows, reads it for `lecture_s` seconds,
// types the keyring's password at 0.3 s a key, then Return (or, with `refuser`, presses Escape
// to dismiss it). Its folder gets "vu" once the
// prompt shows and "fini" once the keys are typed. The password goes through standard input,
// never the command line.
struct Personne {
    std::string dossier;
    Objet<GSubprocess> processus;

    explicit Personne(double lecture_s, bool refuser = false) {
        Chaine d(g_dir_make_tmp("clientmail-personne-XXXXXX", nullptr));
        dossier = d.get();
        const char* script = "d=$1; i=0\n"
                             "while ! xdotool search --onlyvisible --classname gcr-prompter "
                             ">/dev/null 2>&1; do\n"
                             "  i=$((i+1)); [ $i -gt 400 ] && exit 1; sleep 0.05\n"
                             "done\n"
                             ": >\"$d/vu\"; sleep \"$2\"\n"
                             "if [ \"$3\" = refuser ]; then xdotool key Escape; else\n"
                             "xdotool type --delay 300 --file - && xdotool key Return; fi\n"
                             ": >\"$d/fini\"\n";
        const std::string lecture = std::to_string(lecture_s);
        processus.reset(g_subprocess_new(G_SUBPROCESS_FLAGS_STDIN_PIPE, nullptr, "sh", "-c", script,
                                         "personne", dossier.c_str(), lecture.c_str(),
                                         refuser ? "refuser" : "taper", nullptr));
        if (!processus)
            return;
        // A few bytes: the pipe takes them at once, whatever this process does next.
        GOutputStream* entree = g_subprocess_get_stdin_pipe(processus.get());
        g_output_stream_write_all(entree, test::kMotDePasseTrousseau,
                                  strlen(test::kMotDePasseTrousseau), nullptr, nullptr, nullptr);
        g_output_stream_close(entree, nullptr, nullptr);
    }
    ~Personne() {
        if (processus && !fini())
            g_subprocess_force_exit(processus.get());
        for (const char* f : {"vu", "fini"})
            g_remove((dossier + "/" + f).c_str());
        g_rmdir(dossier.c_str());
    }
    bool a_vu() const { return g_file_test((dossier + "/vu").c_str(), G_FILE_TEST_EXISTS); }
    bool fini() const { return g_file_test((dossier + "/fini").c_str(), G_FILE_TEST_EXISTS); }
};

} // namespace test
