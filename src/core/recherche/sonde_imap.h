// "Tester" of the receiving server that takes the copy of each message in « Envoyés »: the
// settings of its probe (the IMAP conversation in imap::Mode::Sonder, which logs in and finds
// the folder, writing nothing), and its report in French, apart from the sending server's.
#pragma once

#include <string>

#include "imap/etapes.h"

namespace recherche {

// The waits of the probe, each: a person is waiting in front of the dialog.
constexpr unsigned kDelaiSondeImapMs = 15000;

// The report of the probe of `compte`, one finding a line. A failure is said to concern the
// copy in « Envoyés » alone: the sending server's report is another.
std::string texte_sonde_imap(const imap::Resultat& resultat, const imap::Compte& compte);

} // namespace recherche
