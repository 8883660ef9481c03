#pragma once

#include "core/system/link_opening.h"
#include "core/trust/credentials_key_store.h"
#include "link/link_problem.h"

#include <QString>

// The sentences the window's message bar and the client's error line share
// for the typed problems of the link worker, the link's opening and the key
// store. A front end that says it differently words its own.

QString linkProblemText(const LinkProblem &problem);
// One sentence that names the port, and its holder where known, and says
// what to do; empty once the link is open. A front end adds what it does
// next: the window keeps trying, the client and the bridge stop.
QString linkOpeningText(const LinkOpening &opening);
// Empty for no problem.
QString keyStoreProblemText(const KeyStoreProblem &problem);
