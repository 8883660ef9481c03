/*
 * Renders a controller's state as HTML and serves it with a minimal HTTP responder. Each accepted
 * connection goes to serve(), which collects bytes until the request head is complete, has
 * respondTo() answer it, writes the reply and closes. respondTo() judges the request line alone
 * and fetches the schedule at that moment, so a page is built anew for each request. Everything
 * runs on the event loop, and what is known of a connection lives in the lambdas attached to its
 * socket.
 */
#include "sim/status_page.h"

#include "link/event_records.h"
#include "sim/simulated_controller.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Decoded before it is escaped, because escaping works on characters, not on bytes of the local
// encoding.
QString fromController(const QByteArray &text)
{
    return escaped(QString::fromLocal8Bit(text));
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// Takes minutes after midnight, 0 to 1439: 1125 is split into hour 18 and minute 45.
QString clockTime(int minuteOfDay)
{
    return QString::fromLatin1(twelveHourTime(minuteOfDay / 60, minuteOfDay % 60));
}

// The numbers in the two door texts are written out, so a change to either constant has to be made
// here too.
QString relayName(int relay)
{
    if (relay == DoorOpeningRelay)
        return QStringLiteral("door opens (5)");
    if (relay == DoorClosingRelay)
        return QStringLiteral("door closes (6)");
    return QStringLiteral("relay %1").arg(relay);
}

// The anchor decides what event.minutes means: a signed distance from sunrise or sunset, or a
// minute of the day. At Sunset -30 reads "sunset - 30 min"; as ClockTime 450 is 7 hours 30
// minutes.
QString whenText(const RelayEventConfig &event)
{
    const auto offset = [](int minutes) {
        if (minutes == 0)
            return QString();
        return QStringLiteral(" %1 %2 min")
            .arg(minutes < 0 ? QStringLiteral("-") : QStringLiteral("+"))
            .arg(qAbs(minutes));
    };
    switch (event.anchor) {
    case EventAnchor::Sunrise:
        return QStringLiteral("sunrise") + offset(event.minutes);
    case EventAnchor::Sunset:
        return QStringLiteral("sunset") + offset(event.minutes);
    case EventAnchor::ClockTime:
        break;
    }
    return clockTime(event.minutes);
}

// `value` is inserted as HTML, so callers must escape text that comes from configuration. The
// three-argument arg() replaces in one pass, which leaves a "%1" inside a value as it is.
QString row(const QString &label, const QString &id, const QString &value)
{
    return QStringLiteral("<tr><th>%1</th><td id=\"%2\">%3</td></tr>\n").arg(label, id, value);
}

QByteArray response(int status, QByteArrayView reason, const QByteArray &body, bool withBody)
{
    // no-store keeps the self-refreshing page from showing old state. The policy blocks scripts
    // and outside content; inline style is allowed for the page's own style element.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason.toByteArray() +
                      "\r\n"
                      "Content-Type: text/html; charset=utf-8\r\n"
                      "Content-Length: " +
                      QByteArray::number(body.size()) +
                      "\r\n"
                      "Cache-Control: no-store\r\n"
                      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
                      "X-Content-Type-Options: nosniff\r\n"
                      "Connection: close\r\n\r\n";
    // Content-Length was taken from the full body either way, so HEAD gets the same header as GET.
    return withBody ? head + body : head;
}

// `reason` goes into the markup unescaped, so pass fixed texts only.
QByteArray errorPage(int status, QByteArrayView reason, bool withBody)
{
    const QByteArray body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                            reason.toByteArray() + "</title></head><body><p>" +
                            reason.toByteArray() + "</p></body></html>\n";
    return response(status, reason, body, withBody);
}

} // namespace

QByteArray statusPageHtml(const SimulatedController &controller, const DaySchedule &day)
{
    const ControllerConfig &config = controller.config();
    const QString name = fromController(config.name);
    // The single arg() fills both places of %1, title and heading. The page reloads itself every 2
    // seconds, which needs no script.
    QString html = QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
                                  "<meta charset=\"utf-8\">\n"
                                  "<meta http-equiv=\"refresh\" content=\"2\">\n"
                                  "<title>%1</title>\n"
                                  "<style>body{font-family:sans-serif;margin:1.5em}"
                                  "th,td{text-align:left;padding:.2em 1em .2em 0}</style>\n"
                                  "</head>\n<body>\n<h1 id=\"name\">%1</h1>\n<table>\n")
                       .arg(name);
    html += row(QStringLiteral("Address"), QStringLiteral("address"),
                escaped(config.address.toString()));
    html +=
        row(QStringLiteral("MAC"), QStringLiteral("mac"), QString::fromLatin1(macText(config.mac)));
    html += row(QStringLiteral("Door"), QStringLiteral("door"), doorText(controller.doorState()));
    html += row(QStringLiteral("Relay 1"), QStringLiteral("relay1"), onOff(controller.relay1()));
    html += row(QStringLiteral("Relay 2"), QStringLiteral("relay2"), onOff(controller.relay2()));
    html += row(QStringLiteral("LED"), QStringLiteral("led"), onOff(controller.led()));
    html += row(QStringLiteral("Firmware"), QStringLiteral("firmware"),
                fromController(config.firmware));
    html += row(QStringLiteral("Up time"), QStringLiteral("uptime"),
                QString::fromLatin1(upTimeText(controller.upTimeSeconds())));
    html += row(QStringLiteral("Date"), QStringLiteral("date"), day.date.toString(Qt::ISODate));
    html += row(QStringLiteral("Sunrise"), QStringLiteral("sunrise"), clockTime(day.sun.sunrise));
    html += row(QStringLiteral("Sunset"), QStringLiteral("sunset"), clockTime(day.sun.sunset));
    html += QStringLiteral("</table>\n<h2>Schedule</h2>\n<table id=\"schedule\">\n"
                           "<tr><th>Event</th><th>Switches</th><th>When</th><th>Today</th>"
                           "<th>Duration</th><th>Off when the door shuts</th></tr>\n");
    for (qsizetype i = 0; i < day.events.size(); ++i) {
        const ScheduledEvent &event = day.events[i];
        // arg() fills the lowest number left, so the order of the chain matters: the index takes
        // both %1, the three texts %2 to %4, then come duration and yes or no.
        html +=
            QStringLiteral("<tr id=\"event%1\"><td>%1</td><td>%2</td><td>%3</td><td>%4</td>"
                           "<td>%5 min</td><td>%6</td></tr>\n")
                .arg(i + 1)
                .arg(relayName(event.config.relay), whenText(event.config),
                     clockTime(event.actualMinute))
                .arg(event.config.durationMinutes)
                .arg(event.config.offWhenDoorShut ? QStringLiteral("yes") : QStringLiteral("no"));
    }
    html += QStringLiteral("</table>\n</body>\n</html>\n");
    return html.toUtf8();
}

// The controller is not owned and has to outlive the server's use of it.
StatusPageServer::StatusPageServer(const SimulatedController *controller,
                                   std::function<DaySchedule()> schedule, QObject *parent)
    : QObject(parent), m_controller(controller), m_schedule(std::move(schedule))
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so all of them are taken.
        while (QTcpSocket *connection = m_server.nextPendingConnection())
            serve(connection);
    });
}

bool StatusPageServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (m_server.listen(address, port))
        return true;
    if (error)
        *error = m_server.errorString();
    return false;
}

void StatusPageServer::serve(QTcpSocket *connection)
{
    // The usual end of a connection: deleting the socket also removes the timer's call and the
    // lambdas below.
    connect(connection, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
    // abort() closes without sending anything. Calling deleteLater() more than once still deletes
    // the socket once.
    if (!m_controller->isAnswering()) {
        connection->abort();
        connection->deleteLater();
        return;
    }
    // Counts from the connection's start and is not restarted, so bytes that trickle in do not
    // extend it.
    QTimer::singleShot(RequestTimeoutMs, connection, [connection] {
        connection->abort();
        connection->deleteLater();
    });

    // A head may arrive in pieces. The lambda below holds this by shared pointer, so each call
    // goes on where the last one stopped.
    struct Exchange
    {
        QByteArray head;
        bool answered = false;
    };
    auto exchange = std::make_shared<Exchange>();
    connect(connection, &QTcpSocket::readyRead, this, [this, connection, exchange] {
        // Later input, such as a second request, is read and thrown away.
        if (exchange->answered) {
            connection->readAll();
            return;
        }
        // Reads at most one byte past the limit: with 8000 bytes held, up to 193 more. Reaching
        // 8193 without an empty line is thus enough to know that the head is too long.
        exchange->head += connection->read(MaxRequestSize + 1 - exchange->head.size());
        // The head ends at the first empty line; no request here has a body.
        qsizetype end = exchange->head.indexOf("\r\n\r\n");
        // Bare line feeds are accepted too; respondTo() trims the carriage return and so reads
        // both forms.
        if (end < 0)
            end = exchange->head.indexOf("\n\n");
        QByteArray reply;
        if (end >= 0)
            reply = respondTo(QByteArrayView(exchange->head).first(end));
        else if (exchange->head.size() > MaxRequestSize)
            reply = errorPage(431, "Request Header Fields Too Large", true);
        else
            return;
        exchange->answered = true;
        connection->write(reply);
        // Closes once the written bytes are out, where abort() would discard them.
        connection->disconnectFromHost();
    });
}

QByteArray StatusPageServer::respondTo(QByteArrayView requestHead) const
{
    const qsizetype lineEnd = requestHead.indexOf('\n');
    // A request without header fields has no line feed left, since serve() cuts the head before
    // the empty line. The whole head is then the request line.
    const QByteArray line =
        requestHead.first(lineEnd < 0 ? requestHead.size() : lineEnd).trimmed().toByteArray();
    // Splits at each single space, so a doubled space gives four parts and a 400.
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || !parts[2].startsWith("HTTP/1."))
        return errorPage(400, "Bad Request", true);
    const QByteArray &method = parts[0];
    const bool head = method == "HEAD";
    if (method != "GET" && !head)
        return errorPage(405, "Method Not Allowed", true);
    QByteArray path = parts[1];
    // The query plays no part: "/?x=1" gives the same page as "/".
    if (const qsizetype query = path.indexOf('?'); query >= 0)
        path.truncate(query);
    if (path != "/" && path != "/index.html")
        return errorPage(404, "Not Found", !head);
    return response(200, "OK", statusPageHtml(*m_controller, m_schedule()), !head);
}
