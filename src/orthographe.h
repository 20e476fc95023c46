// Spell checking of the message body, in French whatever the session's language (gtkspell).
#pragma once

#include <gtk/gtk.h>

// The dictionary asked of enchant: named, since it would otherwise take the locale's (English,
// say) and a French text would come out all underlined.
extern const char* const kLangueOrthographe;
// The status-bar text when that dictionary is missing.
extern const char* const kTexteSansDictionnaire;
// The text of the item that adds a word to the personal dictionary.
extern const char* const kTexteAjouterAuDictionnaire;

// The tag that marks text gone in unchecked, to be checked once shown.
extern const char* const kTagAVerifier;

// Underlines the misspelled words of `corps` (a text view) and offers suggestions in its
// right-click menu. Attach before the text goes in: gtkspell checks each small insertion (typing,
// a short paste) as it goes in; a large one (a long draft put back) goes in unchecked and is
// checked where the view shows it, a few milliseconds at a time, so that the main loop never
// waits for the whole text. False when the dictionary is missing: the status bar says so and
// the view works without checking.
bool VerifierOrthographe(GtkWidget* corps, const char* langue = kLangueOrthographe);
