// The lookup of an address's submission server: the provider table, DNS SRV through a test
// resolver, and autoconfig files from a local HTTPS server. No network.
#include <dlfcn.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "outils/glib_ptr.h"
#include "recherche/https.h"
#include "recherche/relais.h"
#include "recherche/resolveur_essai.h"
#include "recherche/serveur_autoconfig.h"
#include "smtp/outils_smtp.h"

using essai_dns::enregistrements;
using essai_dns::installer_resolveur_essai;
using recherche::Ecart;
using recherche::Source;
using reglages::Securite;

namespace {
// GMarkup's reading of autoconfig files, counted where it runs.
std::atomic<int> lectures_xml{0};
// Both counters are atomic because the parsing may run on another thread than the test that reads
// them.
std::atomic<int> lectures_xml_sur_la_boucle{0};
// Taken while the program's globals are initialised, before main, hence on the thread that later
// runs the tests and their main loop.
GThread* fil_principal = g_thread_self();
} // namespace

// The lookup's GMarkup, seen through this one (the library calls it through the program's own
// symbols first).
extern "C" gboolean g_markup_parse_context_parse(GMarkupParseContext* contexte, const gchar* texte,
                                                 gssize longueur, GError** erreur) {
    // RTLD_NEXT looks for the symbol after this program in the search order, which finds GLib's
    // own function. Calling it by its name would come back here without end. The static is
    // initialised once, even if two threads arrive together.
    static const auto vraie =
        reinterpret_cast<gboolean (*)(GMarkupParseContext*, const gchar*, gssize, GError**)>(
            dlsym(RTLD_NEXT, "g_markup_parse_context_parse"));
    // Each call is counted, whoever makes it. Tests that call lire_autoconfig directly add to both
    // counters, since they parse on the main thread, so a test that relies on the counts must
    // first set them to zero.
    ++lectures_xml;
    if (g_thread_self() == fil_principal)
        ++lectures_xml_sur_la_boucle;
    // Arguments, result and error go through unchanged, so the parsing behaves as it would without
    // the count.
    return vraie(contexte, texte, longueur, erreur);
}

namespace {

// --- the HTTPS server ---------------------------------------------------------------------------

// The test domains, each with its "autoconfig." name, for the server's certificate.
const char* const kDomaines[] = {"bon",   "connu",    "oauth",  "lent",  "gros",     "casse",
                                 "clair", "redirige", "aucune", "local", "srv465",   "srv587",
                                 "point", "muet",     "rien",   "m365",  "workspace"};

// What the tests of a suite share: the directory of the certificates and the three servers that a
// case can be sent to. Building it once per suite avoids making certificates and starting servers
// for each test.
struct Banc {
    std::string dossier;
    std::unique_ptr<ServeurAutoconfig> bon;     // certificate of the test authority
    std::unique_ptr<ServeurAutoconfig> inconnu; // same names, an authority nobody trusts
    std::unique_ptr<ServeurAutoconfig> clair;   // plain HTTP
};

// A plain pointer owned by hand: SetUpTestSuite fills it and TearDownTestSuite takes it back. It
// is null outside a running suite.
Banc* banc = nullptr;

class RechercheRelais : public ::testing::Test {
  public:
    // GoogleTest calls this once per suite, and CasRecherche inherits it. The parameterised cases
    // and the plain RechercheRelais tests are two suites, so each builds its own Banc with its own
    // directory and ports.
    static void SetUpTestSuite() {
        banc = std::make_unique<Banc>().release();
        Chaine d(g_dir_make_tmp("clientmail-recherche-XXXXXX", nullptr));
        banc->dossier = d.get();
        // The script gets the output directory, then two names per domain, for instance
        // bon.exemple.test and autoconfig.bon.exemple.test. The 17 domains thus give 34 names. A
        // new domain that must be reached over HTTPS has to be added to kDomaines to be among
        // them.
        std::vector<std::string> argv = {
            "/bin/sh", TEST_SOURCE_DIR "/recherche/certificats_domaines.sh", banc->dossier};
        for (const char* n : kDomaines) {
            argv.push_back(std::string(n) + ".exemple.test");
            argv.push_back(std::string("autoconfig.") + n + ".exemple.test");
        }
        // These pointers look into the strings of argv, so argv must not change from here until
        // the process has ended. The final null marks the end of the list for g_spawn_sync, whose
        // parameter type requires the const_cast.
        std::vector<const gchar*> brut;
        for (const auto& a : argv) {
            brut.push_back(a.c_str());
        }
        brut.push_back(nullptr);
        gint statut = 0;
        // Two conditions are needed: g_spawn_sync returns true as soon as the script could be
        // started and waited for, and statut tells whether the script itself succeeded.
        ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(brut.data()), nullptr,
                                 G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr, &statut,
                                 nullptr) &&
                    statut == 0);
        const std::string cle = banc->dossier + "/serveur.key";
        // The first two servers use the same private key with different certificates. They differ
        // by who signed, so a refusal of the second one concerns the authority and not the names.
        banc->bon = std::make_unique<ServeurAutoconfig>(
            std::vector<std::string>{banc->dossier + "/domaines.pem", cle});
        banc->inconnu = std::make_unique<ServeurAutoconfig>(
            std::vector<std::string>{banc->dossier + "/domaines_inconnue.pem", cle});
        banc->clair = std::make_unique<ServeurAutoconfig>(std::vector<std::string>{"--clair"});
        // The tests hand these ports to recherche::essais, so a server left without a port must
        // stop the suite here rather than show up later as failed lookups.
        ASSERT_NE(banc->bon->port, 0);
        ASSERT_NE(banc->inconnu->port, 0);
        ASSERT_NE(banc->clair->port, 0);

        // The resolver is installed before any lookup starts. Its answers are kept by full service
        // name: "_submissions._tcp." stands for TLS from the first byte, "_submission._tcp." for
        // STARTTLS. A domain not listed here has no entry of its own.
        installer_resolveur_essai();
        auto& e = enregistrements();
        // This domain offers both services. The case srv_465_avant_587 expects the first, so the
        // choice follows the kind of service.
        e["_submissions._tcp.srv465.exemple.test"] = {{"smtps.srv465.exemple.test", 465}};
        e["_submission._tcp.srv465.exemple.test"] = {{"smtp.srv465.exemple.test", 587}};
        // Two servers for the same service: the case srv_587 expects the first of the list, and
        // the spare one must not replace it.
        e["_submission._tcp.srv587.exemple.test"] = {{"smtp.srv587.exemple.test", 587},
                                                     {"secours.srv587.exemple.test", 587}};
        // A single dot as the target is the standard's way of saying that the domain does not
        // offer the service. Both services say so here, so the lookup must end without settings
        // instead of trying a host named ".".
        e["_submissions._tcp.point.exemple.test"] = {{".", 0}};
        e["_submission._tcp.point.exemple.test"] = {{".", 0}};
        e["_submission._tcp.muet.exemple.test"] = {{"smtp.muet.exemple.test", 587}};
        // Targets that are no host name: control bytes and a bidirectional override, too long.
        e["_submissions._tcp.abime.exemple.test"] = {{"smtp\x01\xe2\x80\xae.exemple.test", 465}};
        // 300 letters in one label, where DNS allows 63 per label and about 253 characters for a
        // whole name.
        e["_submissions._tcp.long.exemple.test"] = {{std::string(300, 'a') + ".test", 465}};
        // A domain of its own hosted at Google Workspace.
        e["_submissions._tcp.workspace.exemple.test"] = {{"SMTP.Gmail.com", 465}};
        // Answers naming a server outside the domain: a forged answer would look so.
        e["_submissions._tcp.detourne.exemple.test"] = {{"smtp.pirate.test", 465}};
        // As text, "smtp.autrevoisin.exemple.test" ends with "voisin.exemple.test", yet it belongs
        // to another domain. Comparing ends of strings without the dot before the domain would
        // take it for a server of the domain.
        e["_submission._tcp.voisin.exemple.test"] = {{"smtp.autrevoisin.exemple.test", 587}};
        // With the shipped table alone this host has no link to the domain.
        // TableAjouteeParLeDistributeur adds a group that names it, and then no confirmation is
        // expected.
        e["_submission._tcp.heberge.exemple.test"] = {{"smtp.hebergeur.test", 587}};
    }
    static void TearDownTestSuite() {
        // The port set by the last test goes back to 0 before the servers stop, so that a later
        // suite does not keep the port of a server that is gone.
        recherche::essais(0, "");
        if (banc) {
            const std::string dossier = banc->dossier;
            // Ownership comes back from the plain pointer, and banc is cleared before the servers
            // are destroyed. The directory goes last, because the servers were started with
            // certificate files inside it. Its path was copied first, since it dies with the Banc.
            std::unique_ptr<Banc> fin(banc);
            banc = nullptr;
            fin.reset();
            Chaine commande(g_strdup_printf("rm -rf '%s'", dossier.c_str()));
            g_spawn_command_line_sync(commande.get(), nullptr, nullptr, nullptr, nullptr);
        }
    }
};

// The path leads to the table in the source tree, not to a copy made for the tests, so an error in
// the shipped data fails here.
std::string table_livree() {
    return std::string(TEST_SOURCE_DIR) + "/../data/fournisseurs.conf";
}

// Turns the asynchronous lookup into a plain call: it starts the lookup, runs the main loop until
// the result comes, and returns it. The callback writes to locals by reference, which holds
// because r and the loop both end inside this function.
recherche::Trouvaille chercher(const std::string& adresse, recherche::Options options = {}) {
    if (options.fichiers_fournisseurs.empty()) {
        options.fichiers_fournisseurs = {table_livree()};
    }
    std::optional<recherche::Trouvaille> fin;
    int appels = 0;
    auto r = recherche::Recherche::demarrer(
        adresse,
        [&](const recherche::Trouvaille& res) {
            fin = res;
            ++appels;
        },
        options);
    // Nothing has run the loop yet, so a result already present would mean that demarrer called
    // back before returning, when its caller does not yet hold the object.
    EXPECT_FALSE(fin) << "fin must come from the main loop";
    EXPECT_TRUE(tourner_jusqua([&] { return fin.has_value(); }));
    // Running what is still pending gives a second call the chance to happen. Without it, the
    // count below would be read too early to notice a duplicate.
    vider_boucle();
    EXPECT_EQ(appels, 1);
    // If the wait ran out, the caller gets an empty result and its own checks fail, instead of
    // reading an optional that holds nothing.
    return fin.value_or(recherche::Trouvaille{});
}

// True if at least one place was set aside for this reason. A lookup tries several places, so the
// others may have failed for other reasons without disturbing the case.
bool ecarte(const recherche::Trouvaille& r, Ecart e) {
    for (const auto& essai : r.ecartes) {
        if (essai.ecart == e) {
            return true;
        }
    }
    return false;
}

// One line per place set aside, added to failure messages so that a failed lookup shows what each
// place answered.
std::string lire_ecarts(const recherche::Trouvaille& r) {
    std::string t;
    for (const auto& e : r.ecartes) {
        t += e.lieu + " : " + e.detail + "\n";
    }
    return t;
}

// --- the cases ---------------------------------------------------------------------------------

enum class Serveur { Bon, Inconnu, Clair };

// One lookup and what it must give. The last four fields have defaults, so most rows stop at
// ecart. That field is independent of success: autoconfig_bien_connu finds its settings and still
// requires that a place tried before was absent.
struct Cas {
    const char* nom;
    const char* adresse;
    Serveur serveur;
    // Expected settings; a null host: none found.
    const char* hote;
    guint16 port;
    Securite securite;
    const char* utilisateur;
    Source source;
    std::optional<Ecart> ecart; // a place that must have been set aside so
    bool mot_de_passe_application = false;
    bool oauth2 = false;
    const char* fournisseur_oauth = ""; // the table's group whose sign-in is offered
    bool hors_domaine = false;          // a DNS answer outside the domain, to confirm
};

// GoogleTest uses this operator to print the parameter of a failed case. Without it the message
// would show the bytes of the structure.
std::ostream& operator<<(std::ostream& o, const Cas& c) {
    return o << c.nom;
}

const Cas kCas[] = {
    // The provider table shipped.
    {"orange", "jean.dupont@orange.fr", Serveur::Bon, "smtp.orange.fr", 465, Securite::Tls,
     "jean.dupont@orange.fr", Source::Fournisseurs, std::nullopt},
    {"wanadoo_casse", "Jean@Wanadoo.FR", Serveur::Bon, "smtp.orange.fr", 465, Securite::Tls,
     "Jean@Wanadoo.FR", Source::Fournisseurs, std::nullopt},
    {"free_partie_locale", "jdupont@free.fr", Serveur::Bon, "smtp.free.fr", 465, Securite::Tls,
     "jdupont", Source::Fournisseurs, std::nullopt},
    {"gmail_465", "x@gmail.com", Serveur::Bon, "smtp.gmail.com", 465, Securite::Tls, "x@gmail.com",
     Source::Fournisseurs, std::nullopt, true, true, "Gmail"},
    {"googlemail", "x@googlemail.com", Serveur::Bon, "smtp.gmail.com", 465, Securite::Tls,
     "x@googlemail.com", Source::Fournisseurs, std::nullopt, true, true, "Gmail"},
    {"hotmail_co_uk", "x@hotmail.co.uk", Serveur::Bon, "smtp-mail.outlook.com", 587,
     Securite::StartTls, "x@hotmail.co.uk", Source::Fournisseurs, std::nullopt, false, true,
     "Outlook"},
    {"outlook_com_vn", "x@outlook.com.vn", Serveur::Bon, "smtp-mail.outlook.com", 587,
     Securite::StartTls, "x@outlook.com.vn", Source::Fournisseurs, std::nullopt, false, true,
     "Outlook"},
    {"livemail_tw", "x@livemail.tw", Serveur::Bon, "smtp-mail.outlook.com", 587, Securite::StartTls,
     "x@livemail.tw", Source::Fournisseurs, std::nullopt, false, true, "Outlook"},
    {"windowslive", "x@windowslive.com", Serveur::Bon, "smtp-mail.outlook.com", 587,
     Securite::StartTls, "x@windowslive.com", Source::Fournisseurs, std::nullopt, false, true,
     "Outlook"},
    {"yahoo", "x@ymail.com", Serveur::Bon, "smtp.mail.yahoo.com", 465, Securite::Tls, "x@ymail.com",
     Source::Fournisseurs, std::nullopt, true},
    {"icloud", "x@me.com", Serveur::Bon, "smtp.mail.me.com", 587, Securite::StartTls, "x@me.com",
     Source::Fournisseurs, std::nullopt, true},
    {"gmx", "x@gmx.fr", Serveur::Bon, "mail.gmx.com", 465, Securite::Tls, "x@gmx.fr",
     Source::Fournisseurs, std::nullopt},
    {"fastmail", "x@messagingengine.com", Serveur::Bon, "smtp.fastmail.com", 465, Securite::Tls,
     "x@messagingengine.com", Source::Fournisseurs, std::nullopt, true},
    {"zoho", "x@zohomail.com", Serveur::Bon, "smtp.zoho.com", 465, Securite::Tls, "x@zohomail.com",
     Source::Fournisseurs, std::nullopt},
    // DNS SRV: 465 before 587; records in their order; a "." target is no service.
    {"srv_465_avant_587", "a@srv465.exemple.test", Serveur::Bon, "smtps.srv465.exemple.test", 465,
     Securite::Tls, "a@srv465.exemple.test", Source::Srv, std::nullopt},
    {"srv_587", "a@srv587.exemple.test", Serveur::Bon, "smtp.srv587.exemple.test", 587,
     Securite::StartTls, "a@srv587.exemple.test", Source::Srv, std::nullopt},
    {"srv_point", "a@point.exemple.test", Serveur::Bon, nullptr, 0, Securite::Tls, nullptr,
     Source::Srv, Ecart::Absent},
    {"srv_sans_reponse", "a@muet.exemple.test", Serveur::Bon, "smtp.muet.exemple.test", 587,
     Securite::StartTls, "a@muet.exemple.test", Source::Srv, Ecart::DelaiDepasse},
    // Autoconfig.
    {"autoconfig_465_avant_587", "jean@bon.exemple.test", Serveur::Bon, "smtp.bon.exemple.test",
     465, Securite::Tls, "jean", Source::Autoconfig, std::nullopt},
    {"autoconfig_bien_connu", "jean@connu.exemple.test", Serveur::Bon, "envoi.connu.exemple.test",
     587, Securite::StartTls, "jean@connu.exemple.test", Source::Autoconfig, Ecart::Absent},
    // OAuth 2.0 said by the file, but no provider of the table to sign in with.
    {"autoconfig_oauth", "jean@oauth.exemple.test", Serveur::Bon, "smtp.oauth.exemple.test", 465,
     Securite::Tls, "jean@oauth.exemple.test", Source::Autoconfig, std::nullopt, false, true},
    // Domains of their own hosted by a provider of the table that takes OAuth 2.0: its sign-in
    // is offered, whether the file says OAuth2 or not, and the DNS too.
    {"autoconfig_microsoft_365", "jean@m365.exemple.test", Serveur::Bon, "smtp.office365.com", 587,
     Securite::StartTls, "jean@m365.exemple.test", Source::Autoconfig, std::nullopt, false, true,
     "Outlook"},
    {"srv_google_workspace", "jean@workspace.exemple.test", Serveur::Bon, "smtp.gmail.com", 465,
     Securite::Tls, "jean@workspace.exemple.test", Source::Srv, std::nullopt, false, true, "Gmail",
     true},
    // The DNS is not authenticated: a server outside the address's domain is to be confirmed.
    {"srv_hors_domaine", "jean@detourne.exemple.test", Serveur::Bon, "smtp.pirate.test", 465,
     Securite::Tls, "jean@detourne.exemple.test", Source::Srv, std::nullopt, false, false, "",
     true},
    {"srv_nom_voisin", "jean@voisin.exemple.test", Serveur::Bon, "smtp.autrevoisin.exemple.test",
     587, Securite::StartTls, "jean@voisin.exemple.test", Source::Srv, std::nullopt, false, false,
     "", true},
    {"redirection_https", "jean@redirige.exemple.test", Serveur::Bon, "smtp.redirige.exemple.test",
     465, Securite::Tls, "jean", Source::Autoconfig, std::nullopt},
    {"aucune_ecartee", "jean@aucune.exemple.test", Serveur::Bon, "smtp.aucune.exemple.test", 587,
     Securite::StartTls, "jean@aucune.exemple.test", Source::Autoconfig, Ecart::SansChiffrement},
    {"aucune_sur_boucle_locale", "jean@local.exemple.test", Serveur::Bon, "127.0.0.1", 2525,
     Securite::Aucune, "", Source::Autoconfig, std::nullopt},
    {"delai_depasse", "jean@lent.exemple.test", Serveur::Bon, nullptr, 0, Securite::Tls, nullptr,
     Source::Autoconfig, Ecart::DelaiDepasse},
    {"trop_volumineux", "jean@gros.exemple.test", Serveur::Bon, nullptr, 0, Securite::Tls, nullptr,
     Source::Autoconfig, Ecart::TropVolumineux},
    {"xml_invalide", "jean@casse.exemple.test", Serveur::Bon, nullptr, 0, Securite::Tls, nullptr,
     Source::Autoconfig, Ecart::XmlInvalide},
    {"redirection_http", "jean@clair.exemple.test", Serveur::Bon, nullptr, 0, Securite::Tls,
     nullptr, Source::Autoconfig, Ecart::PasHttps},
    {"serveur_http", "jean@bon.exemple.test", Serveur::Clair, nullptr, 0, Securite::Tls, nullptr,
     Source::Autoconfig, Ecart::PasHttps},
    {"certificat_inconnu", "jean@bon.exemple.test", Serveur::Inconnu, nullptr, 0, Securite::Tls,
     nullptr, Source::Autoconfig, Ecart::CertificatRefuse},
    {"rien_nulle_part", "jean@rien.exemple.test", Serveur::Bon, nullptr, 0, Securite::Tls, nullptr,
     Source::Autoconfig, Ecart::Absent},
};

// Joins the shared servers of RechercheRelais to GoogleTest's parameters, so each row of kCas
// becomes a test of its own that can be run by name.
class CasRecherche : public RechercheRelais, public ::testing::WithParamInterface<Cas> {};

TEST_P(CasRecherche, TrouveCeQueLaSourceDit) {
    const Cas& c = GetParam();
    const ServeurAutoconfig& s = c.serveur == Serveur::Bon       ? *banc->bon
                                 : c.serveur == Serveur::Inconnu ? *banc->inconnu
                                                                 : *banc->clair;
    recherche::essais(s.port, banc->dossier + "/ca.pem");
    recherche::Options options;
    // Short enough for the cases whose server or DNS does not answer to end quickly, and long
    // enough for a local server to reply.
    options.delai_ms = 1500;
    const recherche::Trouvaille r = chercher(c.adresse, options);
    SCOPED_TRACE(lire_ecarts(r));
    EXPECT_FALSE(r.annulee);
    if (c.hote == nullptr) {
        // The text after << is evaluated only when the check fails, that is when reglages does
        // hold a value, so reading the host there is valid.
        EXPECT_FALSE(r.reglages) << r.reglages->hote;
        const std::string phrase =
            recherche::phrase_resultat(r, fournisseurs::domaine_de(c.adresse));
        EXPECT_NE(phrase.find("Aucun réglage trouvé"), std::string::npos) << phrase;
    } else {
        // Fatal, because the lines that follow read through the optional.
        ASSERT_TRUE(r.reglages);
        EXPECT_EQ(r.reglages->hote, c.hote);
        EXPECT_EQ(r.reglages->port, c.port);
        EXPECT_EQ(r.reglages->securite, c.securite);
        EXPECT_EQ(r.reglages->utilisateur, c.utilisateur);
        EXPECT_EQ(r.reglages->source, c.source);
        EXPECT_EQ(r.reglages->authentification.mot_de_passe_application,
                  c.mot_de_passe_application);
        EXPECT_EQ(r.reglages->authentification.oauth2, c.oauth2);
        EXPECT_EQ(r.reglages->fournisseur_oauth, c.fournisseur_oauth);
        EXPECT_EQ(r.reglages->hors_domaine, c.hors_domaine);
        const std::string domaine = fournisseurs::domaine_de(c.adresse);
        const std::string phrase = recherche::phrase_resultat(r, domaine);
        if (c.hors_domaine) {
            EXPECT_EQ(phrase.find("Réglages trouvés"), std::string::npos) << phrase;
            for (const std::string& mot :
                 {"Le DNS de «\u00a0" + domaine + "\u00a0» désigne le serveur «\u00a0" + c.hote +
                      "\u00a0», qui n'est pas de ce domaine.",
                  std::string("ne sont pas authentifiées"),
                  std::string("«\u00a0Utiliser ce serveur\u00a0»")})
                EXPECT_NE(phrase.find(mot), std::string::npos) << phrase;
            // The sentence names Gmail exactly when a sign-in is offered. This works because,
            // among the rows outside the domain, the one with a provider has Gmail; a row with
            // another provider would need another expected text.
            EXPECT_EQ(phrase.find("C'est un serveur de Gmail") != std::string::npos,
                      *c.fournisseur_oauth != '\0')
                << phrase;
        } else {
            EXPECT_EQ(phrase, "Réglages trouvés dans " + r.reglages->origine + ".");
        }
    }
    // Checked whether or not settings were found, since a place can be set aside before a later
    // one succeeds.
    if (c.ecart) {
        EXPECT_TRUE(ecarte(r, *c.ecart));
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, CasRecherche, ::testing::ValuesIn(kCas),
                         [](const auto& cas_de_test) {
                             // GoogleTest accepts letters, digits and underscores in these names
                             // and requires them to differ, which binds the nom field of each new
                             // row.
                             return std::string(cas_de_test.param.nom);
                         });

// The sentence shown for a provider's login.
// The sentence says what the person needs; what each place tried answered (DNS names,
// resolver errors, HTTP statuses) goes only to the details.
TEST(PhraseResultat, RaisonsTechniquesALaPart) {
    const recherche::Essai panne{"_submissions._tcp.exemple.fr", Ecart::Erreur,
                                 "Impossible temporairement de résoudre"};
    const recherche::Essai http{"https://autoconfig.exemple.fr/mail/config-v1.1.xml", Ecart::Erreur,
                                "erreur HTTP 500"};
    // The origin is enough here: the sentence for a success is built from it, without the host or
    // the port.
    recherche::ReglagesTrouves trouves;
    trouves.origine = "le fichier de configuration du domaine";
    // Each row pairs a result with both texts. An interrupted lookup hides what had failed before.
    // An invalid address, recognisable by its empty domain here, has its own message as the
    // sentence, and nothing is repeated in the details.
    const struct {
        const char* nom;
        recherche::Trouvaille r;
        std::string domaine, phrase, details;
    } cas[] = {
        {"rien",
         {std::nullopt, {panne, http}, false},
         "exemple.fr",
         "Aucun réglage trouvé pour «\u00a0exemple.fr\u00a0» (fournisseurs connus, DNS, fichier de "
         "configuration du domaine) : renseignez le serveur d'envoi que votre fournisseur indique.",
         "_submissions._tcp.exemple.fr : Impossible temporairement de résoudre.\n"
         "https://autoconfig.exemple.fr/mail/config-v1.1.xml : erreur HTTP 500."},
        {"trouve_apres_un_echec",
         {trouves, {panne}, false},
         "exemple.fr",
         "Réglages trouvés dans le fichier de configuration du domaine.",
         "_submissions._tcp.exemple.fr : Impossible temporairement de résoudre."},
        {"table",
         {trouves, {}, false},
         "exemple.fr",
         "Réglages trouvés dans le fichier de configuration du domaine.",
         ""},
        {"interrompue", {std::nullopt, {panne}, true}, "exemple.fr", "Recherche interrompue.", ""},
        {"adresse_invalide",
         {std::nullopt, {{"x", Ecart::Erreur, "Adresse invalide."}}, false},
         "",
         "Adresse invalide.",
         ""},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        EXPECT_EQ(recherche::phrase_resultat(c.r, c.domaine), c.phrase);
        // Compared whole: each place gives "place : reason." with a full stop added, lines are
        // separated by a line break, and none follows the last.
        EXPECT_EQ(recherche::details_resultat(c.r, c.domaine), c.details);
    }
}

// An ordinary password needs no explanation, hence the empty sentence. When both an app password
// and OAuth 2.0 are accepted, the app password is the one explained.
TEST(PhraseAuthentification, UneParFacon) {
    fournisseurs::Authentification a;
    a.mot_de_passe = true;
    EXPECT_EQ(recherche::phrase_authentification(a), "");
    a = {};
    a.mot_de_passe_application = true;
    EXPECT_EQ(recherche::phrase_authentification(a),
              "Ce fournisseur demande un mot de passe d'application, créé dans les réglages de "
              "votre compte.");
    a.oauth2 = true; // Gmail: an app password will do
    EXPECT_NE(recherche::phrase_authentification(a).find("mot de passe d'application"),
              std::string::npos);
    // The structure is emptied first, otherwise the app password set above would still decide the
    // sentence.
    a = {};
    a.oauth2 = true;
    EXPECT_NE(recherche::phrase_authentification(a).find("OAuth 2.0"), std::string::npos);
}

// Every provider of the table shipped is read, each with a host and domains of its own.
TEST(TableFournisseurs, LivreeComplete) {
    const auto table = fournisseurs::Table::lire({table_livree()});
    std::vector<std::string> noms;
    size_t domaines_outlook = 0;
    for (const auto& f : table.groupes()) {
        EXPECT_TRUE(f.envoi) << f.nom;
        noms.push_back(f.nom);
        if (f.nom == "Outlook") {
            domaines_outlook = f.domaines.size();
        }
    }
    // Names and order are both compared, so adding, removing or moving a group in the shipped
    // table means updating this list.
    EXPECT_EQ(noms,
              (std::vector<std::string>{"Orange", "Free", "Gmail", "Outlook", "Yahoo", "iCloud",
                                        "GMX", "Fastmail", "Zoho", "La Poste", "SFR"}));
    // 102 domains in all. A domain dropped or added by mistake in that long list changes the
    // count, even if no case looks it up.
    EXPECT_EQ(domaines_outlook, 31u + 38u + 30u + 3u);
    // A domain whose servers are not known for sure must be missing from the table, so that the
    // lookup goes on to the DNS and the domain's file instead of stopping at a wrong host.
    EXPECT_FALSE(table.du_domaine("gmx.net")) << "gmx.net has other servers";
    EXPECT_EQ(table.du_domaine("neuf.fr")->hote, "smtp.sfr.fr");
    EXPECT_FALSE(table.du_domaine("bbox.fr")) << "no guessed host names";
}

// A table read first wins for its domains; a group saying "aucune" for a remote host is
// skipped, one for this machine is used; broken groups are left out.
TEST_F(RechercheRelais, TableAjouteeParLeDistributeur) {
    const std::string fichier = banc->dossier + "/ajout.conf";
    // Each group tests one rule. "Orange local" has an unknown key and no port, and must still be
    // used. "Clair" and "Hebergeur" ask for no encryption on a remote host. "Maison" asks the same
    // for 127.0.0.1. "Casse" has port 99999, beyond the 65535 a port can hold.
    ASSERT_TRUE(
        g_file_set_contents(fichier.c_str(),
                            "[Orange local]\ndomaines=orange.fr\nhote=relais.orange.fr\n"
                            "securite=starttls\ncle_inconnue=1\n"
                            "[Clair]\ndomaines=srv587.exemple.test\nhote=smtp.ailleurs.test\n"
                            "securite=aucune\n"
                            "[Hebergeur]\ndomaines=heberge.exemple.test\n"
                            "hote=smtp.hebergeur.test\nsecurite=aucune\n"
                            "[Maison]\ndomaines=maison.test\nhote=127.0.0.1\nport=2525\n"
                            "securite=aucune\nidentifiant=partie-locale\n"
                            "[Casse]\ndomaines=casse.test\nhote=x.test\nport=99999\n"
                            "securite=tls\n",
                            -1, nullptr));
    // The order of the paths is the priority: the added file comes first so that it can override
    // the shipped table.
    const auto table = fournisseurs::Table::lire({fichier, table_livree()});
    EXPECT_FALSE(table.du_domaine("casse.test"));

    recherche::Options options;
    options.fichiers_fournisseurs = {fichier, table_livree()};
    auto r = chercher("a@orange.fr", options);
    ASSERT_TRUE(r.reglages);
    // Both files cover orange.fr, and the host of the added one must win. The group gives no port,
    // so 587 comes from its security, starttls.
    EXPECT_EQ(r.reglages->hote, "relais.orange.fr");
    EXPECT_EQ(r.reglages->port, 587);

    r = chercher("a@srv587.exemple.test", options);
    ASSERT_TRUE(r.reglages);
    // The "Clair" group matches this domain but is set aside for lack of encryption, and that does
    // not end the lookup: it goes on to the DNS, which has a server for it. Both facts are
    // checked.
    EXPECT_EQ(r.reglages->source, Source::Srv);
    EXPECT_TRUE(ecarte(r, Ecart::SansChiffrement));

    // The DNS names the server the table gives the domain's provider: nothing to confirm.
    r = chercher("a@heberge.exemple.test", options);
    ASSERT_TRUE(r.reglages);
    EXPECT_EQ(r.reglages->hote, "smtp.hebergeur.test");
    // The group "Hebergeur" cannot be used itself, as it asks for no encryption on a remote host,
    // but it still ties the domain to smtp.hebergeur.test. The SRV answer names the same host, so
    // it needs no confirmation although it lies outside the domain.
    EXPECT_FALSE(r.reglages->hors_domaine);

    r = chercher("moi@maison.test", options);
    ASSERT_TRUE(r.reglages);
    EXPECT_EQ(r.reglages->securite, Securite::Aucune);
    EXPECT_EQ(r.reglages->utilisateur, "moi");
}

// Interrupted while waiting for a server that does not answer: told at once, nothing found.
TEST_F(RechercheRelais, AnnulationPendantLAttente) {
    recherche::essais(banc->bon->port, banc->dossier + "/ca.pem");
    recherche::Options options;
    options.fichiers_fournisseurs = {table_livree()};
    // A minute, far longer than the cancellation needs, so the end observed here comes from
    // annuler and not from the time limit.
    options.delai_ms = 60000;
    std::optional<recherche::Trouvaille> fin;
    auto r = recherche::Recherche::demarrer(
        "jean@lent.exemple.test", [&](const recherche::Trouvaille& res) { fin = res; }, options);
    // The delay lets the request get under way first; cancelling at once would test a lookup that
    // has not begun to wait. The lambda holds r by reference, and r outlives the loop below.
    plus_tard(300, [&] { r->annuler(); });
    ASSERT_TRUE(tourner_jusqua([&] { return fin.has_value(); }));
    EXPECT_TRUE(fin->annulee);
    EXPECT_FALSE(fin->reglages);
    EXPECT_EQ(recherche::phrase_resultat(*fin, "lent.exemple.test"), "Recherche interrompue.");
}

// Destroyed in the middle: the answer that comes later calls nothing.
TEST_F(RechercheRelais, DetruiteEnCours) {
    recherche::essais(banc->bon->port, banc->dossier + "/ca.pem");
    recherche::Options options;
    options.fichiers_fournisseurs = {table_livree()};
    // The limit is short on purpose: it would expire during the wait that follows the destruction,
    // so a timer or an answer left behind would have time to call back.
    options.delai_ms = 200;
    bool appele = false;
    // One address waits for an HTTPS server and the other for the DNS, because each kind of wait
    // has its own operation to abandon.
    for (const char* adresse : {"jean@lent.exemple.test", "a@muet.exemple.test"}) {
        auto r = recherche::Recherche::demarrer(
            adresse, [&](const recherche::Trouvaille&) { appele = true; }, options);
        bool attendu = false;
        plus_tard(30, [&] { attendu = true; });
        tourner_jusqua([&] { return attendu; });
        // The lookup is destroyed about 30 ms after its start, well before its limit of 200 ms.
        // The 400 ms spent in the loop afterwards go past that limit.
        r.reset();
        bool plus_tard_fini = false;
        plus_tard(400, [&] { plus_tard_fini = true; });
        tourner_jusqua([&] { return plus_tard_fini; });
    }
    EXPECT_FALSE(appele);
}

// What a person typed that is not an address is told, without looking anything up.
TEST_F(RechercheRelais, AdresseSansDomaine) {
    // In turn: nothing, no @, an empty domain, an empty local part, and a space inside the domain.
    for (const char* adresse : {"", "jean", "jean@", "@exemple.fr", "jean@exem ple.fr"}) {
        const auto r = chercher(adresse);
        EXPECT_FALSE(r.reglages) << adresse;
        // Fatal, because front() on an empty list is undefined. The message travels as an ordinary
        // place set aside, and that is where phrase_resultat finds it.
        ASSERT_FALSE(r.ecartes.empty()) << adresse;
        EXPECT_NE(r.ecartes.front().detail.find("n'est pas une adresse e-mail"), std::string::npos);
    }
}

// The reading of an autoconfig file alone: placeholders, security words, the bound on login.
TEST(LireAutoconfig, Cas) {
    // In the first row %EMAILDOMAIN% becomes "exemple.fr" and %EMAILADDRESS% the whole address. In
    // the second, SSL without a port gives 465. The last rows must tell apart a file that cannot
    // be used from a server refused for lack of encryption. The ecart field of a successful row is
    // not compared.
    struct {
        const char* xml;
        bool lu;
        const char* hote;
        guint16 port;
        const char* utilisateur;
        Ecart ecart;
    } cas[] = {
        {"<clientConfig><emailProvider><outgoingServer type=\"smtp\"><hostname>smtp.%EMAILDOMAIN%"
         "</hostname><port>587</port><socketType>STARTTLS</socketType><username>%EMAILADDRESS%"
         "</username></outgoingServer></emailProvider></clientConfig>",
         true, "smtp.exemple.fr", 587, "jean@exemple.fr", Ecart::Absent},
        // No username: the whole address; no port: that of the security.
        {"<clientConfig><outgoingServer type=\"smtp\"><hostname>s.exemple.fr</hostname>"
         "<socketType>SSL</socketType></outgoingServer></clientConfig>",
         true, "s.exemple.fr", 465, "jean@exemple.fr", Ecart::Absent},
        // An incoming server only.
        {"<clientConfig><incomingServer type=\"imap\"><hostname>i</hostname></incomingServer>"
         "</clientConfig>",
         false, nullptr, 0, nullptr, Ecart::XmlInvalide},
        // A host name that is not one.
        {"<clientConfig><outgoingServer type=\"smtp\"><hostname>a b</hostname><socketType>SSL"
         "</socketType></outgoingServer></clientConfig>",
         false, nullptr, 0, nullptr, Ecart::XmlInvalide},
        {"<clientConfig><outgoingServer type=\"smtp\"><hostname>s.exemple.fr</hostname>"
         "<port>25</port><socketType>plain</socketType></outgoingServer></clientConfig>",
         false, nullptr, 0, nullptr, Ecart::SansChiffrement},
        {"<clientConfig><outgoingServer type=\"smtp\">", false, nullptr, 0, nullptr,
         Ecart::XmlInvalide},
    };
    for (const auto& c : cas) {
        recherche::ReglagesTrouves r;
        // Starts with a value that no failing row expects, so a function that returned false
        // without setting the reason would be noticed.
        Ecart e = Ecart::Absent;
        std::string raison;
        EXPECT_EQ(recherche::lire_autoconfig(c.xml, "jean@exemple.fr", r, e, raison), c.lu)
            << c.xml;
        if (c.lu) {
            EXPECT_EQ(r.hote, c.hote);
            EXPECT_EQ(r.port, c.port);
            EXPECT_EQ(r.utilisateur, c.utilisateur);
        } else {
            EXPECT_EQ(e, c.ecart) << c.xml;
            EXPECT_FALSE(raison.empty());
        }
    }
}

// The receiving server of the same file (incomingServer type="imap"), for the copy in
// « Envoyés »: SSL before STARTTLS, the port of its security when it names none, its login's
// placeholders; POP3, a plain server elsewhere than this machine, a host that is none: no
// server. The sending server is read as before.
TEST(LireAutoconfig, ServeurImap) {
    // The same sending server in each file below, so a change in its result can come only from the
    // incoming server beside it.
    const std::string smtp = "<outgoingServer type=\"smtp\"><hostname>smtp.exemple.fr</hostname>"
                             "<socketType>SSL</socketType></outgoingServer>";
    // An empty port or login leaves the element out altogether. The rows thus test the default for
    // a missing element, not the reading of an empty one.
    const auto entrant = [](const char* type, const char* hote, const char* port,
                            const char* socket, const char* utilisateur) {
        std::string x =
            std::string("<incomingServer type=\"") + type + "\"><hostname>" + hote + "</hostname>";
        if (*port)
            x += std::string("<port>") + port + "</port>";
        x += std::string("<socketType>") + socket + "</socketType>";
        if (*utilisateur)
            x += std::string("<username>") + utilisateur + "</username>";
        return x + "</incomingServer>";
    };
    using reglages::Securite;
    // In ssl_avant_starttls the SSL server comes second in the file and must still win, with its
    // unusual port 10993 kept. A security word that is not known, such as "TLS1.3", discards the
    // server rather than falling back on a guess.
    const struct CasImap {
        const char* nom;
        std::string serveurs;
        bool trouve;
        const char* hote;
        guint16 port;
        Securite securite;
        const char* utilisateur;
    } cas[] = {
        {"ssl", entrant("imap", "imap.%EMAILDOMAIN%", "993", "SSL", "%EMAILLOCALPART%"), true,
         "imap.exemple.fr", 993, Securite::Tls, "jean"},
        {"starttls_sans_port", entrant("imap", "i.exemple.fr", "", "STARTTLS", ""), true,
         "i.exemple.fr", 143, Securite::StartTls, "jean@exemple.fr"},
        {"ssl_avant_starttls",
         entrant("imap", "a.exemple.fr", "143", "STARTTLS", "") +
             entrant("imap", "b.exemple.fr", "10993", "SSL", "%EMAILADDRESS%"),
         true, "b.exemple.fr", 10993, Securite::Tls, "jean@exemple.fr"},
        {"pop3_ignore",
         entrant("pop3", "pop.exemple.fr", "995", "SSL", "") +
             entrant("imap", "imap.exemple.fr", "993", "SSL", ""),
         true, "imap.exemple.fr", 993, Securite::Tls, "jean@exemple.fr"},
        {"pop3_seul", entrant("pop3", "pop.exemple.fr", "995", "SSL", ""), false, "", 0,
         Securite::Tls, ""},
        {"en_clair", entrant("imap", "imap.exemple.fr", "143", "plain", ""), false, "", 0,
         Securite::Tls, ""},
        {"en_clair_local", entrant("imap", "127.0.0.1", "1143", "plain", ""), true, "127.0.0.1",
         1143, Securite::Aucune, "jean@exemple.fr"},
        {"hote_faux", entrant("imap", "a b", "993", "SSL", ""), false, "", 0, Securite::Tls, ""},
        {"port_faux", entrant("imap", "imap.exemple.fr", "99999", "SSL", ""), false, "", 0,
         Securite::Tls, ""},
        {"securite_inconnue", entrant("imap", "imap.exemple.fr", "993", "TLS1.3", ""), false, "", 0,
         Securite::Tls, ""},
        {"aucun", "", false, "", 0, Securite::Tls, ""},
    };
    for (const CasImap& c : cas) {
        SCOPED_TRACE(c.nom);
        // Before or after the sending server: the same.
        for (const std::string& xml : {"<clientConfig><emailProvider>" + c.serveurs + smtp +
                                           "</emailProvider></clientConfig>",
                                       "<clientConfig>" + smtp + c.serveurs + "</clientConfig>"}) {
            recherche::ReglagesTrouves r;
            Ecart e = Ecart::Absent;
            std::string raison;
            // An unusable incoming server must not spoil the file: the reading still succeeds and
            // the sending server is intact.
            ASSERT_TRUE(recherche::lire_autoconfig(xml, "jean@exemple.fr", r, e, raison)) << raison;
            EXPECT_EQ(r.hote, "smtp.exemple.fr");
            EXPECT_EQ(r.port, 465);
            // Fatal, so that the lines after the continue read r.imap only when it holds a value.
            ASSERT_EQ(r.imap.has_value(), c.trouve);
            if (!c.trouve)
                continue;
            EXPECT_EQ(r.imap->hote, c.hote);
            EXPECT_EQ(r.imap->port, c.port);
            EXPECT_EQ(r.imap->securite, c.securite);
            EXPECT_EQ(r.imap->utilisateur, c.utilisateur);
        }
    }
}

// A hostile autoconfig file's text comes back inside GMarkup's message: shown filtered, never
// a byte that is not UTF-8 nor a character that reorders the line.
TEST(LireAutoconfig, LeMessageDeGlibEstFiltre) {
    // The first text has bytes that never occur in UTF-8, the second a reordering character and a
    // control byte in a tag name, the third an escape character and a broken entity. Its literal
    // is cut before "amp" because a hexadecimal escape takes every hex digit that follows, and the
    // "a" would join \xae.
    const char* const fichiers[] = {
        "<clientConfig><outgoingServer type=\"smtp\"><hostname>a\xff\xfe</hostname>",
        "<clientConfig><\xe2\x80\xae\x01x></clientConfig>",
        "<clientConfig>\x1b[31m&\xe2\x80\xae"
        "amp</clientConfig>",
    };
    for (const char* xml : fichiers) {
        SCOPED_TRACE(xml);
        recherche::ReglagesTrouves r;
        Ecart e = Ecart::Absent;
        std::string raison;
        ASSERT_FALSE(recherche::lire_autoconfig(xml, "jean@exemple.fr", r, e, raison));
        EXPECT_EQ(e, Ecart::XmlInvalide);
        // Checked first as a whole, then for the particular characters: the reordering mark is
        // valid UTF-8, so validity alone would let it through.
        EXPECT_TRUE(g_utf8_validate(raison.c_str(), -1, nullptr)) << raison;
        EXPECT_EQ(raison.find("\xe2\x80\xae"), std::string::npos) << raison;
        EXPECT_EQ(raison.find_first_of("\x01\x1b"), std::string::npos) << raison;
    }
}

// An SRV target that is no host name is a faulty record, told as such, not as "no service".
TEST_F(RechercheRelais, CibleSrvInvalideATaPropreFormulation) {
    recherche::essais(banc->bon->port, banc->dossier + "/ca.pem");
    for (const char* adresse : {"a@abime.exemple.test", "a@long.exemple.test"}) {
        SCOPED_TRACE(adresse);
        recherche::Options options;
        options.delai_ms = 1500;
        const recherche::Trouvaille r = chercher(adresse, options);
        // Points into r.ecartes, which stays unchanged while r lives. Several places may be
        // listed, since the lookup goes on after the faulty record, so the one for
        // "_submissions._tcp." is picked out by its prefix.
        const recherche::Essai* trouve = nullptr;
        for (const recherche::Essai& essai : r.ecartes)
            if (essai.lieu.rfind("_submissions._tcp.", 0) == 0)
                trouve = &essai;
        ASSERT_NE(trouve, nullptr) << lire_ecarts(r);
        const recherche::Essai& srv = *trouve;
        EXPECT_EQ(srv.ecart, Ecart::Erreur) << srv.detail;
        EXPECT_NE(srv.detail.find("désigne un serveur au nom invalide"), std::string::npos)
            << srv.detail;
        // The wording for a domain that offers no service must not appear, and the faulty name
        // must not reach the message with its control byte or its reordering mark.
        EXPECT_EQ(srv.detail.find("ne pas offrir"), std::string::npos);
        EXPECT_EQ(srv.detail.find("\xe2\x80\xae"), std::string::npos) << srv.detail;
        EXPECT_EQ(srv.detail.find('\x01'), std::string::npos) << srv.detail;
    }
}

// A domain's file served after a redirect to another https host: what is shown names the host
// that answered, not only the address asked.
TEST_F(RechercheRelais, RedirectionVersUnAutreHoteLeNomme) {
    recherche::essais(banc->bon->port, banc->dossier + "/ca.pem");
    const recherche::Trouvaille r = chercher("jean@redirige.exemple.test");
    ASSERT_TRUE(r.reglages) << lire_ecarts(r);
    // Both hosts must be there: the one that answered, and the one derived from the address, so
    // the person can see where the settings come from.
    EXPECT_NE(r.reglages->origine.find("renvoyé vers autoconfig.bon.exemple.test"),
              std::string::npos)
        << r.reglages->origine;
    EXPECT_NE(r.reglages->origine.find("autoconfig.redirige.exemple.test"), std::string::npos)
        << r.reglages->origine;
}

// A domain's file is read off the main loop: one its author made costly to parse never holds
// the window.
TEST_F(RechercheRelais, LeFichierEstLuHorsDeLaBoucle) {
    recherche::essais(banc->bon->port, banc->dossier + "/ca.pem");
    // Reset because earlier tests also parse, some of them on the main thread.
    lectures_xml = 0;
    lectures_xml_sur_la_boucle = 0;
    const recherche::Trouvaille r = chercher("jean@bon.exemple.test");
    ASSERT_TRUE(r.reglages) << lire_ecarts(r);
    // This check gives the next one its meaning: if the replacement function were not reached,
    // both counters would stay at zero and the second check would pass without proving anything.
    EXPECT_GT(lectures_xml.load(), 0);
    EXPECT_EQ(lectures_xml_sur_la_boucle.load(), 0);
}

// The domain's file names its IMAP server too, for the copy in « Envoyés »; a provider of the
// table keeps its own (the copy takes it when the dialog names none), and keeps its priority.
TEST_F(RechercheRelais, LeServeurImapDuFichier) {
    recherche::essais(banc->bon->port, banc->dossier + "/ca.pem");
    const recherche::Trouvaille r = chercher("jean@bon.exemple.test");
    ASSERT_TRUE(r.reglages) << lire_ecarts(r);
    // Fatal, because the next four lines read through it.
    ASSERT_TRUE(r.reglages->imap);
    EXPECT_EQ(r.reglages->imap->hote, "imap.x");
    EXPECT_EQ(r.reglages->imap->port, 993);
    EXPECT_EQ(r.reglages->imap->securite, Securite::Tls);
    EXPECT_EQ(r.reglages->imap->utilisateur, "jean@bon.exemple.test");
    const recherche::Trouvaille connu = chercher("jean@orange.fr");
    ASSERT_TRUE(connu.reglages) << lire_ecarts(connu);
    EXPECT_EQ(connu.reglages->source, recherche::Source::Fournisseurs);
    // The shipped provider answers first, so no domain file is used and the result carries no IMAP
    // server of its own.
    EXPECT_FALSE(connu.reglages->imap);
}

// Only https:// addresses are fetched.
TEST(Https, SeulementHttps) {
    // The same variable takes the reason of each refusal; it is read right after the first one,
    // before another call can change it.
    std::string erreur;
    EXPECT_FALSE(recherche::requete("http://exemple.fr/x", erreur));
    EXPECT_NE(erreur.find("https://"), std::string::npos);
    EXPECT_FALSE(recherche::requete("ftp://exemple.fr/x", erreur));
    // The scheme is right but no host follows it, so checking how the address begins is not
    // enough.
    EXPECT_FALSE(recherche::requete("https:///x", erreur));
    EXPECT_TRUE(recherche::requete("https://exemple.fr/x", erreur));
}

} // namespace
