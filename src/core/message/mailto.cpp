// Reading a mailto: link (RFC 6068) into the composer's one recipient, subject and body.
#include "message/mailto.h"

#include <gmime/gmime.h>

#include <memory>
#include <utility>

namespace message {

namespace {

struct LibereListe {
    void operator()(InternetAddressList* l) const { g_object_unref(l); }
};
struct LibereOctets {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};

const char kPrefixe[] = "mailto:";

// Why a link is refused, each said once.
const char kRefusTaille[] = "le lien dépasse 64 Kio.";
const char kRefusCodage[] = "un code « % » du lien est mal formé.";
const char kRefusUtf8[] = "le lien contient un texte qui n'est pas de l'UTF-8.";
const char kRefusNul[] = "le lien contient un caractère nul.";
const char kRefusInjection[] =
    "le destinataire ou l'objet contient un saut de ligne (un en-tête glissé dans le message).";
const char kRefusControle[] = "le destinataire ou l'objet contient un caractère de contrôle.";
const char kRefusPieceJointe[] =
    "le lien demande de joindre des fichiers de cet ordinateur (« attach »).";
const char kRefusIncompris[] = "ce n'est ni un lien « mailto: » ni une adresse.";

struct Refus {
    const char* raison;
};

bool commence_par(std::string_view texte, std::string_view prefixe) {
    return texte.size() >= prefixe.size() &&
           g_ascii_strncasecmp(texte.data(), prefixe.data(), prefixe.size()) == 0;
}

// Percent-escapes decoded by GLib; the bytes must form UTF-8 without NUL.
std::string decoder(std::string_view code) {
    GError* e = nullptr;
    std::unique_ptr<GBytes, LibereOctets> octets(
        g_uri_unescape_bytes(code.data(), static_cast<gssize>(code.size()), nullptr, &e));
    if (!octets) {
        g_clear_error(&e);
        throw Refus{kRefusCodage};
    }
    gsize taille = 0;
    const auto* donnees = static_cast<const char*>(g_bytes_get_data(octets.get(), &taille));
    std::string texte(donnees ? donnees : "", taille);
    if (texte.find('\0') != std::string::npos)
        throw Refus{kRefusNul};
    if (!g_utf8_validate(texte.data(), static_cast<gssize>(texte.size()), nullptr))
        throw Refus{kRefusUtf8};
    return texte;
}

// A recipient or the subject goes into a header: no line break, no other control character
// (C1 included); a tab only in the subject (an address never holds one).
void verifier_entete(const std::string& texte, bool tab_admis) {
    for (const char* p = texte.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (c == '\r' || c == '\n' || c == 0x2028 || c == 0x2029 || c == 0x85)
            throw Refus{kRefusInjection};
        if (g_unichar_iscntrl(c) && !(tab_admis && c == '\t'))
            throw Refus{kRefusControle};
    }
}

// CR LF, a lone CR and LF all become "\n".
std::string sauts_unix(const std::string& texte) {
    std::string sortie;
    sortie.reserve(texte.size());
    for (std::size_t i = 0; i < texte.size(); ++i) {
        if (texte[i] == '\r') {
            sortie += '\n';
            if (i + 1 < texte.size() && texte[i + 1] == '\n')
                ++i;
        } else {
            sortie += texte[i];
        }
    }
    return sortie;
}

std::size_t caracteres(const std::string& texte) {
    return static_cast<std::size_t>(g_utf8_strlen(texte.c_str(), -1));
}

std::string guillemets(const std::string& texte) {
    return "« " + texte + " »";
}

struct Adresse {
    std::string adresse;
    std::string nom;
};

// The mailboxes of GMime's list `lues`, a group's members in its place. A list written in ASCII
// keeps its domains so ("xn--…"): GMime would show them decoded, which may hide what they are.
void ajouter_boites(InternetAddressList* lues, bool ascii, std::vector<Adresse>& adresses) {
    for (int i = 0; lues && i < internet_address_list_length(lues); ++i) {
        InternetAddress* a = internet_address_list_get_address(lues, i);
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            ajouter_boites(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), ascii,
                           adresses);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            InternetAddressMailbox* boite = INTERNET_ADDRESS_MAILBOX(a);
            const char* nom = internet_address_get_name(a);
            adresses.push_back({ascii ? internet_address_mailbox_get_idn_addr(boite)
                                      : internet_address_mailbox_get_addr(boite),
                                nom ? nom : ""});
        }
    }
}

bool est_ascii(const std::string& texte) {
    for (const char c : texte)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The mailboxes of a list, as GMime reads it (display names, quoted commas, groups); what it
// cannot read at all is kept as written, for the send's check to explain.
void ajouter_adresses(const std::string& liste, std::vector<Adresse>& adresses) {
    static const bool pret = (g_mime_init(), true);
    (void)pret;
    std::unique_ptr<InternetAddressList, LibereListe> lues(
        internet_address_list_parse(nullptr, liste.c_str()));
    const std::size_t avant = adresses.size();
    ajouter_boites(lues.get(), est_ascii(liste), adresses);
    if (adresses.size() > avant)
        return;
    gchar* nu = g_strstrip(g_strdup(liste.c_str()));
    if (*nu)
        adresses.push_back({nu, {}});
    g_free(nu);
}

std::string joindre(const std::vector<Adresse>& adresses, std::size_t depuis) {
    std::string texte;
    for (std::size_t i = depuis; i < adresses.size(); ++i)
        texte += (texte.empty() ? "" : ", ") + adresses[i].adresse;
    return texte;
}

// The first recipient goes in the field, when it fits; every other one, and a display name,
// is said.
void placer_destinataires(const std::vector<Adresse>& adresses, Lien& lien) {
    if (adresses.empty())
        return;
    const Adresse& premier = adresses.front();
    if (caracteres(premier.adresse) > kLongueurMaxChamp) {
        lien.non_repris.push_back("l'adresse " + guillemets(premier.adresse) +
                                  ", plus longue que les 50 caractères du champ");
    } else {
        lien.destinataire = premier.adresse;
        if (!premier.nom.empty())
            lien.non_repris.push_back("le nom " + guillemets(premier.nom) + " du destinataire");
    }
    if (adresses.size() == 2)
        lien.non_repris.push_back("l'autre destinataire " + guillemets(adresses[1].adresse));
    else if (adresses.size() > 2)
        lien.non_repris.push_back("les " + std::to_string(adresses.size() - 1) +
                                  " autres destinataires " + guillemets(joindre(adresses, 1)));
}

// One "name=value" of the query.
struct Champ {
    std::string nom; // lower case
    std::string valeur;
};

std::vector<Champ> champs_requete(std::string_view requete) {
    std::vector<Champ> champs;
    while (!requete.empty()) {
        const std::size_t fin = requete.find('&');
        const std::string_view morceau = requete.substr(0, fin);
        requete = fin == std::string_view::npos ? std::string_view() : requete.substr(fin + 1);
        if (morceau.empty())
            continue;
        const std::size_t egal = morceau.find('=');
        std::string nom = decoder(morceau.substr(0, egal));
        gchar* minuscules = g_ascii_strdown(nom.c_str(), -1);
        nom = minuscules;
        g_free(minuscules);
        std::string valeur =
            egal == std::string_view::npos ? std::string() : decoder(morceau.substr(egal + 1));
        champs.push_back({std::move(nom), std::move(valeur)});
    }
    return champs;
}

// The subject is cut to what the field holds, and the cut said.
std::string objet_tenu(const std::string& objet, std::vector<std::string>& non_repris) {
    if (caracteres(objet) <= kLongueurMaxChamp)
        return objet;
    const char* fin = g_utf8_offset_to_pointer(objet.c_str(), kLongueurMaxChamp);
    const std::string coupe(objet.c_str(), fin);
    non_repris.push_back("la fin de l'objet " + guillemets(std::string(fin)) +
                         " (le champ tient 50 caractères)");
    return coupe;
}

// What the link holds, decoded: the recipients' list and the query's fields.
struct Contenu {
    std::string destinataires;
    std::vector<Champ> champs;
};

Contenu decouper(std::string_view argument) {
    if (!g_utf8_validate(argument.data(), static_cast<gssize>(argument.size()), nullptr))
        throw Refus{kRefusUtf8};
    Contenu c;
    if (commence_par(argument, kPrefixe)) {
        const std::string_view reste = argument.substr(sizeof kPrefixe - 1);
        const std::size_t question = reste.find('?');
        c.destinataires = decoder(reste.substr(0, question));
        if (question != std::string_view::npos)
            c.champs = champs_requete(reste.substr(question + 1));
    } else if (argument.find('@') != std::string_view::npos) {
        c.destinataires = std::string(argument); // a bare address is not percent-encoded
    } else {
        throw Refus{kRefusIncompris};
    }
    return c;
}

// The refusals that concern the whole link, before anything is taken; the recipients of "to"
// join those of the path.
void verifier_contenu(Contenu& c) {
    verifier_entete(c.destinataires, false);
    for (const Champ& champ : c.champs) {
        if (champ.nom == "attach" || champ.nom == "attachment" || champ.nom == "attachement")
            throw Refus{kRefusPieceJointe};
        if (champ.nom == "to" || champ.nom == "subject")
            verifier_entete(champ.valeur, champ.nom == "subject");
        if (champ.nom == "to")
            c.destinataires += (c.destinataires.empty() ? "" : ",") + champ.valeur;
    }
}

// The copies, said with their addresses.
void dire_copies(const std::vector<Champ>& champs, Lien& lien) {
    const char* noms[2] = {"cc", "bcc"};
    const char* dits[2] = {"la copie (cc) à ", "la copie cachée (bcc) à "};
    for (int i = 0; i < 2; ++i) {
        std::vector<Adresse> liste;
        for (const Champ& c : champs)
            if (c.nom == noms[i])
                ajouter_adresses(c.valeur, liste);
        if (!liste.empty())
            lien.non_repris.push_back(dits[i] + guillemets(joindre(liste, 0)));
    }
}

Lien lire(std::string_view argument) {
    Contenu contenu = decouper(argument);
    verifier_contenu(contenu);
    Lien lien;
    std::vector<std::string> autres; // said after the recipients
    for (const Champ& c : contenu.champs) {
        if (c.nom == "to" || c.nom == "cc" || c.nom == "bcc")
            continue;
        if (c.nom == "subject" && !lien.objet)
            lien.objet = objet_tenu(c.valeur, autres);
        else if (c.nom == "body" && !lien.corps)
            lien.corps = sauts_unix(c.valeur);
        else if (c.nom == "subject" || c.nom == "body")
            autres.push_back(
                std::string(c.nom == "subject" ? "un second objet " : "un second texte ") +
                guillemets(c.valeur));
        else
            autres.push_back("l'en-tête " + guillemets(c.nom));
    }
    std::vector<Adresse> adresses;
    if (!contenu.destinataires.empty())
        ajouter_adresses(contenu.destinataires, adresses);
    // As GMime reads them: a domain it decodes must not bring in what the link could not.
    for (const Adresse& a : adresses)
        verifier_entete(a.adresse, false);
    placer_destinataires(adresses, lien);
    dire_copies(contenu.champs, lien);
    lien.non_repris.insert(lien.non_repris.end(), autres.begin(), autres.end());
    return lien;
}

} // namespace

LectureLien lire_lien(std::string_view argument) {
    LectureLien lecture;
    if (argument.size() > kTailleMaxLien) {
        lecture.refus = kRefusTaille;
        return lecture;
    }
    try {
        lecture.lien = lire(argument);
    } catch (const Refus& r) {
        lecture.refus = r.raison;
    }
    return lecture;
}

} // namespace message
