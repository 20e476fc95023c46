// The floor of the sending benchmark: what a sender cannot go below on this machine. It writes
// a complete SMTP session prepared beforehand (commands and DATA payload, exactly the bytes a
// client would send) with plain blocking sockets, reading each reply only far enough to know
// it is complete.
// Built as bench_send_floor it links libc alone. Built with BENCH_TLS, as bench_tls_floor, it
// takes --starttls: it first says EHLO and STARTTLS, then writes the whole session over TLS
// (GnuTLS, the relay's certificate checked against the authority file CA). Built with
// BENCH_BASE64, as bench_pieces_floor, it also takes a file whose base64 goes at byte OFFSET
// of the session, made as it is written: read a block, encoded by GMime's encoder, its lines
// ended CR LF, written (the raw work of an attachment, nothing else).
//
// Usage: bench_send_floor PORT SESSION
//        bench_tls_floor --starttls CA PORT SESSION
//        bench_pieces_floor PORT SESSION OFFSET FICHIER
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

#if defined(BENCH_BASE64)
#include <gmime/gmime.h>

#include <vector>
#endif

#include "canal.h"

namespace {

Canal canal;
char reponse[4096];

bool ecrire(const char* p, std::size_t n) {
    return canal.ecrire(p, n);
}

// Reads until the last line received is a final reply line ("250 …\r\n"); true when its code
// is not an error.
bool lire_reponse() {
    std::size_t n = 0;
    for (;;) {
        const long r = canal.lire(reponse + n, sizeof reponse - n);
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

#if defined(BENCH_BASE64)
// The file's base64 as a message carries it: GMime's lines, each ended CR LF.
bool ecrire_base64(const char* chemin) {
    const int fd = open(chemin, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    constexpr std::size_t kBloc = std::size_t{57} * 1024; // whole lines of base64
    std::vector<char> entree(kBloc), code, sortie;
    GMimeEncoding codeur;
    g_mime_encoding_init_encode(&codeur, GMIME_CONTENT_ENCODING_BASE64);
    code.resize(g_mime_encoding_outlen(&codeur, kBloc));
    sortie.resize(code.size() * 2);
    for (;;) {
        const ssize_t n = read(fd, entree.data(), kBloc);
        if (n < 0) {
            close(fd);
            return false;
        }
        const auto lus = static_cast<std::size_t>(n);
        const std::size_t k = lus < kBloc
                                  ? g_mime_encoding_flush(&codeur, entree.data(), lus, code.data())
                                  : g_mime_encoding_step(&codeur, entree.data(), lus, code.data());
        // Each line copied whole, its LF made CR LF.
        std::size_t ecrit = 0;
        for (std::size_t i = 0; i < k;) {
            const char* lf = static_cast<const char*>(std::memchr(code.data() + i, '\n', k - i));
            const std::size_t fin = lf == nullptr ? k : static_cast<std::size_t>(lf - code.data());
            std::memcpy(sortie.data() + ecrit, code.data() + i, fin - i);
            ecrit += fin - i;
            if (lf != nullptr) {
                sortie[ecrit++] = '\r';
                sortie[ecrit++] = '\n';
            }
            i = fin + 1;
        }
        if (!ecrire(sortie.data(), ecrit)) {
            close(fd);
            return false;
        }
        if (lus < kBloc) {
            close(fd);
            return true;
        }
    }
}
#endif

} // namespace

int main(int argc, char** argv) {
#if defined(BENCH_TLS)
    const char* autorites = nullptr;
    if (argc == 5 && std::strcmp(argv[1], "--starttls") == 0) {
        autorites = argv[2];
        argv += 2;
        argc -= 2;
    }
#endif
#if defined(BENCH_BASE64)
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PORT SESSION OFFSET FICHIER\n", argv[0]);
        return 2;
    }
    const auto decalage = static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10));
#else
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s%s PORT SESSION\n", argv[0],
#if defined(BENCH_TLS)
                     " [--starttls CA]"
#else
                     ""
#endif
        );
        return 2;
    }
#endif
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

    const int prise = socket(AF_INET, SOCK_STREAM, 0);
    canal.fd = prise;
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
#if defined(BENCH_TLS)
    if (autorites != nullptr) {
        gnutls_certificate_credentials_t lettres = nullptr;
        gnutls_certificate_allocate_credentials(&lettres);
        const char ehlo[] = "EHLO [127.0.0.1]\r\n", starttls[] = "STARTTLS\r\n";
        if (gnutls_certificate_set_x509_trust_file(lettres, autorites, GNUTLS_X509_FMT_PEM) <= 0 ||
            !ecrire(ehlo, sizeof ehlo - 1) || !lire_reponse() ||
            !ecrire(starttls, sizeof starttls - 1) || !lire_reponse() ||
            !canal.chiffrer(lettres, false)) {
            return 1;
        }
    }
#endif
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
#if defined(BENCH_BASE64)
    if (decalage < static_cast<std::size_t>(p - session) || session + decalage > quit ||
        !ecrire(p, static_cast<std::size_t>(session + decalage - p)) || !ecrire_base64(argv[4])) {
        return 1;
    }
    p = session + decalage;
#endif
    if (!ecrire(p, static_cast<std::size_t>(quit - p)) || !lire_reponse() || !ecrire(quit, 6) ||
        !lire_reponse()) {
        return 1;
    }
    close(prise);
    return 0;
}
