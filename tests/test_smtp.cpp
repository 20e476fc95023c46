// The SMTP conversation: the reply reader, the whole exchange against a relay scripted in this
// process, a real SMTP server (aiosmtpd), and the relay settings.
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

#include "glib_ptr.h"
#include "relay_config.h"
#include "smtp/outils_smtp.h"
#include "smtp_session.h"
#include "smtp_transport.h"

using smtp::Issue;

namespace {

// ---------------------------------------------------------------------------------------------
// A relay scripted in the test, on 127.0.0.1 in the same main loop.

// Reply texts by step: "accueil", "EHLO", "HELO", "MAIL", "RCPT", "DATA", "fin" (end of
// data), "QUIT". "!muet" sends nothing (the relay stalls), "!fermer" closes the connection.
struct Script {
    std::map<std::string, std::string> reponses;
    bool octet_par_octet = false;
    bool lf_seul = false;                // bare LF instead of CR LF
    bool fermer_pendant_donnees = false; // closes once part of the message has arrived
    // Sent once part of the message has arrived (then closes when fermer_apres_reponse).
    std::string reponse_pendant_donnees;
    bool fermer_apres_reponse = false;
    bool ipv6 = false;          // listens on ::1 instead of 127.0.0.1
    guint delai_accueil_ms = 0; // the greeting comes that much later
    // Reads and ignores every byte: a peer stalled in the TLS handshake. Otherwise the random
    // bytes of a ClientHello now and then hold a CR LF, and the "command" read there would be
    // answered in clear.
    bool sourd = false;
};

const std::map<std::string, std::string> reponses_par_defaut = {
    {"accueil", "220 relais.exemple ESMTP\r\n"},
    {"EHLO", "250-relais.exemple\r\n250 HELP\r\n"},
    {"HELO", "250 relais.exemple\r\n"},
    {"MAIL", "250 2.1.0 Ok\r\n"},
    {"RCPT", "250 2.1.5 Ok\r\n"},
    {"DATA", "354 End data with <CR><LF>.<CR><LF>\r\n"},
    {"fin", "250 2.0.0 Ok: queued as 4A2B\r\n"},
    {"QUIT", "221 2.0.0 Bye\r\n"},
};

class Relais : public std::enable_shared_from_this<Relais> {
  public:
    static std::shared_ptr<Relais> lancer(Script script) {
        auto relais = std::make_shared<Relais>();
        relais->script_ = std::move(script);
        relais->ecouter();
        return relais;
    }

    ~Relais() { arreter(); }

    void arreter() {
        g_cancellable_cancel(annulation_.get());
        if (connexion_) {
            g_io_stream_close(G_IO_STREAM(connexion_.get()), nullptr, nullptr);
        }
        g_socket_listener_close(ecoute_.get());
    }

    guint16 port = 0;
    int connexions = 0;
    bool ferme_par_client = false; // end of stream seen
    bool ferme() const { return ferme_par_client || ferme_; }
    std::vector<std::string> commandes;
    std::string donnees; // the DATA payload, end-of-data line included
    std::function<void(const std::string&)> sur_commande;
    std::function<void()> sur_accueil;

  private:
    using Ptr = std::shared_ptr<Relais>;

    static gpointer garder(const Ptr& p) { return std::make_unique<Ptr>(p).release(); }
    static Ptr reprendre(gpointer d) {
        std::unique_ptr<Ptr> garde(static_cast<Ptr*>(d));
        return std::move(*garde);
    }
    static bool annule(const Erreur& e) {
        return e && g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
    }

    void ecouter() {
        ecoute_.reset(g_socket_listener_new());
        Objet<GInetAddress> boucle(g_inet_address_new_loopback(
            script_.ipv6 ? G_SOCKET_FAMILY_IPV6 : G_SOCKET_FAMILY_IPV4));
        Objet<GSocketAddress> adresse(g_inet_socket_address_new(boucle.get(), 0));
        GSocketAddress* effective = nullptr;
        if (!g_socket_listener_add_address(ecoute_.get(), adresse.get(), G_SOCKET_TYPE_STREAM,
                                           G_SOCKET_PROTOCOL_TCP, nullptr, &effective, nullptr)) {
            return; // port stays 0
        }
        Objet<GSocketAddress> garde(effective);
        port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
        g_socket_listener_accept_async(ecoute_.get(), annulation_.get(), sur_accept,
                                       garder(shared_from_this()));
    }

    static void sur_accept(GObject* source, GAsyncResult* res, gpointer d) {
        Ptr relais = reprendre(d);
        GError* e = nullptr;
        Objet<GSocketConnection> c(
            g_socket_listener_accept_finish(G_SOCKET_LISTENER(source), res, nullptr, &e));
        Erreur erreur(e);
        if (!c || annule(erreur) || g_cancellable_is_cancelled(relais->annulation_.get())) {
            return;
        }
        relais->connexions++;
        relais->connexion_ = std::move(c);
        g_socket_set_option(g_socket_connection_get_socket(relais->connexion_.get()), IPPROTO_TCP,
                            TCP_NODELAY, 1, nullptr);
        if (relais->script_.delai_accueil_ms > 0) {
            Ptr garde = relais;
            plus_tard(relais->script_.delai_accueil_ms, [garde] {
                if (!garde->ferme_) {
                    garde->repondre("accueil");
                }
            });
        } else {
            relais->repondre("accueil");
        }
        if (relais->sur_accueil) {
            relais->sur_accueil();
        }
        relais->lire();
    }

    void lire() {
        GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connexion_.get()));
        g_input_stream_read_async(in, tampon_, sizeof tampon_, G_PRIORITY_DEFAULT,
                                  annulation_.get(), sur_lecture, garder(shared_from_this()));
    }

    static void sur_lecture(GObject* source, GAsyncResult* res, gpointer d) {
        Ptr relais = reprendre(d);
        GError* e = nullptr;
        const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), res, &e);
        Erreur erreur(e);
        if (annule(erreur) || relais->ferme_) {
            return;
        }
        if (n <= 0) {
            relais->ferme_par_client = true;
            return;
        }
        relais->entree_.append(relais->tampon_, static_cast<std::size_t>(n));
        relais->analyser();
        if (!relais->ferme_) {
            relais->lire();
        }
    }

    void analyser() {
        if (script_.sourd) {
            entree_.clear();
            return;
        }
        while (!ferme_) {
            if (en_donnees_) {
                if (script_.fermer_pendant_donnees && entree_.size() > 256 * 1024) {
                    fermer();
                    return;
                }
                if (!script_.reponse_pendant_donnees.empty() && !reponse_donnees_envoyee_ &&
                    entree_.size() > 256 * 1024) {
                    reponse_donnees_envoyee_ = true;
                    a_envoyer_.push_back(script_.reponse_pendant_donnees);
                    if (script_.fermer_apres_reponse) {
                        a_envoyer_.emplace_back(); // then close, leaving the rest unread
                    }
                    envoyer_suite();
                    if (ferme_) {
                        return;
                    }
                }
                const auto fin = entree_.find("\r\n.\r\n", recherche_);
                if (fin == std::string::npos) {
                    recherche_ = entree_.size() < 4 ? 0 : entree_.size() - 4;
                    return;
                }
                recherche_ = 0;
                donnees = entree_.substr(0, fin + 5);
                entree_.erase(0, fin + 5);
                en_donnees_ = false;
                repondre("fin");
                continue;
            }
            const auto fin = entree_.find("\r\n");
            if (fin == std::string::npos) {
                return;
            }
            const std::string ligne = entree_.substr(0, fin);
            entree_.erase(0, fin + 2);
            commandes.push_back(ligne);
            std::string verbe = ligne.substr(0, 4);
            for (char& c : verbe) {
                c = g_ascii_toupper(c);
            }
            if (sur_commande) {
                sur_commande(verbe);
            }
            if (!ferme_) {
                repondre(verbe);
            }
            if (verbe == "DATA" && reponse(verbe).rfind("354", 0) == 0) {
                en_donnees_ = true;
            }
        }
    }

    std::string reponse(const std::string& etape) const {
        auto it = script_.reponses.find(etape);
        if (it != script_.reponses.end()) {
            return it->second;
        }
        it = reponses_par_defaut.find(etape);
        return it != reponses_par_defaut.end() ? it->second : "500 5.5.2 inconnu\r\n";
    }

    void repondre(const std::string& etape) {
        std::string texte = reponse(etape);
        if (texte == "!muet") {
            return;
        }
        if (texte == "!fermer") {
            fermer();
            return;
        }
        if (script_.lf_seul) {
            std::string sans_cr;
            for (char c : texte) {
                if (c != '\r') {
                    sans_cr += c;
                }
            }
            texte = sans_cr;
        }
        if (script_.octet_par_octet) {
            for (char c : texte) {
                a_envoyer_.emplace_back(1, c);
            }
        } else {
            a_envoyer_.push_back(texte);
        }
        if (etape == "QUIT") {
            a_envoyer_.emplace_back(); // then close, as relays do
        }
        envoyer_suite();
    }

    void envoyer_suite() {
        if (envoi_en_cours_ || a_envoyer_.empty() || ferme_) {
            return;
        }
        if (a_envoyer_.front().empty()) {
            fermer();
            return;
        }
        envoi_en_cours_ = true;
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connexion_.get()));
        g_output_stream_write_all_async(out, a_envoyer_.front().data(), a_envoyer_.front().size(),
                                        G_PRIORITY_DEFAULT, annulation_.get(), sur_envoi,
                                        garder(shared_from_this()));
    }

    static void sur_envoi(GObject* source, GAsyncResult* res, gpointer d) {
        Ptr relais = reprendre(d);
        GError* e = nullptr;
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), res, nullptr, &e);
        Erreur erreur(e);
        if (annule(erreur) || relais->ferme_) {
            return;
        }
        relais->envoi_en_cours_ = false;
        relais->a_envoyer_.pop_front();
        if (relais->script_.octet_par_octet) {
            // A pause between bytes so each one reaches the client in its own read.
            Ptr garde = relais;
            plus_tard(1, [garde] { garde->envoyer_suite(); });
        } else {
            relais->envoyer_suite();
        }
    }

    void fermer() {
        ferme_ = true;
        g_cancellable_cancel(annulation_.get());
        if (connexion_) {
            g_io_stream_close(G_IO_STREAM(connexion_.get()), nullptr, nullptr);
        }
    }

    Script script_;
    Objet<GCancellable> annulation_{g_cancellable_new()};
    Objet<GSocketListener> ecoute_;
    Objet<GSocketConnection> connexion_;
    char tampon_[65536];
    std::string entree_;
    std::size_t recherche_ = 0; // where to look for the end of data next
    bool en_donnees_ = false;
    bool reponse_donnees_envoyee_ = false;
    bool ferme_ = false;
    bool envoi_en_cours_ = false;
    std::deque<std::string> a_envoyer_;
};

// A port nothing listens on: bound and kept so, never listening, for the whole run, so that no
// test running beside this one is given it meanwhile.
guint16 port_ferme() {
    static std::vector<Objet<GSocket>> tenus;
    Objet<GSocket> s(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr));
    Objet<GInetAddress> boucle(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    Objet<GSocketAddress> adresse(g_inet_socket_address_new(boucle.get(), 0));
    g_socket_bind(s.get(), adresse.get(), FALSE, nullptr);
    Objet<GSocketAddress> locale(g_socket_get_local_address(s.get(), nullptr));
    const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(locale.get()));
    tenus.push_back(std::move(s));
    return port;
}

// A listener whose accept queue is full: the kernel drops further connection attempts, so a
// connect to it never completes.
class FileSaturee {
  public:
    FileSaturee() {
        ecoute_.reset(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
                                   G_SOCKET_PROTOCOL_TCP, nullptr));
        Objet<GInetAddress> boucle(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        Objet<GSocketAddress> adresse(g_inet_socket_address_new(boucle.get(), 0));
        g_socket_bind(ecoute_.get(), adresse.get(), TRUE, nullptr);
        g_socket_set_listen_backlog(ecoute_.get(), 0);
        g_socket_listen(ecoute_.get(), nullptr);
        Objet<GSocketAddress> locale(g_socket_get_local_address(ecoute_.get(), nullptr));
        port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(locale.get()));
        for (int i = 0; i < 3; ++i) {
            Objet<GSocket> s(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
                                          G_SOCKET_PROTOCOL_TCP, nullptr));
            g_socket_set_blocking(s.get(), FALSE);
            g_socket_connect(s.get(), locale.get(), nullptr, nullptr);
            clients_.push_back(std::move(s));
        }
    }
    guint16 port = 0;

  private:
    Objet<GSocket> ecoute_;
    std::vector<Objet<GSocket>> clients_;
};

smtp::Parametres parametres(guint16 port, guint delai_reponse_ms = 5000) {
    smtp::Parametres p;
    p.hote = "127.0.0.1";
    p.port = port;
    p.expediteur = "expediteur@exemple.fr";
    p.ehlo_ident = "127.0.0.1";
    p.delai_connexion_ms = 5000;
    p.delai_reponse_ms = delai_reponse_ms;
    return p;
}

mail::Brouillon brouillon_simple() {
    return {"destinataire@exemple.fr", "Essai", "Bonjour,\nceci est un essai.\n"};
}

// What one send reported.
struct Suivi {
    int appels = 0;
    smtp::Resultat resultat;
    std::vector<double> progression;
};

struct Conversation {
    std::unique_ptr<smtp::Envoi> envoi;
    Suivi suivi;

    void demarrer(const smtp::Parametres& p, const mail::Brouillon& b) {
        envoi = smtp::Envoi::demarrer(
            p, b, [this](double part) { suivi.progression.push_back(part); },
            [this](const smtp::Resultat& r) {
                suivi.appels++;
                suivi.resultat = r;
            });
    }

    bool attendre_fin() {
        const bool ok = tourner_jusqua([this] { return suivi.appels > 0; });
        vider_boucle();
        return ok;
    }
};

const std::vector<std::string> commandes_completes = {
    "EHLO [127.0.0.1]", "MAIL FROM:<expediteur@exemple.fr>", "RCPT TO:<destinataire@exemple.fr>",
    "DATA", "QUIT"};

bool a_des_octets_8bits(const std::string& texte) {
    for (unsigned char c : texte) {
        if (c >= 0x80) {
            return true;
        }
    }
    return false;
}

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

std::string repeter(const std::string& motif, std::size_t fois) {
    std::string texte;
    for (std::size_t i = 0; i < fois; ++i) {
        texte += motif;
    }
    return texte;
}

CasLecture complete(const char* nom, std::string octets, int code, std::vector<std::string> lignes,
                    std::size_t nombre_lignes = 0) {
    return {nom, std::move(octets), Statut::Complete, code, std::move(lignes), nombre_lignes, ""};
}

CasLecture invalide(const char* nom, std::string octets, const char* erreur) {
    return {nom, std::move(octets), Statut::Invalide, 0, {}, 0, erreur};
}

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
        const std::size_t pas = octet_par_octet ? 1 : cas.octets.size();
        while (consommes < cas.octets.size() && statut == Statut::Incomplete) {
            lecteur.ajouter(std::string_view(cas.octets).substr(consommes, pas));
            consommes += pas;
            statut = lecteur.extraire(reponse, erreur);
        }
        ASSERT_EQ(statut, cas.statut) << erreur;
        if (statut == Statut::Complete) {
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
                         [](const auto& info) { return std::string(info.param.nom); });

TEST(Lecture, RepliesFollowingEachOtherAreReadInTurn) {
    smtp::LecteurReponses lecteur;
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
    EXPECT_EQ(r.resume(), "550 5.1.1 <x@y>: user unknown[U+001B][31m ici\xef\xbf\xbd");
    // Nothing the relay says can reorder or hide what the dialog shows.
    r.lignes = {"5.7.1 \u202Eeuqinu\u202C \u2066ok\u2069 \u200Bfin"};
    EXPECT_EQ(r.resume(), "550 5.7.1 [U+202E]euqinu[U+202C] [U+2066]ok[U+2069] [U+200B]fin");

    r.lignes = {std::string(5000, 'a')};
    const std::string long_resume = r.resume();
    EXPECT_LT(long_resume.size(), 600u);
    EXPECT_EQ(long_resume.substr(long_resume.size() - 3), "…");
}

// ---------------------------------------------------------------------------------------------
// The conversation against the scripted relay.

struct CasConversation {
    std::string nom;
    Script script;
    mail::Brouillon brouillon = brouillon_simple();
    Issue issue = Issue::Succes;
    std::string cause_exacte;   // when not empty
    std::string cause_contient; // when not empty
    // Every line the relay received; an entry ending in '*' only gives the start of the line.
    std::vector<std::string> commandes = commandes_completes;
    int huit_bits = -1; // 1: the message had 8-bit bytes, 0: it had none, -1: not checked
    guint delai_reponse_ms = 5000;
    enum class Cible { Relais, PortFerme, FileSaturee } cible = Cible::Relais;
    smtp::Securite securite = smtp::Securite::Opportuniste;
    std::size_t morceaux_min = 1;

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
    const mail::Brouillon accentue{"destinataire@exemple.fr", "Été", "Déjà là, à bientôt.\n"};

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
            "Le relais a refusé la connexion : 554 5.3.2 relais.exemple ne reçoit rien";
        c.commandes = {"QUIT"};
    }
    {
        auto& c = cas("accueil_absent", Issue::DelaiDepasse);
        c.script.reponses["accueil"] = "!muet";
        c.delai_reponse_ms = 300;
        c.cause_exacte = "Délai dépassé en attendant l'accueil du relais.";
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
        c.cause_exacte = "Le relais a refusé la salutation HELO : 501 5.5.4 identite refusee";
        c.commandes = {"EHLO [127.0.0.1]", "HELO [127.0.0.1]", "QUIT"};
    }
    {
        auto& c = cas("mail_refuse", Issue::Refus);
        c.script.reponses["MAIL"] =
            "553 5.7.1 <expediteur@exemple.fr>: Sender address rejected\r\n";
        c.cause_exacte = "Le relais a refusé l'adresse de l'expéditeur : 553 5.7.1 "
                         "<expediteur@exemple.fr>: Sender address rejected";
        c.commandes = {"EHLO [127.0.0.1]", mail_from, "QUIT"};
    }
    {
        auto& c = cas("rcpt_refuse", Issue::Refus);
        c.script.reponses["RCPT"] = "550 5.1.1 <destinataire@exemple.fr>: user unknown\r\n";
        c.cause_exacte = "Le relais a refusé l'adresse du destinataire : 550 5.1.1 "
                         "<destinataire@exemple.fr>: user unknown";
        c.commandes = {"EHLO [127.0.0.1]", mail_from, rcpt_to, "QUIT"};
    }
    {
        auto& c = cas("rcpt_refus_multiligne_avec_controles", Issue::Refus);
        c.script.reponses["RCPT"] =
            "450-4.2.2 boite\x1b pleine\r\n450 4.2.2 reessayez\tplus tard\r\n";
        c.cause_exacte = "Le relais a refusé l'adresse du destinataire : 450 4.2.2 boite[U+001B] "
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
        c.cause_exacte =
            "Le relais a refusé de recevoir le message : 554 5.5.1 pas de destinataire valide";
    }
    {
        auto& c = cas("fin_des_donnees_refusee", Issue::Refus);
        c.script.reponses["fin"] = "552 5.3.4 message trop gros\r\n";
        c.cause_exacte = "Le relais a refusé le message : 552 5.3.4 message trop gros";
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
        c.cause_exacte = "Réponse du relais avant la fin du message : 250 2.0.0 Ok: queued as 4A2B";
        c.commandes = {"EHLO [127.0.0.1]", mail_from, rcpt_to, "DATA"};
    }
    {
        // Begun before the message: completed after it, it still does not answer it.
        auto& c = cas("354_et_debut_de_250", Issue::ReponseInvalide);
        c.script.reponses["DATA"] = "354 envoyez\r\n250-2.0.0 Ok\r\n";
        c.cause_contient = "Réponse du relais avant la fin du message : 250 2.0.0 Ok";
        c.commandes = {"EHLO [127.0.0.1]", mail_from, rcpt_to, "DATA"};
    }
    {
        auto& c = cas("250_pendant_les_donnees", Issue::ReponseInvalide);
        c.script.reponse_pendant_donnees = "250 2.0.0 Ok: queued as 4A2B\r\n";
        c.brouillon.corps = repeter("une ligne du gros message qui ne passera pas\n", 200000);
        c.cause_exacte = "Réponse du relais avant la fin du message : 250 2.0.0 Ok: queued as 4A2B";
        c.commandes = {"EHLO [127.0.0.1]", mail_from, rcpt_to, "DATA"};
    }
    {
        auto& c = cas("554_pendant_les_donnees", Issue::Refus);
        c.script.reponse_pendant_donnees = "554 5.7.1 contenu refuse\r\n";
        c.brouillon.corps = repeter("une ligne du gros message qui ne passera pas\n", 200000);
        c.cause_exacte = "Le relais a refusé le message : 554 5.7.1 contenu refuse";
        c.commandes = {"EHLO [127.0.0.1]", mail_from, rcpt_to, "DATA"};
    }
    {
        // Its refusal is what the user reads, not the reset of the connection.
        auto& c = cas("554_puis_fermeture_pendant_les_donnees", Issue::Refus);
        c.script.reponse_pendant_donnees = "554 5.7.1 contenu refuse\r\n";
        c.script.fermer_apres_reponse = true;
        c.brouillon.corps = repeter("une ligne du gros message qui ne passera pas\n", 200000);
        c.cause_exacte = "Le relais a refusé le message : 554 5.7.1 contenu refuse";
        c.commandes = {"EHLO [127.0.0.1]", mail_from, rcpt_to, "DATA"};
    }
    {
        auto& c = cas("fermeture_apres_mail", Issue::ConnexionPerdue);
        c.script.reponses["MAIL"] = "!fermer";
        c.cause_exacte = "Le relais a fermé la connexion en attendant la réponse du relais à "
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
            "Réponse invalide du relais à MAIL FROM : code de réponse absent ou invalide.";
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
        c.brouillon.destinataire = "andré@exemple.fr";
        c.commandes = {"EHLO [127.0.0.1]", "QUIT"};
    }
    {
        auto& c = cas("taille_depassee", Issue::TropVolumineux);
        c.script.reponses["EHLO"] = "250-relais.exemple\r\n250 SIZE 100\r\n";
        c.cause_contient = "n'en accepte pas plus de 100\u00a0octets.";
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
        c.cause_contient = "Délai dépassé lors de la connexion au relais 127.0.0.1:";
    }
    {
        auto& c = cas("delai_rcpt", Issue::DelaiDepasse);
        c.script.reponses["RCPT"] = "!muet";
        c.delai_reponse_ms = 300;
        c.cause_exacte = "Délai dépassé en attendant la réponse du relais à RCPT TO.";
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
        c.securite = smtp::Securite::Tls;
        c.script.reponses["accueil"] = "!muet";
        c.script.sourd = true;
        c.delai_reponse_ms = 300;
        c.cause_exacte = "Délai dépassé pendant la négociation TLS avec le relais.";
        c.commandes = {};
    }
    {
        // We never pipeline: replies sent ahead of their commands answer nothing yet written.
        auto& c = cas("reponses_avant_rcpt_et_data", Issue::ReponseInvalide);
        c.script.reponses["MAIL"] = "250 2.1.0 Ok\r\n250 2.1.5 Ok\r\n354 Allez-y\r\n";
        c.cause_exacte = "Réponse du relais avant la commande RCPT TO, qui n'a pas été envoyée : "
                         "250 2.1.5 Ok";
        c.commandes = {"EHLO [127.0.0.1]", mail_from};
    }
    {
        auto& c = cas("reponse_avant_ehlo", Issue::ReponseInvalide);
        c.script.reponses["accueil"] = "220 relais.exemple ESMTP\r\n250 relais.exemple\r\n";
        c.cause_exacte = "Réponse du relais avant la commande EHLO, qui n'a pas été envoyée : "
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
    smtp::Parametres p = parametres(port, cas.delai_reponse_ms);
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
    if (!cas.cause_exacte.empty()) {
        EXPECT_EQ(suivi.resultat.cause, cas.cause_exacte);
    }
    if (!cas.cause_contient.empty()) {
        EXPECT_NE(suivi.resultat.cause.find(cas.cause_contient), std::string::npos)
            << suivi.resultat.cause;
    }
    if (cas.cible == CasConversation::Cible::PortFerme) {
        EXPECT_EQ(
            suivi.resultat.cause.rfind(
                "Connexion au relais 127.0.0.1:" + std::to_string(port) + " impossible : ", 0),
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
                         [](const auto& info) { return info.param.nom; });

// ---------------------------------------------------------------------------------------------
// Before connecting, cancelling, destroying.

TEST(Envoi, RefusedBeforeConnectingAndStillReportedLater) {
    struct Cas {
        const char* nom;
        mail::Brouillon brouillon;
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
        smtp::Parametres p = parametres(relais->port);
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
        mail::Brouillon brouillon = brouillon_simple();
        brouillon.corps = repeter("assez de lignes pour plusieurs morceaux\n", 20000);
        std::unique_ptr<smtp::Envoi> envoi;
        int fins = 0;
        int progressions = 0;
        envoi = smtp::Envoi::demarrer(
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
        const mail::Brouillon brouillon{"destinataire@exemple.fr", "Long", corps};
        Conversation conversation;
        conversation.demarrer(parametres(relais->port), brouillon);
        ASSERT_TRUE(conversation.attendre_fin());
        ASSERT_EQ(conversation.suivi.resultat.issue, Issue::Succes)
            << conversation.suivi.resultat.cause;

        mail::Capacites caps;
        caps.huit_bits = huit_bits;
        mail::MessagePret attendu;
        std::string cause;
        ASSERT_TRUE(mail::composer(brouillon, "expediteur@exemple.fr", caps, std::time(nullptr),
                                   attendu, cause));
        EXPECT_EQ(attendu.encodage,
                  huit_bits ? mail::Encodage::HuitBits : mail::Encodage::QuotedPrintable);
        // Compared without printing megabytes: where they part, if they do.
        const std::string recu = sans_date_ni_identifiant(relais->donnees);
        const std::string compose = sans_date_ni_identifiant(attendu.donnees);
        const auto ecart = std::mismatch(recu.begin(), recu.end(), compose.begin(), compose.end());
        EXPECT_TRUE(ecart.first == recu.end() && ecart.second == compose.end())
            << "differ from byte " << (ecart.first - recu.begin()) << " of " << recu.size()
            << " (composed: " << compose.size() << ")";
        ASSERT_GE(relais->commandes.size(), 2u);
        EXPECT_EQ(relais->commandes[1], std::string("MAIL FROM:<expediteur@exemple.fr>") +
                                            (huit_bits ? " BODY=8BITMIME" : "") +
                                            " SIZE=" + std::to_string(relais->donnees.size()));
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
    const mail::Brouillon brouillon{
        "destinataire@exemple.fr", "Réunion : ordre du jour ✓",
        "Première ligne, accents : é à ç ô.\n.\n..deux points en tête\n.un point en tête\n" +
            ligne_longue + "\n" + ligne_longue_accentuee + "\n \nFin.\n"};

    struct Cas {
        const char* nom;
        std::vector<std::string> options;
    } const cas[] = {{"8bitmime_smtputf8", {"--smtputf8"}}, {"7bits", {"--sans-8bitmime"}}};
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        ServeurSmtp serveur(c.options);
        ASSERT_NE(serveur.port, 0) << "aiosmtpd did not start";
        Conversation conversation;
        conversation.demarrer(parametres(serveur.port), brouillon);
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
        if (std::string(c.nom) == "7bits") {
            EXPECT_FALSE(a_des_octets_8bits(serveur.champ(1, "raw")));
            EXPECT_EQ(serveur.champ(1, "mail_options").find("BODY=8BITMIME"), std::string::npos);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Where mail goes.

struct CasRelais {
    const char* valeur;
    bool valide;
    const char* hote;
    guint16 port;
};

const CasRelais cas_relais[] = {
    {"relais.exemple.fr", true, "relais.exemple.fr", 25},
    {"relais.exemple.fr:2525", true, "relais.exemple.fr", 2525},
    {"relais.exemple.fr.", true, "relais.exemple.fr.", 25},
    {"localhost:65535", true, "localhost", 65535},
    {"127.0.0.1:1", true, "127.0.0.1", 1},
    {"[::1]:2525", true, "::1", 2525},
    {"[::1]", true, "::1", 25},
    {"[2001:db8::25]:587", true, "2001:db8::25", 587},
    {"münchen.example", true, "xn--mnchen-3ya.example", 25},
    {"", false, "", 0},
    {" relais", false, "", 0},
    {"relais exemple", false, "", 0},
    {"relais\n", false, "", 0},
    {"relais\t:25", false, "", 0},
    {"relais:", false, "", 0},
    {":25", false, "", 0},
    {"relais:0", false, "", 0},
    {"relais:65536", false, "", 0},
    {"relais:99999999999999999999", false, "", 0},
    {"relais:-1", false, "", 0},
    {"relais:2x", false, "", 0},
    {"relais:25:26", false, "", 0},
    {"::1", false, "", 0},
    {"2001:db8::25", false, "", 0},
    {"[::1", false, "", 0},
    {"::1]:25", false, "", 0},
    {"[::1]25", false, "", 0},
    {"[::1]:", false, "", 0},
    {"[]:25", false, "", 0},
    {"[127.0.0.1]:25", false, "", 0},
    {"[relais]:25", false, "", 0},
    {"256.1.1.1", false, "", 0},
    {"relais..exemple", false, "", 0},
    {"-relais.exemple", false, "", 0},
    {"relais/exemple", false, "", 0},
};

class AnalyseRelais : public ::testing::TestWithParam<CasRelais> {};

TEST_P(AnalyseRelais, AccepteOuExplique) {
    const CasRelais& cas = GetParam();
    std::string hote = "inchangé";
    guint16 port = 7;
    std::string erreur;
    const bool ok = smtp::analyser_relais(cas.valeur, hote, port, erreur);
    ASSERT_EQ(ok, cas.valide) << erreur;
    if (ok) {
        EXPECT_EQ(hote, cas.hote);
        EXPECT_EQ(port, cas.port);
        EXPECT_EQ(erreur, "");
    } else {
        EXPECT_FALSE(erreur.empty());
        EXPECT_TRUE(g_utf8_validate(erreur.c_str(), -1, nullptr));
        EXPECT_EQ(hote, "inchangé");
        EXPECT_EQ(port, 7);
    }
}

INSTANTIATE_TEST_SUITE_P(Valeurs, AnalyseRelais, ::testing::ValuesIn(cas_relais),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(Environnement, OverridesOrExplains) {
    struct Cas {
        const char* relais;     // nullptr: unset
        const char* expediteur; // nullptr: unset
        const char* erreur;     // part of erreur_config, "" when none
        const char* hote;
        guint16 port;
        const char* attendu_expediteur;
    } const cas[] = {
        {"relais.exemple:587", "moi@exemple.fr", "", "relais.exemple", 587, "moi@exemple.fr"},
        {"[::1]:2525", nullptr, "", "::1", 2525, nullptr},
        {"relais exemple", nullptr, "CLIENTMAIL_RELAY", nullptr, 0, nullptr},
        {nullptr, "pas une adresse", "CLIENTMAIL_SENDER", nullptr, 0, nullptr},
        {nullptr, "a@b@c", "CLIENTMAIL_SENDER", nullptr, 0, nullptr},
        {nullptr, "<moi@exemple.fr>", "CLIENTMAIL_SENDER", nullptr, 0, nullptr},
        {nullptr, "moi@", "CLIENTMAIL_SENDER", nullptr, 0, nullptr},
        {nullptr, "", "CLIENTMAIL_SENDER", nullptr, 0, nullptr},
    };
    const smtp::Parametres defaut = [] {
        g_unsetenv("CLIENTMAIL_RELAY");
        g_unsetenv("CLIENTMAIL_SENDER");
        return smtp::parametres_depuis_environnement();
    }();
    EXPECT_EQ(defaut.erreur_config, "");
    EXPECT_FALSE(defaut.hote.empty());
    EXPECT_NE(defaut.port, 0);
    EXPECT_GT(defaut.delai_connexion_ms, 0u);
    EXPECT_GT(defaut.delai_reponse_ms, 0u);

    for (const Cas& c : cas) {
        SCOPED_TRACE(std::string(c.relais ? c.relais : "-") + " / " +
                     (c.expediteur ? c.expediteur : "-"));
        for (const auto& [nom, valeur] :
             {std::pair<const char*, const char*>{"CLIENTMAIL_RELAY", c.relais},
              {"CLIENTMAIL_SENDER", c.expediteur}}) {
            if (valeur != nullptr) {
                g_setenv(nom, valeur, TRUE);
            } else {
                g_unsetenv(nom);
            }
        }
        const smtp::Parametres p = smtp::parametres_depuis_environnement();
        if (*c.erreur == '\0') {
            EXPECT_EQ(p.erreur_config, "");
            EXPECT_EQ(p.hote, c.hote);
            EXPECT_EQ(p.port, c.port);
            EXPECT_EQ(p.expediteur,
                      c.attendu_expediteur ? c.attendu_expediteur : defaut.expediteur);
        } else {
            EXPECT_NE(p.erreur_config.find(c.erreur), std::string::npos) << p.erreur_config;
            EXPECT_TRUE(g_utf8_validate(p.erreur_config.c_str(), -1, nullptr));
        }
    }
    g_unsetenv("CLIENTMAIL_RELAY");
    g_unsetenv("CLIENTMAIL_SENDER");
}

} // namespace
