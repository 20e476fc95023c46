// SMTP's transparency stage: a table of cases, pieces cut anywhere into any room, and the
// payload it gives beside the one GMime's own filters (CR LF, then dot-stuffing) gave.
#include "smtp/transparence.h"

#include "outils/glib_ptr.h"
#include "message/redaction.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using smtp::Transparence;

namespace {

// Runs a whole text through a fresh Transparence in one call to ajouter, so no line state carries
// over from an earlier text. The random test uses it for the uncut result, then cuts the same text
// into pieces and expects the same bytes.
std::string transformer(const std::string& texte) {
    std::string sortie;
    Transparence().ajouter(texte, sortie);
    return sortie;
}

// Each row isolates one rule: a lone CR, a lone LF and a CR LF each count as one line end, and a
// dot is doubled only at the start of a line. "a\r\r\nb" has two line ends, CR then CR LF, hence
// "a\r\n\r\nb"; in "a.\n .b\n" neither dot leads its line, so both stay single.
TEST(Transparence, Cas) {
    const struct {
        const char* texte;
        const char* attendu;
    } cas[] = {
        {"", ""},
        {"abc", "abc"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\r\nb", "a\r\nb"},
        {"a\rb\r", "a\r\nb\r\n"},
        {"a\r\r\nb", "a\r\n\r\nb"},
        {"\n\r\n\r", "\r\n\r\n\r\n"},
        {".", ".."},
        {".\n.", "..\r\n.."},
        {"..x\n", "...x\r\n"},
        {"a.\n .b\n", "a.\r\n .b\r\n"},
        {"x\r.y", "x\r\n..y"},
        {"x\r\n.\r\n", "x\r\n..\r\n"},
        {"\r.", "\r\n.."},
        {"\n\n.\n", "\r\n\r\n..\r\n"},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(transformer(c.texte), c.attendu) << ::testing::PrintToString(c.texte);
    }
}

// Every line end a CR LF, one more dot in front of a leading one, a byte at a time.
std::string reference(const std::string& t) {
    std::string r;
    bool debut = true;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\r' || t[i] == '\n') {
            // Skips the LF of a CR LF pair so that it isn't counted as a second line end. For
            // "\r\r\n" the first CR is followed by a CR and stands alone, while the second takes
            // the LF with it: two line ends, not three.
            i += t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n' ? 1 : 0;
            r += "\r\n";
            debut = true;
            continue;
        }
        // debut starts out true, so a dot that opens the text is doubled like one that follows a
        // line end. In "..x" only the first dot gets a twin, since debut is false by the second:
        // "...x".
        if (debut && t[i] == '.') {
            r += '.';
        }
        r += t[i];
        debut = false;
    }
    return r;
}

std::string texte_aleatoire(std::mt19937& alea, std::size_t longueur_max) {
    // Weighted towards dots and line ends, where the rules apply. Neighbouring draws also form
    // pairs: "\r" followed by "\n" reads as a single CR LF.
    static const char* const alphabet[] = {".", ".", "\r", "\n", "\r\n", "a", "é", " ", "..", "\0"};
    std::uniform_int_distribution<std::size_t> longueur(0, longueur_max);
    std::uniform_int_distribution<int> lettre(0, 9);
    std::string t;
    // Stops once the drawn length is reached, so a last two-byte piece such as "\r\n" can take the
    // text one byte past it.
    for (std::size_t n = longueur(alea); t.size() < n;) {
        const int k = lettre(alea);
        // Read as a C string, the last entry would append nothing, so the NUL byte is built with
        // an explicit length.
        t += k == 9 ? std::string(1, '\0') : alphabet[k];
    }
    return t;
}

// The text in pieces cut anywhere, the output into room of any size: the same bytes.
// The message back out of the payload, however the payload is cut: what a copy of a sent
// message keeps.
TEST(Restitution, RendLeMessageDuPayload) {
    const std::string message = ".\r\n..deux\r\nligne.\r\n.\r\n\r\n.fin\r\n";
    std::string payload;
    Transparence().ajouter(message, payload);
    payload += ".\r\nQUIT\r\n"; // nothing after the end of data is the message's
    for (std::size_t coupe = 0; coupe <= payload.size(); ++coupe) {
        smtp::Restitution r;
        r.ajouter(std::string_view(payload).substr(0, coupe));
        r.ajouter(std::string_view(payload).substr(coupe));
        EXPECT_TRUE(r.complet());
        EXPECT_EQ(r.message(), message) << coupe;
    }
    smtp::Restitution partiel;
    partiel.ajouter("a\r\n..b");
    EXPECT_FALSE(partiel.complet());
}

// The text in pieces cut anywhere, the output into room of any size: the same bytes.
TEST(Transparence, MorceauxEtPlaceQuelconques) {
    std::mt19937 alea(20261225);
    for (int n = 0; n < 4000; ++n) {
        const std::string texte = texte_aleatoire(alea, n % 10 == 0 ? 3000 : 60);
        const std::string attendu = reference(texte);
        ASSERT_EQ(transformer(texte), attendu) << ::testing::PrintToString(texte);
        // One text in three gets room for 1 to 3 bytes only, which makes the output run out in the
        // middle of a CR LF or a doubled dot; the others get up to 200.
        std::uniform_int_distribution<std::size_t> coupe(0, 9), place(1, n % 3 == 0 ? 3 : 200);
        Transparence t;
        std::string sortie;
        std::size_t pos = 0;
        int sans_progres = 0;
        while (pos < texte.size()) {
            // The product of two draws gives pieces of 0 to 81 bytes. A piece of 0 skips the inner
            // loop and the next round draws again from the same place.
            const std::size_t morceau = std::min(texte.size() - pos, coupe(alea) * coupe(alea));
            std::string_view reste(texte.data() + pos, morceau);
            while (!reste.empty()) {
                std::vector<char> tampon(place(alea));
                const Transparence::Bilan b = t.filtrer(reste, tampon.data(), tampon.size());
                ASSERT_LE(b.ecrits, tampon.size());
                ASSERT_LE(b.lus, reste.size());
                sortie.append(tampon.data(), b.ecrits);
                // Only the bytes reported as read are dropped; the rest of the piece is offered
                // again with new room. Since pos advances by the same amount, the next piece
                // starts exactly where this one ended.
                reste.remove_prefix(b.lus);
                pos += b.lus;
                // Room for two always takes a byte; room for one only gets stuck on a pair.
                sans_progres = b.lus == 0 ? sans_progres + 1 : 0;
                ASSERT_TRUE(b.lus > 0 || tampon.size() < 2);
                // Room is drawn anew each time, so one byte can come up several times running
                // without harm; a hundred rounds without a byte read would mean the filter is
                // stuck, and this ends the loop.
                ASSERT_LT(sans_progres, 100);
            }
        }
        // No closing call is made before this comparison, so a CR at the very end must already
        // have given its full CR LF, and an LF that opens the next piece must add nothing.
        ASSERT_EQ(sortie, attendu) << ::testing::PrintToString(texte);
        EXPECT_EQ(t.en_debut_de_ligne(),
                  texte.empty() || texte.back() == '\n' || texte.back() == '\r');
    }
}

// --- beside GMime's filters ---

// The body as GMime's filters made it: line ends read as LF, quoted-printable when asked, then
// CR LF line ends, then the doubled leading dots.
std::string corps_par_gmime(const std::string& corps, bool qp) {
    std::string lf;
    for (std::size_t i = 0; i < corps.size(); ++i) {
        if (corps[i] == '\r') {
            i += i + 1 < corps.size() && corps[i + 1] == '\n' ? 1 : 0;
            lf += '\n';
        } else {
            lf += corps[i];
        }
    }
    // The filters run in the order they are added. Quoted-printable comes first because the soft
    // breaks it inserts need CR LF too, and the dots come last because they depend on where the
    // encoded lines begin.
    Objet<GMimeStream> source(g_mime_stream_mem_new_with_buffer(lf.data(), lf.size()));
    Objet<GMimeStream> flux(g_mime_stream_filter_new(source.get()));
    auto ajouter = [&](GMimeFilter* filtre) {
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(flux.get()), filtre);
        // The stream holds its own reference to the filter, so the one from its creation is
        // released here.
        g_object_unref(filtre);
    };
    if (qp) {
        ajouter(g_mime_filter_basic_new(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, TRUE));
    }
    // FALSE asks for no added line end, so a body that ends without one stays that way.
    ajouter(g_mime_filter_unix2dos_new(FALSE));
    ajouter(g_mime_filter_smtp_data_new());
    Objet<GMimeStream> sortie(g_mime_stream_mem_new());
    g_mime_stream_write_to_stream(flux.get(), sortie.get());
    GByteArray* octets = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sortie.get()));
    // The array belongs to the stream, so it is copied before the stream goes; the explicit length
    // keeps NUL bytes in the body.
    return std::string(reinterpret_cast<const char*>(octets->data), octets->len);
}

std::vector<std::string> corps_varies() {
    std::mt19937 alea(20261226);
    std::vector<std::string> corps;
    for (int n = 0; n < 600; ++n) {
        corps.push_back(texte_aleatoire(alea, 120));
    }
    std::string prose;
    for (int i = 0; prose.size() < 400000; ++i) {
        prose += (i % 5 == 0    ? ". "
                  : i % 11 == 0 ? "."
                                : "") +
                 std::string("Déjà l'été ; la réunion   est reportée à mardi ") +
                 std::to_string(i) +
                 (i % 7 == 0    ? " \n"
                  : i % 13 == 0 ? "\r\n"
                                : "\n");
    }
    corps.push_back(prose);
    corps.push_back(prose + "\r");
    // A single line of 3000 dots, well over the 998 characters a mail line may hold; once
    // quoted-printable folds it, each folded line starts with a dot to double.
    corps.push_back(std::string(3000, '.') + "\n" + prose.substr(0, 5000));
    std::string crs = prose;
    for (char& c : crs) {
        // A CR LF in the prose becomes two CRs, so it now counts as two line ends.
        c = c == '\n' ? '\r' : c;
    }
    corps.push_back(crs);
    return corps;
}

// The payload is byte for byte the one built when GMime's filters did the transparency, 7bit,
// 8bit and quoted-printable, whatever the pieces it is produced in.
TEST(Transparence, CommeLesFiltresDeGmime) {
    g_mime_init();
    std::mt19937 alea(3);
    int qp = 0;
    for (const std::string& corps : corps_varies()) {
        for (const bool huit_bits : {true, false}) {
            message::Redaction r;
            std::string cause;
            const message::Champs b{"bob@exemple.fr", "Objet", corps};
            ASSERT_TRUE(r.commencer(b, "moi@exemple.fr", {huit_bits, false, 0}, 1700000000, cause))
                << cause;
            while (!r.preparer(std::uniform_int_distribution<std::size_t>(1, 70000)(alea))) {
            }
            std::string donnees;
            smtp::Donnees payload; // as the conversation sends it
            for (;;) {
                std::vector<char> tampon(std::uniform_int_distribution<std::size_t>(8, 9000)(alea));
                const std::size_t k = payload.produire(r, tampon.data(), tampon.size());
                if (k == 0) {
                    break;
                }
                donnees.append(tampon.data(), k);
            }
            ASSERT_EQ(donnees.size(), smtp::Donnees::taille(r));
            const bool en_qp = r.encodage() == message::Encodage::QuotedPrintable;
            qp += en_qp ? 1 : 0;
            const std::size_t corps_debut = donnees.find("\r\n\r\n") + 4;
            ASSERT_EQ(donnees.substr(corps_debut), corps_par_gmime(corps, en_qp) + "\r\n\r\n.\r\n")
                << ::testing::PrintToString(corps.substr(0, 200));
        }
    }
    EXPECT_GT(qp, 600);
}

} // namespace
