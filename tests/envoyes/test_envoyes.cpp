// The local record of sent messages: a Maildir another program reads (Python's mailbox), with
// the bytes sent, the seen flag and private modes; a failure to write it says why.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <optional>
#include <memory>
#include <vector>

#include <string>

#include "envoyes/liste.h"
#include "envoyes/maildir.h"
#include "message/redaction.h"
#include "message/saisie.h"
#include "envoyes/reglages_copie.h"
#include "outils/glib_ptr.h"

namespace {

// Exercises the record of sent messages against real folders. Each test but the last works in a
// new temporary folder, stores or tries to store messages at once, in the background or piece by
// piece, then checks the disk by permissions, by directory listings or by reading the messages
// back. Background calls report through a callback run by the default main context, so a test
// first checks that a flag is still unset, then turns the loop until it is set or ten seconds
// pass. The last test only compares a path.
std::string dossier_temporaire() {
    const Chaine d(g_dir_make_tmp("envoyes-XXXXXX", nullptr));
    return d.get();
}

// Keeps the permission bits alone, so that a result compares directly with 0700u or 0600u. A path
// that cannot be examined gives 0, which matches neither.
unsigned mode(const std::string& chemin) {
    GStatBuf st{};
    return g_stat(chemin.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// What Python's mailbox.Maildir reads of each message: its sub-folder, flags and bytes.
std::string lire_en_python(const std::string& dossier) {
    // create=False makes a missing Maildir an error instead of a new empty one. Each message comes
    // out as a line such as "cur S 17", then its 17 raw bytes, with nothing added after them;
    // writing to stdout.buffer avoids any text encoding or line-end conversion.
    const std::string script =
        "import mailbox, sys\n"
        "boite = mailbox.Maildir(sys.argv[1], factory=None, create=False)\n"
        "for cle in sorted(boite.keys()):\n"
        "    m = boite.get_message(cle)\n"
        "    sys.stdout.buffer.write(('%s %s %d\\n' % (m.get_subdir(), m.get_flags(),"
        " len(boite.get_bytes(cle)))).encode())\n"
        "    sys.stdout.buffer.write(boite.get_bytes(cle))\n";
    const char* argv[] = {SYSTEM_PYTHON, "-c", script.c_str(), dossier.c_str(), nullptr};
    gsize longueur = 0;
    GError* e = nullptr;
    Objet<GSubprocess> p(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &e));
    // Without an interpreter the text returned equals no expected listing, so the caller's
    // comparison fails and prints this reason.
    if (!p) {
        g_clear_error(&e);
        return "python introuvable";
    }
    GBytes* octets = nullptr;
    // Reads the output to its end and waits for the process to finish, which must come before its
    // exit status is asked for.
    g_subprocess_communicate(p.get(), nullptr, nullptr, &octets, nullptr, nullptr);
    const gint statut = g_subprocess_get_exit_status(p.get());
    std::string texte;
    if (octets != nullptr) {
        const char* d = static_cast<const char*>(g_bytes_get_data(octets, &longueur));
        // The length is given because a GBytes buffer is not zero-terminated.
        texte.assign(d, longueur);
        g_bytes_unref(octets);
    }
    // The prefix keeps a script that failed halfway from passing for a good listing, while still
    // showing what it had printed.
    return statut == 0 ? texte : "échec de python : " + texte;
}

TEST(Envoyes, UnAutreProgrammeLitLesMemesOctets) {
    const std::string racine = dossier_temporaire();
    const std::string dossier = racine + "/clientmail/envoyes";
    // Chosen to show any rewriting of the bytes: an encoded subject, a body line starting with a
    // dot, which SMTP would double in transit, accents in UTF-8, and no final line end. Doubling
    // the dot or completing the last line would change both the size and the bytes Python reports.
    const std::string message = "From: <moi@exemple.fr>\r\nTo: <toi@exemple.fr>\r\n"
                                "Subject: =?UTF-8?Q?=C3=A9t=C3=A9?=\r\n"
                                "Message-ID: <1@exemple.fr>\r\n\r\n.Déjà\r\nfin sans saut";
    std::string erreur;
    const std::string premier = envoyes::enregistrer(dossier, message, erreur);
    ASSERT_FALSE(premier.empty()) << erreur;
    const std::string autre = "Subject: 2\r\n\r\nb\r\n";
    const std::string second = envoyes::enregistrer(dossier, autre, erreur);
    ASSERT_FALSE(second.empty()) << erreur;
    EXPECT_NE(premier, second);
    // In a Maildir file name ":2," introduces the flags and S means seen; Python reports the same
    // flag as "S" below.
    EXPECT_EQ(premier.substr(premier.size() - 4), ":2,S");
    EXPECT_EQ(premier.rfind(dossier + "/cur/", 0), 0u) << premier;
    // The empty string stands for the record's own folder; the clientmail folder above it is not
    // checked.
    for (const char* d : {"", "/tmp", "/new", "/cur"}) {
        EXPECT_EQ(mode(dossier + d), 0700u) << d;
    }
    EXPECT_EQ(mode(premier), 0600u);
    GDir* vide = g_dir_open((dossier + "/tmp").c_str(), 0, nullptr);
    ASSERT_NE(vide, nullptr);
    EXPECT_EQ(g_dir_read_name(vide), nullptr); // nothing left half-written
    g_dir_close(vide);

    const std::string lu = lire_en_python(dossier);
    const std::string attendu_un = "cur S " + std::to_string(message.size()) + "\n" + message;
    const std::string attendu_deux = "cur S " + std::to_string(autre.size()) + "\n" + autre;
    // The script sorts by file name, and names are not required to follow the order of storing, so
    // either order is accepted.
    EXPECT_TRUE(lu == attendu_un + attendu_deux || lu == attendu_deux + attendu_un) << lu;
}

// A regular file stands where a parent folder is needed, so creating the folder fails whatever
// rights the tests run with. An empty path is the sign of failure, and the message must tell both
// the step that failed and the path concerned.
TEST(Envoyes, EchecDit) {
    const std::string racine = dossier_temporaire();
    const std::string fichier = racine + "/fichier";
    ASSERT_TRUE(g_file_set_contents(fichier.c_str(), "x", 1, nullptr));
    std::string erreur;
    EXPECT_EQ(envoyes::enregistrer(fichier + "/envoyes", "x", erreur), "");
    EXPECT_NE(erreur.find("Impossible de créer le dossier"), std::string::npos) << erreur;
    EXPECT_NE(erreur.find(fichier), std::string::npos) << erreur;
}

TEST(Envoyes, EnFondPuisDepuisLaBoucle) {
    const std::string dossier = dossier_temporaire() + "/envoyes";
    std::string chemin, erreur;
    bool fini = false;
    // The callback writes to this test's local variables by reference, so the loop has to be
    // turned here, before they go out of scope.
    envoyes::enregistrer_en_fond(dossier, "Subject: x\r\n\r\ny\r\n",
                                 [&](const std::string& c, const std::string& e) {
                                     chemin = c;
                                     erreur = e;
                                     fini = true;
                                 });
    EXPECT_FALSE(fini); // never from inside the call
    // The monotonic clock counts microseconds and is not moved by changes to the system's time.
    const gint64 limite = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!fini && g_get_monotonic_time() < limite) {
        g_main_context_iteration(nullptr, TRUE);
    }
    ASSERT_TRUE(fini);
    EXPECT_EQ(erreur, "");
    gchar* contenu = nullptr;
    ASSERT_TRUE(g_file_get_contents(chemin.c_str(), &contenu, nullptr, nullptr));
    EXPECT_STREQ(contenu, "Subject: x\r\n\r\ny\r\n");
    g_free(contenu);
}

// Lists entries in whatever order the folder gives them, without "." and "..", which GDir leaves
// out. A folder that cannot be opened gives an empty list like an empty folder does;
// EchecDEcritureGardeSaRaison relies on this where the record's folder could never be created.
std::vector<std::string> noms(const std::string& dossier) {
    std::vector<std::string> n;
    GDir* d = g_dir_open(dossier.c_str(), 0, nullptr);
    // When the folder did not open, nom is null at once and the loop body is skipped. The name
    // belongs to the GDir, hence the copy made by emplace_back.
    while (const char* nom = d != nullptr ? g_dir_read_name(d) : nullptr) {
        n.emplace_back(nom);
    }
    if (d != nullptr) {
        g_dir_close(d);
    }
    return n;
}

// Takes the flag by reference because a callback run by the loop sets it during the wait. Running
// out of time returns silently, so callers assert the flag afterwards.
void attendre(const bool& fini) {
    const gint64 limite = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!fini && g_get_monotonic_time() < limite) {
        g_main_context_iteration(nullptr, TRUE);
    }
}

// A message written as it is sent, in pieces cut anywhere (the header too): in tmp/ meanwhile,
// private; in cur/, whole and seen, once finished by the worker, its Message-ID read from the
// header alone. A message the relay did not accept leaves nothing.
TEST(Envoyes, EcritAuFilDeLEnvoi) {
    const std::string dossier = dossier_temporaire() + "/envoyes";
    // The Message-ID value sits on a folded continuation line, so reading it needs more than the
    // line that names the field.
    std::string message = "From: <moi@exemple.fr>\r\nMessage-ID:\r\n <2@exemple.fr>\r\n\r\n";
    // Grows the message to just over 300 KiB, so even the largest cut, 65536 bytes, takes five
    // writes. Every fifth line starts with a dot, which the record must keep single.
    for (int i = 0; message.size() < 300 * 1024; ++i) {
        message += (i % 5 == 0 ? "." : "") + std::string(70, char('a' + i % 26)) + "\r\n";
    }
    // Left looser by someone else: tightened.
    ASSERT_EQ(g_mkdir_with_parents((dossier + "/tmp").c_str(), 0755), 0);
    // Set explicitly because the mode asked for at creation is reduced by the process umask. Only
    // the first pass of the loops below finds the folders loose, since they are checked to be 0700
    // from then on.
    ASSERT_EQ(g_chmod(dossier.c_str(), 0755), 0);
    ASSERT_EQ(g_chmod((dossier + "/tmp").c_str(), 0755), 0);
    // A cut of 1 puts a boundary at every position, between CR and LF and inside the folded
    // Message-ID included; 65536 delivers the whole header in the first piece.
    for (const std::size_t coupe : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
        SCOPED_TRACE(coupe);
        for (const bool accepte : {true, false}) {
            auto e = std::make_unique<envoyes::Enregistrement>(dossier);
            ASSERT_EQ(e->erreur(), "");
            for (std::size_t i = 0; i < message.size(); i += coupe) {
                e->ecrire(std::string_view(message).substr(i, coupe));
            }
            EXPECT_EQ(e->message_id(), "<2@exemple.fr>");
            EXPECT_EQ(mode(e->temporaire()), 0600u);
            for (const char* d : {"", "/tmp", "/new", "/cur"}) {
                EXPECT_EQ(mode(dossier + d), 0700u) << d;
            }
            // Exactly one file: the message being written, with nothing left by an earlier pass.
            EXPECT_EQ(noms(dossier + "/tmp").size(), 1u);
            const std::size_t avant = noms(dossier + "/cur").size();
            if (!accepte) {
                // Destroying the object without calling terminer is how a message is abandoned:
                // its temporary file goes, and cur/ gains nothing.
                e.reset(); // refused, cancelled or cut
                EXPECT_TRUE(noms(dossier + "/tmp").empty());
                EXPECT_EQ(noms(dossier + "/cur").size(), avant);
                continue;
            }
            bool fini = false;
            std::string chemin, erreur;
            // Ownership passes to terminer, so e is empty from here on and the outcome is known
            // only through the callback.
            envoyes::Enregistrement::terminer(std::move(e),
                                              [&](const std::string& c, const std::string& r) {
                                                  chemin = c;
                                                  erreur = r;
                                                  fini = true;
                                              });
            EXPECT_FALSE(fini); // from the main loop, later
            attendre(fini);
            ASSERT_TRUE(fini);
            ASSERT_EQ(erreur, "");
            EXPECT_EQ(chemin.rfind(dossier + "/cur/", 0), 0u) << chemin;
            EXPECT_EQ(chemin.substr(chemin.size() - 4), ":2,S");
            EXPECT_EQ(mode(chemin), 0600u);
            EXPECT_TRUE(noms(dossier + "/tmp").empty());
            std::string relu, id;
            ASSERT_TRUE(envoyes::lire_message(chemin, relu));
            // Compared as a boolean so that a failure prints the size rather than 300 KiB of
            // message twice.
            EXPECT_TRUE(relu == message) << relu.size() << " bytes";
            // The identifier found in the finished file must agree with the one picked up from the
            // pieces as they came.
            ASSERT_TRUE(envoyes::message_id_de(chemin, id));
            EXPECT_EQ(id, "<2@exemple.fr>");
            // Empties cur/ again for the next pass.
            g_unlink(chemin.c_str());
        }
    }
}

// The record cannot be had or cannot take the message: the reason is kept, nothing is left
// in tmp/, and finishing says why instead of a path.
TEST(Envoyes, EchecDEcritureGardeSaRaison) {
    const std::string racine = dossier_temporaire();
    struct Cas {
        const char* nom;
        std::string dossier;
        bool limite; // the files this process writes are limited to 1 KiB
        const char* raison;
    };
    const std::string fichier = racine + "/fichier";
    ASSERT_TRUE(g_file_set_contents(fichier.c_str(), "x", 1, nullptr));
    // The first case fails when the folder is created, the second only once the folders exist and
    // data is being written, so both stages must keep their own reason.
    for (const Cas& c : {Cas{"a file where the folder goes", fichier + "/envoyes", false,
                             "Impossible de créer le dossier"},
                         Cas{"the disk takes no more", racine + "/plein", true,
                             "Impossible d'écrire le fichier"}}) {
        SCOPED_TRACE(c.nom);
        struct rlimit avant {};
        getrlimit(RLIMIT_FSIZE, &avant);
        // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write returns an error that the record can report.
        void (*signal_avant)(int) = signal(SIGXFSZ, SIG_IGN);
        auto e = std::make_unique<envoyes::Enregistrement>(c.dossier);
        if (c.limite) {
            struct rlimit petite = avant;
            // Only the soft limit is lowered; the hard one stays, so the process may raise the
            // soft limit back without privileges.
            petite.rlim_cur = 1024;
            setrlimit(RLIMIT_FSIZE, &petite);
        }
        e->ecrire("Message-ID: <3@exemple.fr>\r\n\r\n");
        // The header takes 30 bytes, within the 1024 allowed; these 4096 pass the limit. The write
        // after them checks that a record that has already failed accepts further pieces and keeps
        // its first reason.
        e->ecrire(std::string(4096, 'x'));
        e->ecrire("encore");
        // Limit and signal handling belong to the whole process, so both are restored before the
        // checks and before the next case.
        setrlimit(RLIMIT_FSIZE, &avant);
        signal(SIGXFSZ, signal_avant);
        EXPECT_NE(e->erreur().find(c.raison), std::string::npos) << e->erreur();
        // The identifier is still gathered when the file cannot be written, even in the first
        // case, where there was never a folder to write to.
        EXPECT_EQ(e->message_id(), "<3@exemple.fr>");
        EXPECT_TRUE(noms(c.dossier + "/tmp").empty()); // its room given back at once
        bool fini = false;
        // Starts as "?" so that the empty path expected below can only have come from the
        // callback.
        std::string chemin = "?", erreur;
        envoyes::Enregistrement::terminer(std::move(e),
                                          [&](const std::string& ch, const std::string& r) {
                                              chemin = ch;
                                              erreur = r;
                                              fini = true;
                                          });
        attendre(fini);
        ASSERT_TRUE(fini);
        EXPECT_EQ(chemin, "");
        EXPECT_NE(erreur.find(c.raison), std::string::npos) << erreur;
        EXPECT_TRUE(noms(c.dossier + "/cur").empty());
    }
}

// The record read back for the window: newest first, decoded, with each copy's state; a
// message's recipient, subject and text for "Réutiliser", as typed.
TEST(Envoyes, RelusPourLaFenetre) {
    const std::string dossier = dossier_temporaire() + "/envoyes";
    const std::string etats = dossier_temporaire() + "/copies.ini";
    // Composes a message as of the time quand, stores it, and returns its Message-ID, the key
    // under which the state of its copy is noted.
    const auto envoyer = [&](const message::Champs& b, std::time_t quand) {
        message::MessagePret m;
        std::string cause;
        EXPECT_TRUE(message::composer(b, "moi@exemple.fr", {}, quand, m, cause)) << cause;
        std::string erreur;
        EXPECT_FALSE(envoyes::enregistrer(dossier, m.donnees, erreur).empty()) << erreur;
        return envoyes::message_id(m.donnees);
    };
    // The body holds a line made of a single dot and lacks a final line end, while the other
    // message's body has one; both must come back exactly as typed.
    const message::Champs ancien{"marie@exemple.fr", "Réunion à 10 h", "Bonjour,\n.\nÀ demain."};
    const std::string id_ancien = envoyer(ancien, 1700000000);
    const std::string id_recent =
        envoyer({"paul@exemple.fr", "Compte rendu", "Voici.\n"}, 1700000100);
    // States live in a separate file, not in the stored message, and are joined to the list by
    // Message-ID.
    envoyes::noter(etats, id_ancien, envoyes::EtatCopie::Echec, "Connexion impossible");
    envoyes::noter(etats, id_recent, envoyes::EtatCopie::Faite, "Éléments envoyés");

    const std::vector<envoyes::Envoye> liste = envoyes::lire(dossier, etats);
    ASSERT_EQ(liste.size(), 2u);
    EXPECT_EQ(liste[0].destinataire, "paul@exemple.fr");
    EXPECT_EQ(liste[0].etat, envoyes::EtatCopie::Faite);
    EXPECT_EQ(liste[0].detail, "Éléments envoyés");
    EXPECT_EQ(liste[1].objet, "Réunion à 10 h");
    // The date is the one given when composing, not the moment the file was written.
    EXPECT_EQ(liste[1].date, 1700000000);
    EXPECT_EQ(liste[1].etat, envoyes::EtatCopie::Echec);
    EXPECT_EQ(liste[1].detail, "Connexion impossible");
    message::Champs b;
    ASSERT_TRUE(envoyes::brouillon_de(liste[1].chemin, b));
    EXPECT_EQ(b.destinataire, ancien.destinataire);
    EXPECT_EQ(b.objet, ancien.objet);
    EXPECT_EQ(b.corps, ancien.corps);
    // The same Champs is used again, so the second draft must replace the first one's body, not
    // add to it.
    ASSERT_TRUE(envoyes::brouillon_de(liste[0].chemin, b));
    EXPECT_EQ(b.corps, "Voici.\n");
}

// The list reads each file's header alone, however large the message: a long header ending
// after the first reads, a message with a file of MiB attached (its text put back by
// "Réutiliser", read in a worker), a header without a body; a folder in the record's place of
// a message is left out.
TEST(Envoyes, LaListeNeLitQueLesEntetes) {
    const std::string dossier = dossier_temporaire() + "/envoyes";
    const std::string etats = dossier_temporaire() + "/copies.ini";
    // Builds a subject of about 5000 bytes over 301 folded lines, so this header cannot fit in a
    // first read of 4096 bytes.
    std::string long_objet = "Subject: long";
    for (int i = 0; i < 300; ++i) {
        long_objet += "\r\n mot" + std::to_string(i) + " suivant";
    }
    // The length is a multiple of four, so this is well-formed base64. The part is placed before
    // the text, which can then be found only by going past 3 MiB of attachment.
    const std::string piece(std::size_t{3} * 1024 * 1024, 'A');
    const struct {
        std::string entete, corps;
        const char* objet;
    } cas[] = {
        {"Message-ID: <long@exemple.fr>\r\nTo: a@exemple.fr\r\n" + long_objet + "\r\n",
         std::string(std::size_t{2} * 1024 * 1024, 'x') + "\r\n", nullptr},
        {"Message-ID: <piece@exemple.fr>\r\nTo: b@exemple.fr\r\nSubject: Avec un fichier\r\n"
         "Date: Sun, 3 Jan 2027 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"=-b\"\r\n",
         "--=-b\r\nContent-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment; filename=\"a.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
             piece +
             "\r\n--=-b\r\nContent-Type: text/plain; charset=utf-8\r\n"
             "Content-Transfer-Encoding: 8bit\r\n\r\nVoici le fichier.\r\n\r\n--=-b--\r\n",
         "Avec un fichier"},
        {"Message-ID: <seul@exemple.fr>\nTo: c@exemple.fr\nSubject: Sans corps\n", "",
         "Sans corps"},
    };
    std::uint64_t entetes = 0, total = 0;
    std::string avec_piece;
    for (const auto& c : cas) {
        std::string erreur;
        const std::string chemin = envoyes::enregistrer(
            dossier, c.entete + (c.corps.empty() ? "" : "\r\n") + c.corps, erreur);
        ASSERT_FALSE(chemin.empty()) << erreur;
        // Adds two bytes for the blank line after each header. The third message has no blank
        // line, which is why the lower bound checked below takes two off again.
        entetes += c.entete.size() + 2;
        total += c.entete.size() + c.corps.size();
        if (c.objet != nullptr && std::string(c.objet) == "Avec un fichier") {
            avec_piece = chemin;
        }
    }
    // Named like a seen message, so only its being a folder can keep it out of the list.
    const std::string pas_un_fichier = dossier + "/cur/dossier:2,S";
    ASSERT_EQ(g_mkdir(pas_un_fichier.c_str(), 0700), 0);

    std::uint64_t lus = 0;
    const std::vector<envoyes::Envoye> liste = envoyes::lire(dossier, etats, &lus);
    ASSERT_EQ(liste.size(), 3u);
    for (const auto& c : cas) {
        // Matches entries by Message-ID, so this test does not depend on the order of the list.
        const auto trouve = std::find_if(liste.begin(), liste.end(), [&](const envoyes::Envoye& e) {
            return c.entete.find(e.message_id) != std::string::npos;
        });
        ASSERT_NE(trouve, liste.end()) << c.entete.substr(0, 40);
        if (c.objet != nullptr) {
            EXPECT_EQ(trouve->objet, c.objet);
        } else {
            // Unfolding drops each line break and keeps the space after it, so "long", "mot0
            // suivant" and "mot1 suivant" join into one line.
            EXPECT_EQ(trouve->objet.rfind("long mot0 suivant mot1", 0), 0u) << trouve->objet;
        }
    }
    // Each header read a few KiB at a time: at most one read beyond its end.
    EXPECT_GE(lus, entetes - 2);
    // Allows one extra read of 4096 bytes for each of the three files, 12288 in all, against more
    // than 5 MiB of stored messages: reading even one large body would exceed it.
    EXPECT_LE(lus, entetes + 3 * 4096) << "of " << total;

    std::optional<message::Champs> b;
    bool fini = false;
    envoyes::brouillon_en_fond(avec_piece, nullptr, [&](std::optional<message::Champs> lu) {
        b = std::move(lu);
        fini = true;
    });
    EXPECT_FALSE(fini); // never from inside the call
    attendre(fini);
    ASSERT_TRUE(fini);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->destinataire, "b@exemple.fr");
    EXPECT_EQ(b->objet, "Avec un fichier");
    // Two line ends separate the text from the closing boundary. By the MIME rules the last
    // belongs to the boundary; the draft is expected without the other one either.
    EXPECT_EQ(b->corps, "Voici le fichier.");
    // Must be cleared, or attendre would return at once. b still holds the first draft, so finding
    // it empty afterwards proves that the callback delivered no draft.
    fini = false;
    envoyes::brouillon_en_fond(pas_un_fichier, nullptr, [&](std::optional<message::Champs> lu) {
        b = std::move(lu);
        fini = true;
    });
    attendre(fini);
    ASSERT_TRUE(fini);
    EXPECT_FALSE(b.has_value());
}

// The list read in a worker, given on the main loop, never from inside the call.
TEST(Envoyes, LaListeSeLitEnFond) {
    const std::string dossier = dossier_temporaire() + "/envoyes";
    std::string erreur;
    ASSERT_FALSE(envoyes::enregistrer(dossier, "Subject: x\r\n\r\ny\r\n", erreur).empty());
    bool fini = false;
    std::vector<envoyes::Envoye> liste;
    // The test never creates this states file: its absence must not keep the message off the list.
    envoyes::lire_en_fond(dossier, dossier + "/etats.ini", nullptr,
                          [&](std::vector<envoyes::Envoye> l) {
                              liste = std::move(l);
                              fini = true;
                          });
    EXPECT_FALSE(fini);
    attendre(fini);
    ASSERT_TRUE(fini);
    ASSERT_EQ(liste.size(), 1u);
    EXPECT_EQ(liste[0].objet, "x");
}

// Compares the path alone; the test creates no folder in the user's real data directory.
TEST(Envoyes, DossierParDefautSousLesDonneesDeLUtilisateur) {
    EXPECT_EQ(envoyes::dossier_par_defaut(),
              std::string(g_get_user_data_dir()) + "/clientmail/envoyes");
}

} // namespace
