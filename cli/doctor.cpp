/*
 * Diagnoses why no controller shows up. start() collects settings, networks, listen port and
 * firewall readings in m_inputs, then, if the port is free, lets the link listen for a set time
 * while discoveryReported() fills m_registry. finish() stops the worker, has the readings judged
 * and hands the report to m_done. m_finished is shared by these paths so that m_done gets one
 * outcome per run, whether the run fails early or ends by the timer. The text and JSON writers
 * work from the same two lists.
 */
#include "cli/doctor.h"

#include "cli/state_text.h"
#include "link/coop_info.h"
#include "link/fixed_text.h"
#include "link/update_task.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

// Whether a controller address of the settings is a name the resolver has
// to look up: only then is waiting worth it while nothing listens.
bool namesToResolve(const QStringList &entries)
{
    return std::any_of(entries.cbegin(), entries.cend(),
                       [](const QString &entry) { return !parseDottedIPv4(entry); });
}

qsizetype problemCount(const QList<NetworkFinding> &findings)
{
    // Other levels appear in the report but do not count, so a run with nothing worse than those
    // still exits with success.
    return std::count_if(findings.cbegin(), findings.cend(), [](const NetworkFinding &finding) {
        return finding.level == NetworkFinding::Level::Problem;
    });
}

} // namespace

// The body has to read m_settings: the parameter settings has already been moved from.
Doctor::Doctor(Invocation invocation, AppSettings settings, Done done, QObject *parent,
               std::chrono::milliseconds listening)
    : QObject(parent), m_invocation(std::move(invocation)), m_settings(std::move(settings)),
      m_done(std::move(done)), m_listeningTime(listening)
{
    // Bounded as in the window: a flood of invented senders lists no more.
    m_registry.setCapacity(m_settings.link.maxControllers);
    // One shot per run: the timer stands for the end of listening, not for a repeated check.
    m_listening.setSingleShot(true);
    connect(&m_listening, &QTimer::timeout, this, &Doctor::finish);
}

Doctor::~Doctor()
{
    // Stops the worker before the registry it ages.
    m_link.reset();
}

// Ends in one of three ways: m_done at once when no socket opens, finish() after the listening
// time, or finish() from the event loop when there is nothing to wait for. The port is probed
// before the link binds it, so that the run does not find itself as the holder.
void Doctor::start()
{
    const LinkConfig &link = m_settings.link;
    gatherSettingsAndNetworks(m_inputs, m_settings);
    m_inputs.listenPort = probeListenPort(link.listenAddress, link.listenPort);
    // Before anything listens: the probe runs nft for up to a few seconds,
    // which would hold up the replies' reading.
    m_inputs.firewall = probeFirewall({link.listenPort, link.controllerPort});

    m_link = std::make_unique<LinkSession>(link, static_cast<LinkSession::Receiver &>(*this));
    // m_done is called here before start() returns, so the caller must be ready for its outcome by
    // then.
    if (!m_link->sender().Active()) {
        m_finished = true;
        m_done(Outcome::failure(ExitCode::Failed,
                                QStringLiteral("No network socket could be opened (%1).")
                                    .arg(m_link->sender().openError())));
        return;
    }
    m_link->nameInRuntimeFile(QStringLiteral("roostwick-cli"));
    // The order of the tests matters: listen() is not even tried on a port that another program
    // holds.
    if (m_inputs.listenPort.holder == ListenPortState::Holder::Free && m_link->listen()) {
        m_inputs.listened = true;
        // The worker reaches into m_registry from now on, so it must be stopped before the
        // registry is read or destroyed.
        m_link->startWorker([this] { m_registry.age(); });
        m_listening.start(m_listeningTime);
        return;
    }
    if (m_inputs.listenPort.holder == ListenPortState::Holder::Free) {
        // Taken between the probe and the bind: say by whom.
        m_inputs.listenPort = probeListenPort(link.listenAddress, link.listenPort);
    }
    // Nothing is heard and nothing is sent; host names still get the time
    // to resolve that a listening run gives them.
    if (namesToResolve(link.controllerAddresses))
        m_listening.start(m_listeningTime);
    else
        QMetaObject::invokeMethod(this, &Doctor::finish, Qt::QueuedConnection);
}

void Doctor::discoveryReported(const Reply &reply, QByteArrayView sender)
{
    // A reply that comes after finish() began must not change a registry that is being reported.
    if (m_finished)
        return;
    QByteArray name = reply.text;
    // Narrowed to a signed byte: a value of 200 is passed on as -56.
    m_registry.add(name, sender, static_cast<std::int8_t>(reply.value), reply.mac);
}

void Doctor::finish()
{
    if (m_finished)
        return;
    // Set before the worker stops, so that replies still on their way are dropped from here on.
    m_finished = true;
    m_link->stopWorker();
    // Rounded up to whole seconds: 3000 ms gives 3, and 2500 ms gives 3 too.
    if (m_inputs.listened)
        m_inputs.secondsListened =
            int(std::chrono::ceil<std::chrono::seconds>(m_listeningTime).count());
    gatherLinkFigures(m_inputs, *m_link);

    QList<DiscoveredController> controllers;
    // The addresses and the count below must be in m_inputs before networkFindings() judges it.
    for (qsizetype i = 0; i < m_registry.count(); ++i) {
        const SCoopInfo &coop = *m_registry.at(i);
        m_inputs.listedAddresses.append(fieldView(coop.szAddress).toByteArray());
        controllers.append({identityOf(coop), coop.cDoorState, {}});
    }
    m_inputs.controllersAnswered = int(m_registry.count());

    const QList<NetworkFinding> findings = networkFindings(m_inputs);
    const qsizetype problems = problemCount(findings);
    Outcome outcome;
    outcome.output =
        m_invocation.json ? doctorJson(findings, controllers) : doctorText(findings, controllers);
    // The report is printed either way; problems add the exit code and one line for standard
    // error.
    if (problems > 0) {
        outcome.code = ExitCode::Failed;
        outcome.error = problems == 1 ? QStringLiteral("1 problem found.")
                                      : QStringLiteral("%1 problems found.").arg(problems);
    }
    m_done(outcome);
}

QString doctorText(const QList<NetworkFinding> &findings,
                   const QList<DiscoveredController> &controllers)
{
    QString text;
    for (const NetworkFinding &finding : findings)
        text += QString::fromLatin1(findingLevelName(finding.level)) + QStringLiteral(": ") +
                finding.text + QLatin1Char('\n');
    if (!controllers.isEmpty())
        text += QLatin1Char('\n') + discoverText(controllers);
    return text;
}

QString doctorJson(const QList<NetworkFinding> &findings,
                   const QList<DiscoveredController> &controllers)
{
    QJsonArray findingArray;
    for (const NetworkFinding &finding : findings)
        findingArray.append(QJsonObject{
            {QStringLiteral("level"), QString::fromLatin1(findingLevelName(finding.level))},
            {QStringLiteral("subject"), finding.subject},
            {QStringLiteral("text"), finding.text}});
    // The keys discover --json gives each controller, as it gives them.
    const auto textOrNull = [](const QString &text) {
        // An empty text becomes null, so the key is there for each controller. A door state
        // without a text ends up here as an empty string, and so as null.
        return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
    };
    QJsonArray controllerArray;
    for (const DiscoveredController &coop : controllers)
        controllerArray.append(QJsonObject{
            {QStringLiteral("name"), textOrNull(coop.identity.name)},
            {QStringLiteral("address"), textOrNull(coop.identity.address)},
            {QStringLiteral("mac"), textOrNull(coop.identity.mac)},
            {QStringLiteral("door"),
             textOrNull(doorStateText(static_cast<std::uint8_t>(coop.door)).value_or(QString()))}});
    const QJsonObject report{{QStringLiteral("findings"), findingArray},
                             {QStringLiteral("controllers"), controllerArray},
                             {QStringLiteral("problems"), qint64(problemCount(findings))}};
    return QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Compact)) +
           QLatin1Char('\n');
}
