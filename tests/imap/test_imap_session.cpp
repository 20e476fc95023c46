// The IMAP conversation replayed against scripted servers: the reply reader, folder names, and
// whole exchanges (login, the folder of sent messages, the search, APPEND) including what a
// real server will not do on demand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sasl/authentification.h"
#include "imap/dossiers.h"
#include "imap/lecteur.h"
#include "imap/session.h"

using imap::Issue;

namespace {

// ---------------------------------------------------------------------------------------------
// The reader.

std::vector<imap::Reponse> lire_tout(const std::string& flux, std::size_t pas,
                                     std::string& erreur) {
    // Plays the network: the stream reaches the reader in slices of `pas` bytes, and the last
    // slice may be shorter because `substr` clips it. The return value holds the complete replies
    // in order, and `erreur` is whatever the reader put there.
    imap::LecteurReponses l;
    std::vector<imap::Reponse> lues;
    for (std::size_t i = 0; i < flux.size(); i += pas) {
        l.ajouter(std::string_view(flux).substr(i, pas));
        // One slice may finish several replies, or none, so the reader is emptied before more
        // bytes are added. Without this loop, a flux given in one piece would yield just its first
        // reply.
        while (true) {
            imap::Reponse r;
            const auto s = l.extraire(r, erreur);
            if (s == imap::LecteurReponses::Statut::Complete) {
                lues.push_back(r);
                continue;
            }
            // An invalid stream ends the reading at once: the replies read before the fault are
            // kept and the remaining slices are not fed in.
            if (s == imap::LecteurReponses::Statut::Invalide) {
                return lues;
            }
            break;
        }
    }
    return lues;
}

// The six replies cover untagged, continuation and tagged lines. `{11}` announces the eleven bytes
// `Sent {}) "x`, whose brace, parenthesis and quote would upset a reader that looked for
// delimiters instead of counting. `{4}` covers `a`, CR, LF and `b`, so the line end inside it must
// not end the reply. The EXISTS line ends with a bare LF, which is accepted as well.
TEST(LecteurImap, CoupeLesReponsesEtLitLesLitterauxParLeurLongueur) {
    const std::string flux = "* OK [CAPABILITY IMAP4rev1 SASL-IR] Prêt\r\n"
                             "* LIST (\\HasNoChildren \\Sent) \"/\" {11}\r\nSent {}) \"x\r\n"
                             "* 1 FETCH (RFC822 {4}\r\na\r\nb)\r\n"
                             "* 3 EXISTS\n"
                             "+ dGVzdA==\r\n"
                             "a1 NO [TRYCREATE] Mailbox doesn't exist\r\n";
    // The same result is required however the bytes are cut. One byte at a time puts a cut at
    // every possible place, including between CR and LF, inside `{11}` and inside a literal; seven
    // lets a slice straddle two replies.
    for (std::size_t pas : {flux.size(), std::size_t{1}, std::size_t{7}}) {
        std::string erreur;
        const auto r = lire_tout(flux, pas, erreur);
        ASSERT_EQ(r.size(), 6u) << pas << " " << erreur;
        EXPECT_EQ(r[0].nom, "OK");
        EXPECT_EQ(r[0].code, "CAPABILITY");
        EXPECT_EQ(r[0].arguments_code, (std::vector<std::string>{"IMAP4rev1", "SASL-IR"}));
        EXPECT_EQ(r[0].texte, "Prêt");
        imap::Dossier d;
        ASSERT_TRUE(imap::lire_liste(r[1], d));
        EXPECT_EQ(d.brut, "Sent {}) \"x"); // the literal's bytes, whatever they hold
        EXPECT_TRUE(d.envoyes);
        EXPECT_EQ(d.separateur, '/');
        // The parenthesised list is the second value of the FETCH reply, and its two elements are
        // the word RFC822 and the literal's text.
        ASSERT_EQ(r[2].valeurs.size(), 2u);
        ASSERT_EQ(r[2].valeurs[1].elements.size(), 2u);
        EXPECT_EQ(r[2].valeurs[1].elements[1].texte, "a\r\nb");
        EXPECT_EQ(r[3].nom, "EXISTS");
        EXPECT_EQ(r[4].genre, imap::Reponse::Genre::Suite);
        EXPECT_EQ(r[4].texte, "dGVzdA==");
        EXPECT_EQ(r[5].genre, imap::Reponse::Genre::Etiquetee);
        EXPECT_EQ(r[5].etiquette, "a1");
        EXPECT_EQ(r[5].code, "TRYCREATE");
    }
}

// The reader must refuse input that would make it store without limit, and name the reason. In
// every case here no reply comes out before the error.
TEST(LecteurImap, BorneLesLignesEtLesLitteraux) {
    struct Cas {
        std::string flux;
        const char* erreur;
    };
    // The first flux never ends its line, so the limit has to act on bytes still waiting for a
    // line end. The second does end, but at 70 Kio it is over the 64 Kio allowed. The literal of
    // 2000000 bytes is refused on its announcement alone: none of its bytes follow in the flux.
    const Cas cas[] = {
        {"* " + std::string(1024 * 1024, 'x'), "ligne de plus de 64 Kio"},
        {"* " + std::string(70 * 1024, 'x') + "\r\n", "ligne de plus de 64 Kio"},
        {"* LIST () \"/\" {2000000}\r\n", "littéral de 2000000 octets annoncé"},
        {"a1 FOO bar\r\n", "réponse étiquetée « FOO »"},
        {"\r\n", "réponse sans étiquette"},
    };
    for (const Cas& c : cas) {
        std::string erreur;
        // Slices of 4096 bytes make the long lines build up over many calls: the line of 1 Mio
        // comes in more than 256 pieces, and 64 Kio is already reached after sixteen.
        const auto r = lire_tout(c.flux, 4096, erreur);
        EXPECT_TRUE(r.empty());
        EXPECT_NE(erreur.find(c.erreur), std::string::npos) << erreur;
    }
}

TEST(LecteurImap, DonneeIllisibleGardeeSansValeurs) {
    std::string erreur;
    // The parenthesis opened before `\Sent` is never closed. Such a line is still returned as a
    // reply, marked as having no readable values, and the SEARCH line after it is read normally:
    // one malformed piece of data does not end the conversation.
    const auto r = lire_tout("* LIST (\\Sent \"/\" Sent\r\n* SEARCH 4 9\r\n", 100, erreur);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_FALSE(r[0].valeurs_lisibles);
    imap::Dossier d;
    EXPECT_FALSE(imap::lire_liste(r[0], d));
    EXPECT_EQ(r[1].nom, "SEARCH");
    EXPECT_EQ(r[1].valeurs.size(), 2u);
}

TEST(NomsImap, Utf7Modifie) {
    // Modified UTF-7 writes non-ASCII text as base64 of UTF-16 between `&` and `-`. For é, U+00E9
    // gives the bits 000000 001110 1001, padded to 100100, hence `AOk`. A plain `&` becomes `&-`.
    // The emoji lies beyond 16 bits, so it goes as the surrogate pair D83D DE00, hence `2D3eAA`.
    const std::pair<const char*, const char*> cas[] = {
        {"Éléments envoyés", "&AMk-l&AOk-ments envoy&AOk-s"},
        {"Envoyés", "Envoy&AOk-s"},
        {"A&B", "A&-B"},
        {"日本語", "&ZeVnLIqe-"},
        {"Sent", "Sent"},
        {"😀", "&2D3eAA-"},
    };
    // Both directions are checked on the same pairs; "?" stands in for a failed conversion so that
    // the comparison fails with a visible value.
    for (const auto& [utf8, utf7] : cas) {
        EXPECT_EQ(imap::encoder_utf7(utf8).value_or("?"), utf7);
        EXPECT_EQ(imap::decoder_utf7(utf7).value_or("?"), utf8);
    }
    // Refused in turn: a shift that is opened and left empty, one with no closing `-`, one whose
    // single character gives 6 bits where a unit needs 16, one that decodes to D83D without its
    // second half, and a raw control character.
    for (const char* faux : {"&", "&AMk", "&A-", "&2D0-", "a\x01"}) {
        EXPECT_FALSE(imap::decoder_utf7(faux).has_value()) << faux;
    }
}

TEST(NomsImap, DossierDesEnvoyes) {
    // Builds a folder as LIST would describe it. The wire name and the decoded name are set alike,
    // which is enough here because the choice is checked through `nom`.
    const auto dossier = [](const char* nom, bool envoyes, char sep = '/') {
        imap::Dossier d;
        d.brut = d.nom = nom;
        d.envoyes = envoyes;
        d.separateur = sep;
        return d;
    };
    // The server's `\Sent` flag wins over a familiar name: "Sent" comes first in the list but
    // carries no flag.
    EXPECT_EQ(imap::choisir_envoyes({dossier("Sent", false), dossier("Courrier", true)})->nom,
              "Courrier");
    // With no flag, names decide, without regard to case. "sent items" wins although it is listed
    // second, so the order of the list is not what settles it.
    EXPECT_EQ(imap::choisir_envoyes({dossier("Envoyés", false), dossier("sent items", false)})->nom,
              "sent items");
    // The name is recognised by its last part, cut at the folder's own separator: with '.',
    // "INBOX.Sent" counts as "Sent".
    EXPECT_EQ(imap::choisir_envoyes({dossier("INBOX.Sent", false, '.')})->nom, "INBOX.Sent");
    // No flag and no usual name gives an empty result rather than a guess. The session tests
    // further down show what follows: a folder is created when copying, and reported as not found
    // when probing.
    EXPECT_FALSE(imap::choisir_envoyes({dossier("Brouillons", false), dossier("INBOX", false)}));
    // Quoting puts a backslash before a quote and before a backslash. Text outside ASCII gives no
    // value at all, so a folder name must already be in its UTF-7 form when it is quoted.
    EXPECT_EQ(imap::entre_guillemets("a\"b\\c").value_or("?"), "\"a\\\"b\\\\c\"");
    EXPECT_FALSE(imap::entre_guillemets("é").has_value());
}

// ---------------------------------------------------------------------------------------------
// Whole exchanges. A step answers the command written last: its verb is checked, "$" in the
// reply stands for that command's tag. "litteral" answers once the message is written;
// "pendant" is sent while the message is still being written.

struct Pas {
    // Compared as a prefix of the command after its tag, so "LIST" accepts any LIST command.
    // "accueil", "litteral" and "suite" are not compared; "suite" marks the reply to a login
    // answer, which is a bare line with no verb.
    std::string verbe;
    // Besides server text, two special values exist: "!fermer" closes the connection and "!muet"
    // lets the delay run out.
    std::string reponse;
};

// Its Message-ID is the one `rejouer` gives the session, and its length is the size announced to
// the server, so the three must change together.
const char* const message = "From: a@exemple.fr\r\nTo: b@exemple.fr\r\nSubject: essai\r\n"
                            "Message-ID: <1@exemple.fr>\r\n\r\nBonjour\r\n";

struct Rejeu {
    std::vector<std::string> ecrit; // every piece written
    // Set as soon as the session hands over to the message, and only if it announces the right
    // size with nothing of its own left to write. It therefore stays true when a "pendant" step
    // then cuts the sending short.
    bool message_ecrit = false;
    imap::Resultat resultat;
    std::string manquant; // a step of the script never reached, or out of order
};

using reglages::Securite;

imap::Compte compte(Securite securite = Securite::Tls) {
    imap::Compte c;
    c.hote = "imap.exemple.fr";
    c.utilisateur = "moi@exemple.fr";
    c.securite = securite;
    return c;
}

// Plays the transport: it asks the session for its next action, carries it out, reports back, and
// starts again until the session ends. Server replies come from the script in order. A test must
// check `manquant` as well as the result, since the session may reach the expected issue by
// another path than the one scripted.
Rejeu rejouer(const std::vector<Pas>& script, imap::Compte c = compte(),
              imap::Mode mode = imap::Mode::Ajouter, bool boucle = false,
              const char* mot_de_passe = "s3cret\"pass") {
    std::string mdp = mot_de_passe;
    // The session receives the length of the message and never its text: the length is what the
    // APPEND literal announces, and the transport supplies the bytes.
    imap::Session s(c, Secret(mdp), mode, std::string_view(message).size(), "<1@exemple.fr>", 3,
                    10);
    Rejeu rejeu;
    std::size_t i = 0;
    std::string derniere; // the last command line written
    // `boucle` says whether the server is on this machine, which decides if a login without
    // encryption is allowed.
    s.connecte(boucle);
    // The bound turns a session that never ends into a failed test instead of a hang.
    for (int tours = 0; tours < 1000; ++tours) {
        switch (s.action()) {
        case imap::Session::Action::Ecrire:
            if (s.ecrit_message()) {
                // The transport writes the message's bytes itself: here, as they are.
                rejeu.message_ecrit =
                    s.a_ecrire().empty() && s.taille_message() == std::string_view(message).size();
                // The reply arrives before `ecriture_terminee`, as it would from a server speaking
                // while bytes are still leaving. If it makes the session give up writing, the loop
                // asks for the new action without reporting the write as done, and the message is
                // not recorded in `ecrit`.
                if (i < script.size() && script[i].verbe == "pendant") {
                    s.recevoir(script[i++].reponse);
                    if (s.action() != imap::Session::Action::Ecrire) {
                        continue;
                    }
                }
            } else if (s.a_ecrire().compare(0, 1, "a") == 0 &&
                       s.a_ecrire().find(' ') != std::string_view::npos) {
                // Login answers are base64 and contain no space, so they leave this line alone.
                // That matters for the tag: after "a1 AUTHENTICATE PLAIN" and its answer, "$ OK"
                // must still become "a1 OK".
                derniere = std::string(s.a_ecrire()); // a command, not a login's answer
            }
            // While the message is being written `a_ecrire()` is empty, so the message itself is
            // recorded in its place.
            rejeu.ecrit.emplace_back(s.ecrit_message() ? std::string_view(message) : s.a_ecrire());
            s.ecriture_terminee();
            break;
        case imap::Session::Action::Lire: {
            // A session that wants more than the script holds is told the stream has ended, so
            // that it finishes by itself and the fault shows in `manquant`.
            if (i >= script.size()) {
                rejeu.manquant = "rien à répondre après « " + derniere + " »";
                s.fin_de_flux();
                break;
            }
            const Pas& pas = script[i++];
            const std::string etiquette = derniere.substr(0, derniere.find(' '));
            // Before the first command `derniere` is empty and `find` returns npos; npos + 1 wraps
            // to 0, so the tag and the verb are both empty and nothing throws during the greeting.
            std::string verbe = derniere.substr(derniere.find(' ') + 1);
            if (pas.verbe != "accueil" && pas.verbe != "litteral" && pas.verbe != "suite" &&
                verbe.compare(0, pas.verbe.size(), pas.verbe) != 0) {
                // A wrong command is noted but the scripted reply is still sent, so the exchange
                // goes on to its end; a later mismatch replaces this note.
                rejeu.manquant = "attendu " + pas.verbe + ", écrit « " + derniere + " »";
            }
            std::string reponse = pas.reponse;
            // Every "$" is replaced, so a script cannot hold a literal one. The search resumes at
            // the same place, which ends because a tag such as "a1" contains no "$".
            for (std::size_t p = reponse.find('$'); p != std::string::npos;
                 p = reponse.find('$', p)) {
                reponse.replace(p, 1, etiquette);
            }
            if (reponse == "!fermer") {
                s.fin_de_flux();
            } else if (reponse == "!muet") {
                s.delai_depasse();
            } else {
                s.recevoir(reponse);
            }
            break;
        }
        // Encryption is assumed to succeed at once: no handshake takes place, and the replies
        // after it are read from the same script.
        case imap::Session::Action::ChiffrerTls:
            s.tls_etabli();
            break;
        // The computation is run here to completion before the session is told, since the session
        // reads its outcome only after `auth_calculee`.
        case imap::Session::Action::CalculerAuth:
            s.calcul_auth()->executer();
            s.auth_calculee();
            break;
        // A pause asked for by the session ends immediately, so replays take no real time.
        case imap::Session::Action::Patienter:
            s.reprendre();
            break;
        // Both actions mean that the session has nothing left to do. Steps still unplayed are then
        // reported, unless an earlier fault is already noted, so an empty `manquant` means that
        // the script was followed to its last step.
        case imap::Session::Action::Attendre:
        case imap::Session::Action::Terminer:
            rejeu.resultat = s.resultat();
            if (i < script.size() && rejeu.manquant.empty()) {
                rejeu.manquant = "pas atteint : " + script[i].verbe;
            }
            return rejeu;
        }
    }
    // Reached when the thousand turns are used up; `resultat` then keeps its default value.
    rejeu.manquant = "sans fin";
    return rejeu;
}

// SASL-IR lets the login answer go on the AUTHENTICATE line, and LITERAL+ lets the message follow
// APPEND without a go-ahead. Scripts that start with this greeting therefore have no "+" step for
// the login.
const std::string accueil_tls =
    "* OK [CAPABILITY IMAP4rev1 SASL-IR LITERAL+ AUTH=PLAIN AUTH=GSSAPI] Prêt\r\n";
// The capabilities come with the login's OK, so no CAPABILITY command follows. LIST-EXTENDED and
// SPECIAL-USE appear here and not in the greeting; they lead to the LIST form with RETURN
// (SPECIAL-USE).
const std::string apres_auth =
    "$ OK [CAPABILITY IMAP4rev1 LITERAL+ LIST-EXTENDED SPECIAL-USE] Logged in\r\n";
// The flagged folder stands between INBOX and an unflagged "Sent": a session choosing by name
// would take the wrong one.
const std::string liste_envoyes = "* LIST (\\HasNoChildren) \".\" INBOX\r\n"
                                  "* LIST (\\HasNoChildren \\Sent) \".\" "
                                  "\"&AMk-l&AOk-ments envoy&AOk-s\"\r\n"
                                  "* LIST (\\HasNoChildren) \".\" Sent\r\n"
                                  "$ OK List completed\r\n";

// Joins the pieces so that a search can match text across them and prove that a command was never
// written.
std::string tout(const Rejeu& r) {
    std::string s;
    for (const std::string& e : r.ecrit) {
        s += e;
    }
    return s;
}

// The shortest full copy. No step answers the APPEND line itself: with LITERAL+ the size is
// written `{n+}` and the message follows at once, so the next reply is the one to "litteral". The
// result gives the folder's readable name, while the command uses the name exactly as the server
// listed it.
TEST(SessionImap, CopieAvecAuthenticateEtLiteralPlus) {
    const Rejeu r = rejouer({{"accueil", accueil_tls},
                             {"AUTHENTICATE PLAIN", apres_auth},
                             {"LIST \"\" \"*\" RETURN (SPECIAL-USE)", liste_envoyes},
                             {"litteral", "$ OK [APPENDUID 1 7] Append completed\r\n"},
                             {"LOGOUT", "* BYE Logging out\r\n$ OK Logout completed\r\n"}});
    EXPECT_EQ(r.manquant, "");
    EXPECT_EQ(r.resultat.issue, Issue::Copiee) << r.resultat.cause;
    EXPECT_EQ(r.resultat.dossier, "Éléments envoyés");
    EXPECT_TRUE(r.message_ecrit);
    const std::string ecrit = tout(r);
    // The initial response on the command line (SASL-IR).
    EXPECT_NE(ecrit.find("a1 AUTHENTICATE PLAIN AG1vaUBleGVtcGxlLmZyAHMzY3JldCJwYXNz\r\n"),
              std::string::npos)
        << ecrit;
    EXPECT_NE(ecrit.find(" APPEND \"&AMk-l&AOk-ments envoy&AOk-s\" (\\Seen) {" +
                         std::to_string(std::string(message).size()) + "+}\r\n"),
              std::string::npos)
        << ecrit;
}

// Capabilities are requested three times: at the start because the greeting has none, after TLS
// because those received in clear no longer count, and after the login because its OK carries
// none. LOGINDISABLED disappears once encrypted and no AUTH= mechanism is offered, hence LOGIN.
// Without LITERAL+, APPEND must wait for the "+" before the message goes.
TEST(SessionImap, StartTlsPuisCapacitesDemandeesANouveauEtLogin) {
    imap::Compte c = compte(Securite::StartTls);
    const Rejeu r =
        rejouer({{"accueil", "* OK Prêt\r\n"},
                 {"CAPABILITY", "* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED\r\n$ OK\r\n"},
                 {"STARTTLS", "$ OK Begin TLS\r\n"},
                 {"CAPABILITY", "* CAPABILITY IMAP4rev1\r\n$ OK\r\n"},
                 {"LOGIN", "$ OK Logged in\r\n"},
                 {"CAPABILITY", "* CAPABILITY IMAP4rev1\r\n$ OK\r\n"},
                 {"LIST \"\" \"*\"", "* LIST () \"/\" \"Sent Items\"\r\n$ OK\r\n"},
                 {"APPEND \"Sent Items\" (\\Seen) {", "+ Ready\r\n"},
                 {"litteral", "$ OK\r\n"},
                 {"LOGOUT", "$ OK\r\n"}},
                c);
    EXPECT_EQ(r.manquant, "");
    EXPECT_EQ(r.resultat.issue, Issue::Copiee) << r.resultat.cause;
    // The password goes quoted, its quote escaped.
    EXPECT_NE(tout(r).find("LOGIN \"moi@exemple.fr\" \"s3cret\\\"pass\"\r\n"), std::string::npos);
}

TEST(SessionImap, EchecsEtRefus) {
    struct Cas {
        const char* nom;
        // Where the script has no LOGOUT step, the session must stop without waiting for a reply
        // to one: the connection is lost, refused or timed out, or what was read can no longer be
        // relied on, as with a foreign tag or an oversized line.
        std::vector<Pas> script;
        Securite securite;
        Issue issue;
        // Sought as a part of the reported cause; an empty string matches whatever the cause is,
        // which suits the successful cases.
        const char* cause;
        // Tells a refusal before the literal from one after it: over quota, the NO answers the
        // APPEND line and no byte of the message goes.
        bool message_ecrit;
    };
    // TRYCREATE leads to one CREATE and a second sending of the whole message; a second TRYCREATE
    // is final. A new folder follows the existing layout: beside INBOX.Brouillons it is
    // INBOX.Sent. Text received in clear behind the OK to STARTTLS ends the session, since it
    // could otherwise pass for encrypted data. PREAUTH in clear is refused because STARTTLS is not
    // possible once logged in.
    const std::vector<Cas> cas = {
        {"TRYCREATE puis CREATE",
         {{"accueil", accueil_tls},
          {"AUTHENTICATE", apres_auth},
          {"LIST", liste_envoyes},
          {"litteral", "$ NO [TRYCREATE] Mailbox doesn't exist\r\n"},
          {"CREATE \"&AMk-l&AOk-ments envoy&AOk-s\"", "$ OK Created\r\n"},
          {"litteral", "$ OK Done\r\n"},
          {"LOGOUT", "$ OK\r\n"}},
         Securite::Tls,
         Issue::Copiee,
         "",
         true},
        {"ni \\Sent ni nom usuel : créé",
         {{"accueil", accueil_tls},
          {"AUTHENTICATE", apres_auth},
          {"LIST", "* LIST () \".\" INBOX\r\n* LIST () \".\" INBOX.Brouillons\r\n$ OK\r\n"},
          {"CREATE \"INBOX.Sent\"", "$ OK\r\n"},
          {"litteral", "$ OK\r\n"},
          {"LOGOUT", "$ OK\r\n"}},
         Securite::Tls,
         Issue::Copiee,
         "",
         true},
        {"TRYCREATE deux fois",
         {{"accueil", accueil_tls},
          {"AUTHENTICATE", apres_auth},
          {"LIST", liste_envoyes},
          {"litteral", "$ NO [TRYCREATE] No\r\n"},
          {"CREATE", "$ OK\r\n"},
          {"litteral", "$ NO [TRYCREATE] Still no\r\n"},
          {"LOGOUT", "$ OK\r\n"}},
         Securite::Tls,
         Issue::Refus,
         "a refusé la copie du message : NO [TRYCREATE] Still no",
         true},
        {"BYE au milieu du littéral",
         {{"accueil", "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] x\r\n"},
          {"AUTHENTICATE", "+ \r\n"},
          {"suite", "$ OK [CAPABILITY IMAP4rev1] ok\r\n"},
          {"LIST", liste_envoyes},
          {"APPEND", "+ go\r\n"},
          {"pendant", "* BYE Server shutting down\r\n"}},
         Securite::Tls,
         Issue::ConnexionPerdue,
         "a fermé la connexion pendant l'envoi de la copie : BYE Server shutting down",
         true},
        {"littéral refusé",
         {{"accueil", "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] x\r\n"},
          {"AUTHENTICATE", "$ OK [CAPABILITY IMAP4rev1] ok\r\n"},
          {"LIST", liste_envoyes},
          {"APPEND", "$ NO [OVERQUOTA] Quota exceeded\r\n"},
          {"LOGOUT", "$ OK\r\n"}},
         Securite::Tls,
         Issue::Refus,
         "a refusé la copie du message : NO [OVERQUOTA] Quota exceeded",
         false},
        {"réponse pour une autre étiquette",
         {{"accueil", accueil_tls}, {"AUTHENTICATE", "a99 OK Logged in\r\n"}},
         Securite::Tls,
         Issue::ReponseInvalide,
         "étiquette « a99 » au lieu de « a1 »",
         false},
        {"ligne d'un mégaoctet",
         {{"accueil", accueil_tls},
          {"AUTHENTICATE", "* OK " + std::string(1024 * 1024, 'x') + "\r\n"}},
         Securite::Tls,
         Issue::ReponseInvalide,
         "ligne de plus de 64 Kio",
         false},
        {"STARTTLS absent",
         {{"accueil", "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] x\r\n"}, {"LOGOUT", "$ OK\r\n"}},
         Securite::StartTls,
         Issue::SecuriteInsuffisante,
         "ne propose pas STARTTLS",
         false},
        {"données avec le feu vert de STARTTLS",
         {{"accueil", "* OK [CAPABILITY IMAP4rev1 STARTTLS] x\r\n"},
          {"STARTTLS", "$ OK go\r\n* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN]\r\n"}},
         Securite::StartTls,
         Issue::EchecTls,
         "en clair juste avant le chiffrement",
         false},
        {"PREAUTH en clair",
         {{"accueil", "* PREAUTH [CAPABILITY IMAP4rev1] logged in\r\n"}},
         Securite::StartTls,
         Issue::SecuriteInsuffisante,
         "PREAUTH",
         false},
        {"mot de passe refusé",
         {{"accueil", accueil_tls},
          {"AUTHENTICATE", "$ NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"},
          {"LOGOUT", "$ OK\r\n"}},
         Securite::Tls,
         Issue::AuthRefusee,
         "NO [AUTHENTICATIONFAILED] Authentication failed.",
         false},
        {"défi qui n'est pas du base64",
         {{"accueil", "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] x\r\n"},
          {"AUTHENTICATE", "+ !!!\r\n"},
          {"suite", "$ BAD Cancelled\r\n"},
          {"LOGOUT", "$ OK\r\n"}},
         Securite::Tls,
         Issue::ReponseInvalide,
         "défi du serveur de réception qui n'est pas du base64",
         false},
        {"LOGIN désactivé sans mécanisme commun",
         {{"accueil", "* OK [CAPABILITY IMAP4rev1 AUTH=GSSAPI LOGINDISABLED] x\r\n"},
          {"LOGOUT", "$ OK\r\n"}},
         Securite::Tls,
         Issue::SecuriteInsuffisante,
         "il propose : GSSAPI",
         false},
        {"fermeture avant l'accueil",
         {{"accueil", "!fermer"}},
         Securite::Tls,
         Issue::ConnexionPerdue,
         "pendant l'accueil du serveur IMAP",
         false},
        {"accueil qui ne vient pas",
         {{"accueil", "!muet"}},
         Securite::Tls,
         Issue::DelaiDepasse,
         "Délai dépassé pendant l'accueil du serveur IMAP.",
         false},
        {"BYE à l'accueil",
         {{"accueil", "* BYE Too many connections\r\n"}},
         Securite::Tls,
         Issue::Refus,
         "refusé la connexion : BYE Too many connections",
         false},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        const Rejeu r = rejouer(c.script, compte(c.securite));
        EXPECT_EQ(r.manquant, "");
        EXPECT_EQ(r.resultat.issue, c.issue) << r.resultat.cause;
        EXPECT_NE(r.resultat.cause.find(c.cause), std::string::npos) << r.resultat.cause;
        EXPECT_EQ(r.message_ecrit, c.message_ecrit);
        // When encryption is missing or fails, no login command may have been written, whatever
        // the issue reported.
        if (c.issue == Issue::SecuriteInsuffisante || c.issue == Issue::EchecTls) {
            EXPECT_EQ(tout(r).find("AUTHENTICATE"), std::string::npos);
            EXPECT_EQ(tout(r).find("LOGIN "), std::string::npos);
        }
    }
}

// In this mode the copy is made only if the folder does not already hold the Message-ID, so that
// repeating an interrupted copy does not leave two.
TEST(SessionImap, ChercheLeMessageIdAvantDAjouter) {
    // No LITERAL+ is announced, so an APPEND in these scripts needs its "+" step.
    const std::vector<Pas> debut = {
        {"accueil", "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] x\r\n"},
        {"AUTHENTICATE", "$ OK [CAPABILITY IMAP4rev1] ok\r\n"},
        {"LIST", liste_envoyes}};
    // EXAMINE opens the folder read-only. The untagged lines before its OK, one of them an "* OK",
    // must not be taken for the end of the command.
    const std::string examen = "* FLAGS (\\Seen)\r\n* 2 EXISTS\r\n* OK [UIDVALIDITY 3] x\r\n"
                               "$ OK [READ-ONLY] Examine completed\r\n";
    {
        std::vector<Pas> script = debut;
        script.push_back({"EXAMINE \"&AMk-l&AOk-ments envoy&AOk-s\"", examen});
        // One number in the SEARCH reply is enough: the session logs out without any APPEND and
        // reports the message as already present.
        script.push_back({"UID SEARCH HEADER Message-ID \"<1@exemple.fr>\"",
                          "* SEARCH 12\r\n$ OK Search completed\r\n"});
        script.push_back({"LOGOUT", "$ OK\r\n"});
        const Rejeu r = rejouer(script, compte(), imap::Mode::ChercherPuisAjouter);
        EXPECT_EQ(r.manquant, "");
        EXPECT_EQ(r.resultat.issue, Issue::DejaPresente) << r.resultat.cause;
        EXPECT_FALSE(r.message_ecrit);
    }
    {
        // Absent three times: then appended.
        std::vector<Pas> script = debut;
        // A SEARCH reply without numbers means nothing was found. The folder is opened again
        // before each search, and one empty answer is not enough to append.
        for (int i = 0; i < 3; ++i) {
            script.push_back({"EXAMINE", examen});
            script.push_back({"UID SEARCH", "* SEARCH\r\n$ OK\r\n"});
        }
        script.push_back({"APPEND", "+ go\r\n"});
        script.push_back({"litteral", "$ OK\r\n"});
        script.push_back({"LOGOUT", "$ OK\r\n"});
        const Rejeu r = rejouer(script, compte(), imap::Mode::ChercherPuisAjouter);
        EXPECT_EQ(r.manquant, "");
        EXPECT_EQ(r.resultat.issue, Issue::Copiee) << r.resultat.cause;
        EXPECT_TRUE(r.message_ecrit);
    }
}

// Probing stops after LIST. A missing folder is a result to report, not a reason to create one,
// which is where this mode parts from a copy given the same list.
TEST(SessionImap, SondeSansRienEcrire) {
    const std::vector<Pas> debut = {{"accueil", accueil_tls}, {"AUTHENTICATE", apres_auth}};
    std::vector<Pas> trouve = debut;
    trouve.push_back({"LIST", liste_envoyes});
    trouve.push_back({"LOGOUT", "$ OK\r\n"});
    Rejeu r = rejouer(trouve, compte(), imap::Mode::Sonder);
    EXPECT_EQ(r.resultat.issue, Issue::DossierTrouve);
    EXPECT_EQ(r.resultat.dossier, "Éléments envoyés");
    std::vector<Pas> absent = debut;
    absent.push_back({"LIST", "* LIST () \"/\" INBOX\r\n$ OK\r\n"});
    absent.push_back({"LOGOUT", "$ OK\r\n"});
    r = rejouer(absent, compte(), imap::Mode::Sonder);
    EXPECT_EQ(r.resultat.issue, Issue::DossierIntrouvable);
    EXPECT_EQ(tout(r).find("CREATE"), std::string::npos);
    EXPECT_EQ(tout(r).find("APPEND"), std::string::npos);
}

// What "Tester" reports: what was seen of the server before and after the login; without a
// password it stops before the login, having learnt the mechanisms, and says so. A copy given
// no password stops there too: it never logs in with an empty one, by a mechanism or by LOGIN.
TEST(SessionImap, SondeDitCeQuElleAVu) {
    // PLAIN is missing here and offered after TLS, so the list of mechanisms in the result shows
    // which of the two announcements was kept.
    const std::string accueil_clair =
        "* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED AUTH=GSSAPI] Prêt\r\n";
    // Up to the mechanism chosen, then LOGOUT: no login tried.
    const std::vector<Pas> sans_identification = {
        {"accueil", accueil_clair},
        {"STARTTLS", "$ OK go\r\n"},
        {"CAPABILITY", "* CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN AUTH=GSSAPI\r\n$ OK\r\n"},
        {"LOGOUT", "$ OK\r\n"}};
    const struct Cas {
        const char* nom;
        const char* mot_de_passe;
        std::vector<Pas> script;
        Issue issue;
        bool identifie;
        std::string mecanisme;
        // The last two fields have defaults for the usual case; the copies override the mode, and
        // the LOGIN case also the mechanisms.
        imap::Mode mode = imap::Mode::Sonder;
        std::vector<std::string> offerts = {"PLAIN", "GSSAPI"};
    } cas[] = {
        {"avec_mot_de_passe",
         "s3cret",
         {{"accueil", accueil_clair},
          {"STARTTLS", "$ OK go\r\n"},
          {"CAPABILITY", "* CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN AUTH=GSSAPI\r\n$ OK\r\n"},
          {"AUTHENTICATE", apres_auth},
          {"LIST", liste_envoyes},
          {"LOGOUT", "$ OK\r\n"}},
         Issue::DossierTrouve,
         true,
         "PLAIN"},
        {"sans_mot_de_passe", "", sans_identification, Issue::SansSecret, false, "PLAIN"},
        {"copie_sans_mot_de_passe", "", sans_identification, Issue::SansSecret, false, "PLAIN",
         imap::Mode::Ajouter},
        {"copie_sans_mot_de_passe_par_login",
         "",
         {{"accueil", accueil_clair},
          {"STARTTLS", "$ OK go\r\n"},
          {"CAPABILITY", "* CAPABILITY IMAP4rev1 AUTH=GSSAPI\r\n$ OK\r\n"},
          {"LOGOUT", "$ OK\r\n"}},
         Issue::SansSecret,
         false,
         "LOGIN",
         imap::Mode::Ajouter,
         {"GSSAPI"}},
    };
    for (const Cas& c : cas) {
        const Rejeu r =
            rejouer(c.script, compte(Securite::StartTls), c.mode, false, c.mot_de_passe);
        EXPECT_EQ(r.manquant, "") << c.nom;
        EXPECT_EQ(r.resultat.issue, c.issue) << c.nom << " : " << r.resultat.cause;
        const imap::Constat& vu = r.resultat.constat;
        EXPECT_TRUE(vu.accueilli) << c.nom;
        // The second CAPABILITY reply no longer lists STARTTLS, so `starttls_offert` has to be
        // remembered from the greeting.
        EXPECT_TRUE(vu.chiffre && vu.par_starttls && vu.starttls_offert) << c.nom;
        // The mechanisms of the encrypted connection, not those said in clear.
        EXPECT_EQ(vu.mecanismes, c.offerts) << c.nom;
        // The mechanism is recorded when chosen, not when used: without a password it reads
        // "PLAIN" or "LOGIN" although no login was written.
        EXPECT_EQ(vu.mecanisme, c.mecanisme) << c.nom;
        EXPECT_EQ(vu.identifie, c.identifie) << c.nom;
        EXPECT_EQ(tout(r).find("APPEND"), std::string::npos) << c.nom;
        EXPECT_EQ(tout(r).find("AUTHENTICATE") != std::string::npos, c.identifie) << c.nom;
        EXPECT_EQ(tout(r).find(" LOGIN "), std::string::npos) << c.nom;
    }
    // Replays the second case of the table, "sans_mot_de_passe", for the wording of its cause; the
    // index depends on the order of the table.
    const Rejeu sans =
        rejouer(cas[1].script, compte(Securite::StartTls), imap::Mode::Sonder, false, "");
    EXPECT_NE(sans.resultat.cause.find("Identification non essayée : le mot de passe"),
              std::string::npos)
        << sans.resultat.cause;
}

TEST(SessionImap, AuthentificationEnClairSeulementEnBoucleLocaleSansChiffrementChoisi) {
    const std::vector<Pas> script = {{"accueil", "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] x\r\n"},
                                     {"AUTHENTICATE", "+ \r\n"},
                                     {"suite", "$ NO nope\r\n"},
                                     {"LOGOUT", "$ OK\r\n"}};
    // On this machine, `securite = aucune`: the login goes.
    Rejeu r = rejouer(script, compte(Securite::Aucune), imap::Mode::Ajouter, true);
    // A refused login proves that the credentials were sent: the script answers the login's
    // continuation with NO, and the session reports that refusal instead of a lack of security.
    EXPECT_EQ(r.resultat.issue, Issue::AuthRefusee) << r.resultat.cause;
    // Elsewhere it does not.
    r = rejouer(
        {{"accueil", "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] x\r\n"}, {"LOGOUT", "$ OK\r\n"}},
        compte(Securite::Aucune), imap::Mode::Ajouter, false);
    // With the same account and the same offer but no local loop, the session goes straight from
    // the greeting to LOGOUT.
    EXPECT_EQ(r.resultat.issue, Issue::SecuriteInsuffisante) << r.resultat.cause;
    EXPECT_EQ(tout(r).find("s3cret"), std::string::npos);
}

} // namespace
