// Real sends to aiosmtpd over STARTTLS or TLS from the first byte, with certificates made for
// the tests and SCRAM checked by GNU SASL's own server. Every send goes through a proxy that
// records the bytes on the wire, so that the password can be shown never to cross it in clear.
// Two of them carry files, each part stored read back by Python's email package.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sasl/authentification.h"
#include "outils/glib_ptr.h"
#include "reglages/relais.h"
#include "outils/secret.h"
#include "message/pieces_de_test.h"
#include "smtp/certificats_de_test.h"
#include "smtp/mot_de_passe_de_test.h"
#include "smtp/outils_smtp.h"
#include "smtp/session.h"
#include "transport/envoi.h"

using reglages::Securite;
using smtp::Issue;

namespace {

// ---------------------------------------------------------------------------------------------
// Real sends: certificates of the tests, aiosmtpd, a proxy that records the wire.

using Certificats = CertificatsDeTest;
// Registered before main runs, since gtest calls SetUp on an environment only when the tests
// start. The cases of cas_reels are built earlier than that, so they hold names such as "@expire",
// which the test body turns into paths.
const auto* const environnement_certificats =
    ::testing::AddGlobalTestEnvironment(new Certificats); // gtest owns it

// A TCP proxy on 127.0.0.1 in this process: what crosses it, each way, is kept as it was on
// the wire (encrypted, once TLS is up).
class Mandataire : public std::enable_shared_from_this<Mandataire> {
  public:
    // Returns at once; accepting, connecting and copying all happen later in callbacks, so the
    // thread's main loop must run. On failure to listen the object is still returned, with port
    // left at 0, which the caller has to check.
    static std::shared_ptr<Mandataire> lancer(guint16 cible) {
        auto m = std::make_shared<Mandataire>();
        m->cible_ = cible;
        m->ecoute_.reset(g_socket_listener_new());
        Objet<GInetAddress> boucle(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        // Port 0 lets the system pick a free one, so tests running at the same time do not
        // collide. The number chosen is read back from effective below.
        Objet<GSocketAddress> adresse(g_inet_socket_address_new(boucle.get(), 0));
        GSocketAddress* effective = nullptr;
        if (g_socket_listener_add_address(m->ecoute_.get(), adresse.get(), G_SOCKET_TYPE_STREAM,
                                          G_SOCKET_PROTOCOL_TCP, nullptr, &effective, nullptr)) {
            Objet<GSocketAddress> garde(effective);
            m->port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
            // Accepts one connection and is not armed again: each test makes a single send, so the
            // two traces belong to that send alone.
            g_socket_listener_accept_async(m->ecoute_.get(), m->annulation_.get(), sur_accept,
                                           garder(m));
        }
        return m;
    }

    // A pending operation holds a Ptr, so by the time this runs none is left in flight and closing
    // only has the sockets to release.
    ~Mandataire() { fermer(); }

    guint16 port = 0;
    std::string du_client; // what the client sent
    std::string du_relais; // what the relay sent
    // Set by fermer and never cleared. The callbacks test it to stop copying, and the test waits
    // for it before reading the traces.
    bool ferme = false;

  private:
    using Ptr = std::shared_ptr<Mandataire>;
    // One direction of the copy. The pointers are borrowed from the Mandataire that contains this
    // struct and stay valid as long as it does.
    struct Sens {
        GIOStream* de = nullptr;
        GIOStream* vers = nullptr;
        std::string* trace = nullptr;
        // Used for the read and then for the write of the same bytes, so a direction has one
        // operation pending at a time. A burst of 20000 bytes takes at least two rounds, as a
        // round carries 16384 at the most.
        char tampon[16384];
    };
    // User data of one read or write. Its Ptr keeps the proxy, and so the buffer and the streams,
    // alive until the callback has run.
    struct Appel {
        Ptr m;
        Sens* sens;
    };

    // Puts a strong reference on the heap to pass through a C callback. Each call must be matched
    // by exactly one reprendre, or the proxy is never freed.
    static gpointer garder(const Ptr& p) { return std::make_unique<Ptr>(p).release(); }
    // Takes the reference back and frees its heap cell. Callbacks call it first, before looking at
    // the result, so that the failure paths release it too.
    static Ptr reprendre(gpointer d) {
        std::unique_ptr<Ptr> garde(static_cast<Ptr*>(d));
        return std::move(*garde);
    }

    static void sur_accept(GObject* source, GAsyncResult* res, gpointer d) {
        Ptr m = reprendre(d);
        m->client_.reset(
            g_socket_listener_accept_finish(G_SOCKET_LISTENER(source), res, nullptr, nullptr));
        // Reached when fermer cancels the accept, or when accepting fails. No client byte was
        // recorded, so the test's wait on an empty du_client still ends.
        if (!m->client_) {
            return;
        }
        Objet<GSocketClient> connecteur(g_socket_client_new());
        // The relay is contacted only once a client is there. GIO's pending operation keeps its
        // own reference to connecteur, which goes out of scope here.
        g_socket_client_connect_to_host_async(connecteur.get(), "127.0.0.1", m->cible_,
                                              m->annulation_.get(), sur_connexion, garder(m));
    }

    static void sur_connexion(GObject* source, GAsyncResult* res, gpointer d) {
        Ptr m = reprendre(d);
        m->relais_.reset(
            g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), res, nullptr));
        // With no relay to talk to, the client's side is closed as well, so that the client sees
        // the connection end instead of waiting for its timeout.
        if (!m->relais_) {
            m->fermer();
            return;
        }
        // Both directions are filled in before either starts reading. One reads the client and
        // writes to the relay, the other the reverse, so no input or output stream is used by
        // both.
        m->montant_ = {
            G_IO_STREAM(m->client_.get()), G_IO_STREAM(m->relais_.get()), &m->du_client, {}};
        m->descendant_ = {
            G_IO_STREAM(m->relais_.get()), G_IO_STREAM(m->client_.get()), &m->du_relais, {}};
        // The two loops run independently: either side may speak first, as SMTP needs the relay's
        // greeting and TLS from the first byte needs the client's hello.
        m->lire(&m->montant_);
        m->lire(&m->descendant_);
    }

    void lire(Sens* sens) {
        // Completes as soon as some bytes are there, without waiting for a full buffer. A short
        // SMTP command is therefore forwarded at once; otherwise both ends would wait for each
        // other.
        g_input_stream_read_async(g_io_stream_get_input_stream(sens->de), sens->tampon,
                                  sizeof sens->tampon, G_PRIORITY_DEFAULT, annulation_.get(),
                                  sur_lecture, new Appel{shared_from_this(), sens});
    }

    static void sur_lecture(GObject* source, GAsyncResult* res, gpointer d) {
        std::unique_ptr<Appel> appel(static_cast<Appel*>(d));
        const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), res, nullptr);
        // Zero means the peer closed, a negative value an error or a cancellation. The end of one
        // direction closes both: a half-closed connection is not kept.
        if (n <= 0 || appel->m->ferme) {
            appel->m->fermer();
            return;
        }
        // Both pointers are read out before the call below, because its arguments are evaluated in
        // no fixed order and appel is empty once release has run.
        Sens* sens = appel->sens;
        GCancellable* annulation = appel->m->annulation_.get();
        // Recorded before forwarding, so the trace holds what the sender put on the wire even if
        // the write then fails.
        sens->trace->append(sens->tampon, static_cast<std::size_t>(n));
        g_output_stream_write_all_async(g_io_stream_get_output_stream(sens->vers), sens->tampon,
                                        static_cast<gsize>(n), G_PRIORITY_DEFAULT, annulation,
                                        sur_ecriture, appel.release());
    }

    static void sur_ecriture(GObject* source, GAsyncResult* res, gpointer d) {
        std::unique_ptr<Appel> appel(static_cast<Appel*>(d));
        // The write either sends the whole block or fails, so there is no partial count to resume
        // from.
        if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), res, nullptr, nullptr) ||
            appel->m->ferme) {
            appel->m->fermer();
            return;
        }
        // Only now is the buffer free for the next read. lire makes a new Appel with its own
        // reference before this one is destroyed.
        appel->m->lire(appel->sens);
    }

    // May run several times, from either direction and from the destructor; repeating it changes
    // nothing.
    void fermer() {
        ferme = true;
        // Cancelled operations still call back, later and from the main loop, with an error. Those
        // calls give back the references they hold.
        g_cancellable_cancel(annulation_.get());
        for (GSocketConnection* c : {client_.get(), relais_.get()}) {
            if (c != nullptr) {
                g_io_stream_close(G_IO_STREAM(c), nullptr, nullptr);
            }
        }
        if (ecoute_) {
            g_socket_listener_close(ecoute_.get());
        }
    }

    guint16 cible_ = 0;
    // Shared by the accept, the connection and all reads and writes, so one cancel stops
    // everything. It is never reset: a closed proxy cannot be used again.
    Objet<GCancellable> annulation_{g_cancellable_new()};
    Objet<GSocketListener> ecoute_;
    Objet<GSocketConnection> client_, relais_;
    Sens montant_, descendant_;
};

// The defaults describe a send that succeeds over STARTTLS with a login, the right password and
// the tests' own authority. A case sets only what differs.
struct CasReel {
    std::string nom;
    std::vector<std::string> options; // of the relay; "@x" stands for certificate x.pem
    Securite securite = Securite::StartTls;
    bool avec_utilisateur = true;
    bool bon_mot_de_passe = true;
    std::string autorites = "ca.pem"; // "": the system's
    std::string hote = "127.0.0.1";
    Issue issue = Issue::Succes;
    // Prefix the cause must have. Left empty, this field and the next accept any text, since an
    // empty string is found at position 0 of every string.
    std::string cause_debut;
    std::string cause_contient;
    std::string mecanisme; // used, on success with a login
    bool chiffree = true;  // on success: the relay saw TLS
    bool pieces = false;   // files attached: each part stored decodes to its file's bytes

    // Makes gtest print a failing parameter by its name; without it, the raw bytes of the struct
    // would be shown.
    friend std::ostream& operator<<(std::ostream& os, const CasReel& c) { return os << c.nom; }
};

std::vector<CasReel> cas_reels() {
    std::vector<CasReel> tous;
    // The reference returned points into tous and is valid only until the next call, which may
    // reallocate the vector. Finish setting up one case before adding another.
    auto cas = [&](const char* nom, Issue issue, std::vector<std::string> options) -> CasReel& {
        tous.emplace_back();
        tous.back().nom = nom;
        tous.back().issue = issue;
        tous.back().options = std::move(options);
        return tous.back();
    };
    const std::vector<std::string> starttls = {"--starttls", "@valide"};
    // Both lists are taken by value, so starttls itself stays unchanged and can be extended again
    // for the next case.
    auto avec = [&](std::vector<std::string> debut, std::vector<std::string> suite) {
        debut.insert(debut.end(), suite.begin(), suite.end());
        return debut;
    };

    for (const char* m : {"PLAIN", "LOGIN", "SCRAM-SHA-256", "SCRAM-SHA-1"}) {
        auto& c = cas("", Issue::Succes, avec(starttls, {"--auth", m}));
        c.nom = std::string("starttls_auth_") + m;
        // gtest accepts only letters, digits and underscores in a parameter's name:
        // "SCRAM-SHA-256" gives starttls_auth_SCRAM_SHA_256. mecanisme keeps the hyphens, because
        // it is compared with what the relay recorded.
        for (char& x : c.nom) {
            x = x == '-' ? '_' : x;
        }
        c.mecanisme = m;
        c.pieces = c.nom == "starttls_auth_SCRAM_SHA_256";
    }
    // The strongest mechanism is named last, so a client that simply took the first of this list
    // would end up with LOGIN and fail the comparison.
    cas("starttls_le_plus_fort", Issue::Succes,
        avec(starttls, {"--auth", "LOGIN,PLAIN,SCRAM-SHA-1,SCRAM-SHA-256"}))
        .mecanisme = "SCRAM-SHA-256";
    // mecanisme stays empty, so the relay must have recorded no authentication at all.
    cas("starttls_sans_login", Issue::Succes, starttls).avec_utilisateur = false;
    {
        // The name is what the certificate is checked against (and sent as SNI).
        auto& c = cas("starttls_par_le_nom_localhost", Issue::Succes,
                      avec(starttls, {"--auth", "PLAIN"}));
        c.hote = "localhost";
        c.mecanisme = "PLAIN";
    }
    {
        auto& c = cas("tls_d_emblee", Issue::Succes, {"--tls", "@valide", "--auth", "PLAIN"});
        c.securite = Securite::Tls;
        c.mecanisme = "PLAIN";
        c.pieces = true;
    }
    // With no options the relay has no certificate to offer. STARTTLS being required, the send
    // must stop there rather than carry on in plain text.
    cas("starttls_non_offert", Issue::SecuriteInsuffisante, {}).cause_contient =
        "ne propose pas STARTTLS";
    cas("starttls_refuse", Issue::SecuriteInsuffisante, avec(starttls, {"--refuser-starttls"}))
        .cause_contient =
        "refusé STARTTLS ; ni le message ni l'identifiant n'ont été envoyés : 454";
    // No text is required of the cause, but expecting EchecTls also makes the test check that
    // neither MAIL FROM nor AUTH can be read on the wire.
    cas("starttls_injection", Issue::EchecTls, avec(starttls, {"--injection"}));
    {
        const struct {
            const char* nom;
            const char* certificat;
            const char* autorites;
            std::string cause;
        } defauts[] = {
            {"certificat_expire", "@expire", "ca.pem", "refusé : expiré."},
            {"certificat_pas_encore_valide", "@futur", "ca.pem", "refusé : pas encore valide."},
            {"certificat_autre_nom", "@autre_nom", "ca.pem",
             "refusé : établi pour un autre nom que «\u00a0127.0.0.1\u00a0»."},
            {"certificat_algorithme_faible", "@faible", "ca.pem",
             "refusé : signé avec un algorithme non sûr."},
            {"certificat_auto_signe", "@auto_signe", "ca.pem",
             "refusé : signé par une autorité inconnue (autre que celles de «\u00a0"},
            {"certificat_autorite_inconnue", "@ca_inconnue", "ca.pem",
             "refusé : signé par une autorité inconnue (autre que celles de «\u00a0"},
            {"certificat_hors_du_magasin_du_systeme", "@valide", "",
             "refusé : signé par une autorité inconnue."},
        };
        // The end of each cause matters: with a `ca` named, the text goes on with "(autre que
        // celles de", while with the system's authorities "inconnue" is followed directly by a
        // full stop.
        for (const auto& d : defauts) {
            auto& c = cas(d.nom, Issue::EchecTls, {"--starttls", d.certificat, "--auth", "PLAIN"});
            c.autorites = d.autorites;
            // Cut just before the port, which is the proxy's and changes from run to run.
            c.cause_debut = "Certificat du serveur d'envoi 127.0.0.1:";
            c.cause_contient = d.cause;
        }
    }
    {
        // The refusal says what the certificate claims: names and issuer.
        auto& c = cas("certificat_autre_nom_se_presente", Issue::EchecTls,
                      {"--starttls", "@autre_nom", "--auth", "PLAIN"});
        c.cause_contient =
            "refusé : établi pour un autre nom que «\u00a0127.0.0.1\u00a0». Il est établi "
            "pour «\u00a0autre.exemple\u00a0» et délivré par «\u00a0CN=ca clientmail\u00a0».";
    }
    {
        auto& c = cas("certificat_expire_se_presente", Issue::EchecTls,
                      {"--starttls", "@expire", "--auth", "PLAIN"});
        c.cause_contient = "refusé : expiré. Il est établi pour «\u00a0localhost\u00a0», "
                           "«\u00a0127.0.0.1\u00a0» et "
                           "délivré par «\u00a0CN=ca clientmail\u00a0».";
    }
    {
        // Debian's own Postfix answers STARTTLS with a self-signed certificate: with no choice
        // made, no login and no `ca`, a relay on this machine is still reached, encrypted.
        auto& c = cas("opportuniste_boucle_locale_auto_signe", Issue::Succes,
                      {"--starttls", "@auto_signe"});
        c.securite = Securite::Opportuniste;
        c.avec_utilisateur = false;
        c.autorites = "";
    }
    {
        // A login: the password goes only to a relay whose certificate holds.
        auto& c = cas("opportuniste_boucle_locale_auto_signe_avec_login", Issue::EchecTls,
                      {"--starttls", "@auto_signe", "--auth", "PLAIN"});
        c.securite = Securite::Opportuniste;
        c.autorites = "";
        c.cause_contient = "refusé : signé par une autorité inconnue";
    }
    {
        // A `ca` named is always used to verify, even with no choice made and no login.
        auto& c = cas("opportuniste_boucle_locale_expire_avec_ca", Issue::EchecTls,
                      {"--starttls", "@expire"});
        c.securite = Securite::Opportuniste;
        c.avec_utilisateur = false;
        c.cause_contient = "refusé : expiré.";
    }
    {
        // Chosen explicitly, STARTTLS to the same relay verifies its certificate.
        auto& c = cas("starttls_choisi_boucle_locale_auto_signe", Issue::EchecTls,
                      {"--starttls", "@auto_signe", "--auth", "PLAIN"});
        c.cause_contient = "refusé : signé par une autorité inconnue";
    }
    {
        auto& c = cas("tls_d_emblee_certificat_expire", Issue::EchecTls,
                      {"--tls", "@expire", "--auth", "PLAIN"});
        c.securite = Securite::Tls;
        c.cause_contient = "refusé : expiré.";
    }
    {
        auto& c = cas("tls_1_1_seulement", Issue::EchecTls,
                      {"--tls", "@valide", "--tls-max-1.1", "--auth", "PLAIN"});
        // The cause is left free here; only the kind of failure is required. On successful sends,
        // the test separately rejects a recorded TLSv1.1.
        c.securite = Securite::Tls;
    }
    {
        // The relay speaks plain text; the client expects TLS from the first byte.
        auto& c = cas("tls_d_emblee_vers_relais_en_clair", Issue::EchecTls, {});
        c.securite = Securite::Tls;
        c.cause_contient = "Échec de la négociation TLS avec le serveur d'envoi 127.0.0.1:";
    }
    cas("mauvais_mot_de_passe_plain", Issue::AuthRefusee, avec(starttls, {"--auth", "PLAIN"}))
        .bon_mot_de_passe = false;
    {
        auto& c = cas("mauvais_mot_de_passe_scram", Issue::AuthRefusee,
                      avec(starttls, {"--auth", "SCRAM-SHA-256"}));
        c.bon_mot_de_passe = false;
        c.cause_contient = "Authentification refusée par le serveur d'envoi : 535 5.7.8";
    }
    {
        auto& c = cas("530_sans_login", Issue::AuthRequise, avec(starttls, {"--exiger-auth"}));
        c.avec_utilisateur = false;
        c.cause_contient = "relais.conf, clé «\u00a0utilisateur\u00a0») : 530";
    }
    cas("aucun_mecanisme_commun", Issue::SecuriteInsuffisante,
        avec(starttls, {"--auth", "CRAM-MD5"}))
        .cause_contient = "(il propose CRAM-MD5 ; ";
    {
        // On this machine, plain text by choice: SCRAM proves the password without sending it.
        auto& c = cas("boucle_locale_en_clair_scram", Issue::Succes,
                      {"--auth", "SCRAM-SHA-256", "--auth-en-clair"});
        // The trace is readable from end to end in this case, so the search for the password is
        // not helped by any encryption.
        c.securite = Securite::Aucune;
        c.mecanisme = "SCRAM-SHA-256";
        c.chiffree = false;
    }
    {
        auto& c = cas("autorites_illisibles", Issue::RelaisMalConfigure, starttls);
        c.autorites = "absent.pem";
        c.cause_contient = "Le fichier des autorités de confiance «\u00a0";
    }
    // Fills in the expected text for refused logins that set none: mauvais_mot_de_passe_plain gets
    // it here, whereas mauvais_mot_de_passe_scram gives its own.
    for (CasReel& c : tous) {
        if (c.cause_contient.empty() && c.issue == Issue::AuthRefusee) {
            c.cause_contient = "Authentification refusée par le serveur d'envoi : 535 5.7.8";
        }
    }
    return tous;
}

class EnvoiSecurise : public ::testing::TestWithParam<CasReel> {};

TEST_P(EnvoiSecurise, EndsAsExpectedAndNeverShowsThePassword) {
    const CasReel& cas = GetParam();
    std::vector<std::string> options;
    for (const std::string& o : cas.options) {
        // "@expire" after "--starttls" becomes three arguments: the option, the path of expire.pem
        // and the path of serveur.key. The same key goes with every certificate.
        if (o[0] == '@') {
            options.push_back(Certificats::chemin(o.substr(1) + ".pem"));
            // The certificate has just been added, so size() - 2 is the option before it. An "@"
            // entry must therefore never come first in a case's options.
            if (options[options.size() - 2] == "--starttls" ||
                options[options.size() - 2] == "--tls") {
                options.push_back(Certificats::chemin("serveur.key"));
            }
        } else {
            options.push_back(o);
        }
    }
    // Given to the relay in every case, even those where the client has no login; avec_utilisateur
    // changes only the client's settings.
    options.insert(options.end(), {"--utilisateur", utilisateur});
    ServeurSmtp serveur(options, {{"CLIENTMAIL_TEST_MOT_DE_PASSE", mot_de_passe}});
    ASSERT_NE(serveur.port, 0) << "aiosmtpd did not start";
    // Started after the relay, whose port it needs. The client is then given the proxy's port,
    // never the relay's, or nothing would be recorded.
    const auto mandataire = Mandataire::lancer(serveur.port);
    ASSERT_NE(mandataire->port, 0);

    reglages::Parametres p = parametres_de_base();
    p.hote = cas.hote;
    p.port = mandataire->port;
    p.securite = cas.securite;
    p.utilisateur = cas.avec_utilisateur ? utilisateur : "";
    p.fichier_ca = cas.autorites.empty() ? "" : Certificats::chemin(cas.autorites);
    p.delai_connexion_ms = 10000;
    p.delai_reponse_ms = 20000;
    // The line holding a single point would end the message early in SMTP if it were not doubled
    // on sending. The accents and the tick check that text outside ASCII arrives intact.
    const message::Champs brouillon{
        "destinataire@exemple.fr", "Réunion chiffrée ✓",
        "Bonjour,\n.\nla ligne d'avant n'avait qu'un point.\nÀ bientôt.\n"};

    Dossier dossier("envoi-securise-XXXXXX");
    // One text has a line starting with a point, and its name is not ASCII. The other file is
    // 524345 bytes, so even unencoded it needs at least 33 rounds of the proxy's buffer (32 ×
    // 16384 = 524288, and 57 are left).
    const std::vector<FichierEssai> fichiers = {
        {"Ordre du jour – réunion.txt", "Point 1.\n.Point 2.\n", "text/plain"},
        {"bruit.bin", octets_aleatoires(512 * 1024 + 57, 11), "application/octet-stream"},
    };
    message::Saisie saisie(brouillon, p.expediteur);
    if (cas.pieces) {
        saisie.joindre(joindre_fichiers(dossier, fichiers));
    }

    // Declared before envoi, whose callback writes to both through references: locals are
    // destroyed in reverse order, so these outlive it even when an ASSERT leaves the test early.
    int appels = 0;
    smtp::Resultat resultat;
    // The wrong password is the right one followed by "-faux". It still contains the real one, so
    // looking for that in the trace keeps its meaning when the login is refused.
    std::unique_ptr<transport::Envoi> envoi = transport::Envoi::demarrer(
        p, secret(cas.bon_mot_de_passe ? mot_de_passe : mot_de_passe + "-faux"), std::move(saisie),
        [](double) {},
        [&](const smtp::Resultat& r) {
            ++appels;
            resultat = r;
        });
    // An ASSERT, because without a result the checks below would compare a default Resultat and
    // mislead.
    ASSERT_TRUE(tourner_jusqua([&] { return appels > 0; }));
    // The connection ends on both sides before the wire is read.
    EXPECT_TRUE(tourner_jusqua([&] { return mandataire->ferme || mandataire->du_client.empty(); }));
    // Runs the callbacks still queued, among them those of operations the proxy cancelled, which
    // release their references to it.
    vider_boucle();

    EXPECT_EQ(resultat.issue, cas.issue) << resultat.cause;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(resultat.cause.rfind(cas.cause_debut, 0), 0u) << resultat.cause;
    EXPECT_NE(resultat.cause.find(cas.cause_contient), std::string::npos) << resultat.cause;
    EXPECT_FALSE(contient_le_mot_de_passe(mandataire->du_client))
        << "the password crossed the wire in clear";
    EXPECT_FALSE(contient_le_mot_de_passe(mandataire->du_relais));
    // Message 1 is the first the relay stored. These fields are what it received, so they check
    // the whole path and not just the client's own report.
    if (cas.issue == Issue::Succes) {
        EXPECT_EQ(serveur.champ(1, "mail_from"), "expediteur@exemple.fr");
        EXPECT_EQ(serveur.champ(1, "rcpt_tos"), "destinataire@exemple.fr");
        EXPECT_EQ(serveur.champ(1, "subject"), brouillon.objet);
        // Trailing line ends are removed on both sides, so a difference there does not count; any
        // other change to the body does.
        EXPECT_EQ(sans_fins_de_ligne_finales(serveur.champ(1, "body")),
                  sans_fins_de_ligne_finales(brouillon.corps));
        EXPECT_EQ(serveur.champ(1, "defects"), "");
        // For example "SCRAM-SHA-256", a space and the user name. Recording the mechanism shows
        // which one was really used, not merely that the login passed.
        EXPECT_EQ(serveur.champ(1, "auth"),
                  cas.mecanisme.empty() ? "" : cas.mecanisme + " " + utilisateur);
        // Compares two booleans, so it fails both when encryption is missing and when it appears
        // in the case meant to be plain text.
        EXPECT_EQ(serveur.champ(1, "tls").rfind("TLSv1.", 0) == 0, cas.chiffree)
            << serveur.champ(1, "tls");
        // Needed because the prefix accepted above, "TLSv1.", would also let TLSv1.1 through.
        EXPECT_NE(serveur.champ(1, "tls"), "TLSv1.1");
        if (cas.pieces) {
            EXPECT_EQ(lire_pieces(serveur.chemin(1, "raw")),
                      pieces_attendues("8bit", brouillon.corps + "\n", fichiers));
        }
    } else {
        EXPECT_EQ(serveur.champ(1, "raw"), "") << "a message was stored";
        // Nothing of the envelope or the login went in clear before TLS failed or was refused.
        if (cas.issue == Issue::EchecTls || cas.nom.rfind("starttls_", 0) == 0) {
            // Besides TLS failures, this covers starttls_non_offert and starttls_refuse, chosen by
            // the start of their names. Their whole exchange is in clear, so either command would
            // show up here if it had been sent. Renaming them would drop the check.
            EXPECT_EQ(mandataire->du_client.find("MAIL FROM"), std::string::npos);
            EXPECT_EQ(mandataire->du_client.find("AUTH"), std::string::npos);
        }
    }
}

// Each nom becomes the end of a test's name, so it must be unique and usable as an identifier.
// cas_reels runs while gtest registers the tests, before any relay or proxy exists.
INSTANTIATE_TEST_SUITE_P(Cas, EnvoiSecurise, ::testing::ValuesIn(cas_reels()),
                         [](const auto& cas_de_test) { return cas_de_test.param.nom; });

} // namespace
