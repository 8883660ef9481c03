#include "cli/many_command.h"

#include "cli/client_poller.h"
#include "cli/controller_pick.h"
#include "cli/output.h"
#include "core/history/history_recorder.h"
#include "core/history/history_store.h"
#include "core/history/history_writer.h"
#include "core/session/poller_release.h"
#include "core/system/data_folder.h"
#include "core/texts/control_texts.h"
#include "core/trust/credential_gate.h"
#include "core/trust/credentials_file.h"
#include "core/trust/credentials_key_store.h"
#include "core/trust/identity_doubt.h"
#include "core/trust/known_controllers.h"
#include "core/trust/problem_texts.h"
#include "link/fixed_text.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString Program = QStringLiteral("roostwick-cli");

QString outcomeName(CommandBatch::Outcome outcome)
{
    switch (outcome) {
    case CommandBatch::Outcome::Pending:
        return QStringLiteral("waiting");
    case CommandBatch::Outcome::Confirmed:
        return QStringLiteral("confirmed");
    case CommandBatch::Outcome::NotConfirmed:
        return QStringLiteral("not-confirmed");
    case CommandBatch::Outcome::NotAnswering:
        return QStringLiteral("not-answering");
    case CommandBatch::Outcome::NotSent:
        return QStringLiteral("not-sent");
    case CommandBatch::Outcome::Cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

} // namespace

ManyCommand::ManyCommand(Invocation invocation, AppSettings settings, Options options, Done done,
                         QObject *parent)
    : Command(parent), m_invocation(std::move(invocation)), m_settings(std::move(settings)),
      m_options(std::move(options)), m_done(std::move(done)), m_dataFolder(dataFolderLocation())
{
    // Bounded as in the window: a flood of invented senders lists no more.
    m_registry.setCapacity(m_settings.link.maxControllers);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &ManyCommand::deadlinePassed);
}

ManyCommand::~ManyCommand()
{
    // Stops the worker before the registry and the poller it reaches.
    m_link.reset();
}

ControllerCommand ManyCommand::command() const
{
    switch (m_invocation.command) {
    case CliCommand::Relay:
        return ControllerCommand::relay(m_invocation.relay, m_invocation.on);
    case CliCommand::Led:
        return ControllerCommand::led(m_invocation.on);
    default:
        return ControllerCommand::door(m_invocation.on);
    }
}

void ManyCommand::start()
{
    if (!m_invocation.group.isEmpty() &&
        std::none_of(m_settings.groups.cbegin(), m_settings.groups.cend(),
                     [&](const FarmGroup &group) { return group.name == m_invocation.group; })) {
        m_finished = true;
        m_done(Outcome::failure(ExitCode::NotFound,
                                QStringLiteral("No group \"%1\" in the settings: "
                                               "\"roostwick-cli config show\" lists [groups].")
                                    .arg(printable(m_invocation.group))));
        return;
    }
    m_link =
        std::make_unique<LinkSession>(m_settings.link, static_cast<LinkSession::Receiver &>(*this));
    m_link->nameInRuntimeFile(Program);
    if (const LinkOpening opening = m_link->open(); !opening) {
        m_finished = true;
        m_done(Outcome::failure(ExitCode::Failed, linkOpeningText(opening)));
        return;
    }
    m_known = std::make_unique<KnownControllers>(m_dataFolder);
    // Without the file the gate refuses every controller, and says why.
    m_known->reload();
    m_vouched.refresh(m_dataFolder, m_known.get(), m_settings.bridge.controllers);
    m_keys = new CredentialsKeyStore(
        CredentialsKeyStore::Options::fromSettings(m_settings, m_dataFolder), this);
    startHistory();
    m_registry.setObserver(&m_link->listObserver());

    // A report follows each send a courtesy later, so that a lost one is
    // made up for before the next look.
    m_poller = std::make_unique<ControllerPoller>(
        clientPollerOptions(m_options.courtesy, m_settings.link.controllerPort),
        [this](const QByteArray &mac, const QByteArray &address) {
            return credentialsFor(mac, address);
        });
    m_link->history().follow(*m_poller);
    m_link->startWorker([this] { agingStep(); });
    m_deadline.start(m_invocation.timeout);
}

void ManyCommand::startHistory()
{
    if (m_settings.history.keepDays <= 0)
        return;
    if (!QFileInfo::exists(m_dataFolder) && !makePrivateFolder(m_dataFolder).isEmpty())
        return;
    HistoryWriter::Options options;
    options.path = historyDatabasePath(m_dataFolder);
    options.program = Program;
    options.watching = false;
    options.keepDays = m_settings.history.keepDays;
    options.maxMegabytes = m_settings.history.maxMegabytes;
    m_historyWriter = std::make_unique<HistoryWriter>(options);
    m_historyWriter->start();
    m_historyRecorder = std::make_unique<HistoryRecorder>(m_historyWriter.get(), Program);
    m_link->history().followVouched(&m_vouched);
    m_link->history().setRecorder(m_historyRecorder.get());
}

void ManyCommand::discoveryReported(const Reply &reply, QByteArrayView sender)
{
    if (m_finished)
        return;
    QByteArray name = reply.text;
    m_registry.add(name, sender, static_cast<std::int8_t>(reply.value), reply.mac);
}

std::optional<DropReason> ManyCommand::unfocusedReply(const Reply &reply, QByteArrayView sender)
{
    return pollerTakes(m_poller.get(), reply, sender);
}

void ManyCommand::agingStep()
{
    if (m_finished)
        return;
    m_registry.age();
    m_link->history().tick();
    ++m_cycles;
    if (m_begun)
        return;
    const bool ready = m_invocation.all
                           ? m_cycles >= m_options.rounds &&
                                 (allCredentialedListed() || m_cycles >= m_options.findRounds)
                           : m_cycles >= m_options.findRounds || allAskedFound();
    if (ready)
        QMetaObject::invokeMethod(this, &ManyCommand::begin, Qt::QueuedConnection);
}

QStringList ManyCommand::asked() const
{
    QStringList asked = m_invocation.controllers;
    if (asked.isEmpty() && !m_invocation.controller.isEmpty())
        asked.append(m_invocation.controller);
    for (const FarmGroup &group : m_settings.groups)
        if (group.name == m_invocation.group)
            for (const QByteArray &mac : group.macs)
                asked.append(QString::fromLatin1(mac));
    return asked;
}

bool ManyCommand::allAskedFound() const
{
    const QStringList names = asked();
    return std::all_of(names.cbegin(), names.cend(), [this](const QString &name) {
        return matchingControllers(m_registry, controllerPick(name)).size() == 1;
    });
}

bool ManyCommand::allCredentialedListed() const
{
    QSet<QByteArray> listed;
    for (qsizetype i = 0; i < m_registry.count(); ++i)
        listed.insert(VouchedControllers::normalized(fieldView(m_registry.at(i)->szMacAddress)));
    const QSet<QByteArray> &stored = m_vouched.withCredentials();
    return std::all_of(stored.cbegin(), stored.cend(), [&listed](const QByteArray &mac) {
        return isAccessPointMac(mac) || listed.contains(mac);
    });
}

ControllerPoller::Release ManyCommand::credentialsFor(const QByteArray &mac,
                                                      const QByteArray &address)
{
    PollerRelease released = releaseForPoller(
        CredentialGate(m_dataFolder, m_settings.link.accessPointAddress, *m_known, m_keys),
        m_registry, mac, address, m_keys->state() == CredentialsKeyStore::State::Pending);
    return std::move(released.release);
}

void ManyCommand::begin()
{
    if (m_finished || m_begun)
        return;
    m_begun = true;
    // Who is asked for, as MACs in the list's spelling, each once.
    QList<const SCoopInfo *> found;
    const auto take = [&found](const SCoopInfo *coop) {
        if (!found.contains(coop))
            found.append(coop);
    };
    if (m_invocation.all) {
        // Every listed one with stored credentials, even one whose last
        // replies were lost: the batch finds out whether it answers.
        QSet<QByteArray> taken;
        for (qsizetype i = 0; i < m_registry.count(); ++i) {
            const SCoopInfo *coop = m_registry.at(i);
            const QByteArrayView mac = fieldView(coop->szMacAddress);
            if (m_registry.isAccessPoint(*coop) || isAccessPointMac(mac) ||
                !m_vouched.contains(mac.toByteArray()) ||
                !QFileInfo::exists(
                    CredentialsFilePath(m_dataFolder, QString::fromLatin1(mac.toByteArray()))))
                continue;
            take(coop);
            taken.insert(VouchedControllers::normalized(mac));
        }
        // One with stored credentials that was not heard at all would
        // otherwise be left out without a word: its door is one to look at.
        QList<QByteArray> unheard;
        for (const QByteArray &mac : m_vouched.withCredentials())
            if (!isAccessPointMac(mac) && !taken.contains(mac))
                unheard.append(mac);
        std::sort(unheard.begin(), unheard.end());
        for (const QByteArray &mac : std::as_const(unheard)) {
            m_notHeard.append(QString::fromLatin1(mac));
            line(QStringLiteral("%1: not answering: not heard in %2 discovery rounds; nothing sent")
                     .arg(QString::fromLatin1(mac))
                     .arg(m_cycles));
        }
    } else {
        for (const QString &name : asked()) {
            const QList<const SCoopInfo *> matching =
                matchingControllers(m_registry, controllerPick(name));
            if (matching.size() == 1 && !m_registry.isAccessPoint(*matching.first()))
                take(matching.first());
            else
                m_notFound.append(printable(name));
        }
    }
    for (const QString &name : std::as_const(m_notFound))
        line(matchingControllers(m_registry, controllerPick(name)).size() > 1
                 ? QStringLiteral("%1: more than one controller answers to it; nothing sent")
                       .arg(name)
                 : QStringLiteral("%1: not found").arg(name));

    QList<CommandBatch::Target> targets;
    for (const SCoopInfo *coop : std::as_const(found)) {
        const QByteArray mac = fieldView(coop->szMacAddress).toByteArray();
        const QString name = printable(fieldView(coop->szName));
        // The MAC text is the list's (six bytes written out), never a path
        // from the network.
        if (!QFileInfo::exists(CredentialsFilePath(m_dataFolder, QString::fromLatin1(mac)))) {
            m_notSent.append(name);
            line(QStringLiteral("%1: not sent: no credentials are stored (roostwick-cli "
                                "credentials set %2)")
                     .arg(name, QString::fromLatin1(mac)));
            continue;
        }
        m_poller->watch(mac, fieldView(coop->szAddress).toByteArray(), name);
        targets.append({mac, name});
    }
    CommandBatch::Options options;
    options.confirmation.recheck = m_options.recheck;
    options.confirmation.travel = std::chrono::seconds(m_settings.watch.travelSeconds);
    m_batch = std::make_unique<CommandBatch>(*m_poller, command(), targets, options);
    m_link->history().follow(*m_batch, *m_poller);
    connect(m_batch.get(), &CommandBatch::progress, this,
            [this](qsizetype done, qsizetype total, const CommandBatch::Entry &entry) {
                line(QStringLiteral("[%1/%2] %3: %4")
                         .arg(done)
                         .arg(total)
                         .arg(entry.target.name, entry.text));
            });
    connect(m_batch.get(), &CommandBatch::finished, this, &ManyCommand::finish);
    m_batch->start();
}

void ManyCommand::line(const QString &text)
{
    if (m_invocation.json)
        return;
    if (m_options.progress)
        m_options.progress(text);
    else
        m_lines.append(text);
}

void ManyCommand::deadlinePassed()
{
    // What has not been sent is not sent now; what has, has had its time.
    // Still listening: what was found is taken, to be cancelled at once.
    if (!m_begun)
        begin();
    if (m_batch)
        m_batch->cancel();
    if (!m_finished)
        finish();
}

void ManyCommand::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_deadline.stop();
    m_link->stopWorker();
    if (m_historyWriter && !m_historyWriter->flush(int(m_options.historyFlush.count())))
        m_warnings.append(historyNotRecordedWarning(
            historyTooSlowText(historyDatabasePath(m_dataFolder), m_options.historyFlush)));

    const bool confirmed =
        m_batch && m_batch->allConfirmed() && m_notSent.isEmpty() && m_notHeard.isEmpty();
    Outcome outcome;
    outcome.code = !m_notFound.isEmpty() ? ExitCode::NotFound
                   : confirmed           ? ExitCode::Success
                                         : ExitCode::StateTimeout;
    QString summary = m_batch ? m_batch->summary() : QString();
    if (!m_notSent.isEmpty())
        summary += QStringLiteral("%1%2 not sent: %3")
                       .arg(summary.isEmpty() ? QString() : QStringLiteral("; "))
                       .arg(m_notSent.size())
                       .arg(m_notSent.join(u", "));
    if (!m_notHeard.isEmpty())
        summary += QStringLiteral("%1%2 not heard: %3")
                       .arg(summary.isEmpty() ? QString() : QStringLiteral("; "))
                       .arg(m_notHeard.size())
                       .arg(m_notHeard.join(u", "));
    if (!m_notFound.isEmpty())
        summary += QStringLiteral("%1%2 not found: %3")
                       .arg(summary.isEmpty() ? QString() : QStringLiteral("; "))
                       .arg(m_notFound.size())
                       .arg(m_notFound.join(u", "));
    if (summary.isEmpty())
        summary = QStringLiteral("No controller to send to: none answered with stored "
                                 "credentials");
    if (m_invocation.json) {
        QJsonArray results;
        if (m_batch) {
            for (const CommandBatch::Entry &entry : m_batch->entries())
                results.append(
                    QJsonObject{{QStringLiteral("name"), entry.target.name},
                                {QStringLiteral("mac"), QString::fromLatin1(entry.target.mac)},
                                {QStringLiteral("result"), outcomeName(entry.outcome)},
                                {QStringLiteral("text"), entry.text},
                                {QStringLiteral("sends"), entry.sends}});
        }
        QJsonObject root{{QStringLiteral("command"), command().words()},
                         {QStringLiteral("results"), results},
                         {QStringLiteral("notSent"), QJsonArray::fromStringList(m_notSent)},
                         {QStringLiteral("notFound"), QJsonArray::fromStringList(m_notFound)},
                         {QStringLiteral("notHeard"), QJsonArray::fromStringList(m_notHeard)},
                         {QStringLiteral("summary"), summary}};
        outcome.output = QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Indented));
    } else {
        m_lines.append(summary);
        outcome.output = m_lines.join(u'\n') + u'\n';
    }
    outcome.warnings = m_warnings;
    m_done(outcome);
}
