// The transport of a send: against the relay scripted in this process (refused, cancelled,
// destroyed from its callbacks, a long message), and against a real SMTP server (aiosmtpd).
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
#include <fstream>
#include <random>
#include <set>
#include <glib/gstdio.h>

#include "outils/glib_ptr.h"
#include "reglages/relais.h"
#include "smtp/outils_smtp.h"
#include "smtp/relais_scripte.h"
#include "smtp/session.h"
#include "smtp/transparence.h"
#include "message/pieces_jointes.h"
#include "message/pieces_de_test.h"
#include "transport/envoi.h"

using smtp::Issue;

namespace {

// ---------------------------------------------------------------------------------------------
// Before connecting, cancelling, destroying.

TEST(Envoi, RefusedBeforeConnectingAndStillReportedLater) {
    struct Cas {
        const char* nom;
        message::Champs brouillon;
        std::string erreur_config;
        std::string ehlo_ident;
        Issue issue;
    } const cas[] = {
        {"saisie", {"", "Essai", "corps"}, "", "127.0.0.1", Issue::SaisieInvalide},
        {"configuration", brouillon_simple(), "La variable CLIENTMAIL_RELAY est invalide.",
         "127.0.0.1", Issue::RelaisMalConfigure},
        {"identite", brouillon_simple(), "", "relais.exemple", Issue::RelaisMalConfigure},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        auto relais = Relais::lancer(Script{});
        reglages::Parametres p = parametres(relais->port);
        p.erreur_config = c.erreur_config;
        p.ehlo_ident = c.ehlo_ident;
        Conversation conversation;
        conversation.demarrer(p, c.brouillon);
        EXPECT_EQ(conversation.suivi.appels, 0);
        ASSERT_TRUE(conversation.attendre_fin());
        EXPECT_EQ(conversation.suivi.appels, 1);
        EXPECT_EQ(conversation.suivi.resultat.issue, c.issue);
        EXPECT_FALSE(conversation.suivi.resultat.cause.empty());
        if (!c.erreur_config.empty()) {
            EXPECT_EQ(conversation.suivi.resultat.cause, c.erreur_config);
        }
        EXPECT_EQ(relais->connexions, 0);
    }
}

TEST(Envoi, CancelClosesAndReportsOnce) {
    Script script;
    script.reponses["accueil"] = "!muet";
    auto relais = Relais::lancer(script);
    Conversation conversation;
    relais->sur_accueil = [&] {
        conversation.envoi->annuler();
        conversation.envoi->annuler();
    };
    conversation.demarrer(parametres(relais->port), brouillon_simple());
    ASSERT_TRUE(conversation.attendre_fin());
    EXPECT_EQ(conversation.suivi.appels, 1);
    EXPECT_EQ(conversation.suivi.resultat.issue, Issue::Annule);
    EXPECT_EQ(conversation.suivi.resultat.cause, "Envoi annulé");
    EXPECT_TRUE(tourner_jusqua([&] { return relais->ferme_par_client; }));
    conversation.envoi->annuler();
    vider_boucle();
    EXPECT_EQ(conversation.suivi.appels, 1);
}

TEST(Envoi, CancelAfterTheMessageWasAcceptedStillTellsSuccess) {
    Script script;
    script.reponses["QUIT"] = "!muet";
    auto relais = Relais::lancer(script);
    Conversation conversation;
    relais->sur_commande = [&](const std::string& verbe) {
        if (verbe == "QUIT") {
            conversation.envoi->annuler();
        }
    };
    conversation.demarrer(parametres(relais->port), brouillon_simple());
    ASSERT_TRUE(conversation.attendre_fin());
    EXPECT_EQ(conversation.suivi.resultat.issue, Issue::Succes);
}

TEST(Envoi, TellsEachStepOnceInOrder) {
    Script script;
    auto relais = Relais::lancer(script);
    Conversation conversation;
    conversation.demarrer(parametres(relais->port), brouillon_simple());
    std::vector<smtp::Etape> etapes;
    conversation.envoi->suivre([&](smtp::Etape e) { etapes.push_back(e); });
    ASSERT_TRUE(conversation.attendre_fin());
    EXPECT_EQ(conversation.suivi.resultat.issue, Issue::Succes);
    using E = smtp::Etape;
    const std::vector<smtp::Etape> attendues = {E::Accueil, E::Ehlo,    E::MailFrom, E::RcptTo,
                                                E::Data,    E::Message, E::Quit,     E::Terminee};
    EXPECT_EQ(etapes, attendues);
}

TEST(Envoi, MayBeDestroyedFromItsOwnCallbacks) {
    // From `fin`, after a success and after a refusal; from the progress callback mid-message.
    for (const char* quand : {"fin", "refus", "progression"}) {
        SCOPED_TRACE(quand);
        Script script;
        if (std::string(quand) == "refus") {
            script.reponses["RCPT"] = "550 5.1.1 inconnu\r\n";
        }
        auto relais = Relais::lancer(script);
        message::Champs brouillon = brouillon_simple();
        brouillon.corps = repeter("assez de lignes pour plusieurs morceaux\n", 20000);
        std::unique_ptr<transport::Envoi> envoi;
        int fins = 0;
        int progressions = 0;
        envoi = transport::Envoi::demarrer(
            parametres(relais->port), brouillon,
            [&](double) {
                ++progressions;
                if (std::string(quand) == "progression") {
                    envoi.reset();
                }
            },
            [&](const smtp::Resultat&) {
                ++fins;
                envoi.reset();
            });
        ASSERT_TRUE(tourner_jusqua([&] { return !envoi; }));
        EXPECT_TRUE(tourner_jusqua([&] { return relais->ferme(); }));
        vider_boucle();
        EXPECT_EQ(fins, std::string(quand) == "progression" ? 0 : 1);
        if (std::string(quand) == "progression") {
            EXPECT_EQ(progressions, 1);
        }
    }
}

TEST(Envoi, DestroyedMidConversationCallsNothingAndCloses) {
    auto relais = Relais::lancer(Script{});
    Conversation conversation;
    relais->sur_commande = [&](const std::string& verbe) {
        if (verbe == "RCPT") {
            conversation.envoi.reset();
        }
    };
    conversation.demarrer(parametres(relais->port), brouillon_simple());
    ASSERT_TRUE(tourner_jusqua([&] { return relais->ferme(); }));
    vider_boucle();
    EXPECT_EQ(conversation.suivi.appels, 0);
    EXPECT_TRUE(relais->ferme_par_client);
}

// The payload with the values of Date and Message-ID blanked: they change from one message to
// the next.
std::string sans_date_ni_identifiant(std::string donnees) {
    for (const char* nom : {"\r\nDate: ", "\r\nMessage-ID: "}) {
        const std::size_t debut = donnees.find(nom);
        if (debut != std::string::npos) {
            const std::size_t valeur = debut + std::string(nom).size();
            donnees.erase(valeur, donnees.find("\r\n", valeur) - valeur);
        }
    }
    return donnees;
}

// A body long enough to be examined in several slices and written in many pieces arrives as
// composer builds it, whether it goes 8bit or quoted-printable, and SIZE announces its size.
TEST(Envoi, LongMessageArrivesAsComposed) {
    std::string corps;
    for (int i = 0; corps.size() < 2500000; ++i) {
        corps += i % 4 == 0 ? ".." : i % 5 == 0 ? "." : "";
        corps += "Ligne " + std::to_string(i) + " : déjà l'été, à bientôt";
        corps += i % 10007 == 0 ? "\r\n" : "\n";
    }
    for (const bool huit_bits : {true, false}) {
        SCOPED_TRACE(huit_bits ? "8BITMIME" : "without 8BITMIME");
        Script script;
        script.reponses["EHLO"] = huit_bits ? "250-relais.exemple\r\n250-8BITMIME\r\n250 SIZE\r\n"
                                            : "250-relais.exemple\r\n250 SIZE 50000000\r\n";
        auto relais = Relais::lancer(script);
        const message::Champs brouillon{"destinataire@exemple.fr", "Long", corps};
        Conversation conversation;
        conversation.demarrer(parametres(relais->port), brouillon);
        conversation.garder_copie();
        ASSERT_TRUE(conversation.attendre_fin());
        ASSERT_EQ(conversation.suivi.resultat.issue, Issue::Succes)
            << conversation.suivi.resultat.cause;
        // The copy kept for the record: the message as delivered, which SMTP's transparency
        // turns back into what the relay received.
        const std::string copie = conversation.prendre_copie();
        std::string remis;
        smtp::Transparence().ajouter(copie, remis);
        EXPECT_TRUE(remis + ".\r\n" == relais->donnees)
            << copie.size() << " bytes kept, " << relais->donnees.size() << " received";

        message::Capacites caps;
        caps.huit_bits = huit_bits;
        message::MessagePret attendu;
        std::string cause;
        ASSERT_TRUE(message::composer(brouillon, "expediteur@exemple.fr", caps, std::time(nullptr),
                                      attendu, cause));
        EXPECT_EQ(attendu.encodage,
                  huit_bits ? message::Encodage::HuitBits : message::Encodage::QuotedPrintable);
        // Compared without printing megabytes: where they part, if they do.
        const std::string recu = sans_date_ni_identifiant(relais->donnees);
        const std::string compose = sans_date_ni_identifiant(smtp::donnees_de(attendu));
        const auto ecart = std::mismatch(recu.begin(), recu.end(), compose.begin(), compose.end());
        EXPECT_TRUE(ecart.first == recu.end() && ecart.second == compose.end())
            << "differ from byte " << (ecart.first - recu.begin()) << " of " << recu.size()
            << " (composed: " << compose.size() << ")";
        ASSERT_GE(relais->commandes.size(), 2u);
        // SIZE counts the message as delivered: no added dots, no end-of-data line.
        EXPECT_EQ(relais->commandes[1], std::string("MAIL FROM:<expediteur@exemple.fr>") +
                                            (huit_bits ? " BODY=8BITMIME" : "") +
                                            " SIZE=" + std::to_string(copie.size()));
    }
}

// SIZE= is RFC 1870's count, the one relays hold against their limit: the message as
// delivered, without the dots the transparency adds nor the end-of-data line. A message with
// 2000 lines starting with a dot goes through a limit just above it (that count with the dots
// would be 2003 octets over); below it, it is refused before MAIL FROM, the limit named in
// megabytes. (Message-ID's length varies by an octet or two from one message to the next.)
TEST(Envoi, SizeIsTheMessageWithoutTransparency) {
    std::string corps;
    for (int i = 0; i < 2000; ++i) {
        corps += ".ligne " + std::to_string(i) + "\n";
    }
    const message::Champs brouillon{"destinataire@exemple.fr", "Points", corps};
    std::uint64_t taille = 0;
    struct Cas {
        const char* nom;
        std::int64_t ecart; // the relay's limit minus the size first announced
        Issue issue;
    } const cas[] = {
        {"sans_limite", -1, Issue::Succes},
        {"juste_au_dessus", 16, Issue::Succes},
        {"en_dessous", -16, Issue::TropVolumineux},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        Script script;
        script.reponses["EHLO"] =
            "250-relais.exemple\r\n250 SIZE" +
            (taille == 0 ? std::string() : " " + std::to_string(taille + c.ecart)) + "\r\n";
        auto relais = Relais::lancer(script);
        Conversation conversation;
        conversation.demarrer(parametres(relais->port), brouillon);
        conversation.garder_copie();
        ASSERT_TRUE(conversation.attendre_fin());
        const smtp::Resultat& resultat = conversation.suivi.resultat;
        ASSERT_EQ(resultat.issue, c.issue) << resultat.cause;
        if (c.issue == Issue::Succes) {
            const std::string copie = conversation.prendre_copie();
            ASSERT_EQ(relais->donnees.size(), copie.size() + 2000 + 3); // dots, ".\r\n"
            ASSERT_GE(relais->commandes.size(), 2u);
            EXPECT_EQ(relais->commandes[1],
                      "MAIL FROM:<expediteur@exemple.fr> SIZE=" + std::to_string(copie.size()));
            taille = copie.size();
        } else {
            EXPECT_EQ(relais->commandes, (std::vector<std::string>{"EHLO [127.0.0.1]", "QUIT"}));
            EXPECT_NE(resultat.cause.find("le serveur d'envoi n'en accepte pas plus de 0,0"),
                      std::string::npos)
                << resultat.cause;
            EXPECT_TRUE(g_str_has_suffix(resultat.cause.c_str(), "\u00a0Mo.")) << resultat.cause;
        }
    }
}

// Files attached arrive intact, read back by Python's email package and by munpack: each
// part's decoded bytes are the file's, the text part is the body as it goes without files, and
// SIZE= is the message's exact size.
class Pieces : public ::testing::Test {
  protected:
    std::string ecrire(const std::string& nom, const std::string& contenu) {
        return dossier_.ecrire(nom, contenu);
    }
    Dossier dossier_{"envoi-pieces-XXXXXX"};
};

TEST_F(Pieces, ArriveIntactReadByTwoParsers) {
    const std::string binaire = octets_aleatoires(10 * 1024 * 1024, 25);
    const std::vector<FichierEssai> fichiers = {
        {"vide.bin", "", "application/octet-stream"},
        {"un.bin", "x", "application/octet-stream"},
        {"cinquante-sept.bin", std::string(57, 'a'), "application/octet-stream"},
        {"cinquante-huit.bin", std::string(58, 'b'), "application/octet-stream"},
        {"gros.bin", binaire, "application/octet-stream"},
        {"Compte rendu de l'été.pdf", "%PDF-1.4\n" + std::string(3000, 'p'), "application/pdf"},
        {"message.eml", "From: a@b\r\nSubject: x\r\n\r\n.ligne\r\n", "application/octet-stream"},
        {"latin1.txt", "caf\xe9 cr\xe8me\n", "text/plain"},
    };
    message::Champs champs{"destinataire@exemple.fr", "Pièces",
                           "Bonjour,\n.voici les fichiers, comme prévu.\n"};
    message::Saisie saisie(champs, "expediteur@exemple.fr");
    saisie.joindre(joindre_fichiers(dossier_, fichiers));

    Script script;
    script.reponses["EHLO"] = "250-relais.exemple\r\n250-8BITMIME\r\n250 SIZE 50000000\r\n";
    auto relais = Relais::lancer(script);
    Conversation conversation;
    conversation.demarrer(parametres(relais->port), saisie);
    conversation.garder_copie();
    ASSERT_TRUE(conversation.attendre_fin());
    ASSERT_EQ(conversation.suivi.resultat.issue, Issue::Succes)
        << conversation.suivi.resultat.cause;
    const std::string eml = conversation.prendre_copie();
    std::string remis;
    smtp::Transparence().ajouter(eml, remis);
    ASSERT_TRUE(remis + ".\r\n" == relais->donnees);
    ASSERT_GE(relais->commandes.size(), 2u);
    EXPECT_EQ(relais->commandes[1],
              "MAIL FROM:<expediteur@exemple.fr> BODY=8BITMIME SIZE=" + std::to_string(eml.size()));
    // The share written counts the files' bytes: it moves in small steps from the start, never
    // back, never past the whole, and is whole once the last byte is out.
    const std::vector<double>& parts = conversation.suivi.progression;
    ASSERT_FALSE(parts.empty());
    EXPECT_GT(parts.size(), 10u); // the 10 MiB counted as they go
    EXPECT_LT(parts.front(), 0.05);
    EXPECT_TRUE(std::is_sorted(parts.begin(), parts.end()));
    EXPECT_LE(*std::max_element(parts.begin(), parts.end()), 1.0);
    EXPECT_DOUBLE_EQ(parts.back(), 1.0);

    const std::string chemin_eml = ecrire("recu.eml", eml);
    EXPECT_EQ(
        lire_pieces(chemin_eml),
        pieces_attendues("8bit", "Bonjour,\n.voici les fichiers, comme prévu.\n\n", fichiers));

    // munpack writes each attachment to a file of the folder it is given (without RFC 2231,
    // a name beyond ASCII becomes "part1": the bytes are compared, not the names).
    const std::string sortie = dossier_.chemin + "/munpack";
    ASSERT_EQ(g_mkdir(sortie.c_str(), 0700), 0);
    int statut = 0;
    const std::string dit = lancer_programme({"munpack", "-q", "-C", sortie, chemin_eml}, statut);
    ASSERT_EQ(statut, 0) << dit;
    std::multiset<std::string> extraits, voulus;
    GDir* d = g_dir_open(sortie.c_str(), 0, nullptr);
    ASSERT_NE(d, nullptr);
    for (const gchar* nom = g_dir_read_name(d); nom != nullptr; nom = g_dir_read_name(d)) {
        if (g_str_has_suffix(nom, ".desc")) {
            continue; // the text before the first file, which munpack keeps as its description
        }
        gchar* contenu = nullptr;
        gsize n = 0;
        ASSERT_TRUE(g_file_get_contents((sortie + "/" + nom).c_str(), &contenu, &n, nullptr));
        const Chaine garde(contenu);
        extraits.insert(sha256(std::string(contenu, n)));
    }
    g_dir_close(d);
    for (const FichierEssai& f : fichiers) {
        voulus.insert(sha256(f.contenu));
    }
    EXPECT_EQ(extraits, voulus) << dit;
}

// A file that changes after it was attached: seen before MAIL FROM, the send ends there
// naming it; seen while it is read, the connection is dropped without the end of data, so the
// relay keeps nothing.
TEST_F(Pieces, ChangedFileEndsTheSendAndTheRelayKeepsNothing) {
    const std::string contenu(4 * 1024 * 1024, 'z');
    for (const bool pendant : {false, true}) {
        SCOPED_TRACE(pendant ? "while it is read" : "before MAIL FROM");
        const std::string chemin = ecrire("rapport.odt", contenu);
        message::PieceJointe piece;
        std::string refus;
        ASSERT_TRUE(message::examiner_piece(chemin, piece, refus)) << refus;
        message::Saisie saisie(brouillon_simple(), "expediteur@exemple.fr");
        saisie.joindre({piece});
        auto relais = Relais::lancer(Script{});
        auto raccourcir = [&] { ASSERT_EQ(truncate(chemin.c_str(), 10), 0); };
        if (!pendant) {
            relais->sur_accueil = raccourcir;
        }
        Suivi suivi;
        bool raccourci = false;
        auto envoi = transport::Envoi::demarrer(
            parametres(relais->port), Secret(), saisie,
            [&](double) {
                if (pendant && !raccourci) {
                    raccourci = true;
                    raccourcir();
                }
            },
            [&](const smtp::Resultat& r) {
                ++suivi.appels;
                suivi.resultat = r;
            });
        // The record's copy, as the button keeps it: not to be kept (its file is removed).
        std::string copie;
        envoi->garder_copie([&](std::string_view octets) { copie.append(octets); });
        ASSERT_TRUE(tourner_jusqua([&] { return suivi.appels > 0; }));
        EXPECT_FALSE(envoi->copie_complete());
        EXPECT_EQ(copie.empty(), !pendant);
        EXPECT_EQ(suivi.resultat.issue, Issue::PieceModifiee);
        EXPECT_NE(suivi.resultat.cause.find("« rapport.odt » a été modifié"), std::string::npos)
            << suivi.resultat.cause;
        EXPECT_TRUE(relais->donnees.empty()); // no end of data ever reached it
        if (pendant) {
            EXPECT_TRUE(tourner_jusqua([&] { return relais->ferme_par_client; }));
            EXPECT_EQ(relais->commandes.size(), 4u); // EHLO, MAIL, RCPT, DATA: no QUIT
        } else {
            EXPECT_EQ(relais->commandes, (std::vector<std::string>{"EHLO [127.0.0.1]", "QUIT"}));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A real SMTP server.

TEST(ServeurReel, MessageArrivesIntact) {
    const std::string ligne_longue(1500, 'x');
    std::string ligne_longue_accentuee;
    for (int i = 0; i < 700; ++i) {
        ligne_longue_accentuee += "é";
    }
    const message::Champs brouillon{
        "destinataire@exemple.fr", "Réunion : ordre du jour ✓",
        "Première ligne, accents : é à ç ô.\n.\n..deux points en tête\n.un point en tête\n" +
            ligne_longue + "\n" + ligne_longue_accentuee + "\n \nFin.\n"};

    // Files attached too, as a relay without 8BITMIME gets them: the text part then goes
    // quoted-printable, and every part decodes to its file's bytes.
    Dossier dossier("envoi-reel-XXXXXX");
    const std::vector<FichierEssai> fichiers = {
        {"vide.bin", "", "application/octet-stream"},
        {"Relevé d'été.pdf", "%PDF-1.4\n" + std::string(3000, 'p'), "application/pdf"},
        {"bruit.bin", octets_aleatoires(1024 * 1024 + 58, 7), "application/octet-stream"},
    };
    struct Cas {
        const char* nom;
        std::vector<std::string> options;
        bool pieces = false;
    } const cas[] = {{"8bitmime_smtputf8", {"--smtputf8"}},
                     {"7bits", {"--sans-8bitmime"}},
                     {"7bits_pieces_jointes", {"--sans-8bitmime"}, true}};
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        ServeurSmtp serveur(c.options);
        ASSERT_NE(serveur.port, 0) << "aiosmtpd did not start";
        message::Saisie saisie(brouillon, "expediteur@exemple.fr");
        if (c.pieces) {
            saisie.joindre(joindre_fichiers(dossier, fichiers));
        }
        Conversation conversation;
        conversation.demarrer(parametres(serveur.port), saisie);
        ASSERT_TRUE(conversation.attendre_fin());
        ASSERT_EQ(conversation.suivi.resultat.issue, Issue::Succes)
            << conversation.suivi.resultat.cause;

        EXPECT_EQ(serveur.champ(1, "mail_from"), "expediteur@exemple.fr");
        EXPECT_EQ(serveur.champ(1, "rcpt_tos"), "destinataire@exemple.fr");
        EXPECT_NE(serveur.champ(1, "to").find("destinataire@exemple.fr"), std::string::npos);
        EXPECT_EQ(serveur.champ(1, "subject"), brouillon.objet);
        EXPECT_EQ(sans_fins_de_ligne_finales(serveur.champ(1, "body")),
                  sans_fins_de_ligne_finales(brouillon.corps));
        EXPECT_FALSE(serveur.champ(1, "date").empty());
        EXPECT_FALSE(serveur.champ(1, "message_id").empty());
        EXPECT_EQ(serveur.champ(1, "defects"), "");
        if (std::string(c.nom) != "8bitmime_smtputf8") {
            EXPECT_FALSE(a_des_octets_8bits(serveur.champ(1, "raw")));
            EXPECT_EQ(serveur.champ(1, "mail_options").find("BODY=8BITMIME"), std::string::npos);
        }
        if (c.pieces) {
            EXPECT_EQ(lire_pieces(serveur.chemin(1, "raw")),
                      pieces_attendues("quoted-printable", brouillon.corps + "\n", fichiers));
        }
    }
}

} // namespace
