/*
 * Turns the simulator's signals into printed lines. The constructor connects to those signals:
 * handled requests, replies and activity go through sayFor(), which drops a repeat and puts the
 * controller's name in front, and then through say(), which applies the level and writes. Warnings
 * go around both, straight to standard error, so they appear even when the level is Quiet. The two
 * helpers at the top supply the wording for request codes and outcomes.
 */
#include "sim/activity_log.h"

#include "sim/request_frame.h"
#include "sim/simulated_controller.h"
#include "sim/simulator.h"

namespace {

// A code outside the listed ones is still named, by its two hex digits: 10 gives "request 0x0a".
QString requestName(quint8 code)
{
    switch (static_cast<RequestCode>(code)) {
    case RequestCode::Discovery:
        return QStringLiteral("discovery");
    case RequestCode::Status:
        return QStringLiteral("status request");
    case RequestCode::Door:
        return QStringLiteral("door command");
    case RequestCode::Led:
        return QStringLiteral("LED command");
    case RequestCode::Relay1:
        return QStringLiteral("relay 1 command");
    case RequestCode::Relay2:
        return QStringLiteral("relay 2 command");
    case RequestCode::Authenticate:
        return QStringLiteral("sign-in");
    case RequestCode::Reboot:
        return QStringLiteral("reboot command");
    }
    return QStringLiteral("request 0x%1").arg(code, 2, 16, QLatin1Char('0'));
}

// Each outcome returns from its own case; a value outside the list gives an empty text.
QString outcomeText(Simulator::Outcome outcome)
{
    switch (outcome) {
    case Simulator::Outcome::Answered:
        return QStringLiteral("answered");
    case Simulator::Outcome::CarriedOut:
        return QStringLiteral("carried out");
    case Simulator::Outcome::Ignored:
        return QStringLiteral("ignored: this door ignores commands");
    case Simulator::Outcome::Refused:
        return QStringLiteral("refused: wrong user name or password, or another shared key");
    case Simulator::Outcome::UnknownToken:
        return QStringLiteral("ignored: unknown token");
    case Simulator::Outcome::NotAnswering:
        return QStringLiteral("ignored: not answering");
    case Simulator::Outcome::Invalid:
        return QStringLiteral("ignored: malformed");
    }
    return {};
}

} // namespace

ActivityLog::ActivityLog(Simulator &simulator, Level level, std::FILE *out, QObject *parent)
    : QObject(parent), m_simulator(simulator), m_level(level), m_out(out)
{
    connect(
        &simulator, &Simulator::requestHandled, this,
        [this](const QHostAddress &controller, quint8 code, Simulator::Outcome outcome,
               const QHostAddress &from) {
            // Discovery and status requests are routine only when answered. One that is refused or
            // ignored is still printed at the normal level.
            const bool routine =
                (code == quint8(RequestCode::Discovery) || code == quint8(RequestCode::Status)) &&
                outcome == Simulator::Outcome::Answered;
            if (routine && m_level != Level::Verbose)
                return;
            // The three-argument arg() fills all places in one pass, so a percent sign in one text
            // cannot be taken for a place of the next.
            sayFor(controller, QStringLiteral("%1 from %2 %3")
                                   .arg(requestName(code), from.toString(), outcomeText(outcome)));
        });
    if (m_level == Level::Verbose) {
        connect(&simulator, &Simulator::replySent, this,
                [this](const QHostAddress &controller, const QByteArray &datagram) {
                    // The code is the fourth byte, so a datagram of three bytes or fewer has none
                    // and gives -1. The cast to quint8 keeps codes from 0x80 up positive where
                    // char is signed.
                    const int code = datagram.size() > 3 ? quint8(datagram[3]) : -1;
                    sayFor(controller, QStringLiteral("sent reply 0x%1, %2 bytes")
                                           .arg(code, 2, 16, QLatin1Char('0'))
                                           .arg(datagram.size()));
                });
        connect(&simulator, &Simulator::replyDropped, this,
                [this](const QHostAddress &controller, const QByteArray &datagram) {
                    const int code = datagram.size() > 3 ? quint8(datagram[3]) : -1;
                    sayFor(controller, QStringLiteral("dropped reply 0x%1 on purpose")
                                           .arg(code, 2, 16, QLatin1Char('0')));
                });
    }
    connect(&simulator, &Simulator::activity, this, &ActivityLog::sayFor);
    connect(&simulator, &Simulator::warning, this, [](const QString &text) {
        std::fprintf(stderr, "roostwick-sim: %s\n", printable(text).toLocal8Bit().constData());
    });
}

void ActivityLog::say(const QString &line)
{
    if (m_level == Level::Quiet)
        return;
    std::fprintf(m_out, "roostwick-sim: %s\n", printable(line).toLocal8Bit().constData());
    // Without the flush, a script reading through a pipe would get the line only once the buffer
    // fills.
    std::fflush(m_out);
}

void ActivityLog::sayFor(const QHostAddress &controller, const QString &what)
{
    const QString key = controller.toString();
    // Only lines that reach this point count as the previous one. At the normal level answered
    // polls return earlier, so two equal command lines with only polls between them print once; in
    // verbose the poll's line comes between and both print.
    if (m_lastLine.value(key) == what)
        return;
    m_lastLine.insert(key, what);
    QString name = key;
    // The name is looked up for each line; an address that matches no controller is printed alone.
    for (const SimulatedController *c : m_simulator.controllers()) {
        if (c->config().address == controller)
            name = QStringLiteral("%1 (%2)").arg(c->displayName(), key);
    }
    say(QStringLiteral("%1: %2").arg(name, what));
}
