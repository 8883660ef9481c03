#include "sim/config_file.h"

#include "link/link_config.h"
#include "sim/config_values.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

#include <algorithm>

namespace {

// One section of the file. Keys are taken one by one; whatever is left at
// the end was not understood.
class Section
{
public:
    // The group is entered first, so that childKeys gives this section's keys by their bare names.
    // The settings and the error list are held by reference and must outlive the section. Groups
    // nest, so only one Section may be open on a QSettings at a time.
    Section(QSettings &settings, const QString &name, const QString &shownPath, QStringList &errors)
        : m_settings(settings), m_name(name), m_shownPath(shownPath), m_errors(errors)
    {
        m_settings.beginGroup(name);
        const QStringList keys = m_settings.childKeys();
        m_left = QSet<QString>(keys.begin(), keys.end());
    }
    // Back to the root for the next section and for the check for keys outside sections; otherwise
    // controller1 would be looked up inside simulator.
    ~Section() { m_settings.endGroup(); }

    // The value of `key`, if the section has it.
    std::optional<QString> take(const QString &key)
    {
        // A key counts as understood once taken, even if its value is then refused, so a bad value
        // is not reported again as an unknown key.
        if (!m_left.remove(key))
            return std::nullopt;
        // An unquoted value with commas comes back as a list; the values here
        // are single texts.
        const QVariant value = m_settings.value(key);
        if (value.typeId() == QMetaType::QStringList)
            return value.toStringList().join(QLatin1Char(','));
        return value.toString();
    }

    // Reads `key` with `parse` into `target`; a value that does not parse is
    // reported with `expected`.
    template <typename T, typename Parse>
    void read(const QString &key, T &target, Parse parse, const QString &expected)
    {
        const std::optional<QString> text = take(key);
        if (!text)
            return;
        // Tests whether a value was parsed, not what it is, so 0 and false are stored too. After a
        // failure the target keeps what it had.
        if (const auto value = parse(text->trimmed()))
            target = T(*value);
        else
            error(key, QStringLiteral("\"%1\" is not %2").arg(*text, expected));
    }

    // An 8-bit text of at most MaxControllerText bytes, without NUL. False
    // when the section does not have the key.
    bool readText(const QString &key, QByteArray &target)
    {
        const std::optional<QString> text = take(key);
        if (!text)
            return false;
        // The limit counts bytes in the local 8-bit encoding, not characters: in UTF-8 one
        // accented letter takes two.
        const QByteArray bytes = text->toLocal8Bit();
        if (bytes.size() > MaxControllerText)
            error(key, QStringLiteral("is longer than %1 bytes").arg(MaxControllerText));
        else if (bytes.contains('\0'))
            error(key, QStringLiteral("holds a NUL character"));
        else
            target = bytes;
        // True even for a refused text, which leaves the target unchanged. The password check
        // relies on this so as not to call a badly formed password missing as well.
        return true;
    }

    void error(const QString &key, const QString &what)
    {
        // All four texts are filled in by one call, so a "%1" inside a key or a value is not taken
        // for a placeholder.
        m_errors.append(QStringLiteral("%1: [%2] %3 %4.").arg(m_shownPath, m_name, key, what));
    }

    // To be called after the last take, since a key not taken by then is reported.
    void reportUnknownKeys()
    {
        QStringList left(m_left.begin(), m_left.end());
        // A QSet has no fixed order; sorting keeps the messages in the same order from run to run.
        left.sort();
        for (const QString &key : std::as_const(left))
            error(key, QStringLiteral("is not a known key"));
    }

private:
    QSettings &m_settings;
    QString m_name;
    QString m_shownPath;
    QStringList &m_errors;
    QSet<QString> m_left;
};

// Makes a parser for Section::read. Both bounds are inclusive and are copied, because the returned
// function outlives this call.
auto wholeNumber(qint64 lowest, qint64 highest)
{
    return [=](const QString &text) { return parseWholeNumber(text, lowest, highest); };
}

auto milliseconds(qint64 lowest, qint64 highest)
{
    return [=](const QString &text) -> std::optional<std::chrono::milliseconds> {
        if (const auto value = parseWholeNumber(text, lowest, highest))
            return std::chrono::milliseconds(*value);
        return std::nullopt;
    };
}

// A whole number of seconds in the file.
auto seconds(qint64 lowest, qint64 highest)
{
    return [=](const QString &text) -> std::optional<std::chrono::milliseconds> {
        if (const auto value = parseWholeNumber(text, lowest, highest))
            return std::chrono::seconds(*value);
        return std::nullopt;
    };
}

void readSimulatorSection(Section &section, const QString &folder, SimulatorConfig &config,
                          SimulatorFile &out)
{
    section.read(QStringLiteral("listenAddress"), config.listenAddress, parseAddress,
                 QStringLiteral("an IPv4 address"));
    section.read(
        QStringLiteral("listenPort"), config.listenPort,
        [](const QString &t) { return parsePortValue(t, true); }, QStringLiteral("a port number"));
    section.read(
        QStringLiteral("replyPort"), config.replyPort,
        [](const QString &t) { return parsePortValue(t); }, QStringLiteral("a port number"));
    section.read(
        QStringLiteral("httpPort"), config.httpPort,
        [](const QString &t) { return parsePortValue(t, true); }, QStringLiteral("a port number"));
    section.read(QStringLiteral("statusPages"), config.statusPages, parseSwitch,
                 QStringLiteral("yes or no"));
    section.read(
        QStringLiteral("latitude"), config.place.latitude,
        [](const QString &t) { return parseDegrees(t, 90.0); },
        QStringLiteral("degrees from -90 to 90"));
    section.read(
        QStringLiteral("longitude"), config.place.longitude,
        [](const QString &t) { return parseDegrees(t, 180.0); },
        QStringLiteral("degrees from -180 to 180"));
    section.read(QStringLiteral("timeZone"), config.place.zone, parseTimeZone,
                 QStringLiteral("a time zone such as Europe/London or UTC+01:00"));
    section.read(QStringLiteral("date"), config.place.date, parseDate,
                 QStringLiteral("a date such as 2024-06-21"));
    section.read(QStringLiteral("doorTravelMs"), config.doorTravel, milliseconds(0, 600000),
                 QStringLiteral("0 to 600000 milliseconds"));
    section.read(QStringLiteral("rebootMs"), config.rebootTime, milliseconds(0, 600000),
                 QStringLiteral("0 to 600000 milliseconds"));
    section.read(QStringLiteral("seed"), config.seed, wholeNumber(0, Q_INT64_C(1) << 62),
                 QStringLiteral("a whole number"));
    section.read(QStringLiteral("drop"), config.dropShare, parseShare,
                 QStringLiteral("a share from 0 to 1 (or 0% to 100%)"));
    section.read(QStringLiteral("malformed"), config.malformedShare, parseShare,
                 QStringLiteral("a share from 0 to 1 (or 0% to 100%)"));
    section.read(QStringLiteral("silentAfter"), config.silentAfter, seconds(0, 86400),
                 QStringLiteral("0 to 86400 seconds"));
    if (const auto keyFile = section.take(QStringLiteral("sharedKeyFile")))
        out.sharedKeyFile = QDir(folder).absoluteFilePath(keyFile->trimmed());
    section.reportUnknownKeys();
}

ControllerConfig readControllerSection(Section &section, int number,
                                       const std::optional<QByteArray> &defaultPassword)
{
    ControllerConfig controller = defaultController(number);

    section.readText(QStringLiteral("name"), controller.name);
    section.read(QStringLiteral("address"), controller.address, parseAddress,
                 QStringLiteral("an IPv4 address"));
    if (controller.address.isNull())
        section.error(QStringLiteral("address"), QStringLiteral("is needed"));
    section.read(QStringLiteral("mac"), controller.mac, parseMac,
                 QStringLiteral("a MAC address such as 02-52-57-00-00-01"));
    section.readText(QStringLiteral("username"), controller.username);
    if (!section.readText(QStringLiteral("password"), controller.password)) {
        if (defaultPassword)
            controller.password = *defaultPassword;
        else
            section.error(QStringLiteral("password"),
                          QStringLiteral("is needed: no factory password was given "
                                         "(credentials/factoryPassword of --config)"));
    }
    section.read(QStringLiteral("door"), controller.door, parseDoorState,
                 QStringLiteral("closed, open or unknown"));
    section.read(QStringLiteral("led"), controller.led, parseSwitch, QStringLiteral("on or off"));
    section.read(QStringLiteral("relay1"), controller.relay1, parseSwitch,
                 QStringLiteral("on or off"));
    section.read(QStringLiteral("relay2"), controller.relay2, parseSwitch,
                 QStringLiteral("on or off"));
    section.readText(QStringLiteral("firmware"), controller.firmware);
    section.read(QStringLiteral("uptime"), controller.upTimeAtStart, wholeNumber(0, 0xFFFFFFFFll),
                 QStringLiteral("a number of seconds"));
    section.read(QStringLiteral("answersBroadcast"), controller.answersBroadcast, parseSwitch,
                 QStringLiteral("yes or no"));
    section.read(QStringLiteral("silentAfter"), controller.silentAfter, seconds(0, 86400),
                 QStringLiteral("0 to 86400 seconds"));
    section.read(QStringLiteral("oneToken"), controller.oneToken, parseSwitch,
                 QStringLiteral("yes or no"));
    section.read(QStringLiteral("doorSticks"), controller.doorSticks, parseSwitch,
                 QStringLiteral("yes or no"));
    section.read(QStringLiteral("doorIgnoresCommands"), controller.doorIgnoresCommands, parseSwitch,
                 QStringLiteral("yes or no"));
    section.read(QStringLiteral("restartAfterMs"), controller.restartAfter,
                 milliseconds(0, MaxRestartAfterMs),
                 QStringLiteral("0 to %1 milliseconds").arg(MaxRestartAfterMs));
    section.read(QStringLiteral("restartRepeats"), controller.restartRepeats, parseSwitch,
                 QStringLiteral("yes or no"));
    section.read(QStringLiteral("scheduleShiftHours"), controller.scheduleShiftHours,
                 wholeNumber(-MaxScheduleShiftHours, MaxScheduleShiftHours),
                 QStringLiteral("-%1 to %1 hours").arg(MaxScheduleShiftHours));

    QList<RelayEventConfig> events;
    bool listed = false;
    for (int i = 1; i <= MaxRelayEvents; ++i) {
        const QString key = QStringLiteral("event%1").arg(i);
        const std::optional<QString> text = section.take(key);
        if (!text)
            continue;
        listed = true;
        QString why;
        if (const auto event = parseRelayEvent(text->trimmed(), &why))
            events.append(*event);
        else
            section.error(key, why);
    }
    bool none = false;
    if (const auto schedule = section.take(QStringLiteral("schedule"))) {
        none = schedule->trimmed() == QLatin1String("none");
        if (!none && schedule->trimmed() != QLatin1String("default"))
            section.error(QStringLiteral("schedule"), QStringLiteral("must be default or none"));
        else if (none && listed)
            section.error(QStringLiteral("schedule"),
                          QStringLiteral("is none, yet events are listed"));
    }
    if (listed || none)
        controller.events = events;
    section.reportUnknownKeys();
    return controller;
}

} // namespace

// When the result is false, config and out may already be partly filled. Controllers are appended
// to those already in out.
bool readSimulatorFile(const QString &path, const std::optional<QByteArray> &defaultPassword,
                       SimulatorConfig &config, SimulatorFile &out, QStringList &errors)
{
    const QString shownPath = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    // QSettings takes a missing file for an empty one without an error, so this has to be checked
    // first.
    if (!info.isFile() || !info.isReadable()) {
        errors.append(QStringLiteral("%1: cannot be read.").arg(shownPath));
        return false;
    }
    const int errorsBefore = int(errors.size());
    QSettings settings(path, QSettings::IniFormat);
    // Reading goes on after a format error, so that problems in the sections that could be read
    // show up in the same run.
    if (settings.status() != QSettings::NoError)
        errors.append(QStringLiteral("%1: has lines that are neither [section] nor key=value.")
                          .arg(shownPath));

    // A leading zero is refused, so controller1 and controller01 cannot both stand for number 1.
    static const QRegularExpression controllerSection(QStringLiteral("^controller([1-9][0-9]*)$"));
    QList<std::pair<int, QString>> controllerSections;
    const QStringList groups = settings.childGroups();
    for (const QString &group : groups) {
        if (group == QLatin1String("simulator")) {
            Section section(settings, group, shownPath, errors);
            readSimulatorSection(section, info.absolutePath(), config, out);
        } else if (const auto match = controllerSection.match(group); match.hasMatch()) {
            controllerSections.append({match.captured(1).toInt(), group});
        } else {
            errors.append(QStringLiteral("%1: [%2] is not a known section ([simulator], "
                                         "[controller1], [controller2], ...).")
                              .arg(shownPath, group));
        }
    }
    // Keys before the first section land in the "General" group.
    if (!settings.childKeys().isEmpty())
        errors.append(QStringLiteral("%1: every key belongs in a section.").arg(shownPath));

    // Pairs compare by number first; in text order controller10 would come before controller2.
    std::sort(controllerSections.begin(), controllerSections.end());
    for (const auto &[number, group] : std::as_const(controllerSections)) {
        Section section(settings, group, shownPath, errors);
        out.controllers.append(readControllerSection(section, number, defaultPassword));
    }
    return int(errors.size()) == errorsBefore;
}
