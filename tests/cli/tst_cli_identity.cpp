// A controller's credentials go only to the address they first went to:
// roostwick-cli against devices of the test's own making on loopback, one of
// them an impostor that answers discovery with the real controller's name
// and MAC from another address. Also the known commands, which read and
// change the pins in the real file.
#include "tests/support/cli_harness.h"

#include "link/coop_info.h"
#include "link/request_code.h"
#include "sim/request_frame.h"
#include "tests/support/frames.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

#include <memory>

using namespace Wire;

namespace {

const QHostAddress Real(QStringLiteral("127.34.0.2"));
const QHostAddress Impostor(QStringLiteral("127.34.0.9"));
// Where the controller was before it moved to Real.
const QHostAddress Old(QStringLiteral("127.34.0.5"));
const QByteArray Mac = QByteArray::fromHex("025257340002");
const QString MacText = QStringLiteral("02-52-57-34-00-02");
const QByteArray OtherMac = QByteArray::fromHex("025257340077");
const QByteArray Name = "Coop A";

} // namespace

// Devices on loopback that answer the client like controllers, each from its
// own address: discovery with a name and a MAC, a sign-in with a token,
// a status request with a full status. Every request is kept with the
// address it was sent to.
class FakeDevices : public QObject
{
public:
    bool open(quint16 replyPort)
    {
        m_replyPort = replyPort;
        if (!m_requests.bind(QHostAddress::AnyIPv4, 0))
            return false;
        connect(&m_requests, &QUdpSocket::readyRead, this, &FakeDevices::read);
        return true;
    }
    quint16 port() const { return m_requests.localPort(); }

    // Answers discovery after the devices added before it.
    bool add(const QHostAddress &address, const QByteArray &mac, const QByteArray &name = Name)
    {
        auto device = std::make_unique<Device>();
        device->address = address;
        device->mac = mac;
        device->name = name;
        if (!device->socket.bind(address, 0))
            return false;
        m_devices.push_back(std::move(device));
        return true;
    }
    void setAnswering(const QHostAddress &address, bool answering)
    {
        for (const auto &device : m_devices) {
            if (device->address == address)
                device->answering = answering;
        }
    }

    // How many requests with `code` went to `address`; any address when null.
    qsizetype sent(RequestCode code, const QHostAddress &address = {}) const
    {
        qsizetype count = 0;
        for (const QNetworkDatagram &request : requests) {
            const std::optional<Request> parsed = parseRequest(request.data());
            if (parsed && parsed->code == std::uint8_t(code) &&
                (address.isNull() || request.destinationAddress() == address))
                ++count;
        }
        return count;
    }

    QList<QNetworkDatagram> requests;

private:
    struct Device
    {
        QHostAddress address;
        QByteArray mac;
        QByteArray name;
        bool answering = true;
        QUdpSocket socket;
    };

    void reply(Device &device, const QByteArray &frame)
    {
        device.socket.writeDatagram(frame, QHostAddress::LocalHost, m_replyPort);
    }

    void read()
    {
        while (m_requests.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_requests.receiveDatagram();
            requests.append(datagram);
            const std::optional<Request> request = parseRequest(datagram.data());
            if (!request)
                continue;
            for (const auto &device : m_devices) {
                if (!device->answering)
                    continue;
                const auto code = static_cast<RequestCode>(request->code);
                if (code == RequestCode::Discovery) {
                    reply(*device, discoveryReply(device->name, DoorClosed, device->mac));
                    continue;
                }
                if (datagram.destinationAddress() != device->address)
                    continue;
                if (code == RequestCode::Authenticate)
                    reply(*device, textReply(ReplyCode::Token, "tok-" + device->mac.toHex()));
                else if (code == RequestCode::Status)
                    for (const QByteArray &frame : QList<QByteArray>{
                             stateReply(ReplyCode::DoorState, DoorClosed),
                             stateReply(ReplyCode::LedState, 0),
                             stateReply(ReplyCode::Relay1State, 0),
                             stateReply(ReplyCode::Relay2State, 0),
                             textReply(ReplyCode::Version, "fake 1.0"), upTimeReply(60)})
                        reply(*device, frame);
            }
        }
    }

    quint16 m_replyPort = 0;
    QUdpSocket m_requests;
    std::vector<std::unique_ptr<Device>> m_devices;
};

class TestCliIdentity : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void pinnedControllerIsNotImpersonated_data();
    void pinnedControllerIsNotImpersonated();
    void firstContactWithTwoClaimantsIsRefused();
    void acceptNewAddressOnlyWhileTheOldOneIsSilent_data();
    void acceptNewAddressOnlyWhileTheOldOneIsSilent();
    void knownCommandsChangeTheFile();

private:
    CliRun cli(const QStringList &arguments);
    // The address the client's pins hold for MacText; empty when none.
    QString pinnedAddress();
    QString knownFile() const;

    std::unique_ptr<CliHome> m_home;
    std::unique_ptr<FakeDevices> m_devices;
    QString m_settings;
};

void TestCliIdentity::init()
{
    m_home = std::make_unique<CliHome>();
    QVERIFY(m_home->open());
    m_devices = std::make_unique<FakeDevices>();
    QVERIFY(m_devices->open(m_home->listenPort()));
    m_settings = m_home->writeSettings(QStringLiteral("cli.conf"), m_devices->port());
    QVERIFY(m_home->storeCredentials(m_settings, MacText));
}

void TestCliIdentity::cleanup()
{
    m_devices.reset();
    m_home.reset();
}

CliRun TestCliIdentity::cli(const QStringList &arguments)
{
    return m_home->runServed(QStringList{QStringLiteral("--config"), m_settings} + arguments);
}

QString TestCliIdentity::pinnedAddress()
{
    const CliRun listed =
        cli({QStringLiteral("known"), QStringLiteral("list"), QStringLiteral("--json")});
    if (listed.exitCode != 0)
        return QStringLiteral("(known list failed)");
    for (const QJsonValue &entry : listed.json().array()) {
        if (entry.toObject().value(QStringLiteral("mac")).toString() == MacText)
            return entry.toObject().value(QStringLiteral("address")).toString();
    }
    return {};
}

QString TestCliIdentity::knownFile() const
{
    return m_home->dataFolder() + QStringLiteral("/known-controllers");
}

void TestCliIdentity::pinnedControllerIsNotImpersonated_data()
{
    QTest::addColumn<QString>("controller");
    QTest::addColumn<bool>("realAnswers");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("refusal");

    QTest::newRow("by MAC, the impostor answering first") << MacText << true << 0 << QByteArray();
    QTest::newRow("by name, both answering")
        << QStringLiteral("Coop A") << true << 0 << QByteArray();
    // Refused at its first answer: the address asked is not the pinned one.
    QTest::newRow("by the impostor's address")
        << Impostor.toString() << true << 8
        << QByteArray("Coop A (02-52-57-34-00-02) answers from 127.34.0.9, but its credentials "
                      "went to 127.34.0.2. Nothing is sent.");
    QTest::newRow("by MAC, only the impostor answering")
        << MacText << false << 8
        << QByteArray("Coop A (02-52-57-34-00-02) answers from 127.34.0.9, but its credentials "
                      "went to 127.34.0.2. Nothing is sent. If the controller really moved, run "
                      "again with --accept-new-address, or use roostwick-cli known accept MAC "
                      "ADDRESS.");
}

void TestCliIdentity::pinnedControllerIsNotImpersonated()
{
    QFETCH(QString, controller);
    QFETCH(bool, realAnswers);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, refusal);
    QCOMPARE(
        cli({QStringLiteral("known"), QStringLiteral("accept"), MacText, Real.toString()}).exitCode,
        0);
    // The impostor's replies come first.
    QVERIFY(m_devices->add(Impostor, Mac));
    QVERIFY(m_devices->add(Real, Mac));
    m_devices->setAnswering(Real, realAnswers);

    const CliRun run = cli({QStringLiteral("led"), QStringLiteral("on"), controller});
    QVERIFY2(run.exitCode == exitCode, run.shown());
    QCOMPARE(m_devices->sent(RequestCode::Authenticate, Impostor), 0);
    QCOMPARE(m_devices->sent(RequestCode::Led, Impostor), 0);
    if (exitCode == 0) {
        QCOMPARE(run.out, QByteArray("Coop A (127.34.0.2): led on sent\n"));
        QCOMPARE(m_devices->sent(RequestCode::Led, Real), 1);
        // Served beside a second claimant: said, naming both.
        QCOMPARE(run.err, QByteArray("roostwick-cli: warning: Two devices claim to be Coop A "
                                     "(02-52-57-34-00-02): 127.34.0.9 and 127.34.0.2. Its "
                                     "credentials go only to 127.34.0.2, where they went "
                                     "before.\n"));
    } else {
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.startsWith("roostwick-cli: " + refusal), run.shown());
        QCOMPARE(m_devices->sent(RequestCode::Authenticate), 0);
    }
    QCOMPARE(pinnedAddress(), Real.toString());
}

void TestCliIdentity::firstContactWithTwoClaimantsIsRefused()
{
    QVERIFY(m_devices->add(Real, Mac));
    QVERIFY(m_devices->add(Impostor, Mac));
    QVERIFY(m_devices->add(Old, OtherMac, "Coop B"));

    // Both rows of the MAC carry the doubt, the other controller none.
    const CliRun listed = cli({QStringLiteral("discover"), QStringLiteral("--wait"),
                               QStringLiteral("1.5"), QStringLiteral("--json")});
    QVERIFY2(listed.exitCode == 0, listed.shown());
    QMap<QString, bool> changed;
    for (const QJsonValue &row : listed.json().array()) {
        const QJsonObject object = row.toObject();
        changed.insert(object.value(QStringLiteral("address")).toString(),
                       object.value(QStringLiteral("addressChanged")).toBool(true));
    }
    QCOMPARE(changed,
             (QMap<QString, bool>{
                 {Real.toString(), true}, {Impostor.toString(), true}, {Old.toString(), false}}));
    const CliRun text =
        cli({QStringLiteral("discover"), QStringLiteral("--wait"), QStringLiteral("1.5")});
    QVERIFY2(text.exitCode == 0, text.shown());
    QList<QByteArray> notes;
    for (const QByteArray &line : text.out.split('\n')) {
        if (line.startsWith("note: "))
            notes.append(line);
    }
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes[0].startsWith("note: Two devices claim to be Coop A (02-52-57-34-00-02): ") &&
                 notes[0].contains("127.34.0.2") && notes[0].contains("127.34.0.9"),
             text.shown());

    // Nothing is pinned yet: neither gets the credentials.
    const CliRun refused = cli({QStringLiteral("led"), QStringLiteral("on"), MacText});
    QVERIFY2(refused.exitCode == 8, refused.shown());
    QVERIFY2(refused.err.startsWith("roostwick-cli: Two devices claim to be Coop A "
                                    "(02-52-57-34-00-02): ") &&
                 refused.err.contains("127.34.0.2") && refused.err.contains("127.34.0.9") &&
                 refused.err.contains(". Nothing is sent."),
             refused.shown());
    QCOMPARE(m_devices->sent(RequestCode::Authenticate), 0);
    QCOMPARE(pinnedAddress(), QString());

    // Once the impostor is gone the first sign-in pins the real address.
    m_devices->setAnswering(Impostor, false);
    const CliRun pinned = cli({QStringLiteral("led"), QStringLiteral("on"), MacText});
    QVERIFY2(pinned.exitCode == 0, pinned.shown());
    QCOMPARE(m_devices->sent(RequestCode::Authenticate, Impostor), 0);
    QCOMPARE(pinnedAddress(), Real.toString());
}

void TestCliIdentity::acceptNewAddressOnlyWhileTheOldOneIsSilent_data()
{
    // The controller's credentials went to Old; it now answers from Real.
    QTest::addColumn<QString>("controller");
    QTest::addColumn<bool>("accept");
    // What answers at Old: nothing, the controller's MAC, or another device.
    QTest::addColumn<QByteArray>("oldMac");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("signedInAt");
    QTest::addColumn<QString>("pinnedAfter");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("old address silent")
        << MacText << true << QByteArray() << 0 << Real.toString() << Real.toString()
        << QByteArray("warning: Coop A (127.34.0.2) moved: its credentials go to 127.34.0.2 from "
                      "now on, no longer to 127.34.0.5 (--accept-new-address).");
    QTest::newRow("old address answering as another device")
        << MacText << true << OtherMac << 8 << QString() << Old.toString()
        << QByteArray("--accept-new-address takes a new address only while the old one stays "
                      "silent, and 127.34.0.5 answered.");
    QTest::newRow("old address answering with the MAC: it did not move")
        << MacText << true << Mac << 0 << Old.toString() << Old.toString() << QByteArray();
    QTest::newRow("new address asked while the old one answers with the MAC")
        << Real.toString() << true << Mac << 8 << QString() << Old.toString()
        << QByteArray("--accept-new-address takes a new address only when no other address "
                      "claims the controller.");
    QTest::newRow("without --accept-new-address")
        << MacText << false << QByteArray() << 8 << QString() << Old.toString()
        << QByteArray("Coop A (02-52-57-34-00-02) answers from 127.34.0.2, but its credentials "
                      "went to 127.34.0.5. Nothing is sent. If the controller really moved, run "
                      "again with --accept-new-address");
}

void TestCliIdentity::acceptNewAddressOnlyWhileTheOldOneIsSilent()
{
    QFETCH(QString, controller);
    QFETCH(bool, accept);
    QFETCH(QByteArray, oldMac);
    QFETCH(int, exitCode);
    QFETCH(QString, signedInAt);
    QFETCH(QString, pinnedAfter);
    QFETCH(QByteArray, message);
    QCOMPARE(
        cli({QStringLiteral("known"), QStringLiteral("accept"), MacText, Old.toString()}).exitCode,
        0);
    QVERIFY(m_devices->add(Real, Mac));
    if (!oldMac.isEmpty())
        QVERIFY(m_devices->add(Old, oldMac));

    QStringList arguments{QStringLiteral("led"), QStringLiteral("on"), controller};
    if (accept)
        arguments.append(QStringLiteral("--accept-new-address"));
    const CliRun run = cli(arguments);
    QVERIFY2(run.exitCode == exitCode, run.shown());
    QVERIFY2(run.err.contains(message), run.shown());
    for (const QHostAddress &address : {Real, Old}) {
        const qsizetype expected = address.toString() == signedInAt ? 1 : 0;
        QCOMPARE(m_devices->sent(RequestCode::Authenticate, address), expected);
        QCOMPARE(m_devices->sent(RequestCode::Led, address), expected);
    }
    QCOMPARE(pinnedAddress(), pinnedAfter);
}

void TestCliIdentity::knownCommandsChangeTheFile()
{
    const QStringList list{QStringLiteral("known"), QStringLiteral("list")};
    const QStringList json{QStringLiteral("--json")};
    CliRun run = cli(list);
    QVERIFY2(run.exitCode == 0, run.shown());
    QVERIFY(run.out.startsWith("No controller is known yet"));
    QCOMPARE(cli(list + json).out, QByteArray("[]\n"));

    // Any case and either separator; kept in upper case with "-".
    run = cli({QStringLiteral("known"), QStringLiteral("accept"),
               QStringLiteral("0a:52:57:34:00:0b"), Old.toString()});
    QVERIFY2(run.exitCode == 0, run.shown());
    QCOMPARE(run.out, QByteArray("0A-52-57-34-00-0B: its credentials go to 127.34.0.5 from now "
                                 "on (not known before)\n"));
    QFile file(knownFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.value(0), QByteArray("roostwick-known-controllers 1"));
    QVERIFY2(lines.value(1).startsWith("0A-52-57-34-00-0B 127.34.0.5 "), lines.value(1));
    QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                   QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    file.close();

    run = cli(json + QStringList{QStringLiteral("known"), QStringLiteral("accept"),
                                 QStringLiteral("0A-52-57-34-00-0B"), Real.toString()});
    QVERIFY2(run.exitCode == 0, run.shown());
    QCOMPARE(run.json().object().value(QStringLiteral("previousAddress")).toString(),
             Old.toString());
    run = cli(list);
    const QList<QByteArray> rows = run.out.trimmed().split('\n');
    QCOMPARE(rows.size(), 2);
    QVERIFY(rows[0].startsWith("MAC                ADDRESS     PINNED"));
    QVERIFY(rows[1].startsWith("0A-52-57-34-00-0B  127.34.0.2  "));
    const QJsonArray entries = cli(list + json).json().array();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).toObject().value(QStringLiteral("address")).toString(), Real.toString());

    const QStringList forget{QStringLiteral("known"), QStringLiteral("forget"),
                             QStringLiteral("0A-52-57-34-00-0B")};
    run = cli(forget);
    QVERIFY2(run.exitCode == 0, run.shown());
    QCOMPARE(cli(list + json).out, QByteArray("[]\n"));
    run = cli(forget);
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.err, "roostwick-cli: 0A-52-57-34-00-0B is not among the known controllers in " +
                          knownFile().toUtf8() + ".\n");

    run = cli(
        {QStringLiteral("known"), QStringLiteral("accept"), MacText, QStringLiteral("127.34.0")});
    QCOMPARE(run.exitCode, 2);

    // A file this version cannot read stops every sign-in, and is kept.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("roostwick-known-controllers 2\n");
    file.close();
    QVERIFY(m_devices->add(Real, Mac));
    run = cli({QStringLiteral("led"), QStringLiteral("on"), Real.toString()});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("was written by a newer version of Roostwick"), run.shown());
    QCOMPARE(m_devices->sent(RequestCode::Authenticate), 0);
    QCOMPARE(cli(list).exitCode, 1);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("roostwick-known-controllers 2\n"));
}

QTEST_GUILESS_MAIN(TestCliIdentity)
#include "tst_cli_identity.moc"
