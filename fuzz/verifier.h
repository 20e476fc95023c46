// What the harnesses share: an invariant check that stops the run with the failing input's
// story, under libFuzzer (which then saves the input) as in the replay.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

[[noreturn]] inline void echec(const char* fichier, int ligne, const char* condition,
                               const std::string& detail) {
    std::fprintf(stderr, "%s:%d: invariant violé : %s\n  %s\n", fichier, ligne, condition,
                 detail.c_str());
    std::fflush(stderr);
    std::abort();
}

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

} // namespace fuzz

#define VERIFIER(condition, detail)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            ::fuzz::echec(__FILE__, __LINE__, #condition, (detail));                               \
        }                                                                                          \
    } while (0)
