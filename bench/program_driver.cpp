/*
 * Drives the program's own window inside a benchmark and runs a simulator beside it.
 * ProgramUnderTest builds the window from the home's settings; the benchmark then turns the event
 * loop through waitUntil and acts on the window between turns. SimulatorProcess starts the
 * simulator and quiets or wakes it by signal. The free functions build reply frames, measure this
 * process and number simulated addresses.
 */
#include "bench/program_driver.h"

#include "app/credentials_dialog.h"
#include "app/tabbed_form.h"
#include "core/settings/settings.h"
#include "core/trust/coop_registry.h"
#include "core/trust/credentials_file.h"
#include "link/fixed_text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QThread>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

ProgramUnderTest::ProgramUnderTest(const LoopbackHome &home, std::chrono::milliseconds cyclePause)
{
    AppSettings settings =
        loadSettings(QString::fromStdString(home.settingsFile()), /*pathGivenByUser=*/true);
    settings.link.cyclePause = cyclePause;
    m_window = new TTabbedForm(settings);
    TabbedForm = m_window;
    IPAddressForm = new TIPAddressForm(m_window, settings.factoryPassword);
    m_window->show();
}

ProgramUnderTest::~ProgramUnderTest()
{
    // The globals are cleared before the window goes, so nothing that runs during its destruction
    // finds a dying form through them.
    IPAddressForm = nullptr; // a child of the window
    TabbedForm = nullptr;
    delete m_window;
}

QListWidget *ProgramUnderTest::list() const
{
    return m_window->findChild<QListWidget *>(QStringLiteral("IPListBox"));
}

bool ProgramUnderTest::waitUntil(const std::function<bool()> &done,
                                 std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds gives true even with a
    // timeout of zero. The short sleep keeps the loop from spinning when no events come.
    while (!done()) {
        if (timer.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool ProgramUnderTest::pick(const QByteArray &address)
{
    // The index in CoopList is used as the row of the list box, so the two must be in the same
    // order.
    const qsizetype row = m_window->CoopList.indexOf(address);
    if (row < 0)
        return false;
    list()->setCurrentRow(int(row));
    m_window->ClickItem();
    return true;
}

bool ProgramUnderTest::saveCredentials(int row, const QString &userName, const QString &password)
{
    const QString path = CredentialsFilePath(m_window->DataFolderPath,
                                             fieldText(m_window->CoopList.at(row)->szMacAddress));
    return SaveCoopCredentials(path, userName, password, m_window->credentialKeys()) ==
           SaveStatus::Saved;
}

SimulatorProcess::SimulatorProcess(const std::string &simulatorProgram, const LoopbackHome &home,
                                   int count, const std::string &firstAddress,
                                   const std::string &logFile)
{
    MeasuredProcess::Options options;
    options.program = simulatorProgram;
    options.arguments = {
        "--config",        home.settingsFile(), "--controllers",   std::to_string(count),
        "--first-address", firstAddress,        "--no-status-page"};
    options.environment = home.environment();
    options.logFile = logFile;
    std::string error;
    if (!m_process.start(options, &error))
        std::fprintf(stderr, "bench: %s\n", error.c_str());
}

void SimulatorProcess::silence(bool silent) const
{
    m_process.signal(silent ? SIGUSR1 : SIGUSR2);
}

QByteArray replyFrame(std::uint8_t code, const QByteArray &payload)
{
    QByteArray frame("CC");
    // One byte holds the length: a payload of 8 bytes gives 11, and 252 bytes is the most that
    // fits.
    frame.append(char(payload.size() + 3));
    frame.append(char(code));
    frame.append(payload);
    frame.append("\x55\xaa", 2);
    return frame;
}

QByteArray discoveryReply(const QByteArray &name, std::uint8_t doorState,
                          const std::uint8_t (&mac)[6])
{
    // A name of four letters gives 4 + 1 + 1 + 6 = 12 bytes of payload; the zero byte marks where
    // the name ends.
    QByteArray payload = name;
    payload.append('\0');
    payload.append(char(doorState));
    payload.append(reinterpret_cast<const char *>(mac), 6);
    return replyFrame(0x81, payload);
}

std::int64_t residentBytesOfThisProcess()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The kernel gives the figure in kB: "VmRSS: 2048 kB" becomes 2097152. stoll skips the
        // blanks and stops at the unit.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    }
    return 0;
}

std::chrono::nanoseconds processorTimeOfThisProcess()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto micro = [](const timeval &t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return micro(usage.ru_utime) + micro(usage.ru_stime);
}
// Index 600 gives block 2 and last place 101, so 127.1.2.101. Indexes from 0 to 63999 give
// distinct addresses; 64000 comes back to 127.1.0.1.
quint32 manyControllerAddress(int index)
{
    // 127.1.0.1 .. 127.1.0.250, 127.1.1.1 .. : 250 to a block, never .0 or
    // .255 in the last place.
    return (127u << 24) | (1u << 16) | (quint32(index / 250) << 8) | quint32(index % 250 + 1);
}
