// The window's language when the session is not French (run under LANG=C, en_US.UTF-8 and,
// to check a French user's own choice is kept, fr_FR.UTF-8 with LANGUAGE=fr_CA:fr): GTK's own
// texts and the system's reasons are French too; number and date formats stay the session's.
#include <gtest/gtest.h>

#include <clocale>
#include <libintl.h>
#include <cstdlib>
#include <locale.h>
#include <string>

#include "ui_helpers.h"
#include "variable.h"

namespace {

// The locale the session asks for in one category, as setlocale would take it from the
// environment ("C" when that locale is not on the system).
std::string locale_de_la_session(const char* variable) {
    const char* valeur = nullptr;
    for (const char* nom : {"LC_ALL", variable, "LANG"}) {
        valeur = std::getenv(nom);
        if (valeur && *valeur)
            break;
        valeur = nullptr;
    }
    if (!valeur)
        return "C";
    locale_t l = newlocale(LC_ALL_MASK, valeur, nullptr);
    if (!l)
        return "C";
    freelocale(l);
    return valeur;
}

bool francais_disponible() {
    locale_t l = newlocale(LC_MESSAGES_MASK, "fr_FR.UTF-8", nullptr);
    if (l)
        freelocale(l);
    return l != nullptr;
}

} // namespace

TEST(Langue, QuitItemAndOkButtonAndSystemReasonsAreFrench) {
    if (!francais_disponible())
        GTEST_SKIP() << "fr_FR.UTF-8 n'est pas installée (locales, localedef)";

    GtkWidget* fichier = gtk_menu_item_get_submenu(GTK_MENU_ITEM(ui::par_texte(window, "Fichier")));
    GtkWidget* quitter = ui::premier(fichier, GTK_TYPE_IMAGE_MENU_ITEM);
    ASSERT_NE(quitter, nullptr);
    EXPECT_EQ(ui::texte_label(quitter), "Quitter");

    const int port = ui::port_ferme();
    ASSERT_NE(port, 0);
    setenv("CLIENTMAIL_RELAY", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    const ui::Composer avant = ui::Composer::actuel();
    const ui::Issue issue = ui::envoyer();
    unsetenv("CLIENTMAIL_RELAY");
    EXPECT_TRUE(issue.vue);
    EXPECT_EQ(issue.boutons, std::vector<std::string>{"Valider"});
    EXPECT_NE(issue.secondaire.find("Connexion refusée"), std::string::npos) << issue.secondaire;
    EXPECT_TRUE(ui::composer_intact(avant));
}

// The spell checker's own texts come from its catalogue, forced to French like GTK's, in the
// window's character set.
TEST(Langue, SpellCheckerTextsAreFrench) {
    if (!francais_disponible())
        GTEST_SKIP() << "fr_FR.UTF-8 n'est pas installée (locales, localedef)";
    EXPECT_STREQ(dgettext("gtkspell", "Ignore All"), "Tout ignorer");
    EXPECT_STREQ(dgettext("gtkspell", "<i>(no suggestions)</i>"), "<i>(aucune suggestion)</i>");
}

TEST(Langue, NumberAndDateFormatsStayTheSessions) {
    EXPECT_EQ(std::setlocale(LC_NUMERIC, nullptr), locale_de_la_session("LC_NUMERIC"));
    EXPECT_EQ(std::setlocale(LC_TIME, nullptr), locale_de_la_session("LC_TIME"));
}

TEST(Langue, AUserAlreadyInFrenchKeepsTheirChoice) {
    const std::string messages = locale_de_la_session("LC_MESSAGES");
    if (messages.rfind("fr", 0) != 0)
        GTEST_SKIP() << "session en " << messages;
    EXPECT_EQ(std::setlocale(LC_MESSAGES, nullptr), messages);
    // What the session asked for (its LANGUAGE list) is left as it was.
    const char* voulu = std::getenv("CLIENTMAIL_TEST_LANGUAGE");
    const char* language = std::getenv("LANGUAGE");
    EXPECT_STREQ(language ? language : "", voulu ? voulu : "");
}
