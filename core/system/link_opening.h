#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// How opening the link went (LinkSession::open() and listen()): one cause a
// front end can put in words with linkOpeningText() (core/trust/problem_texts.h).
struct LinkOpening
{
    enum class Outcome
    {
        // Requests can leave and the listen port is bound.
        Open,
        // Another socket holds the listen port.
        PortHeld,
        // The system refuses the port on the listen address: the address is
        // not this machine's, the port is reserved, or another error.
        AddressUnusable,
        // The socket requests leave through could not be opened.
        NoSocket,
        // The settings give no usable port or address; their check says why.
        NotConfigured
    };
    // Who holds the port, as far as the system lets us see.
    enum class Holder
    {
        Unknown,
        // Another socket of this very process.
        ThisProcess,
        // Another program of ours, named by its runtime file.
        OurProgram,
        OtherProcess
    };

    Outcome outcome = Outcome::NotConfigured;
    quint16 port = 0;
    // The listen address of the settings; empty for every local address.
    QByteArray address;
    Holder holder = Holder::Unknown;
    // The holder's process name and id; empty and 0 when unknown.
    QString program;
    qint64 pid = 0;
    // The system's words for why the socket could not be opened or bound.
    QString error;
    // AddressUnusable: the listen address is none of this machine's.
    bool addressNotLocal = false;

    bool isOpen() const { return outcome == Outcome::Open; }
    explicit operator bool() const { return isOpen(); }
};
