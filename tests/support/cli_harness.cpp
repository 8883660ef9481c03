/*
 * Runs the command-line client and the simulator as real child processes for tests and collects
 * what they print. A CliHome needs open() first, which makes its folder and picks the listen port;
 * writeSettings() puts that port into a settings file, whose path the caller passes to run() among
 * the arguments. SimProcess::start() writes the simulator's settings, waits for its ready line and
 * keeps the port it reports. The page functions find a status page's address in the simulator's
 * output, fetch it over HTTP and pick values out of the HTML by pattern.
 */
#include "tests/support/cli_harness.h"

#include "tests/support/free_port.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <signal.h>

namespace {

// Owner-only: the files hold the shared key, and the client warns about one
// that others can read.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() &&
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

QByteArray CliRun::shown() const
{
    return "exit " + QByteArray::number(exitCode) + "\nstdout: " + out + "\nstderr: " + err;
}

bool CliHome::open()
{
    m_dir = std::make_unique<TemporaryHome>();
    // Out of the way of the simulator's reply sockets and the client's
    // sender, which bind ports meanwhile.
    m_listenPort = freeUdpPort();
    return m_dir->isValid() && m_listenPort != 0;
}

QString CliHome::dataFolder() const
{
    return m_dir->filePath(QStringLiteral("data/Roostwick"));
}

// Returns an empty path if the file could not be written. extraLink goes in ahead of the
// credentials section, so its lines belong to [link] unless it opens a section of its own.
QString CliHome::writeSettings(const QString &name, quint16 controllerPort,
                               const QByteArray &sharedKey, const QByteArray &keyStore,
                               const QByteArray &extraLink)
{
    const QString path = m_dir->filePath(name);
    QByteArray contents = "[link]\nsharedKey=\"" + sharedKey +
                          "\"\ndiscoveryAddress=127.255.255.255\ncontrollerPort=" +
                          QByteArray::number(controllerPort) +
                          "\nlistenPort=" + QByteArray::number(m_listenPort) + '\n' + extraLink;
    if (!keyStore.isEmpty())
        contents += "\n[credentials]\nkeyStore=" + keyStore + '\n';
    return writeFile(path, contents) ? path : QString();
}

CliRun CliHome::run(const QStringList &arguments, const QByteArray &input) const
{
    QProcess process;
    QProcessEnvironment environment = m_dir->environment();
    // As from cron: no session bus, so no keyring.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + m_dir->filePath(QStringLiteral("no-bus")));
    environment.remove(QStringLiteral("DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ROOSTWICK_CLI_PATH), arguments);
    CliRun result;
    if (!process.waitForStarted(10000))
        return result;
    process.write(input);
    // Closing the channel gives the client an end of input once the written data is through; a
    // client that reads to the end would otherwise wait until the timeout.
    process.closeWriteChannel();
    // Well past every timeout a test gives the client.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        result.err = "did not finish";
        return result;
    }
    // -1 stands for a crash, which keeps it apart from the exit codes 0 to 255 that a process can
    // return.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// The password travels over standard input, ended by a newline, and so stays out of the argument
// list.
bool CliHome::storeCredentials(const QString &settings, const QString &mac,
                               const QByteArray &password, const QByteArray &user) const
{
    const CliRun run =
        this->run({QStringLiteral("--config"), settings, QStringLiteral("credentials"),
                   QStringLiteral("set"), mac, QStringLiteral("--user"), QString::fromUtf8(user)},
                  password + '\n');
    return run.exitCode == 0;
}

SimProcess::~SimProcess()
{
    // Asks politely first and kills after 5 seconds. The last wait collects a killed process and
    // returns at once if it has already ended.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000))
            m_process->kill();
        m_process->waitForFinished(5000);
    }
}

// An empty list means that the settings file could not be written, and start() checks for it. The
// fixed date and UTC keep sun times independent of the day and the host's time zone. The caller's
// arguments come last.
QStringList simulatorArguments(const QString &folder, quint16 replyPort,
                               const QStringList &arguments)
{
    const QString settings = folder + QStringLiteral("/sim.conf");
    if (!writeFile(settings, QByteArray("[link]\nsharedKey=\"") + SimKey +
                                 "\"\n[credentials]\nfactoryPassword=" + FactoryPassword + '\n'))
        return {};
    return QStringList{QStringLiteral("--config"),      settings,
                       QStringLiteral("--listen-port"), QStringLiteral("0"),
                       QStringLiteral("--reply-port"),  QString::number(replyPort),
                       QStringLiteral("--http-port"),   QStringLiteral("0"),
                       QStringLiteral("--date"),        QStringLiteral("2024-06-21"),
                       QStringLiteral("--time-zone"),   QStringLiteral("UTC")} +
           arguments;
}

bool SimProcess::start(quint16 replyPort, const QStringList &arguments)
{
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid())
        return false;
    const QStringList command = simulatorArguments(m_dir->path(), replyPort, arguments);
    if (command.isEmpty())
        return false;
    m_process = std::make_unique<QProcess>();
    // Errors and normal output arrive in one stream, so output() shows both.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QStringLiteral(ROOSTWICK_SIM_PATH), command);
    if (!m_process->waitForStarted(10000))
        return false;
    const QDeadlineTimer deadline(10000);
    // output() reads the pipe itself, so this loop needs no event loop. It gives up when the
    // process exits or 10 seconds have passed, and the wait below keeps it from spinning.
    while (!output().contains("roostwick-sim: ready\n")) {
        if (deadline.hasExpired() || m_process->state() == QProcess::NotRunning)
            return false;
        m_process->waitForReadyRead(100);
    }
    static const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
    const auto match = listening.match(QString::fromUtf8(m_output));
    m_port = match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
    return m_port != 0;
}

// processId() is 0 when no process runs, and kill() with 0 would signal the caller's whole process
// group, the test included.
bool SimProcess::sendSignal(int number) const
{
    return m_process && m_process->processId() > 0 &&
           ::kill(pid_t(m_process->processId()), number) == 0;
}

QByteArray SimProcess::output()
{
    if (!m_process)
        return m_output;
    // Pulls what is waiting in the pipe now: the simulator prints each line
    // as it happens, so a line not here now was not printed.
    do
        m_output += m_process->readAll();
    while (m_process->waitForReadyRead(0));
    return m_output;
}

QString statusPage(const QUrl &url)
{
    QNetworkAccessManager network;
    // Keeps a proxy configured on the host from catching requests to loopback addresses.
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // wait() looks for a new signal, so a reply that has already finished must be ruled out first.
    if (!reply->isFinished() && !finished.wait(10000))
        return {};
    const QString html = QString::fromUtf8(reply->readAll());
    reply->deleteLater();
    return html;
}

QString statusPageValue(const QString &html, const QString &id)
{
    // Captures the text up to the next tag: with id "door", id="door">open< gives "open". A
    // missing id gives an empty string.
    const QRegularExpression cell(
        QStringLiteral("id=\"%1\">([^<]*)<").arg(QRegularExpression::escape(id)));
    const auto match = cell.match(html);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString statusPageEventTime(const QString &html, int number)
{
    // arg() fills in both places of %1. For event 3 the row must start with id event3 and a cell
    // holding 3; two cells are skipped and the fourth is captured.
    const QRegularExpression row(
        QStringLiteral("<tr id=\"event%1\"><td>%1</td><td>[^<]*</td><td>[^<]*</td><td>([^<]*)<")
            .arg(number));
    const auto match = row.match(html);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString SimProcess::page(const QString &address)
{
    const QRegularExpression pageLine(
        QStringLiteral("at %1, .*page (http://\\S+/)").arg(QRegularExpression::escape(address)));
    const auto match = pageLine.match(QString::fromUtf8(output()));
    return match.hasMatch() ? statusPage(QUrl(match.captured(1))) : QString();
}

// Fetches the page anew on each call, so a test can repeat it until a value changes.
QString SimProcess::pageValue(const QString &address, const QString &id)
{
    return statusPageValue(page(address), id);
}

QString SimProcess::eventTime(const QString &address, int number)
{
    return statusPageEventTime(page(address), number);
}
