#pragma once

#include "core/credentials_key_store.h"
#include "link/link_problem.h"

#include <QString>

// The sentences the window's message bar and the client's error line share
// for the typed problems of the link worker and the key store. A front end
// that says it differently words its own.

QString linkProblemText(const LinkProblem &problem);
// Empty for no problem.
QString keyStoreProblemText(const KeyStoreProblem &problem);
