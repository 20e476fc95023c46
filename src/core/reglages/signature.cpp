// The signature file (UTF-8, mode 0600, written atomically) and the signature's block in a body.
#include "reglages/signature.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <memory>

namespace reglages {

namespace {

// Keeps the user's signature as normalised text and places it under a message body. Reading and
// writing both pass through the same normalisation, so the block builder always adds the separator
// itself, to text cleaned the same way. The separator, two hyphens and a space, is also what tells
// that a body is already signed.
constexpr std::string_view kSeparateur = "-- ";

struct Libere {
    void operator()(gchar* p) const { g_free(p); }
};
using Texte = std::unique_ptr<gchar, Libere>;

} // namespace

std::string chemin_signature() {
    Texte chemin(g_build_filename(g_get_user_config_dir(), "clientmail", "signature.txt", nullptr));
    return chemin.get();
}

// Line endings are unified first because the later steps look only for '\n'. For example "\r\n
// \r\nJean \r\n" becomes "\n  \nJean \n", loses its tail, then its two blank lines, and gives
// "Jean". Text made only of blanks gives "".
std::string normaliser_signature(std::string_view texte) {
    std::string s;
    s.reserve(texte.size());
    for (std::size_t i = 0; i < texte.size(); ++i) {
        if (texte[i] == '\r') {
            s += '\n';
            if (i + 1 < texte.size() && texte[i + 1] == '\n')
                ++i;
        } else {
            s += texte[i];
        }
    }
    // The separator the person typed or pasted above it: the body puts its own.
    for (const std::string_view ligne : {std::string_view("-- \n"), std::string_view("--\n")})
        if (s.compare(0, ligne.size(), ligne) == 0) {
            s.erase(0, ligne.size());
            break;
        }
    const std::size_t fin = s.find_last_not_of(" \t\n");
    s.erase(fin == std::string::npos ? 0 : fin + 1);
    // Blank lines above it are not part of it either.
    std::size_t debut = 0;
    while (debut < s.size()) {
        const std::size_t saut = s.find('\n', debut);
        // A line is blank when its first character other than a space or tab is its own '\n'. The
        // cut falls on line starts, so the first real line keeps its indentation.
        if (saut == std::string::npos || s.find_first_not_of(" \t", debut) < saut)
            break;
        debut = saut + 1;
    }
    return s.substr(debut);
}

// A missing file is a success with an empty signature; on any failure `signature` stays empty and
// `raison` says why.
bool lire_signature(const std::string& chemin, std::string& signature, std::string& raison) {
    signature.clear();
    GStatBuf st;
    if (g_stat(chemin.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        raison = g_strerror(errno);
        return false;
    }
    // Checked before the read, so that a folder, a pipe or a huge file is never loaded.
    if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kTailleMaxSignature) {
        raison = "ce n'est pas un fichier de signature (plus de 64 Kio, ou pas un fichier).";
        return false;
    }
    gchar* octets = nullptr;
    gsize taille = 0;
    GError* e = nullptr;
    if (!g_file_get_contents(chemin.c_str(), &octets, &taille, &e)) {
        raison = e->message;
        g_error_free(e);
        return false;
    }
    // Takes ownership here so that the UTF-8 refusal below frees the buffer too; a failed read
    // leaves nothing to free.
    Texte garde(octets);
    if (!g_utf8_validate(octets, static_cast<gssize>(taille), nullptr)) {
        raison = "le fichier n'est pas un texte UTF-8.";
        return false;
    }
    signature = normaliser_signature(std::string_view(octets, taille));
    return true;
}

bool ecrire_signature(const std::string& chemin, std::string_view signature, std::string& raison) {
    if (!g_utf8_validate(signature.data(), static_cast<gssize>(signature.size()), nullptr)) {
        raison = "la signature n'est pas un texte UTF-8.";
        return false;
    }
    std::string texte = normaliser_signature(signature);
    // Measured after normalising: trimmed blanks and a pasted separator do not count towards the
    // limit.
    if (texte.size() > kTailleMaxSignature) {
        raison = "la signature dépasse 64 Kio.";
        return false;
    }
    // An empty signature is written as an empty file, which reads back as no signature. The
    // newline added to any other is trimmed again on reading.
    if (!texte.empty())
        texte += '\n';
    Texte dossier(g_path_get_dirname(chemin.c_str()));
    if (g_mkdir_with_parents(dossier.get(), 0700) != 0) {
        raison = g_strerror(errno);
        return false;
    }
    GError* e = nullptr;
    // Written beside it, synced and renamed over it: the old signature or the new one, whole.
    if (!g_file_set_contents_full(
            chemin.c_str(), texte.data(), static_cast<gssize>(texte.size()),
            GFileSetContentsFlags(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE),
            0600, &e)) {
        raison = e->message;
        g_error_free(e);
        return false;
    }
    return true;
}

std::string bloc_signature(const std::string& signature) {
    if (signature.empty())
        return {};
    return "\n" + std::string(kSeparateur) + "\n" + signature;
}

// True when one whole line equals the separator, a final '\r' aside; "--" without its space or ">
// -- " does not count.
bool a_une_signature(std::string_view corps) {
    for (std::size_t debut = 0; debut <= corps.size();) {
        const std::size_t saut = corps.find('\n', debut);
        const std::size_t fin = saut == std::string_view::npos ? corps.size() : saut;
        std::string_view ligne = corps.substr(debut, fin - debut);
        if (!ligne.empty() && ligne.back() == '\r')
            ligne.remove_suffix(1);
        if (ligne == kSeparateur)
            return true;
        if (saut == std::string_view::npos)
            break;
        debut = saut + 1;
    }
    return false;
}

// "Bonjour" and "Bonjour\n" both give "Bonjour\n\n-- \nJean". A second call changes nothing, since
// the separator is then found.
std::string avec_signature(std::string corps, const std::string& signature) {
    if (signature.empty() || a_une_signature(corps))
        return corps;
    if (!corps.empty() && corps.back() != '\n')
        corps += '\n';
    return corps + bloc_signature(signature);
}

} // namespace reglages
