// The attachment benchmark: a short text with a 25 MiB file attached (random bytes, so base64
// is all of its work), handed to the loopback sink by clientmail's own sending
// (bench_send_client --joindre) and by the raw floor (bench_pieces_floor: the file read, GMime's
// base64, the socket), runs alternated; then clientmail's peak memory above its memory before
// the send, and the largest main-loop gaps against a fast and a slow sink. Prints one table.
//
// Usage: bench_send_pieces [--tours N] [--tours-boucle N] [--mio N]
//        bench_send_pieces --preparer DOSSIER   (only writes the inputs there)
// The other programs are looked for beside this one.
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "corpus.h"
#include "message/pieces_jointes.h"
#include "message/redaction.h"
#include "message/saisie.h"
#include "outils_banc.h"
#include "smtp/transparence.h"

namespace {

using namespace banc; // NOLINT(google-build-using-namespace): the shared helpers

// Measures each contestant as a separate process and holds the results against fixed goals. main
// writes the inputs, pins them and starts two sinks; then each run goes through the lambda lancer,
// which checks that exactly one message arrived and hands back the client's report. The first
// series fills the times and the memory figures, the second, run with --boucle, the main-loop
// gaps, and both are printed at the end. A bad option or a failed setup exits with 2 and a failed
// run with 1; a missed goal is printed but still exits with 0.
const std::string kExpediteur = "banc@exemple.fr";
// Sender, recipient and subject go both into the floor's prepared session and into the client's
// command and environment, so the contestants carry the same envelope. Change them here, not in
// one of the two places.
const std::string kDestinataire = "destinataire@exemple.fr";
const std::string kObjet = "Essai de pièce jointe";

// Goals: peak memory above the memory before the send at most 8 MiB plus a tenth of the file;
// at most 4 times the floor's time; no gap of the main loop over 20 ms.
constexpr double kButMemoireFixeKio = 8 * 1024;
constexpr double kButMemoirePart = 0.1;
constexpr double kButPlancher = 4.0;
constexpr double kButEcartMs = 20.0;

// `taille` random bytes: nothing for base64 to take a short cut on.
std::string octets_aleatoires(std::size_t taille) {
    std::string octets(taille, '\0');
    // The fixed seed gives the same bytes on each run of the benchmark, so results can be
    // compared.
    std::mt19937_64 alea(25);
    // Fills whole words of 8 bytes; a remainder of 1 to 7 bytes would stay zero. main asks for
    // whole MiB, which leave none.
    for (std::size_t i = 0; i + 8 <= taille; i += 8) {
        const std::uint64_t x = alea();
        std::memcpy(&octets[i], &x, 8);
    }
    return octets;
}

// The session the floor writes: the commands and the message as clientmail builds it, dots
// doubled and ended by ".", without the attachment's base64, which goes at `decalage`.
bool session_preparee(const std::string& corps, const std::string& fichier, std::string& session,
                      std::size_t& decalage) {
    // Builds the complete message in memory with clientmail's own classes, finds the attachment's
    // base64 in it, and keeps what lies before and after.
    message::PieceJointe piece;
    std::string cause;
    if (!message::examiner_piece(fichier, piece, cause)) {
        std::fprintf(stderr, "bench_send_pieces: %s\n", cause.c_str());
        return false;
    }
    message::Saisie saisie({kDestinataire, kObjet, corps}, kExpediteur);
    saisie.joindre({piece});
    message::Redaction r;
    message::Capacites caps;
    // Agrees with the BODY=8BITMIME written into MAIL FROM below; the two must change together.
    caps.huit_bits = true;
    if (!r.commencer(saisie, std::time(nullptr), cause) || !r.adopter(caps, cause)) {
        std::fprintf(stderr, "bench_send_pieces: %s\n", cause.c_str());
        return false;
    }
    // Repeated until it returns true; the size is read after that.
    while (!r.preparer(1 << 20)) {
    }
    std::string message(r.taille(), '\0');
    for (std::size_t n = 0; n < message.size();) {
        // May give fewer bytes than asked for, so the loop goes on from n. Zero before the end is
        // taken as a failure, which also keeps the loop from running forever.
        const std::size_t k = r.produire(&message[n], message.size() - n);
        if (k == 0) {
            std::fprintf(stderr, "bench_send_pieces: %s\n", r.echec().c_str());
            return false;
        }
        n += k;
    }
    // The base64 ends where the closing delimiter begins (base64 has no "-").
    const std::size_t fin = message.rfind("\r\n--");
    // Must be the exact encoded length of the attachment, as it is used to count back from the end
    // of the base64 to its start.
    const std::uint64_t longueur = message::taille_base64(piece.taille);
    // Checks the place found: the base64 must come right after the blank line that ends the part's
    // headers. With fin at 1000 and a length of 800 it starts at 200, and bytes 196 to 199 must be
    // two line ends.
    if (fin == std::string::npos || fin < longueur ||
        message.compare(fin - longueur - 4, 4, "\r\n\r\n") != 0) {
        std::fprintf(stderr, "bench_send_pieces: the attachment's base64 was not found\n");
        return false;
    }
    std::string donnees;
    // The base64 can be left out of the dot doubling because its alphabet has no dot. Each half
    // gets a fresh Transparence.
    smtp::Transparence().ajouter(message.substr(0, fin - longueur), donnees);
    // SIZE counts the whole message, base64 included, before any dots are doubled.
    const std::string commandes = "EHLO [127.0.0.1]\r\nMAIL FROM:<" + kExpediteur +
                                  "> BODY=8BITMIME SIZE=" + std::to_string(message.size()) +
                                  "\r\nRCPT TO:<" + kDestinataire + ">\r\nDATA\r\n";
    // Measured in the session file, commands included and dots already doubled: the base64 belongs
    // between the bytes before this offset and those from it on.
    decalage = commandes.size() + donnees.size();
    std::string suite;
    smtp::Transparence().ajouter(message.substr(fin), suite);
    // The dot ends the data if it stands alone on its line, so the message has to end with a line
    // break.
    session = commandes + donnees + suite + ".\r\nQUIT\r\n";
    return true;
}

enum class Concurrent { Clientmail, ClientmailCopie, Plancher };

// Used in the tables and in error messages. The longest name has 43 characters, which fits the
// columns of 44 and 46 used below; a longer one would push its row out of line.
const char* nom(Concurrent c) {
    switch (c) {
    case Concurrent::Clientmail:
        return "clientmail";
    case Concurrent::ClientmailCopie:
        return "clientmail, keeping the copy for the record";
    case Concurrent::Plancher:
        return "floor (file, GMime's base64, plain socket)";
    }
    return "?";
}

struct Memoire {
    // One entry per round in each list, taken from the same report.
    std::vector<double> avant, pic; // KiB
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::size_t taille_mio = 25;
    for (int i = 1; i < argc; ++i) {
        // lire comes first and leaves i alone when it refuses, so --mio can be tried on the same
        // argument. A shared option without its value ends up at the usage message.
        if (options.lire(i, argc, argv)) {
            continue;
        }
        if (std::string(argv[i]) == "--mio" && i + 1 < argc) {
            taille_mio = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--tours N] [--tours-boucle N] [--mio N] | --preparer "
                         "DOSSIER\n",
                         argv[0]);
            return 2;
        }
    }
    const std::string client = programme_de_ce_dossier("bench_send_client");
    const std::string plancher = programme_de_ce_dossier("bench_pieces_floor");
    const std::string puits = programme_de_ce_dossier("bench_send_sink");

    // Declared before the mappings and the sinks, so it is destroyed after them: the sinks are
    // stopped before the folder with their journals is removed.
    Dossier travail;
    const std::string t =
        dossier_de_travail(travail, options.seulement_preparer, "bench_send_pieces");
    if (t.empty()) {
        return 2;
    }
    const std::string corps_chemin = t + "/corps.txt";
    const std::string fichier = t + "/annexe.bin";
    const std::string session_chemin = t + "/session.smtp";
    const int tours = options.tours, tours_boucle = options.tours_boucle;
    const std::string& seulement_preparer = options.seulement_preparer;
    const std::size_t taille_fichier = taille_mio * 1024 * 1024;
    std::string session;
    std::size_t decalage = 0;
    // The order matters: session_preparee reads the text and the attachment, so both must be on
    // disk first. The first failure stops the chain.
    if (!ecrire_fichier(corps_chemin, corps_francais(2048)) ||
        !ecrire_fichier(fichier, octets_aleatoires(taille_fichier)) ||
        !session_preparee(lire_fichier(corps_chemin), fichier, session, decalage) ||
        !ecrire_fichier(session_chemin, session)) {
        std::fprintf(stderr, "bench_send_pieces: cannot write the inputs in %s\n", t.c_str());
        return 2;
    }
    // Leaves before anything is pinned or started. The printed command lets the floor be run by
    // hand, with PORT to be filled in.
    if (!seulement_preparer.empty()) {
        std::printf("the floor: %s PORT %s %zu %s\n", plancher.c_str(), session_chemin.c_str(),
                    decalage, fichier.c_str());
        return 0;
    }

    // In the page cache for the whole run: nobody is timed reading the disk.
    std::vector<Projection> epingles;
    bool tout_epingle = true;
    for (const std::string& f : {corps_chemin, fichier, session_chemin}) {
        epingles.emplace_back(f);
        // Each file is mapped even after one has failed; a single failure is enough for the
        // warning below, and the run goes on.
        tout_epingle = tout_epingle && epingles.back().epinglee;
    }
    if (!tout_epingle) {
        std::fprintf(stderr, "bench_send_pieces: could not lock the inputs in memory (mlock); "
                             "times may include reading them from disk\n");
    }

    // Two processes, because a sink's delays are fixed when it starts, each with its own journal
    // so that their counts stay apart. The slow one reads at most 65536 bytes every 5 ms: the 35
    // MB or so of base64 for 25 MiB need over 530 reads, more than 2.6 s.
    Puits rapide, lent;
    if (!rapide.lancer(puits, {}, t + "/journal-rapide") ||
        !lent.lancer(puits, {"--delai", "50-200", "--lecture-lente", "65536/5"},
                     t + "/journal-lent")) {
        std::fprintf(stderr, "bench_send_pieces: cannot start %s\n", puits.c_str());
        return 2;
    }

    bool echec = false;
    // Runs one contestant against one sink. A failure is reported through echec, not through the
    // returned map, so the caller must test it before using x or the report.
    auto lancer = [&](Concurrent c, const Puits& p, bool boucle,
                      Execution& x) -> std::map<std::string, std::string> {
        const std::string port = std::to_string(p.port);
        const std::string rapport = t + "/rapport";
        const std::string erreurs = t + "/erreurs";
        std::vector<std::string> commande, env;
        // The floor gets its port and inputs as arguments; the client finds the relay and the
        // sender in its environment.
        if (c == Concurrent::Plancher) {
            commande = {plancher, port, session_chemin, std::to_string(decalage), fichier};
        } else {
            commande = {client, "--rapport", rapport, "--joindre", fichier};
            if (c == Concurrent::ClientmailCopie) {
                commande.insert(commande.end(), {"--copie", t + "/envoyes"});
            }
            if (boucle) {
                commande.emplace_back("--boucle");
            }
            commande.insert(commande.end(), {corps_chemin, kDestinataire, kObjet});
            env = {"CLIENTMAIL_RELAY=127.0.0.1:" + port, "CLIENTMAIL_SENDER=" + kExpediteur};
        }
        const std::size_t avant = p.messages();
        // Without this, a client that wrote no report would be credited with the figures of the
        // run before.
        std::remove(rapport.c_str());
        x = executer(commande, env, "", "/dev/null", erreurs);
        // An exit status of 0 is not enough: the sink's journal must have grown by exactly one
        // message, or the time would be that of a send that did not happen.
        if (x.statut != 0 || p.messages() != avant + 1) {
            std::fprintf(stderr, "bench_send_pieces: %s failed, status %d:\n%s\n", nom(c), x.statut,
                         lire_fichier(erreurs).c_str());
            echec = true;
        }
        // The floor writes no report; its empty map is what keeps it out of the memory figures.
        return c == Concurrent::Plancher ? std::map<std::string, std::string>()
                                         : lire_rapport(rapport);
    };

    // --- whole-process times, alternated ---
    const std::vector<Concurrent> concurrents = {Concurrent::Clientmail,
                                                 Concurrent::ClientmailCopie, Concurrent::Plancher};
    std::map<Concurrent, std::vector<double>> temps;
    std::map<Concurrent, Memoire> memoire;
    std::fprintf(stderr, "bench_send_pieces: %d alternated rounds", tours);
    for (int r = 0; r < tours; ++r) {
        for (std::size_t j = 0; j < concurrents.size(); ++j) {
            // The starting place turns with the round: 0 1 2, then 1 2 0, then 2 0 1. A slow drift
            // of the machine is thus shared out instead of weighing on one contestant. With 11
            // rounds the three come first 4, 4 and 3 times.
            const Concurrent c = concurrents[(j + r) % concurrents.size()];
            Execution x;
            const auto rapport = lancer(c, rapide, false, x);
            if (echec) {
                // Returning from main still runs the destructors, so the sinks are stopped and a
                // temporary folder is removed.
                return 1;
            }
            temps[c].push_back(x.ms);
            if (!rapport.empty()) {
                memoire[c].avant.push_back(
                    static_cast<double>(champ_long(rapport, "rss_avant_envoi_kib")));
                memoire[c].pic.push_back(static_cast<double>(champ_long(rapport, "vmhwm_kib")));
            }
        }
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");

    // --- main-loop gaps ---
    struct Scenario {
        const Puits* puits;
        Concurrent qui;
        Ecarts ecarts;
    };
    // Only the name is given for each Ecarts; its two maxima start at 0.
    std::vector<Scenario> scenarios = {
        {&rapide, Concurrent::Clientmail, {"fast sink"}},
        {&rapide, Concurrent::ClientmailCopie, {"fast sink, the copy kept"}},
        {&lent, Concurrent::Clientmail, {"slow sink"}},
        {&lent, Concurrent::ClientmailCopie, {"slow sink, the copy kept"}},
    };
    std::fprintf(stderr, "bench_send_pieces: main-loop gaps, %d runs per case", tours_boucle);
    for (int r = 0; r < tours_boucle; ++r) {
        // All four cases run once per round, so a passing disturbance does not fall on one case
        // alone.
        for (Scenario& s : scenarios) {
            Execution x;
            const auto rapport = lancer(s.qui, *s.puits, true, x);
            if (echec) {
                return 1;
            }
            // The run's time in x is not used: these runs serve for the gaps alone.
            s.ecarts.ajouter(rapport);
            std::fprintf(stderr, ".");
        }
    }
    std::fprintf(stderr, "\n");

    // --- the table ---
    const double fichier_kio = static_cast<double>(taille_fichier) / 1024;
    const double plancher_ms = mediane(temps[Concurrent::Plancher]);
    std::printf("\nA %zu MiB attachment (%zu bytes of message) to a loopback sink: median "
                "whole-process time of %d alternated runs\n\n",
                taille_mio, session.size() - decalage + message::taille_base64(taille_fichier),
                tours);
    std::printf("%s %s %s\n", cadrer("contestant", 46, false).c_str(), cadrer("ms", 8).c_str(),
                cadrer("÷ floor", 9).c_str());
    for (Concurrent c : concurrents) {
        const double m = mediane(temps[c]);
        // 120 ms against a floor of 60 ms prints "2.00×"; the floor's own row shows "1.00×".
        std::printf("%s %s %s\n", cadrer(nom(c), 46, false).c_str(), cadrer(ms(m), 8).c_str(),
                    cadrer(fois(m / plancher_ms), 9).c_str());
    }

    std::printf("\nclientmail's memory (medians; VmHWM at the end against VmRSS just before the "
                "send, the file attached)\n");
    std::printf("  %s %s %s %s %s\n", cadrer("", 44, false).c_str(), cadrer("before", 10).c_str(),
                cadrer("peak", 10).c_str(), cadrer("peak-before", 12).c_str(),
                cadrer("÷ file", 8).c_str());
    std::map<Concurrent, double> dessus;
    for (Concurrent c : {Concurrent::Clientmail, Concurrent::ClientmailCopie}) {
        const Memoire& m = memoire[c];
        // The difference of two medians, not the median of the differences. Medians of 20000 and
        // 26000 KiB give 6000, printed as "5.9 MiB" and, for a 25 MiB file, "0.23×". The goals
        // reuse this value.
        dessus[c] = mediane(m.pic) - mediane(m.avant);
        std::printf("  %s %s %s %s %s\n", cadrer(nom(c), 44, false).c_str(),
                    cadrer(mio(mediane(m.avant)), 10).c_str(),
                    cadrer(mio(mediane(m.pic)), 10).c_str(), cadrer(mio(dessus[c]), 12).c_str(),
                    cadrer(fois(dessus[c] / fichier_kio), 8).c_str());
    }

    std::vector<const Ecarts*> ecarts;
    for (const Scenario& s : scenarios) {
        // Points into scenarios, which must not grow or be destroyed before the table is printed.
        ecarts.push_back(&s.ecarts);
    }
    const double pire = imprimer_ecarts(ecarts, tours_boucle);

    // For 25 MiB: 8192 + 0.1 × 25600 = 10752 KiB, shown as "10.5 MiB".
    const double limite_kio = kButMemoireFixeKio + kButMemoirePart * fichier_kio;
    std::printf("\nGoals\n");
    for (Concurrent c : {Concurrent::Clientmail, Concurrent::ClientmailCopie}) {
        const double m = mediane(temps[c]);
        // The bound is included: with a floor of 50 ms, 200 ms still passes.
        but(std::string(c == Concurrent::Clientmail ? "" : "with the copy: ") +
                "at most 4× the floor",
            fois(m / plancher_ms), m <= kButPlancher * plancher_ms, 70);
        but(std::string(c == Concurrent::Clientmail ? "" : "with the copy: ") +
                "peak memory ≤ 8 MiB + 0.1× the file above idle (" + mio(limite_kio) + ")",
            mio(dessus[c]), dessus[c] <= limite_kio, 70);
    }
    char pire_texte[32];
    std::snprintf(pire_texte, sizeof pire_texte, "%.1f ms", pire);
    // The unrounded value is compared, so 20.04 prints as "20.0 ms" and is still MISSED.
    but("largest main-loop gap at most 20 ms", pire_texte, pire <= kButEcartMs, 70);
    return 0;
}
