// For the tests run by with_keyring.sh: secret-tool on the program's keys, and the private
// keyring daemon made deaf for a while.
#pragma once

#include <gio/gio.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "glib_ptr.h"
#include "trousseau.h"

namespace test {

// What unlocks the keyring of with_keyring.sh (the person's login password, as it were).
constexpr char kMotDePasseTrousseau[] = "mdp-de-test-trousseau";

// Runs `secret-tool OPTIONS... ATTRIBUTES-OF-CLE` with `entree` on its standard input; returns
// its standard output, which may hold a secret: never print it.
inline std::string secret_tool(const std::vector<std::string>& options, const trousseau::Cle& cle,
                               const std::string& entree = {}) {
    const std::string port = std::to_string(cle.port);
    std::vector<const char*> argv{"secret-tool"};
    for (const auto& o : options)
        argv.push_back(o.c_str());
    for (const char* a : {"xdg:schema", "org.clientmail.Relais", "hote", cle.hote.c_str(), "port",
                          port.c_str(), "utilisateur", cle.utilisateur.c_str()})
        argv.push_back(a);
    argv.push_back(nullptr);
    Objet<GSubprocess> p(g_subprocess_newv(argv.data(),
                                           GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                            G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                            G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                           nullptr));
    if (!p)
        return {};
    gchar* sortie = nullptr;
    g_subprocess_communicate_utf8(p.get(), entree.c_str(), nullptr, &sortie, nullptr, nullptr);
    Chaine garde(sortie);
    return sortie ? sortie : "";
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

} // namespace test
