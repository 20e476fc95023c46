// The body of the benchmarks' clients, read from a file as the composer copies the text view:
// into one allocation of its own.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace banc {

// Reads a whole file into `contenu`, as TexteCorps copies the text view's contents: one
// allocation, filled from the page cache a window at a time, so the copy being read never
// counts twice in the peak memory.
inline bool lire_fichier(const char* chemin, std::string& contenu) {
    const int fd = open(chemin, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    const bool lisible = fstat(fd, &st) == 0;
    const std::size_t n = lisible ? static_cast<std::size_t>(st.st_size) : 0;
    void* projection = n == 0 ? nullptr : mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (!lisible || projection == MAP_FAILED) {
        return false;
    }
    const char* octets = static_cast<const char*>(projection);
    constexpr std::size_t fenetre = 1 << 20; // a multiple of the page size
    contenu.clear();
    contenu.reserve(n);
    for (std::size_t i = 0; i < n; i += fenetre) {
        const std::size_t k = std::min(fenetre, n - i);
        contenu.append(octets + i, k);
        munmap(const_cast<char*>(octets + i), k);
    }
    return true;
}

} // namespace banc
