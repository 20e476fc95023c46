// The composer's draft: what the person types is kept on disk a moment after they stop, so that
// a crash, a kill or a power cut loses nothing; the next start puts it back in the window.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

// At start-up, once the composer is built: puts back the draft a program that ended without the
// person's choice left behind (and says so in the status bar), then keeps the fields' draft.
// `dossier`: where drafts live, the user's state folder when empty. `laisser`: the window holds
// a message of its own (a mailto: link's), so a draft to restore stays in the store, under its
// own name, for the next start; the status bar says it is there.
void SuivreBrouillon(const std::string& dossier = {}, bool laisser = false);
// How long after the last key the draft is written, in ms.
constexpr guint kPauseBrouillonMs = 2000;
// Another pause for the timers armed from now on: the tests' own, shorter, so that they wait
// out a pause of tenths of a second instead of a person's two seconds.
void ReglerPauseBrouillon(guint ms);
// A file was attached or removed: the draft is kept as after a key, the same pause after it.
void PiecesJointesModifiees();
// The message has been sent: its draft goes.
void OublierBrouillon();
// The person chose to quit: the draft goes, nothing is left running.
void FermerBrouillon();

// A modal dialog starts running / the last one has ended: no save runs inside a dialog's loop.
void SuspendreBrouillon();
void ReprendreBrouillon();

// What the draft keeping is doing, for the tests.
enum class EtatBrouillon {
    Inactif, // not started, or closed
    Repos,   // everything typed is on disk (or nothing was typed)
    Attente, // typed; waiting for the person to stop
    Copie,   // copying the fields, a slice at a time
    Ecriture // written by the worker thread
};
EtatBrouillon EtatDuBrouillon();
// A large draft's body is still being put back into the window (after the window is drawn, a
// slice at a time); "Envoyer" is insensitive until it is whole.
bool BrouillonEnReprise();
// The copies of the body done so far, for the benchmark: how many turns of the main loop they
// took and the longest turn, in microseconds.
struct MesureCopie {
    int copies = 0;
    int tours = 0;
    long long tour_max_us = 0;
};
MesureCopie MesureDesCopies();
// This program's draft file.
std::string CheminBrouillon();
// The status-bar text shown when a draft was put back.
extern const char* const kTexteBrouillonRetrouve;
// The one shown instead when files it held are no longer there, or no longer files that can be
// attached (they are not attached again): `noms` are their names, as people read them.
std::string TexteBrouillonSansPieces(const std::vector<std::string>& noms);
// The start of the status bar's message when a draft could not be written (the reason follows),
// and the one when a write works again.
extern const char* const kTexteBrouillonEnEchec;
extern const char* const kTexteBrouillonRetabli;
// The status-bar text when a draft to restore was left in the store.
extern const char* const kTexteBrouillonLaisse;
// The status-bar text while a large draft's body is being put back.
extern const char* const kTexteBrouillonEnReprise;
