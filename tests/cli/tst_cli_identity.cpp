// A controller's credentials go only to the address they first went to:
// roostwick-cli against devices of the test's own making on loopback, one of
// them an impostor that answers discovery with the real controller's name
// and MAC from another address. Also the known commands, which read and
// change the pins in the real file. The client runs in this process.
#include "tests/support/cli_in_process.h"
#include "tests/support/fake_controller.h"

#include "link/request_code.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <memory>

namespace {

// Every device in these tests runs on one machine, so the last part of a loopback address is what
// tells them apart. The data rows below spell the same addresses out inside the expected messages,
// so a change here has to be made there too.
const QHostAddress Real(QStringLiteral("127.34.0.2"));
const QHostAddress Impostor(QStringLiteral("127.34.0.9"));
// Where the controller was before it moved to Real.
const QHostAddress Old(QStringLiteral("127.34.0.5"));
// The MAC in two forms that must stay equal: the fake devices are given the six bytes of Mac,
// while the command line, the pins and the messages use the text of MacText.
const QByteArray Mac = QByteArray::fromHex("025257340002");
const QString MacText = QStringLiteral("02-52-57-34-00-02");
// Differs from Mac in the last byte only, 77 against 02, so a device with it is a different
// controller.
const QByteArray OtherMac = QByteArray::fromHex("025257340077");
const QByteArray Name = "Coop A";

} // namespace

// Runs whole client commands against fake controllers and judges each by its exit code, its
// output, the pin left behind and the requests counted at each address. Every test and every data
// row starts from a new home folder with credentials stored for MacText but no pin and no device,
// so a test has to pin and add what it needs itself.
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

    // Devices that answer the client like controllers, each from its own
    // address: discovery with a name and a MAC, a sign-in with a token of
    // its own, a status request with a full status.
    bool addDevice(const QHostAddress &address, const QByteArray &mac,
                   const QByteArray &name = Name);
    void setAnswering(const QHostAddress &address, bool answering);

    // Declared in the order init() builds them. The client is built from *m_home, so the home has
    // to be there before it and to go after it.
    std::unique_ptr<CliHome> m_home;
    std::unique_ptr<InProcessCli> m_cli;
    std::unique_ptr<FakeControllers> m_devices;
    // Path of the settings file that init() writes; cli() hands it to each run with --config.
    QString m_settings;
};

// The order of the steps matters: the devices need the home's listen port, the settings file needs
// the port the devices opened, and storing credentials needs the settings file. A QVERIFY that
// fails here keeps the test function from running.
void TestCliIdentity::init()
{
    m_home = std::make_unique<CliHome>();
    QVERIFY(m_home->open());
    m_cli = std::make_unique<InProcessCli>(*m_home);
    m_devices = std::make_unique<FakeControllers>();
    QVERIFY(m_devices->open(m_home->listenPort()));
    m_settings = m_home->writeSettings(QStringLiteral("cli.conf"), m_devices->port());
    QVERIFY(m_cli->storeCredentials(m_settings, MacText));
}

// Takes down in the reverse order of init(), devices first and the home last, so nothing outlives
// what it was built from.
void TestCliIdentity::cleanup()
{
    m_devices.reset();
    m_cli.reset();
    m_home.reset();
}

// Returns false when no device could be added at the address; callers wrap it in QVERIFY so that a
// test never goes on with a device missing.
bool TestCliIdentity::addDevice(const QHostAddress &address, const QByteArray &mac,
                                const QByteArray &name)
{
    FakeDevice *device = m_devices->add(address, mac, name);
    // The token comes from the MAC: Mac gives "tok-025257340002". Real and Impostor, having the
    // same MAC, hand out the same token, so the tests tell them apart by the address of a request
    // and not by its token.
    if (device)
        device->token = "tok-" + mac.toHex();
    return device != nullptr;
}

// Use it only for an address that went through addDevice() before, since the device found is
// dereferenced at once. A silenced device stays in the set, and its request counts can still be
// read.
void TestCliIdentity::setAnswering(const QHostAddress &address, bool answering)
{
    m_devices->device(address)->answering = answering;
}

// All runs of one test share the settings file and the home, so a pin written by one command is
// what the next one finds.
CliRun TestCliIdentity::cli(const QStringList &arguments)
{
    return m_cli->run(QStringList{QStringLiteral("--config"), m_settings} + arguments);
}

// Asks the client itself through known list --json instead of reading the file, so a pin counts
// only if the client can read it back.
QString TestCliIdentity::pinnedAddress()
{
    const CliRun listed =
        cli({QStringLiteral("known"), QStringLiteral("list"), QStringLiteral("--json")});
    // A text that is neither an address nor empty, so a failed listing cannot pass for "no pin"
    // where a test expects an empty result.
    if (listed.exitCode != 0)
        return QStringLiteral("(known list failed)");
    for (const QJsonValue &entry : listed.json().array()) {
        // An exact comparison is enough, because pins are listed in upper case with "-", the form
        // MacText has.
        if (entry.toObject().value(QStringLiteral("mac")).toString() == MacText)
            return entry.toObject().value(QStringLiteral("address")).toString();
    }
    return {};
}

QString TestCliIdentity::knownFile() const
{
    return m_home->dataFolder() + QStringLiteral("/known-controllers");
}

// Each row starts with the pin at Real. Exit code 8 is IdentityNotConfirmed; the rows that end
// with 0 leave the refusal empty, as it is not looked at there.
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
    // Only here does the expected text go on to the advice about --accept-new-address, since only
    // here is the pinned address silent.
    QTest::newRow("by MAC, only the impostor answering")
        << MacText << false << 8
        << QByteArray("Coop A (02-52-57-34-00-02) answers from 127.34.0.9, but its credentials "
                      "went to 127.34.0.2. Nothing is sent. If the controller really moved, run "
                      "again with --accept-new-address, or use roostwick-cli known accept MAC "
                      "ADDRESS.");
}

// The pin is made with known accept and not by a sign-in, so the devices start with no requests
// counted and every Authenticate seen later comes from the led command.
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
    QVERIFY(addDevice(Impostor, Mac));
    QVERIFY(addDevice(Real, Mac));
    // Has to come before the led command, which finds out who answers while it runs.
    setAnswering(Real, realAnswers);

    const CliRun run = cli({QStringLiteral("led"), QStringLiteral("on"), controller});
    QVERIFY2(run.exitCode == exitCode, run.shown());
    // Checked in all rows, the successful ones too: being served by Real does not excuse a sign-in
    // or a command sent to the impostor.
    QCOMPARE(m_devices->count(RequestCode::Authenticate, Impostor), 0);
    QCOMPARE(m_devices->count(RequestCode::Led, Impostor), 0);
    if (exitCode == 0) {
        QCOMPARE(run.out, QByteArray("Coop A (127.34.0.2): led on sent\n"));
        QCOMPARE(m_devices->count(RequestCode::Led, Real), 1);
        // Served beside a second claimant: said, naming both.
        QCOMPARE(run.err, QByteArray("roostwick-cli: warning: Two devices claim to be Coop A "
                                     "(02-52-57-34-00-02): 127.34.0.9 and 127.34.0.2. Its "
                                     "credentials go only to 127.34.0.2, where they went "
                                     "before.\n"));
    } else {
        // One line break means that the whole refusal, advice included, is a single line on the
        // error output.
        QCOMPARE(run.err.count('\n'), 1);
        // Only the beginning is compared, so a row may leave out how the message goes on.
        QVERIFY2(run.err.startsWith("roostwick-cli: " + refusal), run.shown());
        // Counted with no address given, because here Real must not have seen a sign-in either.
        QCOMPARE(m_devices->count(RequestCode::Authenticate), 0);
    }
    // Neither being served nor being refused moves the pin.
    QCOMPARE(pinnedAddress(), Real.toString());
}

// Goes through three stages with one set of devices: discover shows the doubt, a command is
// refused while nothing is pinned, and the same command succeeds and pins once a single claimant
// is left.
void TestCliIdentity::firstContactWithTwoClaimantsIsRefused()
{
    QVERIFY(addDevice(Real, Mac));
    QVERIFY(addDevice(Impostor, Mac));
    // Old only lends its address here, to a controller with a MAC of its own. It shows that the
    // doubt stays with the MAC that is claimed twice.
    QVERIFY(addDevice(Old, OtherMac, "Coop B"));

    // Both rows of the MAC carry the doubt, the other controller none.
    const CliRun listed = cli({QStringLiteral("discover"), QStringLiteral("--wait"),
                               QStringLiteral("0.5"), QStringLiteral("--json")});
    QVERIFY2(listed.exitCode == 0, listed.shown());
    // Keyed by address, so the comparison does not depend on the order in which the devices
    // answered.
    QMap<QString, bool> changed;
    for (const QJsonValue &row : listed.json().array()) {
        const QJsonObject object = row.toObject();
        // A missing or non-boolean value reads as true, so the false expected for Coop B also
        // proves that the key is there.
        changed.insert(object.value(QStringLiteral("address")).toString(),
                       object.value(QStringLiteral("addressChanged")).toBool(true));
    }
    QCOMPARE(changed,
             (QMap<QString, bool>{
                 {Real.toString(), true}, {Impostor.toString(), true}, {Old.toString(), false}}));
    const CliRun text =
        cli({QStringLiteral("discover"), QStringLiteral("--wait"), QStringLiteral("0.5")});
    QVERIFY2(text.exitCode == 0, text.shown());
    QList<QByteArray> notes;
    for (const QByteArray &line : text.out.split('\n')) {
        if (line.startsWith("note: "))
            notes.append(line);
    }
    // One note for the pair of claimants, not one for each of their rows.
    QCOMPARE(notes.size(), 1);
    // The two addresses are looked for one by one, because their order in the note is left open.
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
    // The refusal must come before any sign-in, and it must not leave a pin that would settle the
    // question for the next run.
    QCOMPARE(m_devices->count(RequestCode::Authenticate), 0);
    QCOMPARE(pinnedAddress(), QString());

    // Once the impostor is gone the first sign-in pins the real address.
    setAnswering(Impostor, false);
    // The same command as before, with no option added: a MAC without a pin is accepted as soon as
    // only one device claims it.
    const CliRun pinned = cli({QStringLiteral("led"), QStringLiteral("on"), MacText});
    QVERIFY2(pinned.exitCode == 0, pinned.shown());
    QCOMPARE(m_devices->count(RequestCode::Authenticate, Impostor), 0);
    QCOMPARE(pinnedAddress(), Real.toString());
}

// signedInAt is the one address that may see a sign-in and a command; empty means none may.
// message is a part of the error output, and an empty one matches whatever is printed.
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
    // The device at Old does not claim the MAC, yet its answer alone is enough to refuse the move:
    // the option asks for silence there.
    QTest::newRow("old address answering as another device")
        << MacText << true << OtherMac << 8 << QString() << Old.toString()
        << QByteArray("--accept-new-address takes a new address only while the old one stays "
                      "silent, and 127.34.0.5 answered.");
    // The option permits a move but does not force one. With the pinned address answering as the
    // controller, the sign-in goes to Old although Real claims the MAC as well.
    QTest::newRow("old address answering with the MAC: it did not move")
        << MacText << true << Mac << 0 << Old.toString() << Old.toString() << QByteArray();
    // Asked by address, so the client cannot simply fall back to Old as it does when asked by MAC;
    // it refuses.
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
    QVERIFY(addDevice(Real, Mac));
    // An empty oldMac puts no device at Old at all, which is how the rows make the old address
    // silent.
    if (!oldMac.isEmpty())
        QVERIFY(addDevice(Old, oldMac));

    QStringList arguments{QStringLiteral("led"), QStringLiteral("on"), controller};
    if (accept)
        arguments.append(QStringLiteral("--accept-new-address"));
    const CliRun run = cli(arguments);
    QVERIFY2(run.exitCode == exitCode, run.shown());
    QVERIFY2(run.err.contains(message), run.shown());
    for (const QHostAddress &address : {Real, Old}) {
        const qsizetype expected = address.toString() == signedInAt ? 1 : 0;
        QCOMPARE(m_devices->count(RequestCode::Authenticate, address), expected);
        QCOMPARE(m_devices->count(RequestCode::Led, address), expected);
    }
    QCOMPARE(pinnedAddress(), pinnedAfter);
}

// One long sequence on a single file, each step relying on what the one before left: empty list,
// accept, accept again with another address, forget, forget again, and last a file that cannot be
// read.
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
    // value() gives an empty entry where a line is missing, so a file that is too short fails a
    // comparison instead of reading past the end.
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.value(0), QByteArray("roostwick-known-controllers 1"));
    QVERIFY2(lines.value(1).startsWith("0A-52-57-34-00-0B 127.34.0.5 "), lines.value(1));
    // Masks out the owner's bits and expects nothing to remain: neither the group nor others may
    // read or write the file.
    QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                   QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    // Closed before the next commands change the file, and so that the same object can be opened
    // again further down.
    file.close();

    // The MAC has a pin already, so this accept replaces it and reports the address it held,
    // 127.34.0.5.
    run = cli(json + QStringList{QStringLiteral("known"), QStringLiteral("accept"),
                                 QStringLiteral("0A-52-57-34-00-0B"), Real.toString()});
    QVERIFY2(run.exitCode == 0, run.shown());
    QCOMPARE(run.json().object().value(QStringLiteral("previousAddress")).toString(),
             Old.toString());
    run = cli(list);
    const QList<QByteArray> rows = run.out.trimmed().split('\n');
    // A header and one row: the second accept did not add a second entry for the MAC.
    QCOMPARE(rows.size(), 2);
    // Columns are as wide as their longest entry plus two spaces: 17 + 2 for the MAC, 10 + 2 for
    // 127.34.0.2.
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
    // Forgetting a MAC that has no pin is an error, NotFound, and not a silent success.
    run = cli(forget);
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.err, "roostwick-cli: 0A-52-57-34-00-0B is not among the known controllers in " +
                          knownFile().toUtf8() + ".\n");

    // Three parts are no IPv4 address to the client; it ends as a usage error.
    run = cli(
        {QStringLiteral("known"), QStringLiteral("accept"), MacText, QStringLiteral("127.34.0")});
    QCOMPARE(run.exitCode, 2);

    // A file this version cannot read stops every sign-in, and is kept.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("roostwick-known-controllers 2\n");
    file.close();
    // A device that would answer, so that the missing sign-in below comes from the file and not
    // from silence.
    QVERIFY(addDevice(Real, Mac));
    run = cli({QStringLiteral("led"), QStringLiteral("on"), Real.toString()});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("was written by a newer version of Roostwick"), run.shown());
    QCOMPARE(m_devices->count(RequestCode::Authenticate), 0);
    QCOMPARE(cli(list).exitCode, 1);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Byte for byte what was written above, after both a command that signs in and a listing have
    // met the file.
    QCOMPARE(file.readAll(), QByteArray("roostwick-known-controllers 2\n"));
}

QTEST_GUILESS_MAIN(TestCliIdentity)
#include "tst_cli_identity.moc"
