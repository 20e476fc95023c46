// The body in quoted-printable: a GMime stream over the body (every line end read as LF), read
// through GMime's encoding filter a piece at a time.
#include "message/quoted_printable.h"

#include <algorithm>
#include <cstring>

namespace message {

void gmime_pret() {
    static const bool pret = (g_mime_init(), true);
    (void)pret;
}

// --- the body as GMime reads it ---

// A read-only GMime stream over the body, every line end (LF, CR LF, lone CR) read as LF. GMime's
// filters leave a lone CR as it is; the user meant a line end.
struct ClientmailFluxCorps {
    GMimeStream parent;
    const char* corps;
    std::size_t taille;
    std::size_t lu;
};
struct ClientmailFluxCorpsClass {
    GMimeStreamClass parent_class;
};
G_DEFINE_TYPE(ClientmailFluxCorps, clientmail_flux_corps, GMIME_TYPE_STREAM)

namespace {

ssize_t flux_corps_lire(GMimeStream* flux, char* tampon, std::size_t place) {
    auto* f = reinterpret_cast<ClientmailFluxCorps*>(flux);
    const char* const s = f->corps;
    std::size_t ecrit = 0;
    while (ecrit < place && f->lu < f->taille) {
        std::size_t k = std::min(place - ecrit, f->taille - f->lu);
        const void* cr = std::memchr(s + f->lu, '\r', k);
        if (cr != nullptr) {
            k = static_cast<std::size_t>(static_cast<const char*>(cr) - (s + f->lu));
        }
        std::memcpy(tampon + ecrit, s + f->lu, k);
        ecrit += k;
        f->lu += k;
        if (cr != nullptr) {
            // Of CR LF the LF is read; a lone CR reads as one (the CR was within the room left).
            if (f->lu + 1 == f->taille || s[f->lu + 1] != '\n') {
                tampon[ecrit++] = '\n';
            }
            ++f->lu;
        }
    }
    return static_cast<ssize_t>(ecrit);
}

gboolean flux_corps_fini(GMimeStream* flux) {
    const auto* f = reinterpret_cast<ClientmailFluxCorps*>(flux);
    return f->lu >= f->taille;
}

} // namespace

static void clientmail_flux_corps_class_init(ClientmailFluxCorpsClass* classe) {
    GMimeStreamClass* flux = GMIME_STREAM_CLASS(classe);
    flux->read = flux_corps_lire;
    flux->eos = flux_corps_fini;
}

static void clientmail_flux_corps_init(ClientmailFluxCorps*) {}

Objet<GMimeStream> flux_qp(std::string_view corps) {
    gmime_pret();
    Objet<GMimeStream> source(
        static_cast<GMimeStream*>(g_object_new(clientmail_flux_corps_get_type(), nullptr)));
    g_mime_stream_construct(source.get(), 0, -1);
    auto* f = reinterpret_cast<ClientmailFluxCorps*>(source.get());
    f->corps = corps.data();
    f->taille = corps.size();
    Objet<GMimeStream> flux(g_mime_stream_filter_new(source.get()));
    auto ajouter = [&](GMimeFilter* filtre) {
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(flux.get()), filtre);
        g_object_unref(filtre);
    };
    ajouter(g_mime_filter_basic_new(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, TRUE));
    return flux;
}

std::size_t lire_flux(GMimeStream* flux, char* destination, std::size_t place) {
    std::size_t n = 0;
    while (n < place) {
        const ssize_t k = g_mime_stream_read(flux, destination + n, place - n);
        if (k > 0) {
            n += static_cast<std::size_t>(k);
        } else if (k < 0 || g_mime_stream_eos(flux)) {
            break; // the filters may give nothing for a piece: only the end stops the reading
        }
    }
    return n;
}

bool encoder_qp(GMimeStream* flux, std::vector<char>& tampon, FinsDeLigne& fins,
                std::string& sortie) {
    const std::size_t k = lire_flux(flux, tampon.data(), tampon.size());
    fins.ajouter(std::string_view(tampon.data(), k), sortie);
    return k == tampon.size();
}

void ajouter_quoted_printable(std::string_view texte, std::string& sortie) {
    FinsDeLigne fins;
    Objet<GMimeStream> flux = flux_qp(texte);
    std::vector<char> tampon(kMorceau);
    while (encoder_qp(flux.get(), tampon, fins, sortie)) {
    }
    sortie += "\r\n";
}

std::uint64_t taille_quoted_printable(std::string_view texte) {
    CompteQp compte;
    compte.ajouter(texte);
    return compte.total() + 2;
}

} // namespace message
