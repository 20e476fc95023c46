// Replays a harness without the fuzzing engine: every file named, or found in a folder named,
// is run once, each in its own process with a time limit, so that one failure neither hides
// the others nor hangs the test. The ordinary test run uses it on the saved corpus.
#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

constexpr unsigned kSecondesParEntree = 30;

void ajouter(const std::string& chemin, std::vector<std::string>& fichiers) {
    struct stat st;
    if (::stat(chemin.c_str(), &st) != 0) {
        std::fprintf(stderr, "introuvable : %s\n", chemin.c_str());
        fichiers.push_back(chemin); // counted as a failure below
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        fichiers.push_back(chemin);
        return;
    }
    std::vector<std::string> noms;
    if (DIR* d = ::opendir(chemin.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') {
                noms.emplace_back(e->d_name);
            }
        }
        ::closedir(d);
    }
    std::sort(noms.begin(), noms.end());
    for (const std::string& nom : noms) {
        fichiers.push_back(chemin + "/" + nom);
    }
}

// Without the sanitizers, a crash at least shows where it happened.
void montrer_pile(int signal) {
    void* adresses[64];
    const int n = ::backtrace(adresses, 64);
    ::backtrace_symbols_fd(adresses, n, 2);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Empty when the input ran through; otherwise what stopped it.
std::string rejouer(const std::string& chemin) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(kSecondesParEntree);
        for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
            ::signal(s, montrer_pile);
        }
        std::ifstream in(chemin, std::ios::binary);
        if (!in) {
            ::_exit(3);
        }
        const std::vector<char> octets{std::istreambuf_iterator<char>(in), {}};
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(octets.data()), octets.size());
        ::_exit(0);
    }
    int statut = 0;
    if (pid < 0 || ::waitpid(pid, &statut, 0) != pid) {
        return "fork";
    }
    if (WIFEXITED(statut) && WEXITSTATUS(statut) == 0) {
        return {};
    }
    if (WIFSIGNALED(statut)) {
        return WTERMSIG(statut) == SIGALRM ? "plus de " + std::to_string(kSecondesParEntree) + " s"
                                           : std::string("signal ") + strsignal(WTERMSIG(statut));
    }
    return "code " + std::to_string(WEXITSTATUS(statut));
}

} // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    std::vector<std::string> fichiers;
    for (int i = 1; i < argc; ++i) {
        ajouter(argv[i], fichiers);
    }
    int echecs = 0;
    for (const std::string& f : fichiers) {
        const std::string raison = rejouer(f);
        if (!raison.empty()) {
            ++echecs;
            std::printf("ÉCHEC %s (%s)\n", f.c_str(), raison.c_str());
        }
    }
    std::printf("%zu entrées rejouées, %d en échec\n", fichiers.size(), echecs);
    return fichiers.empty() || echecs != 0 ? 1 : 0;
}
