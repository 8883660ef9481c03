// The window's night watch: the poller of the controllers not in focus, the
// gate their passwords pass, and what the watch's findings become.
#include "app/desktop_notifier.h"
#include "app/tabbed_form.h"
#include "app/window_log.h"
#include "core/session/poller_release.h"
#include "core/session/recorded_commands.h"
#include "core/session/watch_state_file.h"
#include "core/settings/secret_wipe.h"
#include "core/texts/control_texts.h"
#include "core/trust/credential_gate.h"
#include "core/trust/credentials_key_store.h"
#include "core/trust/identity_doubt.h"
#include "link/fixed_text.h"

#include <QDateTime>

namespace {

// One message per controller and kind.
QString judgementSubject(const JudgementChange &change)
{
    return QString::fromLatin1(change.mac) + QLatin1Char('/') +
           judgementKindName(change.judgement.kind);
}

} // namespace

void TTabbedForm::startWatch()
{
    WatchFeed &watch = m_link->watch();
    watch.honourPins(&knownControllers(), m_settings.link.accessPointAddress);
    watch.followVouched(&m_vouched);
    watch.followList(&CoopList);
    farmWatch().setParameters(watchParameters(m_settings.watch));
    makeWatchPoller();
    farmWatch().start();
    // Commands the client or a bridge sharing the data folder sent, from
    // the history they keep with this window.
    m_recordedCommands = new RecordedCommands(QStringLiteral("roostwick"), watch, this);
    m_recordedCommands->follow(m_history->databasePath());
}

void TTabbedForm::makeWatchPoller()
{
    delete m_watchPoller;
    m_watched.clear();
    ControllerPoller::Options options = m_pacing.watchPolling;
    options.pollInterval =
        m_pacing.watchPollInterval.value_or(std::chrono::seconds(m_settings.watch.pollSeconds));
    options.controllerPort = m_settings.link.controllerPort;
    m_watchPoller = new ControllerPoller(
        options,
        [this](const QByteArray &mac, const QByteArray &address) {
            return watchRelease(mac, address);
        },
        this);
    connect(m_watchPoller, &ControllerPoller::signInRefused, this,
            [](const QByteArray &mac, const QString &why) {
                qCInfo(lcUi).noquote()
                    << "the watch does not sign in to" << QString::fromLatin1(mac) << ":" << why;
            });
    m_link->watch().follow(*m_watchPoller);
    m_link->history().follow(*m_watchPoller);
    followWatchedControllers();
}

void TTabbedForm::followWatchedControllers()
{
    if (!m_watchPoller)
        return;
    QSet<QByteArray> wanted;
    const QSet<QByteArray> &stored = m_vouched.withCredentials();
    // Once a second: a list of thousands without one stored password costs
    // no walk.
    if (m_settings.watch.enabled && !stored.isEmpty()) {
        const QByteArrayView accessPoint(m_settings.link.accessPointAddress);
        for (qsizetype i = 0; i < CoopList.count(); ++i) {
            const SCoopInfo &coop = *CoopList.at(i);
            const QByteArray mac = fieldView(coop.szMacAddress).toByteArray();
            if (mac == m_focusMac || wanted.contains(mac) || CoopList.isAccessPoint(coop) ||
                !stored.contains(VouchedControllers::normalized(mac)))
                continue;
            // Where its credentials went before; any other claimant of the
            // MAC is no controller of ours to poll.
            if (!speaksForItsMac(&knownControllers(), coop, accessPoint))
                continue;
            const QByteArray address = fieldView(coop.szAddress).toByteArray();
            wanted.insert(mac);
            if (m_watchPoller->addressOf(mac) != address)
                m_watchPoller->watch(mac, address, printable(fieldView(coop.szName)));
        }
    }
    for (const QByteArray &mac : std::as_const(m_watched))
        if (!wanted.contains(mac))
            m_watchPoller->forget(mac);
    m_watched = std::move(wanted);
}

std::optional<DropReason> TTabbedForm::unfocusedReply(const Reply &reply, QByteArrayView sender)
{
    return pollerTakes(m_watchPoller, reply, sender);
}

ControllerPoller::Release TTabbedForm::watchRelease(const QByteArray &mac,
                                                    const QByteArray &address)
{
    if (!m_settings.watch.enabled || mac == m_focusMac) {
        ControllerPoller::Release release;
        release.refusal = QStringLiteral("it is not watched from here now");
        return release;
    }
    // A doubt is on the message bar; a double click on the row settles it.
    PollerRelease released =
        releaseForPoller(credentialGate(), CoopList, mac, address,
                         m_keys->state() == CredentialsKeyStore::State::Pending);
    if (!released.notice.isEmpty())
        m_messages.post(MessageKey::FileTightened, released.notice, released.notice);
    return std::move(released.release);
}

void TTabbedForm::writeWatchState()
{
    // For `roostwick-cli check` on this machine while the window holds the
    // listen port; said once per distinct problem, tried again each minute.
    m_watchStateWritten.start();
    QString problem;
    if (::writeWatchState(QStringLiteral("roostwick"), farmWatch().verdict(), farmWatch().now(),
                          &problem)) {
        m_watchStateProblem.clear();
        return;
    }
    if (!problem.isEmpty() && problem != m_watchStateProblem)
        qCWarning(lcUi).noquote() << problem;
    m_watchStateProblem = problem;
}

void TTabbedForm::watchChanged(const QList<JudgementChange> &changes)
{
    for (const JudgementChange &change : changes) {
        if (change.started)
            m_messages.post(MessageKey::Watch, judgementSubject(change), change.judgement.sentence);
        else
            m_messages.clear(MessageKey::Watch, judgementSubject(change));
    }
    raiseAlerts(m_notices.changed(changes, farmWatch().zone()));
}
