#pragma once

#include "app/roostwick_application.h"

#include <QTimer>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class QLabel;

// Watching the program's main thread from inside a benchmark that runs the
// main window in-process: how long single events keep it busy, how late a
// timer fires, and when the window's aging step runs.

using BenchClock = std::chrono::steady_clock;

double milliseconds(BenchClock::duration d);

// Processor time of the calling thread: what it computed, not how long it
// waited for a processor that other processes held.
BenchClock::duration threadTime();

// The application object of the program, timing every event it delivers
// from the event loop and telling when an aging step has run. The aging
// step is recognised by what it does first: it shows "Updating..." in the
// status line Label4 and has it repainted at once, inside the event that
// runs the step, however the link worker hands the step over.
class ObservedApplication : public RoostwickApplication
{
public:
    using RoostwickApplication::RoostwickApplication;

    QLabel *statusLine = nullptr;
    // Called after the event that ran an aging step, with the processor
    // time that event took.
    std::function<void(BenchClock::duration)> agingStepRan;
    // The delivery of one event from the event loop that took the most
    // processor time of the main thread, what it was and how long it took.
    BenchClock::duration longestEvent{};
    BenchClock::duration longestEventWall{};
    std::string longestEventWhat;
    // Inside that event, the processor time of the widgets' paint events by
    // widget class ("QListView 12.0 ms, QLabel 3.1 ms"): an immediate
    // repaint paints whatever else of the window waits to be painted. And
    // the events it sent directly, by receiver class and event type (a
    // repaint is an UpdateRequest, 77, to the window). What neither covers
    // is the event's own code. The events that those sent in turn are
    // listed as well.
    std::string longestEventPaints;
    std::string longestEventSent;
    std::string longestEventSentBySent;
    // The event that took the longest by the clock, whatever its processor
    // time: on a shared machine this is where another process held the
    // processor.
    BenchClock::duration longestWall{};
    std::string longestWallWhat;

    void resetLongest();

    bool notify(QObject *receiver, QEvent *event) override;

    // Processor time of the events of one receiver class and type.
    struct Part
    {
        const char *className; // static text, compared by address
        int type;
        BenchClock::duration busy;
    };

private:
    int m_depth = 0;
    bool m_agingSeen = false;
    bool m_inPaint = false;
    // Inside the event being delivered: its paint events, and the events
    // it sent directly.
    std::vector<Part> m_paints;
    std::vector<Part> m_sent;
    std::vector<Part> m_sentBySent;
};

// How late a 1 ms timer fires: the longest time the event loop did not get
// to it. Also the main thread's processor time between two firings: on a
// machine shared with other work, lateness also counts the time another
// process held the processor; the processor time counts only what the
// program computed meanwhile.
class StallProbe
{
public:
    StallProbe();
    void start();
    struct Stall
    {
        double wall = 0; // ms
        double busy = 0; // ms
    };
    // The longest stall since start().
    Stall stop();

private:
    QTimer m_timer;
    BenchClock::time_point m_last;
    BenchClock::duration m_lastBusy{};
    BenchClock::duration m_longest{};
    BenchClock::duration m_longestBusy{};
};

// Runs the event loop for `time`.
void runFor(std::chrono::milliseconds time);

// Runs the event loop as the program does (no polling loop of our own,
// which would delay the probe) until `done` holds or `timeout` passes;
// `done` is asked every 20 ms.
bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout);
