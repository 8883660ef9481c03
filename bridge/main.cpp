/*
 * Entry point of the bridge process. It turns the command line into a settings path and a log
 * level, builds one Bridge from the loaded settings and runs the Qt event loop until that Bridge
 * reports a result. Bad arguments or an absent settings file end the process before a Bridge
 * exists. After that, the outcome travels through a callback into two locals of main(), which
 * become the exit code and the last line on standard error.
 */
#include "bridge/bridge.h"
#include "core/settings/app_version.h"
#include "core/settings/settings.h"
#include "core/system/process_guard.h"
#include "core/system/unix_signals.h"
#include "core/texts/usage_text.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// One line on standard error, which the journal keeps.
void printLine(const QString &text)
{
    // A text of several lines would become several journal entries, the later ones without the
    // program's prefix, so line breaks turn into spaces.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "roostwick-bridge: %s\n", line.toUtf8().constData());
}

} // namespace

int main(int argc, char *argv[])
{
    keepMemoryPrivate();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("roostwick-bridge"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(RoostwickVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Publishes the coop door controllers on the network to an MQTT broker, "
                       "with Home Assistant's discovery.\n\nExit codes: 0 stopped, 1 network, "
                       "broker or listen port, 3 settings missing or invalid."));
    const QCommandLineOption config(
        QStringLiteral("config"),
        QStringLiteral("The settings file (default: the account's Roostwick.conf)."),
        QStringLiteral("FILE"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Log every step, not only what changes."));
    // Our own help option: Qt's adds --help-all, which parse() leaves to the
    // caller, and its usage line names the path the program was started by.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    parser.addOption(config);
    parser.addOption(verbose);
    parser.addOption(help);
    parser.addVersionOption();
    // parse() only reports an error, whereas process() would print it and exit with 1, which the
    // help text gives to network failures.
    if (!parser.parse(QCoreApplication::arguments())) {
        printLine(parser.errorText() +
                  QStringLiteral(" (roostwick-bridge --help shows the usage)"));
        return int(BridgeExit::Settings);
    }
    // Tested before the stray arguments, so "--help foo" still prints the help and returns 0.
    if (parser.isSet(help)) {
        std::fputs(helpNaming(parser, QStringLiteral("roostwick-bridge")).toUtf8().constData(),
                   stdout);
        return 0;
    }
    // showVersion() ends the process itself, so nothing below runs.
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        printLine(QStringLiteral("unexpected argument %1 (roostwick-bridge --help shows the usage)")
                      .arg(parser.positionalArguments().first()));
        return int(BridgeExit::Settings);
    }

    // What changes, once: each line with its category, as the journal shows
    // it. QT_LOGGING_RULES still has the last word.
    qSetMessagePattern(QStringLiteral("%{if-warning}warning: %{endif}%{if-critical}error: "
                                      "%{endif}%{category}: %{message}"));
    // Later rules override earlier ones: without --verbose, debug goes off everywhere and info on
    // for roostwick categories. With it, only roostwick debug is added and other categories keep
    // their defaults.
    QLoggingCategory::setFilterRules(parser.isSet(verbose)
                                         ? QStringLiteral("roostwick.*.debug=true")
                                         : QStringLiteral("*.debug=false\nroostwick.*.info=true"));

    const bool configGiven = parser.isSet(config);
    const QString settingsPath = configGiven ? parser.value(config) : defaultSettingsPath();
    if (!QFileInfo::exists(settingsPath)) {
        printLine(QStringLiteral("The settings file %1 does not exist; the bridge needs at least "
                                 "link/sharedKey there.")
                      .arg(QDir::toNativeSeparators(settingsPath)));
        return int(BridgeExit::Settings);
    }

    // These values stand if the loop ends without the callback having run, so such an end counts
    // as a failure and still prints a reason.
    BridgeExit exit = BridgeExit::Failed;
    QString why = QStringLiteral("Stopped unexpectedly.");
    auto bridge = std::make_unique<Bridge>(loadSettings(settingsPath, configGiven),
                                           [&](BridgeExit result, const QString &text) {
                                               exit = result;
                                               why = text;
                                               // exit() does nothing before exec() is running,
                                               // hence the queued start below.
                                               QCoreApplication::exit(int(result));
                                           });
    UnixSignalWatcher unixSignals({SIGTERM, SIGINT});
    QObject::connect(&unixSignals, &UnixSignalWatcher::received, bridge.get(), &Bridge::stop);
    // Started from inside the loop, so that a failure at the start also ends it.
    QMetaObject::invokeMethod(bridge.get(), &Bridge::start, Qt::QueuedConnection);
    QCoreApplication::exec();
    // Destroyed before the result is read, while the locals its callback refers to and the
    // application object still exist.
    bridge.reset();
    if (exit != BridgeExit::Stopped && !why.isEmpty())
        printLine(why);
    return int(exit);
}
