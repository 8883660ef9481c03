// The real window on the program's default addresses, inside the host
// namespace that run-namespaces builds: two controllers found by broadcast
// on 192.168.5.0/24 and the access point at 192.168.4.1 on its own subnet.
#include "app/credentials_dialog.h"
#include "app/tabbed_form.h"
#include "core/settings/settings.h"
#include "core/trust/credentials_file.h"
#include "link/fixed_text.h"
#include "tests/support/temporary_home.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// The door cell of a controller's status page.
QByteArray doorOnPage(const QString &address)
{
    QTcpSocket page;
    page.connectToHost(address, 8080);
    if (!page.waitForConnected(3000))
        return {};
    page.write("GET / HTTP/1.1\r\nHost: " + address.toLatin1() + "\r\nConnection: close\r\n\r\n");
    QByteArray body;
    while (page.waitForReadyRead(3000))
        body += page.readAll();
    const qsizetype at = body.indexOf("id=\"door\">");
    if (at < 0)
        return {};
    const qsizetype start = at + 10;
    return body.mid(start, body.indexOf('<', start) - start);
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void wholeInstallation();

private:
    int rowOf(const QString &name) const;
    void pick(const QString &name);
    QString text(const char *name) const { return m_window->findChild<QLabel *>(name)->text(); }
    // The bar's line shows the first message, cut; every one of them is in
    // what it tells a screen reader.
    QString barMessages() const
    {
        return m_window->findChild<QLabel *>("MessageBar")->accessibleDescription();
    }

    TemporaryHome m_home;
    std::unique_ptr<TTabbedForm> m_window;
};

void TestEndToEnd::initTestCase()
{
    if (qEnvironmentVariable("E2E_SETTINGS").isEmpty())
        QSKIP("run through tests/e2e/run-namespaces, which builds the network first");
    QVERIFY(m_home.isValid());
    m_home.use();
}

int TestEndToEnd::rowOf(const QString &name) const
{
    for (qsizetype i = 0; i < m_window->CoopList.count(); ++i) {
        if (fieldText(m_window->CoopList.at(i)->szName) == name)
            return int(i);
    }
    return -1;
}

void TestEndToEnd::pick(const QString &name)
{
    auto *list = m_window->findChild<QListWidget *>("IPListBox");
    const int row = rowOf(name);
    QVERIFY2(row >= 0, qPrintable(name));
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(text("CoopNameLabel"), name);
}

void TestEndToEnd::wholeInstallation()
{
    const AppSettings settings = loadSettings(qEnvironmentVariable("E2E_SETTINGS"), true);
    QVERIFY(settings.problems.isEmpty());
    QCOMPARE(settings.link.discoveryAddresses, QList<QByteArray>{"192.168.5.255"});
    QCOMPARE(settings.link.accessPointAddress, QByteArray("192.168.4.1"));

    m_window = std::make_unique<TTabbedForm>(settings);
    TabbedForm = m_window.get();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    // The credentials of the three controllers, sealed as the dialog would.
    const QString password = qEnvironmentVariable("E2E_PASSWORD");
    const struct
    {
        const char *mac;
        const char *user;
    } credentials[] = {{"02-52-57-00-05-21", "farmer"},
                       {"02-52-57-00-05-22", "farmer"},
                       {"00-00-00-00-00-00", "installer"}};
    for (const auto &c : credentials)
        QCOMPARE(SaveCoopCredentials(
                     CredentialsFilePath(m_window->DataFolderPath, QString::fromLatin1(c.mac)),
                     QString::fromLatin1(c.user), password, m_window->credentialKeys()),
                 SaveStatus::Saved);

    // The seeded access point and both controllers that answer the broadcast.
    QCOMPARE(rowOf("Coop internal AP"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(rowOf("North Coop") > 0 && rowOf("South Coop") > 0, 10000);
    QCOMPARE(m_window->CoopList.count(), 3);
    QCOMPARE(fieldText(m_window->CoopList.at(rowOf("North Coop"))->szAddress),
             QString("192.168.5.21"));

    // Picking one signs in and shows its state; its door follows the button.
    pick("North Coop");
    QTRY_COMPARE_WITH_TIMEOUT(text("DoorStatusLabel"), QString("CLOSED"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(text("VersionLabel").isEmpty(), false, 5000);
    m_window->findChild<QPushButton *>("DoorStatusButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(doorOnPage("192.168.5.21"), QByteArray("moving"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(text("DoorStatusLabel"), QString("OPENED"), 10000);
    QCOMPARE(doorOnPage("192.168.5.21"), QByteArray("open"));

    // A controller in focus that falls silent is said on the message bar, and
    // the message goes once it answers again. It goes on even when a check
    // fails, so that the rest of the run and the cleanup find it running.
    const pid_t north = qEnvironmentVariable("E2E_NORTH_PID").toInt();
    QVERIFY(north > 0);
    {
        const auto resume = qScopeGuard([north] { ::kill(north, SIGCONT); });
        QCOMPARE(::kill(north, SIGSTOP), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(barMessages().contains("North Coop has not answered since"),
                                  qPrintable(barMessages()), 20000);
        QCOMPARE(text("DoorStatusLabel"), QString("OPENED"));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(!barMessages().contains("has not answered"),
                              qPrintable(barMessages()), 20000);

    // The access point, reached only through its seeded row, signs in with
    // the credentials file of the all-zero MAC.
    pick("Coop internal AP");
    QTRY_COMPARE_WITH_TIMEOUT(text("DoorStatusLabel"), QString("CLOSED"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(text("VersionLabel").isEmpty(), false, 5000);
    QCOMPARE(rowOf("Access Point"), -1);

    // A controller that stops leaves the list after 15 seconds; the access
    // point's row stays however long it is silent to discovery.
    const pid_t south = qEnvironmentVariable("E2E_SOUTH_PID").toInt();
    QVERIFY(south > 0);
    QCOMPARE(::kill(south, SIGTERM), 0);
    QElapsedTimer gone;
    gone.start();
    QTRY_VERIFY_WITH_TIMEOUT(rowOf("South Coop") < 0, 25000);
    QVERIFY2(gone.elapsed() > 13000, qPrintable(QString::number(gone.elapsed())));
    QCOMPARE(rowOf("Coop internal AP"), 0);
    QVERIFY(rowOf("North Coop") > 0);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TestEndToEnd test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e.moc"
