// The settings file is written by hand, copied between machines and edited
// with whatever is at hand; loadSettings must turn anything into settings the
// link can use safely, and tell the user about every value it could not use
// instead of guessing one. The input is the file's bytes.
//
// Besides what the sanitizers catch, every value and every reported problem is
// compared with a model that reads the same keys through its own QSettings and
// applies the documented rules with its own small parsers: a value outside
// its range, a value taken from an invalid text, a problem missing or one
// reported for a usable value all stop the fuzzer.

#include "core/settings/settings.h"
#include "fuzz/fuzz_temp_folder.h"
#include "link/address_lists.h"

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>

namespace {

[[noreturn]] void fail(const char *property)
{
    std::fprintf(stderr, "fuzz_settings_reader: property violated: %s\n", property);
    __builtin_trap();
}

#define CHECK(condition) ((condition) ? void(0) : fail(#condition))

// The key's value as one text (a list is what the user wrote with commas),
// trimmed or not; nothing when the key is absent.
std::optional<QString> valueText(const QSettings &ini, const char *key, bool trim = true)
{
    const QString name = QString::fromLatin1(key);
    if (!ini.contains(name))
        return std::nullopt;
    const QVariant value = ini.value(name);
    QString text = value.typeId() == QMetaType::QStringList
                       ? value.toStringList().join(QLatin1Char(','))
                       : value.toString();
    return trim ? text.trimmed() : text;
}

bool isDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// Four parts 0..255, no leading zeros, nothing else.
bool isStrictIPv4(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (!isDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == u'0') ||
            part.toInt() > 255)
            return false;
    }
    return true;
}

std::optional<quint16> port(const QString &text)
{
    if (!isDigits(text) || text.size() > 5)
        return std::nullopt;
    const int value = text.toInt();
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

struct Expected
{
    // Whether link/discoveryAddress is in the file: the list is checked by
    // its rules below rather than modelled twice.
    bool discoveryGiven = false;
    QByteArray accessPointAddress;
    QByteArray listenAddress;
    quint16 controllerPort = 4444;
    quint16 listenPort = 4444;
    qsizetype maxControllers = 4096;
    QByteArray sharedKey;
    QString factoryPassword;
    QString keyStore;
    bool switches[3] = {true, true, true};
    std::set<QString> problems;
};

Expected model(const QString &path)
{
    Expected out;
    const QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        out.problems.insert(QStringLiteral("settings/file"));
    const auto problem = [&out](const char *key) {
        out.problems.insert(QStringLiteral("settings/") + QString::fromLatin1(key));
    };

    const auto address = [&](const char *key, const char *fallback, QByteArray *value) {
        const QString text = valueText(ini, key).value_or(QString::fromLatin1(fallback));
        if (isStrictIPv4(text)) {
            *value = text.toLatin1();
        } else {
            value->clear();
            problem(key);
        }
    };
    out.discoveryGiven = ini.contains(QStringLiteral("link/discoveryAddress"));
    address("link/accessPointAddress", "192.168.4.1", &out.accessPointAddress);

    const auto portValue = [&](const char *key, quint16 *value) {
        if (const auto text = valueText(ini, key)) {
            *value = port(*text).value_or(0);
            if (*value == 0)
                problem(key);
        }
    };
    portValue("link/controllerPort", &out.controllerPort);
    portValue("link/listenPort", &out.listenPort);

    const QString listen = valueText(ini, "link/listenAddress").value_or(QString());
    if (isStrictIPv4(listen)) {
        out.listenAddress = listen.toLatin1();
    } else if (!listen.isEmpty()) {
        problem("link/listenAddress");
        out.listenPort = 0; // never every address in place of a named one
    }

    if (const auto text = valueText(ini, "link/maxControllers")) {
        // Leading zeros are allowed: a count is no address.
        QString digits = *text;
        while (digits.size() > 1 && digits.startsWith(u'0'))
            digits.remove(0, 1);
        if (isDigits(digits) && digits.size() <= 7 && digits.toInt() >= 1 &&
            digits.toInt() <= 1000000)
            out.maxControllers = digits.toInt();
        else
            problem("link/maxControllers");
    }

    out.sharedKey = valueText(ini, "link/sharedKey", false).value_or(QString()).toUtf8();
    bool keyUsable = out.sharedKey.size() == 16;
    for (const char c : out.sharedKey)
        keyUsable = keyUsable && c >= 0x20 && c <= 0x7e;
    if (!keyUsable)
        problem("link/sharedKey");

    out.factoryPassword = valueText(ini, "credentials/factoryPassword", false).value_or(QString());
    const QString keyStore = valueText(ini, "credentials/keyStore").value_or(QString());
    if (keyStore.isEmpty() || keyStore == QLatin1String("secret-service") ||
        keyStore == QLatin1String("file"))
        out.keyStore = keyStore;
    else
        problem("credentials/keyStore");

    const char *const switchKeys[] = {"notifications/doorChanges", "notifications/controllerGone",
                                      "notifications/doorOpenLate"};
    for (int i = 0; i < 3; ++i) {
        const auto text = valueText(ini, switchKeys[i]);
        if (!text)
            continue;
        const QString word = text->toLower();
        if (word == u"false" || word == u"no" || word == u"off" || word == u"0")
            out.switches[i] = false;
        else if (word != u"true" && word != u"yes" && word != u"on" && word != u"1")
            problem(switchKeys[i]);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The model reads a copy of its own: a second QSettings on the same file
    // would share the parse, and with it the status that says whether the
    // file had lines it could not parse.
    const char *bytes = reinterpret_cast<const char *>(data);
    const QString path = writeFuzzInput(QStringLiteral("settings"), bytes, size);
    const QString copy = writeFuzzInput(QStringLiteral("model"), bytes, size);
    const AppSettings settings = loadSettings(path, true);
    const Expected expected = model(copy);
    QFile::remove(path);
    QFile::remove(copy);

    const LinkConfig &link = settings.link;
    // The documented ranges on their own, so that a failure names the rule.
    CHECK(link.maxControllers >= 1 && link.maxControllers <= LinkConfig::LargestMaxControllers);
    // Both address lists: bounded, each entry once, every entry usable.
    CHECK(link.discoveryAddresses.size() <= LinkConfig::MaxDiscoveryAddresses);
    CHECK(link.controllerAddresses.size() <= LinkConfig::MaxControllerAddresses);
    for (qsizetype i = 0; i < link.discoveryAddresses.size(); ++i) {
        CHECK(isStrictIPv4(QString::fromLatin1(link.discoveryAddresses[i])));
        CHECK(link.discoveryAddresses.indexOf(link.discoveryAddresses[i]) == i);
    }
    for (qsizetype i = 0; i < link.controllerAddresses.size(); ++i) {
        const QString &entry = link.controllerAddresses[i];
        CHECK(isStrictIPv4(entry) || isHostName(entry));
        CHECK(link.controllerAddresses.indexOf(entry) == i);
    }
    if (!expected.discoveryGiven)
        CHECK(link.discoveryAddresses == QList<QByteArray>{"192.168.5.255"} &&
              !link.discoverOnAllInterfaces);
    CHECK(link.accessPointAddress.isEmpty() ||
          isStrictIPv4(QString::fromLatin1(link.accessPointAddress)));
    CHECK(link.listenAddress.isEmpty() || isStrictIPv4(QString::fromLatin1(link.listenAddress)));

    CHECK(link.accessPointAddress == expected.accessPointAddress);
    CHECK(link.listenAddress == expected.listenAddress);
    CHECK(link.controllerPort == expected.controllerPort);
    CHECK(link.listenPort == expected.listenPort);
    CHECK(link.maxControllers == expected.maxControllers);
    CHECK(link.sharedKey == expected.sharedKey);
    CHECK(settings.factoryPassword == expected.factoryPassword);
    CHECK(settings.keyStore == expected.keyStore);
    CHECK(settings.notifications.doorChanges == expected.switches[0]);
    CHECK(settings.notifications.controllerGone == expected.switches[1]);
    CHECK(settings.notifications.doorOpenLate == expected.switches[2]);

    // One problem for each unusable value, with a text, and none besides.
    std::set<QString> reported;
    for (const SettingsProblem &problem : settings.problems) {
        CHECK(!problem.text.isEmpty());
        CHECK(reported.insert(problem.key).second);
    }
    // The discovery list is a problem only when nothing of it can be used.
    std::set<QString> expectedProblems = expected.problems;
    if (expected.discoveryGiven && link.discoveryAddresses.isEmpty() &&
        !link.discoverOnAllInterfaces)
        expectedProblems.insert(QStringLiteral("settings/link/discoveryAddress"));
    CHECK(reported == expectedProblems);
    return 0;
}
