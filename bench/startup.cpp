// Start-up benchmark: time from exec to the first top-level window being mapped, and resident
// memory one second later, for each program given, alternating runs; prints medians.
// Usage: bench_startup RUNS "PROGRAM [ARG...]"... (on a display without a window manager)
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Monotonic time, so a clock adjustment during a run cannot distort the differences taken from it.
double maintenant_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Resident memory from the VmRSS line of /proc, or -1 when that line can't be found, as once the
// process has exited.
long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string ligne;
    while (std::getline(status, ligne))
        if (ligne.rfind("VmRSS:", 0) == 0)
            return std::strtol(ligne.c_str() + 6, nullptr, 10);
    return -1;
}

struct Mesure {
    double ms;
    long kib;
};

bool mesurer(Display* dpy, const char* programme, Mesure& m) {
    // Drain anything left over from the previous run.
    while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
    }
    // Taken before fork, so the measured time includes creating the process as well as exec.
    const double debut = maintenant_ms();
    pid_t pid = fork();
    if (pid == 0) {
        // "PROGRAM ARG..." separated by spaces.
        std::vector<std::string> mots;
        std::istringstream ligne(programme);
        for (std::string mot; ligne >> mot;)
            mots.push_back(mot);
        std::vector<char*> argv;
        // Pointers are taken only once mots is complete: a later push_back could move the strings
        // and leave them dangling.
        for (std::string& mot : mots)
            argv.push_back(mot.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv fails; _exit skips the exit handlers and stdio buffers inherited
        // from the parent.
        _exit(127);
    }
    bool vu = false;
    while (!vu && maintenant_ms() - debut < 10000) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        // Override-redirect windows, such as menus and tooltips, don't count as the program's
        // first window.
        if (ev.type == MapNotify && !ev.xmap.override_redirect)
            vu = true;
    }
    // Stopped before the one-second sleep, which therefore stays out of the start-up time.
    m.ms = maintenant_ms() - debut;
    usleep(1000000);
    m.kib = rss_kib(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return vu;
}

double mediane(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // With an even count this is the upper middle value: of 4 sorted values, v[2], the third.
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RUNS PROGRAM...\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return 2;
    // mesurer depends on this selection to receive MapNotify for the root's children; XSync makes
    // sure the server has it before any program starts.
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);

    const int n = argc - 2;
    std::vector<std::vector<double>> temps(n), memoire(n);
    // Two programs run as A B A B, so slow drift in the machine's state affects both alike.
    for (int r = 0; r < runs; ++r)
        for (int p = 0; p < n; ++p) {
            Mesure m{};
            if (!mesurer(dpy, argv[2 + p], m)) {
                std::fprintf(stderr, "%s: no window mapped\n", argv[2 + p]);
                return 1;
            }
            temps[p].push_back(m.ms);
            memoire[p].push_back(double(m.kib));
        }
    for (int p = 0; p < n; ++p)
        std::printf("%-58s median start-up %7.1f ms   median RSS %8.0f KiB   (%d runs)\n",
                    argv[2 + p], mediane(temps[p]), mediane(memoire[p]), runs);
    return 0;
}
