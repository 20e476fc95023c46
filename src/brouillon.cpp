// The composer's draft: the fields watched, a copy taken a moment after the last key, written by a
// worker thread, and put back at start-up.
#include "brouillon.h"
#include "widgets_communs.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "PiecesJointes.h"
#include "StatusBar.h"
#include "brouillons/fichiers.h"
#include "message/pieces_jointes.h"
#include "outils/affichage.h"
#include "outils/glib_ptr.h"
#include "variable.h"

const char* const kTexteBrouillonRetrouve =
    "Brouillon retrouvé : le message non envoyé a été remis dans la fenêtre.";
const char* const kTexteBrouillonEnReprise =
    "Brouillon retrouvé : le message non envoyé est remis dans la fenêtre…";
const char* const kTexteBrouillonEnEchec = "Brouillon non enregistré";
const char* const kTexteBrouillonRetabli = "Brouillon de nouveau enregistré.";
const char* const kTexteBrouillonLaisse = "Brouillon non envoyé gardé pour le prochain démarrage.";

std::string TexteBrouillonSansPieces(const std::vector<std::string>& noms) {
    std::string liste;
    for (std::size_t i = 0; i < noms.size(); ++i) {
        if (i > 0)
            liste += i + 1 == noms.size() ? " et " : ", ";
        liste += outils::citer(noms[i], 40);
    }
    return noms.size() == 1 ? "Brouillon retrouvé, sans le fichier joint " + liste +
                                  " : il n'est plus là ou n'est plus lisible."
                            : "Brouillon retrouvé, sans les fichiers joints " + liste +
                                  " : ils ne sont plus là ou ne sont plus lisibles.";
}

namespace {

// How long after the last key the draft is written (ms): a person pausing, not one between words.
guint delai_apres_frappe = kPauseBrouillonMs;
// Someone who types without a pause still gets a draft this often.
constexpr gint64 kDelaiMax = gint64{30} * G_USEC_PER_SEC;
// One turn of the slice copy: characters at a time, until this much time has gone (µs).
// GTK copies 10 MiB in some 17 ms; a turn stays well under a frame.
constexpr gint kTranche = 16 * 1024;
constexpr gint64 kDureeTour = 3000;
constexpr gint kPrioriteCopie = GDK_PRIORITY_REDRAW + 2;
static_assert(kPrioriteCopie < GTK_TEXT_VIEW_PRIORITY_VALIDATE, "the copy goes before the layout");
// A draft body larger than this is put back after the window is drawn, a slice at a time, in
// turns as short as the copy's; a smaller one at once.
constexpr std::size_t kRepriseDUnCoup = std::size_t{64} * 1024;
constexpr std::size_t kTrancheReprise = std::size_t{64} * 1024; // bytes per insertion

// Watches the composer's fields and keeps their draft.
struct Suivi {
    std::shared_ptr<brouillons::Magasin> magasin; // shared with the write under way
    GtkTextBuffer* corps = nullptr;
    GtkWidget* destinataire = nullptr;
    GtkWidget* objet = nullptr;
    guint contexte = 0;    // the status-bar context of the restore message
    guint signaux[3] = {}; // SIGTERM, SIGHUP, SIGINT: the session ends, the terminal closes

    guint minuteur = 0;       // waits for typing to stop
    guint source_copie = 0;   // copies the body a slice at a time
    gint64 premier_oubli = 0; // when the oldest change not on disk was made; 0 when none
    bool modifie = false;     // changed since the last copy began
    bool suspendu = false;    // a modal dialog is running
    bool en_ecriture = false;
    bool supprimer_ensuite = false; // removed once the write under way is done
    bool en_echec = false;          // the last write failed, and the window said so

    message::Champs initial; // the fields as the window starts: nothing worth keeping
    // The body of a draft being put back, and how far; the view shows `attente` meanwhile.
    std::string reprise;
    std::size_t reprise_faite = 0;
    bool en_lecture = false; // the draft to put back is being read
    bool en_reprise = false;
    bool insertion_reprise = false; // the change under way is a slice being put back
    guint source_reprise = 0;
    guint source_annonce = 0; // says the draft is back once GTK has laid it out
    bool annonce_due = false;
    std::string annonce = kTexteBrouillonRetrouve; // what the status bar says once it is back
    gulong dessin_reprise = 0;                     // waits for the window's first drawing
    GtkTextBuffer* attente = nullptr;
    brouillons::Brouillon copie;  // being copied: the recipient, subject and attached files
    std::vector<Chaine> tranches; // and the body's slices, joined by the worker
    GtkTextIter position{};

    // A copy under way is dropped: the text it holds may no longer be the window's.
    void ArreterCopie() {
        if (source_copie)
            g_source_remove(source_copie);
        source_copie = 0;
        copie = {};
        tranches.clear();
    }
    // Nothing of ours may run once the keeping ends, nor inside a dialog's loop.
    void ArreterSources() {
        if (minuteur)
            g_source_remove(minuteur);
        minuteur = 0;
        ArreterCopie();
        if (source_reprise)
            g_source_remove(source_reprise);
        source_reprise = 0;
        if (source_annonce)
            g_source_remove(source_annonce);
        source_annonce = 0;
    }
    void ArreterSignaux() {
        for (guint& source : signaux) {
            if (source)
                g_source_remove(source);
            source = 0;
        }
    }
    ~Suivi() {
        ArreterSources();
        ArreterSignaux();
        if (dessin_reprise)
            g_signal_handler_disconnect(window, dessin_reprise);
        if (attente)
            g_object_unref(attente);
        if (en_reprise)
            g_object_unref(corps); // the program is ending with the body half back
    }
};

std::unique_ptr<Suivi> suivi;
MesureCopie mesure;

// What the reading of the draft to put back takes to its worker thread, and brings back.
struct Lecture {
    std::shared_ptr<brouillons::Magasin> magasin;
    brouillons::Reprise reprise;
    // Its attached files as they are now: those still fit to attach, the names of the others.
    std::vector<message::PieceJointe> pieces;
    std::vector<std::string> absentes;
};

// What a write in the worker thread takes with it: no widget, only the text and the store.
struct Travail {
    std::shared_ptr<brouillons::Magasin> magasin;
    brouillons::Brouillon brouillon;
    std::vector<Chaine> tranches;
    message::Champs initial;
    bool ecrit = false; // written, not removed
    std::string echec;  // why it could not be written
};

void Armer();

std::string TexteSaisie(GtkWidget* saisie) {
    return gtk_entry_get_text(GTK_ENTRY(saisie));
}

// All the fields in one go: at start-up, and when the program is being ended.
message::Champs LireChamps(const Suivi& s) {
    GtkTextIter debut, fin;
    gtk_text_buffer_get_bounds(s.corps, &debut, &fin);
    Chaine corps(gtk_text_buffer_get_text(s.corps, &debut, &fin, TRUE));
    return {TexteSaisie(s.destinataire), TexteSaisie(s.objet), corps.get()};
}

bool RienAGarder(const brouillons::Brouillon& b, const message::Champs& initial) {
    return b.pieces.empty() && ((b.destinataire == initial.destinataire &&
                                 b.objet == initial.objet && b.corps == initial.corps) ||
                                (b.destinataire.empty() && b.objet.empty() && b.corps.empty()));
}

void EcrireDansLeFil(GTask* tache, gpointer, gpointer donnees, GCancellable*) {
    auto* t = static_cast<Travail*>(donnees);
    std::size_t taille = 0;
    for (const Chaine& tranche : t->tranches)
        taille += std::strlen(tranche.get());
    t->brouillon.corps.reserve(taille);
    for (const Chaine& tranche : t->tranches)
        t->brouillon.corps += tranche.get();
    t->tranches.clear();
    std::string raison;
    // Back to the texts of a new window, or everything erased: a start would have nothing to
    // put back.
    if (RienAGarder(t->brouillon, t->initial)) {
        t->magasin->supprimer();
    } else if (!t->magasin->enregistrer(t->brouillon, raison)) {
        std::fprintf(stderr, "clientmail: brouillon non enregistré : %s\n", raison.c_str());
        t->echec = raison.empty() ? "raison inconnue" : raison;
    } else {
        t->ecrit = true;
    }
    g_task_return_boolean(tache, TRUE);
}

// A failed write is told in the window once, not at every pause, and told again when a write
// works again: the person knows whether what is typed would outlive a crash.
void DireIssue(Suivi& s, const Travail& t) {
    std::string texte;
    if (!t.echec.empty() && !s.en_echec) {
        s.en_echec = true;
        // GLib's message names the file, then the system's reason: the reason alone fits
        // the status bar.
        const std::size_t deux_points = t.echec.rfind(": ");
        const std::string raison =
            deux_points == std::string::npos ? t.echec : t.echec.substr(deux_points + 2);
        texte = std::string(kTexteBrouillonEnEchec) + " : " + outils::texte_affichable(raison, 60) +
                ".";
    } else if (t.ecrit && s.en_echec) {
        s.en_echec = false;
        texte = kTexteBrouillonRetabli;
    } else {
        return;
    }
    if (!pStatusBar)
        return;
    GtkStatusbar* barre = GTK_STATUSBAR(pStatusBar);
    if (!s.contexte)
        s.contexte = gtk_statusbar_get_context_id(barre, "brouillon");
    gtk_statusbar_remove_all(barre, s.contexte);
    gtk_statusbar_push(barre, s.contexte, texte.c_str());
}

void SurEcriture(GObject*, GAsyncResult* resultat, gpointer) {
    if (!suivi)
        return; // the program is ending
    Suivi& s = *suivi;
    s.en_ecriture = false;
    DireIssue(s, *static_cast<const Travail*>(g_task_get_task_data(G_TASK(resultat))));
    if (s.supprimer_ensuite) {
        s.supprimer_ensuite = false;
        s.magasin->supprimer();
    }
    // Typed while it was written: that waits its turn.
    if (s.modifie && !s.minuteur && !s.suspendu)
        Armer();
}

void Ecrire() {
    Suivi& s = *suivi;
    auto travail = std::make_unique<Travail>(
        Travail{s.magasin, std::move(s.copie), std::move(s.tranches), s.initial, false, {}});
    s.copie = {};
    s.tranches.clear();
    s.en_ecriture = true;
    s.premier_oubli = 0;
    GTask* tache = g_task_new(nullptr, nullptr, SurEcriture, nullptr);
    g_task_set_task_data(tache, travail.release(), [](gpointer t) {
        std::unique_ptr<Travail> fini(static_cast<Travail*>(t));
    });
    g_task_run_in_thread(tache, EcrireDansLeFil);
    g_object_unref(tache);
}

// One turn of the copy: slices of the body until the turn's time is spent. The text cannot
// change meanwhile without the copy starting again, so the iterator stays valid between turns.
gboolean CopierTranche(gpointer) {
    Suivi& s = *suivi;
    const gint64 debut = g_get_monotonic_time();
    const gint64 fin_du_tour = debut + kDureeTour;
    ++mesure.tours;
    do {
        GtkTextIter fin = s.position;
        gtk_text_iter_forward_chars(&fin, kTranche);
        s.tranches.emplace_back(gtk_text_buffer_get_text(s.corps, &s.position, &fin, TRUE));
        s.position = fin;
        if (gtk_text_iter_is_end(&s.position)) {
            s.source_copie = 0;
            ++mesure.copies;
            Ecrire();
            mesure.tour_max_us =
                std::max<long long>(mesure.tour_max_us, g_get_monotonic_time() - debut);
            return G_SOURCE_REMOVE;
        }
    } while (g_get_monotonic_time() < fin_du_tour);
    mesure.tour_max_us = std::max<long long>(mesure.tour_max_us, g_get_monotonic_time() - debut);
    return G_SOURCE_CONTINUE;
}

gboolean SurPause(gpointer) {
    Suivi& s = *suivi;
    s.minuteur = 0;
    if (s.en_ecriture)
        return G_SOURCE_REMOVE; // taken up when that write is done (SurEcriture)
    s.modifie = false;
    s.copie = brouillons::Brouillon({TexteSaisie(s.destinataire), TexteSaisie(s.objet), {}},
                                    CheminsJoints());
    s.tranches.clear();
    gtk_text_buffer_get_start_iter(s.corps, &s.position);
    // Below input and redrawing, so typing always comes first; above the text view's own
    // layout of a long text, which would otherwise hold the copy back for seconds.
    s.source_copie = g_idle_add_full(kPrioriteCopie, CopierTranche, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

// Waits for the typing to stop, but not for ever.
void Armer() {
    Suivi& s = *suivi;
    const gint64 maintenant = g_get_monotonic_time();
    if (s.premier_oubli == 0)
        s.premier_oubli = maintenant;
    if (s.minuteur) {
        if (maintenant - s.premier_oubli >= kDelaiMax)
            return; // the pending save is not put off any longer
        g_source_remove(s.minuteur);
    }
    s.minuteur = g_timeout_add(delai_apres_frappe, SurPause, nullptr);
}

void SurChangement() {
    if (!suivi)
        return;
    Suivi& s = *suivi;
    s.modifie = true;
    // It starts again once the typing stops; not while a draft is put back: the body is not
    // whole yet, and the draft on disk is.
    s.ArreterCopie();
    if (!s.suspendu && !s.en_reprise && !s.en_lecture)
        Armer();
}

void SurChangementCorps(GtkTextBuffer*, gpointer) {
    if (!suivi || !suivi->insertion_reprise)
        SurChangement();
}
void SurChangementSaisie(GtkEditable*, gpointer) {
    if (!suivi || !suivi->insertion_reprise)
        SurChangement();
}

// The program is being ended (a logout, say): what was typed since the last write goes to disk
// now, in one piece, then the signal ends the program as it would have.
gboolean SurSignal(gpointer donnees) {
    const int signal = GPOINTER_TO_INT(donnees);
    // While the draft to put back is read, the one on disk is the one to keep.
    if (suivi && !suivi->en_lecture && EtatDuBrouillon() != EtatBrouillon::Repos) {
        Suivi& s = *suivi;
        s.ArreterSources();
        brouillons::Brouillon b(LireChamps(s), CheminsJoints());
        if (s.en_reprise)
            b.corps = s.reprise; // the body is only partly back in the window
        std::string raison;
        // Waits for a write under way, which this one then replaces. A message just sent and
        // not touched since leaves nothing.
        if (RienAGarder(b, s.initial) || (s.supprimer_ensuite && !s.modifie))
            s.magasin->supprimer();
        else if (!s.magasin->enregistrer(b, raison))
            std::fprintf(stderr, "clientmail: brouillon non enregistré : %s\n", raison.c_str());
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return G_SOURCE_REMOVE;
}

void AnnoncerReprise(Suivi& s, const char* texte) {
    gtk_statusbar_pop(GTK_STATUSBAR(pStatusBar), s.contexte);
    gtk_statusbar_push(GTK_STATUSBAR(pStatusBar), s.contexte, texte);
}

GtkWidget* VueCorps() {
    return docs.actif->sujetSaisie;
}

// GTK 2 lays a paragraph out whole: a draft of one very long line holds the main loop for
// a while once it is shown (some 0.25 s a MiB). Until the layout is done the window keeps
// saying that the draft is being put back; an idle below GTK's layout runs only after it.
constexpr gint kPrioriteAnnonce = GTK_TEXT_VIEW_PRIORITY_VALIDATE + 1;

void LancerAnnonce(Suivi& s) {
    if (s.annonce_due && !s.source_annonce && !s.suspendu)
        s.source_annonce = g_idle_add_full(
            kPrioriteAnnonce,
            [](gpointer) -> gboolean {
                Suivi& t = *suivi;
                t.source_annonce = 0;
                t.annonce_due = false;
                AnnoncerReprise(t, t.annonce.c_str());
                return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
}

// The body is whole: the view shows it again, takes keys, and "Envoyer" sends it.
void FinirReprise(Suivi& s) {
    s.en_reprise = false;
    s.reprise = std::string();
    GtkTextIter debut;
    gtk_text_buffer_get_start_iter(s.corps, &debut);
    gtk_text_buffer_place_cursor(s.corps, &debut);
    // Before the text is shown: a change of the view's style would have GTK lay it out again.
    gtk_text_view_set_editable(GTK_TEXT_VIEW(VueCorps()), TRUE);
    // GTK lays the text out from here, in its own idle steps, one paragraph at a time.
    gtk_text_view_set_buffer(GTK_TEXT_VIEW(VueCorps()), s.corps);
    g_object_unref(s.corps);
    if (pEnvoyer)
        gtk_widget_set_sensitive(pEnvoyer, TRUE);
    g_object_unref(s.attente);
    s.attente = nullptr;
    s.annonce_due = true;
    LancerAnnonce(s);
    // Typed into the recipient or the subject meanwhile: kept once the person stops.
    if (s.modifie && !s.suspendu)
        Armer();
}

// One turn of the putting back: slices of the body, appended to the buffer while no view shows
// it (GTK would lay a long paragraph out again after each one), until the turn's time is spent.
gboolean ReprendreTranche(gpointer) {
    Suivi& s = *suivi;
    const gint64 fin_du_tour = g_get_monotonic_time() + kDureeTour;
    do {
        const char* debut = s.reprise.data() + s.reprise_faite;
        const std::size_t reste = s.reprise.size() - s.reprise_faite;
        std::size_t n = std::min(reste, kTrancheReprise);
        if (n < reste) {
            // Not inside a character, nor between the two halves of a CR LF.
            n = static_cast<std::size_t>(g_utf8_find_prev_char(debut, debut + n + 1) - debut);
            if (n == 0)
                n = static_cast<std::size_t>(g_utf8_next_char(debut) - debut);
            if (debut[n - 1] == '\r' && debut[n] == '\n')
                ++n;
        }
        GtkTextIter fin;
        gtk_text_buffer_get_end_iter(s.corps, &fin);
        // GTK joins the text of a line into one piece after each insertion, which makes
        // appending to a long line cost the whole line each time; a mark between two slices
        // keeps them apart. An anonymous mark, never removed: removing it would join them.
        gtk_text_buffer_create_mark(s.corps, nullptr, &fin, TRUE);
        s.insertion_reprise = true;
        gtk_text_buffer_insert(s.corps, &fin, debut, static_cast<gint>(n));
        s.insertion_reprise = false;
        s.reprise_faite += n;
        if (s.reprise_faite == s.reprise.size()) {
            s.source_reprise = 0;
            FinirReprise(s);
            return G_SOURCE_REMOVE;
        }
    } while (g_get_monotonic_time() < fin_du_tour);
    return G_SOURCE_CONTINUE;
}

void LancerReprise(Suivi& s) {
    if (s.en_reprise && !s.source_reprise && !s.suspendu && !s.dessin_reprise)
        s.source_reprise = g_idle_add_full(kPrioriteCopie, ReprendreTranche, nullptr, nullptr);
}

gboolean SurPremierDessin(GtkWidget*, GdkEventExpose*, gpointer) {
    Suivi& s = *suivi;
    g_signal_handler_disconnect(window, s.dessin_reprise);
    s.dessin_reprise = 0;
    LancerReprise(s);
    return FALSE;
}

// A field the person has not touched since the start takes the draft's text.
void RemettreSaisie(GtkWidget* saisie, const std::string& initial, const std::string& texte) {
    if (TexteSaisie(saisie) == initial)
        gtk_entry_set_text(GTK_ENTRY(saisie), texte.c_str());
}

void Restaurer(Suivi& s, Lecture& lecture) {
    brouillons::Reprise& reprise = lecture.reprise;
    s.en_lecture = false;
    for (const std::string& chemin : reprise.mis_de_cote)
        std::fprintf(stderr, "clientmail: brouillon illisible, mis de côté : %s\n", chemin.c_str());
    // Typed while the draft was read: kept once the person stops.
    if (s.modifie && !s.suspendu && !s.minuteur)
        Armer();
    if (!reprise.brouillon || !pStatusBar)
        return;
    brouillons::Brouillon b = std::move(*reprise.brouillon);
    // What is put back is the draft on disk already: no change of it is kept again.
    s.insertion_reprise = true;
    RemettreSaisie(s.destinataire, s.initial.destinataire, b.destinataire);
    RemettreSaisie(s.objet, s.initial.objet, b.objet);
    RemettrePieces(std::move(lecture.pieces));
    if (!lecture.absentes.empty()) {
        s.annonce = TexteBrouillonSansPieces(lecture.absentes);
        // The draft follows the window, which no longer holds them: they are said once.
        s.modifie = true;
    }
    // A context of its own: the buttons' hints, pushed and popped above it, leave it shown.
    s.contexte = gtk_statusbar_get_context_id(GTK_STATUSBAR(pStatusBar), "brouillon");
    if (b.corps.size() <= kRepriseDUnCoup) {
        gtk_text_buffer_set_text(s.corps, b.corps.data(), static_cast<gint>(b.corps.size()));
        s.insertion_reprise = false;
        gtk_statusbar_push(GTK_STATUSBAR(pStatusBar), s.contexte, s.annonce.c_str());
        if (s.modifie && !s.suspendu && !s.minuteur)
            Armer();
        return;
    }
    // A large body would hold the window back for seconds before it is first drawn: the
    // window comes first, the body after it. Until it is whole the view says so and takes no
    // key, and "Envoyer" waits.
    gtk_text_buffer_set_text(s.corps, "", 0);
    s.insertion_reprise = false;
    s.reprise = std::move(b.corps);
    s.reprise_faite = 0;
    s.en_reprise = true;
    s.attente = gtk_text_buffer_new(nullptr);
    gtk_text_buffer_set_text(s.attente, "Remise du brouillon dans la fenêtre…", -1);
    g_object_ref(s.corps); // the view lets go of it meanwhile
    gtk_text_view_set_buffer(GTK_TEXT_VIEW(VueCorps()), s.attente);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(VueCorps()), FALSE);
    if (pEnvoyer)
        gtk_widget_set_sensitive(pEnvoyer, FALSE);
    gtk_statusbar_push(GTK_STATUSBAR(pStatusBar), s.contexte, kTexteBrouillonEnReprise);
    if (gtk_widget_is_drawable(window))
        LancerReprise(s);
    else
        s.dessin_reprise =
            g_signal_connect_after(window, "expose-event", G_CALLBACK(SurPremierDessin), nullptr);
}

} // namespace

// The draft is read and parsed in a worker thread (some 30 ms for 10 MiB): the window is
// first drawn meanwhile, at its usual time.
void LireDansLeFil(GTask* tache, gpointer, gpointer donnees, GCancellable*) {
    auto* l = static_cast<Lecture*>(donnees);
    l->reprise = l->magasin->reprendre();
    // Looked at as when chosen, stat only (a FIFO in a file's place is never opened), here
    // rather than in the window: a slow disk holds no key.
    if (l->reprise.brouillon) {
        for (const std::string& chemin : l->reprise.brouillon->pieces) {
            message::PieceJointe piece;
            std::string refus;
            if (message::examiner_piece(chemin, piece, refus))
                l->pieces.push_back(std::move(piece));
            else
                l->absentes.push_back(message::nom_de_piece(chemin));
        }
    }
    g_task_return_boolean(tache, TRUE);
}

void SurLecture(GObject*, GAsyncResult* resultat, gpointer) {
    auto* l = static_cast<Lecture*>(g_task_get_task_data(G_TASK(resultat)));
    // The keeping may have ended meanwhile, or started again with another store.
    if (suivi && suivi->magasin == l->magasin)
        Restaurer(*suivi, *l);
}

void SuivreBrouillon(const std::string& dossier, bool laisser) {
    if (suivi || !recup_destinataire.present() || !recup_objet.present() || !docs.actif)
        return;
    // The draft is not written under a modal dialog: a nested main loop would run its timer.
    static const bool suit_les_modales = (SuivreModales([](bool en_cours) {
                                              if (en_cours)
                                                  SuspendreBrouillon();
                                              else
                                                  ReprendreBrouillon();
                                          }),
                                          true);
    (void)suit_les_modales;
    suivi = std::make_unique<Suivi>();
    Suivi& s = *suivi;
    s.magasin = std::make_shared<brouillons::Magasin>(
        dossier.empty() ? brouillons::dossier_par_defaut() : dossier);
    if (!s.magasin->pret()) {
        std::fprintf(stderr, "clientmail: pas de brouillon gardé dans %s : %s\n",
                     s.magasin->dossier().c_str(), s.magasin->erreur().c_str());
        return;
    }
    s.destinataire = recup_destinataire.widget();
    s.objet = recup_objet.widget();
    s.corps = gtk_text_view_get_buffer(GTK_TEXT_VIEW(docs.actif->sujetSaisie));
    s.initial = LireChamps(s);
    if (!laisser) {
        s.en_lecture = true;
        GTask* tache = g_task_new(nullptr, nullptr, SurLecture, nullptr);
        g_task_set_task_data(tache, new Lecture{s.magasin, {}, {}, {}}, [](gpointer l) {
            std::unique_ptr<Lecture> fini(static_cast<Lecture*>(l));
        });
        g_task_run_in_thread(tache, LireDansLeFil);
        g_object_unref(tache);
    } else if (s.magasin->en_attente()) {
        AjouterAuStatut(kTexteBrouillonLaisse);
    }
    g_signal_connect(s.corps, "changed", G_CALLBACK(SurChangementCorps), nullptr);
    g_signal_connect(s.destinataire, "changed", G_CALLBACK(SurChangementSaisie), nullptr);
    g_signal_connect(s.objet, "changed", G_CALLBACK(SurChangementSaisie), nullptr);
    const int signaux[] = {SIGTERM, SIGHUP, SIGINT};
    for (std::size_t i = 0; i < 3; ++i)
        s.signaux[i] = g_unix_signal_add(signaux[i], SurSignal, GINT_TO_POINTER(signaux[i]));
}

void PiecesJointesModifiees() {
    SurChangement();
}

void ReglerPauseBrouillon(guint ms) {
    delai_apres_frappe = ms;
}

void OublierBrouillon() {
    if (!suivi)
        return;
    Suivi& s = *suivi;
    // What the fields hold is what was sent: nothing of it is kept.
    s.ArreterSources();
    s.modifie = false;
    s.premier_oubli = 0;
    if (s.en_ecriture)
        s.supprimer_ensuite = true;
    else
        s.magasin->supprimer();
    if (s.contexte)
        gtk_statusbar_pop(GTK_STATUSBAR(pStatusBar), s.contexte);
}

void FermerBrouillon() {
    if (!suivi)
        return;
    suivi->ArreterSources();
    suivi->ArreterSignaux();
    // Waits for a write under way, which then leaves nothing behind.
    suivi->magasin->fermer();
    suivi.reset();
}

void SuspendreBrouillon() {
    if (!suivi)
        return;
    Suivi& s = *suivi;
    if (s.minuteur || s.source_copie)
        s.modifie = true; // saved once the dialogs are closed
    s.ArreterSources();
    s.suspendu = true;
}

bool BrouillonEnReprise() {
    return suivi && (suivi->en_lecture || suivi->en_reprise);
}

void ReprendreBrouillon() {
    if (!suivi || !suivi->suspendu)
        return;
    suivi->suspendu = false;
    LancerAnnonce(*suivi);
    if (suivi->en_reprise)
        LancerReprise(*suivi);
    else if (suivi->modifie && !suivi->en_ecriture)
        Armer();
}

EtatBrouillon EtatDuBrouillon() {
    if (!suivi)
        return EtatBrouillon::Inactif;
    if (suivi->en_ecriture)
        return EtatBrouillon::Ecriture;
    if (suivi->source_copie)
        return EtatBrouillon::Copie;
    if (suivi->minuteur || suivi->modifie)
        return EtatBrouillon::Attente;
    return EtatBrouillon::Repos;
}

MesureCopie MesureDesCopies() {
    return mesure;
}

std::string CheminBrouillon() {
    return suivi ? suivi->magasin->chemin() : std::string();
}
