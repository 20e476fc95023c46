// The sending benchmark: whole-process time to hand a 1 KiB and a 10 MiB message to a
// loopback sink, for clientmail's own sending (bench_send_client), msmtp, swaks and the floor
// (bench_send_floor, prepared bytes on a plain socket), runs alternated; then clientmail's
// peak memory and the largest main-loop gaps against a fast and a slow sink, 8bit and
// quoted-printable. Prints one table.
//
// Usage: bench_send [--tours N] [--tours-boucle N] [--sans-msmtp] [--sans-swaks]
//        bench_send --preparer DOSSIER   (only writes the bodies, messages and sessions there)
// The other bench_send_* programs are looked for beside this one.
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "corpus.h"
#include "message/redaction.h"
#include "outils_banc.h"
#include "smtp/transparence.h"

namespace {

using namespace banc; // NOLINT(google-build-using-namespace): the shared helpers

// The two body sizes. Position 0 stands for this one and position 1 for kGrand in tailles,
// noms_tailles and temps, so the index k must keep the same meaning in all three.
constexpr std::size_t kPetit = 1024;
constexpr std::size_t kGrand = 10 * 1024 * 1024;
const std::string kExpediteur = "banc@exemple.fr";
const std::string kDestinataire = "destinataire@exemple.fr";
const std::string kObjet = "Essai de débit";

// Goals.
constexpr double kBut1KioMs = 10.0;
// This goal and the next are multiples of the floor's median time for 10 MiB, measured in the same
// run, not milliseconds.
constexpr double kButPlancher = 7.0;
constexpr double kButPlancherQP = 15.0;
// Multiple of the body size allowed between resting and peak memory: 1.3 × 10240 KiB gives 13312
// KiB for the large body.
constexpr double kButMemoire = 1.3;
constexpr double kButEcartMs = 20.0;

// Clientmail and ClientmailQP run the same program with the same arguments; what separates them is
// the sink the caller passes to lancer. The values also serve as keys of the timing maps.
enum class Concurrent { Clientmail, ClientmailQP, Msmtp, Swaks, Plancher };

// Label used both in the table and in failure messages. The longest is 39 characters, which fits
// the 42 given to the first column of the table.
const char* nom(Concurrent c) {
    switch (c) {
    case Concurrent::Clientmail:
        return "clientmail";
    case Concurrent::ClientmailQP:
        return "clientmail, relay without 8BITMIME (QP)";
    case Concurrent::Msmtp:
        return "msmtp";
    case Concurrent::Swaks:
        return "swaks";
    case Concurrent::Plancher:
        return "floor (prepared bytes, plain socket)";
    }
    // Reached only by a value that is none of the enumerators, since each of those returns above.
    return "?";
}

// The message as a mail program reads it on its standard input: headers, empty line, body,
// line feeds only.
std::string message_rfc5322(const std::string& corps) {
    // Only msmtp and swaks are given this form. The double line feed after the last header makes
    // the empty line that separates headers from body, and the body follows unchanged, without
    // doubled dots or CR LF.
    return "To: <" + kDestinataire + ">\nFrom: <" + kExpediteur + ">\nSubject: " + kObjet +
           "\nDate: " + message::date_rfc5322(std::time(nullptr)) +
           "\nMessage-ID: <banc.1@exemple.fr>\nMIME-Version: 1.0\n"
           "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n" +
           corps;
}

// The complete session a client writes to a relay offering 8BITMIME and SIZE ("" if the
// message cannot be built, which the inputs do not allow).
std::string session_preparee(const std::string& corps) {
    // The 8-bit capability has to agree with the BODY=8BITMIME written into the session below, and
    // with the sink the floor is run against, which is started without --sans-8bitmime.
    message::Capacites caps;
    caps.huit_bits = true;
    message::MessagePret m;
    std::string cause;
    if (!message::composer({kDestinataire, kObjet, corps}, kExpediteur, caps, std::time(nullptr), m,
                           cause)) {
        std::fprintf(stderr, "bench_send: %s\n", cause.c_str());
        return std::string();
    }
    // The data as the conversation sends them: CR LF line ends, leading dots doubled, ".".
    const std::string donnees = smtp::donnees_de(m);
    // The floor program depends on this layout: it sends the first four lines one by one, reading
    // a reply after each, then everything up to the last 6 bytes as the payload, then those 6
    // bytes, which must be "QUIT\r\n". Another command line, or a different ending, would put it
    // out of step with the replies.
    return "EHLO [127.0.0.1]\r\nMAIL FROM:<" + kExpediteur +
           "> BODY=8BITMIME SIZE=" + std::to_string(donnees.size()) + "\r\nRCPT TO:<" +
           kDestinataire + ">\r\nDATA\r\n" + donnees + "QUIT\r\n";
}

} // namespace

// Exit status: 2 for a bad argument or a failed preparation, 1 when a contestant fails during the
// runs, 0 otherwise. A missed goal is printed but does not change the status.
int main(int argc, char** argv) {
    Options options;
    bool avec_msmtp = true, avec_swaks = true;
    for (int i = 1; i < argc; ++i) {
        // Arguments the shared options accept are done with here; only those they refuse are
        // compared with the two flags below, and anything left ends in the usage message.
        if (options.lire(i, argc, argv)) {
            continue;
        }
        const std::string a = argv[i];
        if (a == "--sans-msmtp") {
            avec_msmtp = false;
        } else if (a == "--sans-swaks") {
            avec_swaks = false;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--tours N] [--tours-boucle N] [--sans-msmtp] "
                         "[--sans-swaks] | --preparer DOSSIER\n",
                         argv[0]);
            return 2;
        }
    }
    const std::string client = programme_de_ce_dossier("bench_send_client");
    const std::string plancher = programme_de_ce_dossier("bench_send_floor");
    const std::string puits = programme_de_ce_dossier("bench_send_sink");

    const int tours = options.tours, tours_boucle = options.tours_boucle;
    const std::string& seulement_preparer = options.seulement_preparer;
    Dossier travail;
    // An empty path means there is no directory to work in. The object travail is declared in main
    // itself, so it lasts as long as the runs that use the files under t.
    const std::string t = dossier_de_travail(travail, options.seulement_preparer, "bench_send");
    if (t.empty()) {
        return 2;
    }

    // Inputs, written once.
    const std::size_t tailles[2] = {kPetit, kGrand};
    const char* noms_tailles[2] = {"1k", "10m"};
    for (int k = 0; k < 2; ++k) {
        // The generator starts from a constant seed, so a given size yields the same bytes on
        // every run and results can be compared. The message and the session are both built from
        // this one body, so all contestants carry the same text.
        const std::string corps = banc::corps_francais(tailles[k]);
        const std::string n = noms_tailles[k];
        const std::string session = session_preparee(corps);
        if (session.empty()) {
            return 2;
        }
        // Each contestant has its own form of the input: the body for clientmail, the message for
        // msmtp and swaks, the session for the floor. The first write that fails skips the others.
        if (!ecrire_fichier(t + "/corps-" + n + ".txt", corps) ||
            !ecrire_fichier(t + "/message-" + n + ".eml", message_rfc5322(corps)) ||
            !ecrire_fichier(t + "/session-" + n + ".smtp", session)) {
            std::fprintf(stderr, "bench_send: cannot write in %s\n", t.c_str());
            return 2;
        }
    }

    // With --preparer the work ends here, before any sink is started.
    if (!seulement_preparer.empty()) {
        return 0;
    }

    // The inputs stay in the page cache for the whole run: the machine may otherwise drop pages
    // it finds cold between two runs, and a contestant would then be timed reading the disk.
    std::vector<Projection> epingles;
    bool tout_epingle = true;
    for (const char* n : noms_tailles) {
        for (const std::string& f : {t + "/corps-" + n + ".txt", t + "/message-" + n + ".eml",
                                     t + "/session-" + n + ".smtp"}) {
            // The vector belongs to main, so the projections are kept until the last run is over.
            // One failure is enough to clear tout_epingle, which leads to a warning and not to a
            // stop.
            epingles.emplace_back(f);
            tout_epingle = tout_epingle && epingles.back().epinglee;
        }
    }
    if (!tout_epingle) {
        std::fprintf(stderr, "bench_send: could not lock the inputs in memory (mlock); times may "
                             "include reading them from disk\n");
    }

    // Four sinks, fast and slow, each with and without 8BITMIME. All are started before the first
    // timed run, so starting them is never part of a measurement, and each has its own journal.
    Puits rapide, rapide_qp, lent, lent_qp;
    const std::vector<std::string> options_lent = {"--delai", "50-200", "--lecture-lente",
                                                   "65536/5"};
    // Copied from the slow options so that the two slow sinks differ in 8BITMIME alone.
    std::vector<std::string> options_lent_qp = options_lent;
    options_lent_qp.push_back("--sans-8bitmime");
    if (!rapide.lancer(puits, {}, t + "/journal-rapide") ||
        !rapide_qp.lancer(puits, {"--sans-8bitmime"}, t + "/journal-rapide-qp") ||
        !lent.lancer(puits, options_lent, t + "/journal-lent") ||
        !lent_qp.lancer(puits, options_lent_qp, t + "/journal-lent-qp")) {
        std::fprintf(stderr, "bench_send: cannot start %s\n", puits.c_str());
        return 2;
    }

    bool echec = false; // a contestant failed: the run stops (and the sinks with it)
    // Runs contestant c once against sink p with the input of size k, and fills x with its time
    // and status. The report returned is empty for contestants other than clientmail. It does not
    // check that c suits p: the caller must pair ClientmailQP with a sink lacking 8BITMIME, and
    // must test echec after each call.
    auto lancer = [&](Concurrent c, int k, const Puits& p, bool boucle,
                      Execution& x) -> std::map<std::string, std::string> {
        const std::string n = noms_tailles[k];
        const std::string port = std::to_string(p.port);
        const std::string rapport = t + "/rapport";
        const std::string erreurs = t + "/erreurs";
        std::vector<std::string> commande, env;
        std::string entree;
        switch (c) {
        case Concurrent::Clientmail:
        case Concurrent::ClientmailQP:
            commande = {client, "--rapport", rapport};
            if (boucle) {
                commande.push_back("--boucle");
            }
            commande.insert(commande.end(), {t + "/corps-" + n + ".txt", kDestinataire, kObjet});
            // clientmail takes the relay and the sender from its environment, while the other
            // contestants get the port on their command line.
            env = {"CLIENTMAIL_RELAY=127.0.0.1:" + port, "CLIENTMAIL_SENDER=" + kExpediteur};
            break;
        case Concurrent::Msmtp:
            commande = {"msmtp",          "--file=/dev/null",      "--host=127.0.0.1",
                        "--port=" + port, "--domain=127.0.0.1",    "--auth=off",
                        "--tls=off",      "--from=" + kExpediteur, kDestinataire};
            // msmtp is the one contestant fed through standard input; swaks opens the same file
            // itself, from its "@" argument.
            entree = t + "/message-" + n + ".eml";
            break;
        case Concurrent::Swaks:
            commande = {"swaks",           "--server",    "127.0.0.1:" + port,
                        "--helo",          "[127.0.0.1]", "--from",
                        kExpediteur,       "--to",        kDestinataire,
                        "--suppress-data", "--data",      "@" + t + "/message-" + n + ".eml"};
            break;
        case Concurrent::Plancher:
            commande = {plancher, port, t + "/session-" + n + ".smtp"};
            break;
        }
        // Taken before the run, because a zero status alone does not prove delivery: the count
        // must rise by exactly one. If it was 12, both 12 and 14 afterwards are failures.
        const std::size_t avant = p.messages();
        // The same report path serves every run. Without this removal, a client that wrote no
        // report would be credited with the figures of an earlier run.
        std::remove(rapport.c_str());
        x = executer(commande, env, entree, "/dev/null", erreurs);
        if (x.statut != 0 || p.messages() != avant + 1) {
            std::fprintf(stderr, "bench_send: %s (%s) failed, status %d:\n%s\n", nom(c),
                         noms_tailles[k], x.statut, lire_fichier(erreurs).c_str());
            // This does not leave the lambda: a report is still returned, and the callers drop it
            // by testing echec first.
            echec = true;
        }
        return c == Concurrent::Clientmail || c == Concurrent::ClientmailQP
                   ? lire_rapport(rapport)
                   : std::map<std::string, std::string>();
    };

    // --- whole-process times, alternated ---
    std::vector<Concurrent> concurrents = {Concurrent::Clientmail, Concurrent::ClientmailQP};
    if (avec_msmtp) {
        concurrents.push_back(Concurrent::Msmtp);
    }
    if (avec_swaks) {
        concurrents.push_back(Concurrent::Swaks);
    }
    // The floor cannot be left out, since its 10 MiB median divides the others in the table and in
    // two goals.
    concurrents.push_back(Concurrent::Plancher);
    std::map<Concurrent, std::vector<double>> temps[2];
    // 10 MiB, in KiB: resident before the body was read, and peak.
    std::vector<double> repos_8bit, pic_8bit, repos_qp, pic_qp;
    std::fprintf(stderr, "bench_send: %d alternated rounds", tours);
    for (int r = 0; r < tours; ++r) {
        for (int k = 0; k < 2; ++k) {
            // Round r starts at position r modulo the number of contestants. With all five, round
            // 1 runs clientmail QP, msmtp, swaks, the floor, then clientmail, and round 5 is back
            // to the order of round 0.
            for (std::size_t j = 0; j < concurrents.size(); ++j) {
                // A different order each round: no contestant always runs right after another.
                const Concurrent c = concurrents[(j + r) % concurrents.size()];
                Execution x;
                const auto rapport =
                    lancer(c, k, c == Concurrent::ClientmailQP ? rapide_qp : rapide, false, x);
                // Tested before the time is stored, so a failed run never enters a median.
                if (echec) {
                    return 1;
                }
                temps[k][c].push_back(x.ms);
                // Memory is kept for the 10 MiB message only, and the empty report of the other
                // contestants excludes them.
                if (k == 1 && !rapport.empty()) {
                    const bool qp = c == Concurrent::ClientmailQP;
                    (qp ? repos_qp : repos_8bit)
                        .push_back(static_cast<double>(champ_long(rapport, "rss_repos_kib")));
                    (qp ? pic_qp : pic_8bit)
                        .push_back(static_cast<double>(champ_long(rapport, "vmhwm_kib")));
                }
            }
        }
        // Progress goes to standard error, which leaves standard output to the table.
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");

    // --- main-loop gaps ---
    struct Scenario {
        // Points to one of the sinks above. Its address also tells the loop below whether the case
        // is quoted-printable, so a new sink without 8BITMIME must be added to that test.
        const Puits* puits;
        int k;
        Ecarts ecarts;
    };
    std::vector<Scenario> scenarios = {
        {&rapide, 1, {"fast sink, 10 MiB, 8bit"}},
        {&rapide_qp, 1, {"fast sink, 10 MiB, quoted-printable"}},
        {&lent, 0, {"slow sink, 1 KiB, 8bit"}},
        {&lent, 1, {"slow sink, 10 MiB, 8bit"}},
        {&lent_qp, 1, {"slow sink, 10 MiB, quoted-printable"}},
    };
    std::fprintf(stderr, "bench_send: main-loop gaps, %d runs per case", tours_boucle);
    for (int r = 0; r < tours_boucle; ++r) {
        // Taken by reference because the gaps of all rounds accumulate in the scenario; a copy
        // would lose them at the end of each pass.
        for (Scenario& s : scenarios) {
            Execution x;
            const auto rapport =
                lancer(s.puits == &rapide_qp || s.puits == &lent_qp ? Concurrent::ClientmailQP
                                                                    : Concurrent::Clientmail,
                       s.k, *s.puits, true, x);
            if (echec) {
                return 1;
            }
            s.ecarts.ajouter(rapport);
            std::fprintf(stderr, ".");
        }
    }
    std::fprintf(stderr, "\n");

    // --- the table ---
    auto med = [&](int k, Concurrent c) {
        // A contestant left out by an option has no entry and yields -1. The msmtp medians may
        // therefore be negative, and are used only under avec_msmtp.
        const auto it = temps[k].find(c);
        return it == temps[k].end() ? -1.0 : mediane(it->second);
    };
    const double plancher_10m = med(1, Concurrent::Plancher);
    const double msmtp_1k = med(0, Concurrent::Msmtp), msmtp_10m = med(1, Concurrent::Msmtp);
    std::printf("\nSending one message to a loopback sink: median whole-process time of %d "
                "alternated runs, in ms\n\n",
                tours);
    auto ligne = [](const std::string& a, const std::string& b, const std::string& c,
                    const std::string& d, const std::string& e) {
        std::printf("%s %s %s %s %s\n", cadrer(a, 42, false).c_str(), cadrer(b, 8).c_str(),
                    cadrer(c, 8).c_str(), cadrer(d, 10).c_str(), cadrer(e, 20).c_str());
    };
    ligne("contestant", "1 KiB", "10 MiB", "÷ floor", "msmtp ÷ contestant");
    ligne("", "", "", "(10 MiB)", "(1 KiB / 10 MiB)");
    for (Concurrent c : concurrents) {
        const double a = med(0, c), b = med(1, c);
        std::string rapport_msmtp = "-";
        // The ratio is msmtp's time over the contestant's, so above 1 means faster than msmtp: 20
        // ms against 10 ms gives 2. The msmtp row keeps the dash, as it would only be compared
        // with itself.
        if (avec_msmtp && c != Concurrent::Msmtp) {
            rapport_msmtp = fois(msmtp_1k / a) + " / " + fois(msmtp_10m / b);
        }
        ligne(nom(c), ms(a), ms(b), fois(b / plancher_10m), rapport_msmtp);
    }

    // In KiB like the reported figures: 10485760 / 1024 = 10240.
    const double corps_kib = kGrand / 1024.0;
    // A difference of two medians, not the median of the differences run by run.
    const double dessus_8bit = mediane(pic_8bit) - mediane(repos_8bit);
    const double dessus_qp = mediane(pic_qp) - mediane(repos_qp);
    std::printf("\nclientmail's memory while sending 10 MiB (medians; VmHWM at the end against "
                "VmRSS before the body was read)\n");
    auto memoire = [](const std::string& a, const std::string& b, const std::string& c,
                      const std::string& d, const std::string& e) {
        std::printf("  %s %s %s %s %s\n", cadrer(a, 18, false).c_str(), cadrer(b, 10).c_str(),
                    cadrer(c, 10).c_str(), cadrer(d, 12).c_str(), cadrer(e, 8).c_str());
    };
    memoire("", "before", "peak", "peak-before", "÷ body");
    memoire("8bit", mio(mediane(repos_8bit)), mio(mediane(pic_8bit)), mio(dessus_8bit),
            fois(dessus_8bit / corps_kib));
    memoire("quoted-printable", mio(mediane(repos_qp)), mio(mediane(pic_qp)), mio(dessus_qp),
            fois(dessus_qp / corps_kib));

    std::vector<const Ecarts*> ecarts;
    // The pointers refer to elements of scenarios, which must not grow or be destroyed before the
    // gaps are printed.
    for (const Scenario& s : scenarios) {
        ecarts.push_back(&s.ecarts);
    }
    const double pire = imprimer_ecarts(ecarts, tours_boucle);

    const double nous_1k = med(0, Concurrent::Clientmail);
    const double nous_10m = med(1, Concurrent::Clientmail);
    std::printf("\nGoals\n");
    but("1 KiB in at most 10 ms", ms(nous_1k) + " ms", nous_1k <= kBut1KioMs, 54);
    // The text shows the quotient, but the test compares times: with a floor of 8 ms, the limit is
    // 56 ms.
    but("10 MiB in at most 7× the floor", fois(nous_10m / plancher_10m),
        nous_10m <= kButPlancher * plancher_10m, 54);
    const double qp_10m = med(1, Concurrent::ClientmailQP);
    but("10 MiB quoted-printable in at most 15× the floor", fois(qp_10m / plancher_10m),
        qp_10m <= kButPlancherQP * plancher_10m, 54);
    // Both encodings are displayed, and the larger overhead decides.
    but("peak memory at most 1.3× the body above idle (8bit, QP)",
        fois(dessus_8bit / corps_kib) + ", " + fois(dessus_qp / corps_kib),
        std::max(dessus_8bit, dessus_qp) <= kButMemoire * corps_kib, 54);
    char pire_texte[32];
    std::snprintf(pire_texte, sizeof pire_texte, "%.1f ms", pire);
    but("largest main-loop gap at most 20 ms", pire_texte, pire <= kButEcartMs, 54);
    return 0;
}
