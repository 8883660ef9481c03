// The window's key store at first use: a start-up, and picks that open no
// sealed password, leave the keyring and the settings' choice alone; the
// first save, or the first sealed password picked, starts the key store.
// Run twice: without a session bus, where the key file is chosen, and as
// tst_window_keys_keyring against a private gnome-keyring (scripts/
// with-keyring), where the Secret Service is watched for anything made in it.
#include "app/credentials_dialog.h"
#include "app/tabbed_form.h"
#include "core/settings/settings.h"
#include "core/trust/credentials_file.h"
#include "core/trust/credentials_key_store.h"
#include "link/fixed_text.h"
#include "tests/support/frames.h"
#include "tests/support/free_port.h"
#include "tests/support/temporary_home.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <memory>

using State = CredentialsKeyStore::State;

namespace {

constexpr char Key[] = "0123456789abcdef";
const QByteArray BarnMac = QByteArray::fromHex("246f280ab101");
// The first answer of a keyring may wait for its daemon to start.
constexpr int KeyringAnswerMs = 60000;

// scripts/with-keyring sets this to "private" inside its own D-Bus session
// with an unlocked gnome-keyring, or to "absent: <why>" when it cannot.
bool keyringSession()
{
    return qgetenv("ROOSTWICK_TEST_KEYRING") == "private";
}

QVariant secretProperty(const QString &path, const QString &interface, const QString &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), path,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << interface << name;
    const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(call);
    return reply.isValid() ? reply.value().variant() : QVariant();
}

QList<QDBusObjectPath> paths(const QVariant &value)
{
    return qdbus_cast<QList<QDBusObjectPath>>(value);
}

// Every collection of the Secret Service with its items: what the window
// would have made, had it asked the keyring anything. Reading properties
// makes nothing and asks the user nothing.
QStringList secretServiceContents()
{
    QStringList contents;
    const QList<QDBusObjectPath> collections = paths(secretProperty(
        QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Collections")));
    for (const QDBusObjectPath &collection : collections) {
        contents << collection.path();
        for (const QDBusObjectPath &item : paths(secretProperty(
                 collection.path(), QStringLiteral("org.freedesktop.Secret.Collection"),
                 QStringLiteral("Items"))))
            contents << item.path();
    }
    return contents;
}

// Empties the private keyring of scripts/with-keyring, so that every case
// starts from a keyring that holds no key.
bool removeSecretItems()
{
    for (const QString &path : secretServiceContents()) {
        if (!path.contains(QLatin1String("/collection/")) || path.count(u'/') < 6)
            continue;
        const QDBusMessage reply =
            QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.secrets"), path,
                QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Delete")));
        if (reply.type() != QDBusMessage::ReplyMessage)
            return false;
    }
    return true;
}

} // namespace

class TestKeyStoreStart : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void nothingStoredAsksNothing_data();
    void nothingStoredAsksNothing();
    void savingStartsTheKeyStore();
    void pickingASealedPasswordStartsTheKeyStore();
    void settingThatNamesNoStoreOpensNothing();

private:
    void writeSettings(const QByteArray &keyStoreLine);
    void makeWindow();
    void pickBarn();
    QString credentialsPath() const;
    // Waits for a sign-in to Barn with these credentials; others pass by.
    bool signsInWith(const QByteArray &user, const QByteArray &password);
    QString messageBar() const { return m_window->messages().texts().join(u'\n'); }
    QByteArray settingsFile() const;

    std::unique_ptr<TemporaryHome> m_home;
    std::unique_ptr<QUdpSocket> m_controller;
    QList<QByteArray> m_requests;
    // Discovery requests received: one a cycle.
    int m_discoveries = 0;
    std::unique_ptr<TTabbedForm> m_window;
    QString m_settingsPath;
    QString m_dataFolder;
    QStringList m_secretsBefore;
};

void TestKeyStoreStart::initTestCase()
{
    qputenv("ROOSTWICK_SETTINGS_MODULE", SETTINGS_MODULE);
    if (const QByteArray session = qgetenv("ROOSTWICK_TEST_KEYRING"); session.startsWith("absent"))
        QSKIP(session.constData());
    if (keyringSession())
        return;
    // Away from any keyring of the session that runs the tests: a bus that
    // cannot be reached is a session without a keyring.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/roostwick-test-no-bus");
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("DESKTOP_SESSION");
    qunsetenv("KDE_FULL_SESSION");
}

void TestKeyStoreStart::init()
{
    m_home = std::make_unique<TemporaryHome>();
    QVERIFY(m_home->isValid());
    m_home->use();
    m_dataFolder = m_home->filePath(QStringLiteral("data/Roostwick"));
    m_settingsPath = m_home->filePath(QStringLiteral("roostwick.conf"));
    m_requests.clear();
    m_discoveries = 0;
    m_controller = std::make_unique<QUdpSocket>();
    QVERIFY(m_controller->bind(QHostAddress::AnyIPv4, 0));
    // Barn answers every discovery request.
    connect(m_controller.get(), &QUdpSocket::readyRead, this, [this] {
        while (m_controller->hasPendingDatagrams()) {
            const QNetworkDatagram request = m_controller->receiveDatagram();
            if (request.data() == Wire::discoveryRequest()) {
                ++m_discoveries;
                if (m_window)
                    m_window->IdUDPServer1UDPRead(Wire::discoveryReply("Barn", 3, BarnMac),
                                                  QByteArray("127.0.0.1"));
            } else {
                m_requests << request.data();
            }
        }
    });
    if (keyringSession()) {
        QVERIFY(removeSecretItems());
        m_secretsBefore = secretServiceContents();
    }
}

void TestKeyStoreStart::cleanup()
{
    IPAddressForm = nullptr; // a child of the window
    TabbedForm = nullptr;
    m_window.reset();
    m_controller.reset();
}

void TestKeyStoreStart::writeSettings(const QByteArray &keyStoreLine)
{
    QFile file(m_settingsPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[link]\nsharedKey=" + QByteArray(Key) +
               "\ndiscoveryAddress=127.255.255.255\naccessPointAddress=127.0.4.1\n"
               "controllerPort=" +
               QByteArray::number(m_controller->localPort()) + "\nlistenPort=" +
               QByteArray::number(freeUdpPort()) + "\n\n[credentials]\n" + keyStoreLine);
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
}

void TestKeyStoreStart::makeWindow()
{
    AppSettings settings = loadSettings(m_settingsPath, true);
    settings.link.cyclePause = std::chrono::milliseconds(20);
    WindowPacing pacing;
    pacing.settingsReread = std::chrono::milliseconds(20);
    m_window = std::make_unique<TTabbedForm>(settings, pacing);
    TabbedForm = m_window.get();
    IPAddressForm = new TIPAddressForm(m_window.get(), QStringLiteral("factory1"));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(m_window->DataFolderPath, m_dataFolder);
}

void TestKeyStoreStart::pickBarn()
{
    QTRY_VERIFY(m_window->CoopList.indexOf("127.0.0.1") >= 0);
    m_window->findChild<QListWidget *>("IPListBox")
        ->setCurrentRow(int(m_window->CoopList.indexOf("127.0.0.1")));
    m_window->ClickItem();
}

QString TestKeyStoreStart::credentialsPath() const
{
    return CredentialsFilePath(m_dataFolder, QStringLiteral("24-6F-28-0A-B1-01"));
}

bool TestKeyStoreStart::signsInWith(const QByteArray &user, const QByteArray &password)
{
    const QByteArray expected = Wire::authenticationFrame(user, password, Key);
    return QTest::qWaitFor(
        [&] {
            while (!m_requests.isEmpty()) {
                if (m_requests.takeFirst() == expected)
                    return true;
            }
            return false;
        },
        KeyringAnswerMs);
}

QByteArray TestKeyStoreStart::settingsFile() const
{
    QFile file(m_settingsPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestKeyStoreStart::nothingStoredAsksNothing_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("no credentials file") << QByteArray() << QByteArray();
    QTest::newRow("password in the clear")
        << QByteArray("USERNAME=admin\nPASSWORD=clear-pw\n") << QByteArray("clear-pw");
}

void TestKeyStoreStart::nothingStoredAsksNothing()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, password);

    writeSettings({});
    if (!file.isEmpty()) {
        QVERIFY(QDir().mkpath(m_dataFolder));
        QVERIFY(QFile::setPermissions(m_dataFolder,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile clear(credentialsPath());
        QVERIFY(clear.open(QIODevice::WriteOnly));
        QCOMPARE(clear.write(file), file.size());
    }
    makeWindow();
    pickBarn();
    QVERIFY(signsInWith(file.isEmpty() ? QByteArray() : QByteArray("admin"), password));
    // The settings dialog opened too: it says where the key will go.
    QTest::keyClick(m_window.get(), Qt::Key_Comma, Qt::ControlModifier);
    QVERIFY(m_window->settingsDialog());
    QVERIFY(m_window->settingsDialog()->isVisible());

    QCOMPARE(m_window->credentialKeys().state(), State::NotStarted);
    QVERIFY(!QFile::exists(CredentialsKeyStore::keyFilePath(m_dataFolder)));
    QVERIFY2(!settingsFile().contains("keyStore"), settingsFile().constData());
    if (keyringSession())
        QCOMPARE(secretServiceContents(), m_secretsBefore);
}

void TestKeyStoreStart::savingStartsTheKeyStore()
{
    writeSettings({});
    makeWindow();
    pickBarn();
    QVERIFY(signsInWith({}, {}));
    QTest::keyClick(m_window.get(), Qt::Key_Comma, Qt::ControlModifier);
    QDialog *settings = m_window->settingsDialog();
    QVERIFY(settings);
    auto *place = settings->findChild<QLabel *>("KeyStorePlace");
    QVERIFY(place);
    QVERIFY2(place->text().startsWith("Chosen when the first password is stored"),
             qPrintable(place->text()));

    m_window->findChild<QPushButton *>("EditButton")->click();
    IPAddressForm->findChild<QLineEdit *>("UsernameEdit")->setText("farmer");
    IPAddressForm->findChild<QLineEdit *>("PasswordEdit")->setText("s3cret-pw");
    QVERIFY(messageBar().contains("No user name and password are stored for Barn."));
    IPAddressForm->findChild<QPushButton *>("Button1")->click();
    // While the keyring has not answered, the credentials wait: they are not
    // missing.
    if (m_window->credentialKeys().state() == State::Pending) {
        QVERIFY(messageBar().contains("saved once"));
        QVERIFY2(!messageBar().contains("No user name and password"), qPrintable(messageBar()));
    }

    // With a keyring the save waits for its key, then Barn is signed in to
    // again with what was saved.
    QVERIFY(signsInWith("farmer", "s3cret-pw"));
    QCOMPARE(m_window->credentialKeys().state(), State::Ready);
    const QByteArray stored = [this] {
        QFile file(credentialsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QVERIFY2(stored.contains("PASSWORD=Um9vc3QB"), stored.constData());
    QVERIFY(!stored.contains("s3cret-pw"));
    QVERIFY(!messageBar().contains("saved once"));
    QVERIFY(!messageBar().contains("No user name and password"));

    const QByteArray choice = keyringSession() ? "secret-service" : "file";
    QTRY_VERIFY(settingsFile().contains("keyStore=" + choice));
    const QString keyFile = CredentialsKeyStore::keyFilePath(m_dataFolder);
    if (keyringSession()) {
        QVERIFY(!QFile::exists(keyFile));
        QCOMPARE(secretServiceContents().size(), m_secretsBefore.size() + 1);
        QVERIFY2(place->text().contains("keyring (Secret Service)"), qPrintable(place->text()));
    } else {
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QVERIFY(QFile::exists(keyFile));
        QCOMPARE(QFile::permissions(keyFile) & others, QFile::Permissions());
        QVERIFY2(place->text().contains(QDir::toNativeSeparators(keyFile).section('/', -3)),
                 qPrintable(place->text()));
    }
}

void TestKeyStoreStart::pickingASealedPasswordStartsTheKeyStore()
{
    writeSettings({});
    QVERIFY(QDir().mkpath(m_dataFolder));
    QVERIFY(QFile::setPermissions(m_dataFolder,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    {
        // Sealed by an earlier run, which made the first choice.
        CredentialsKeyStore earlier(CredentialsKeyStore::Options::fromSettings(
            loadSettings(m_settingsPath, true), m_dataFolder));
        earlier.start();
        QVERIFY(
            QTest::qWaitFor([&] { return earlier.state() != State::Pending; }, KeyringAnswerMs));
        QVERIFY2(earlier.state() == State::Ready, qPrintable(earlier.problem()));
        QCOMPARE(SaveCoopCredentials(credentialsPath(), "farmer", "s3cret-pw", earlier),
                 SaveStatus::Saved);
    }
    const QStringList secrets = keyringSession() ? secretServiceContents() : QStringList();
    makeWindow();
    QCOMPARE(m_window->credentialKeys().state(), State::NotStarted);
    pickBarn();
    if (keyringSession()) {
        // The keyring answers later: nothing goes yet, and the pick is
        // made again once the key is there.
        QCOMPARE(m_window->credentialKeys().state(), State::Pending);
        QVERIFY2(messageBar().contains("Nothing is sent to Barn yet"), qPrintable(messageBar()));
    }
    QVERIFY(signsInWith("farmer", "s3cret-pw"));
    QCOMPARE(m_window->credentialKeys().state(), State::Ready);
    // The key it found is the one the earlier run made.
    if (keyringSession())
        QCOMPARE(secretServiceContents(), secrets);
}

void TestKeyStoreStart::settingThatNamesNoStoreOpensNothing()
{
    writeSettings("keyStore=wallet\n");
    {
        CredentialsKeyStore::Options options;
        options.choice = KeyStoreChoice::File;
        options.dataFolder = m_dataFolder;
        CredentialsKeyStore earlier(options);
        earlier.start();
        QCOMPARE(SaveCoopCredentials(credentialsPath(), "farmer", "s3cret-pw", earlier),
                 SaveStatus::Saved);
    }
    makeWindow();
    pickBarn();
    QCOMPARE(m_window->credentialKeys().state(), State::Unavailable);
    QVERIFY2(messageBar().contains("credentials/keyStore is \"wallet\""), qPrintable(messageBar()));
    // The worker was handed nobody: no sign-in goes out in the cycles that
    // follow, each of which begins with its discovery.
    m_requests.clear();
    const int discoveries = m_discoveries;
    QTRY_VERIFY(m_discoveries >= discoveries + 3);
    QVERIFY(std::none_of(m_requests.cbegin(), m_requests.cend(), [](const QByteArray &request) {
        return request.size() > 3 && request[3] == '\x08';
    }));
    QCOMPARE(settingsFile().count("keyStore="), 1);
    if (keyringSession())
        QCOMPARE(secretServiceContents(), m_secretsBefore);

    // Mended in the file while the window runs: the store it names now is
    // the one the next pick opens the password with.
    writeSettings("keyStore=file\n");
    QTRY_VERIFY(!messageBar().contains("wallet"));
    pickBarn();
    QVERIFY(signsInWith("farmer", "s3cret-pw"));
    QCOMPARE(m_window->credentialKeys().choice(), KeyStoreChoice::File);
}

QTEST_MAIN(TestKeyStoreStart)
#include "tst_key_store_start.moc"
