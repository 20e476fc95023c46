// A blocking connection of the sending benchmark's sink and floors: plain TCP, or, built with
// BENCH_TLS, TLS (GnuTLS) once STARTTLS has been agreed. Without BENCH_TLS it needs libc only, so
// that the plain floor links nothing the raw write does not need.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdio>

#if !defined(BENCH_TLS)

struct Canal {
    int fd = -1;

    long lire(char* p, std::size_t n) { return recv(fd, p, n, 0); }

    bool ecrire(const char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t e = send(fd, p, n, MSG_NOSIGNAL);
            if (e <= 0) {
                return false;
            }
            p += e;
            n -= static_cast<std::size_t>(e);
        }
        return true;
    }
};

#else

#include <gnutls/gnutls.h>

struct Canal {
    int fd = -1;
    gnutls_session_t tls = nullptr;

    ~Canal() {
        if (tls != nullptr) {
            gnutls_deinit(tls);
        }
    }

    long lire(char* p, std::size_t n) {
        if (tls == nullptr) {
            return recv(fd, p, n, 0);
        }
        ssize_t r;
        do {
            r = gnutls_record_recv(tls, p, n);
        } while (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED);
        return r;
    }

    bool ecrire(const char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t e =
                tls != nullptr ? gnutls_record_send(tls, p, n) : send(fd, p, n, MSG_NOSIGNAL);
            if (e == GNUTLS_E_AGAIN || e == GNUTLS_E_INTERRUPTED) {
                continue;
            }
            if (e <= 0) {
                return false;
            }
            p += e;
            n -= static_cast<std::size_t>(e);
        }
        return true;
    }

    // The handshake over `fd`, as a server (`serveur`) or as a client checking the certificate
    // for 127.0.0.1 against the credentials' authorities.
    bool chiffrer(gnutls_certificate_credentials_t lettres, bool serveur) {
        gnutls_init(&tls, serveur ? GNUTLS_SERVER : GNUTLS_CLIENT);
        gnutls_set_default_priority(tls);
        gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, lettres);
        if (!serveur) {
            gnutls_session_set_verify_cert(tls, "127.0.0.1", 0);
        }
        gnutls_transport_set_int(tls, fd);
        int r;
        do {
            r = gnutls_handshake(tls);
        } while (r < 0 && gnutls_error_is_fatal(r) == 0);
        if (r < 0) {
            std::fprintf(stderr, "TLS: %s\n", gnutls_strerror(r));
        }
        return r >= 0;
    }
};

#endif
