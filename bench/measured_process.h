#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A program started and watched from outside: when it first paints a window
// (through the paint probe, paint_probe.cpp, preloaded into it), its
// resident memory and the processor time it has used. Nothing in the
// program itself takes part.
class MeasuredProcess
{
public:
    struct Options
    {
        std::string program;
        std::vector<std::string> arguments;
        // KEY=VALUE, added to or replacing this process's environment.
        std::vector<std::string> environment;
        // The paint probe library; empty: no probe (waitForPaint() fails).
        std::string paintProbe;
        // Standard output and error go here (appended); empty: /dev/null.
        std::string logFile;
    };

    struct Paint
    {
        // From just before the process was created to the return of its
        // first flush of a painted window.
        std::chrono::nanoseconds sinceStart{0};
        int width = 0;
        int height = 0;
    };

    MeasuredProcess() = default;
    MeasuredProcess(const MeasuredProcess &) = delete;
    MeasuredProcess &operator=(const MeasuredProcess &) = delete;
    // Stops the process if it still runs.
    ~MeasuredProcess();

    // False, with `error` set, when the process could not be created.
    bool start(const Options &options, std::string *error);
    pid_t pid() const { return m_pid; }

    // Waits until the process reports its first paint. Nothing when it ends
    // first, or does not paint within `timeout`; `error` says which.
    std::optional<Paint> waitForPaint(std::chrono::milliseconds timeout, std::string *error);

    // VmRSS in bytes; 0 when the process is gone.
    std::int64_t residentBytes() const;
    // VmHWM, the most it was resident at any moment since it started, in
    // bytes; 0 when the process is gone. A burst between two samples of
    // residentBytes() shows here.
    std::int64_t peakResidentBytes() const;
    // User and system time of all its threads, dead ones included.
    std::chrono::nanoseconds processorTime() const;
    // Still running (not exited, not a zombie waiting to be reaped)?
    bool running();
    // Waits for the process to end by itself; false if it still runs after
    // `timeout`.
    bool waitForExit(std::chrono::milliseconds timeout);

    // SIGTERM, then SIGKILL if it has not ended after a second; reaps it.
    void stop();
    // Sends a signal, if the process is running.
    void signal(int number) const;

private:
    pid_t m_pid = -1;
    int m_paintFd = -1;
    std::chrono::steady_clock::time_point m_started;
};

// The datagrams that the UDP socket bound to `port` has dropped for want of
// room, from /proc/net/udp; -1 if no such socket.
long long udpDrops(std::uint16_t port);

// The time on a processor of every thread the process has now, from the
// scheduler's own accounting (/proc/PID/task/TID/schedstat, nanoseconds):
// the ticks of /proc/PID/stat are too coarse for a process that wakes for
// some microseconds now and then. The threads are noted too: one that ended
// meanwhile would be missing from a difference.
struct ThreadTimes
{
    std::chrono::nanoseconds total{0};
    std::set<std::string> threads;
};
ThreadTimes threadTimes(pid_t pid);
