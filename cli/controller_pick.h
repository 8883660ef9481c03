#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class CoopRegistry;
struct SCoopInfo;

// How the user named a controller on the command line.
struct ControllerPick
{
    enum class Kind
    {
        Address, // dotted-decimal IPv4, compared with the sender address
        Mac,     // the MAC text as the registry writes it: 02-52-57-00-00-01
        Name,    // the name a controller announces
    };
    Kind kind = Kind::Name;
    // Address and MAC in the registry's own spelling, so that they compare
    // byte for byte with its fields; a name as given.
    QByteArray text;
};

// Reads CONTROLLER: an address if it is one, else a MAC text (six pairs of
// hex digits joined by "-" or ":", any case), else a name.
ControllerPick controllerPick(const QString &given);

// The registry's entries that answer to `pick`, in registry order.
QList<const SCoopInfo *> matchingControllers(const CoopRegistry &registry,
                                             const ControllerPick &pick);
