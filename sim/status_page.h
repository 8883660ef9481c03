#pragma once

#include "sim/event_schedule.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <functional>

class QTcpSocket;
class SimulatedController;

// The controller's own web page: its state and today's schedule as plain
// HTML. Every text is escaped; the cells carry ids (door, led, relay1,
// relay2, firmware, uptime, sunrise, sunset, ...) for scripts and tests.
QByteArray statusPageHtml(const SimulatedController &controller, const DaySchedule &day);

// Serves the page over HTTP/1.1 at one address: GET or HEAD of "/" (or
// "/index.html") gives the page, other paths 404, other methods 405; one
// request per connection.
// A controller that is not answering (rebooting, silenced) closes
// connections without a word, as a switched-off device would.
class StatusPageServer : public QObject
{
    Q_OBJECT
public:
    StatusPageServer(const SimulatedController *controller, std::function<DaySchedule()> schedule,
                     QObject *parent = nullptr);

    // Port 0 takes any free port.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const { return m_server.serverPort(); }

    // Requests longer than this are refused, and slow ones are cut off.
    static constexpr qsizetype MaxRequestSize = 8192;
    static constexpr int RequestTimeoutMs = 10000;

private:
    void serve(QTcpSocket *connection);
    QByteArray respondTo(QByteArrayView requestHead) const;

    const SimulatedController *m_controller;
    std::function<DaySchedule()> m_schedule;
    QTcpServer m_server;
};
