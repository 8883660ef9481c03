/*
 * Turns the arguments of roostwick-cli into one Invocation, or into a sentence saying why they
 * cannot be used, and builds the help texts. parseArguments first sorts the arguments into options
 * and positional words, so options may stand before, between or after the words. readCommand then
 * turns the words into a command with its targets, handing known and config to readers of their
 * own. checkOptions decides which options fit that command, so it has to run second. The readers
 * report through strings: an empty one means success, and the first non-empty one ends the parse.
 */
#include "cli/arguments.h"

#include "cli/controller_pick.h"
#include "cli/exit_code.h"
#include "cli/history_command.h"
#include "cli/settings_check.h"
#include "core/settings/setting_rules.h"
#include "core/trust/credentials_file.h"
#include "link/address_lists.h"
#include "link/coop_info.h"
#include "link/link_config.h"

#include <QRegularExpression>

namespace {

// The upper end of what --timeout and --wait accept. Their refusals in checkOptions spell the same
// number out as text, so a change here has to be made there too.
constexpr double LongestSeconds = 86400;

// Seconds as a plain decimal number ("2", "0.5"); no signs, exponents or
// words that QString::toDouble would also take.
std::optional<std::chrono::milliseconds> parseSeconds(const QString &text)
{
    // The digits are required on both sides of the point, so ".5" and "2." fail the match, as does
    // a unit such as "2s". Six digits still let 999999 through; the range check below turns that
    // away.
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,6}(\\.[0-9]{1,3})?$"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    const double seconds = text.toDouble();
    // The pattern accepts "0" and "0.000", so zero has to be refused here. 86400 itself passes,
    // 86400.001 does not.
    if (seconds <= 0 || seconds > LongestSeconds)
        return std::nullopt;
    // Rounded, not truncated: 1.005 times 1000 comes out just under 1005 in binary floating point
    // and would lose a millisecond. The least number above zero that the pattern allows, 0.001,
    // becomes 1 ms, so an accepted time is never zero.
    return std::chrono::milliseconds(qRound64(seconds * 1000));
}

// Builds the failure result: the sentence with no invocation beside it, so a caller cannot run the
// half-filled one that readCommand or checkOptions had begun.
ParsedArguments refuse(const QString &why)
{
    return {std::nullopt, why};
}

// The options as typed, collected without regard to whether they fit the command. An optional that
// is unset means the option was not given, while one holding an empty string means it was given
// with an empty value; --user, --config and --group have a refusal of their own for that case. A
// valued option given twice keeps the last value.
struct Options
{
    bool help = false;
    bool version = false;
    bool json = false;
    bool waitState = false;
    bool verbose = false;
    bool acceptNewAddress = false;
    bool csv = false;
    std::optional<QString> config;
    std::optional<QString> timeout;
    std::optional<QString> wait;
    std::optional<QString> user;
    std::optional<QString> since;
    std::optional<QString> kind;
    bool all = false;
    std::optional<QString> group;
    // --address, as often as given.
    QStringList addresses;
};

// The words a command takes, in order, for the messages.
QString synopsis(const QString &command)
{
    if (command == QLatin1String("door"))
        return QStringLiteral("door open|close CONTROLLER");
    if (command == QLatin1String("relay"))
        return QStringLiteral("relay 1|2 on|off CONTROLLER");
    if (command == QLatin1String("led"))
        return QStringLiteral("led on|off CONTROLLER");
    if (command == QLatin1String("credentials"))
        return QStringLiteral("credentials set CONTROLLER --user NAME");
    if (command == QLatin1String("known"))
        return QStringLiteral("known list | known accept MAC ADDRESS | known forget MAC");
    if (command == QLatin1String("doctor"))
        return QStringLiteral("doctor [--json] [--config FILE] [--address A]...");
    if (command == QLatin1String("config"))
        return QStringLiteral("config show | config set KEY [VALUE]");
    if (command == QLatin1String("history"))
        return QStringLiteral(
            "history CONTROLLER [--since 7d|24h|YYYY-MM-DD] [--kind KIND,...] [--json|--csv]");
    if (command == QLatin1String("check"))
        return QStringLiteral("check [--json] [--timeout SECONDS] [--config FILE]");
    if (command == QLatin1String("discover"))
        return QStringLiteral("discover [--json] [--wait SECONDS]");
    // Status and reboot end here. The line would be built for any word at all, so callers make
    // sure of the command first: readCommand by its comparisons, commandHelpText by its list.
    return command + QStringLiteral(" CONTROLLER");
}

// known list | known accept MAC ADDRESS | known forget MAC. The values are
// never repeated in a refusal.
QString readKnownCommand(const QStringList &words, Invocation &out)
{
    // value(1) yields an empty string when there is no second word, so a bare "known" ends in the
    // last branch, which names the three actions. The expected count below covers every word,
    // "known" included: 4 for known accept MAC ADDRESS.
    const QString action = words.value(1);
    qsizetype expected = 0;
    if (action == QLatin1String("list")) {
        out.command = CliCommand::KnownList;
        expected = 2;
    } else if (action == QLatin1String("accept")) {
        out.command = CliCommand::KnownAccept;
        expected = 4;
    } else if (action == QLatin1String("forget")) {
        out.command = CliCommand::KnownForget;
        expected = 3;
    } else {
        return QStringLiteral("known knows list, accept and forget: %1")
            .arg(synopsis(QStringLiteral("known")));
    }
    // Surplus words are refused before any value is looked at. From here on there are at most as
    // many words as expected, and the size checks below only have to catch missing ones.
    if (words.size() > expected)
        return QStringLiteral("unexpected argument after known %1: %2")
            .arg(action, synopsis(QStringLiteral("known")));
    if (expected == 2)
        return {};
    if (words.size() < 3)
        return QStringLiteral("MAC is missing: %1").arg(synopsis(QStringLiteral("known")));
    // controllerPick sorts a word into one of several kinds, and whatever is not of the MAC kind
    // is refused. What goes on from here is the text it produced, not the word as typed.
    const ControllerPick mac = controllerPick(words[2]);
    if (mac.kind != ControllerPick::Kind::Mac)
        return QStringLiteral("MAC must be six pairs of hex digits joined by - or :, as "
                              "02-52-57-00-00-01");
    out.knownMac = mac.text;
    // The test is limited to accept, so known forget still takes the access point's MAC.
    if (out.command == CliCommand::KnownAccept && mac.text == QByteArrayView(AccessPointMacText))
        return QStringLiteral("the access point's MAC is not pinned: its credentials go to the "
                              "setting link/accessPointAddress");
    if (expected == 3)
        return {};
    if (words.size() < 4)
        return QStringLiteral("ADDRESS is missing: %1").arg(synopsis(QStringLiteral("known")));
    const std::optional<quint32> address = parseDottedIPv4(words[3]);
    if (!address)
        return QStringLiteral("ADDRESS must be an IPv4 address in dotted decimal, as "
                              "192.168.5.10");
    // Written back from the parsed number, so the invocation holds the spelling that dottedIPv4
    // produces rather than the one typed.
    out.knownAddress = dottedIPv4(*address);
    return {};
}

QString secretArgumentRefusal(const QString &key)
{
    // arg() replaces every %1 at once, so the one key fills both places. Callers hand in the key
    // from the setting's rule and not the word typed, which may have the secret's value attached.
    return QStringLiteral("%1 is secret and never taken from the command line, where other "
                          "users can see it; config set %1 reads it from the terminal (not "
                          "shown) or from standard input")
        .arg(key);
}

// A key written together with its value in one word, as a settings file
// holds it ("mqtt/password=…", or with a space inside quotes): the key part
// before the first '=' or space, or empty for a word without either.
QString keyPartOf(const QString &word)
{
    // Only the first separator counts: "mqtt/password=a=b c" gives "mqtt/password", and what
    // follows is for the caller to withhold.
    static const QRegularExpression separator(QStringLiteral("[=\\s]"));
    const qsizetype cut = word.indexOf(separator);
    return cut < 0 ? QString() : word.left(cut);
}

// The rule whose key `key` spells in any case, or null.
const SettingRule *settingRuleInAnyCase(const QString &key)
{
    // The loose match serves refusals, in secretSettingSet and unknownSettingRefusal. It does not
    // make a key found this way usable, since readConfigCommand picks the setting to change with
    // settingRule alone.
    for (const SettingRule &rule : settingRules()) {
        if (rule.key.compare(key, Qt::CaseInsensitive) == 0)
            return &rule;
    }
    return nullptr;
}

// The secret setting that the words so far set ("config set KEY", or KEY
// and its value in one word), or empty.
QString secretSettingSet(const QStringList &words)
{
    if (words.size() < 3 || words[0] != QLatin1String("config") || words[1] != QLatin1String("set"))
        return {};
    // parseArguments calls this while it is still sorting, with the words seen up to that point.
    // For config set mqtt/password -abc the plain look-up finds the rule. When KEY and value came
    // as one word, "mqtt/password=ab", the key part finds it, so a following word that begins with
    // a dash is recognised as part of a secret too.
    const SettingRule *rule = settingRule(words[2]);
    if (rule == nullptr)
        rule = settingRuleInAnyCase(keyPartOf(words[2]));
    return rule != nullptr && rule->secret ? rule->key : QString();
}

// Why `word` names no setting. What follows a separator is never repeated:
// it may be a secret's value, and a misspelt key does not say whether it is
// one.
QString unknownSettingRefusal(const QString &word)
{
    const QString key = keyPartOf(word);
    if (key.isEmpty())
        return QStringLiteral("%1 is not a setting of Roostwick; roostwick-cli config show lists "
                              "them")
            .arg(quotedEntries({word}));
    // A word of the form KEY=VALUE comes here because settingRule found nothing under the whole
    // word. mqtt/password=abc is answered with the way to enter a secret and without abc; a key
    // that is not secret gets the advice to split the word in two.
    if (const SettingRule *rule = settingRuleInAnyCase(key)) {
        if (rule->secret)
            return secretArgumentRefusal(rule->key);
        return QStringLiteral("KEY and VALUE are two words: config set %1 VALUE").arg(rule->key);
    }
    return QStringLiteral("%1 is not a setting of Roostwick (the rest of the word is not "
                          "repeated); roostwick-cli config show lists them")
        .arg(quotedEntries({key}));
}

// config show | config set KEY [VALUE]. A secret's value is never taken
// from the command line, where other users and the shell's history see it,
// and nothing after KEY is ever repeated in a refusal.
QString readConfigCommand(const QStringList &words, Invocation &out)
{
    const QString config = QStringLiteral("config");
    const QString action = words.value(1);
    if (action == QLatin1String("show")) {
        out.command = CliCommand::ConfigShow;
        if (words.size() > 2)
            return QStringLiteral("config show takes no further arguments");
        return {};
    }
    if (action != QLatin1String("set"))
        return QStringLiteral("config knows show and set: %1").arg(synopsis(config));
    out.command = CliCommand::ConfigSet;
    if (words.size() < 3)
        return QStringLiteral("KEY is missing: %1").arg(synopsis(config));
    const SettingRule *rule = settingRule(words[2]);
    if (rule == nullptr)
        return unknownSettingRefusal(words[2]);
    // Taken from the rule, so later steps see the key as the table of settings spells it.
    out.settingKey = rule->key;
    // With exactly three words a secret is accepted and settingValue is left as it was: the value
    // still has to be read from the terminal or standard input. A fourth word is refused without
    // being quoted.
    if (rule->secret)
        return words.size() > 3 ? secretArgumentRefusal(rule->key) : QString();
    // The count decides, not the content: config set KEY "" has four words and passes with an
    // empty value. Whether the value suits the setting is not examined in this function.
    if (words.size() < 4)
        return QStringLiteral("VALUE is missing: config set %1 VALUE").arg(rule->key);
    if (words.size() > 4)
        return QStringLiteral("unexpected argument after VALUE; quote a value that contains "
                              "spaces");
    out.settingValue = words[3];
    return {};
}

// Reads the positional words into `out`; returns why they do not fit.
QString readCommand(const QStringList &words, Invocation &out)
{
    // --help and --version return before this function is called, so an empty list really means
    // that there is nothing to carry out.
    if (words.isEmpty())
        return QStringLiteral("no command given");
    const QString &command = words.front();
    // Words after the command name and before the controller.
    qsizetype fixedWords = 0;
    // An index past the end gives an empty string, so the code below need not check the count
    // first, and a word left out is treated like one given as "".
    const auto word = [&](qsizetype index) {
        return index < words.size() ? words[index] : QString();
    };
    // Reads a word that must be one of two, compared exactly and in lower case as the callers give
    // them. The result is true for `yes`, false for `no`; on a refusal it is left untouched. The
    // returned sentence tells a missing word from a wrong one and does not quote the wrong one.
    const auto choose = [&](qsizetype index, const QString &yes, const QString &no, bool *value,
                            const QString &what) -> QString {
        const QString given = word(index);
        if (given == yes) {
            *value = true;
            return {};
        }
        if (given == no) {
            *value = false;
            return {};
        }
        if (given.isEmpty())
            return QStringLiteral("%1 is missing: %2").arg(what, synopsis(command));
        return QStringLiteral("%1 must be %2 or %3: %4").arg(what, yes, no, synopsis(command));
    };

    // These two leave at once because their words follow other patterns: the code further down
    // expects the command, its fixed words and then controllers.
    if (command == QLatin1String("known"))
        return readKnownCommand(words, out);
    if (command == QLatin1String("config"))
        return readConfigCommand(words, out);
    if (command == QLatin1String("discover")) {
        out.command = CliCommand::Discover;
        if (words.size() > 1)
            return QStringLiteral("discover takes no further arguments");
        return {};
    }
    if (command == QLatin1String("help")) {
        out.command = CliCommand::Help;
        if (words.size() > 2)
            return QStringLiteral("help takes one command at most: help check");
        // An empty topic is valid and stands for help without a command. For any other,
        // commandHelpText decides by returning text or nothing, so its list of commands is also
        // the list of topics accepted here.
        out.helpTopic = word(1);
        if (!out.helpTopic.isEmpty() && commandHelpText(out.helpTopic).isEmpty())
            // Not repeated: it may be anything typed by mistake.
            return QStringLiteral("help knows no such command; roostwick-cli --help lists them");
        return {};
    }
    if (command == QLatin1String("check")) {
        out.command = CliCommand::Check;
        if (words.size() > 1)
            return QStringLiteral("check takes no further arguments: %1").arg(synopsis(command));
        return {};
    }
    if (command == QLatin1String("doctor")) {
        out.command = CliCommand::Doctor;
        if (words.size() > 1)
            return QStringLiteral("doctor takes no further arguments: %1").arg(synopsis(command));
        return {};
    }
    // The commands from here on do not return when they match. They set the command, read the
    // words that belong to it, and leave the number of those in fixedWords, from which the
    // position of the controller is worked out after the chain.
    if (command == QLatin1String("status")) {
        out.command = CliCommand::Status;
    } else if (command == QLatin1String("reboot")) {
        out.command = CliCommand::Reboot;
    } else if (command == QLatin1String("history")) {
        out.command = CliCommand::History;
    } else if (command == QLatin1String("door")) {
        // For the door, `on` means open: door open sets it to true and door close to false. The
        // LED and relay commands use the same field in its plain sense.
        out.command = CliCommand::Door;
        fixedWords = 1;
        if (QString why = choose(1, QStringLiteral("open"), QStringLiteral("close"), &out.on,
                                 QStringLiteral("the door's direction"));
            !why.isEmpty())
            return why;
    } else if (command == QLatin1String("led")) {
        out.command = CliCommand::Led;
        fixedWords = 1;
        if (QString why = choose(1, QStringLiteral("on"), QStringLiteral("off"), &out.on,
                                 QStringLiteral("the LED's state"));
            !why.isEmpty())
            return why;
    } else if (command == QLatin1String("relay")) {
        out.command = CliCommand::Relay;
        fixedWords = 2;
        // choose() yields a bool, so the relay number takes a detour through one: "1" gives true
        // and relay 1, "2" gives false and relay 2. The refusal is returned before the number is
        // stored, so a wrong word cannot turn into relay 2.
        bool first = false;
        if (QString why = choose(1, QStringLiteral("1"), QStringLiteral("2"), &first,
                                 QStringLiteral("the relay number"));
            !why.isEmpty())
            return why;
        out.relay = first ? 1 : 2;
        if (QString why = choose(2, QStringLiteral("on"), QStringLiteral("off"), &out.on,
                                 QStringLiteral("the relay's state"));
            !why.isEmpty())
            return why;
    } else if (command == QLatin1String("credentials")) {
        out.command = CliCommand::CredentialsSet;
        fixedWords = 1;
        if (word(1) != QLatin1String("set"))
            return QStringLiteral("credentials knows only \"set\": %1").arg(synopsis(command));
    } else {
        return QStringLiteral("unknown command \"%1\"").arg(command);
    }

    // Word 0 is the command itself. A status command has its controller at index 1, door open at
    // index 2 and relay 1 on at index 3.
    const qsizetype controllerIndex = 1 + fixedWords;
    const bool toMany = out.command == CliCommand::Door || out.command == CliCommand::Relay ||
                        out.command == CliCommand::Led;
    // parseArguments put both into the invocation beforehand and refused a blank group name, so an
    // empty group here means that --group was not given.
    if (out.all || !out.group.isEmpty()) {
        if (!toMany)
            return QStringLiteral("--all and --group belong to the door, relay and led commands");
        if (out.all && !out.group.isEmpty())
            return QStringLiteral("--all and --group: give one of them");
        // With --all the fixed words have to be the last ones: door open --all has two words and
        // passes, door open "Coop 1" --all has three and is refused.
        if (words.size() > controllerIndex)
            return QStringLiteral("--all and --group name the controllers: no CONTROLLER with "
                                  "them");
        return {};
    }
    if (words.size() <= controllerIndex)
        return QStringLiteral("CONTROLLER is missing: %1").arg(synopsis(command));
    // Only two or more names take this path; door open A B has four words against an index of 2. A
    // single name goes on to the code below and leaves the list of controllers empty, so a filled
    // list stands for a command to several.
    if (toMany && words.size() > controllerIndex + 1) {
        // The names are kept in the order typed, and one typed twice stays in the list twice. The
        // limit therefore counts words, not distinct controllers.
        out.controllers = words.mid(controllerIndex);
        if (out.controllers.size() > MaxNamedControllers)
            return QStringLiteral("at most %1 controllers may be named; a group names more")
                .arg(MaxNamedControllers);
        for (const QString &named : std::as_const(out.controllers))
            if (named.trimmed().isEmpty())
                return QStringLiteral("CONTROLLER is empty");
        // The single field is filled as well, so it is not empty when a list of names was given.
        out.controller = out.controllers.constFirst();
        return {};
    }
    if (words.size() > controllerIndex + 1) {
        // Not repeated: it may be a password given by mistake.
        if (out.command == CliCommand::CredentialsSet)
            return QStringLiteral("credentials set takes no password argument; it reads the "
                                  "password from the terminal or from standard input");
        return QStringLiteral("unexpected argument after CONTROLLER; quote a name that contains "
                              "spaces (\"Coop 1\")");
    }
    // Stored as typed. The trimming below serves only to detect a blank name, so spaces around a
    // name are still there for whoever looks it up.
    out.controller = words[controllerIndex];
    if (out.controller.trimmed().isEmpty())
        return QStringLiteral("CONTROLLER is empty");
    return {};
}

// Checks the options against the command that readCommand stored in `out`, then copies them over.
// Misplaced options are refused ahead of the values of --timeout and --wait, so discover --timeout
// abc is told that the option does not belong there and not that abc is no number. After a refusal
// `out` may be partly filled; parseArguments drops it.
QString checkOptions(const Options &options, Invocation &out)
{
    const bool discover = out.command == CliCommand::Discover;
    // This tests whether the option was given, not what it holds, so --wait= with nothing after it
    // is refused here as well.
    if (options.wait && !discover)
        return QStringLiteral("--wait belongs to discover; other commands take --timeout");
    if (options.timeout && discover)
        return QStringLiteral("discover listens for --wait SECONDS, not --timeout");
    // The same three commands that readCommand allows several controllers for. A further command
    // that changes a state has to be added in both places.
    const bool changesState = out.command == CliCommand::Door || out.command == CliCommand::Relay ||
                              out.command == CliCommand::Led;
    if (options.waitState && !changesState)
        return QStringLiteral("--wait-state belongs to the door, relay and led commands");
    // toMany() is asked of the invocation, so the targets must already have been read. The order
    // of the two tests matters for the wording: a command that changes no state gets the refusal
    // above.
    if (options.waitState && out.toMany())
        return QStringLiteral("--wait-state is for one controller: a command to many always "
                              "waits for each one's state");
    if (options.acceptNewAddress && !signsIn(out.command))
        return QStringLiteral("--accept-new-address belongs to the commands that sign in: "
                              "status, door, relay, led and reboot");
    // The commands that work without a network turn --timeout down rather than ignore it, each
    // group with a sentence naming itself.
    if (options.timeout && isKnownCommand(out.command))
        return QStringLiteral("known uses no network and takes no --timeout");
    if (options.timeout && isConfigCommand(out.command))
        return QStringLiteral("config uses no network and takes no --timeout");
    const bool history = out.command == CliCommand::History;
    if (options.timeout && history)
        return QStringLiteral("history uses no network and takes no --timeout");
    if (!options.addresses.isEmpty() && history)
        return QStringLiteral("history uses no network and takes no --address");
    if ((options.since || options.csv || options.kind) && !history)
        return QStringLiteral("--since, --kind and --csv belong to history");
    if (options.csv && options.json)
        return QStringLiteral("--json and --csv: give one of them");
    // The parse is a check only and its result is dropped; the text itself is copied into the
    // invocation further down, so whoever uses it has to parse it again.
    if (options.since && !parseHistorySince(*options.since))
        return historySinceRefusal();
    if (options.kind) {
        // Unlike --since, the parsed form is what the invocation keeps. Without --kind the list of
        // kinds stays as it was created.
        const std::optional<QList<HistoryKind>> kinds = parseHistoryKinds(*options.kind);
        if (!kinds)
            return historyKindsRefusal();
        out.kinds = *kinds;
    }
    if (options.user && out.command != CliCommand::CredentialsSet)
        return QStringLiteral("--user belongs to credentials set");
    // An empty name counts as none, so --user "" gets this sentence, and the test that follows
    // sees only names with at least one character.
    if (out.command == CliCommand::CredentialsSet && (!options.user || options.user->isEmpty()))
        return QStringLiteral("credentials set needs the user name: --user NAME");
    if (options.user) {
        if (const QString problem = userNameProblem(*options.user); !problem.isEmpty())
            return problem;
    }

    if (!options.addresses.isEmpty()) {
        // needsNetwork() is given the invocation with its command and targets but before the plain
        // options are copied below. If it is ever made to depend on one of those, the copying has
        // to move up.
        if (!needsNetwork(out))
            return QStringLiteral("--address belongs to the commands that talk to controllers");
        // The addresses from all uses of --address are judged together, with the link's own limit.
        // An unusable entry is reported before an excess, and a list that fails either test is
        // refused whole instead of being shortened.
        const ControllerAddressList list =
            parseControllerAddresses(options.addresses, LinkConfig::MaxControllerAddresses);
        if (!list.unusable.isEmpty())
            return QStringLiteral("--address takes an IPv4 address or a host name");
        if (list.beyondLimit > 0)
            return QStringLiteral("--address may be given at most %1 times")
                .arg(LinkConfig::MaxControllerAddresses);
        out.addresses = list.entries;
    }

    if (options.config) {
        if (options.config->isEmpty())
            return QStringLiteral("--config needs a file name");
        out.configPath = *options.config;
    }
    out.json = options.json;
    out.verbose = options.verbose;
    out.waitState = options.waitState;
    out.acceptNewAddress = options.acceptNewAddress;
    out.userName = options.user.value_or(QString());
    out.since = options.since.value_or(QString());
    out.csv = options.csv;

    // Reads waitState from the invocation, so the line that copies it must come earlier. Waiting
    // for a reported state, or for many controllers, starts from the longer default.
    out.timeout = out.waitState || out.toMany() ? DefaultStateTimeout : DefaultTimeout;
    // A time given by the user replaces either default, also when it is shorter: --wait-state
    // --timeout 2.5 gives 2500 ms.
    if (options.timeout) {
        const auto timeout = parseSeconds(*options.timeout);
        if (!timeout)
            return QStringLiteral("--timeout must be a number of seconds above 0 and up to 86400");
        out.timeout = *timeout;
    }
    // Filled in for every command, though only discover can get past the check above with a --wait
    // of its own.
    out.discoverWait = DefaultDiscoverWait;
    if (options.wait) {
        const auto wait = parseSeconds(*options.wait);
        if (!wait)
            return QStringLiteral("--wait must be a number of seconds above 0 and up to 86400");
        out.discoverWait = *wait;
    }
    return {};
}

} // namespace

// Sorts the arguments in one pass, then reads the words and checks the options. The list must not
// begin with the program's name, because the first word is taken as the command. The pass stops at
// the first argument it cannot place, so of several mistakes only the first is reported.
ParsedArguments parseArguments(const QStringList &arguments)
{
    Options options;
    QStringList words;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // A lone "-" is a word and not an option, and so is an empty argument. After "--"
        // everything is a word, even a second "--".
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument.size() == 1) {
            words.append(argument);
            continue;
        }
        // This is how a value with a leading dash gets through: config set KEY -- -5 has four
        // words, while without the "--" the -5 would be looked up as an option.
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        QString name = argument;
        std::optional<QString> inlineValue;
        // Cut at the first "=", so --config=a=b names the file a=b, and --config= gives an empty
        // value, which is not the same as a missing one. Arguments with a single dash are not
        // split.
        if (const qsizetype equals = argument.indexOf(QLatin1Char('='));
            argument.startsWith(QLatin1String("--")) && equals > 0) {
            name = argument.left(equals);
            inlineValue = argument.mid(equals + 1);
        }

        // At most one of these two pointers is set by the chain below. It says where the result
        // goes, and its type says whether the option takes a value; when both stay null, the
        // argument is no known option.
        bool *flag = nullptr;
        std::optional<QString> *valued = nullptr;
        // A landing place for --address, which may be repeated. Written straight into one optional
        // like the others, each use would replace the one before; instead the value is appended to
        // the list once it has been read.
        std::optional<QString> address;
        if (name == QLatin1String("--help") || name == QLatin1String("-h"))
            flag = &options.help;
        else if (name == QLatin1String("--version"))
            flag = &options.version;
        else if (name == QLatin1String("--json"))
            flag = &options.json;
        else if (name == QLatin1String("--wait-state"))
            flag = &options.waitState;
        else if (name == QLatin1String("--verbose"))
            flag = &options.verbose;
        else if (name == QLatin1String("--accept-new-address"))
            flag = &options.acceptNewAddress;
        else if (name == QLatin1String("--csv"))
            flag = &options.csv;
        else if (name == QLatin1String("--since"))
            valued = &options.since;
        else if (name == QLatin1String("--kind"))
            valued = &options.kind;
        else if (name == QLatin1String("--config"))
            valued = &options.config;
        else if (name == QLatin1String("--timeout"))
            valued = &options.timeout;
        else if (name == QLatin1String("--wait"))
            valued = &options.wait;
        else if (name == QLatin1String("--user"))
            valued = &options.user;
        else if (name == QLatin1String("--all"))
            flag = &options.all;
        else if (name == QLatin1String("--group"))
            valued = &options.group;
        else if (name == QLatin1String("--address"))
            valued = &address;

        if (flag) {
            if (inlineValue)
                return refuse(QStringLiteral("%1 takes no value").arg(name));
            *flag = true;
        } else if (valued) {
            // The next argument is taken as the value whatever it looks like, so --user --json
            // gives the user name "--json" and does not switch JSON on. The increment keeps the
            // loop from reading it a second time.
            if (!inlineValue && i + 1 >= arguments.size())
                return refuse(QStringLiteral("%1 needs a value").arg(name));
            *valued = inlineValue ? *inlineValue : arguments[++i];
            if (address)
                options.addresses.append(*address);
        } else if (name.startsWith(QLatin1String("--pass")) || name == QLatin1String("-p")) {
            // The prefix covers spellings such as --password and --passwd, also with "=value"
            // attached, since the name was cut before. The sentence names neither the option nor
            // its value. This branch ends the parse before any later argument is read.
            return refuse(QStringLiteral("a password is never taken from the command line, where "
                                         "other users can see it; credentials set reads it from "
                                         "the terminal or from standard input"));
        } else if (const QString secret = secretSettingSet(words); !secret.isEmpty()) {
            // A secret that begins with "-" is no option to repeat.
            return refuse(secretArgumentRefusal(secret));
        } else {
            // For --name=value the name alone is quoted, because the value was split off above.
            return refuse(QStringLiteral("unknown option %1").arg(name));
        }
    }

    // Help comes before version, and both before the words are looked at, so door --help is not
    // refused for its missing direction. A mistake found while sorting still wins: --help
    // --nonsense has been refused by now.
    Invocation invocation;
    if (options.help)
        return {invocation, {}};
    if (options.version) {
        invocation.command = CliCommand::Version;
        return {invocation, {}};
    }
    // Read with the command: with them, no CONTROLLER is named.
    invocation.all = options.all;
    invocation.group = options.group.value_or(QString());
    // A blank name has to be caught here, because readCommand takes an empty group to mean that
    // the option is absent and would ask for a CONTROLLER instead.
    if (options.group && invocation.group.trimmed().isEmpty())
        return refuse(QStringLiteral("--group needs a group's name"));
    if (QString why = readCommand(words, invocation); !why.isEmpty())
        return refuse(why);
    // Runs only after the words were accepted, since nearly every check asks which command was
    // read.
    if (QString why = checkOptions(options, invocation); !why.isEmpty())
        return refuse(why);
    return {invocation, {}};
}

// Whether the command is aimed at a controller on the network. The switch lists every command it
// knows without a default label, so a compiler that warns about unhandled enumerators points here
// when a command is added; without a case of its own, such a command counts as taking none.
bool takesController(CliCommand command)
{
    switch (command) {
    case CliCommand::Status:
    case CliCommand::Door:
    case CliCommand::Relay:
    case CliCommand::Led:
    case CliCommand::Reboot:
    case CliCommand::CredentialsSet:
        return true;
    case CliCommand::Help:
    case CliCommand::Version:
    case CliCommand::Discover:
    case CliCommand::KnownList:
    case CliCommand::KnownAccept:
    case CliCommand::KnownForget:
    case CliCommand::Doctor:
    case CliCommand::ConfigShow:
    case CliCommand::ConfigSet:
    case CliCommand::Check:
    // It names a controller, but only the history's.
    case CliCommand::History:
        break;
    }
    return false;
}

// Leaves status, door, relay, led and reboot. Storing credentials names a controller too but is
// left out. The refusal for --accept-new-address lists these five by name and has to follow any
// change here.
bool signsIn(CliCommand command)
{
    return takesController(command) && command != CliCommand::CredentialsSet;
}

// True for the three actions of the command called "known", not for any command the program
// recognises.
bool isKnownCommand(CliCommand command)
{
    return command == CliCommand::KnownList || command == CliCommand::KnownAccept ||
           command == CliCommand::KnownForget;
}

bool isConfigCommand(CliCommand command)
{
    return command == CliCommand::ConfigShow || command == CliCommand::ConfigSet;
}

// Gives the text for help COMMAND, or an empty string for a word that is not on the list.
// readCommand relies on the empty result to refuse a topic, so a new command needs an entry in
// this list and, unless its only word is CONTROLLER, a line in synopsis().
QString commandHelpText(const QString &command)
{
    static const QStringList commands{
        QStringLiteral("discover"),    QStringLiteral("status"),  QStringLiteral("door"),
        QStringLiteral("relay"),       QStringLiteral("led"),     QStringLiteral("reboot"),
        QStringLiteral("credentials"), QStringLiteral("known"),   QStringLiteral("doctor"),
        QStringLiteral("config"),      QStringLiteral("history"), QStringLiteral("check")};
    if (!commands.contains(command))
        return {};
    QString text = QStringLiteral("Usage: roostwick-cli %1\n").arg(synopsis(command));
    // Only check has a longer description of its own; the others get their usage line and a
    // pointer to the general help.
    if (command != QLatin1String("check"))
        return text + QStringLiteral("\nroostwick-cli --help says what it does.\n");
    return text +
           QStringLiteral(
               "\n"
               "Judges every door on the farm now, as the window's and the bridge's night\n"
               "watch does: listens to discovery for a few rounds, signs in to each controller\n"
               "whose credentials are stored (where its identity is confirmed, as status does),\n"
               "reads its door, door times and up time, and takes the door history of the last\n"
               "two days into account (read only): when the door last closed, the commands\n"
               "other programs sent. Only controllers somebody vouched for (stored\n"
               "credentials, a pin, bridge/controllers) are judged; the others are counted.\n"
               "A controller without stored credentials is judged on what discovery shows.\n"
               "\n"
               "Prints a line per controller that needs a look (open late, not opened, a\n"
               "command not carried out, stuck, restarted, schedule off, silent), then the\n"
               "farm's sentence (\"1 door needs a look\", \"All 3 doors closed by 21:14\").\n"
               "With --json, one JSON object per line: {\"type\":\"controller\",...} for each\n"
               "that needs a look, then {\"type\":\"farm\",...}.\n"
               "\n"
               "When another Roostwick program holds the listen port (the bridge on this\n"
               "machine), check reads that program's own judgement from its watch state file\n"
               "instead and says which program judged and how long ago.\n"
               "\n"
               "Exit codes: 0 no door needs a look; 9 a door needs a look; 1 the listen port\n"
               "is held and its program's judgement is missing or more than 5 minutes old\n"
               "(or another network problem); 3 settings; 7 the stored passwords cannot be\n"
               "opened.\n"
               "\n"
               "From cron, mailing what it finds at 21:30:\n"
               "  30 21 * * * roostwick-cli check || true\n");
}

// Builds the text for the general help. Defaults such as 15, 120 and 3 seconds are typed into it
// and not taken from the constants that checkOptions uses, so they have to be changed together
// with those. The same holds for the commands and options, which parseArguments and readCommand
// compare one by one.
QString helpText()
{
    QString text = QStringLiteral(
        "Usage: roostwick-cli [OPTIONS] COMMAND\n"
        "\n"
        "Talks to coop-door controllers the way the Roostwick window does, for scripts\n"
        "and automations.\n"
        "\n"
        "Commands:\n"
        "  discover                      list the controllers that answer: name, address,\n"
        "                                MAC, door\n"
        "  status CONTROLLER             sign in and show door, relays, LED, firmware,\n"
        "                                door times and up time\n"
        "  door open|close CONTROLLER    open or close the door\n"
        "  relay 1|2 on|off CONTROLLER   switch a relay\n"
        "  led on|off CONTROLLER         switch the LED\n"
        "  door|relay|led ... CONTROLLER CONTROLLER ... | --all | --group NAME\n"
        "                                the same to many controllers at once, each\n"
        "                                confirmed: a line per result as it comes, then\n"
        "                                a summary (\"36 closed; 1 not answering: ...\");\n"
        "                                --all: every controller with stored credentials\n"
        "                                (one not heard is said), never the access point;\n"
        "                                --group:\n"
        "                                the MACs of [groups] NAME in the settings; exit\n"
        "                                0 all confirmed, 6 any not, 4 a named one not\n"
        "                                found\n"
        "  reboot CONTROLLER             restart the controller\n"
        "  credentials set CONTROLLER --user NAME\n"
        "                                store the user name and password for signing\n"
        "                                in; the password is read from the terminal\n"
        "                                (not shown) or from standard input's first line\n"
        "  known list                    the controllers whose credentials went out, with\n"
        "                                the address they went to\n"
        "  known accept MAC ADDRESS      send MAC's credentials to ADDRESS from now on\n"
        "  known forget MAC              forget where MAC's credentials went; the next\n"
        "                                sign-in takes the address it answers from\n"
        "  doctor                        check what stands between this machine and the\n"
        "                                controllers: networks, discovery addresses, the\n"
        "                                listen port, the firewall, what answers in 3 s;\n"
        "                                exit 1 when it finds a problem\n"
        "  config show                   every setting with its value in the settings\n"
        "                                file, or its default; secrets only as set or\n"
        "                                not set\n"
        "  config set KEY VALUE          check VALUE and write it into the settings\n"
        "                                file; the rest of the file stays as it is\n"
        "  config set KEY                for a secret (link/sharedKey,\n"
        "                                credentials/factoryPassword, mqtt/password): the\n"
        "                                value is read from the terminal (not shown) or\n"
        "                                from standard input's first line, never from the\n"
        "                                command line; mqtt/password is stored sealed\n"
        "                                with the key of the stored passwords\n"
        "  history CONTROLLER [--since 7d|24h|YYYY-MM-DD] [--kind KIND,...]\n"
        "                                what the history recorded of CONTROLLER, oldest\n"
        "                                first (default: the last 7 days), then each day:\n"
        "                                opened, closed, closed late, never closed; no\n"
        "                                network; --json, or --csv for the events\n"
        "  check                         judge every door on the farm now: a line per\n"
        "                                controller that needs a look, then the farm's\n"
        "                                sentence; exit 9 when a door needs a look\n"
        "                                (roostwick-cli help check says more)\n"
        "  help COMMAND                  more on one command\n"
        "\n"
        "CONTROLLER is an address (192.168.5.10), a MAC (24-6F-28-0A-B1-02) or a name\n"
        "as discovered (\"Coop 1\"). A name that several controllers answer to is refused.\n"
        "history takes a MAC, an address a controller has had, or a name only one\n"
        "controller has had.\n"
        "A command is sent once; without --wait-state success means it was sent.\n"
        "Confirmed means the controller reported the state asked for in answer to a\n"
        "status request sent after the command. While the report 3 s after a send\n"
        "still shows the old state and the door is not moving, the same command goes\n"
        "again, at most 4 times within watch/travelSeconds; the result is confirmed,\n"
        "not confirmed (the door still reports open) or not answering. --wait-state\n"
        "and every command to many confirm this way; reboot is sent once.\n"
        "The door, relay, led and reboot commands are recorded in the history\n"
        "(history/keepDays=0: nothing is recorded).\n"
        "A controller's credentials go only to the address they first went to: a MAC\n"
        "that answers from two addresses, or from another one, is refused (exit 8).\n"
        "\n"
        "Options:\n"
        "  --json             print JSON instead of text\n"
        "  --config FILE      read the settings from FILE instead of\n"
        "                     $XDG_CONFIG_HOME/Roostwick/Roostwick.conf\n"
        "  --timeout SECONDS  give up after SECONDS (default 15; 120 with --wait-state\n"
        "                     and to many)\n"
        "  --wait SECONDS     discover: listen for SECONDS (default 3)\n"
        "  --wait-state       door, relay, led: wait until the controller reports the\n"
        "                     requested state (door: open or closed, not moving),\n"
        "                     sending again as confirming does\n"
        "  --all              door, relay, led: to every answering controller with\n"
        "                     stored credentials\n"
        "  --group NAME       door, relay, led: to the controllers of [groups] NAME\n"
        "  --user NAME        credentials set: the user name\n"
        "  --since WHEN       history: from WHEN on: days (7d), hours (24h) or a local\n"
        "                     date (2026-12-01) from its midnight; default 7d\n"
        "  --kind KIND,...    history: only the events of these kinds: door, appeared,\n"
        "                     left, started, stopped, command, signed-in,\n"
        "                     sign-in-failed, door-times, firmware, unrecorded,\n"
        "                     problem, problem-ended (the night watch's judgements),\n"
        "                     command-result (what came of a confirmed command)\n"
        "  --csv              history: print the events as CSV instead of text\n"
        "  --accept-new-address\n"
        "                     commands that sign in: the controller has moved to the\n"
        "                     address it answers from; taken only while its old\n"
        "                     address stays silent\n"
        "  --address A        also send discovery to A (an address or host name) in\n"
        "                     this run, as link/controllerAddresses does; may be given\n"
        "                     more than once\n"
        "  --verbose          also log what the link does on standard error\n"
        "                     (never a key, password or token)\n"
        "  --help             show this help and exit\n"
        "  --version          show the version and exit\n"
        "\n"
        "Exit codes:\n");
    // The list of exit codes is generated from exitCodeMeanings(), so it follows that table,
    // whereas the codes mentioned in the descriptions above are plain text.
    for (const ExitCodeMeaning &meaning : exitCodeMeanings())
        text += QStringLiteral("  %1  %2\n").arg(int(meaning.code)).arg(meaning.meaning);
    return text;
}
