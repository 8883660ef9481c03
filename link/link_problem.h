#pragma once

#include <QMetaType>
#include <QString>

// A problem of the link that the user should hear of, with what a sentence
// about it needs. Each front end words it its own way.
struct LinkProblem
{
    // The causes, one message each; bits, so that the worker can remember
    // which are open.
    enum Cause : unsigned
    {
        DiscoverySend = 1u << 0,      // the discovery broadcast could not be sent
        ControllerSend = 1u << 1,     // a request to the controller in focus could not be sent
        CredentialsTooLong = 1u << 2, // its user name and password do not fit a sign-in
        Token = 1u << 3,              // its token is too long to send or to keep
    };
    enum class TokenTrouble
    {
        TooLongToSend, // `length` bytes, a `request` request carries at most `limit`
        TooLongToKeep, // received; the worker keeps at most `limit` bytes
    };

    Cause cause = DiscoverySend;
    TokenTrouble tokenTrouble = TokenTrouble::TooLongToSend;
    // The controller in focus, as it announced itself.
    QString controller;
    // Sends: where to, and the system's words for the failure.
    QString host;
    quint16 port = 0;
    QString error;
    // Lengths: what was there and what fits; for tokens, the request kind.
    qsizetype length = 0;
    qsizetype limit = 0;
    QString request;
};
Q_DECLARE_METATYPE(LinkProblem)

// A name for the cause, for logs and message keys ("link/token").
QString linkProblemName(LinkProblem::Cause cause);
