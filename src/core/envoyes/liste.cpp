// The record read back with GMime, and the states of the copies in a key file.
#include "envoyes/liste.h"
#include "envoyes/reglages_copie.h"
#include "outils/affichage.h"
#include "outils/glib_ptr.h"

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace envoyes {

namespace {

struct LibereCles {
    void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using Cles = std::unique_ptr<GKeyFile, LibereCles>;

constexpr std::size_t longueur_max_champ = 200;

const char* nom_etat(EtatCopie e) {
    switch (e) {
    case EtatCopie::Fournisseur:
        return "fournisseur";
    case EtatCopie::EnCours:
        return "en-cours";
    case EtatCopie::Faite:
        return "faite";
    case EtatCopie::Echec:
        return "echec";
    case EtatCopie::Aucune:
        break;
    }
    return "aucune";
}

EtatCopie etat_de(const std::string& nom) {
    for (EtatCopie e :
         {EtatCopie::Fournisseur, EtatCopie::EnCours, EtatCopie::Faite, EtatCopie::Echec}) {
        if (nom == nom_etat(e)) {
            return e;
        }
    }
    return EtatCopie::Aucune;
}

Cles charger(const std::string& fichier) {
    Cles cles(g_key_file_new());
    g_key_file_load_from_file(cles.get(), fichier.c_str(), G_KEY_FILE_NONE, nullptr);
    return cles;
}

Objet<GMimeMessage> analyser(const std::string& chemin) {
    static const bool pret = (g_mime_init(), true); // GMime's defaults, once
    (void)pret;
    GError* e = nullptr;
    Objet<GMimeStream> flux(g_mime_stream_fs_open(chemin.c_str(), O_RDONLY, 0, &e));
    const Erreur erreur(e);
    if (!flux) {
        return nullptr;
    }
    Objet<GMimeParser> analyseur(g_mime_parser_new_with_stream(flux.get()));
    return Objet<GMimeMessage>(g_mime_parser_construct_message(analyseur.get(), nullptr));
}

std::string affichable(const char* texte) {
    return outils::texte_affichable(texte != nullptr ? texte : "", longueur_max_champ);
}

std::string destinataires(GMimeMessage* m) {
    InternetAddressList* liste = g_mime_message_get_to(m);
    const Chaine texte(liste != nullptr ? internet_address_list_to_string(liste, nullptr, FALSE)
                                        : nullptr);
    return affichable(texte.get());
}

// One message of the record, with its copy's state.
bool lire_un(const char* chemin, GKeyFile* etats, Envoye& e) {
    const Objet<GMimeMessage> m = analyser(chemin);
    if (!m) {
        return false;
    }
    e.chemin = chemin;
    struct stat st {};
    if (::stat(chemin, &st) == 0) {
        e.ecrit_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    GDateTime* date = g_mime_message_get_date(m.get());
    e.date = date != nullptr ? g_date_time_to_unix(date) : 0;
    e.destinataire = destinataires(m.get());
    e.objet = affichable(g_mime_message_get_subject(m.get()));
    const char* id = g_mime_message_get_message_id(m.get());
    e.message_id = id != nullptr ? std::string("<") + id + ">" : std::string();
    if (!e.message_id.empty()) {
        const Chaine etat(g_key_file_get_string(etats, e.message_id.c_str(), "etat", nullptr));
        const Chaine detail(g_key_file_get_string(etats, e.message_id.c_str(), "detail", nullptr));
        e.etat = etat_de(etat ? etat.get() : "");
        e.detail = affichable(detail.get());
    }
    return true;
}

} // namespace

std::string fichier_etats_par_defaut() {
    const Chaine chemin(
        g_build_filename(g_get_user_state_dir(), "clientmail", "copies-envoyes.ini", nullptr));
    return chemin.get();
}

std::vector<Envoye> lire(const std::string& dossier, const std::string& fichier_etats) {
    std::vector<Envoye> liste;
    const Cles etats = charger(fichier_etats);
    for (const char* sous : {"cur", "new"}) {
        const Chaine d(g_build_filename(dossier.c_str(), sous, nullptr));
        GDir* rep = g_dir_open(d.get(), 0, nullptr);
        if (rep == nullptr) {
            continue;
        }
        while (const char* nom = g_dir_read_name(rep)) {
            const Chaine chemin(g_build_filename(d.get(), nom, nullptr));
            Envoye e;
            if (!lire_un(chemin.get(), etats.get(), e)) {
                continue;
            }
            liste.push_back(std::move(e));
        }
        g_dir_close(rep);
    }
    // Newest first: by Date, then, within a second, by when the record was written.
    std::sort(liste.begin(), liste.end(), [](const Envoye& a, const Envoye& b) {
        return a.date != b.date ? a.date > b.date : a.ecrit_ns > b.ecrit_ns;
    });
    return liste;
}

void noter(const std::string& fichier_etats, const std::string& message_id, EtatCopie etat,
           const std::string& detail) {
    if (message_id.empty()) {
        return;
    }
    const Cles cles = charger(fichier_etats);
    g_key_file_set_string(cles.get(), message_id.c_str(), "etat", nom_etat(etat));
    g_key_file_set_string(cles.get(), message_id.c_str(), "detail", detail.c_str());
    const Chaine dossier(g_path_get_dirname(fichier_etats.c_str()));
    g_mkdir_with_parents(dossier.get(), 0700);
    gsize taille = 0;
    const Chaine texte(g_key_file_to_data(cles.get(), &taille, nullptr));
    g_file_set_contents_full(fichier_etats.c_str(), texte.get(), static_cast<gssize>(taille),
                             G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
}

bool brouillon_de(const std::string& chemin, message::Champs& b) {
    const Objet<GMimeMessage> m = analyser(chemin);
    if (!m) {
        return false;
    }
    InternetAddressList* liste = g_mime_message_get_to(m.get());
    const Chaine a(liste != nullptr ? internet_address_list_to_string(liste, nullptr, FALSE)
                                    : nullptr);
    b.destinataire = a ? a.get() : "";
    const char* objet = g_mime_message_get_subject(m.get());
    b.objet = objet != nullptr ? objet : "";
    GMimeObject* corps = g_mime_message_get_body(m.get());
    if (corps == nullptr || !GMIME_IS_TEXT_PART(corps)) {
        return false;
    }
    const Chaine texte(g_mime_text_part_get_text(GMIME_TEXT_PART(corps)));
    b.corps = texte ? texte.get() : "";
    // The composer holds line feeds; the message had CR LF.
    std::string lf;
    lf.reserve(b.corps.size());
    for (std::size_t i = 0; i < b.corps.size(); ++i) {
        if (!(b.corps[i] == '\r' && i + 1 < b.corps.size() && b.corps[i + 1] == '\n')) {
            lf += b.corps[i];
        }
    }
    // The message adds a line end and an empty line after the text typed.
    for (int i = 0; i < 2 && !lf.empty() && lf.back() == '\n'; ++i) {
        lf.pop_back();
    }
    b.corps = std::move(lf);
    return true;
}

bool lire_message(const std::string& chemin, std::string& octets) {
    gchar* contenu = nullptr;
    gsize taille = 0;
    if (!g_file_get_contents(chemin.c_str(), &contenu, &taille, nullptr)) {
        return false;
    }
    octets.assign(contenu, taille);
    g_free(contenu);
    return true;
}

bool message_id_de(const std::string& chemin, std::string& message_id) {
    const int fd = ::open(chemin.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The header is at the start: its first 64 KiB hold the Message-ID the program wrote.
    std::string entete(std::size_t{64} * 1024, '\0');
    struct stat st {};
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        do {
            n = ::read(fd, &entete[0], entete.size());
        } while (n < 0 && errno == EINTR);
    }
    ::close(fd);
    if (n < 0) {
        return false;
    }
    entete.resize(static_cast<std::size_t>(n));
    message_id = envoyes::message_id(entete);
    return true;
}

} // namespace envoyes
