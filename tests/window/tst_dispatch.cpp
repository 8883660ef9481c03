// Replies reaching the main window: through its real listener on loopback,
// and straight into the handler for the tables.
#include "app/coop_tray.h"
#include "app/tabbed_form.h"
#include "core/settings/settings.h"
#include "link/fixed_text.h"
#include "link/update_task.h"
#include "tests/support/frames.h"
#include "tests/support/free_port.h"
#include "tests/support/loopback_settings.h"
#include "tests/support/temporary_home.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QTest>
#include <QUdpSocket>

#include <memory>
#include <vector>

using Wire::frame;

namespace {

const QByteArray Controller("127.0.0.1");
const QByteArray Stranger("127.0.0.2");

// Everything a reply can change on the Control tab, and the list.
QStringList screen(const TTabbedForm &window)
{
    // The order of these names is relied on: repliesFromOthersAreIgnored() patches entries 8, 9
    // and 10, which are VersionLabel, OpenTimeLabel and CloseTimeLabel. Insert a name before them
    // and those indexes must move too. A name that matches neither a label nor a button adds no
    // entry and would shift the rest.
    QStringList out;
    for (const char *name :
         {"DoorStatusLabel", "DoorStatusButton", "Relay1Status", "Relay1StatusButton",
          "Relay2Status", "Relay2StatusButton", "LedStatusLabel", "LedStatusButton", "VersionLabel",
          "OpenTimeLabel", "CloseTimeLabel", "UpTimeLabel"}) {
        const QWidget *widget = window.findChild<QWidget *>(name);
        if (auto *label = qobject_cast<const QLabel *>(widget))
            out << label->text();
        else if (auto *button = qobject_cast<const QPushButton *>(widget))
            out << button->text();
    }
    // The rows go after the twelve fixed texts, so a row added, removed or reworded also makes two
    // snapshots differ.
    auto *list = window.findChild<QListWidget *>("IPListBox");
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Looks for a label first and for a button only when there is none. The name has to belong to one
// of the two, since the second result is used without a check.
QString text(const TTabbedForm &window, const char *name)
{
    if (auto *label = window.findChild<QLabel *>(name))
        return label->text();
    return window.findChild<QPushButton *>(name)->text();
}

} // namespace

// QtTest runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows, and calls init() before every one of those runs. Each test builds its own
// window, so no row sees what an earlier one left on the screen.
class TestDispatch : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void malformedDatagramsChangeNothing_data();
    void malformedDatagramsChangeNothing();
    void discoveryReplies();
    void doorStates_data();
    void doorStates();
    void onOffStates_data();
    void onOffStates();
    void versionShowsDoorTimes();
    void repliesFromOthersAreIgnored();
    void throughTheListener();
    void burstOfNewControllers();
    void listenPortInUse();
    void networkTextIsShownPrintable_data();
    void networkTextIsShownPrintable();

private:
    // Zero for a port means that the caller does not care: the listen port then stays as
    // loopbackSettings() chose it, and the controller port becomes a free one.
    AppSettings settings(quint16 listenPort = 0, quint16 controllerPort = 0) const;
    // A window whose worker has the controller at 127.0.0.1 in focus.
    void focus(TTabbedForm &window);

    std::unique_ptr<TemporaryHome> m_home;
};

void TestDispatch::init()
{
    // A new home for every row. The assignment destroys the previous one only after the new one is
    // built, and use() comes last, once the old one is gone.
    m_home = std::make_unique<TemporaryHome>();
    QVERIFY(m_home->isValid());
    m_home->use();
}

AppSettings TestDispatch::settings(quint16 listenPort, quint16 controllerPort) const
{
    AppSettings s = loopbackSettings();
    if (listenPort)
        s.link.listenPort = listenPort;
    s.link.controllerPort = controllerPort ? controllerPort : freeUdpPort();
    s.link.sharedKey = "0123456789abcdef";
    return s;
}

void TestDispatch::focus(TTabbedForm &window)
{
    // Value initialisation zeroes the fields not set below, so the entry has no user name,
    // password or MAC. The address has to equal Controller, or the tests' replies would count as a
    // stranger's.
    SCoopInfo coop{};
    copyToField(coop.szName, "Barn");
    copyToField(coop.szAddress, "127.0.0.1");
    window.UpdateTask->SetInFocusCoop(&coop);
}

void TestDispatch::malformedDatagramsChangeNothing_data()
{
    QTest::addColumn<QByteArray>("datagram");

    QTest::newRow("empty") << QByteArray();
    // This row and the next spoil one of the two leading 43 bytes each, with an otherwise
    // plausible state reply behind them.
    QTest::newRow("43 44") << QByteArray::fromHex("4344 0483 0155aa");
    QTest::newRow("58 43") << QByteArray::fromHex("5843 0483 0155aa");
    // Ends after three bytes, while the reply code is the fourth byte of a datagram.
    QTest::newRow("43 43 81") << QByteArray::fromHex("434381");
    QTest::newRow("our own discovery") << Wire::discoveryRequest();
    QTest::newRow("door request") << frame("\x03tok\0\x01");
    // 80 and 8e lie just outside 81 to 8d, the span of the reply codes written out in these tests,
    // 87 falls in a gap within it, and ff is the highest value a byte can have.
    for (const char *code : {"80", "87", "8e", "ff"})
        QTest::addRow("reply code %s", code) << frame(QByteArray::fromHex(code) + '\x01');
    // The code for a door state with no state byte after it.
    QTest::newRow("state reply of 4 bytes") << QByteArray::fromHex("43430383");
    // Two bytes of up time where the reply carries four.
    QTest::newRow("short up time") << QByteArray::fromHex("4343058d 0102");
    // The name "A" with its NUL and a door state, but only two of the six MAC bytes. No row may be
    // added for half an address.
    QTest::newRow("short discovery") << QByteArray::fromHex("43430881 4100 01 0102");
    // The text "1.0" runs to the end of the datagram without its terminator.
    QTest::newRow("version without NUL") << QByteArray::fromHex("4343058b 312e30");
    QTest::newRow("oversize") << QByteArray(QByteArray::fromHex("43430083 00") +
                                            QByteArray(1100, 'x'));
}

void TestDispatch::malformedDatagramsChangeNothing()
{
    QFETCH(QByteArray, datagram);

    TTabbedForm window(settings());
    // With the sender in focus, a well-formed state reply would change the screen. An unchanged
    // screen therefore means that the datagram was refused for its form and not for its sender.
    focus(window);
    const QStringList before = screen(window);
    window.IdUDPServer1UDPRead(datagram, Controller);
    QCOMPARE(screen(window), before);
    // The one entry is the row a new window starts with, so the datagram added no controller.
    QCOMPARE(window.CoopList.count(), 1);
}

void TestDispatch::discoveryReplies()
{
    TTabbedForm window(settings());
    // Names are padded to 30 columns in the list: "NewCoop" has 7 characters and takes 23 spaces,
    // "Barn" has 4 and takes 26.
    const QString pad23(23, ' ');
    // After the code come the name up to its NUL, the door state and six MAC bytes. Here the name
    // is empty, so the controller is listed as "NewCoop". Nothing is in focus in this test:
    // discovery replies are taken from any sender.
    window.IdUDPServer1UDPRead(frame(QByteArray::fromHex("81 00 00 010203040506")), Stranger);
    window.IdUDPServer1UDPRead(frame(QByteArray::fromHex("81 4261726e00 01 0a0b0c0d0e0f")),
                               Controller);
    QCOMPARE(window.CoopList.count(), 3);
    QCOMPARE(fieldText(window.CoopList.at(1)->szName), QString("NewCoop"));
    QCOMPARE(fieldText(window.CoopList.at(1)->szAddress), QString("127.0.0.2"));
    QCOMPARE(fieldText(window.CoopList.at(1)->szMacAddress), QString("01-02-03-04-05-06"));

    // A known address: only its door state changes, whatever name it sends.
    window.IdUDPServer1UDPRead(frame(QByteArray::fromHex("81 4f7468657200 00 ffffffffffff")),
                               Controller);
    QCOMPARE(window.CoopList.count(), 3);
    QCOMPARE(fieldText(window.CoopList.at(2)->szName), QString("Barn"));
    QCOMPARE(fieldText(window.CoopList.at(2)->szMacAddress), QString("0A-0B-0C-0D-0E-0F"));
    QCOMPARE(window.CoopList.at(2)->cDoorState, 0);
    auto *list = window.findChild<QListWidget *>("IPListBox");
    QCOMPARE(list->item(1)->text(), "NewCoop" + pad23 + " (CLOSED)");
    QCOMPARE(list->item(2)->text(), "Barn" + QString(26, ' ') + " (CLOSED)");

    // A name longer than 79 bytes is cut at a character boundary.
    const QByteArray longName = QByteArray(78, 'n') + "\xc3\xa9";
    // The name is 80 bytes long: 78 letters and a character of two bytes. Cutting at 79 would keep
    // only the first byte of that character, so the stored name has to end at 78.
    window.IdUDPServer1UDPRead(frame("\x81" + longName + '\0' + QByteArray(7, '\x01')),
                               QByteArray("127.0.0.3"));
    QCOMPARE(fieldView(window.CoopList.at(3)->szName).toByteArray(), QByteArray(78, 'n'));
}

// The button offers the action that is possible next, the opposite of the state shown. Only while
// the door moves does it repeat the label.
void TestDispatch::doorStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("button");

    QTest::newRow("0 closed") << 0 << "CLOSED"
                              << "OPEN";
    QTest::newRow("1 open") << 1 << "OPENED"
                            << "CLOSE";
    QTest::newRow("2 moving") << 2 << "MOVING"
                              << "MOVING";
    QTest::newRow("3 unknown") << 3 << "UNKNOWN"
                               << "OPEN";
    // Outside the table: whatever was shown stays.
    for (int state : {4, 7, 127, 128, 255})
        QTest::addRow("%d unchanged", state) << state << "UNKNOWN"
                                             << "OPEN";
}

void TestDispatch::doorStates()
{
    QFETCH(int, state);
    QFETCH(QString, label);
    QFETCH(QString, button);

    TTabbedForm window(settings());
    focus(window);
    // State 3 is sent first to give label and button a known text. The rows outside the table
    // expect just that text, UNKNOWN and OPEN, which shows that the second reply left it alone.
    window.IdUDPServer1UDPRead(frame("\x83\x03"), Controller);
    // The cast keeps the low byte, so 128 and 255 travel as 80 and ff even where char is signed.
    window.IdUDPServer1UDPRead(frame(QByteArray("\x83") + char(state)), Controller);
    QCOMPARE(text(window, "DoorStatusLabel"), label);
    QCOMPARE(text(window, "DoorStatusButton"), button);
}

void TestDispatch::onOffStates_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("labelName");
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("label");

    const struct
    {
        const char *code, *tag, *label, *button;
    } rows[] = {{"\x85", "relay 1", "Relay1Status", "Relay1StatusButton"},
                {"\x86", "relay 2", "Relay2Status", "Relay2StatusButton"},
                {"\x84", "LED", "LedStatusLabel", "LedStatusButton"}};
    for (const auto &row : rows) {
        // 2 and 255 are there because any value but zero counts as ON, not just 1. With three
        // outputs this makes twelve rows.
        for (int value : {0, 1, 2, 255}) {
            QTest::addRow("%s %d", row.tag, value)
                << QByteArray(row.code) << QString(row.label) << QString(row.button) << value
                << QString(value ? "ON" : "OFF");
        }
    }
}

void TestDispatch::onOffStates()
{
    QFETCH(QByteArray, code);
    QFETCH(QString, labelName);
    QFETCH(QString, buttonName);
    QFETCH(int, value);
    QFETCH(QString, label);

    TTabbedForm window(settings());
    focus(window);
    window.IdUDPServer1UDPRead(frame(code + char(value)), Controller);
    QCOMPARE(window.findChild<QLabel *>(labelName)->text(), label);
    // The button names the state a press would switch to, so it reads the opposite of the label.
    QCOMPARE(window.findChild<QPushButton *>(buttonName)->text(),
             QString(label == "ON" ? "OFF" : "ON"));
}

void TestDispatch::versionShowsDoorTimes()
{
    TTabbedForm window(settings());
    focus(window);
    // The closing event comes before the opening one, so the result cannot depend on their order.
    window.IdUDPServer1UDPRead(
        frame(QByteArray("\x8crelayevent2,relaynum=6,actual_on_hour=19,actual_on_min=5", 58) +
              '\0'),
        Controller);
    window.IdUDPServer1UDPRead(
        frame(QByteArray("\x8crelayevent1,relaynum=5,actual_on_hour=0,actual_on_min=5") + '\0'),
        Controller);
    // Event records alone show nothing.
    QCOMPARE(text(window, "CloseTimeLabel"), QString("00:00"));
    // Event records are numbered from 1 and the table from 0, so relayevent2 lands at index 1. The
    // hour is already stored here although the label still reads 00:00.
    QCOMPARE(window.EventTable[1].relaynum, 6);
    QCOMPARE(window.DoorCloseHour, 19);

    // The version reply is what brings the stored times onto the screen. Its tags must appear as
    // typed: a QLabel left at its automatic format would take them for rich text, hence the check
    // for plain text.
    window.IdUDPServer1UDPRead(frame(QByteArray("\x8b<b>2.4.1</b>") + '\0'), Controller);
    QCOMPARE(text(window, "VersionLabel"), QString("<b>2.4.1</b>"));
    QCOMPARE(window.findChild<QLabel *>("VersionLabel")->textFormat(), Qt::PlainText);
    // Hours from 12 on lose 12 and get PM, so 19:05 reads 07:05 PM. Hour 0 stays 00 and is not
    // turned into 12.
    QCOMPARE(text(window, "OpenTimeLabel"), QString("00:05 AM"));
    QCOMPARE(text(window, "CloseTimeLabel"), QString("07:05 PM"));

    // The largest value of four bytes, 4294967295 seconds, which would be negative if read as
    // signed. 49710 days take 4294944000 of them, and the 23295 left are 6 hours, 28 minutes and
    // 15 seconds.
    window.IdUDPServer1UDPRead(frame(QByteArray::fromHex("8d ffffffff")), Controller);
    QCOMPARE(text(window, "UpTimeLabel"), QString("49710 Days 06 Hours 28 Mins 15 Secs"));
}

void TestDispatch::repliesFromOthersAreIgnored()
{
    TTabbedForm window(settings());
    // Nothing in focus: nobody's replies count.
    window.IdUDPServer1UDPRead(frame("\x83\x01"), Controller);
    // OPEN is the text the label starts with. State 1 would have made it OPENED had the reply been
    // taken.
    QCOMPARE(text(window, "DoorStatusLabel"), QString("OPEN"));

    focus(window);
    const QStringList before = screen(window);
    // One reply of each kind that fills the Control tab, each with a value that would show or be
    // stored. The version literal is split after \x8b because the "e" of "evil" is a hex digit and
    // would otherwise be read as part of the escape.
    for (const QByteArray &reply :
         {frame("\x83\x00"), frame("\x84\x01"), frame("\x85\x01"), frame("\x86\x01"),
          frame(QByteArray("\x8b"
                           "evil",
                           5) +
                '\0'),
          frame(QByteArray::fromHex("8d 01000000")),
          frame(QByteArray("\x8crelayevent1,relaynum=5,actual_on_hour=3") + '\0')})
        window.IdUDPServer1UDPRead(reply, Stranger);
    // The controller's own version reply makes the window write out the stored door times, so a
    // time planted by the stranger would come to light now. Its literal is split for the same
    // reason as above, the "1" being a hex digit.
    window.IdUDPServer1UDPRead(frame(QByteArray("\x8b"
                                                "1.0",
                                                4) +
                                     '\0'),
                               Controller);
    // Checked directly, because the comparison below leaves the two door time labels out.
    QCOMPARE(window.DoorOpenHour, 0);
    QCOMPARE(text(window, "VersionLabel"), QString("1.0"));
    QStringList after = screen(window);
    after[8] = before[8]; // the version the controller itself sent
    // The version reply also rewrites both door times in their AM/PM form, so these two labels may
    // differ from the snapshot with no new time stored.
    after[9] = before[9];
    after[10] = before[10];
    QCOMPARE(after, before);
}

void TestDispatch::throughTheListener()
{
    // The stand-in controller listens for the program's requests and answers
    // from 127.0.0.1 to the window's listen port; it answers every discovery,
    // so that it stays listed however fast the cycles run.
    QUdpSocket controller;
    // Port 0 lets the system choose. The settings below take the chosen port as the controller
    // port, so the window's requests arrive at this socket.
    QVERIFY(controller.bind(QHostAddress::AnyIPv4, 0));
    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(QString::fromLatin1(Stranger)), 0));

    AppSettings s = settings(0, controller.localPort());
    s.link.cyclePause = std::chrono::milliseconds(50);
    const auto reply = [&](const QByteArray &datagram, QUdpSocket *from = nullptr) {
        QUdpSocket &socket = from ? *from : controller;
        socket.writeDatagram(datagram, QHostAddress::LocalHost, s.link.listenPort);
    };
    const QByteArray announcement =
        Wire::discoveryReply("Barn", 0, QByteArray::fromHex("246f280ab102"));
    QList<QByteArray> requests;
    connect(&controller, &QUdpSocket::readyRead, this, [&] {
        // Read until nothing is pending: readyRead may stand for several datagrams and is not
        // emitted again while some are left unread.
        while (controller.hasPendingDatagrams()) {
            const QByteArray request = controller.receiveDatagram().data();
            if (request == Wire::discoveryRequest())
                reply(announcement);
            else
                requests << request;
        }
    });
    TTabbedForm window(s);

    reply(announcement);
    QTRY_COMPARE(window.CoopList.count(), 2);
    // The announcement holds only name, state and MAC, so this address was taken from the
    // datagram's source.
    QCOMPARE(fieldText(window.CoopList.at(1)->szAddress), QString("127.0.0.1"));
    QCOMPARE(window.CoopList.at(1)->cDoorState, 0);

    SCoopInfo *barn = window.CoopList.at(1);
    // The user name and password are set before the entry goes into focus, so that they are there
    // when the worker turns to it.
    copyToField(barn->szUsername, "admin");
    copyToField(barn->szPassword, "12345678");
    window.UpdateTask->SetInFocusCoop(barn);
    // No token is sent until the request with code 08 has been seen, the fourth byte of a request
    // being its code.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(requests.begin(), requests.end(),
                    [](const QByteArray &r) { return r.size() == 23 && r[3] == 0x08; }),
        5000);

    // A token planted by another host is not taken...
    reply(Wire::textReply(ReplyCode::Token, "planted"), &stranger);
    // ...the controller's own is, and status requests carry it.
    reply(Wire::textReply(ReplyCode::Token, "tok"));
    const QByteArray status = frame(QByteArray("\x02tok", 4) + '\0');
    // Dropped so that only requests sent from here on count. One of them must carry "tok" and none
    // may carry "planted".
    requests.clear();
    QTRY_VERIFY_WITH_TIMEOUT(requests.contains(status), 5000);
    for (const QByteArray &request : std::as_const(requests))
        QVERIFY(!request.contains("planted"));

    reply(frame("\x83\x01"));
    reply(frame("\x85\x01"));
    // The least significant byte comes first: cd 5f 01 00 is 90061 seconds, which is 86400 + 3600
    // + 60 + 1, one of each unit.
    reply(frame(QByteArray::fromHex("8d cd5f0100")));
    reply(frame("\x83\x00"), &stranger);
    // The wait is on the up time because it was sent after the door and relay replies from the
    // same socket. Once it shows, those two have been handled.
    QTRY_COMPARE(text(window, "UpTimeLabel"), QString("01 Days 01 Hours 01 Mins 01 Secs"));
    QCOMPARE(text(window, "DoorStatusLabel"), QString("OPENED"));
    QCOMPARE(text(window, "Relay1Status"), QString("ON"));
}

void TestDispatch::burstOfNewControllers()
{
    // Many controllers answering one broadcast arrive in one or a few reads;
    // every one gets its row in order, and the tray hears of all of them.
    const AppSettings s = settings();
    WindowPacing pacing;
    pacing.coopWatchers = std::chrono::milliseconds(20);
    TTabbedForm window(s, pacing);
    constexpr int Controllers = 60;
    std::vector<std::unique_ptr<QUdpSocket>> senders;
    for (int i = 1; i <= Controllers; ++i) {
        auto socket = std::make_unique<QUdpSocket>();
        // Each sender needs an address of its own, as a second reply from a known address would
        // only update its row. Counting from 1 makes the row number equal the last part of the
        // address.
        QVERIFY(socket->bind(QHostAddress(QString("127.3.0.%1").arg(i)), 0));
        senders.push_back(std::move(socket));
    }
    for (int i = 0; i < Controllers; ++i) {
        const QByteArray name = "Coop " + QByteArray::number(i + 1);
        // Even indexes report closed and odd ones open, which gives 30 of each for the tray's
        // summary.
        senders[std::size_t(i)]->writeDatagram(
            frame("\x81" + name + '\0' + char(i % 2) + QByteArray(6, char(i))),
            QHostAddress::LocalHost, s.link.listenPort);
    }
    QTRY_COMPARE(window.CoopList.count(), Controllers + 1);

    auto *list = window.findChild<QListWidget *>("IPListBox");
    QCOMPARE(list->count(), Controllers + 1);
    for (int row = 1; row <= Controllers; ++row) {
        QCOMPARE(fieldText(window.CoopList.at(row)->szAddress), QString("127.3.0.%1").arg(row));
        QCOMPARE(list->item(row)->text(),
                 QString::fromLocal8Bit(CoopRegistry::rowText(*window.CoopList.at(row))));
    }
    // The list has 61 rows but the tray counts 60: the window's own first row is left out. %2
    // stands twice in the text and one arg() fills both places.
    QTRY_COMPARE(window.coopTray()->menu()->actions().first()->text(),
                 QString("%1 coops: %2 closed, %2 open").arg(Controllers).arg(Controllers / 2));
}

void TestDispatch::listenPortInUse()
{
    QUdpSocket holder;
    // DontShareAddress keeps the port exclusive, so the window's own bind has to fail.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, freeUdpPort(), QAbstractSocket::DontShareAddress));
    const quint16 port = holder.localPort();

    WindowPacing pacing;
    pacing.listenRetry = std::chrono::milliseconds(20);
    TTabbedForm window(settings(port), pacing);
    auto *bar = window.findChild<QLabel *>("MessageBar");
    QVERIFY2(bar->accessibleDescription().contains(QString("UDP port %1 is held by").arg(port)),
             qPrintable(bar->accessibleDescription()));
    // The holder is this test's own socket, named with its process; another
    // listen port would not help, so none is suggested.
    QVERIFY2(bar->accessibleDescription().contains(
                 QString("(process %1)").arg(QCoreApplication::applicationPid())),
             qPrintable(bar->accessibleDescription()));
    QVERIFY2(bar->accessibleDescription().contains("stop it. Roostwick keeps trying."),
             qPrintable(bar->accessibleDescription()));
    QVERIFY2(!bar->accessibleDescription().contains("link/listenPort"),
             qPrintable(bar->accessibleDescription()));

    // Once the other program lets go, the window listens and the message goes.
    holder.close();
    // The message goes only when a retry has got the port. A datagram sent after that finds a
    // listener, so sending it once below is enough.
    QTRY_VERIFY_WITH_TIMEOUT(!bar->accessibleDescription().contains("is held by"), 10000);
    QUdpSocket controller;
    QVERIFY(controller.bind(QHostAddress(QString::fromLatin1(Controller)), 0));
    controller.writeDatagram(Wire::discoveryReply("Late", 1, QByteArray(6, '\x01')),
                             QHostAddress::LocalHost, port);
    QTRY_COMPARE(window.CoopList.count(), 2);
}

void TestDispatch::networkTextIsShownPrintable_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shownName");

    // A character is replaced by one question mark however many bytes it takes: the override here
    // is three bytes in UTF-8.
    QTest::newRow("right-to-left override")
        << QByteArray("Coop \u202e(CLOSED)") << QStringLiteral("Coop ?(CLOSED)");
    QTest::newRow("isolates") << QByteArray("\u2067Barn\u2069") << QStringLiteral("?Barn?");
    QTest::newRow("line separator") << QByteArray("Up\u2028Down") << QStringLiteral("Up?Down");
    // Only the escape character itself is replaced. The "[31m" after it is printable and stays.
    QTest::newRow("terminal escape") << QByteArray("\x1b[31mRed") << QStringLiteral("?[31mRed");
    QTest::newRow("new line and tab") << QByteArray("A\nB\tC") << QStringLiteral("A?B?C");
    QTest::newRow("zero width joiner") << QByteArray("Ba\u200drn") << QStringLiteral("Ba?rn");
    // Not one whole character is in there, so the row expects the name that an empty one gets.
    QTest::newRow("80 bytes that are no character")
        << QByteArray(80, '\x80') << QStringLiteral("NewCoop");
}

void TestDispatch::networkTextIsShownPrintable()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shownName);

    TTabbedForm window(settings());
    window.IdUDPServer1UDPRead(Wire::discoveryReply(name, 1, QByteArray(6, '\x01')), Controller);
    auto *list = window.findChild<QListWidget *>("IPListBox");
    QCOMPARE(list->count(), 2);
    // Only the start is compared, since padding follows the name.
    QVERIFY2(list->item(1)->text().startsWith(shownName), qPrintable(list->item(1)->text()));
    QVERIFY(list->item(1)->text().endsWith(QLatin1String(" (OPEN)")));

    // Picked, the controller's name and firmware are shown the same way.
    list->setCurrentRow(1);
    // Picking the row puts the controller in focus, without which the version reply below would be
    // ignored.
    window.ClickItem();
    QCOMPARE(window.findChild<QLabel *>("CoopNameLabel")->text(), shownName);
    window.IdUDPServer1UDPRead(Wire::textReply(ReplyCode::Version, name), Controller);
    const QString version = window.findChild<QLabel *>("VersionLabel")->text();
    // Judged by character class and not against shownName, as the fallback to NewCoop is a matter
    // of names. The escape is a control character, the override a format one and U+2028 a line
    // separator.
    for (const QChar c : version)
        QVERIFY2(c.category() != QChar::Other_Control && c.category() != QChar::Other_Format &&
                     c.category() != QChar::Separator_Line,
                 qPrintable(version));
    // The name that is stored is never empty: an empty one would be no
    // controller in focus.
    QVERIFY(window.CoopList.at(1)->szName[0] != '\0');
}

// Supplies main() with the application object that the widgets need. The moc output is included
// after it because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestDispatch)
#include "tst_dispatch.moc"
