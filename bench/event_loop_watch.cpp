/*
 * Times how long events hold the GUI thread, in CPU time and in wall time, and the longest gap
 * between ticks of a fast timer. The application's notify() brackets each delivery, tells by its
 * nesting depth whether the event came from the loop or was sent while handling another, and keeps
 * the costliest outermost event with a breakdown of what ran inside it. The stall probe watches
 * the same loop from a timer, between its start and stop. Both see something only while the loop
 * turns, which the two run helpers at the end provide.
 */
#include "bench/event_loop_watch.h"

#include <QEventLoop>
#include <QLabel>

#include <algorithm>
#include <cstdio>
#include <ctime>

double milliseconds(BenchClock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Counts only CPU time used by the calling thread, so a handler that sleeps 10 ms adds almost
// nothing here but 10 ms to the wall clock. Subtract only readings taken on the same thread.
BenchClock::duration threadTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void ObservedApplication::resetLongest()
{
    longestEvent = {};
    longestEventWall = {};
    longestEventWhat.clear();
    longestEventPaints.clear();
    longestEventSent.clear();
    longestEventSentBySent.clear();
    longestWall = {};
    longestWallWhat.clear();
}

namespace {

void addTo(std::vector<ObservedApplication::Part> &parts, const char *className, int type,
           BenchClock::duration busy)
{
    // Class names are compared by address, which works because a meta-object returns the same
    // static string each time.
    const auto same = std::find_if(parts.begin(), parts.end(), [&](const auto &part) {
        return part.className == className && part.type == type;
    });
    if (same != parts.end())
        same->busy += busy;
    else
        parts.push_back({className, type, busy});
}

// "QLabel 1.0 ms, QWidget 0.7 ms (0.3 ms in 4 others)", the largest first.
std::string describeParts(std::vector<ObservedApplication::Part> parts, bool withType)
{
    std::sort(parts.begin(), parts.end(),
              [](const auto &a, const auto &b) { return a.busy > b.busy; });
    std::string text;
    BenchClock::duration small{};
    int smallCount = 0;
    for (const auto &part : parts) {
        // Parts below 0.1 ms are pooled: 1.0, 0.08 and 0.05 ms give one named entry and "0.1 ms in
        // 2 others".
        if (part.busy < std::chrono::microseconds(100)) {
            small += part.busy;
            ++smallCount;
            continue;
        }
        char one[160];
        std::snprintf(one, sizeof one, "%s%s%s%s %.1f ms", text.empty() ? "" : ", ", part.className,
                      withType ? " event " : "", withType ? std::to_string(part.type).c_str() : "",
                      milliseconds(part.busy));
        text += one;
    }
    if (smallCount > 0) {
        char rest[96];
        std::snprintf(rest, sizeof rest, "%s%.1f ms in %d others", text.empty() ? "" : ", ",
                      milliseconds(small), smallCount);
        text += rest;
    }
    return text.empty() ? std::string("none") : text;
}

} // namespace

// Depth 0 means an event straight from the loop. Events from a nested loop run by a handler count
// as inner ones, and their time is part of the outer event's.
bool ObservedApplication::notify(QObject *receiver, QEvent *event)
{
    if (m_depth > 0) {
        // Inside an event from the loop: the events it sends directly, the
        // events those send, and every paint event (but those inside
        // another), are timed.
        const bool paint = event->type() == QEvent::Paint && !m_inPaint;
        const bool direct = m_depth == 1;
        const bool second = m_depth == 2;
        if (!paint && !direct && !second) {
            ++m_depth;
            const bool result = RoostwickApplication::notify(receiver, event);
            --m_depth;
            return result;
        }
        if (paint && receiver == statusLine &&
            statusLine->text().startsWith(QLatin1String("Updating...")))
            m_agingSeen = true;
        const char *const className = receiver->metaObject()->className();
        const int type = int(event->type());
        // An outer paint's time already includes the paints within it, so the flag keeps those out
        // of the paint list. Restoring the old value afterwards lets the next sibling paint count.
        const bool wasInPaint = std::exchange(m_inPaint, m_inPaint || paint);
        ++m_depth;
        const auto startBusy = threadTime();
        const bool result = RoostwickApplication::notify(receiver, event);
        const auto busy = threadTime() - startBusy;
        --m_depth;
        m_inPaint = wasInPaint;
        // The lists overlap: a paint sent directly goes into two of them, so their times must not
        // be added together.
        if (paint)
            addTo(m_paints, className, type, busy);
        if (direct)
            addTo(m_sent, className, type, busy);
        if (second)
            addTo(m_sentBySent, className, type, busy);
        return result;
    }
    ++m_depth;
    m_agingSeen = false;
    m_paints.clear();
    m_sent.clear();
    m_sentBySent.clear();
    const QEvent::Type type = event->type();
    // Static text: still there if the event deletes its receiver.
    const char *const className = receiver->metaObject()->className();
    const auto start = BenchClock::now();
    const auto startBusy = threadTime();
    const bool result = RoostwickApplication::notify(receiver, event);
    const auto busy = threadTime() - startBusy;
    const auto took = BenchClock::now() - start;
    --m_depth;
    const auto what = [&] {
        return std::string(className) + " event " + std::to_string(int(type)) +
               (m_agingSeen ? " (aging step)" : "");
    };
    // CPU and wall records are kept apart and may name different events. The breakdown is built
    // after the clocks are read, so its cost stays out of this event's time.
    if (busy > longestEvent) {
        longestEvent = busy;
        longestEventWall = took;
        longestEventWhat = what();
        longestEventPaints = describeParts(m_paints, false);
        longestEventSent = describeParts(m_sent, true);
        longestEventSentBySent = describeParts(m_sentBySent, true);
    }
    if (took > longestWall) {
        longestWall = took;
        longestWallWhat = what();
    }
    if (m_agingSeen && agingStepRan)
        agingStepRan(busy);
    return result;
}

StallProbe::StallProbe()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        const auto now = BenchClock::now();
        const auto busyNow = threadTime();
        // The interval itself is not a stall: ticks 9 ms apart count as 8 ms. CPU time needs no
        // such deduction, as waiting uses none.
        m_longest = std::max(m_longest, now - m_last - std::chrono::milliseconds(1));
        m_longestBusy = std::max(m_longestBusy, busyNow - m_lastBusy);
        m_last = now;
        m_lastBusy = busyNow;
    });
}

void StallProbe::start()
{
    m_longest = {};
    m_longestBusy = {};
    m_last = BenchClock::now();
    m_lastBusy = threadTime();
    m_timer.start();
}

// A gap counts once a tick ends it; time since the last tick is not in the result.
StallProbe::Stall StallProbe::stop()
{
    m_timer.stop();
    return {milliseconds(m_longest), milliseconds(m_longestBusy)};
}

void runFor(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(20);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    // A condition that already holds returns without turning the loop. Otherwise it is polled
    // every 20 ms and asked once more at the end, so it must bear repeated calls.
    if (!done())
        loop.exec();
    return done();
}
