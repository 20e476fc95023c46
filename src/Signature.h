// The signature: its dialog ("Configuration → Signature…") and its place in the message body.
#pragma once

#include <gtk/gtk.h>

#include <string>

// At start-up, once the body holds the new message's text: the signature read from its file and
// put after that text, below the line "-- ", so that the person sees what goes out. Never a
// second time: a body that has a "-- " line already (a link's, a reused message) is left as it
// is, and a restored draft replaces the whole body. An unreadable file is said on the status
// bar. `chemin`: the file, the user's when empty.
void AjouterSignature(const std::string& chemin = {});

// The "Signature…" item's handler: the dialog that edits the signature and saves it. The body
// of the message being written takes the new signature when it still ends with the old one.
void Signature(GtkMenuItem* item, gpointer data);

// The dialog's texts, for the tests.
extern const char* const kTitreSignature;
extern const char* const kLegendeSignature;
