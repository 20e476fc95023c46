// The SMTP conversation: the reply reader, and the whole exchange against a relay scripted in
// this process.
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
#include "smtp/outils_smtp.h"
#include "smtp/relais_scripte.h"
#include "smtp/session.h"
#include "transport/envoi.h"

using smtp::Issue;

namespace {

// ---------------------------------------------------------------------------------------------
// The reply reader, fed in one piece and one byte at a time.

using Statut = smtp::LecteurReponses::Statut;

struct CasLecture {
    const char* nom;
    std::string octets;
    Statut statut;
    int code = 0;
    std::vector<std::string> lignes; // checked when not empty
    std::size_t nombre_lignes = 0;   // checked when not 0
    std::string erreur;              // part of the reason, for Invalide
};

CasLecture complete(const char* nom, std::string octets, int code, std::vector<std::string> lignes,
                    std::size_t nombre_lignes = 0) {
    return {nom, std::move(octets), Statut::Complete, code, std::move(lignes), nombre_lignes, ""};
}

CasLecture invalide(const char* nom, std::string octets, const char* erreur) {
    return {nom, std::move(octets), Statut::Invalide, 0, {}, 0, erreur};
}

// The boundaries are exact. A line may have 2048 bytes with its CR LF: "250 " + 2042 + 2 = 2048 is
// read, 2043 makes 2049 and is refused. A reply may have 100 lines: 99 continued ones and a last
// one pass, 100 and a last one do not. "ligne_sans_fin" shows that the length is enforced before
// any line end is seen, which bounds what the reader stores.
const CasLecture cas_lecture[] = {
    complete("une_ligne", "220 relais prêt\r\n", 220, {"relais prêt"}),
    complete("multiligne", "250-relais\r\n250-8BITMIME\r\n250 SIZE 1000\r\n", 250,
             {"relais", "8BITMIME", "SIZE 1000"}),
    complete("lf_seul", "250-a\n250 b\n", 250, {"a", "b"}),
    complete("code_seul", "354\r\n", 354, {""}),
    {"inachevee", "250-a\r\n250 b", Statut::Incomplete, 0, {}, 0, ""},
    complete("ligne_de_2048_octets", "250 " + std::string(2042, 'a') + "\r\n", 250, {}, 1),
    invalide("ligne_de_2049_octets", "250 " + std::string(2043, 'a') + "\r\n", "2048"),
    invalide("ligne_sans_fin", "250 " + std::string(3000, 'a'), "2048"),
    complete("100_lignes", repeter("250-x\r\n", 99) + "250 y\r\n", 250, {}, 100),
    invalide("101_lignes", repeter("250-x\r\n", 100) + "250 y\r\n", "100 lignes"),
    invalide("codes_differents", "250-a\r\n251 b\r\n", "différents"),
    invalide("code_non_numerique", "2x0 ok\r\n", "code"),
    invalide("code_court", "25\r\n", "code"),
    invalide("code_hors_smtp", "650 x\r\n", "code"),
    invalide("separateur", "250x\r\n", "après le code"),
};

class Lecture : public ::testing::TestWithParam<CasLecture> {};

TEST_P(Lecture, LitLaReponseEntiere) {
    const CasLecture& cas = GetParam();
    for (const bool octet_par_octet : {false, true}) {
        SCOPED_TRACE(octet_par_octet ? "octet par octet" : "d'un bloc");
        smtp::LecteurReponses lecteur;
        smtp::Reponse reponse;
        std::string erreur;
        Statut statut = Statut::Incomplete;
        std::size_t consommes = 0;
        // Either the whole reply goes in at once, or one byte per turn.
        const std::size_t pas = octet_par_octet ? 1 : cas.octets.size();
        // Stops at the first answer other than Incomplete, so `consommes` tells how far the reader
        // had to go.
        while (consommes < cas.octets.size() && statut == Statut::Incomplete) {
            lecteur.ajouter(std::string_view(cas.octets).substr(consommes, pas));
            consommes += pas;
            statut = lecteur.extraire(reponse, erreur);
        }
        ASSERT_EQ(statut, cas.statut) << erreur;
        if (statut == Statut::Complete) {
            // Telling in the byte-by-byte pass: a reader that took "250-a" for the end of the
            // reply would stop with bytes left. Refusals have no such check, since a bad reply may
            // be rejected before its last byte.
            EXPECT_EQ(consommes, cas.octets.size()) << "reply ended early";
            EXPECT_EQ(reponse.code, cas.code);
            if (!cas.lignes.empty()) {
                EXPECT_EQ(reponse.lignes, cas.lignes);
            }
            if (cas.nombre_lignes != 0) {
                EXPECT_EQ(reponse.lignes.size(), cas.nombre_lignes);
            }
        }
        if (statut == Statut::Invalide) {
            EXPECT_NE(erreur.find(cas.erreur), std::string::npos) << erreur;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reponses, Lecture, ::testing::ValuesIn(cas_lecture),
                         [](const auto& cas_de_test) {
                             return std::string(cas_de_test.param.nom);
                         });

TEST(Lecture, RepliesFollowingEachOtherAreReadInTurn) {
    smtp::LecteurReponses lecteur;
    // Both replies arrive in one piece. The reader must keep what follows the first reply for the
    // next call, and answer Incomplete once nothing is left.
    lecteur.ajouter("250 un\r\n354 deux\r\n");
    smtp::Reponse r;
    std::string erreur;
    ASSERT_EQ(lecteur.extraire(r, erreur), Statut::Complete);
    EXPECT_EQ(r.code, 250);
    ASSERT_EQ(lecteur.extraire(r, erreur), Statut::Complete);
    EXPECT_EQ(r.code, 354);
    EXPECT_EQ(lecteur.extraire(r, erreur), Statut::Incomplete);
}

TEST(Lecture, SummaryIsFitForADialog) {
    smtp::Reponse r;
    r.code = 550;
    r.lignes = {"5.1.1 <x@y>: user", "", "  unknown\x1b[31m\tici\xff"};
    // Traces the clean-up: lines are joined by a space, the empty one leaves no trace, and runs of
    // blanks and the tab become one space. The escape character is written out as [U+001B], and
    // the invalid byte FF becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(r.resume(), "550 5.1.1 <x@y>: user unknown[U+001B][31m ici\xef\xbf\xbd");
    // Nothing the relay says can reorder or hide what the dialog shows.
    r.lignes = {"5.7.1 \u202Eeuqinu\u202C \u2066ok\u2069 \u200Bfin"};
    EXPECT_EQ(r.resume(), "550 5.7.1 [U+202E]euqinu[U+202C] [U+2066]ok[U+2069] [U+200B]fin");

    r.lignes = {std::string(5000, 'a')};
    const std::string long_resume = r.resume();
    EXPECT_LT(long_resume.size(), 600u);
    // The ellipsis takes three bytes in UTF-8, hence the last three bytes of the cut text.
    EXPECT_EQ(long_resume.substr(long_resume.size() - 3), "…");
}

// ---------------------------------------------------------------------------------------------
// The conversation against the scripted relay.

struct CasConversation {
    std::string nom;
    Script script;
    message::Champs brouillon = brouillon_simple();
    Issue issue = Issue::Succes;
    smtp::Genre genre = smtp::Genre::Aucun; // what the outcome is about, for the window
    std::string cause_exacte;               // when not empty
    std::string cause_contient;             // when not empty
    // Every line the relay received; an entry ending in '*' only gives the start of the line.
    std::vector<std::string> commandes = commandes_completes;
    int huit_bits = -1; // 1: the message had 8-bit bytes, 0: it had none, -1: not checked
    guint delai_reponse_ms = 5000;
    enum class Cible { Relais, PortFerme, FileSaturee } cible = Cible::Relais;
    reglages::Securite securite = reglages::Securite::Opportuniste;
    std::size_t morceaux_min = 1;

    // Makes a failing test print the name of the case instead of the raw bytes of the structure.
    friend std::ostream& operator<<(std::ostream& os, const CasConversation& c) {
        return os << c.nom;
    }
};

std::vector<CasConversation> cas_conversation() {
    std::vector<CasConversation> tous;
    auto cas = [&](const char* nom, Issue issue) -> CasConversation& {
        tous.emplace_back();
        tous.back().nom = nom;
        tous.back().issue = issue;
        return tous.back();
    };
    const std::string mail_from = "MAIL FROM:<expediteur@exemple.fr>";
    const std::string rcpt_to = "RCPT TO:<destinataire@exemple.fr>";
    const message::Champs accentue{"destinataire@exemple.fr", "Été", "Déjà là, à bientôt.\n"};

    cas("reussite", Issue::Succes);
    {
        auto& c = cas("accueil_multiligne", Issue::Succes);
        c.script.reponses["accueil"] =
            "220-relais.exemple ESMTP\r\n220-deuxième ligne\r\n220 prêt\r\n";
    }
    {
        auto& c = cas("accueil_554", Issue::Refus);
        c.script.reponses["accueil"] = "554 5.3.2 relais.exemple ne reçoit rien\r\n";
        c.cause_exacte =
            "Le serveur d'envoi a refusé la connexion : 554 5.3.2 relais.exemple ne reçoit rien";
        c.commandes = {"QUIT"};
    }
    {
        auto& c = cas("accueil_absent", Issue::DelaiDepasse);
        c.script.reponses["accueil"] = "!muet";
        c.delai_reponse_ms = 300;
        c.cause_exacte = "Délai dépassé en attendant l'accueil du serveur d'envoi.";
        c.commandes = {};
    }
    {
        auto& c = cas("ehlo_refuse_puis_helo", Issue::Succes);
        c.script.reponses["EHLO"] = "502 5.5.1 commande inconnue\r\n";
        c.commandes = {"EHLO [127.0.0.1]", "HELO [127.0.0.1]", mail_from, rcpt_to, "DATA", "QUIT"};
    }
    {
        auto& c = cas("helo_refuse", Issue::Refus);
        c.script.reponses["EHLO"] = "500 5.5.2 non\r\n";
        c.script.reponses["HELO"] = "501 5.5.4 identite refusee\r\n";
        c.cause_exacte =
            "Le serveur d'envoi a refusé la salutation HELO : 501 5.5.4 identite refusee";
        c.commandes = {"EHLO [127.0.0.1]", "HELO [127.0.0.1]", "QUIT"};
    }
    {
        auto& c = cas("mail_refuse", Issue::Refus);
        c.genre = smtp::Genre::Expediteur;
        c.script.reponses["MAIL"] =
            "553 5.7.1 <expediteur@exemple.fr>: Sender address rejected\r\n";
        c.cause_exacte = "Le serveur d'envoi a refusé l'adresse de l'expéditeur : 553 5.7.1 "
                         "<expediteur@exemple.fr>: Sender address rejected";
        c.commandes = {"EHLO [127.0.0.1]", mail_from, "QUIT"};
    }
    {
        auto& c = cas("rcpt_refuse", Issue::Refus);
        c.genre = smtp::Genre::Destinataire;
        c.script.reponses["RCPT"] = "550 5.1.1 <destinataire@exemple.fr>: user unknown\r\n";
        c.cause_exacte = "Le serveur d'envoi a refusé l'adresse du destinataire : 550 5.1.1 "
                         "<destinataire@exemple.fr>: user unknown";
        c.commandes = {"EHLO [127.0.0.1]", mail_from, rcpt_to, "QUIT"};
    }
    {
        auto& c = cas("rcpt_refus_multiligne_avec_controles", Issue::Refus);
        c.genre = smtp::Genre::Destinataire;
        c.script.reponses["RCPT"] =
            "450-4.2.2 boite\x1b pleine\r\n450 4.2.2 reessayez\tplus tard\r\n";
        c.cause_exacte =
            "Le serveur d'envoi a refusé l'adresse du destinataire : 450 4.2.2 boite[U+001B] "
            "pleine 4.2.2 reessayez plus tard";
        c.commandes = {"EHLO [127.0.0.1]", mail_from, rcpt_to, "QUIT"};
    }
    {
        auto& c = cas("rcpt_251", Issue::Succes);
        c.script.reponses["RCPT"] = "251 2.1.5 transmis a un autre relais\r\n";
    }
    {
        auto& c = cas("data_refuse", Issue::Refus);
        c.script.reponses["DATA"] = "554 5.5.1 pas de destinataire valide\r\n";
        c.cause_exacte = "Le serveur d'envoi a refusé de recevoir le message : 554 5.5.1 pas de "
                         "destinataire valide";
    }
    {
        auto& c = cas("fin_des_donnees_refusee", Issue::Refus);
        c.script.reponses["fin"] = "552 5.3.4 message trop gros\r\n";
        c.cause_exacte = "Le serveur d'envoi a refusé le message : 552 5.3.4 message trop gros";
    }
    {
        auto& c = cas("fermeture_pendant_les_donnees", Issue::ConnexionPerdue);
        c.script.fermer_pendant_donnees = true;
        c.brouillon.corps = repeter("une ligne du gros message qui ne passera pas\n", 200000);
        c.cause_contient = "message";
        c.commandes = {"EHLO [127.0.0.1]", mail_from, rcpt_to, "DATA"};
    }
    {
        // Not the answer to the end of data: the relay has not read any of it yet.
        auto& c = cas("354_et_250_ensemble", Issue::ReponseInvalide);
        c.script.reponses["DATA"] = "354 envoyez\r\n250 2.0.0 Ok: queued as 4A2B\r\n";
        c.cause_exacte =
            "Réponse du serveur d'envoi avant la fin du message : 250 2.0.0 Ok: queued as 4A2B";
        c.commandes = {"EHLO [127.0.0.1]", mail_from, rcpt_to, "DATA"};
    }
    {
        // Begun before the message: completed after it, it still does not answer it.
        auto& c = cas("354_et_debut_de_250", Issue::ReponseInvalide);
        c.script.reponses["DATA"] = "354 envoyez\r\n250-2.0.0 Ok\r\n";
        c.cause_contient = "Réponse du serveur d'envoi avant la fin du message : 250 2.0.0 Ok";
        c.commandes = {"EHLO [127.0.0.1]", mail_from, rcpt_to, "DATA"};
    }
    {
        auto& c = cas("250_pendant_les_donnees", Issue::ReponseInvalide);
        c.script.reponse_pendant_donnees = "250 2.0.0 Ok: queued as 4A2B\r\n";
        c.brouillon.corps = repeter("une ligne du gros message qui ne passera pas\n", 200000);
        c.cause_exacte =
            "Réponse du serveur d'envoi avant la fin du message : 250 2.0.0 Ok: queued as 4A2B";
        c.commandes = {"EHLO [127.0.0.1]", mail_from, rcpt_to, "DATA"};
    }
    {
        auto& c = cas("554_pendant_les_donnees", Issue::Refus);
        c.script.reponse_pendant_donnees = "554 5.7.1 contenu refuse\r\n";
        c.brouillon.corps = repeter("une ligne du gros message qui ne passera pas\n", 200000);
        c.cause_exacte = "Le serveur d'envoi a refusé le message : 554 5.7.1 contenu refuse";
        c.commandes = {"EHLO [127.0.0.1]", mail_from, rcpt_to, "DATA"};
    }
    {
        // Its refusal is what the user reads, not the reset of the connection.
        auto& c = cas("554_puis_fermeture_pendant_les_donnees", Issue::Refus);
        c.script.reponse_pendant_donnees = "554 5.7.1 contenu refuse\r\n";
        c.script.fermer_apres_reponse = true;
        c.brouillon.corps = repeter("une ligne du gros message qui ne passera pas\n", 200000);
        c.cause_exacte = "Le serveur d'envoi a refusé le message : 554 5.7.1 contenu refuse";
        c.commandes = {"EHLO [127.0.0.1]", mail_from, rcpt_to, "DATA"};
    }
    {
        auto& c = cas("fermeture_apres_mail", Issue::ConnexionPerdue);
        c.script.reponses["MAIL"] = "!fermer";
        c.cause_exacte =
            "Le serveur d'envoi a fermé la connexion en attendant la réponse du serveur d'envoi à "
            "MAIL FROM.";
        c.commandes = {"EHLO [127.0.0.1]", mail_from};
    }
    {
        auto& c = cas("octet_par_octet", Issue::Succes);
        c.script.octet_par_octet = true;
        c.script.reponses["accueil"] = "220-relais.exemple\r\n220 prêt\r\n";
        c.script.reponses["EHLO"] = "250-relais.exemple\r\n250-SIZE 1000000\r\n250 HELP\r\n";
        c.commandes = {"EHLO [127.0.0.1]", mail_from + " SIZE=*", rcpt_to, "DATA", "QUIT"};
    }
    {
        auto& c = cas("lf_seul", Issue::Succes);
        c.script.lf_seul = true;
        c.script.reponses["EHLO"] = "250-relais.exemple\r\n250-PIPELINING\r\n250 HELP\r\n";
    }
    {
        auto& c = cas("reponse_invalide", Issue::ReponseInvalide);
        c.script.reponses["MAIL"] = "2x0 ok\r\n";
        c.cause_exacte =
            "Réponse invalide du serveur d'envoi à MAIL FROM : code de réponse absent ou invalide.";
        c.commandes = {"EHLO [127.0.0.1]", mail_from};
    }
    {
        auto& c = cas("reponse_trop_longue", Issue::ReponseInvalide);
        c.script.reponses["RCPT"] = "250 " + std::string(3000, 'a') + "\r\n";
        c.cause_contient = "RCPT TO : ligne de plus de 2048 octets";
        c.commandes = {"EHLO [127.0.0.1]", mail_from, rcpt_to};
    }
    {
        // The body is examined before the greeting, then sent as it is.
        auto& c = cas("huit_bits_offert", Issue::Succes);
        c.script.reponses["EHLO"] = "250-relais.exemple\r\n250-8BITMIME\r\n250 HELP\r\n";
        c.script.delai_accueil_ms = 50;
        c.brouillon = accentue;
        c.commandes = {"EHLO [127.0.0.1]", mail_from + " BODY=8BITMIME", rcpt_to, "DATA", "QUIT"};
        c.huit_bits = 1;
    }
    {
        // The same, then encoded after all: the relay does not take 8-bit text.
        auto& c = cas("huit_bits_absent", Issue::Succes);
        c.brouillon = accentue;
        c.script.delai_accueil_ms = 50;
        c.huit_bits = 0;
    }
    {
        auto& c = cas("smtputf8_offert", Issue::Succes);
        c.script.reponses["EHLO"] = "250-relais.exemple\r\n250-8BITMIME\r\n250 SMTPUTF8\r\n";
        c.brouillon.destinataire = "andré@exemple.fr";
        c.commandes = {"EHLO [127.0.0.1]", mail_from + "* SMTPUTF8", "RCPT TO:<andré@exemple.fr>",
                       "DATA", "QUIT"};
    }
    {
        auto& c = cas("adresse_non_ascii_sans_smtputf8", Issue::SaisieInvalide);
        c.genre = smtp::Genre::Destinataire;
        c.brouillon.destinataire = "andré@exemple.fr";
        c.commandes = {"EHLO [127.0.0.1]", "QUIT"};
    }
    {
        auto& c = cas("taille_depassee", Issue::TropVolumineux);
        c.script.reponses["EHLO"] = "250-relais.exemple\r\n250 SIZE 100\r\n";
        c.cause_contient = "n'en accepte pas plus de 0,0001\u00a0Mo.";
        c.commandes = {"EHLO [127.0.0.1]", "QUIT"};
    }
    {
        // Needs quoted-printable whatever the relay offers: settled before the greeting.
        auto& c = cas("ligne_trop_longue", Issue::Succes);
        c.script.reponses["EHLO"] = "250-relais.exemple\r\n250-8BITMIME\r\n250 HELP\r\n";
        c.script.delai_accueil_ms = 50;
        c.brouillon.corps = "début\n" + std::string(1500, 'x') + "\n";
        c.huit_bits = 0;
    }
    {
        auto& c = cas("gros_message", Issue::Succes);
        c.brouillon.corps = repeter("ligne de texte pour un gros message 0123456789\n", 70000);
        c.morceaux_min = 20;
    }
    {
        auto& c = cas("ipv6", Issue::Succes);
        c.script.ipv6 = true;
    }
    {
        auto& c = cas("port_ferme", Issue::ConnexionImpossible);
        c.cible = CasConversation::Cible::PortFerme;
        c.cause_contient = " impossible : "; // and the system's reason
    }
    {
        auto& c = cas("connexion_sans_suite", Issue::DelaiDepasse);
        c.cible = CasConversation::Cible::FileSaturee;
        c.cause_contient = "Délai dépassé lors de la connexion au serveur d'envoi 127.0.0.1:";
    }
    {
        auto& c = cas("delai_rcpt", Issue::DelaiDepasse);
        c.script.reponses["RCPT"] = "!muet";
        c.delai_reponse_ms = 300;
        c.cause_exacte = "Délai dépassé en attendant la réponse du serveur d'envoi à RCPT TO.";
        c.commandes = {"EHLO [127.0.0.1]", mail_from, rcpt_to};
    }
    {
        auto& c = cas("quit_sans_reponse", Issue::Succes);
        c.script.reponses["QUIT"] = "!muet";
        c.delai_reponse_ms = 300;
    }
    {
        // TLS from the first byte to a relay that never answers the handshake.
        auto& c = cas("poignee_de_main_sans_reponse", Issue::DelaiDepasse);
        c.securite = reglages::Securite::Tls;
        c.script.reponses["accueil"] = "!muet";
        c.script.sourd = true;
        c.delai_reponse_ms = 300;
        c.cause_exacte = "Délai dépassé pendant la négociation TLS avec le serveur d'envoi.";
        c.commandes = {};
    }
    {
        // We never pipeline: replies sent ahead of their commands answer nothing yet written.
        auto& c = cas("reponses_avant_rcpt_et_data", Issue::ReponseInvalide);
        c.script.reponses["MAIL"] = "250 2.1.0 Ok\r\n250 2.1.5 Ok\r\n354 Allez-y\r\n";
        c.cause_exacte =
            "Réponse du serveur d'envoi avant la commande RCPT TO, qui n'a pas été envoyée : "
            "250 2.1.5 Ok";
        c.commandes = {"EHLO [127.0.0.1]", mail_from};
    }
    {
        auto& c = cas("reponse_avant_ehlo", Issue::ReponseInvalide);
        c.script.reponses["accueil"] = "220 relais.exemple ESMTP\r\n250 relais.exemple\r\n";
        c.cause_exacte =
            "Réponse du serveur d'envoi avant la commande EHLO, qui n'a pas été envoyée : "
            "250 relais.exemple";
        c.commandes = {};
    }
    {
        auto& c = cas("quit_fermeture", Issue::Succes);
        c.script.reponses["QUIT"] = "!fermer";
    }
    return tous;
}

bool ligne_conforme(const std::string& recue, const std::string& attendue) {
    const auto etoile = attendue.find('*');
    if (etoile == std::string::npos) {
        return recue == attendue;
    }
    // "debut*fin": starts with debut and ends with fin.
    const std::string debut = attendue.substr(0, etoile);
    const std::string fin = attendue.substr(etoile + 1);
    // The length is compared first so that the two ends cannot overlap: for "ab*b", the line "ab"
    // is refused since 2 < 3. It also keeps the subtraction below from going under zero. With
    // nothing after the star, the last comparison is between empty strings and holds.
    return recue.size() >= debut.size() + fin.size() &&
           recue.compare(0, debut.size(), debut) == 0 &&
           recue.compare(recue.size() - fin.size(), fin.size(), fin) == 0;
}

class Echange : public ::testing::TestWithParam<CasConversation> {};

TEST_P(Echange, SuitLeScript) {
    const CasConversation& cas = GetParam();
    std::shared_ptr<Relais> relais;
    std::unique_ptr<FileSaturee> file;
    guint16 port = 0;
    switch (cas.cible) {
    case CasConversation::Cible::Relais:
        relais = Relais::lancer(cas.script);
        port = relais->port;
        if (port == 0 && cas.script.ipv6) {
            GTEST_SKIP() << "no IPv6 loopback on this machine";
        }
        ASSERT_NE(port, 0);
        break;
    case CasConversation::Cible::PortFerme:
        port = port_ferme();
        break;
    case CasConversation::Cible::FileSaturee:
        file = std::make_unique<FileSaturee>();
        port = file->port;
        break;
    }
    reglages::Parametres p = parametres(port, cas.delai_reponse_ms);
    p.securite = cas.securite;
    if (file) {
        p.delai_connexion_ms = 300;
    }
    if (cas.script.ipv6) {
        p.hote = "::1";
    }
    Conversation conversation;
    conversation.demarrer(p, cas.brouillon);
    EXPECT_EQ(conversation.suivi.appels, 0) << "reported from inside demarrer";
    ASSERT_TRUE(conversation.attendre_fin());
    const Suivi& suivi = conversation.suivi;

    EXPECT_EQ(suivi.appels, 1);
    EXPECT_EQ(suivi.resultat.issue, cas.issue) << suivi.resultat.cause;
    EXPECT_EQ(static_cast<int>(suivi.resultat.genre), static_cast<int>(cas.genre))
        << suivi.resultat.cause;
    if (!cas.cause_exacte.empty()) {
        EXPECT_EQ(suivi.resultat.cause, cas.cause_exacte);
    }
    if (!cas.cause_contient.empty()) {
        EXPECT_NE(suivi.resultat.cause.find(cas.cause_contient), std::string::npos)
            << suivi.resultat.cause;
    }
    if (cas.cible == CasConversation::Cible::PortFerme) {
        EXPECT_EQ(suivi.resultat.cause.rfind("Connexion au serveur d'envoi 127.0.0.1:" +
                                                 std::to_string(port) + " impossible : ",
                                             0),
                  0u)
            << suivi.resultat.cause;
    }
    if (!relais) {
        return;
    }

    ASSERT_EQ(relais->commandes.size(), cas.commandes.size())
        << ::testing::PrintToString(relais->commandes);
    for (std::size_t i = 0; i < cas.commandes.size(); ++i) {
        EXPECT_TRUE(ligne_conforme(relais->commandes[i], cas.commandes[i]))
            << relais->commandes[i] << " instead of " << cas.commandes[i];
    }
    if (cas.issue == Issue::Succes) {
        ASSERT_GE(relais->donnees.size(), 5u);
        EXPECT_EQ(relais->donnees.substr(relais->donnees.size() - 5), "\r\n.\r\n");
        ASSERT_GE(suivi.progression.size(), cas.morceaux_min);
        for (std::size_t i = 1; i < suivi.progression.size(); ++i) {
            EXPECT_LT(suivi.progression[i - 1], suivi.progression[i]);
        }
        EXPECT_DOUBLE_EQ(suivi.progression.back(), 1.0);
    }
    if (cas.huit_bits >= 0) {
        EXPECT_EQ(a_des_octets_8bits(relais->donnees), cas.huit_bits == 1);
    }
    // Whatever the outcome, the connection does not stay open.
    EXPECT_TRUE(tourner_jusqua([&] { return relais->ferme(); }));
}

INSTANTIATE_TEST_SUITE_P(Relais, Echange, ::testing::ValuesIn(cas_conversation()),
                         [](const auto& cas_de_test) { return cas_de_test.param.nom; });

} // namespace
