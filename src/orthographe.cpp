// The body's spell checking: gtkspell in French, the check run a slice at a time below drawing.
#include "orthographe.h"

#include <enchant.h>
#include <glib/gstdio.h>
#include <gtkspell/gtkspell.h>
#include <libintl.h>
#include <utime.h>

#include <cstring>
#include <memory>
#include <string>

#include "StatusBar.h"
#include "outils/glib_ptr.h"
#include "widgets_communs.h"

const char* const kLangueOrthographe = "fr_FR";
const char* const kTexteSansDictionnaire =
    "Orthographe non vérifiée : le dictionnaire français est absent (paquet hunspell-fr).";
const char* const kTexteAjouterAuDictionnaire = "Ajouter au dictionnaire";
const char* const kTagAVerifier = "orthographe-a-verifier";

namespace {

// gtkspell checks each insertion whole, at some 3 ms a KiB with the French dictionary: larger
// ones (a draft put back, a long paste) go in unchecked and are checked where they are shown.
constexpr gint kVerifieAuVol = 4 * 1024; // bytes
// The smallest height of a line the view could show (pixels).
constexpr gint kHauteurLigneMin = 8;
// One turn of that checking (µs), well under a frame.
constexpr gint64 kDureeTour = 4000;
// Past this many characters, gtkspell's "Tout ignorer" would check the whole text again at once.
constexpr gint kGrandTexte = 64 * 1024;
// Below redrawing (which lays out what is shown first), above the view's layout of the rest of
// a long text, which would otherwise hold it back for seconds.
constexpr gint kPrioriteVerification = GTK_TEXT_VIEW_PRIORITY_VALIDATE - 1;
static_assert(kPrioriteVerification > GDK_PRIORITY_REDRAW, "drawing goes first");

// The checker of one text view: gtkspell, and what it leaves to us.
struct Verification {
    GtkTextView* vue = nullptr;
    GtkTextBuffer* tampon = nullptr;
    GtkSpell* gtkspell = nullptr;
    EnchantBroker* courtier = nullptr;
    EnchantDict* dictionnaire = nullptr; // the same language as gtkspell's, for what it skips
    GtkTextTag* a_verifier = nullptr;    // text gone in unchecked
    GtkTextTag* faute = nullptr;         // gtkspell's underline
    GtkTextMark* debut_insertion = nullptr;
    bool bloque = false; // gtkspell is kept out of the insertion under way
    guint source = 0;

    ~Verification() {
        if (source)
            g_source_remove(source);
        if (dictionnaire)
            enchant_broker_free_dict(courtier, dictionnaire);
        if (courtier)
            enchant_broker_free(courtier);
    }
};

gboolean Tour(gpointer donnees);

void Planifier(Verification& v) {
    if (!v.source && DialoguesOuverts() == 0)
        v.source = g_idle_add_full(kPrioriteVerification, Tour, &v, nullptr);
}

// Whether some text still waits for its check, anywhere.
bool ResteAVerifier(Verification& v) {
    GtkTextIter i;
    gtk_text_buffer_get_start_iter(v.tampon, &i);
    return gtk_text_iter_has_tag(&i, v.a_verifier) ||
           gtk_text_iter_forward_to_tag_toggle(&i, v.a_verifier);
}

// The word [debut, fin) checked as gtkspell does: numbers are not words.
void VerifierMot(Verification& v, const GtkTextIter& debut, const GtkTextIter& fin) {
    gchar* mot = gtk_text_buffer_get_text(v.tampon, &debut, &fin, FALSE);
    const bool juste =
        !*mot || g_unichar_isdigit(g_utf8_get_char(mot)) ||
        enchant_dict_check(v.dictionnaire, mot, static_cast<ssize_t>(std::strlen(mot))) == 0;
    g_free(mot);
    if (juste)
        gtk_text_buffer_remove_tag(v.tampon, v.faute, &debut, &fin);
    else
        gtk_text_buffer_apply_tag(v.tampon, v.faute, &debut, &fin);
}

// Checks the words from `i` (inside unchecked text) up to `limite` or the time `fin_du_tour`;
// the text checked loses its mark. Returns where it stopped.
GtkTextIter VerifierDepuis(Verification& v, GtkTextIter i, const GtkTextIter& limite,
                           gint64 fin_du_tour) {
    const GtkTextIter depart = i;
    // To the start of the word it is in, or else of the next one.
    if (!gtk_text_iter_starts_word(&i)) {
        if (gtk_text_iter_inside_word(&i) || gtk_text_iter_forward_word_end(&i))
            gtk_text_iter_backward_word_start(&i);
        else
            i = limite; // nothing but spaces left
    }
    while (gtk_text_iter_compare(&i, &limite) < 0 && g_get_monotonic_time() < fin_du_tour) {
        GtkTextIter fin = i;
        if (!gtk_text_iter_forward_word_end(&fin)) {
            i = limite;
            break;
        }
        VerifierMot(v, i, fin);
        GtkTextIter suivant = fin;
        gtk_text_iter_forward_word_end(&suivant);
        gtk_text_iter_backward_word_start(&suivant);
        if (gtk_text_iter_compare(&suivant, &fin) <= 0) {
            i = gtk_text_iter_compare(&fin, &limite) > 0 ? fin : limite;
            break;
        }
        i = suivant;
    }
    GtkTextIter fait = gtk_text_iter_compare(&i, &limite) > 0 ? limite : i;
    gtk_text_buffer_remove_tag(v.tampon, v.a_verifier, &depart, &fait);
    return fait;
}

// One turn: the unchecked words of what the view shows, for a few milliseconds.
gboolean Tour(gpointer donnees) {
    auto& v = *static_cast<Verification*>(donnees);
    // Nothing of ours runs inside a dialog's loop, nor while the view shows another buffer (a
    // long draft being put back); the view drawn again takes it up.
    if (!gtk_widget_get_mapped(GTK_WIDGET(v.vue)) || DialoguesOuverts() > 0 ||
        gtk_text_view_get_buffer(v.vue) != v.tampon) {
        v.source = 0;
        return G_SOURCE_REMOVE;
    }
    const gint64 fin_du_tour = g_get_monotonic_time() + kDureeTour;
    GdkRectangle vu;
    gtk_text_view_get_visible_rect(v.vue, &vu);
    GtkTextIter haut, bas;
    gtk_text_view_get_line_at_y(v.vue, &haut, vu.y, nullptr);
    gtk_text_view_get_line_at_y(v.vue, &bas, vu.y + vu.height, nullptr);
    // Lines not laid out yet count as no height: no more lines than the view could show.
    GtkTextIter au_plus = haut;
    gtk_text_iter_forward_lines(&au_plus, vu.height / kHauteurLigneMin + 1);
    if (gtk_text_iter_compare(&bas, &au_plus) > 0)
        bas = au_plus;
    if (!gtk_text_iter_ends_line(&bas))
        gtk_text_iter_forward_to_line_end(&bas);
    GtkTextIter i = haut;
    while (g_get_monotonic_time() < fin_du_tour) {
        if (!gtk_text_iter_has_tag(&i, v.a_verifier) &&
            !gtk_text_iter_forward_to_tag_toggle(&i, v.a_verifier))
            break;
        if (gtk_text_iter_compare(&i, &bas) >= 0)
            break;
        GtkTextIter fin_marque = i;
        gtk_text_iter_forward_to_tag_toggle(&fin_marque, v.a_verifier);
        const GtkTextIter limite = gtk_text_iter_compare(&fin_marque, &bas) < 0 ? fin_marque : bas;
        i = VerifierDepuis(v, i, limite, fin_du_tour);
        if (gtk_text_iter_compare(&i, &limite) < 0)
            return G_SOURCE_CONTINUE; // the turn's time is spent
    }
    if (g_get_monotonic_time() >= fin_du_tour)
        return G_SOURCE_CONTINUE;
    v.source = 0; // what is shown is checked; the rest when it is
    return G_SOURCE_REMOVE;
}

// A large insertion goes in without gtkspell, marked to be checked where shown.
void AvantInsertion(GtkTextBuffer* tampon, GtkTextIter* ou, gchar*, gint longueur, gpointer d) {
    auto& v = *static_cast<Verification*>(d);
    if (longueur <= kVerifieAuVol)
        return;
    g_signal_handlers_block_matched(tampon, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                    v.gtkspell);
    v.bloque = true;
    gtk_text_buffer_move_mark(tampon, v.debut_insertion, ou);
}

void ApresInsertion(GtkTextBuffer* tampon, GtkTextIter* fin, gchar*, gint, gpointer d) {
    auto& v = *static_cast<Verification*>(d);
    if (!v.bloque)
        return;
    v.bloque = false;
    g_signal_handlers_unblock_matched(tampon, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                      v.gtkspell);
    GtkTextIter debut;
    gtk_text_buffer_get_iter_at_mark(tampon, &debut, v.debut_insertion);
    gtk_text_buffer_apply_tag(tampon, v.a_verifier, &debut, fin);
    Planifier(v);
}

// Drawn (scrolled, say): what has come into view may wait for its check.
gboolean SurDessin(GtkWidget*, GdkEventExpose*, gpointer d) {
    auto& v = *static_cast<Verification*>(d);
    if (!v.source && DialoguesOuverts() == 0 && gtk_text_view_get_buffer(v.vue) == v.tampon &&
        ResteAVerifier(v))
        Planifier(v);
    return FALSE;
}

// gtkspell checks the whole text again after "Ajouter au dictionnaire" (and "Tout ignorer"):
// ours marks it all unchecked instead, so that only what is shown is checked now.
void ToutAVerifier(Verification& v) {
    GtkTextIter debut, fin;
    gtk_text_buffer_get_bounds(v.tampon, &debut, &fin);
    gtk_text_buffer_apply_tag(v.tampon, v.a_verifier, &debut, &fin);
    Planifier(v);
}

// The word the menu was opened on: gtkspell's click mark.
std::string MotClique(Verification& v) {
    GtkTextMark* clic = gtk_text_buffer_get_mark(v.tampon, "gtkspell-click");
    if (!clic)
        return {};
    GtkTextIter debut, fin;
    gtk_text_buffer_get_iter_at_mark(v.tampon, &debut, clic);
    if (!gtk_text_iter_starts_word(&debut))
        gtk_text_iter_backward_word_start(&debut);
    fin = debut;
    if (gtk_text_iter_inside_word(&fin))
        gtk_text_iter_forward_word_end(&fin);
    gchar* mot = gtk_text_buffer_get_text(v.tampon, &debut, &fin, FALSE);
    std::string s = mot;
    g_free(mot);
    return s;
}

// The person's own word list of dictionary `d`: enchant's file in the user's configuration.
std::string ListePersonnelle(EnchantDict* d) {
    std::string langue;
    enchant_dict_describe(
        d,
        [](const char* tag, const char*, const char*, const char*, void* sortie) {
            *static_cast<std::string*>(sortie) = tag;
        },
        &langue);
    Chaine chemin(
        g_build_filename(g_get_user_config_dir(), "enchant", (langue + ".dic").c_str(), nullptr));
    return chemin.get();
}

void AjouterAuDictionnaire(GtkMenuItem*, gpointer d) {
    auto& v = *static_cast<Verification*>(d);
    const std::string mot = MotClique(v);
    if (mot.empty())
        return;
    // The person's own word list, a file that gtkspell's dictionary reads again when its
    // modification time changes, to the second: a word added in the second the list was last
    // read (a word list made at the window's start) would stay unknown to it. The time is moved
    // on a second then.
    const std::string liste = ListePersonnelle(v.dictionnaire);
    GStatBuf avant{};
    const bool existait = g_stat(liste.c_str(), &avant) == 0;
    enchant_dict_add(v.dictionnaire, mot.c_str(), static_cast<ssize_t>(mot.size()));
    GStatBuf apres{};
    if (existait && g_stat(liste.c_str(), &apres) == 0 && apres.st_mtime == avant.st_mtime) {
        struct utimbuf temps {
            apres.st_atime, apres.st_mtime + 1
        };
        g_utime(liste.c_str(), &temps);
    }
    ToutAVerifier(v);
}

void IgnorerPartout(GtkMenuItem*, gpointer d) {
    auto& v = *static_cast<Verification*>(d);
    const std::string mot = MotClique(v);
    if (!mot.empty())
        enchant_dict_add_to_session(v.dictionnaire, mot.c_str(), static_cast<ssize_t>(mot.size()));
}

// The stock image of a menu item, if it has one.
const gchar* ImageDeItem(GtkWidget* item) {
    if (!GTK_IS_IMAGE_MENU_ITEM(item))
        return nullptr;
    GtkWidget* image = gtk_image_menu_item_get_image(GTK_IMAGE_MENU_ITEM(item));
    if (!GTK_IS_IMAGE(image) || gtk_image_get_storage_type(GTK_IMAGE(image)) != GTK_IMAGE_STOCK)
        return nullptr;
    gchar* stock = nullptr;
    gtk_image_get_stock(GTK_IMAGE(image), &stock, nullptr);
    return stock;
}

// The item's "activate" goes to `action` instead of gtkspell's.
void Remplacer(GtkWidget* item, Verification& v, void (*action)(GtkMenuItem*, gpointer)) {
    g_signal_handlers_disconnect_matched(item, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         v.gtkspell);
    g_signal_connect(item, "activate", G_CALLBACK(action), &v);
}

// gtkspell's French catalogue says « Ajouter "mot" au Dictionnaire »: the item gets our text.
// It is gtkspell's only item with the "add" image, "Tout ignorer" the one with "remove". Its
// languages submenu goes: the body is checked in French, and another language chosen there
// would be gtkspell's alone, checked against the whole text at once.
void PreparerItem(GtkWidget* item, gpointer d) {
    auto& v = *static_cast<Verification*>(d);
    if (!GTK_IS_MENU_ITEM(item))
        return;
    const gchar* stock = ImageDeItem(item);
    if (stock && g_strcmp0(stock, GTK_STOCK_ADD) == 0) {
        gtk_menu_item_set_label(GTK_MENU_ITEM(item), kTexteAjouterAuDictionnaire);
        Remplacer(item, v, AjouterAuDictionnaire);
    } else if (stock && g_strcmp0(stock, GTK_STOCK_REMOVE) == 0) {
        // Its own would check the whole text at once: only a long one is worth the difference.
        if (gtk_text_buffer_get_char_count(v.tampon) > kGrandTexte)
            Remplacer(item, v, IgnorerPartout);
    } else if (g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(item)),
                         dgettext("gtkspell", "Languages")) == 0) {
        gtk_widget_destroy(item);
    }
}

// Runs after gtkspell has put its items in the menu.
void SurMenuContextuel(GtkTextView*, GtkMenu* menu, gpointer d) {
    gtk_container_foreach(GTK_CONTAINER(menu), PreparerItem, d);
}

} // namespace

bool VerifierOrthographe(GtkWidget* corps, const char* langue) {
    static bool dit = false; // a missing dictionary is said once a run
    // Its catalogue is in Latin-1: asked in UTF-8, as the window shows it.
    bind_textdomain_codeset("gtkspell", "UTF-8");
    auto v = std::make_unique<Verification>();
    v->vue = GTK_TEXT_VIEW(corps);
    v->tampon = gtk_text_view_get_buffer(v->vue);
    v->courtier = enchant_broker_init();
    v->dictionnaire = v->courtier ? enchant_broker_request_dict(v->courtier, langue) : nullptr;
    // Ours first, so that it runs before gtkspell's own handler of each insertion.
    const gulong avant =
        g_signal_connect(v->tampon, "insert-text", G_CALLBACK(AvantInsertion), v.get());
    GError* erreur = nullptr;
    v->gtkspell = v->dictionnaire ? gtkspell_new_attach(v->vue, langue, &erreur) : nullptr;
    if (!v->gtkspell) {
        g_clear_error(&erreur);
        g_signal_handler_disconnect(v->tampon, avant);
        if (!dit)
            AjouterAuStatut(kTexteSansDictionnaire);
        dit = true;
        return false;
    }
    // gtkspell follows the view to another buffer and checks it whole, then again when the
    // body's own comes back: it stays with the body's, whatever the view shows meanwhile.
    g_signal_handlers_block_matched(
        corps, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
        g_signal_lookup("notify", G_TYPE_OBJECT), 0, nullptr, nullptr, v->gtkspell);
    GtkTextTagTable* table = gtk_text_buffer_get_tag_table(v->tampon);
    v->faute = gtk_text_tag_table_lookup(table, "gtkspell-misspelled");
    v->a_verifier = gtk_text_buffer_create_tag(v->tampon, kTagAVerifier, nullptr);
    GtkTextIter debut;
    gtk_text_buffer_get_start_iter(v->tampon, &debut);
    v->debut_insertion = gtk_text_buffer_create_mark(v->tampon, nullptr, &debut, TRUE);
    g_signal_connect_after(v->tampon, "insert-text", G_CALLBACK(ApresInsertion), v.get());
    g_signal_connect_after(corps, "expose-event", G_CALLBACK(SurDessin), v.get());
    g_signal_connect_after(corps, "populate-popup", G_CALLBACK(SurMenuContextuel), v.get());
    g_object_set_data_full(G_OBJECT(corps), "clientmail-orthographe", v.release(), [](gpointer p) {
        std::unique_ptr<Verification> fin(static_cast<Verification*>(p));
    });
    return true;
}
