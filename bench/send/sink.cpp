// A loopback SMTP sink for the sending benchmark: speaks just enough SMTP for a client to
// deliver one message per connection, reads the data in big pieces and throws it away.
// Connections are served one after the other until the process is killed.
//
// Usage: bench_send_sink [--sans-8bitmime] [--delai MIN-MAX] [--lecture-lente OCTETS/MS]
//                        [--journal FICHIER] [--starttls CERTIFICAT CLE]
//   --sans-8bitmime          the EHLO reply offers SIZE only (clients must use quoted-printable)
//   --delai MIN-MAX          each reply waits a random MIN to MAX milliseconds
//   --lecture-lente O/MS     message data is read O bytes at a time, MS milliseconds apart
//   --journal FICHIER        one line per message received: "message OCTETS"
//   --starttls CERT CLE      offers STARTTLS (GnuTLS, with that certificate and key), then
//                            AUTH PLAIN once encrypted, which takes any login
// Prints "port N" on standard output once it listens on 127.0.0.1:N.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "canal.h"

namespace {

struct Reglages {
    bool huit_bits = true;
    int delai_min_ms = 0, delai_max_ms = 0;
    std::size_t lecture_lente_octets = 0;
    int lecture_lente_ms = 0;
    std::FILE* journal = nullptr;
    gnutls_certificate_credentials_t tls = nullptr; // --starttls
};

// Reads this large stay in the processor's cache while they are searched.
constexpr std::size_t kTailleLecture = 1024 * 1024;
constexpr char kFinDonnees[] = "\r\n.\r\n";

// First "\r\n.\r\n" in p[0, n), or null. Sixteen places a step, looking for "\n." (a line
// starting with a dot, a few per kilobyte of message) and checking each: the sink must not be
// what limits a fast client.
const char* chercher_fin(const char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), point = _mm_set1_epi8('.');
    for (; i + 16 + 4 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 2));
        unsigned m = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, lf), _mm_cmpeq_epi8(b, point))));
        for (; m != 0; m &= m - 1) {
            const char* t = p + i + __builtin_ctz(m);
            if (std::memcmp(t, kFinDonnees, 5) == 0) {
                return t;
            }
        }
    }
#endif
    const void* t = memmem(p + i, n - i, kFinDonnees, 5);
    return static_cast<const char*>(t);
}

class Connexion {
  public:
    Connexion(int fd, const Reglages& r, std::mt19937& alea, std::vector<char>& tampon)
        : r_(r), alea_(alea), tampon_(tampon) {
        canal_.fd = fd;
    }

    void servir() {
        repondre("220 puits.local ESMTP banc d'essai\r\n");
        for (;;) {
            std::size_t voulu = tampon_.size();
            if (en_donnees_ && r_.lecture_lente_octets != 0) {
                usleep(static_cast<useconds_t>(r_.lecture_lente_ms) * 1000);
                voulu = r_.lecture_lente_octets;
            }
            const long n = canal_.lire(tampon_.data(), voulu);
            if (n <= 0 || !traiter(tampon_.data(), static_cast<std::size_t>(n))) {
                return;
            }
        }
    }

  private:
    void repondre(const std::string& texte) {
        if (r_.delai_max_ms > 0) {
            std::uniform_int_distribution<int> d(r_.delai_min_ms, r_.delai_max_ms);
            usleep(static_cast<useconds_t>(d(alea_)) * 1000);
        }
        canal_.ecrire(texte.data(), texte.size());
    }

    // False once the client said QUIT.
    bool traiter(const char* p, std::size_t n) {
        while (n > 0) {
            if (en_donnees_) {
                const std::size_t pris = donnees(p, n);
                p += pris;
                n -= pris;
                continue;
            }
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', n));
            if (lf == nullptr) {
                ligne_.append(p, n);
                return true;
            }
            ligne_.append(p, static_cast<std::size_t>(lf - p));
            n -= static_cast<std::size_t>(lf + 1 - p);
            p = lf + 1;
            if (!commande()) {
                return false;
            }
            ligne_.clear();
        }
        return true;
    }

    bool commande() {
        if (!ligne_.empty() && ligne_.back() == '\r') {
            ligne_.pop_back();
        }
        std::string verbe = ligne_.substr(0, ligne_.find(' '));
        for (char& c : verbe) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (attend_login_) {
            attend_login_ = false;
            repondre("235 2.7.0 Bienvenue\r\n");
        } else if (verbe == "EHLO") {
            const bool tls = r_.tls != nullptr;
            repondre(std::string("250-puits.local\r\n") +
                     (tls && canal_.tls == nullptr ? "250-STARTTLS\r\n" : "") +
                     (canal_.tls != nullptr ? "250-AUTH PLAIN\r\n" : "") +
                     (r_.huit_bits ? "250-8BITMIME\r\n" : "") + "250 SIZE 104857600\r\n");
        } else if (verbe == "STARTTLS" && r_.tls != nullptr && canal_.tls == nullptr) {
            repondre("220 Allons-y\r\n");
            return canal_.chiffrer(r_.tls, true);
        } else if (verbe == "AUTH" && ligne_ == "AUTH PLAIN") {
            repondre("334 \r\n");
            attend_login_ = true;
        } else if (verbe == "AUTH") {
            repondre("235 2.7.0 Bienvenue\r\n");
        } else if (verbe == "DATA") {
            repondre("354 Fin par <CR><LF>.<CR><LF>\r\n");
            en_donnees_ = true;
            recus_ = 0;
            std::memcpy(queue_, "\r\n", 2); // the data may end at once: ".\r\n"
            longueur_queue_ = 2;
        } else if (verbe == "QUIT") {
            repondre("221 Au revoir\r\n");
            return false;
        } else {
            repondre("250 Ok\r\n");
        }
        return true;
    }

    // Takes message bytes up to and including the end-of-data line; returns how many.
    std::size_t donnees(const char* p, std::size_t n) {
        // The end-of-data line may straddle two reads: look at the last bytes kept plus the
        // first bytes of this read.
        char jonction[8];
        const std::size_t tete = n < 4 ? n : 4;
        std::memcpy(jonction, queue_, longueur_queue_);
        std::memcpy(jonction + longueur_queue_, p, tete);
        const void* trouve = memmem(jonction, longueur_queue_ + tete, kFinDonnees, 5);
        std::size_t fin = 0;
        if (trouve != nullptr) {
            fin = static_cast<std::size_t>(static_cast<const char*>(trouve) - jonction) + 5 -
                  longueur_queue_;
        } else if (const char* t = chercher_fin(p, n)) {
            fin = static_cast<std::size_t>(t - p) + 5;
        }
        if (fin != 0) {
            recus_ += fin;
            en_donnees_ = false;
            if (r_.journal != nullptr) {
                std::fprintf(r_.journal, "message %zu\n", recus_);
                std::fflush(r_.journal);
            }
            repondre("250 Ok: mis au rebut\r\n");
            return fin;
        }
        recus_ += n;
        // Keep the last four bytes seen.
        if (n >= 4) {
            std::memcpy(queue_, p + n - 4, 4);
            longueur_queue_ = 4;
        } else {
            char tout[8];
            std::memcpy(tout, queue_, longueur_queue_);
            std::memcpy(tout + longueur_queue_, p, n);
            const std::size_t total = longueur_queue_ + n;
            longueur_queue_ = total < 4 ? total : 4;
            std::memcpy(queue_, tout + total - longueur_queue_, longueur_queue_);
        }
        return n;
    }

    Canal canal_;
    const Reglages& r_;
    std::mt19937& alea_;
    std::vector<char>& tampon_; // shared by the connections, one after the other
    std::string ligne_;
    bool en_donnees_ = false;
    bool attend_login_ = false; // AUTH PLAIN without its login: the next line is it
    std::size_t recus_ = 0;
    char queue_[4] = {};
    std::size_t longueur_queue_ = 0;
};

// "A-B" or "A/B": two non-negative numbers.
bool lire_paire(const char* texte, char separateur, long& a, long& b) {
    char* fin = nullptr;
    a = std::strtol(texte, &fin, 10);
    if (fin == texte || *fin != separateur) {
        return false;
    }
    const char* suite = fin + 1;
    b = std::strtol(suite, &fin, 10);
    return fin != suite && *fin == '\0' && a >= 0 && b >= 0;
}

} // namespace

int main(int argc, char** argv) {
    Reglages r;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        long x = 0, y = 0;
        if (a == "--sans-8bitmime") {
            r.huit_bits = false;
        } else if (a == "--delai" && i + 1 < argc && lire_paire(argv[i + 1], '-', x, y) && y >= x) {
            r.delai_min_ms = static_cast<int>(x);
            r.delai_max_ms = static_cast<int>(y);
            ++i;
        } else if (a == "--lecture-lente" && i + 1 < argc && lire_paire(argv[i + 1], '/', x, y) &&
                   x > 0) {
            r.lecture_lente_octets = static_cast<std::size_t>(x);
            r.lecture_lente_ms = static_cast<int>(y);
            ++i;
        } else if (a == "--journal" && i + 1 < argc) {
            r.journal = std::fopen(argv[++i], "a");
            if (r.journal == nullptr) {
                std::perror(argv[i]);
                return 2;
            }
        } else if (a == "--starttls" && i + 2 < argc) {
            gnutls_certificate_allocate_credentials(&r.tls);
            if (gnutls_certificate_set_x509_key_file(r.tls, argv[i + 1], argv[i + 2],
                                                     GNUTLS_X509_FMT_PEM) < 0) {
                std::fprintf(stderr, "bench_send_sink: cannot read %s\n", argv[i + 1]);
                return 2;
            }
            i += 2;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--sans-8bitmime] [--delai MIN-MAX] "
                         "[--lecture-lente OCTETS/MS] [--journal FICHIER] "
                         "[--starttls CERTIFICAT CLE]\n",
                         argv[0]);
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    const int ecoute = socket(AF_INET, SOCK_STREAM, 0);
    const int un = 1;
    setsockopt(ecoute, SOL_SOCKET, SO_REUSEADDR, &un, sizeof un);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t longueur = sizeof adresse;
    if (bind(ecoute, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 ||
        listen(ecoute, 64) != 0 ||
        getsockname(ecoute, reinterpret_cast<sockaddr*>(&adresse), &longueur) != 0) {
        std::perror("bench_send_sink");
        return 1;
    }
    std::printf("port %d\n", ntohs(adresse.sin_port));
    std::fflush(stdout);
    std::mt19937 alea(12345);
    std::vector<char> tampon(kTailleLecture);
    for (;;) {
        const int fd = accept(ecoute, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &un, sizeof un);
        Connexion(fd, r, alea, tampon).servir();
        close(fd);
    }
}
