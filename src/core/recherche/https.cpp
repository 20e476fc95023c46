// The program's HTTPS client over libsoup 3: sessions that verify certificates, requests,
// redirections that stay on HTTPS.
#include "recherche/https.h"

namespace recherche {

namespace {

// Builds the sessions and GET messages that a caller sends itself, and turns a redirect reply into
// the address of its next request. requete() and suivre_redirection() put their address through
// the same est_https() test, so a hop is checked before a message is made for it. The settings
// behind reglages_essais() are shared by the whole process: essais() replaces them,
// nouvelle_session() reads the authority file and requete() the port. A change therefore reaches
// the sessions and messages built after it, not those already built.
struct Essais {
    guint16 port = 0;
    std::string fichier_ca;
};

Essais& reglages_essais() {
    static Essais e;
    return e;
}

bool est_https(GUri* uri) {
    const char* schema = g_uri_get_scheme(uri);
    return schema != nullptr && g_ascii_strcasecmp(schema, "https") == 0 &&
           g_uri_get_host(uri) != nullptr && *g_uri_get_host(uri) != '\0';
}

struct LibereUri {
    void operator()(GUri* u) const { g_uri_unref(u); }
};
using Uri = std::unique_ptr<GUri, LibereUri>;

} // namespace

Objet<SoupSession> nouvelle_session() {
    Objet<SoupSession> session(soup_session_new_with_options("user-agent", "clientmail", nullptr));
    const Essais& e = reglages_essais();
    if (!e.fichier_ca.empty()) {
        GError* brute = nullptr;
        Objet<GTlsDatabase> base(g_tls_file_database_new(e.fichier_ca.c_str(), &brute));
        Erreur erreur(brute);
        // An unreadable test authority trusts nothing rather than the whole system.
        if (!base) {
            base.reset(g_tls_file_database_new("/dev/null", nullptr));
        }
        soup_session_set_tls_database(session.get(), base.get());
    }
    return session;
}

Objet<SoupMessage> requete(const std::string& url, std::string& erreur) {
    Uri uri(g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr));
    if (!uri || !est_https(uri.get())) {
        erreur = "l'adresse «\u00a0" + url + "\u00a0» n'est pas une adresse https://";
        return nullptr;
    }
    const Essais& e = reglages_essais();
    if (e.port != 0) {
        // The host is kept while the port is replaced: with a port of 8443, an address on port 443
        // goes to 8443 with the same path and query. User information and fragment are dropped.
        uri.reset(g_uri_build(g_uri_get_flags(uri.get()), "https", nullptr,
                              g_uri_get_host(uri.get()), e.port, g_uri_get_path(uri.get()),
                              g_uri_get_query(uri.get()), nullptr));
    }
    Objet<SoupMessage> message(soup_message_new_from_uri("GET", uri.get()));
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    return message;
}

std::string suivre_redirection(SoupMessage* message, std::string& erreur) {
    const char* lieu =
        soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
    if (lieu == nullptr) {
        erreur = "redirection sans adresse";
        return {};
    }
    // Location may be relative: "/a.xml" is resolved against the address of this message and keeps
    // its scheme and host, then passes the same test as an absolute one.
    Uri suite(g_uri_parse_relative(soup_message_get_uri(message), lieu,
                                   static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr));
    if (!suite || !est_https(suite.get())) {
        erreur = "redirection vers une adresse qui n'est pas https:// (refusée)";
        return {};
    }
    // The test port is applied again by requete(): give the address as the server named it.
    Chaine texte(g_uri_to_string(suite.get()));
    return texte.get();
}

void essais(guint16 port, const std::string& fichier_ca) {
    reglages_essais() = Essais{port, fichier_ca};
}

} // namespace recherche
