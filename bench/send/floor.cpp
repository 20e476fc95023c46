// The floor of the sending benchmark: what a sender cannot go below on this machine. It writes
// a complete SMTP session prepared beforehand (commands and DATA payload, exactly the bytes a
// client would send) with plain blocking sockets, reading each reply only far enough to know
// it is complete.
//
// Usage: bench_send_floor PORT SESSION
// SESSION holds "EHLO …\r\nMAIL …\r\nRCPT …\r\nDATA\r\n", the payload ending ".\r\n", then
// "QUIT\r\n". Exits 0 when every reply was positive.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int prise = -1;
char reponse[4096];

bool ecrire(const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t e = send(prise, p, n, MSG_NOSIGNAL);
        if (e <= 0) {
            return false;
        }
        p += e;
        n -= static_cast<std::size_t>(e);
    }
    return true;
}

// Reads until the last line received is a final reply line ("250 …\r\n"); true when its code
// is not an error.
bool lire_reponse() {
    std::size_t n = 0;
    for (;;) {
        const ssize_t r = recv(prise, reponse + n, sizeof reponse - n, 0);
        if (r <= 0) {
            return false;
        }
        n += static_cast<std::size_t>(r);
        if (n >= 2 && reponse[n - 2] == '\r' && reponse[n - 1] == '\n') {
            std::size_t debut = n - 2;
            while (debut > 0 && reponse[debut - 1] != '\n') {
                --debut;
            }
            if (n - debut >= 6 && reponse[debut + 3] == ' ') {
                return reponse[debut] == '2' || reponse[debut] == '3';
            }
        }
        if (n == sizeof reponse) {
            n = 0; // a long multi-line reply: only its end matters
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT SESSION\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[2], O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 6) {
        std::perror(argv[2]);
        return 2;
    }
    const std::size_t taille = static_cast<std::size_t>(st.st_size);
    const char* session =
        static_cast<const char*>(mmap(nullptr, taille, PROT_READ, MAP_PRIVATE, fd, 0));
    if (session == MAP_FAILED) {
        std::perror("mmap");
        return 2;
    }

    prise = socket(AF_INET, SOCK_STREAM, 0);
    const int un = 1;
    setsockopt(prise, IPPROTO_TCP, TCP_NODELAY, &un, sizeof un);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(prise, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 ||
        !lire_reponse()) {
        return 1;
    }
    // The four command lines, one reply each.
    const char* p = session;
    for (int i = 0; i < 4; ++i) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', taille - (p - session)));
        if (lf == nullptr || !ecrire(p, static_cast<std::size_t>(lf + 1 - p)) || !lire_reponse()) {
            return 1;
        }
        p = lf + 1;
    }
    const char* quit = session + taille - 6;
    if (!ecrire(p, static_cast<std::size_t>(quit - p)) || !lire_reponse() || !ecrire(quit, 6) ||
        !lire_reponse()) {
        return 1;
    }
    close(prise);
    return 0;
}
