#include "cli/arguments.h"
#include "cli/client.h"
#include "cli/output.h"
#include "core/settings/app_version.h"
#include "core/system/process_guard.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

namespace {

void printErrors(const QString &lines)
{
    std::fputs(lines.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

} // namespace

int main(int argc, char *argv[])
{
    keepMemoryPrivate();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("roostwick-cli"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(RoostwickVersion));

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const ParsedArguments parsed = parseArguments(arguments);
    // Scripts see one line per failure on standard error and nothing else,
    // unless asked; QT_LOGGING_RULES still has the last word.
    if (parsed.invocation)
        QLoggingCategory::setFilterRules(parsed.invocation->verbose
                                             ? QStringLiteral("roostwick.*.debug=true")
                                             : QStringLiteral("roostwick.*=false"));

    ClientOptions options;
    options.warn = [](const QString &warning) {
        printErrors(errorLine(QStringLiteral("warning: "), warning));
    };
    options.many.progress = [](const QString &line) {
        std::fputs((line + u'\n').toUtf8().constData(), stdout);
        std::fflush(stdout);
    };
    Outcome outcome = Outcome::failure(ExitCode::Failed, QStringLiteral("Stopped unexpectedly."));
    auto client = std::make_unique<Client>(parsed, options, [&outcome](const Outcome &result) {
        outcome = result;
        QCoreApplication::exit(int(result.code));
    });
    // Started from inside the loop, so that a failure at the start also
    // ends it.
    QMetaObject::invokeMethod(client.get(), &Client::start, Qt::QueuedConnection);
    QCoreApplication::exec();
    // The link stops before anything is printed.
    client.reset();

    std::fputs(outcome.output.toUtf8().constData(), stdout);
    std::fflush(stdout);
    printErrors(errorLines(outcome));
    return int(outcome.code);
}
