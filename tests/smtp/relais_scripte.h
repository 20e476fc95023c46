// A relay scripted in the SMTP tests, on 127.0.0.1 in the same main loop, and what the tests
// of the conversation and of its transport share around it.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outils/glib_ptr.h"
#include "reglages/relais.h"
#include "outils_smtp.h"
#include "smtp/session.h"
#include "transport/envoi.h"

// Reply texts by step: "accueil", "EHLO", "HELO", "MAIL", "RCPT", "DATA", "fin" (end of
// data), "QUIT". "!muet" sends nothing (the relay stalls), "!fermer" closes the connection.
struct Script {
    std::map<std::string, std::string> reponses;
    // Every character becomes its own queue entry in repondre(), and sur_envoi() waits 1 ms
    // between entries, so the client has to assemble replies from fragments.
    bool octet_par_octet = false;
    bool lf_seul = false;                // bare LF instead of CR LF
    bool fermer_pendant_donnees = false; // closes once part of the message has arrived
    // Sent once part of the message has arrived (then closes when fermer_apres_reponse).
    std::string reponse_pendant_donnees;
    bool fermer_apres_reponse = false;
    bool ipv6 = false;          // listens on ::1 instead of 127.0.0.1
    guint delai_accueil_ms = 0; // the greeting comes that much later
    // Reads and ignores every byte: a peer stalled in the TLS handshake. Otherwise the random
    // bytes of a ClientHello now and then hold a CR LF, and the "command" read there would be
    // answered in clear.
    bool sourd = false;
};

// Used for steps the script leaves out. The EHLO reply spans two lines and offers only HELP, so a
// test that needs another extension must script its own.
const std::map<std::string, std::string> reponses_par_defaut = {
    {"accueil", "220 relais.exemple ESMTP\r\n"},
    {"EHLO", "250-relais.exemple\r\n250 HELP\r\n"},
    {"HELO", "250 relais.exemple\r\n"},
    {"MAIL", "250 2.1.0 Ok\r\n"},
    {"RCPT", "250 2.1.5 Ok\r\n"},
    {"DATA", "354 End data with <CR><LF>.<CR><LF>\r\n"},
    {"fin", "250 2.0.0 Ok: queued as 4A2B\r\n"},
    {"QUIT", "221 2.0.0 Bye\r\n"},
};

// Everything runs as callbacks of the main loop: accept, then a read loop feeding analyser(),
// which queues replies that envoyer_suite() writes one at a time. Each pending operation owns a
// shared_ptr to the relay, so the buffers it uses outlive it.
class Relais : public std::enable_shared_from_this<Relais> {
  public:
    // The shared_ptr must exist before ecouter(), because shared_from_this() throws on an object
    // that no shared_ptr owns yet; hence listening does not start in a constructor.
    static std::shared_ptr<Relais> lancer(Script script) {
        auto relais = std::make_shared<Relais>();
        relais->script_ = std::move(script);
        relais->ecouter();
        return relais;
    }

    ~Relais() { arreter(); }

    // A pending accept or read keeps the relay alive even after the test drops its pointer.
    // Cancelling makes those callbacks run and give their references back.
    void arreter() {
        g_cancellable_cancel(annulation_.get());
        if (connexion_) {
            g_io_stream_close(G_IO_STREAM(connexion_.get()), nullptr, nullptr);
        }
        g_socket_listener_close(ecoute_.get());
    }

    guint16 port = 0;
    // Stays at 0 or 1: the accept is armed once, in ecouter(), and not again.
    int connexions = 0;
    // Also set when a read fails for a reason other than cancellation, such as a reset, since
    // sur_lecture() treats every n <= 0 alike.
    bool ferme_par_client = false; // end of stream seen
    bool ferme() const { return ferme_par_client || ferme_; }
    // Lines as received, without their CR LF and with their case kept. The message itself goes to
    // donnees instead.
    std::vector<std::string> commandes;
    std::string donnees; // the DATA payload, end-of-data line included
    // Called with the upper-case verb once the line is in commandes and before the reply is
    // queued, so a test can act between the two.
    std::function<void(const std::string&)> sur_commande;
    // Called on accept, not once the greeting is written: the greeting is then only queued, or
    // still waiting on its timer when delai_accueil_ms is set.
    std::function<void()> sur_accueil;

  private:
    using Ptr = std::shared_ptr<Relais>;

    // GIO carries only a raw pointer, so a shared_ptr is boxed on the heap for it. Each garder()
    // is matched by one reprendre() in the callback, which GIO runs once even when the operation
    // is cancelled.
    static gpointer garder(const Ptr& p) { return std::make_unique<Ptr>(p).release(); }
    static Ptr reprendre(gpointer d) {
        std::unique_ptr<Ptr> garde(static_cast<Ptr*>(d));
        return std::move(*garde);
    }
    static bool annule(const Erreur& e) {
        return e && g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
    }

    void ecouter() {
        ecoute_.reset(g_socket_listener_new());
        Objet<GInetAddress> boucle(g_inet_address_new_loopback(
            script_.ipv6 ? G_SOCKET_FAMILY_IPV6 : G_SOCKET_FAMILY_IPV4));
        // Port 0 lets the kernel pick a free one, so tests running side by side do not collide;
        // the real number is read back from `effective`.
        Objet<GSocketAddress> adresse(g_inet_socket_address_new(boucle.get(), 0));
        GSocketAddress* effective = nullptr;
        if (!g_socket_listener_add_address(ecoute_.get(), adresse.get(), G_SOCKET_TYPE_STREAM,
                                           G_SOCKET_PROTOCOL_TCP, nullptr, &effective, nullptr)) {
            return; // port stays 0
        }
        // The listener hands over a reference to the effective address, released here by the
        // wrapper.
        Objet<GSocketAddress> garde(effective);
        port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
        g_socket_listener_accept_async(ecoute_.get(), annulation_.get(), sur_accept,
                                       garder(shared_from_this()));
    }

    static void sur_accept(GObject* source, GAsyncResult* res, gpointer d) {
        // Taken back before anything else, so that every early return below still releases the
        // reference.
        Ptr relais = reprendre(d);
        GError* e = nullptr;
        Objet<GSocketConnection> c(
            g_socket_listener_accept_finish(G_SOCKET_LISTENER(source), res, nullptr, &e));
        Erreur erreur(e);
        // The cancellable is checked as well as the error: an accept may have succeeded just
        // before arreter() was called, with its callback running only afterwards.
        if (!c || annule(erreur) || g_cancellable_is_cancelled(relais->annulation_.get())) {
            return;
        }
        relais->connexions++;
        relais->connexion_ = std::move(c);
        // Without this, Nagle's algorithm could hold small writes back and merge them, which would
        // undo octet_par_octet.
        g_socket_set_option(g_socket_connection_get_socket(relais->connexion_.get()), IPPROTO_TCP,
                            TCP_NODELAY, 1, nullptr);
        if (relais->script_.delai_accueil_ms > 0) {
            // The copy held by the lambda keeps the relay alive until the timer fires. The
            // connection may have closed by then, hence the test of ferme_.
            Ptr garde = relais;
            plus_tard(relais->script_.delai_accueil_ms, [garde] {
                if (!garde->ferme_) {
                    garde->repondre("accueil");
                }
            });
        } else {
            relais->repondre("accueil");
        }
        if (relais->sur_accueil) {
            relais->sur_accueil();
        }
        // Reading starts without waiting for the greeting to leave, so a client that speaks too
        // early is still recorded and answered.
        relais->lire();
    }

    // One read at a time: sur_lecture() has copied tampon_ into entree_ before it calls this
    // again, so the buffer is free to be overwritten.
    void lire() {
        GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connexion_.get()));
        g_input_stream_read_async(in, tampon_, sizeof tampon_, G_PRIORITY_DEFAULT,
                                  annulation_.get(), sur_lecture, garder(shared_from_this()));
    }

    static void sur_lecture(GObject* source, GAsyncResult* res, gpointer d) {
        Ptr relais = reprendre(d);
        GError* e = nullptr;
        const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), res, &e);
        Erreur erreur(e);
        if (annule(erreur) || relais->ferme_) {
            return;
        }
        if (n <= 0) {
            relais->ferme_par_client = true;
            return;
        }
        // TCP keeps no command boundaries: a read may hold half a line or several, so bytes gather
        // here until analyser() finds a complete unit.
        relais->entree_.append(relais->tampon_, static_cast<std::size_t>(n));
        relais->analyser();
        if (!relais->ferme_) {
            relais->lire();
        }
    }

    // Consumes every complete command or message in entree_ and leaves an unfinished tail for the
    // next read. The loop also handles commands that arrive together.
    void analyser() {
        if (script_.sourd) {
            entree_.clear();
            return;
        }
        while (!ferme_) {
            if (en_donnees_) {
                // While in data, entree_ holds only message bytes. The threshold is 262144 bytes
                // and a read brings at most 65536, so at least five reads are needed; a shorter
                // message ends normally and never triggers this.
                if (script_.fermer_pendant_donnees && entree_.size() > 256 * 1024) {
                    fermer();
                    return;
                }
                if (!script_.reponse_pendant_donnees.empty() && !reponse_donnees_envoyee_ &&
                    entree_.size() > 256 * 1024) {
                    // Set before sending, because entree_ stays above the threshold on later reads
                    // and the reply would otherwise be queued again each time.
                    reponse_donnees_envoyee_ = true;
                    a_envoyer_.push_back(script_.reponse_pendant_donnees);
                    if (script_.fermer_apres_reponse) {
                        a_envoyer_.emplace_back(); // then close, leaving the rest unread
                    }
                    envoyer_suite();
                    if (ferme_) {
                        return;
                    }
                }
                const auto fin = entree_.find("\r\n.\r\n", recherche_);
                if (fin == std::string::npos) {
                    // The five-byte end mark may be split between two reads, so the last four
                    // bytes are searched again: after 100 bytes without it, the next search starts
                    // at 96. This avoids rescanning a large message on each read.
                    recherche_ = entree_.size() < 4 ? 0 : entree_.size() - 4;
                    return;
                }
                recherche_ = 0;
                // The 5 takes in the end mark: for "Hi\r\n.\r\n", fin is 2 and 7 bytes are kept.
                // Dots doubled by the client stay doubled.
                donnees = entree_.substr(0, fin + 5);
                entree_.erase(0, fin + 5);
                en_donnees_ = false;
                repondre("fin");
                // Bytes after the end mark, such as a QUIT in the same read, are then parsed as
                // commands.
                continue;
            }
            const auto fin = entree_.find("\r\n");
            if (fin == std::string::npos) {
                return;
            }
            const std::string ligne = entree_.substr(0, fin);
            entree_.erase(0, fin + 2);
            commandes.push_back(ligne);
            std::string verbe = ligne.substr(0, 4);
            for (char& c : verbe) {
                c = g_ascii_toupper(c);
            }
            if (sur_commande) {
                sur_commande(verbe);
            }
            if (!ferme_) {
                repondre(verbe);
            }
            // Data begins only when the reply in force starts with 354. After a scripted refusal
            // or "!muet", what follows is still read as commands.
            if (verbe == "DATA" && reponse(verbe).rfind("354", 0) == 0) {
                en_donnees_ = true;
            }
        }
    }

    // The script wins over the defaults, and a step found in neither gets a 500, as an unknown
    // command would.
    std::string reponse(const std::string& etape) const {
        auto it = script_.reponses.find(etape);
        if (it != script_.reponses.end()) {
            return it->second;
        }
        it = reponses_par_defaut.find(etape);
        return it != reponses_par_defaut.end() ? it->second : "500 5.5.2 inconnu\r\n";
    }

    void repondre(const std::string& etape) {
        std::string texte = reponse(etape);
        if (texte == "!muet") {
            return;
        }
        // Closes at once: replies still waiting in a_envoyer_ are dropped, unlike with the empty
        // entry, which waits its turn.
        if (texte == "!fermer") {
            fermer();
            return;
        }
        if (script_.lf_seul) {
            std::string sans_cr;
            for (char c : texte) {
                if (c != '\r') {
                    sans_cr += c;
                }
            }
            texte = sans_cr;
        }
        if (script_.octet_par_octet) {
            for (char c : texte) {
                a_envoyer_.emplace_back(1, c);
            }
        } else {
            a_envoyer_.push_back(texte);
        }
        // Applies to a scripted QUIT reply too, but "!muet" has returned above, so a relay silent
        // on QUIT keeps the connection open.
        if (etape == "QUIT") {
            a_envoyer_.emplace_back(); // then close, as relays do
        }
        envoyer_suite();
    }

    // Called after each addition to the queue and after each finished write. envoi_en_cours_
    // allows a single write at a time, which keeps replies in order.
    void envoyer_suite() {
        if (envoi_en_cours_ || a_envoyer_.empty() || ferme_) {
            return;
        }
        if (a_envoyer_.front().empty()) {
            fermer();
            return;
        }
        envoi_en_cours_ = true;
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connexion_.get()));
        // The write uses the string's own bytes, so the entry stays at the front until sur_envoi()
        // pops it. Appending to a deque does not move its existing elements.
        g_output_stream_write_all_async(out, a_envoyer_.front().data(), a_envoyer_.front().size(),
                                        G_PRIORITY_DEFAULT, annulation_.get(), sur_envoi,
                                        garder(shared_from_this()));
    }

    static void sur_envoi(GObject* source, GAsyncResult* res, gpointer d) {
        Ptr relais = reprendre(d);
        GError* e = nullptr;
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), res, nullptr, &e);
        Erreur erreur(e);
        if (annule(erreur) || relais->ferme_) {
            return;
        }
        relais->envoi_en_cours_ = false;
        relais->a_envoyer_.pop_front();
        if (relais->script_.octet_par_octet) {
            // A pause between bytes so each one reaches the client in its own read.
            Ptr garde = relais;
            plus_tard(1, [garde] { garde->envoyer_suite(); });
        } else {
            relais->envoyer_suite();
        }
    }

    // ferme_ is set first so that callbacks still to come stop at their check. The close is given
    // no cancellable, as the relay's own has just been cancelled.
    void fermer() {
        ferme_ = true;
        g_cancellable_cancel(annulation_.get());
        if (connexion_) {
            g_io_stream_close(G_IO_STREAM(connexion_.get()), nullptr, nullptr);
        }
    }

    Script script_;
    // Shared by the accept, the reads and the writes, so one cancel ends them all.
    Objet<GCancellable> annulation_{g_cancellable_new()};
    Objet<GSocketListener> ecoute_;
    Objet<GSocketConnection> connexion_;
    char tampon_[65536];
    std::string entree_;
    std::size_t recherche_ = 0; // where to look for the end of data next
    bool en_donnees_ = false;
    bool reponse_donnees_envoyee_ = false;
    bool ferme_ = false;
    bool envoi_en_cours_ = false;
    // Pieces still to write, the front one possibly in progress. An empty string means close here,
    // once what precedes it has been written.
    std::deque<std::string> a_envoyer_;
};

// A port nothing listens on: bound and kept so, never listening, for the whole run, so that no
// test running beside this one is given it meanwhile.
inline guint16 port_ferme() {
    // Static, so the sockets stay bound until the process ends; each call adds one and returns a
    // different port.
    static std::vector<Objet<GSocket>> tenus;
    Objet<GSocket> s(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr));
    Objet<GInetAddress> boucle(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    Objet<GSocketAddress> adresse(g_inet_socket_address_new(boucle.get(), 0));
    g_socket_bind(s.get(), adresse.get(), FALSE, nullptr);
    Objet<GSocketAddress> locale(g_socket_get_local_address(s.get(), nullptr));
    const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(locale.get()));
    tenus.push_back(std::move(s));
    return port;
}

// A listener whose accept queue is full: the kernel drops further connection attempts, so a
// connect to it never completes.
class FileSaturee {
  public:
    FileSaturee() {
        ecoute_.reset(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
                                   G_SOCKET_PROTOCOL_TCP, nullptr));
        Objet<GInetAddress> boucle(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        Objet<GSocketAddress> adresse(g_inet_socket_address_new(boucle.get(), 0));
        g_socket_bind(ecoute_.get(), adresse.get(), TRUE, nullptr);
        // Must come before the listen call, which is where the backlog takes effect.
        g_socket_set_listen_backlog(ecoute_.get(), 0);
        g_socket_listen(ecoute_.get(), nullptr);
        Objet<GSocketAddress> locale(g_socket_get_local_address(ecoute_.get(), nullptr));
        port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(locale.get()));
        // On Linux a backlog of 0 still admits one connection, so several are started to fill the
        // queue; nothing here ever accepts them.
        for (int i = 0; i < 3; ++i) {
            Objet<GSocket> s(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
                                          G_SOCKET_PROTOCOL_TCP, nullptr));
            // A blocking connect would hang here as soon as the queue is full.
            g_socket_set_blocking(s.get(), FALSE);
            g_socket_connect(s.get(), locale.get(), nullptr, nullptr);
            clients_.push_back(std::move(s));
        }
    }
    guint16 port = 0;

  private:
    Objet<GSocket> ecoute_;
    // Kept open as long as the fixture, so the places they take in the queue are not given up.
    std::vector<Objet<GSocket>> clients_;
};

// The address is IPv4, so a script with ipv6 set needs `hote` changed. Tests of a stalled relay
// can pass a shorter reply delay than the default 5 seconds.
inline reglages::Parametres parametres(guint16 port, guint delai_reponse_ms = 5000) {
    reglages::Parametres p;
    p.hote = "127.0.0.1";
    p.port = port;
    p.expediteur = "expediteur@exemple.fr";
    p.ehlo_ident = "127.0.0.1";
    p.delai_connexion_ms = 5000;
    p.delai_reponse_ms = delai_reponse_ms;
    return p;
}

inline message::Champs brouillon_simple() {
    return {"destinataire@exemple.fr", "Essai", "Bonjour,\nceci est un essai.\n"};
}

// What one send reported.
struct Suivi {
    // A count rather than a flag, so a test can tell a result reported twice from one reported
    // once.
    int appels = 0;
    smtp::Resultat resultat;
    std::vector<double> progression;
};

// The callbacks capture `this`, so the object must stay where it is, neither moved nor destroyed,
// while the send can still report.
struct Conversation {
    std::unique_ptr<transport::Envoi> envoi;
    Suivi suivi;

    void demarrer(const reglages::Parametres& p, const message::Champs& b) {
        envoi = transport::Envoi::demarrer(p, b, progression(), fin());
    }
    // With files attached.
    void demarrer(const reglages::Parametres& p, message::Saisie saisie) {
        envoi = transport::Envoi::demarrer(p, Secret(), std::move(saisie), progression(), fin());
    }
    transport::Envoi::Progression progression() {
        return [this](double part) { suivi.progression.push_back(part); };
    }
    transport::Envoi::Fin fin() {
        return [this](const smtp::Resultat& r) {
            suivi.appels++;
            suivi.resultat = r;
        };
    }

    // The wait ends at the first result; the loop is then run again before returning, so a second
    // report can still show in suivi.appels.
    bool attendre_fin() {
        const bool ok = tourner_jusqua([this] { return suivi.appels > 0; });
        vider_boucle();
        return ok;
    }

    // The pieces the send hands over for the record, gathered; what was gathered once the
    // relay accepted the message, and "" otherwise.
    std::string copie;
    // Call after demarrer(), since envoi is null until then.
    void garder_copie() {
        envoi->garder_copie([this](std::string_view octets) { copie.append(octets); });
    }
    std::string prendre_copie() const { return envoi->copie_complete() ? copie : std::string(); }
};

// What Relais::commandes should hold after a full exchange with parametres() and
// brouillon_simple(); the brackets in the EHLO are added around ehlo_ident.
const std::vector<std::string> commandes_completes = {
    "EHLO [127.0.0.1]", "MAIL FROM:<expediteur@exemple.fr>", "RCPT TO:<destinataire@exemple.fr>",
    "DATA", "QUIT"};

inline bool a_des_octets_8bits(const std::string& texte) {
    // Unsigned on purpose: where char is signed, the byte 0xC3 of an "é" would read as -61 and
    // never reach 0x80.
    for (unsigned char c : texte) {
        if (c >= 0x80) {
            return true;
        }
    }
    return false;
}

// `motif`, `fois` times.
inline std::string repeter(const std::string& motif, std::size_t fois) {
    std::string texte;
    for (std::size_t i = 0; i < fois; ++i) {
        texte += motif;
    }
    return texte;
}
