/*
 * Runs the command-line client and the simulator inside the calling process and collects what they
 * print. A client run feeds its input through a pipe, turns an event loop until the client hands
 * over an outcome, and gathers log lines, warnings and error lines into one CliRun. The message
 * handler, the logging rules and the captured pointer are process-wide, so two runs must not
 * overlap. The simulator writes its activity log to a memory stream that can be read at any point
 * after a start.
 */
#include "tests/support/cli_in_process.h"

#include "cli/output.h"
#include "sim/activity_log.h"
#include "sim/command_line.h"
#include "sim/simulated_controller.h"
#include "sim/simulator.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QMutex>
#include <QTimer>

#include <optional>

#include <stdio.h> // open_memstream
#include <stdlib.h>
#include <unistd.h>

namespace {

// Where the messages of a run go while it runs; the link worker logs from
// its own thread.
QMutex capturedLock;
// Points at the err of the CliRun that run() is filling and is null between runs, so a message
// that comes late is dropped instead of written to a result that is gone.
QByteArray *captured = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Formatted before the lock is taken, so that threads logging at once wait for each other just
    // during the append.
    const QString line = qFormatLogMessage(type, context, text);
    const QMutexLocker locker(&capturedLock);
    if (captured)
        *captured += line.toUtf8() + '\n';
}

// Warnings take this way rather than the message handler, so the logging rules, which silence a
// run that is not verbose, do not hide them.
void appendCaptured(const QByteArray &text)
{
    const QMutexLocker locker(&capturedLock);
    if (captured)
        *captured += text;
}

} // namespace

// The environment belongs to the whole process and is not put back afterwards: with several homes
// in one test, the InProcessCli made last decides which folders are used.
InProcessCli::InProcessCli(const CliHome &home)
{
    options.cyclePause = ShortCycle;
    const QProcessEnvironment environment = home.environment();
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, environment.value(QString::fromLatin1(name)).toLocal8Bit());
    // As from cron: no session bus, so no keyring.
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            (QStringLiteral("unix:path=") + home.path() + QStringLiteral("/no-bus")).toLocal8Bit());
    qunsetenv("DISPLAY");
}

CliRun InProcessCli::run(const QStringList &arguments, const QByteArray &input)
{
    // The early returns below leave exitCode at -1 with nothing in out or err: the client was not
    // started.
    CliRun result;
    int ends[2];
    if (::pipe(ends) != 0)
        return result;
    // A few lines at most: the pipe holds them whole before the run reads.
    const bool written =
        ::write(ends[1], input.constData(), std::size_t(input.size())) == ssize_t(input.size());
    ::close(ends[1]);
    if (!written) {
        ::close(ends[0]);
        return result;
    }

    const ParsedArguments parsed = parseArguments(arguments);
    // As the program: nothing is logged unless asked.
    QLoggingCategory::setFilterRules(parsed.invocation && parsed.invocation->verbose
                                         ? QStringLiteral("roostwick.*.debug=true")
                                         : QStringLiteral("roostwick.*=false"));
    {
        const QMutexLocker locker(&capturedLock);
        captured = &result.err;
    }
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);

    // A copy, since the pipe end and the warning callback are good for this run alone and must not
    // stay behind in the public options.
    ClientOptions runOptions = options;
    runOptions.secretInput = ends[0];
    runOptions.warn = [](const QString &warning) {
        appendCaptured(errorLine(QStringLiteral("warning: "), warning).toUtf8());
    };
    std::optional<Outcome> outcome;
    QEventLoop loop;
    auto client = std::make_unique<Client>(parsed, runOptions, [&](const Outcome &done) {
        outcome = done;
        loop.quit();
    });
    // Queued, so that start() runs once loop.exec() is turning. Called directly, a client that
    // finished at once would call quit() before the loop ran, which has no effect, and the run
    // would wait for the timeout.
    QMetaObject::invokeMethod(client.get(), &Client::start, Qt::QueuedConnection);
    // Well past every timeout a test gives the client.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    // The link stops before anything is looked at, as in the program.
    client.reset();
    // What a controller of the test's has not read yet belongs to this run:
    // loopback has delivered it already.
    QCoreApplication::processEvents();

    // The capture ends after the client is destroyed, so lines logged while it shuts down still
    // land in err.
    qInstallMessageHandler(previous);
    {
        const QMutexLocker locker(&capturedLock);
        captured = nullptr;
    }
    QLoggingCategory::setFilterRules(QString());
    ::close(ends[0]);

    if (!outcome) {
        // The loop ended through the timer: exitCode stays -1, and err keeps the log lines
        // gathered so far ahead of this note.
        result.err += "did not finish";
        return result;
    }
    result.exitCode = int(outcome->code);
    result.out = outcome->output.toUtf8();
    // Appended, not assigned: err already holds the captured log lines and warnings, and the error
    // lines come last.
    result.err += errorLines(*outcome).toUtf8();
    return result;
}

bool InProcessCli::storeCredentials(const QString &settings, const QString &mac,
                                    const QByteArray &password, const QByteArray &user)
{
    return run({QStringLiteral("--config"), settings, QStringLiteral("credentials"),
                QStringLiteral("set"), mac, QStringLiteral("--user"), QString::fromUtf8(user)},
               password + '\n')
               .exitCode == 0;
}

bool InProcessCli::pin(const QString &settings, const QString &mac, const QString &address)
{
    return run({QStringLiteral("--config"), settings, QStringLiteral("known"),
                QStringLiteral("accept"), mac, address})
               .exitCode == 0;
}

InProcessSim::InProcessSim() = default;

InProcessSim::~InProcessSim()
{
    // The order matters: the log refers to the simulator and writes to the stream, so it goes
    // first. The buffer of open_memstream belongs to the caller and may be freed once fclose() has
    // finished with it.
    m_log.reset();
    m_simulator.reset();
    if (m_out)
        std::fclose(m_out);
    ::free(m_buffer);
}

bool InProcessSim::start(quint16 replyPort, const QStringList &arguments)
{
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid())
        return false;
    const QStringList command = simulatorArguments(m_dir->path(), replyPort, arguments);
    if (command.isEmpty())
        return false;
    // The parser gets the program name in front, as in argv, because simulatorArguments() gives
    // just what follows it.
    const CommandLine line =
        parseCommandLine(QStringList{QStringLiteral("roostwick-sim")} + command);
    if (line.status != CommandLine::Status::Run)
        return false;
    m_out = ::open_memstream(&m_buffer, &m_size);
    if (!m_out)
        return false;
    m_simulator = std::make_unique<Simulator>(line.config);
    // Made before the simulator starts, so that it is in place for whatever happens during the
    // start.
    m_log = std::make_unique<ActivityLog>(
        *m_simulator, line.verbose ? ActivityLog::Level::Verbose : ActivityLog::Level::Normal,
        m_out);
    QString error;
    if (!m_simulator->start(&error))
        return false;
    m_log->say(QStringLiteral("ready"));
    return true;
}

quint16 InProcessSim::port() const
{
    return m_simulator ? m_simulator->listenPort() : 0;
}

QByteArray InProcessSim::output()
{
    if (!m_out)
        return {};
    // m_buffer and m_size are brought up to date by a flush or close of the stream; without this
    // they could miss the latest lines or point to a buffer that has since moved.
    std::fflush(m_out);
    return QByteArray(m_buffer, qsizetype(m_size));
}

QString InProcessSim::page(const QString &address)
{
    // Needs a start() that got as far as creating the simulator. Addresses are compared parsed,
    // not as text, and a port of 0 counts as having no page, which gives an empty string.
    for (const SimulatedController *controller : m_simulator->controllers()) {
        const quint16 port = m_simulator->statusPagePort(controller);
        if (controller->config().address == QHostAddress(address) && port != 0)
            return statusPage(QUrl(QStringLiteral("http://%1:%2/").arg(address).arg(port)));
    }
    return {};
}

QString InProcessSim::pageValue(const QString &address, const QString &id)
{
    return statusPageValue(page(address), id);
}

QString InProcessSim::eventTime(const QString &address, int number)
{
    return statusPageEventTime(page(address), number);
}
