/*
 * Runs a real broker as a child process of the test. The first start() has prepare() find the
 * program, pick a port and write certificates, password file and configuration into m_dir; it then
 * launches the process and polls the port until a connection succeeds. A restart uses the same
 * port and files, so clients find the broker where it was. The steps report failure through
 * fail(), which leaves the text in m_error, and their callers pass the false on.
 */
#include "tests/support/mosquitto_broker.h"

#include "tests/support/free_port.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Generous: a loaded machine running tests side by side.
constexpr int StartLimitMs = 10000;
constexpr int StopLimitMs = 10000;

// A port free for TCP on 127.0.0.1, outside the range the system gives
// client sockets: a client of the test could otherwise be handed it as its
// own port between this probe and the broker's start.
quint16 freeTcpPort()
{
    // freeUdpPort() keeps out of the client range but probes UDP only. TCP ports are taken
    // separately, so each candidate is tried again here with a TCP listener. The probe closes on
    // return, which frees the port for the broker.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const quint16 port = freeUdpPort();
        if (port == 0)
            return 0;
        QTcpServer probe;
        probe.setProxy(QNetworkProxy::NoProxy);
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() &&
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Mosquitto's own password format: PBKDF2 with SHA-512, 101 rounds, a salt
// of 12 bytes, as mosquitto_passwd writes it; made here so that the password
// never stands on a command line.
QByteArray passwordLine(const QString &user, const QByteArray &password)
{
    QByteArray salt(12, Qt::Uninitialized);
    for (char &byte : salt)
        byte = char(QRandomGenerator::global()->bounded(256));
    // 64 bytes is the full length of a SHA-512 result. Salt and hash both go into the line, in
    // Base64.
    const QByteArray hash =
        QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha512, password, salt, 101, 64);
    return user.toUtf8() + ":$7$101$" + salt.toBase64() + '$' + hash.toBase64() + '\n';
}

// Mosquitto started as root becomes the user named in its configuration
// ("mosquitto" without one), who could not read the files of this test.
QByteArray currentUser()
{
    // The effective user counts, as this test's files are created under it. Without a passwd entry
    // the result is empty, and writeConfiguration() leaves the user line out.
    const passwd *entry = getpwuid(geteuid());
    return entry && entry->pw_name ? QByteArray(entry->pw_name) : QByteArray();
}

} // namespace

MosquittoBroker::MosquittoBroker(BrokerOptions options) : m_options(std::move(options)) {}

MosquittoBroker::~MosquittoBroker()
{
    // The process has to end while m_dir still exists: the folder with its configuration and log
    // is removed when the members are destroyed, after this body.
    stop();
    if (!m_options.password.isEmpty())
        m_options.password.fill('\0');
}

QString MosquittoBroker::caFile() const
{
    return path(QStringLiteral("ca.crt"));
}

QString MosquittoBroker::otherCaFile() const
{
    return path(QStringLiteral("other-ca.crt"));
}

QByteArray MosquittoBroker::log() const
{
    QFile file(path(QStringLiteral("broker.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool MosquittoBroker::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

// Returns false in every case, so that callers can write `return fail(...)`. A later success does
// not clear m_error: read it only after a call that returned false.
bool MosquittoBroker::fail(const QString &why)
{
    m_error = why;
    return false;
}

bool MosquittoBroker::runOpenssl(const QStringList &arguments)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        return fail(QStringLiteral("openssl is not installed"));
    // Commands run inside m_dir, so bare names such as ca.key in the arguments mean files there.
    // Merged channels bring openssl's error output into the failure text.
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(openssl, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return fail(
            QStringLiteral("openssl %1 failed: %2")
                .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAll())));
    return true;
}

bool MosquittoBroker::makeCertificates()
{
    const QByteArray extensions = "[req]\n"
                                  "distinguished_name = dn\n"
                                  "[dn]\n"
                                  "[ca]\n"
                                  "basicConstraints = critical,CA:TRUE\n"
                                  "keyUsage = critical,keyCertSign,cRLSign\n"
                                  "subjectKeyIdentifier = hash\n"
                                  "[server]\n"
                                  "basicConstraints = critical,CA:FALSE\n"
                                  "keyUsage = critical,digitalSignature\n"
                                  "extendedKeyUsage = serverAuth\n"
                                  "subjectAltName = " +
                                  m_options.certificateNames.toUtf8() + '\n';
    if (!writeFile(path(QStringLiteral("openssl.cnf")), extensions))
        return fail(QStringLiteral("cannot write the OpenSSL configuration"));
    // -nodes leaves the keys without a passphrase, which would otherwise be asked for with nobody
    // there to answer.
    const QStringList newKey = {
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    const QStringList config = {QStringLiteral("-config"), QStringLiteral("openssl.cnf")};
    const auto makeCa = [&](const QString &name, const QString &subject) {
        return runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + config +
                          QStringList{QStringLiteral("-extensions"), QStringLiteral("ca")} +
                          newKey +
                          QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                                      QStringLiteral("-out"), name + QStringLiteral(".crt"),
                                      QStringLiteral("-days"), QStringLiteral("2"),
                                      QStringLiteral("-subj"), subject});
    };
    // The order matters: ca.key and server.csr must exist before the last command signs the
    // request. The request itself carries no extensions, so -extfile adds the [server] section;
    // without it the certificate would lack the names a client checks. The first failure ends the
    // chain.
    return makeCa(QStringLiteral("ca"), QStringLiteral("/CN=Roostwick test CA")) &&
           makeCa(QStringLiteral("other-ca"), QStringLiteral("/CN=Roostwick other CA")) &&
           runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + config + newKey +
                      QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                  QStringLiteral("-out"), QStringLiteral("server.csr"),
                                  QStringLiteral("-subj"), QStringLiteral("/CN=localhost")}) &&
           runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                       QStringLiteral("server.csr"), QStringLiteral("-CA"),
                       QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                       QStringLiteral("-set_serial"), QStringLiteral("2"), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-extfile"),
                       QStringLiteral("openssl.cnf"), QStringLiteral("-extensions"),
                       QStringLiteral("server"), QStringLiteral("-out"),
                       QStringLiteral("server.crt")});
}

bool MosquittoBroker::writePasswordFile()
{
    if (!writeFile(path(QStringLiteral("passwords")),
                   passwordLine(m_options.user, m_options.password)))
        return fail(QStringLiteral("cannot write the password file"));
    return true;
}

bool MosquittoBroker::writeConfiguration()
{
    QByteArray conf;
    const QByteArray user = currentUser();
    if (!user.isEmpty())
        conf += "user " + user + '\n';
    conf += "listener " + QByteArray::number(m_port) + " 127.0.0.1\n";
    conf += "persistence false\n";
    conf += "log_dest file " + path(QStringLiteral("broker.log")).toLocal8Bit() + '\n';
    conf += "log_type all\n";
    conf += "connection_messages true\n";
    // An empty user name selects anonymous access. prepare() tests the same thing before it writes
    // the password file; the two must stay alike, or the configuration would name a file that does
    // not exist.
    if (m_options.user.isEmpty()) {
        conf += "allow_anonymous true\n";
    } else {
        conf += "allow_anonymous false\n";
        conf += "password_file " + path(QStringLiteral("passwords")).toLocal8Bit() + '\n';
    }
    if (m_options.tls) {
        conf += "cafile " + caFile().toLocal8Bit() + '\n';
        conf += "certfile " + path(QStringLiteral("server.crt")).toLocal8Bit() + '\n';
        conf += "keyfile " + path(QStringLiteral("server.key")).toLocal8Bit() + '\n';
    }
    if (!writeFile(path(QStringLiteral("mosquitto.conf")), conf))
        return fail(QStringLiteral("cannot write the broker's configuration"));
    return true;
}

bool MosquittoBroker::prepare()
{
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    // Given folders, findExecutable() searches just those. /usr/sbin is often not on an ordinary
    // user's PATH, so the fixed places are tried first and PATH after them.
    m_program = QStandardPaths::findExecutable(
        QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (m_program.isEmpty())
        m_program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    if (m_program.isEmpty())
        return fail(QStringLiteral("mosquitto is not installed"));
    m_port = freeTcpPort();
    if (m_port == 0)
        return fail(QStringLiteral("no free TCP port"));
    if (m_options.tls && !makeCertificates())
        return false;
    if (!m_options.user.isEmpty() && !writePasswordFile())
        return false;
    return writeConfiguration();
}

bool MosquittoBroker::start()
{
    if (isRunning())
        return true;
    if (m_port == 0 && !prepare())
        return false;
    // A new QProcess for each start, so that the output read after a failure is this run's alone.
    // The death signal set below follows the thread that launches the process: call start() from
    // one that lives as long as the broker is needed.
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // A test that crashes takes its broker with it.
    m_process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process->start(m_program, {QStringLiteral("-c"), path(QStringLiteral("mosquitto.conf"))});
    if (!m_process->waitForStarted(StartLimitMs))
        return fail(QStringLiteral("mosquitto did not start: %1").arg(m_process->errorString()));
    // A started process need not be listening yet; only a TCP connection that succeeds shows that
    // it is. If the broker ends early, this fails without using up the limit.
    const QDeadlineTimer deadline(StartLimitMs);
    for (;;) {
        QTcpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(500)) {
            socket.abort();
            return true;
        }
        if (m_process->state() == QProcess::NotRunning)
            return fail(QStringLiteral("mosquitto ended: %1%2")
                            .arg(QString::fromLocal8Bit(m_process->readAll()),
                                 QString::fromLocal8Bit(log())));
        if (deadline.hasExpired())
            return fail(QStringLiteral("mosquitto does not listen on port %1").arg(m_port));
        // The pause between tries: a closed loopback port refuses at once, and the loop would
        // spin. As no event loop runs here, this wait is also what lets m_process notice that the
        // program has ended.
        m_process->waitForFinished(100);
    }
}

void MosquittoBroker::stop()
{
    if (!isRunning())
        return;
    // SIGTERM lets Mosquitto shut down in order; kill() follows only when that takes longer than
    // StopLimitMs. The waits also let m_process see the end, so that isRunning() turns false.
    m_process->terminate();
    if (!m_process->waitForFinished(StopLimitMs)) {
        m_process->kill();
        m_process->waitForFinished(StopLimitMs);
    }
}

bool MosquittoBroker::restart()
{
    // The old process must be gone first, as it holds the port the next one is to listen on.
    stop();
    return start();
}
