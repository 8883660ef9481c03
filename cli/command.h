#pragma once

#include "cli/exit_code.h"

#include <QObject>

#include <functional>

// One command of roostwick-cli (cli/client.h picks it from the command line):
// it runs inside the application's event loop and ends with one outcome.
class Command : public QObject
{
    Q_OBJECT
public:
    // Hears the outcome once, possibly before start() returns; the command
    // sends nothing after it.
    using Done = std::function<void(const Outcome &outcome)>;

    using QObject::QObject;

    // Starts the command; call it from the running event loop.
    virtual void start() = 0;
};
