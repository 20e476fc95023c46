// The program built for the tests and for scripts/run, never installed: before the ordinary
// start it sets, from the environment, the seams the installed program has no way to reach.
//   CLIENTMAIL_TEST_CA      the PEM file of the only authorities its OAuth 2.0 exchanges trust
//                           (the tests' own authority)
//   CLIENTMAIL_RELAY_ESSAI  the trial relay ("host:port") mail goes to while no relay is
//                           chosen (no relais.conf, no CLIENTMAIL_RELAY): scripts/run's
#include <glib.h>

#include "demarrage.h"
#include "oauth/client.h"
#include "reglages/relais.h"

int main(int argc, char* argv[]) {
    if (const char* ca = g_getenv("CLIENTMAIL_TEST_CA"))
        oauth::autorites_https_de_test(ca);
    if (const char* relais = g_getenv("CLIENTMAIL_RELAY_ESSAI"))
        reglages::relais_d_essai(relais);
    return Demarrer(argc, argv);
}
