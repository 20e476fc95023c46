// The composer window: its menu, fields and buttons, and the French locale chosen for GTK's
// own texts.
#include "composer.h"

#include <clocale>
#include <string>
#include <string_view>

#include "FastConfig.h"
#include "MessagesEnvoyes.h"
#include "PiecesJointes.h"
#include "ProfilConfig.h"
#include "ServeurEnvoi.h"
#include "Signature.h"
#include "StatusBar.h"
#include "callback.h"
#include "envoi_mail.h"
#include "orthographe.h"
#include "outils/glib_ptr.h"
#include "variable.h"
#include "widgets_communs.h"

namespace {

constexpr gint kLargeurSaisieComposer = 40; // characters shown by the recipient and subject

// The one document of the run; it lives as long as the process.
document_t document_actif;

// The menu takes over the new item's floating reference, so callers use the returned pointer to
// connect a handler and do not unref it.
GtkWidget* AjouterItem(GtkWidget* menu, const char* label) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

void AjouterSeparateur(GtkWidget* menu) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
}

// Returns the drop-down menu rather than its title in the bar, because that is what AjouterItem
// and AjouterSeparateur append to.
GtkWidget* AjouterMenu(GtkWidget* MenuBar, const char* label) {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* titre = gtk_menu_item_new_with_label(label);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(titre), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(MenuBar), titre);
    return menu;
}

// The menus carry their key names in their labels only: no accelerator group is created,
// so F1 to F5 do nothing.
GtkWidget* MenuPrincipal() {
    GtkWidget* MenuBar = gtk_menu_bar_new();

    GtkWidget* fichier = AjouterMenu(MenuBar, "Fichier");
    AjouterItem(fichier, "Envoi\t\t\tF1");
    AjouterItem(fichier, "Reception\t\tF2");
    AjouterItem(fichier, "Envoi/Reception\tF3");
    AjouterSeparateur(fichier);
    GtkWidget* envoyes = AjouterItem(fichier, "Messages envoyés…");
    g_signal_connect(envoyes, "activate", G_CALLBACK(MessagesEnvoyes), nullptr);
    AjouterSeparateur(fichier);
    GtkWidget* quitter = gtk_image_menu_item_new_from_stock(GTK_STOCK_QUIT, nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(fichier), quitter);
    g_signal_connect(quitter, "activate", G_CALLBACK(ConfirmQuitMenu), window);

    GtkWidget* configuration = AjouterMenu(MenuBar, "Configuration");
    GtkWidget* rapide = AjouterItem(configuration, "Configuration rapide\tF4");
    g_signal_connect(rapide, "activate", G_CALLBACK(FastConfig), nullptr);
    AjouterSeparateur(configuration);
    GtkWidget* profil = AjouterItem(configuration, "Definir le profil\t\t\tF5");
    g_signal_connect(profil, "activate", G_CALLBACK(ProfilConfig), nullptr);
    AjouterSeparateur(configuration);
    GtkWidget* serveur = AjouterItem(configuration, "Serveur d'envoi…");
    g_signal_connect(serveur, "activate", G_CALLBACK(ServeurEnvoi), nullptr);
    GtkWidget* signature = AjouterItem(configuration, "Signature…");
    g_signal_connect(signature, "activate", G_CALLBACK(Signature), nullptr);
    return MenuBar;
}

GtkWidget* Legende(const char* markup) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(label), markup);
    return label;
}

GtkWidget* Saisie(const char* texte) {
    // 50 caps the characters the field accepts; the width set below only decides how many are
    // visible, and a longer text scrolls.
    GtkWidget* saisie = gtk_entry_new_with_max_length(50);
    // GTK's default width shows some 18 characters: too few for an ordinary address.
    gtk_entry_set_width_chars(GTK_ENTRY(saisie), kLargeurSaisieComposer);
    gtk_entry_set_text(GTK_ENTRY(saisie), texte);
    return saisie;
}

// A locale name or a LANGUAGE list whose first entry is French ("fr", "fr_CA.UTF-8", "fr:en").
bool EnFrancais(const char* nom) {
    // The third character rules out other codes that begin with the same letters, such as "fro" or
    // "frp". Only the first entry of a list counts: "fr:en" passes, "en:fr" does not. The tests
    // stop at the first mismatch, so a null or one-letter name is never read past its end.
    return nom && nom[0] == 'f' && nom[1] == 'r' &&
           (nom[2] == '\0' || nom[2] == '_' || nom[2] == '.' || nom[2] == '@' || nom[2] == ':');
}

// The character set of LC_CTYPE can hold French text ("é"): translations come in it.
bool CtypeAccentue() {
    const char* jeu = nullptr;
    // True means the character set is UTF-8, which holds any text, so no trial conversion is
    // needed.
    if (g_get_charset(&jeu))
        return true;
    gsize n = 0;
    // g_convert returns null when the target set cannot represent the character: it fails for
    // plain ASCII and succeeds for ISO-8859-1.
    Chaine converti(g_convert("é", -1, jeu, "UTF-8", nullptr, &n, nullptr));
    return converti != nullptr;
}

// Asks for French messages unless they are already asked for; false when the system has no
// French locale.
bool MessagesFrancais() {
    const char* langue = g_getenv("LANGUAGE");
    // An unset or empty LANGUAGE overrides nothing, so it counts as no obstacle to French.
    const bool langue_francaise = !langue || !*langue || EnFrancais(langue);
    const bool messages_francais = EnFrancais(std::setlocale(LC_MESSAGES, nullptr));
    if (messages_francais && langue_francaise)
        return true; // the user already runs in French
    // With LANG=fr_FR.UTF-8 and LANGUAGE=en_US:en the locale is already right, so this search is
    // skipped and only LANGUAGE is replaced.
    if (!messages_francais) {
        bool trouvee = false;
        // Systems spell the locale differently. setlocale returns null for a name that is not
        // installed and leaves the current locale alone, so the next one can be tried.
        for (const char* nom : {"fr_FR.UTF-8", "fr_FR.utf8", "fr_FR", "fr"})
            if (std::setlocale(LC_MESSAGES, nom)) {
                trouvee = true;
                break;
            }
        // Leaves before LANGUAGE is touched, so the user's own choice stands when French is
        // unavailable.
        if (!trouvee)
            return false;
    }
    // gettext reads LANGUAGE before LC_MESSAGES: a session's list ("en_US:en") would win.
    if (!langue_francaise)
        g_setenv("LANGUAGE", "fr", TRUE);
    return true;
}

// The body's initial text is an invitation, not a start of the message: while the body still
// holds it untouched, taking the focus selects it (that text alone), so the first key replaces
// it. The signature put after it at start-up leaves it untouched; any other change (a key, a
// draft put back) ends that for the run, so nothing the person wrote, and never the signature,
// is selected.
constexpr char kCorpsInitial[] = "Veuillez saisir votre sujet !!";
bool corps_initial_intact = true;

// The body is its initial text, alone or followed by the signature's block (line ends, then
// "-- " on a line of its own).
bool CorpsInitialIntact(GtkTextBuffer* buffer) {
    GtkTextIter debut, fin;
    gtk_text_buffer_get_bounds(buffer, &debut, &fin);
    Chaine texte(gtk_text_buffer_get_text(buffer, &debut, &fin, TRUE));
    const std::string_view t(texte.get());
    const std::string_view initial(kCorpsInitial);
    if (t.substr(0, initial.size()) != initial)
        return false;
    const std::string_view reste = t.substr(initial.size());
    const std::size_t separateur = reste.find_first_not_of('\n');
    return reste.empty() || (separateur != std::string_view::npos && separateur > 0 &&
                             reste.substr(separateur, 4) == "-- \n");
}

void SurCorpsModifie(GtkTextBuffer* buffer, gpointer) {
    if (CorpsInitialIntact(buffer))
        return;
    corps_initial_intact = false;
    g_signal_handlers_disconnect_by_func(buffer, reinterpret_cast<gpointer>(SurCorpsModifie),
                                         nullptr);
}

gboolean SurFocusCorps(GtkWidget* vue, GdkEventFocus*, gpointer) {
    if (corps_initial_intact) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(vue));
        GtkTextIter debut, fin;
        gtk_text_buffer_get_start_iter(buffer, &debut);
        gtk_text_buffer_get_iter_at_offset(buffer, &fin,
                                           static_cast<gint>(g_utf8_strlen(kCorpsInitial, -1)));
        // The cursor at the end of the initial text, as an entry that selects its text on
        // focus has it.
        gtk_text_buffer_select_range(buffer, &fin, &debut);
    }
    return FALSE;
}

// The recipient field keeps 50 characters: a longer address pasted or typed there is cut, and
// what is left may look valid. It is told at once and "Envoyer" refuses it until the person
// edits the address (a deletion in the field).
bool destinataire_coupe = false;

std::string TexteCoupe(GtkEntry* saisie) {
    return "Adresse du destinataire coupée à " + std::to_string(gtk_entry_get_max_length(saisie)) +
           " caractères : corrigez-la avant d'envoyer.";
}

void SurInsertionDestinataire(GtkEditable* saisie, gchar* texte, gint longueur, gint*, gpointer) {
    GtkEntry* entree = GTK_ENTRY(saisie);
    const gint max = gtk_entry_get_max_length(entree);
    const glong ajout = g_utf8_strlen(texte, longueur);
    if (max > 0 && gtk_entry_get_text_length(entree) + ajout > max) {
        destinataire_coupe = true;
        AnnoncerStatut(TexteCoupe(entree).c_str());
    }
}

void SurEffacementDestinataire(GtkEditable* saisie, gint debut, gint fin, gpointer) {
    if (destinataire_coupe && debut != fin) {
        destinataire_coupe = false;
        RetirerStatut(TexteCoupe(GTK_ENTRY(saisie)).c_str());
    }
}

} // namespace

bool DestinataireCoupe() {
    return destinataire_coupe;
}

void ParlerFrancais() {
    // A C program starts in the "C" locale; this loads the user's settings, which MessagesFrancais
    // then queries.
    std::setlocale(LC_ALL, "");
    // Otherwise gtk_init would call setlocale(LC_ALL, "") itself and undo the categories chosen
    // below. Those are LC_MESSAGES and, under LANG=C with a French locale installed, LC_CTYPE as
    // well: "C.UTF-8" first, "fr_FR.UTF-8" if that is missing.
    gtk_disable_setlocale();
    // Without a character set that has accents (LANG=C), "Connexion refusée" would lose its é.
    if (MessagesFrancais() && !CtypeAccentue() && !std::setlocale(LC_CTYPE, "C.UTF-8"))
        std::setlocale(LC_CTYPE, "fr_FR.UTF-8");
}

GtkWidget* FenetreComposition() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Client Mail ~Quillow's Production");
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 660);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);

    GtkWidget* vMainBox = gtk_vbox_new(FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), vMainBox);

    GtkWidget* vMenuBox = gtk_vbox_new(FALSE, 10);
    gtk_container_add(GTK_CONTAINER(vMainBox), vMenuBox);
    gtk_box_pack_start(GTK_BOX(vMenuBox), MenuPrincipal(), FALSE, FALSE, 0);

    GtkWidget* vTitleBox = gtk_vbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(vMainBox), vTitleBox, FALSE, FALSE, 0);
    GtkWidget* titre = Legende("<span font_desc=\"Sylfaen 26 \" foreground=\"#0000FF\"><b><i>N</i>"
                               "ouveau <i>M</i>essage</b></span>\n");
    gtk_box_pack_start(GTK_BOX(vTitleBox), titre, FALSE, FALSE, 0);

    GtkWidget* vFrameBox = gtk_vbox_new(FALSE, 10);
    gtk_container_set_border_width(GTK_CONTAINER(vFrameBox), 5);
    gtk_box_pack_start(GTK_BOX(vMainBox), vFrameBox, FALSE, FALSE, 0);
    GtkWidget* frame = gtk_frame_new("Veuillez renseignez les champs suivants :");
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
    gtk_box_pack_start(GTK_BOX(vFrameBox), frame, FALSE, FALSE, 0);

    // Vertical despite its name.
    GtkWidget* hInFrame = gtk_vbox_new(FALSE, 10);
    gtk_container_set_border_width(GTK_CONTAINER(hInFrame), 10);
    gtk_container_add(GTK_CONTAINER(frame), hInFrame);

    GtkWidget* hInFrameDestinataire = gtk_hbox_new(FALSE, 15);
    gtk_container_set_border_width(GTK_CONTAINER(hInFrameDestinataire), 15);
    gtk_box_pack_start(GTK_BOX(hInFrame), hInFrameDestinataire, FALSE, FALSE, 0);
    GtkWidget* destinataire =
        Legende("<span font_desc=\"Arial 12 \"><b><u>Destinataire :</u></b></span>");
    gtk_box_pack_start(GTK_BOX(hInFrameDestinataire), destinataire, FALSE, FALSE, 0);
    GtkWidget* destinataireSaisie = Saisie(kAdresseExemple);
    gtk_box_pack_start(GTK_BOX(hInFrameDestinataire), destinataireSaisie, FALSE, FALSE, 10);
    recup_destinataire.attach(destinataireSaisie);
    g_signal_connect(destinataireSaisie, "insert-text", G_CALLBACK(SurInsertionDestinataire),
                     nullptr);
    g_signal_connect(destinataireSaisie, "delete-text", G_CALLBACK(SurEffacementDestinataire),
                     nullptr);
    LierLegende(destinataire, destinataireSaisie);

    GtkWidget* hInFrameObjet = gtk_hbox_new(FALSE, 0);
    gtk_container_add(GTK_CONTAINER(hInFrame), hInFrameObjet);
    GtkWidget* objet = Legende("<span font_desc=\"Arial 12 \"><b><u>Objet :</u></b></span>");
    gtk_box_pack_start(GTK_BOX(hInFrameObjet), objet, FALSE, FALSE, 18);
    GtkWidget* objetSaisie = Saisie("Mail's subject");
    gtk_box_pack_start(GTK_BOX(hInFrameObjet), objetSaisie, FALSE, FALSE, 53);
    recup_objet.attach(objetSaisie);
    LierLegende(objet, objetSaisie);

    GtkWidget* hInFrameSujet = gtk_hbox_new(FALSE, 0);
    gtk_container_set_border_width(GTK_CONTAINER(hInFrameSujet), 15);
    gtk_container_add(GTK_CONTAINER(hInFrame), hInFrameSujet);
    GtkWidget* sujet = Legende("<span font_desc=\"Arial 12 \"><b><u>Sujet :</u></b></span>");
    gtk_box_pack_start(GTK_BOX(hInFrameSujet), sujet, FALSE, FALSE, 5);
    GtkWidget* frameSujet = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frameSujet), GTK_SHADOW_ETCHED_OUT);
    gtk_box_pack_start(GTK_BOX(hInFrameSujet), frameSujet, FALSE, FALSE, 65);
    GtkWidget* p_scrolled_window = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(p_scrolled_window), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(frameSujet), p_scrolled_window);
    GtkWidget* sujetSaisie = gtk_text_view_new();
    VerifierOrthographe(sujetSaisie); // before any text, which is then checked as it goes in
    gtk_widget_set_size_request(sujetSaisie, 600, 340);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(sujetSaisie), GTK_WRAP_WORD_CHAR);
    GtkTextBuffer* corps = gtk_text_view_get_buffer(GTK_TEXT_VIEW(sujetSaisie));
    gtk_text_buffer_set_text(corps, kCorpsInitial, -1);
    corps_initial_intact = true;
    g_signal_connect(corps, "changed", G_CALLBACK(SurCorpsModifie), nullptr);
    g_signal_connect(sujetSaisie, "focus-in-event", G_CALLBACK(SurFocusCorps), nullptr);
    gtk_widget_set_sensitive(sujetSaisie, FALSE);
    gtk_container_add(GTK_CONTAINER(p_scrolled_window), sujetSaisie);
    LierLegende(sujet, sujetSaisie);

    gtk_container_add(GTK_CONTAINER(hInFrame), RangeePiecesJointes(window));
    for (GtkWidget* champ : {destinataireSaisie, objetSaisie, sujetSaisie})
        PrendreLesFichiersDeposes(champ);

    GtkWidget* hInFrameEnvoyer = gtk_hbox_new(FALSE, 0);
    gtk_container_add(GTK_CONTAINER(hInFrame), hInFrameEnvoyer);
    GtkWidget* envoyer = gtk_button_new_with_label("Envoyer");
    pEnvoyer = envoyer;
    gtk_box_pack_start(GTK_BOX(hInFrameEnvoyer), envoyer, TRUE, FALSE, 0);

    pStatusBar = gtk_statusbar_new();
    // The window cannot be resized: a grip would promise otherwise.
    gtk_statusbar_set_has_resize_grip(GTK_STATUSBAR(pStatusBar), FALSE);
    gtk_box_pack_end(GTK_BOX(vMainBox), pStatusBar, FALSE, FALSE, 0);

    document_actif = document_t{nullptr, TRUE, sujetSaisie};
    docs = docs_t{nullptr, &document_actif, nullptr};
    gtk_widget_set_sensitive(docs.actif->sujetSaisie, TRUE);

    g_signal_connect(envoyer, "clicked", G_CALLBACK(envoie), sujetSaisie);
    g_signal_connect(envoyer, "enter", G_CALLBACK(OnBtnEnvoyer), ContextData(iContextId1));
    g_signal_connect(envoyer, "leave", G_CALLBACK(ClearStatus), ContextData(iContextId1));
    g_signal_connect(window, "delete_event", G_CALLBACK(ConfirmQuitDelete), nullptr);
    return window;
}
