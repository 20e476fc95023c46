// The relay dialog's side of relais.conf: its values read for the fields, checked as the send's
// reading checks them, and written back atomically with the file's comments and other keys kept
// (a copy of an unreadable file kept first).
#include "reglages/edition_relais.h"
#include "reglages/lecture_relais.h"
#include "outils/glib_ptr.h"
#include "outils/texte.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace reglages {

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a field is added. Aucun gives an empty name.
const char* nom_du_champ(ChampRelais champ) {
    switch (champ) {
    case ChampRelais::Expediteur:
        return "Votre adresse e-mail";
    case ChampRelais::Hote:
        return "Serveur";
    case ChampRelais::Port:
        return "Port";
    case ChampRelais::Securite:
        return "Sécurité";
    case ChampRelais::Utilisateur:
        return "Identifiant";
    case ChampRelais::Aucun:
        break;
    }
    return "";
}

// Opportuniste has no word of its own and would come out as "aucune". verifier_valeurs refuses it
// before enregistrer_relais writes anything, so that spelling never stands for it in the file.
const char* mot_de_securite(Securite s) {
    switch (s) {
    case Securite::StartTls:
        return "starttls";
    case Securite::Tls:
        return "tls";
    case Securite::Aucune:
    case Securite::Opportuniste:
        break;
    }
    return "aucune";
}

// Fills the dialog's values with what held of the file: its own spelling for the texts.
ValeursRelais valeurs_lues(const ReglagesLus& r, const Lues& lues) {
    ValeursRelais v;
    // Gives the trimmed text as the file spells it, or an empty one for a key that is absent or
    // that the reading dropped from `lues`.
    auto texte = [&lues](const char* cle) {
        const auto lue = lues.find(cle);
        return lue == lues.end() ? std::string() : lue->second.valeur;
    };
    // `r` holds a value only if its check passed, while `lues` keeps the text of a refused one
    // too. Testing `r` first leaves a faulty host or login empty in the dialog.
    v.expediteur = r.expediteur ? texte("expediteur") : "";
    v.hote = r.hote ? texte("hote") : "";
    v.port = r.port ? std::to_string(*r.port) : "";
    v.securite = r.securite;
    v.utilisateur = r.utilisateur ? texte("utilisateur") : "";
    // The provider is shown only with authentification = oauth2. A provider key without it
    // therefore reads as a password account, and saving these values removes the key.
    if (r.authentification == Authentification::OAuth2) {
        v.oauth2_fournisseur = r.oauth2_fournisseur;
    }
    // From here on the optional values are always set, if only to an empty text. Saved back as
    // they are, an empty one removes its key; a caller who wants the file's key kept must reset
    // the optional.
    v.ca = r.ca ? texte("ca") : "";
    v.oauth2_client_id = r.oauth2_client_id;
    v.oauth2_client_secret = r.oauth2_client_secret;
    // These five are taken from `lues` without a test on `r`, so they show the file's spelling
    // even where a check refused it.
    v.imap_hote = texte("imap_hote");
    v.imap_port = texte("imap_port");
    v.imap_securite = texte("imap_securite");
    v.imap_utilisateur = texte("imap_utilisateur");
    v.copie_envoyes = texte("copie_envoyes");
    return v;
}

// Always returns false, so that a check can return its result directly. It adds the field's name
// and the full stop, hence reasons are passed without one: Port with "raison" gives "Port :
// raison."
bool refuser(ChampRelais champ, const std::string& raison, ChampRelais& fautif,
             std::string& texte) {
    fautif = champ;
    texte = std::string(nom_du_champ(champ)) + " : " + raison + ".";
    return false;
}

// The keys of the dialog's "Avancé", by their names in the file.
std::array<std::pair<const char*, const std::optional<std::string>*>, 8>
cles_avancees(const ValeursRelais& v) {
    // The pointers lead into `v`, so the array must not outlive it. None is null: an unset value
    // is an empty optional behind a valid pointer.
    return {{{"ca", &v.ca},
             {"oauth2_client_id", &v.oauth2_client_id},
             {"oauth2_client_secret", &v.oauth2_client_secret},
             {"imap_hote", &v.imap_hote},
             {"imap_port", &v.imap_port},
             {"imap_securite", &v.imap_securite},
             {"imap_utilisateur", &v.imap_utilisateur},
             {"copie_envoyes", &v.copie_envoyes}}};
}

// The text of the new file: the old one's, comments and other keys kept, with the dialog's
// values in place of its own.
std::string texte_du_fichier(GKeyFile* cles, const ValeursRelais& v) {
    // A blank value means no key. The null error argument lets the removal of a key that is not
    // there pass silently, which is the usual case for a field left empty.
    auto poser = [cles](const char* cle, const std::string& valeur) {
        const std::string propre = outils::sans_blancs(valeur);
        if (propre.empty()) {
            g_key_file_remove_key(cles, "relais", cle, nullptr);
        } else {
            g_key_file_set_string(cles, "relais", cle, propre.c_str());
        }
    };
    // The sender's address is not among these keys: it goes to usr.txt, and enregistrer_relais
    // deals with an old `expediteur` before calling this.
    poser("hote", v.hote);
    poser("port", v.port);
    poser("securite", v.securite ? mot_de_securite(*v.securite) : "");
    poser("utilisateur", v.utilisateur);
    // Both keys follow the provider: a named one writes authentification = oauth2 beside it, and
    // an empty one removes the two together, which returns the account to the password.
    poser("authentification", v.oauth2_fournisseur.empty() ? "" : "oauth2");
    poser("oauth2_fournisseur", v.oauth2_fournisseur);
    for (const auto& [cle, valeur] : cles_avancees(v)) {
        // An unset optional leaves the file's key alone, while a set but blank one reaches `poser`
        // and removes it.
        if (*valeur) {
            poser(cle, **valeur);
        }
    }
    gsize taille = 0;
    Chaine texte(g_key_file_to_data(cles, &taille, nullptr));
    return std::string(texte.get(), taille);
}

// CONSISTENT puts a complete new file in place of the old one, so a failed write leaves the old
// text whole; DURABLE has it reach the disk first. The mode keeps the file to its owner, as it can
// hold oauth2_client_secret.
bool ecrire_fichier(const std::string& chemin, const std::string& texte, std::string& erreur) {
    GError* e = nullptr;
    if (g_file_set_contents_full(chemin.c_str(), texte.data(), static_cast<gssize>(texte.size()),
                                 static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                    G_FILE_SET_CONTENTS_DURABLE),
                                 0600, &e)) {
        return true;
    }
    const Erreur garde(e);
    erreur = garde->message;
    return false;
}

// A copy of a file that cannot be read, before it is replaced: relais.conf.bak. Nothing to
// copy when it is not a regular file.
bool garder_copie(const std::string& chemin, std::string& erreur) {
    struct stat etat {};
    // Tested before opening, since g_file_get_contents would wait on a named pipe. An absent file
    // also counts as success: there is nothing to keep.
    if (stat(chemin.c_str(), &etat) != 0 || !S_ISREG(etat.st_mode)) {
        return true;
    }
    gchar* octets = nullptr;
    gsize taille = 0;
    GError* e = nullptr;
    if (!g_file_get_contents(chemin.c_str(), &octets, &taille, &e)) {
        const Erreur garde(e);
        erreur = garde->message;
        return false;
    }
    const Chaine garde_octets(octets);
    // The bytes are copied as they are, even if they are not UTF-8 or exceed the size the settings
    // reading accepts. An earlier .bak is replaced.
    return ecrire_fichier(chemin + ".bak", std::string(octets, taille), erreur);
}

} // namespace

Securite securite_effective(const ValeursRelais& valeurs) {
    if (valeurs.securite) {
        return *valeurs.securite;
    }
    // An empty host stands for the build-time relay, so that relay decides the default security.
    // verifier_valeurs makes the same substitution.
    const std::string hote = outils::sans_blancs(valeurs.hote);
    return relais_local(hote.empty() ? std::string(CLIENTMAIL_DEFAULT_RELAY_HOST) : hote)
               ? Securite::Opportuniste
               : Securite::StartTls;
}

std::string resume(const ValeursRelais& v, const std::string& compte) {
    std::string texte = v.hote;
    const Securite s = securite_effective(v);
    // The port is told only when it differs from the usual one of the effective security: if
    // port_de gives 465, "465" adds nothing and "2465" adds ", port 2465".
    if (!v.port.empty() && v.port != std::to_string(port_de(s))) {
        texte += ", port " + v.port;
    }
    texte += s == Securite::StartTls ? ", STARTTLS"
             : s == Securite::Tls    ? ", TLS"
             : s == Securite::Aucune ? ", sans chiffrement"
                                     : ", STARTTLS s'il est proposé";
    if (!v.oauth2_fournisseur.empty()) {
        texte += ", compte " + compte;
    }
    return texte;
}

LectureRelais lire_relais(const std::string& chemin, const std::string& chemin_usr) {
    LectureRelais lecture;
    ReglagesLus r;
    Lues lues;
    lecture.existe = lire_reglages(chemin, r, lues, lecture.erreur);
    lecture.valeurs = valeurs_lues(r, lues);
    lecture.oauth2_client_id = r.oauth2_client_id;
    // Must come before usr.txt's address replaces the value below: enregistrer_relais and
    // retirer_copie_expediteur need to know what relais.conf itself says.
    lecture.expediteur_du_fichier = lecture.valeurs.expediteur;
    const std::string adresse = adresse_enregistree(chemin_usr);
    if (!adresse.empty()) {
        lecture.valeurs.expediteur = adresse;
    }
    // This rule joins three keys, so it can't be checked value by value, and it is told only when
    // no earlier fault was found. The error it sets also makes enregistrer_relais treat the file
    // as unreadable: copied to .bak, then written anew.
    if (lecture.erreur.empty() && r.securite == Securite::Aucune && r.utilisateur &&
        !relais_local(r.hote.value_or(CLIENTMAIL_DEFAULT_RELAY_HOST))) {
        lecture.erreur =
            lieu(chemin, r.ligne_securite) +
            "«\u00a0securite = aucune\u00a0» avec un utilisateur enverrait le mot de passe en "
            "clair au serveur d'envoi " +
            citer(r.hote.value_or(CLIENTMAIL_DEFAULT_RELAY_HOST)) +
            " ; choisissez starttls ou tls.";
    }
    return lecture;
}

// Stops at the first fault, in the order below. It judges trimmed copies, as `poser` trims before
// writing, and lets an empty address, host or port through because that only means a key not set.
// On success `champ` is Aucun and `raison` is left as it was.
bool verifier_valeurs(const ValeursRelais& v, ChampRelais& champ, std::string& raison) {
    champ = ChampRelais::Aucun;
    std::string erreur;
    const std::string expediteur = outils::sans_blancs(v.expediteur);
    const std::string hote = outils::sans_blancs(v.hote);
    const std::string port = outils::sans_blancs(v.port);
    const std::string utilisateur = outils::sans_blancs(v.utilisateur);
    std::string forme;
    guint16 numero = 0;
    if (!expediteur.empty() && !boite_valide(expediteur, erreur)) {
        return refuser(ChampRelais::Expediteur, erreur, champ, raison);
    }
    if (!hote.empty() && !analyser_hote_conf(hote, forme, erreur)) {
        return refuser(ChampRelais::Hote, erreur, champ, raison);
    }
    if (!port.empty() && !analyser_port(port, numero, erreur)) {
        return refuser(ChampRelais::Port, erreur, champ, raison);
    }
    // Opportuniste is only what securite_effective derives when nothing was chosen; as a choice it
    // has no spelling in the file.
    if (v.securite == Securite::Opportuniste) {
        return refuser(ChampRelais::Securite, "choisissez STARTTLS, TLS ou Aucune", champ, raison);
    }
    if (!utilisateur_valide(utilisateur, erreur)) {
        return refuser(ChampRelais::Utilisateur, erreur, champ, raison);
    }
    if (!v.oauth2_fournisseur.empty() && utilisateur.empty()) {
        return refuser(ChampRelais::Utilisateur,
                       "indiquez l'adresse du compte qui se connecte avec OAuth 2.0", champ,
                       raison);
    }
    const std::string relais = hote.empty() ? std::string(CLIENTMAIL_DEFAULT_RELAY_HOST) : hote;
    // A login without encryption is accepted for a local relay only. "Aucune" with a login is
    // refused for smtp.example.org, and passes for that host once the login is empty.
    if (v.securite == Securite::Aucune && !utilisateur.empty() && !relais_local(relais)) {
        return refuser(
            ChampRelais::Securite,
            "«\u00a0Aucune\u00a0» avec un identifiant enverrait le mot de passe en clair au "
            "serveur " +
                citer(relais) + " ; choisissez STARTTLS ou TLS",
            champ, raison);
    }
    return true;
}

bool enregistrer_relais(const std::string& chemin, const ValeursRelais& valeurs,
                        std::string& erreur, const std::string& chemin_usr) {
    ChampRelais champ = ChampRelais::Aucun;
    if (!verifier_valeurs(valeurs, champ, erreur)) {
        return false;
    }
    // The keys the reading checks that only the file's place can tell of (`ca` relative to it).
    for (const auto& [cle, valeur] : cles_avancees(valeurs)) {
        // An unset value and a blank one are both skipped: the first keeps the file's key and the
        // second removes it, so there is nothing to check.
        const std::string propre = outils::sans_blancs(valeur->value_or(""));
        if (!propre.empty() && !verifier_valeur(cle, propre, chemin, erreur)) {
            return false;
        }
    }
    // Read before the new address overwrites it: the old one is needed further down to recognise a
    // copy in relais.conf.
    const std::string ancienne = adresse_enregistree(chemin_usr);
    const std::string adresse = outils::sans_blancs(valeurs.expediteur);
    // A blank address leaves usr.txt as it is, and an unchanged one is not rewritten. A failure
    // here returns before relais.conf or its folder is touched.
    if (!adresse.empty() && adresse != ancienne) {
        std::string raison;
        if (!enregistrer_adresse(adresse, raison, chemin_usr)) {
            erreur = "Votre adresse n'a pas pu être enregistrée dans " + citer(chemin_usr) + " : " +
                     raison + ".";
            return false;
        }
    }
    // Stays empty when no file exists; the first value set then creates the [relais] group.
    Cles cles(g_key_file_new());
    const LectureRelais lecture = lire_relais(chemin, chemin_usr);
    std::string raison;
    if (lecture.existe && lecture.erreur.empty()) {
        // Read again as it stands, comments and all, to change only the dialog's keys.
        std::string texte;
        lire_fichier(chemin, texte, raison);
        // The flags are those of the settings reading. Without KEEP_COMMENTS the comments would be
        // lost when the keys are turned back into text.
        g_key_file_load_from_data(
            cles.get(), texte.data(), texte.size(),
            static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
            nullptr);
    } else if (lecture.existe) {
        // The copy comes before any writing, and its failure ends the save, so the only text of a
        // faulty file is never replaced without a trace.
        if (!garder_copie(chemin, raison)) {
            erreur = "Le fichier de réglages " + citer(chemin) +
                     " ne peut pas être lu, et sa copie n'a pas pu être gardée : " + raison + ".";
            return false;
        }
        ReglagesLus r;
        Lues lues;
        std::string ignoree;
        lire_reglages(chemin, r, lues, ignoree);
        // `cles` starts empty in this branch, so the old `ca` is carried over by hand once its
        // check has passed. It is set before texte_du_fichier runs, so a `ca` given by the dialog
        // still replaces or removes it.
        if (r.ca) {
            g_key_file_set_string(cles.get(), "relais", "ca", lues.at("ca").valeur.c_str());
        }
    }
    Chaine dossier(g_path_get_dirname(chemin.c_str()));
    // Succeeds when the folder already exists; the mode applies only to folders made here.
    if (g_mkdir_with_parents(dossier.get(), 0700) != 0) {
        erreur = "Le dossier " + citer(dossier.get()) +
                 " ne peut pas être créé : " + g_strerror(errno) + ".";
        return false;
    }
    const std::string cle = outils::sans_blancs(lecture.expediteur_du_fichier);
    // With usr.txt going from A to B, an `expediteur` of A or B is removed, and one of C stays as
    // the person's own sender. Left in place, A would go on winning over the new address at send
    // time.
    if (!cle.empty() && (cle == adresse || cle == ancienne)) {
        g_key_file_remove_key(cles.get(), "relais", "expediteur", nullptr);
    }
    if (!ecrire_fichier(chemin, texte_du_fichier(cles.get(), valeurs), raison)) {
        erreur =
            "Le fichier de réglages " + citer(chemin) + " n'a pas pu être écrit : " + raison + ".";
        return false;
    }
    return true;
}

bool retirer_copie_expediteur(const std::string& chemin, const std::string& ancienne,
                              std::string& erreur) {
    // Only expediteur_du_fichier, the error and the presence of the file are used, so the address
    // that usr.txt now holds doesn't matter here.
    const LectureRelais lecture = lire_relais(chemin);
    const std::string cle = outils::sans_blancs(lecture.expediteur_du_fichier);
    // True here means nothing to do. A file with a fault is left as it stands, without a .bak,
    // unlike in enregistrer_relais.
    if (!lecture.existe || !lecture.erreur.empty() || cle.empty() ||
        cle != outils::sans_blancs(ancienne)) {
        return true;
    }
    std::string texte;
    std::string raison;
    Cles cles(g_key_file_new());
    // The file is opened a second time and may have changed since lire_relais, so both the reading
    // and the parsing are tested again.
    if (lire_fichier(chemin, texte, raison) != Ouverture::Ouvert ||
        !g_key_file_load_from_data(
            cles.get(), texte.data(), texte.size(),
            static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
            nullptr)) {
        return true; // nothing that reads as a copy any more
    }
    // The keys are written back directly, not through texte_du_fichier, so no other value is
    // trimmed, removed or replaced.
    g_key_file_remove_key(cles.get(), "relais", "expediteur", nullptr);
    gsize taille = 0;
    Chaine nouveau(g_key_file_to_data(cles.get(), &taille, nullptr));
    if (!ecrire_fichier(chemin, std::string(nouveau.get(), taille), raison)) {
        erreur =
            "Le fichier de réglages " + citer(chemin) + " n'a pas pu être écrit : " + raison + ".";
        return false;
    }
    return true;
}

} // namespace reglages
