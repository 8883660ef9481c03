/*
 * Gives each single cause its fixed name; a value that matches none, such as two bits combined,
 * gives a null string.
 */
#include "link/link_problem.h"

QString linkProblemName(LinkProblem::Cause cause)
{
    switch (cause) {
    case LinkProblem::DiscoverySend:
        return QStringLiteral("link/send-discovery");
    case LinkProblem::ControllerSend:
        return QStringLiteral("link/send-controller");
    case LinkProblem::CredentialsTooLong:
        return QStringLiteral("link/credentials-too-long");
    case LinkProblem::Token:
        return QStringLiteral("link/token");
    }
    return {};
}
