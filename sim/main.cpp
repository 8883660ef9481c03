/*
 * Runs the simulator as a console program. The command line is read first and may end the program
 * at once; otherwise the simulator, its log and the signal handling are set up, the simulator is
 * started and the event loop runs until a stop signal. The exit status is 0 after a normal end, 2
 * for a bad command line and 1 when the start fails.
 */
#include "core/system/unix_signals.h"
#include "sim/activity_log.h"
#include "sim/command_line.h"
#include "sim/simulated_controller.h"
#include "sim/simulator.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const CommandLine commandLine = parseCommandLine(app.arguments());
    switch (commandLine.status) {
    case CommandLine::Status::Exit:
        std::fputs(commandLine.text.toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Status::Error:
        // An error text may hold several problems, one to a line; each gets the program's name in
        // front.
        for (const QString &line : commandLine.text.split(u'\n'))
            std::fprintf(stderr, "roostwick-sim: %s\n", printable(line).toLocal8Bit().constData());
        std::fputs("roostwick-sim: see --help\n", stderr);
        return 2;
    case CommandLine::Status::Run:
        break;
    }
    for (const QString &warning : commandLine.warnings)
        std::fprintf(stderr, "roostwick-sim: %s\n", printable(warning).toLocal8Bit().constData());

    // Watched before anything is opened: a stop request is never lost.
    UnixSignalWatcher signalWatcher({SIGINT, SIGTERM, SIGUSR1, SIGUSR2});
    Simulator simulator(commandLine.config);
    // Built after the simulator it refers to, and so destroyed before it. Quiet wins when both
    // switches are set.
    ActivityLog log(simulator,
                    commandLine.quiet     ? ActivityLog::Level::Quiet
                    : commandLine.verbose ? ActivityLog::Level::Verbose
                                          : ActivityLog::Level::Normal,
                    stdout);
    // SIGUSR1 silences the controllers and SIGUSR2 lets them answer again. The other two signals
    // leave the event loop, and main() then logs the end.
    QObject::connect(&signalWatcher, &UnixSignalWatcher::received, &app, [&](int number) {
        if (number == SIGUSR1 || number == SIGUSR2) {
            simulator.setAllSilent(number == SIGUSR1);
            return;
        }
        log.say(QStringLiteral("stopping"));
        QCoreApplication::quit();
    });

    QString error;
    if (!simulator.start(&error)) {
        std::fprintf(stderr, "roostwick-sim: %s\n", printable(error).toLocal8Bit().constData());
        return 1;
    }
    // The listening port is asked of the simulator, since the configuration may hold 0 for any
    // free port.
    const SimulatorConfig &config = simulator.config();
    log.say(QStringLiteral("listening on %1 port %2, replying to port %3")
                .arg(config.listenAddress.toString())
                .arg(simulator.listenPort())
                .arg(config.replyPort));
    for (const SimulatedController *controller : simulator.controllers()) {
        const ControllerConfig &c = controller->config();
        // 0 means the controller has no status page, and the line then leaves the address out.
        const quint16 page = simulator.statusPagePort(controller);
        log.say(
            QStringLiteral("%1 at %2, MAC %3, user name %4%5%6")
                .arg(controller->displayName(), c.address.toString(),
                     QString::fromLatin1(macText(c.mac)), QString::fromLocal8Bit(c.username))
                .arg(
                    page
                        ? QStringLiteral(", page http://%1:%2/").arg(c.address.toString()).arg(page)
                        : QString())
                .arg(c.answersBroadcast ? QString() : QStringLiteral(", answers no broadcast")));
    }
    log.say(QStringLiteral("ready"));
    // quit() makes this return 0, which becomes the exit status.
    const int status = QCoreApplication::exec();
    log.say(QStringLiteral("stopped"));
    return status;
}
