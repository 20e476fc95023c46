// clientmail's own sending with TLS and a login, as the "Envoyer" button does it, without the
// window: the body is read from a file, then transport::Envoi::demarrer runs the conversation on a
// GLib main loop. The relay and sender come from CLIENTMAIL_RELAY and CLIENTMAIL_SENDER, the
// password from CLIENTMAIL_BANC_MOT_DE_PASSE (removed from the environment at once, never
// printed). The process ends when the outcome is known.
//
// Usage: bench_tls_client [--securite starttls|tls|aucune] [--utilisateur NOM] [--ca FICHIER]
//                         [--boucle] CORPS
//   --boucle  also measure the largest gap between two dispatches of a 1 ms tick, handshake
//             included
// Prints one line of "nom=valeur" fields: the outcome, with --boucle the gaps in
// microseconds, and the cause on failure. Exits 0 when the relay accepted the message.
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../send/fichier.h"
#include "../tic.h"
#include "reglages/relais.h"
#include "outils/secret.h"
#include "transport/envoi.h"

namespace {

bool securite_depuis(const char* nom, reglages::Securite& securite) {
    const std::pair<const char*, reglages::Securite> noms[] = {
        {"starttls", reglages::Securite::StartTls},
        {"tls", reglages::Securite::Tls},
        {"aucune", reglages::Securite::Aucune},
    };
    for (const auto& [texte, valeur] : noms) {
        if (std::strcmp(nom, texte) == 0) {
            securite = valeur;
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    reglages::Parametres parametres = reglages::parametres_depuis_environnement();
    bool boucle = false;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string option = argv[i];
        const bool valeur = i + 1 < argc;
        if (option == "--boucle") {
            boucle = true;
        } else if (option == "--securite" && valeur &&
                   securite_depuis(argv[i + 1], parametres.securite)) {
            ++i;
        } else if (option == "--utilisateur" && valeur) {
            parametres.utilisateur = argv[++i];
        } else if (option == "--ca" && valeur) {
            parametres.fichier_ca = argv[++i];
        } else {
            break;
        }
    }
    if (i + 1 != argc) {
        std::fprintf(stderr,
                     "usage: %s [--securite starttls|tls|aucune] [--utilisateur NOM] "
                     "[--ca FICHIER] [--boucle] CORPS\n",
                     argv[0]);
        return 2;
    }
    std::string mot_de_passe = g_getenv("CLIENTMAIL_BANC_MOT_DE_PASSE") != nullptr
                                   ? g_getenv("CLIENTMAIL_BANC_MOT_DE_PASSE")
                                   : "";
    g_unsetenv("CLIENTMAIL_BANC_MOT_DE_PASSE");
    Secret secret(mot_de_passe);

    // What envoie() reads from the composer.
    message::Champs brouillon{"destinataire@exemple.fr", "Essai de débit chiffré", ""};
    if (!banc::lire_fichier(argv[i], brouillon.corps)) {
        std::perror(argv[i]);
        return 2;
    }

    std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> boucle_principale(
        g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
    Tic evenements, dessin;
    if (boucle) {
        evenements.lancer(G_PRIORITY_DEFAULT);    // input events
        dessin.lancer(G_PRIORITY_HIGH_IDLE + 20); // GTK+ redraws
    }
    smtp::Resultat resultat;
    resultat.issue = smtp::Issue::Annule;
    std::unique_ptr<transport::Envoi> envoi = transport::Envoi::demarrer(
        parametres, std::move(secret), std::move(brouillon), [](double) {},
        [&](const smtp::Resultat& r) {
            resultat = r;
            g_main_loop_quit(boucle_principale.get());
        });
    g_main_loop_run(boucle_principale.get());
    evenements.arreter();
    dessin.arreter();
    envoi.reset();

    const bool succes = resultat.issue == smtp::Issue::Succes;
    std::printf("issue=%s", succes ? "succes" : "echec");
    if (boucle) {
        std::printf(" ecart_evenements_us=%lld ecart_dessin_us=%lld",
                    static_cast<long long>(evenements.ecart_max),
                    static_cast<long long>(dessin.ecart_max));
    }
    if (!succes) {
        std::printf(" cause=%s", resultat.cause.c_str());
    }
    std::printf("\n");
    return succes ? 0 : 1;
}
