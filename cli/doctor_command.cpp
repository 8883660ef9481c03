#include "cli/doctor_command.h"

#include "cli/state_text.h"
#include "link/coop_info.h"
#include "link/fixed_text.h"
#include "link/update_task.h"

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

} // namespace

DoctorCommand::DoctorCommand(Invocation invocation, AppSettings settings,
                             std::chrono::milliseconds listening, Done done, QObject *parent)
    : Command(parent), m_invocation(std::move(invocation)), m_settings(std::move(settings)),
      m_done(std::move(done)), m_listeningTime(listening)
{
    // Bounded as in the window: a flood of invented senders lists no more.
    m_registry.setCapacity(m_settings.link.maxControllers);
    m_listening.setSingleShot(true);
    connect(&m_listening, &QTimer::timeout, this, &DoctorCommand::finish);
}

DoctorCommand::~DoctorCommand()
{
    // Stops the worker before the registry it ages.
    m_link.reset();
}

void DoctorCommand::start()
{
    const LinkConfig &link = m_settings.link;
    gatherSettingsAndNetworks(m_inputs, m_settings);
    m_inputs.listenPort = probeListenPort(link.listenAddress, link.listenPort);
    // Before anything listens: the probe runs nft for up to a few seconds,
    // which would hold up the replies' reading.
    m_inputs.firewall = probeFirewall({link.listenPort, link.controllerPort});

    m_link = std::make_unique<LinkSession>(link, static_cast<LinkSession::Receiver &>(*this));
    if (!m_link->sender().Active()) {
        m_finished = true;
        m_done(Outcome::failure(ExitCode::Failed, noSocketText(m_link->sender().openError())));
        return;
    }
    m_link->nameInRuntimeFile(QStringLiteral("roostwick-cli"));
    if (m_inputs.listenPort.holder == ListenPortState::Holder::Free && m_link->listen()) {
        m_inputs.listened = true;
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
        QMetaObject::invokeMethod(this, &DoctorCommand::finish, Qt::QueuedConnection);
}

void DoctorCommand::discoveryReported(const Reply &reply, QByteArrayView sender)
{
    if (m_finished)
        return;
    QByteArray name = reply.text;
    m_registry.add(name, sender, static_cast<std::int8_t>(reply.value), reply.mac);
}

void DoctorCommand::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_link->stopWorker();
    if (m_inputs.listened)
        m_inputs.secondsListened =
            int(std::chrono::ceil<std::chrono::seconds>(m_listeningTime).count());
    gatherLinkFigures(m_inputs, *m_link);

    QList<DiscoveredController> controllers;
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
    if (problems > 0) {
        outcome.code = ExitCode::Failed;
        outcome.error = problemsFoundText(problems);
    }
    m_done(outcome);
}
