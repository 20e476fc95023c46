// clientmail's own sending, as the "Envoyer" button does it, without the window: the body is
// read from a file instead of the text view, then transport::Envoi::demarrer runs the conversation
// on a GLib main loop with the relay and sender taken from CLIENTMAIL_RELAY and
// CLIENTMAIL_SENDER. The process ends when the outcome is known.
//
// Usage: bench_send_client [--boucle] [--rapport FICHIER] [--joindre FICHIER]...
//                          [--copie MAILDIR] CORPS [DESTINATAIRE [OBJET]]
//   --boucle           also measure the largest gap between main-loop dispatches while sending
//   --rapport FICHIER  where to write the figures (standard output otherwise)
//   --joindre FICHIER  attaches the file, as "Joindre un fichier…" does (examiner_piece)
//   --copie MAILDIR    keeps the copy of the message the button keeps for the record of sent
//                      messages: written into MAILDIR's tmp/ as it is sent
//                      (transport::Envoi::garder_copie, envoyes::Enregistrement), flushed and
//                      moved into cur/ by a worker once the relay accepted it; then removed, so
//                      that the rounds do not fill the disk
// The report is one line of "nom=valeur" fields: the outcome, the resident memory before the
// body was read and just before the send, the peak resident memory at the end, and with --boucle
// the gaps in microseconds. Exits 0 when the relay accepted the message.

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <vector>

#include "../tic.h"
#include "envoyes/maildir.h"
#include "fichier.h"
#include "message/pieces_jointes.h"
#include "message/saisie.h"
#include "reglages/relais.h"
#include "transport/envoi.h"

namespace {

long statut_kib(const char* champ) {
    std::ifstream status("/proc/self/status");
    std::string ligne;
    const std::size_t n = std::strlen(champ);
    while (std::getline(status, ligne)) {
        if (ligne.compare(0, n, champ) == 0) {
            return std::strtol(ligne.c_str() + n, nullptr, 10);
        }
    }
    return -1;
}

const char* nom_issue(smtp::Issue issue) {
    switch (issue) {
    case smtp::Issue::Succes:
        return "succes";
    case smtp::Issue::ConnexionImpossible:
        return "connexion_impossible";
    case smtp::Issue::DelaiDepasse:
        return "delai_depasse";
    case smtp::Issue::Refus:
        return "refus";
    case smtp::Issue::ReponseInvalide:
        return "reponse_invalide";
    case smtp::Issue::ConnexionPerdue:
        return "connexion_perdue";
    case smtp::Issue::SaisieInvalide:
        return "saisie_invalide";
    case smtp::Issue::RelaisMalConfigure:
        return "relais_mal_configure";
    case smtp::Issue::TropVolumineux:
        return "trop_volumineux";
    case smtp::Issue::Annule:
        return "annule";
    case smtp::Issue::EchecTls:
        return "echec_tls";
    case smtp::Issue::SecuriteInsuffisante:
        return "securite_insuffisante";
    case smtp::Issue::AuthRefusee:
        return "auth_refusee";
    case smtp::Issue::AuthRequise:
        return "auth_requise";
    case smtp::Issue::PieceModifiee:
        return "piece_modifiee";
    }
    return "?";
}

} // namespace

int main(int argc, char** argv) {
    bool boucle = false;
    const char* copie = nullptr;
    const char* rapport = nullptr;
    std::vector<std::string> a_joindre;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        if (std::strcmp(argv[i], "--boucle") == 0) {
            boucle = true;
        } else if (std::strcmp(argv[i], "--rapport") == 0 && i + 1 < argc) {
            rapport = argv[++i];
        } else if (std::strcmp(argv[i], "--joindre") == 0 && i + 1 < argc) {
            a_joindre.emplace_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--copie") == 0 && i + 1 < argc) {
            copie = argv[++i];
        } else {
            break;
        }
    }
    if (i >= argc || argc - i > 3) {
        std::fprintf(
            stderr,
            "usage: %s [--boucle] [--rapport FICHIER] [--joindre FICHIER]... [--copie MAILDIR] "
            "CORPS [DESTINATAIRE [OBJET]]\n",
            argv[0]);
        return 2;
    }
    std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> boucle_principale(
        g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
    const long rss_repos = statut_kib("VmRSS:");

    // What envoie() reads from the composer.
    message::Champs brouillon;
    if (!banc::lire_fichier(argv[i], brouillon.corps)) {
        std::perror(argv[i]);
        return 2;
    }
    brouillon.destinataire = argc - i > 1 ? argv[i + 1] : "destinataire@exemple.fr";
    brouillon.objet = argc - i > 2 ? argv[i + 2] : "Essai de débit";
    // The files as the button's row holds them: looked at when chosen, read while sent.
    std::vector<message::PieceJointe> pieces;
    for (const std::string& chemin : a_joindre) {
        message::PieceJointe piece;
        std::string refus;
        if (!message::examiner_piece(chemin, piece, refus)) {
            std::fprintf(stderr, "bench_send_client: %s\n", refus.c_str());
            return 2;
        }
        pieces.push_back(std::move(piece));
    }
    const reglages::Parametres parametres = reglages::parametres_depuis_environnement();
    message::Saisie saisie(std::move(brouillon), parametres.expediteur);
    saisie.joindre(std::move(pieces));

    const long rss_avant_envoi = statut_kib("VmRSS:"); // the body copied, the files attached
    Tic evenements, dessin;
    if (boucle) {
        evenements.lancer(G_PRIORITY_DEFAULT);    // input events
        dessin.lancer(G_PRIORITY_HIGH_IDLE + 20); // GTK+ redraws
    }
    smtp::Resultat resultat;
    resultat.issue = smtp::Issue::Annule;
    std::unique_ptr<transport::Envoi> envoi = transport::Envoi::demarrer(
        parametres, Secret(), std::move(saisie), [](double) {},
        [&](const smtp::Resultat& r) {
            resultat = r;
            g_main_loop_quit(boucle_principale.get());
        });
    std::unique_ptr<envoyes::Enregistrement> enregistrement;
    if (copie != nullptr) {
        enregistrement = std::make_unique<envoyes::Enregistrement>(copie);
        envoi->garder_copie(
            [e = enregistrement.get()](std::string_view octets) { e->ecrire(octets); });
    }
    g_main_loop_run(boucle_principale.get());
    std::string erreur_copie, garde;
    if (enregistrement && resultat.issue == smtp::Issue::Succes) {
        if (!envoi->copie_complete()) {
            erreur_copie = "the copy is not whole";
        } else {
            envoyes::Enregistrement::terminer(std::move(enregistrement),
                                              [&](const std::string& chemin, const std::string& e) {
                                                  erreur_copie = e;
                                                  garde = chemin;
                                                  g_main_loop_quit(boucle_principale.get());
                                              });
            g_main_loop_run(boucle_principale.get());
        }
    }
    evenements.arreter();
    dessin.arreter();
    envoi.reset();
    if (!garde.empty()) {
        std::remove(garde.c_str()); // the bench's own tidying, not the program's: not measured
    }

    std::FILE* sortie = rapport != nullptr ? std::fopen(rapport, "w") : stdout;
    if (sortie == nullptr) {
        std::perror(rapport);
        return 2;
    }
    std::fprintf(sortie, "issue=%s rss_repos_kib=%ld rss_avant_envoi_kib=%ld vmhwm_kib=%ld",
                 nom_issue(resultat.issue), rss_repos, rss_avant_envoi, statut_kib("VmHWM:"));
    if (boucle) {
        std::fprintf(sortie, " ecart_evenements_us=%lld ecart_dessin_us=%lld",
                     static_cast<long long>(evenements.ecart_max),
                     static_cast<long long>(dessin.ecart_max));
    }
    std::fprintf(sortie, "\n");
    if (resultat.issue != smtp::Issue::Succes) {
        std::fprintf(stderr, "bench_send_client: %s\n", resultat.cause.c_str());
    }
    if (!erreur_copie.empty()) {
        std::fprintf(stderr, "bench_send_client: the record: %s\n", erreur_copie.c_str());
        resultat.issue = smtp::Issue::Annule; // reported as a failure below
    }
    if (sortie != stdout) {
        std::fclose(sortie);
    }
    return resultat.issue == smtp::Issue::Succes ? 0 : 1;
}
