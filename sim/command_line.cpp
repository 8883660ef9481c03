/*
 * Builds the simulator's whole configuration from the command line and the files it names. Values
 * are laid down in layers: the program's settings file first, then the simulator's own file, then
 * the options, so a later source overrides an earlier one. The shared key and the controllers are
 * settled after that, since both depend on what the files contained. Each step appends its
 * complaints to one shared list instead of stopping, and only an empty list at the end lets the
 * simulator run.
 */
#include "sim/command_line.h"

#include "cipher/credential_cipher.h"
#include "core/settings/app_version.h"
#include "core/settings/settings.h"
#include "core/texts/usage_text.h"
#include "link/link_config.h"
#include "sim/config_file.h"
#include "sim/config_values.h"
#include "sim/shared_key_file.h"

#include <QCommandLineParser>
#include <QDir>
#include <QSet>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace {

// One object per option, used both to register it with the parser and to ask for its value later.
// An option missing from all() is unknown to the parser: giving it is an error and asking for it
// finds nothing.
struct Options
{
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("Show the version and exit.")};
    QCommandLineOption config{
        QStringLiteral("config"),
        QStringLiteral("The program's settings file: link/sharedKey is the shared key, "
                       "link/controllerPort the port listened on, link/listenPort the port "
                       "replied to, credentials/factoryPassword the generated controllers' "
                       "password, link/accessPointAddress the access point's address."),
        QStringLiteral("FILE")};
    QCommandLineOption sharedKeyFile{
        QStringLiteral("shared-key-file"),
        QStringLiteral("Read the 16-character shared key from FILE (first line)."),
        QStringLiteral("FILE")};
    QCommandLineOption simConfig{
        QStringLiteral("sim-config"),
        QStringLiteral("The simulator's own INI file: [simulator] and [controllerN] sections."),
        QStringLiteral("FILE")};
    QCommandLineOption controllers{
        QStringLiteral("controllers"),
        QStringLiteral("Generate N controllers \"Coop 1\".. \"Coop N\" (default 1 when "
                       "--sim-config lists none)."),
        QStringLiteral("N")};
    QCommandLineOption firstAddress{
        QStringLiteral("first-address"),
        QStringLiteral("Address of the first generated controller; the others count up "
                       "(default 127.0.0.2)."),
        QStringLiteral("ADDRESS")};
    QCommandLineOption accessPoint{
        QStringLiteral("access-point"),
        QStringLiteral("Also simulate the built-in access point \"Coop AP\" at "
                       "link/accessPointAddress (default 192.168.4.1); it answers no broadcast.")};
    QCommandLineOption listenAddress{
        QStringLiteral("listen-address"),
        QStringLiteral("Address the request socket binds (default 0.0.0.0, which hears "
                       "broadcasts)."),
        QStringLiteral("ADDRESS")};
    QCommandLineOption listenPort{
        QStringLiteral("listen-port"),
        QStringLiteral("Port requests arrive on (default 4444; 0 any free port)."),
        QStringLiteral("PORT")};
    QCommandLineOption replyPort{
        QStringLiteral("reply-port"),
        QStringLiteral("Port of the requester that replies go to (default 4444)."),
        QStringLiteral("PORT")};
    QCommandLineOption httpPort{
        QStringLiteral("http-port"),
        QStringLiteral("Port of the status pages, each on its controller's address "
                       "(default 8080; 0 any free port)."),
        QStringLiteral("PORT")};
    QCommandLineOption noStatusPage{QStringLiteral("no-status-page"),
                                    QStringLiteral("Serve no status pages.")};
    QCommandLineOption latitude{QStringLiteral("latitude"),
                                QStringLiteral("Latitude for sunrise and sunset, degrees north "
                                               "(default 51.4769)."),
                                QStringLiteral("DEGREES")};
    QCommandLineOption longitude{QStringLiteral("longitude"),
                                 QStringLiteral("Longitude, degrees east (default -0.0005)."),
                                 QStringLiteral("DEGREES")};
    QCommandLineOption timeZone{
        QStringLiteral("time-zone"),
        QStringLiteral("Time zone of the schedule: Europe/London, UTC, UTC+01:00 "
                       "(default this system's)."),
        QStringLiteral("ZONE")};
    QCommandLineOption date{
        QStringLiteral("date"),
        QStringLiteral("Date whose sunrise and sunset the schedule uses (default today)."),
        QStringLiteral("YYYY-MM-DD")};
    QCommandLineOption doorTravel{QStringLiteral("door-travel-ms"),
                                  QStringLiteral("How long the door moves (default 3000)."),
                                  QStringLiteral("MS")};
    QCommandLineOption reboot{
        QStringLiteral("reboot-ms"),
        QStringLiteral("How long a reboot keeps a controller silent (default 5000)."),
        QStringLiteral("MS")};
    QCommandLineOption seed{
        QStringLiteral("seed"),
        QStringLiteral("Seed for choosing the replies to drop or spoil (default 1)."),
        QStringLiteral("N")};
    QCommandLineOption drop{
        QStringLiteral("drop"),
        QStringLiteral("Drop this share of the replies, 0 to 1 or 0% to 100% (default 0)."),
        QStringLiteral("SHARE")};
    QCommandLineOption malformed{
        QStringLiteral("malformed"),
        QStringLiteral("Send this share of the replies malformed (default 0)."),
        QStringLiteral("SHARE")};
    QCommandLineOption silentAfter{
        QStringLiteral("silent-after"),
        QStringLiteral("Stop answering after this many seconds (default never). SIGUSR1 "
                       "stops every controller answering at any time, SIGUSR2 resumes."),
        QStringLiteral("SECONDS")};
    // Faults of the generated controllers; listed controllers take them from
    // their file.
    QCommandLineOption oneToken{
        QStringLiteral("one-token"),
        QStringLiteral("Generated controllers keep only the last token issued: each sign-in "
                       "makes the earlier tokens unknown.")};
    QCommandLineOption doorSticks{
        QStringLiteral("door-sticks"),
        QStringLiteral("Generated controllers' doors stick while moving: a door command leaves "
                       "the door moving until the next door command.")};
    QCommandLineOption doorIgnoresCommands{
        QStringLiteral("door-ignores-commands"),
        QStringLiteral("Generated controllers' doors ignore door commands; status still "
                       "answers.")};
    QCommandLineOption restartAfter{
        QStringLiteral("restart-after-ms"),
        QStringLiteral("Generated controllers restart on their own this long after start, as "
                       "after a power cut: silent for --reboot-ms, then up from zero with every "
                       "token forgotten (default never)."),
        QStringLiteral("MS")};
    QCommandLineOption restartRepeats{
        QStringLiteral("restart-repeats"),
        QStringLiteral("Restart again each --restart-after-ms after the last restart.")};
    QCommandLineOption scheduleShift{
        QStringLiteral("schedule-shift-hours"),
        QStringLiteral("Generated controllers' clocks are N hours off (-23 to 23): every time "
                       "in their schedule moves by N hours (default 0)."),
        QStringLiteral("N")};
    QCommandLineOption quiet{QStringLiteral("quiet"), QStringLiteral("Print only problems.")};
    QCommandLineOption verbose{QStringLiteral("verbose"),
                               QStringLiteral("Print every request and reply.")};

    // The order here is the order in which the help lists the options.
    QList<QCommandLineOption> all() const
    {
        QList<QCommandLineOption> list = {
            help,         version,     config,        sharedKeyFile, simConfig,  controllers,
            firstAddress, accessPoint, listenAddress, listenPort,    replyPort,  httpPort,
            noStatusPage, latitude,    longitude,     timeZone,      date,       doorTravel,
            reboot,       seed,        drop,          malformed,     silentAfter};
        list += faults();
        list += {quiet, verbose};
        return list;
    }

    // Kept apart from the other options because parseCommandLine() also walks this list to see
    // whether any fault was given. A new fault belongs here, in readFaultOptions() and in
    // copyFaults().
    QList<QCommandLineOption> faults() const
    {
        return {oneToken,     doorSticks,     doorIgnoresCommands,
                restartAfter, restartRepeats, scheduleShift};
    }
};

// What the program's settings file contributes.
struct ProgramSettings
{
    // Tells "no settings file named" from "a file that holds no key"; chooseSharedKey() words its
    // error accordingly.
    bool given = false;
    QString path;
    QByteArray sharedKey;
    // Empty when no password is known, which is an error only if a controller has to be generated;
    // see addGeneratedControllers().
    std::optional<QByteArray> factoryPassword;
    // This default stands when no settings file is given.
    QHostAddress accessPointAddress{QString::fromLatin1(LinkConfig::DefaultAccessPointAddress)};
};

// Writes the two ports straight into `config` and returns the rest, which later steps need. It has
// to run before applyOptions(), as it sets the ports unconditionally and would overwrite the ones
// given as options.
ProgramSettings readProgramSettings(const QString &path, SimulatorConfig &config,
                                    QStringList &errors)
{
    ProgramSettings program;
    program.given = true;
    program.path = path;
    const AppSettings settings = loadSettings(path, true);
    // Only what the simulator takes from the file; the key is checked later,
    // as it may come from elsewhere.
    const QSet<QString> used = {QStringLiteral("settings/file"),
                                QStringLiteral("settings/link/controllerPort"),
                                QStringLiteral("settings/link/listenPort"),
                                QStringLiteral("settings/link/accessPointAddress")};
    // Problems with other settings are dropped, so a mistake in a setting the simulator has no use
    // for does not keep it from starting.
    for (const SettingsProblem &problem : settings.problems) {
        if (used.contains(problem.key))
            errors.append(problem.text);
    }
    program.sharedKey = settings.link.sharedKey;
    // The simulator stands where the program sends to and answers where it
    // listens.
    config.listenPort = settings.link.controllerPort;
    config.replyPort = settings.link.listenPort;
    // An empty password in the file counts as none, so the optional stays unset.
    if (!settings.factoryPassword.isEmpty())
        program.factoryPassword = settings.factoryPassword.toLocal8Bit();
    program.accessPointAddress =
        QHostAddress(QString::fromLatin1(settings.link.accessPointAddress));
    return program;
}

// Sets `target` from the option's value when it is given.
class OptionReader
{
public:
    // Keeps references to both arguments, so they must outlive the reader.
    OptionReader(const QCommandLineParser &parser, QStringList &errors)
        : m_parser(parser), m_errors(errors)
    {}

    // `parse` returns an optional; a value is converted to the target's own type, which lets a
    // parser that yields a wide integer fill a narrower field. When the option is absent or its
    // text is rejected, the target keeps what an earlier source put there. `expected` completes
    // the error sentence, as in: --drop "x" is not a share from 0 to 1.
    template <typename T, typename Parse>
    void read(const QCommandLineOption &option, T &target, Parse parse, const QString &expected)
    {
        if (!m_parser.isSet(option))
            return;
        // For an option given more than once, value() returns the last one: --drop 0.1 --drop 0.2
        // reads 0.2.
        const QString text = m_parser.value(option);
        if (const auto value = parse(text))
            target = T(*value);
        else
            m_errors.append(QStringLiteral("--%1 \"%2\" is not %3.")
                                .arg(option.names().constLast(), text, expected));
    }

private:
    const QCommandLineParser &m_parser;
    QStringList &m_errors;
};

// Runs after both files have been read, so that an option wins over them. Options not given leave
// the files' values and the defaults alone.
void applyOptions(const QCommandLineParser &parser, const Options &options, SimulatorConfig &config,
                  QStringList &errors)
{
    OptionReader reader(parser, errors);
    // The helpers here take the limits and return a parser of one text, the form
    // OptionReader::read() calls. The limits are captured by value because the outer call has
    // ended by the time the inner function runs.
    const auto port = [](bool allowZero) {
        return [allowZero](const QString &text) { return parsePortValue(text, allowZero); };
    };
    const auto degrees = [](double limit) {
        return [limit](const QString &text) { return parseDegrees(text, limit); };
    };
    const auto whole = [](qint64 lowest, qint64 highest) {
        return [=](const QString &text) { return parseWholeNumber(text, lowest, highest); };
    };
    // The return type is spelled out because the two returns have different types, a duration and
    // nullopt. The limit is ten minutes.
    const auto milliseconds = [](const QString &text) -> std::optional<std::chrono::milliseconds> {
        if (const auto value = parseWholeNumber(text, 0, 600000))
            return std::chrono::milliseconds(*value);
        return std::nullopt;
    };
    // Whole seconds are accepted, up to one day, and the return type converts them to
    // milliseconds: "90" becomes 90000 ms.
    const auto seconds = [](const QString &text) -> std::optional<std::chrono::milliseconds> {
        if (const auto value = parseWholeNumber(text, 0, 86400))
            return std::chrono::seconds(*value);
        return std::nullopt;
    };
    const QString aPort = QStringLiteral("a port number");
    const QString aShare = QStringLiteral("a share from 0 to 1");
    const QString aDuration = QStringLiteral("0 to 600000 milliseconds");

    reader.read(options.listenAddress, config.listenAddress, parseAddress,
                QStringLiteral("an IPv4 address"));
    // Zero is allowed for the two sockets the simulator binds, where it asks the system for a free
    // port. The reply port is a destination, which has to be a real port number, so zero is
    // rejected there.
    reader.read(options.listenPort, config.listenPort, port(true), aPort);
    reader.read(options.replyPort, config.replyPort, port(false), aPort);
    reader.read(options.httpPort, config.httpPort, port(true), aPort);
    // The option can only switch the pages off; without it the value already in `config` stays.
    if (parser.isSet(options.noStatusPage))
        config.statusPages = false;
    reader.read(options.latitude, config.place.latitude, degrees(90.0),
                QStringLiteral("degrees from -90 to 90"));
    reader.read(options.longitude, config.place.longitude, degrees(180.0),
                QStringLiteral("degrees from -180 to 180"));
    reader.read(options.timeZone, config.place.zone, parseTimeZone,
                QStringLiteral("a time zone such as Europe/London or UTC+01:00"));
    reader.read(options.date, config.place.date, parseDate,
                QStringLiteral("a date such as 2024-06-21"));
    reader.read(options.doorTravel, config.doorTravel, milliseconds, aDuration);
    reader.read(options.reboot, config.rebootTime, milliseconds, aDuration);
    // The upper bound, two to the power of 62, is the largest power of two a signed 64-bit integer
    // holds.
    reader.read(options.seed, config.seed, whole(0, Q_INT64_C(1) << 62),
                QStringLiteral("a whole number"));
    reader.read(options.drop, config.dropShare, parseShare, aShare);
    reader.read(options.malformed, config.malformedShare, parseShare, aShare);
    reader.read(options.silentAfter, config.silentAfter, seconds,
                QStringLiteral("0 to 86400 seconds"));
}

// The faults the options give the generated controllers, in a controller
// that has only them.
ControllerConfig readFaultOptions(const QCommandLineParser &parser, const Options &options,
                                  QStringList &errors)
{
    // Only the six fault fields of this object mean anything. Its name, address and password are
    // whatever a new ControllerConfig holds, so it must be applied with copyFaults() and not
    // assigned whole.
    ControllerConfig faults;
    faults.oneToken = parser.isSet(options.oneToken);
    faults.doorSticks = parser.isSet(options.doorSticks);
    faults.doorIgnoresCommands = parser.isSet(options.doorIgnoresCommands);
    faults.restartRepeats = parser.isSet(options.restartRepeats);
    OptionReader reader(parser, errors);
    // This duration has its own limit, MaxRestartAfterMs, so it does not share the milliseconds
    // parser of applyOptions().
    reader.read(
        options.restartAfter, faults.restartAfter,
        [](const QString &text) -> std::optional<std::chrono::milliseconds> {
            if (const auto value = parseWholeNumber(text, 0, MaxRestartAfterMs))
                return std::chrono::milliseconds(*value);
            return std::nullopt;
        },
        QStringLiteral("0 to %1 milliseconds").arg(MaxRestartAfterMs));
    // The shift may be negative, with the same limit in both directions; the one arg() fills both
    // places of %1 in the message.
    reader.read(
        options.scheduleShift, faults.scheduleShiftHours,
        [](const QString &text) {
            return parseWholeNumber(text, -MaxScheduleShiftHours, MaxScheduleShiftHours);
        },
        QStringLiteral("-%1 to %1 hours").arg(MaxScheduleShiftHours));
    return faults;
}

// Copies field by field so that the target keeps its own name, addresses and password. A fault
// left out here would be accepted on the command line and have no effect.
void copyFaults(const ControllerConfig &from, ControllerConfig &to)
{
    to.oneToken = from.oneToken;
    to.doorSticks = from.doorSticks;
    to.doorIgnoresCommands = from.doorIgnoresCommands;
    to.restartAfter = from.restartAfter;
    to.restartRepeats = from.restartRepeats;
    to.scheduleShiftHours = from.scheduleShiftHours;
}

// The shared key: its own file first, then the program's settings, then the
// key file that the simulator's file names.
void chooseSharedKey(const QString &keyFileOption, const ProgramSettings &program,
                     const SimulatorFile &file, CommandLine &result, QStringList &errors)
{
    // An empty result means the key comes from the program's settings or from nowhere. A key in
    // those settings hides the key file named by the simulator's file; if the settings hold no
    // key, that file is used after all.
    const QString keyFile = !keyFileOption.isEmpty()                        ? keyFileOption
                            : program.given && !program.sharedKey.isEmpty() ? QString()
                                                                            : file.sharedKeyFile;
    if (!keyFile.isEmpty()) {
        // A warning is passed on and the run goes ahead. An error joins the list, which prevents
        // the run, so it does no harm that the key is stored below in either case.
        const SharedKeyFile read = readSharedKeyFile(keyFile);
        if (!read.error.isEmpty())
            errors.append(read.error);
        if (!read.warning.isEmpty())
            result.warnings.append(read.warning);
        result.config.sharedKey = read.key;
        return;
    }
    // Reached when there is neither a key file nor a settings file, so the message can name both
    // ways to supply a key.
    if (!program.given) {
        errors.append(QStringLiteral("No shared key: give --config with the program's settings "
                                     "file (link/sharedKey) or --shared-key-file."));
        return;
    }
    // An empty key from the settings also arrives here when no key file is named, and is judged
    // like any other. The length is passed explicitly, so the check sees every byte of the key and
    // does not stop at a zero byte.
    const std::string problem = sharedKeyProblem(
        std::string_view(program.sharedKey.constData(), std::size_t(program.sharedKey.size())));
    if (!problem.empty())
        errors.append(
            QStringLiteral("link/sharedKey in %1: %2")
                .arg(QDir::toNativeSeparators(program.path), QString::fromStdString(problem)));
    result.config.sharedKey = program.sharedKey;
}

// Generated controllers and the access point take the factory password: a
// controller fresh from the factory.
void addGeneratedControllers(int count, const QHostAddress &first, bool accessPoint,
                             const ControllerConfig &faults, const ProgramSettings &program,
                             SimulatorConfig &config, QStringList &errors)
{
    // Reported once, however many controllers are wanted. The function then carries on with an
    // empty password so that the later checks can add their own errors in the same run.
    if ((count > 0 || accessPoint) && !program.factoryPassword)
        errors.append(QStringLiteral("Generated controllers and the access point take the "
                                     "factory password as their password: give --config with "
                                     "credentials/factoryPassword set, or list the controllers "
                                     "in a --sim-config file."));
    const QByteArray password = program.factoryPassword.value_or(QByteArray());
    for (int i = 0; i < count; ++i) {
        // Controllers are numbered from 1 while the loop counts from 0.
        ControllerConfig controller = defaultController(i + 1);
        controller.address = QHostAddress(first.toIPv4Address() + quint32(i));
        controller.password = password;
        copyFaults(faults, controller);
        config.controllers.append(controller);
    }
    // The access point is added to listed and generated controllers alike, and takes none of the
    // fault options.
    if (accessPoint) {
        // Starts from the defaults of controller 1, then replaces name, hardware address and
        // network address so that it stays distinct from a generated first controller.
        ControllerConfig controller = defaultController(1);
        controller.name = "Coop AP";
        controller.mac = {0x02, 0x52, 0x57, 0xFF, 0x00, 0x01};
        controller.address = program.accessPointAddress;
        controller.password = password;
        // It sits on a network of its own, which the broadcast does not reach.
        controller.answersBroadcast = false;
        config.controllers.append(controller);
    }
}

void checkControllers(const SimulatorConfig &config, QStringList &errors)
{
    // Happens with --controllers 0 and no --access-point, for instance.
    if (config.controllers.isEmpty())
        errors.append(QStringLiteral("No controllers to simulate."));
    QSet<quint32> addresses;
    for (const ControllerConfig &controller : config.controllers) {
        // Null addresses all convert to 0 and would otherwise be reported as duplicates of each
        // other.
        if (controller.address.isNull())
            continue;
        // The first holder of an address passes and each further one is reported, so three
        // controllers on one address give two messages.
        if (addresses.contains(controller.address.toIPv4Address()))
            errors.append(QStringLiteral("Two controllers have the address %1.")
                              .arg(controller.address.toString()));
        addresses.insert(controller.address.toIPv4Address());
    }
}

} // namespace

// Returns one of three results: a run with a filled configuration, an exit with a text to show, or
// an error with the reasons. It does not print or end the process itself; that is left to the
// caller.
CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine result;
    const Options options;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated coop-door controllers for Roostwick: they answer discovery, "
                       "sign-in, status and commands on UDP and serve a status page."));
    parser.addOptions(options.all());
    // parse() is used because process() would print the error and end the process on its own. On
    // this early return the status keeps its initial value.
    if (!parser.parse(arguments)) {
        result.text = parser.errorText();
        return result;
    }
    // Answered before any file is opened, so help and version work even when the settings named
    // beside them are broken. If both are given, help wins.
    if (parser.isSet(options.help) || parser.isSet(options.version)) {
        result.status = CommandLine::Status::Exit;
        result.text =
            parser.isSet(options.help)
                ? helpNaming(parser, QStringLiteral("roostwick-sim"))
                : QStringLiteral("roostwick-sim %1\n").arg(QLatin1String(RoostwickVersion));
        return result;
    }
    // All values are given through options, so a stray word, such as one left over from a path
    // with unquoted spaces, is reported rather than ignored.
    if (!parser.positionalArguments().isEmpty()) {
        result.text = QStringLiteral("Unexpected argument: %1")
                          .arg(parser.positionalArguments().join(QLatin1Char(' ')));
        return result;
    }
    result.quiet = parser.isSet(options.quiet);
    result.verbose = parser.isSet(options.verbose);

    QStringList errors;
    SimulatorConfig &config = result.config;
    // Without --config the default object says so through `given`, and the ports in `config` keep
    // their defaults.
    const ProgramSettings program =
        parser.isSet(options.config)
            ? readProgramSettings(parser.value(options.config), config, errors)
            : ProgramSettings();
    SimulatorFile file;
    // Comes after the program's settings because it is handed the factory password found there.
    if (parser.isSet(options.simConfig))
        readSimulatorFile(parser.value(options.simConfig), program.factoryPassword, config, file,
                          errors);
    applyOptions(parser, options, config, errors);
    // Needs both files read, since either of them can supply the key.
    chooseSharedKey(parser.value(options.sharedKeyFile), program, file, result, errors);

    // Until addGeneratedControllers() runs, this list holds only the controllers from the
    // simulator's file; the checks below rely on that to tell listed from generated ones.
    config.controllers = file.controllers;
    // With nothing listed, one controller is generated, so the simulator is useful without
    // --controllers.
    int generated = config.controllers.isEmpty() ? 1 : 0;
    if (parser.isSet(options.controllers)) {
        // Any use of --controllers is rejected beside listed ones, even with 0.
        if (!config.controllers.isEmpty())
            errors.append(QStringLiteral("--controllers cannot be combined with controllers "
                                         "listed in the --sim-config file."));
        else if (const auto count =
                     parseWholeNumber(parser.value(options.controllers), 0, MaxControllers))
            generated = int(*count);
        else
            errors.append(QStringLiteral("--controllers must be 0 to %1.").arg(MaxControllers));
    }
    QHostAddress first(QString::fromLatin1(DefaultFirstAddress));
    // If the text is not an address, `first` keeps the default and the error is recorded, so the
    // steps below still have a usable start address.
    OptionReader(parser, errors)
        .read(options.firstAddress, first, parseAddress, QStringLiteral("an IPv4 address"));
    const ControllerConfig faults = readFaultOptions(parser, options, errors);
    const auto faultOptions = options.faults();
    // What counts is that a fault option was given, not its value: --schedule-shift-hours 0 counts
    // too.
    const bool faultGiven =
        std::any_of(faultOptions.begin(), faultOptions.end(),
                    [&parser](const auto &option) { return parser.isSet(option); });
    // Must stay ahead of addGeneratedControllers(): once that has filled the list, every fault
    // option would look as if it had been given beside listed controllers.
    if (faultGiven && !config.controllers.isEmpty())
        errors.append(QStringLiteral("--one-token, --door-sticks, --door-ignores-commands, "
                                     "--restart-after-ms, --restart-repeats and "
                                     "--schedule-shift-hours apply to generated controllers; "
                                     "give the controllers listed in the --sim-config file "
                                     "their faults there."));
    addGeneratedControllers(generated, first, parser.isSet(options.accessPoint), faults, program,
                            config, errors);
    checkControllers(config, errors);

    // All complaints appear together, one per line, so several mistakes can be mended after one
    // attempt. With none, the text is empty; warnings do not change the status.
    result.status = errors.isEmpty() ? CommandLine::Status::Run : CommandLine::Status::Error;
    result.text = errors.join(QLatin1Char('\n'));
    return result;
}
