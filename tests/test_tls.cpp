// TLS and AUTH: the security policy, the mechanisms, and the conversation replayed step by
// step against each policy.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sasl/authentification.h"
#include "outils/glib_ptr.h"
#include "reglages/relais.h"
#include "outils/secret.h"
#include "smtp/certificats_de_test.h"
#include "smtp/mot_de_passe_de_test.h"
#include "smtp/outils_smtp.h"
#include "smtp/session.h"
#include "transport/envoi.h"

using reglages::Securite;
using smtp::Issue;

namespace {

// ---------------------------------------------------------------------------------------------
// The policy: one decision from the setting and where the relay is.

TEST(Politique, OneDecisionFromTheSettingAndTheRelaysPlace) {
    struct Cas {
        Securite securite;
        // The three inputs: whether the relay is on this machine, whether a login is set, whether
        // a `ca` is named.
        bool boucle_locale, identifiant, autorites;
        // The five expected decisions, in the order of the fields compared below.
        bool tls_d_emblee, starttls, starttls_exige, auth_sans_tls, certificat_facultatif;
    } const cas[] = {
        {Securite::StartTls, true, true, false, false, true, true, false, false},
        {Securite::StartTls, false, true, false, false, true, true, false, false},
        {Securite::Tls, true, true, false, true, false, false, false, false},
        {Securite::Tls, false, true, false, true, false, false, false, false},
        // A local relay without a choice nor a login: its self-signed certificate is no worse
        // than the plain text accepted from it...
        {Securite::Opportuniste, true, false, false, false, true, false, false, true},
        // ... unless a `ca` is named: it is always used to verify.
        {Securite::Opportuniste, true, false, true, false, true, false, false, false},
        // With a login, a local relay is like any other: the password never goes in clear
        // unless the user chose `securite = aucune`.
        {Securite::Opportuniste, true, true, false, false, true, true, false, false},
        // Plain text only ever from this machine: to another host, STARTTLS is required.
        {Securite::Opportuniste, false, false, false, false, true, true, false, false},
        {Securite::Opportuniste, false, true, false, false, true, true, false, false},
        {Securite::Aucune, true, true, false, false, false, false, true, false},
        {Securite::Aucune, true, false, true, false, false, false, true, false},
        {Securite::Aucune, false, true, false, false, false, false, false, false},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.securite)) +
                     (c.boucle_locale ? " boucle locale" : " distant") +
                     (c.identifiant ? " identifiant" : "") + (c.autorites ? " ca" : ""));
        // The settings go in as one group and the relay's place separately, since the place is
        // known only once connected.
        const smtp::Politique p =
            smtp::decider_politique({c.securite, c.identifiant, c.autorites}, c.boucle_locale);
        EXPECT_EQ(p.tls_d_emblee, c.tls_d_emblee);
        EXPECT_EQ(p.starttls, c.starttls);
        EXPECT_EQ(p.starttls_exige, c.starttls_exige);
        EXPECT_EQ(p.auth_sans_tls, c.auth_sans_tls);
        EXPECT_EQ(p.certificat_facultatif, c.certificat_facultatif);
        // tls_certain_avant_connexion is not told where the relay is, so it is compared with the
        // loopback rows, where the policy is at its loosest. Opportuniste with a login requires
        // STARTTLS even there, so true is expected; without a login STARTTLS is merely tried, so
        // false is expected although c.starttls is true.
        if (c.boucle_locale) {
            // Before connecting, TLS is readied only when even a local relay gets it.
            EXPECT_EQ(smtp::tls_certain_avant_connexion({c.securite, c.identifiant, c.autorites}),
                      c.tls_d_emblee || c.starttls_exige);
        }
    }
}

// A hostile relay asking SCRAM for billions of rounds would freeze the window: refused before
// the library starts computing.
TEST(Mecanisme, ScramRoundsAreBounded) {
    for (const char* mecanisme : {"SCRAM-SHA-256", "SCRAM-SHA-1"}) {
        // 600001 is the first count above the bound of 600000, 4096 lies well below it, and four
        // billion would take far longer than the time allowed further down.
        for (const unsigned long long iterations : {4096ull, 600001ull, 4000000000ull}) {
            SCOPED_TRACE(std::string(mecanisme) + " i=" + std::to_string(iterations));
            sasl::Echange echange;
            std::string mdp = "mdp-de-test", erreur;
            Secret secret(mdp);
            ASSERT_TRUE(echange.commencer(mecanisme, "alice", secret, erreur)) << erreur;
            sasl::Sortie sortie;
            // In SCRAM the client speaks first, so the first step gets an empty challenge and must
            // already produce a message.
            ASSERT_EQ(echange.etape("", sortie, erreur), sasl::Echange::Avancement::Suite)
                << erreur;
            // The client-first message: "n,,n=alice,r=<nonce>".
            gsize longueur = 0;
            // The decoded bytes are not ended by a NUL, so the string below is built with the
            // length that g_base64_decode gives back. The Chaine frees the buffer.
            Chaine premier(reinterpret_cast<gchar*>(
                g_base64_decode(std::string(sortie.texte()).c_str(), &longueur)));
            const std::string client(premier.get(), longueur);
            // The nonce is the last field of the client's message, so everything after "r="
            // belongs to it. The user name "alice" contains no "r=" that could match earlier.
            const std::string nonce = client.substr(client.find("r=") + 2);
            // The server's first message must repeat the client's nonce and extend it, here with
            // "serveur", or the exchange would fail for a reason other than the count. Then come
            // the salt in base64 and the number of rounds under test.
            const std::string serveur =
                "r=" + nonce + "serveur,s=c2VsZGVtZXI=,i=" + std::to_string(iterations);
            Chaine defi(
                g_base64_encode(reinterpret_cast<const guchar*>(serveur.data()), serveur.size()));
            // Taken just before the step that receives the count, so the nonce and base64 work
            // above is not timed.
            const gint64 debut = g_get_monotonic_time();
            const auto etat = echange.etape(defi.get(), sortie, erreur);
            if (iterations <= 600000) {
                EXPECT_EQ(etat, sasl::Echange::Avancement::Suite) << erreur;
            } else {
                EXPECT_EQ(etat, sasl::Echange::Avancement::Erreur);
                EXPECT_NE(erreur.find("démesuré"), std::string::npos) << erreur;
                // A tenth of a second is far too short for four billion rounds, so passing shows
                // that the refusal came before the computation and not after it.
                EXPECT_LT(g_get_monotonic_time() - debut, G_USEC_PER_SEC / 10);
            }
        }
    }
}

// The order of the server's list does not matter: PLAIN comes before LOGIN in one case and after
// it in others. SCRAM-SHA-256-PLUS is not taken for SCRAM-SHA-256, so that case falls to
// SCRAM-SHA-1. A lower-case "login" is recognised and returned as "LOGIN". With nothing in common,
// or an empty list, the result is an empty string.
TEST(Mecanisme, StrongestThatBothSidesKnow) {
    struct Cas {
        std::vector<std::string> offerts;
        const char* choisi;
    } const cas[] = {
        {{"LOGIN", "PLAIN", "SCRAM-SHA-1", "SCRAM-SHA-256"}, "SCRAM-SHA-256"},
        {{"LOGIN", "PLAIN", "SCRAM-SHA-1", "SCRAM-SHA-256-PLUS", "CRAM-MD5"}, "SCRAM-SHA-1"},
        {{"CRAM-MD5", "PLAIN", "LOGIN"}, "PLAIN"},
        {{"login"}, "LOGIN"},
        {{"CRAM-MD5", "DIGEST-MD5", "GSSAPI", "XOAUTH2"}, ""},
        {{}, ""},
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(sasl::choisir(c.offerts), c.choisi) << ::testing::PrintToString(c.offerts);
    }
}

// ---------------------------------------------------------------------------------------------
// The conversation replayed: the relay's replies fed in turn, the handshake simulated.

struct CasSession {
    // Also the name of the generated test, so it must be unique and made of letters, digits and
    // underscores, as GoogleTest demands.
    std::string nom;
    // The defaults describe the common case: STARTTLS required, a relay on this machine, a login,
    // a handshake that succeeds and a message accepted. A case sets just what departs from this.
    Securite securite = Securite::StartTls;
    bool boucle_locale = true;
    bool avec_utilisateur = true;
    std::vector<std::string> reponses; // each fed when the session next reads
    bool tls_reussit = true;
    Issue issue = Issue::Succes;
    smtp::Genre genre = smtp::Genre::Aucun; // what the outcome is about, for the window
    // A part of the expected cause. Left empty it matches any cause, so the case then rests on the
    // outcome, the kind and the writes.
    std::string cause_contient;
    // Everything written: "<tls>" for the handshake, "<message>" for the data; a line of the
    // AUTH exchange shows as "AUTH MECANISME …" or "<réponse>".
    std::vector<std::string> ecrit;

    // Lets GoogleTest print the case by its name instead of dumping its bytes.
    friend std::ostream& operator<<(std::ostream& os, const CasSession& c) { return os << c.nom; }
};

const std::string accueil = "220 relais.exemple ESMTP\r\n";
// Answers to MAIL, RCPT, DATA, the message and QUIT, in that order. They pair one to one with the
// five writes that ecrit_jusqua_la_fin adds, so a change to one list needs the same change to the
// other.
const std::string fin_normale[] = {"250 2.1.0 Ok\r\n", "250 2.1.5 Ok\r\n", "354 Allez-y\r\n",
                                   "250 2.0.0 Ok: queued\r\n", "221 2.0.0 Bye\r\n"};
const std::string mail_from = "MAIL FROM:<expediteur@exemple.fr>";
const std::string rcpt_to = "RCPT TO:<destinataire@exemple.fr>";

// Takes the replies particular to a case and adds the five of a normal send. A start of two
// replies, greeting and EHLO, gives seven in all for six writes, because the greeting answers
// nothing.
std::vector<std::string> suivi_de_fin(std::vector<std::string> debut) {
    debut.insert(debut.end(), std::begin(fin_normale), std::end(fin_normale));
    return debut;
}

std::vector<std::string> ecrit_jusqua_la_fin(std::vector<std::string> debut) {
    for (const std::string& ligne :
         {mail_from, rcpt_to, std::string("DATA"), std::string("<message>"), std::string("QUIT")}) {
        debut.push_back(ligne);
    }
    return debut;
}

// Plays the transport's part: writes at once, simulates the handshake, feeds the replies.
struct Pilote {
    // Holds the session by reference, so the session must outlive it. `tls` sets how each
    // simulated handshake ends.
    explicit Pilote(smtp::Session& s, bool tls = true) : session(s), tls_reussit(tls) {}

    smtp::Session& session;
    bool tls_reussit;
    std::vector<std::string> ecrit;
    // Set once and not cleared, so a single write in clear marks the whole conversation.
    bool en_clair_avec_secret = false; // the password was written before TLS

    // Runs the session until it needs something from outside: a reply to read, a secret, or
    // nothing more because it has ended. Each branch calls the method that reports its step as
    // done; without that call the same action would come back and the loop would not end.
    void avancer() {
        for (;;) {
            switch (session.action()) {
            case smtp::Session::Action::Ecrire:
                ecrire();
                // After ecrire(), because the line or the message must be taken from the session
                // before it is told that the write is over.
                session.ecriture_terminee();
                break;
            case smtp::Session::Action::Preparer:
                session.preparer();
                break;
            case smtp::Session::Action::CalculerAuth:
                session.calcul_auth()->executer(); // the transport's worker thread, inline
                session.auth_calculee();
                break;
            case smtp::Session::Action::ChiffrerTls:
                ecrit.push_back("<tls>");
                if (tls_reussit) {
                    session.tls_etabli();
                } else {
                    // The session must pass this text on: the failed handshake case looks for
                    // "expiré" in the cause.
                    session.tls_echec("Certificat du serveur d'envoi refusé : expiré.");
                }
                break;
            // Lire, AttendreSecret and Terminer end up here: the caller has to act or to check.
            default:
                return;
            }
        }
    }

    // Records one write in the form the cases expect. The password is looked for in the raw line,
    // before anything is cut or masked.
    void ecrire() {
        if (session.ecrit_message()) {
            std::vector<char> morceau(4096);
            // The message is pulled in pieces until 0 is returned, and its bytes are dropped:
            // these tests check when it is sent, not what it contains.
            while (session.produire_message(morceau.data(), morceau.size()) > 0) {
            }
            ecrit.push_back("<message>");
            return;
        }
        std::string ligne = session.a_ecrire();
        if (!session.chiffree() && contient_le_mot_de_passe(ligne)) {
            en_clair_avec_secret = true;
        }
        // Counts on the line ending in CR LF; the cases list their commands without it.
        ligne.erase(ligne.size() - 2); // CR LF
        // In "AUTH PLAIN xyz" the search starts after the five characters of "AUTH ", finds the
        // space at index 10 and leaves "AUTH PLAIN …". "AUTH LOGIN" has no second space and is
        // kept whole. A line that does not begin with "AUTH " is an answer to a challenge and
        // becomes "<réponse>".
        if (session.commande_secrete()) {
            // Never shown: the test log must not hold login data.
            const auto espace = ligne.find(' ', 5);
            if (ligne.rfind("AUTH ", 0) != 0) {
                ligne = "<réponse>";
            } else if (espace != std::string::npos) {
                ligne = ligne.substr(0, espace) + " …";
            }
        }
        ecrit.push_back(ligne);
    }
};

// Builds the table for the Conversation suite. `reponses` is what the relay says, one entry per
// read; `ecrit` is all that the session may write, in order, so an extra or a lacking command
// fails the case.
std::vector<CasSession> cas_session() {
    std::vector<CasSession> tous;
    // Adds a case and returns a reference to it. The next call may move the vector's elements and
    // leave that reference dangling, which is why each case sits in its own block and finishes
    // with `c` before the next one starts.
    auto cas = [&](const char* nom, Issue issue) -> CasSession& {
        tous.emplace_back();
        tous.back().nom = nom;
        tous.back().issue = issue;
        return tous.back();
    };
    const std::string ehlo = "EHLO [127.0.0.1]";
    {
        // Another host, plain text by choice: the login stays home.
        auto& c = cas("distant_en_clair_plain_seul", Issue::SecuriteInsuffisante);
        c.genre = smtp::Genre::Chiffrement;
        c.securite = Securite::Aucune;
        c.boucle_locale = false;
        // PLAIN is offered, so the mechanism is not what is lacking: the session stops on the
        // policy, before AUTH and before MAIL.
        c.reponses = {accueil, "250-relais.exemple\r\n250 AUTH PLAIN\r\n", "221 Bye\r\n"};
        c.cause_contient = "n'est pas chiffrée et il n'est pas sur cette machine";
        c.ecrit = {ehlo, "QUIT"};
    }
    {
        // Without a login there is no password to protect, and plain text was chosen, so the
        // message goes out even to another host. The STARTTLS on offer is not taken up.
        auto& c = cas("distant_en_clair_sans_login", Issue::Succes);
        c.securite = Securite::Aucune;
        c.boucle_locale = false;
        c.avec_utilisateur = false;
        c.reponses = suivi_de_fin({accueil, "250-relais.exemple\r\n250 STARTTLS\r\n"});
        c.ecrit = ecrit_jusqua_la_fin({ehlo});
    }
    {
        // Without a choice, another host must encrypt even when no login is set: the message
        // itself is not sent in clear.
        auto& c = cas("distant_opportuniste_sans_starttls", Issue::SecuriteInsuffisante);
        c.genre = smtp::Genre::Chiffrement;
        c.securite = Securite::Opportuniste;
        c.boucle_locale = false;
        c.avec_utilisateur = false;
        c.reponses = {accueil, "250-relais.exemple\r\n250 AUTH PLAIN\r\n", "221 Bye\r\n"};
        c.cause_contient = "ne propose pas STARTTLS";
        c.ecrit = {ehlo, "QUIT"};
    }
    {
        // With a login and no choice made, a relay on this machine must offer STARTTLS: any
        // local process may be listening on its port.
        auto& c = cas("local_opportuniste_sans_starttls_avec_login", Issue::SecuriteInsuffisante);
        c.genre = smtp::Genre::Chiffrement;
        c.securite = Securite::Opportuniste;
        c.reponses = {accueil, "250-relais.exemple\r\n250 AUTH PLAIN LOGIN\r\n", "221 Bye\r\n"};
        c.cause_contient =
            "Le serveur d'envoi ne propose pas STARTTLS : la connexion ne peut pas être "
            "chiffrée, ni le message ni l'identifiant n'ont été envoyés.";
        c.ecrit = {ehlo, "QUIT"};
    }
    {
        // With a login, a refused STARTTLS counts as much as one not offered. The case without a
        // login, further down, gets the same 454 and goes on.
        auto& c = cas("local_opportuniste_starttls_refuse_avec_login", Issue::SecuriteInsuffisante);
        c.genre = smtp::Genre::Chiffrement;
        c.securite = Securite::Opportuniste;
        c.reponses = {accueil, "250-relais.exemple\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n",
                      "454 4.7.0 TLS indisponible\r\n", "221 Bye\r\n"};
        c.cause_contient = "Le serveur d'envoi a refusé STARTTLS";
        c.ecrit = {ehlo, "STARTTLS", "QUIT"};
    }
    {
        // In clear only by the user's choice.
        auto& c = cas("local_aucune_en_clair_avec_login", Issue::Succes);
        c.securite = Securite::Aucune;
        // Eight replies: greeting, EHLO, the 235 that accepts the login, then the five of a normal
        // send.
        c.reponses = suivi_de_fin(
            {accueil, "250-relais.exemple\r\n250 AUTH PLAIN LOGIN\r\n", "235 2.7.0 Ok\r\n"});
        c.ecrit = ecrit_jusqua_la_fin({ehlo, "AUTH PLAIN …"});
    }
    {
        auto& c = cas("local_opportuniste_starttls_offert", Issue::Succes);
        c.securite = Securite::Opportuniste;
        c.avec_utilisateur = false;
        // The reply after the 220 answers the second EHLO, which must follow the handshake. It
        // offers nothing, and the send goes on without STARTTLS being asked for again.
        c.reponses = suivi_de_fin({accueil, "250-relais.exemple\r\n250 STARTTLS\r\n",
                                   "220 2.0.0 Allez-y\r\n", "250 relais.exemple\r\n"});
        c.ecrit = ecrit_jusqua_la_fin({ehlo, "STARTTLS", "<tls>", ehlo});
    }
    {
        auto& c = cas("local_opportuniste_starttls_refuse", Issue::Succes);
        c.securite = Securite::Opportuniste;
        c.avec_utilisateur = false;
        // After the 454 the session stays in clear and goes straight to MAIL, with no second EHLO,
        // since the connection has not changed.
        c.reponses = suivi_de_fin(
            {accueil, "250-relais.exemple\r\n250 STARTTLS\r\n", "454 4.7.0 TLS indisponible\r\n"});
        c.ecrit = ecrit_jusqua_la_fin({ehlo, "STARTTLS"});
    }
    {
        auto& c = cas("local_aucune_ignore_starttls", Issue::Succes);
        c.securite = Securite::Aucune;
        c.avec_utilisateur = false;
        c.reponses = suivi_de_fin({accueil, "250-relais.exemple\r\n250 STARTTLS\r\n"});
        c.ecrit = ecrit_jusqua_la_fin({ehlo});
    }
    {
        // What was offered in plain text is forgotten: SIZE 10 and PLAIN no longer hold.
        auto& c = cas("starttls_capacites_relues", Issue::Succes);
        // The EHLO in clear offers PLAIN and the encrypted one LOGIN, so "AUTH LOGIN" proves that
        // the second list replaced the first. A SIZE of 10 that still held would be too small for
        // the message. LOGIN takes three writes: the command, then one answer to each 334.
        c.reponses = suivi_de_fin(
            {accueil, "250-relais.exemple\r\n250-SIZE 10\r\n250-AUTH PLAIN\r\n250 STARTTLS\r\n",
             "220 2.0.0 Allez-y\r\n", "250-relais.exemple\r\n250 AUTH LOGIN\r\n",
             "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "235 2.7.0 Ok\r\n"});
        c.ecrit = ecrit_jusqua_la_fin(
            {ehlo, "STARTTLS", "<tls>", ehlo, "AUTH LOGIN", "<réponse>", "<réponse>"});
    }
    {
        auto& c = cas("starttls_donnees_injectees", Issue::EchecTls);
        c.genre = smtp::Genre::Chiffrement;
        // The last entry carries lines that arrived in clear together with the 220. Were they
        // kept, they would pass for the relay's encrypted answer to EHLO, so the session ends
        // before the handshake: neither "<tls>" nor QUIT is written.
        c.reponses = {accueil, "250-relais.exemple\r\n250 STARTTLS\r\n",
                      "220 2.0.0 Allez-y\r\n250-relais.exemple\r\n250 AUTH PLAIN\r\n"};
        c.cause_contient = "avant le chiffrement";
        c.ecrit = {ehlo, "STARTTLS"};
    }
    {
        // Even a partial line after the go-ahead.
        auto& c = cas("starttls_octets_injectes", Issue::EchecTls);
        c.genre = smtp::Genre::Chiffrement;
        // The lone "2" after the 220 is not yet a line, so the check has to look at the bytes left
        // over and not just at complete replies.
        c.reponses = {accueil, "250-relais.exemple\r\n250 STARTTLS\r\n", "220 Allez-y\r\n2"};
        c.ecrit = {ehlo, "STARTTLS"};
    }
    {
        auto& c = cas("starttls_refuse", Issue::SecuriteInsuffisante);
        c.genre = smtp::Genre::Chiffrement;
        c.reponses = {accueil, "250-relais.exemple\r\n250 STARTTLS\r\n",
                      "454 4.7.0 TLS indisponible\r\n", "221 Bye\r\n"};
        // The cause joins the explanation to the relay's own reply, so both are checked in one
        // piece. QUIT is still sent, as the connection remains usable in clear.
        c.cause_contient = "refusé STARTTLS ; ni le message ni l'identifiant n'ont été envoyés : "
                           "454 4.7.0 TLS indisponible";
        c.ecrit = {ehlo, "STARTTLS", "QUIT"};
    }
    {
        auto& c = cas("helo_seul_sans_starttls", Issue::SecuriteInsuffisante);
        c.genre = smtp::Genre::Chiffrement;
        // The 502 makes the session fall back to HELO, whose reply lists no extensions. STARTTLS
        // can then not be offered, and this setting requires it.
        c.reponses = {accueil, "502 5.5.1 inconnu\r\n", "250 relais.exemple\r\n", "221 Bye\r\n"};
        c.ecrit = {ehlo, "HELO [127.0.0.1]", "QUIT"};
    }
    {
        auto& c = cas("echec_de_la_poignee_de_main", Issue::EchecTls);
        c.genre = smtp::Genre::Chiffrement;
        c.reponses = {accueil, "250-relais.exemple\r\n250 STARTTLS\r\n", "220 Allez-y\r\n"};
        // Once the handshake has failed nothing more is written, not even QUIT, so no reply
        // follows the 220 in the script.
        c.tls_reussit = false;
        c.cause_contient = "expiré";
        c.ecrit = {ehlo, "STARTTLS", "<tls>"};
    }
    {
        auto& c = cas("tls_d_emblee_accueil_apres", Issue::Succes);
        c.securite = Securite::Tls;
        // With TLS from the start the handshake comes before the greeting is read, hence "<tls>"
        // first in the writes. The EHLO reply uses the older "AUTH=PLAIN" spelling, which must be
        // understood too.
        c.reponses = suivi_de_fin(
            {accueil, "250-relais.exemple\r\n250 AUTH=PLAIN LOGIN\r\n", "235 2.7.0 Ok\r\n"});
        c.ecrit = ecrit_jusqua_la_fin({"<tls>", ehlo, "AUTH PLAIN …"});
    }
    {
        auto& c = cas("auth_454", Issue::AuthRefusee);
        c.genre = smtp::Genre::Identification;
        c.securite = Securite::Tls;
        // A 454 is a temporary code, yet the outcome is a refused login: the message is not sent
        // without it.
        c.reponses = {accueil, "250-relais.exemple\r\n250 AUTH PLAIN\r\n",
                      "454 4.7.0 Réessayez plus tard\r\n", "221 Bye\r\n"};
        c.cause_contient =
            "Authentification refusée par le serveur d'envoi : 454 4.7.0 Réessayez plus tard";
        c.ecrit = {"<tls>", ehlo, "AUTH PLAIN …", "QUIT"};
    }
    {
        // SCRAM: a 235 before the relay proved it knows the password is not trusted.
        auto& c = cas("scram_235_trop_tot", Issue::ReponseInvalide);
        c.securite = Securite::Tls;
        // The 235 answers the client's first message, so the relay's signature has not been seen.
        // The session takes it for an invalid reply and quits instead of going on to MAIL.
        c.reponses = {accueil, "250-relais.exemple\r\n250 AUTH SCRAM-SHA-256\r\n",
                      "235 2.7.0 Ok\r\n", "221 Bye\r\n"};
        c.cause_contient = "avant la fin de l'échange";
        c.ecrit = {"<tls>", ehlo, "AUTH SCRAM-SHA-256 …", "QUIT"};
    }
    {
        auto& c = cas("scram_defi_illisible", Issue::ReponseInvalide);
        c.securite = Securite::Tls;
        // The challenge cannot be decoded. The session does not drop the connection: it writes one
        // more line, shown as "<réponse>", reads the 501 that ends the exchange, and then sends
        // QUIT.
        c.reponses = {accueil, "250-relais.exemple\r\n250 AUTH SCRAM-SHA-256\r\n",
                      "334 pas-du-base64\r\n", "501 5.7.0 abandon\r\n", "221 Bye\r\n"};
        c.cause_contient = "Authentification interrompue";
        c.ecrit = {"<tls>", ehlo, "AUTH SCRAM-SHA-256 …", "<réponse>", "QUIT"};
    }
    {
        auto& c = cas("login_sans_auth_offert", Issue::SecuriteInsuffisante);
        c.genre = smtp::Genre::Identification;
        c.securite = Securite::Tls;
        // The EHLO reply has no AUTH line at all. A login is set, so the message is not sent
        // without it, although the connection is encrypted.
        c.reponses = {accueil, "250-relais.exemple\r\n250 8BITMIME\r\n", "221 Bye\r\n"};
        c.cause_contient = "ne propose pas d'authentification";
        c.ecrit = {"<tls>", ehlo, "QUIT"};
    }
    {
        auto& c = cas("aucun_mecanisme_commun", Issue::SecuriteInsuffisante);
        c.genre = smtp::Genre::Identification;
        c.securite = Securite::Tls;
        // Both sides have mechanisms but none in common. The cause must list the relay's and then
        // the program's own, strongest first.
        c.reponses = {accueil, "250-relais.exemple\r\n250 AUTH CRAM-MD5 XOAUTH2\r\n",
                      "221 Bye\r\n"};
        c.cause_contient = "(il propose CRAM-MD5 XOAUTH2 ; clientmail connaît SCRAM-SHA-256, "
                           "SCRAM-SHA-1, PLAIN, LOGIN)";
        c.ecrit = {"<tls>", ehlo, "QUIT"};
    }
    {
        auto& c = cas("530_sans_login", Issue::AuthRequise);
        c.genre = smtp::Genre::Identification;
        c.securite = Securite::Tls;
        // Without a login the session does not try AUTH, although PLAIN is offered. The 530 to
        // MAIL is where it learns that one is required.
        c.avec_utilisateur = false;
        c.reponses = {accueil, "250-relais.exemple\r\n250 AUTH PLAIN\r\n",
                      "530 5.7.0 Authentication required\r\n", "221 Bye\r\n"};
        // The hint names the settings file where it really is.
        c.cause_contient = reglages::chemin_reglages_relais() +
                           ", clé «\u00a0utilisateur\u00a0») : 530 5.7.0 Authentication required";
        c.ecrit = {"<tls>", ehlo, mail_from, "QUIT"};
    }
    return tous;
}

// Runs once per entry of cas_session(). The plain TESTs further down share the suite name but take
// no parameter.
class Conversation : public ::testing::TestWithParam<CasSession> {};

TEST_P(Conversation, FollowsThePolicy) {
    const CasSession& cas = GetParam();
    reglages::Parametres p = parametres_de_base();
    p.securite = cas.securite;
    // An empty user name means that no login is set. The password is handed over either way, so
    // its mere presence must not start an AUTH.
    p.utilisateur = cas.avec_utilisateur ? utilisateur : "";
    smtp::Session session(smtp::Identite::depuis(p), secret(mot_de_passe),
                          {"destinataire@exemple.fr", "Essai", "Salut\n"}, 0);
    Pilote pilote(session, cas.tls_reussit);
    // The relay's place is given at connection time, and the policy is decided from it.
    session.connecte(cas.boucle_locale);
    // Before the first reply, this runs the handshake when TLS comes first; with the other
    // settings the session already waits for the greeting.
    pilote.avancer();
    for (const std::string& reponse : cas.reponses) {
        // Checked before each reply, so a session that ends early fails here, and the writes made
        // so far show where it stopped.
        ASSERT_EQ(session.action(), smtp::Session::Action::Lire)
            << "after " << ::testing::PrintToString(pilote.ecrit);
        session.recevoir(reponse);
        pilote.avancer();
    }
    ASSERT_EQ(session.action(), smtp::Session::Action::Terminer);
    EXPECT_EQ(session.resultat().issue, cas.issue) << session.resultat().cause;
    // Compared as integers so that a failure prints readable numbers.
    EXPECT_EQ(static_cast<int>(session.resultat().genre), static_cast<int>(cas.genre))
        << session.resultat().cause;
    EXPECT_NE(session.resultat().cause.find(cas.cause_contient), std::string::npos)
        << session.resultat().cause;
    EXPECT_EQ(pilote.ecrit, cas.ecrit);
    // Only ever to a relay on this machine.
    EXPECT_FALSE(pilote.en_clair_avec_secret && !cas.boucle_locale)
        << "the password went in clear to another host";
}

// The name of the case ends that of the test, as in "Cas/Conversation.FollowsThePolicy/auth_454",
// so one case can be run alone with a filter.
INSTANTIATE_TEST_SUITE_P(Cas, Conversation, ::testing::ValuesIn(cas_session()),
                         [](const auto& cas_de_test) { return cas_de_test.param.nom; });

// A password to be typed is asked for only once the server is known: connected, encrypted as
// the policy wants, its EHLO read, a mechanism in common. A server that fails any of that ends
// the send without asking. Each case: the replies up to where the session stands, what it
// wrote, and whether it then waits for the password.
TEST(Conversation, ThePasswordIsAskedForOnlyOnceTheServerIsKnown) {
    const std::string ehlo = "EHLO [127.0.0.1]";
    struct Cas {
        const char* nom;
        std::vector<std::string> reponses;
        bool tls_reussit;
        bool demande; // it waits for the password; else it ended with `issue`
        Issue issue;
        std::vector<std::string> ecrit;
    } const cas[] = {
        {"starttls_puis_auth",
         {accueil, "250-relais.exemple\r\n250 STARTTLS\r\n", "220 2.0.0 Go\r\n",
          "250-relais.exemple\r\n250 AUTH PLAIN\r\n"},
         true,
         true,
         Issue::Succes,
         {ehlo, "STARTTLS", "<tls>", ehlo}},
        {"sans_starttls",
         {accueil, "250-relais.exemple\r\n250 AUTH PLAIN\r\n", "221 Bye\r\n"},
         true,
         false,
         Issue::SecuriteInsuffisante,
         {ehlo, "QUIT"}},
        {"certificat_refuse",
         {accueil, "250-relais.exemple\r\n250 STARTTLS\r\n", "220 2.0.0 Go\r\n"},
         false,
         false,
         Issue::EchecTls,
         {ehlo, "STARTTLS", "<tls>"}},
        {"aucun_mecanisme_commun",
         {accueil, "250-relais.exemple\r\n250 STARTTLS\r\n", "220 2.0.0 Go\r\n",
          "250-relais.exemple\r\n250 AUTH CRAM-MD5\r\n", "221 Bye\r\n"},
         true,
         false,
         Issue::SecuriteInsuffisante,
         {ehlo, "STARTTLS", "<tls>", ehlo, "QUIT"}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        reglages::Parametres p = parametres_de_base();
        p.securite = Securite::StartTls;
        p.utilisateur = utilisateur;
        // The secret starts empty, and demander_secret(), called before connecting, makes the
        // session stop for it instead of treating the empty one as the password.
        smtp::Session session(smtp::Identite::depuis(p), Secret(),
                              {"destinataire@exemple.fr", "Essai", "Salut\n"}, 0);
        session.demander_secret();
        Pilote pilote(session, c.tls_reussit);
        session.connecte(true);
        pilote.avancer();
        for (const std::string& reponse : c.reponses) {
            ASSERT_EQ(session.action(), smtp::Session::Action::Lire);
            session.recevoir(reponse);
            pilote.avancer();
        }
        // Compared before the password is given: the expected list stops at an EHLO or a QUIT,
        // which shows that no AUTH was begun.
        EXPECT_EQ(pilote.ecrit, c.ecrit);
        if (!c.demande) {
            ASSERT_EQ(session.action(), smtp::Session::Action::Terminer);
            EXPECT_EQ(session.resultat().issue, c.issue) << session.resultat().cause;
            // A session that ended must have done so without passing through AttendreSecret; there
            // is nothing to supply.
            continue;
        }
        ASSERT_EQ(session.action(), smtp::Session::Action::AttendreSecret);
        // Given, the login goes on over the encrypted connection.
        session.secret_fourni(secret(mot_de_passe));
        // Takes the session through computing the login and writing it, up to the wait for the
        // relay's reply.
        pilote.avancer();
        ASSERT_EQ(session.action(), smtp::Session::Action::Lire);
        EXPECT_EQ(pilote.ecrit.back(), "AUTH PLAIN …");
        EXPECT_FALSE(pilote.en_clair_avec_secret);
    }
}

// The relay refused and closed while the message or a command was being written: its reply,
// already received, is what the user reads; without one, the system's reason.
TEST(Conversation, AfterAWriteErrorTheRelaysReplyIsReported) {
    struct Cas {
        const char* nom;
        // With 5, all the replies up to the 354 are fed and the message is the next write. With 3,
        // the last one fed is the answer to MAIL, so RCPT is next.
        std::size_t reponses_avant; // replies of a normal send fed before the write fails
        bool message;               // the failing write is the message's
        std::string apres;          // "" : the relay closes without a word
        Issue issue;
        std::string cause;
    } const cas[] = {
        {"message_554", 5, true, "554 5.7.1 contenu refuse\r\n", Issue::Refus,
         "Le serveur d'envoi a refusé le message : 554 5.7.1 contenu refuse"},
        {"message_sans_reponse", 5, true, "", Issue::ConnexionPerdue,
         "Connexion au serveur d'envoi perdue pendant l'envoi du message : Connection reset by "
         "peer"},
        {"rcpt_421", 3, false, "421 4.7.0 au revoir\r\n", Issue::Refus,
         "Le serveur d'envoi a refusé l'adresse du destinataire : 421 4.7.0 au revoir"},
    };
    const std::vector<std::string> reponses = {accueil, "250 relais.exemple\r\n",
                                               "250 2.1.0 Ok\r\n", "250 2.1.5 Ok\r\n",
                                               "354 Allez-y\r\n"};
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        smtp::Session session(smtp::Identite::depuis(parametres_de_base()), Secret(),
                              {"destinataire@exemple.fr", "E", "x\n"}, 0);
        session.connecte(true);
        Pilote pilote(session);
        for (std::size_t i = 0; i < c.reponses_avant; ++i) {
            session.recevoir(reponses[i]);
            // After the last reply the pilot is not run: it would carry out the very write that
            // has to fail.
            if (i + 1 < c.reponses_avant) {
                pilote.avancer();
            }
        }
        // As the pilot is held back, the preparation it would have done is done by hand, until the
        // write is pending.
        while (session.action() == smtp::Session::Action::Preparer) {
            session.preparer();
        }
        ASSERT_EQ(session.action(), smtp::Session::Action::Ecrire);
        // Confirms that the write about to fail is the intended one, the message or a command, so
        // that a changed count of replies is noticed.
        ASSERT_EQ(session.ecrit_message(), c.message);
        session.erreur_ecriture("Connection reset by peer");
        // A failed write does not end the session at once: it goes back to reading, because the
        // relay's last words may already have arrived.
        ASSERT_EQ(session.action(), smtp::Session::Action::Lire);
        EXPECT_TRUE(session.lecture_apres_erreur());
        if (c.apres.empty()) {
            // With no reply to read, the end of the stream makes the session fall back on the text
            // given to erreur_ecriture.
            session.fin_de_flux();
        } else {
            session.recevoir(c.apres);
        }
        ASSERT_EQ(session.action(), smtp::Session::Action::Terminer);
        EXPECT_EQ(session.resultat().issue, c.issue);
        // The whole sentence is compared, not a part of it: it names the step that failed and then
        // gives the relay's reply or the system's reason.
        EXPECT_EQ(session.resultat().cause, c.cause);
    }
}
} // namespace
