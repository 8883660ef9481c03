#include "core/history/history_recorder.h"

#include "core/history/history_writer.h"
#include "link/coop_info.h"

#include <QDateTime>

#include <utility>

namespace {

constexpr qint64 MinuteMs = 60 * 1000;
// A controller that left the list is forgotten this long after its last
// row, so that the recorder holds no more than the list does.
constexpr qint64 ForgetAfterMs = 10 * MinuteMs;

// Whether a MAC tells one controller from another: the built-in access
// point of every controller answers with the same one.
bool identifies(const QString &mac)
{
    return !mac.isEmpty() && mac != QLatin1String(AccessPointMacText);
}

} // namespace

QString doorCommandText(bool open)
{
    return open ? QStringLiteral("door open") : QStringLiteral("door close");
}

QString relayCommandText(int relay, bool on)
{
    return QStringLiteral("relay %1 %2")
        .arg(relay)
        .arg(on ? QStringLiteral("on") : QStringLiteral("off"));
}

QString ledCommandText(bool on)
{
    return on ? QStringLiteral("led on") : QStringLiteral("led off");
}

QString rebootCommandText()
{
    return QStringLiteral("reboot");
}

HistoryRecorder::HistoryRecorder(HistoryWriter *writer, QString program)
    : HistoryRecorder(writer, std::move(program), Options())
{}

HistoryRecorder::HistoryRecorder(HistoryWriter *writer, QString program, Options options)
    : m_writer(writer), m_program(std::move(program)), m_options(options)
{
    if (m_writer)
        m_writer->setVouched(m_vouched);
}

void HistoryRecorder::setWriter(HistoryWriter *writer)
{
    m_writer = writer;
    if (m_writer)
        m_writer->setVouched(m_vouched);
}

void HistoryRecorder::setVouched(const VouchedMacs &vouched)
{
    if (vouched == m_vouched)
        return;
    m_vouched = vouched;
    if (m_writer)
        m_writer->setVouched(m_vouched);
}

void HistoryRecorder::doorSeen(const Controller &coop, std::int8_t state, qint64 nowMs)
{
    if (!m_writer || !identifies(coop.mac))
        return;
    Known &known = m_known[coop.mac];
    if (known.door == state)
        return;
    known.door = state;
    emitRow(known, coop, HistoryKind::Door, state, QString(), nowMs);
}

void HistoryRecorder::appeared(const Controller &coop, std::int8_t state, qint64 nowMs)
{
    if (!m_writer || !identifies(coop.mac))
        return;
    Known &known = m_known[coop.mac];
    known.listed = true;
    known.door = state;
    emitRow(known, coop, HistoryKind::Appeared, state, QString(), nowMs);
}

void HistoryRecorder::left(const Controller &coop, qint64 nowMs)
{
    if (!m_writer || !identifies(coop.mac))
        return;
    Known &known = m_known[coop.mac];
    emitRow(known, coop, HistoryKind::Left, 0, QString(), nowMs);
    // Its next appearance is a fresh start: the door state it then
    // reports is recorded with it, whatever it was before.
    known.listed = false;
    known.door.reset();
    known.signedIn.reset();
}

void HistoryRecorder::commandSent(const Controller &coop, const QString &what, qint64 nowMs)
{
    if (!m_writer)
        return;
    Known &known = m_known[coop.mac];
    emitRow(known, coop, HistoryKind::Command, 0, what, nowMs);
}

void HistoryRecorder::commandResult(const Controller &coop, const QString &what, int sends,
                                    qint64 nowMs)
{
    if (!m_writer)
        return;
    Known &known = m_known[coop.mac];
    emitRow(known, coop, HistoryKind::CommandResult, sends, what, nowMs);
}

void HistoryRecorder::problem(const Controller &coop, bool started, std::int64_t kind,
                              const QString &sentence, qint64 nowMs)
{
    if (!m_writer)
        return;
    Known &known = m_known[coop.mac];
    emitRow(known, coop, started ? HistoryKind::Problem : HistoryKind::ProblemEnded, kind, sentence,
            nowMs);
}

void HistoryRecorder::signInResult(const Controller &coop, bool succeeded, qint64 nowMs)
{
    if (!m_writer || !identifies(coop.mac))
        return;
    Known &known = m_known[coop.mac];
    const bool first = !known.signedIn.has_value();
    if (known.signedIn == succeeded)
        return;
    known.signedIn = succeeded;
    // A first success is what signing in normally does; only a change is
    // worth a row, and a first failure is one.
    if (first && succeeded)
        return;
    emitRow(known, coop, succeeded ? HistoryKind::SignedIn : HistoryKind::SignInFailed, 0,
            QString(), nowMs);
}

void HistoryRecorder::doorTimes(const Controller &coop, QTime opens, QTime closes, qint64 nowMs)
{
    if (!m_writer || !identifies(coop.mac) || !opens.isValid() || !closes.isValid())
        return;
    Known &known = m_known[coop.mac];
    const QString text = opens.toString(u"HH:mm") + QLatin1Char(' ') + closes.toString(u"HH:mm");
    if (known.doorTimes == text)
        return;
    known.doorTimes = text;
    emitRow(known, coop, HistoryKind::DoorTimes, 0, text, nowMs);
}

void HistoryRecorder::firmware(const Controller &coop, const QString &text, qint64 nowMs)
{
    if (!m_writer || !identifies(coop.mac) || text.isEmpty())
        return;
    Known &known = m_known[coop.mac];
    if (known.firmware == text)
        return;
    known.firmware = text;
    emitRow(known, coop, HistoryKind::Firmware, 0, text, nowMs);
}

void HistoryRecorder::tick(qint64 nowMs)
{
    if (!m_writer)
        return;
    if (m_shared.unrecorded > 0 && nowMs - m_shared.minuteStartMs >= MinuteMs)
        closeSharedMinute(nowMs);
    for (auto it = m_known.begin(); it != m_known.end();) {
        Known &known = it.value();
        if (known.unrecorded > 0 && nowMs - known.minuteStartMs >= MinuteMs)
            closeMinute(known, nowMs);
        const bool stale = !known.listed && nowMs - known.minuteStartMs >= ForgetAfterMs;
        if (stale && known.unrecorded == 0)
            it = m_known.erase(it);
        else
            ++it;
    }
}

void HistoryRecorder::emitRow(Known &known, const Controller &coop, HistoryKind kind,
                              std::int64_t value, const QString &detail, qint64 nowMs)
{
    known.last = coop;
    if (nowMs - known.minuteStartMs >= MinuteMs) {
        if (known.unrecorded > 0)
            closeMinute(known, nowMs);
        known.minuteStartMs = nowMs;
        known.rowsThisMinute = 0;
    }
    // A host that flips its door state every millisecond gets a minute's
    // worth of rows and one that counts the rest.
    if (known.rowsThisMinute >= m_options.rowsPerMinute) {
        ++known.unrecorded;
        return;
    }
    if (!isVouchedFor(m_vouched, coop.mac) && !othersAdmit(1, nowMs))
        return;
    ++known.rowsThisMinute;
    record(coop, kind, value, detail, nowMs);
}

bool HistoryRecorder::othersAdmit(qint64 rows, qint64 nowMs)
{
    if (nowMs - m_shared.minuteStartMs >= MinuteMs) {
        if (m_shared.unrecorded > 0)
            closeSharedMinute(nowMs);
        m_shared.minuteStartMs = nowMs;
        m_shared.rowsThisMinute = 0;
    }
    if (m_shared.rowsThisMinute >= m_options.othersRowsPerMinute) {
        m_shared.unrecorded += rows;
        return false;
    }
    ++m_shared.rowsThisMinute;
    return true;
}

void HistoryRecorder::closeSharedMinute(qint64 nowMs)
{
    const qint64 count = std::exchange(m_shared.unrecorded, 0);
    m_shared.minuteStartMs = nowMs;
    m_shared.rowsThisMinute = 0;
    record({}, HistoryKind::Unrecorded, count,
           QStringLiteral("more than %1 rows in a minute of controllers nobody vouched for")
               .arg(m_options.othersRowsPerMinute),
           nowMs);
}

void HistoryRecorder::record(const Controller &coop, HistoryKind kind, std::int64_t value,
                             const QString &detail, qint64 nowMs)
{
    HistoryEvent event;
    event.atMs = nowMs;
    event.utcOffsetSeconds = offsetAt(nowMs);
    event.mac = coop.mac;
    event.name = coop.name;
    event.address = coop.address;
    event.kind = kind;
    event.value = value;
    event.detail = detail;
    event.program = m_program;
    m_writer->record(std::move(event));
}

void HistoryRecorder::closeMinute(Known &known, qint64 nowMs)
{
    const qint64 count = std::exchange(known.unrecorded, 0);
    known.minuteStartMs = nowMs;
    known.rowsThisMinute = 0;
    // The count of a controller nobody vouched for is a row of the shared
    // minute too; past its budget it adds to the shared count.
    if (!isVouchedFor(m_vouched, known.last.mac) && !othersAdmit(count, nowMs))
        return;
    record(known.last, HistoryKind::Unrecorded, count,
           QStringLiteral("more than %1 rows in a minute").arg(m_options.rowsPerMinute), nowMs);
}

std::int32_t HistoryRecorder::offsetAt(qint64 nowMs)
{
    // Looking the offset up reads the time zone rules; a thousand rows a
    // second share one lookup a minute. An offset changes on the hour.
    if (nowMs >= m_offsetValidUntilMs || nowMs < m_offsetValidUntilMs - MinuteMs) {
        m_offset = QDateTime::fromMSecsSinceEpoch(nowMs).offsetFromUtc();
        m_offsetValidUntilMs = (nowMs / MinuteMs + 1) * MinuteMs;
    }
    return m_offset;
}
