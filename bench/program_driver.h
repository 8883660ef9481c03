#pragma once

#include "bench/loopback_home.h"
#include "bench/measured_process.h"
#include "link/link_config.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QListWidget;
class TTabbedForm;

// The program's main window and credentials dialog, made as the program's
// main() makes them, inside a benchmark, so that the benchmark can do what a
// user would (select a row and pick it, click a button) without a person.
// The settings are read from the loopback home's file, as the program reads
// them. The application object must exist. `cyclePause` is the link
// worker's pause between cycles: the program's own unless a smoke run
// shortens it.
class ProgramUnderTest
{
public:
    explicit ProgramUnderTest(const LoopbackHome &home,
                              std::chrono::milliseconds cyclePause = LinkConfig().cyclePause);
    ~ProgramUnderTest();

    TTabbedForm *window() const { return m_window; }
    QListWidget *list() const;

    // Runs the event loop until `done` holds or `timeout` passes.
    static bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout);

    // Selects the row of the controller at `address`, as a click on it
    // would, and picks it (ClickItem, what a double click calls). False when
    // it is not listed.
    bool pick(const QByteArray &address);
    // Writes the credentials file of the controller at registry row `row`.
    bool saveCredentials(int row, const QString &userName, const QString &password);

private:
    TTabbedForm *m_window = nullptr;
};

// roostwick-sim with `count` generated controllers from `firstAddress` on,
// answering the program of `home`, without status pages.
class SimulatorProcess
{
public:
    SimulatorProcess(const std::string &simulatorProgram, const LoopbackHome &home, int count,
                     const std::string &firstAddress, const std::string &logFile);
    bool isRunning() { return m_process.running(); }
    // Stops or resumes every controller's answers (SIGUSR1, SIGUSR2).
    void silence(bool silent) const;
    std::chrono::nanoseconds processorTime() const { return m_process.processorTime(); }

private:
    MeasuredProcess m_process;
};

// A controller's reply frame: code and payload between the header and the
// trailer.
QByteArray replyFrame(std::uint8_t code, const QByteArray &payload);
// A discovery reply: name, door state, MAC.
QByteArray discoveryReply(const QByteArray &name, std::uint8_t doorState,
                          const std::uint8_t (&mac)[6]);

// Resident memory of this process (VmRSS), bytes.
std::int64_t residentBytesOfThisProcess();
// User and system time of this process, all threads.
std::chrono::nanoseconds processorTimeOfThisProcess();

// 127.1.x.y, the address (host byte order) of simulated controller `index`
// (from 0) in the benchmarks that need many.
quint32 manyControllerAddress(int index);
