/*
 * Runs one controller command from sign-in to its outcome. start() opens the link and signs in;
 * the session then calls back signedIn(), which sends the command, reported() for news of the
 * controller, and timedOut() when the deadline passes. Without --wait-state the run ends right
 * after the send; with it, a CommandConfirmation judges the reports and decides when to send again
 * or give up. The classes at the end supply only the command, its words and the status field that
 * answers it.
 */
#include "cli/sent_command.h"

#include "cli/state_text.h"

namespace {

QString onOffWord(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// Keeps "not reported" apart from "off": an empty optional stays empty, false becomes the text for
// off.
std::optional<QString> onOffReported(const std::optional<bool> &on)
{
    return on ? std::optional(onOffText(*on)) : std::nullopt;
}

} // namespace

// The session gets *this before the derived class is built. Its constructor only stores the
// reference; the virtual calls begin with start().
SentCommand::SentCommand(Invocation invocation, AppSettings settings, Session::Options options,
                         Done done, QObject *parent)
    : Command(parent),
      m_session(std::move(invocation), std::move(settings), options, *this, std::move(done))
{}

void SentCommand::start()
{
    // What the run sees goes into the door history, the command among it.
    if (m_session.openLink(true))
        m_session.signIn();
}

void SentCommand::signedIn()
{
    // Another controller with the same name may have answered during the sign-in. In that case the
    // session has failed the run and nothing is sent.
    if (!m_session.nameStillNamesOne())
        return;
    m_session.send(command());
    if (m_session.isFinished())
        return; // the send failed and was reported
    if (!invocation().waitState) {
        // No state is passed on: the outcome says what was sent, not that the controller did it.
        finishWith(std::nullopt);
        return;
    }
    CommandConfirmation::Options options;
    options.recheck = m_session.options().recheck;
    options.travel = std::chrono::seconds(m_session.settings().watch.travelSeconds);
    m_confirmation = std::make_unique<CommandConfirmation>(command(), options);
    connect(m_confirmation.get(), &CommandConfirmation::sendAgain, this, [this] {
        // The confirmation hears of a further send only if the link took the command; the session
        // refuses once the run has finished.
        if (m_session.sendAgain(command()))
            m_confirmation->sent(0);
    });
    connect(m_confirmation.get(), &CommandConfirmation::finished, this,
            [this](CommandConfirmation::Result result) {
                if (result == CommandConfirmation::Result::Confirmed) {
                    // Confirmed means that the controller reported the requested state, so that
                    // text can stand as the reported one.
                    finishWith(requestedState());
                    return;
                }
                const int sends = m_confirmation->sends();
                m_session.fail(
                    ExitCode::StateTimeout,
                    QStringLiteral("%1: \"%2\" %3, sent %4 %5.")
                        .arg(shownName(m_session.identity()), command().words(),
                             m_confirmation->resultText(), QString::number(sends),
                             sends == 1 ? QStringLiteral("time") : QStringLiteral("times")));
            });
    // The link session counts the reports after the send itself.
    m_confirmation->sent(0);
    // Until now reported() had no confirmation to tell, so whatever the session has gathered since
    // the send is handed over here.
    reported();
}

void SentCommand::reported()
{
    // Without --wait-state there is no confirmation. With it, only the status gathered since the
    // command counts, as an older report could show the wanted state by chance.
    if (m_confirmation)
        m_confirmation->reported(m_session.sinceCommand());
}

// Reached only while waiting for the state: without --wait-state, signedIn() has finished the run
// and stopped the deadline.
void SentCommand::timedOut()
{
    m_session.fail(ExitCode::StateTimeout,
                   stateTimeoutText(m_session.identity(), report(std::nullopt), requestedState(),
                                    m_session.timeoutText(), lastReported(m_session.status())));
}

CommandReport SentCommand::report(std::optional<QString> state) const
{
    return {name(), requested(), std::move(state)};
}

// An empty `state` means that none was confirmed.
void SentCommand::finishWith(std::optional<QString> state)
{
    const CommandReport done = report(std::move(state));
    m_session.finish(Outcome::success(invocation().json ? commandJson(m_session.identity(), done)
                                                        : commandText(m_session.identity(), done)));
}

DoorCommand::DoorCommand(Invocation invocation, AppSettings settings, Session::Options options,
                         Done done, QObject *parent)
    : SentCommand(std::move(invocation), std::move(settings), options, std::move(done), parent)
{}

// Built afresh from the invocation at each call, so a repeated send carries the same command as
// the first.
ControllerCommand DoorCommand::command() const
{
    return ControllerCommand::door(invocation().on);
}

QString DoorCommand::name() const
{
    return QStringLiteral("door");
}

// The word for the request, "close", differs from the state it leads to, which requestedState()
// takes from doorStateText().
QString DoorCommand::requested() const
{
    return invocation().on ? QStringLiteral("open") : QStringLiteral("close");
}

QString DoorCommand::requestedState() const
{
    // Dereferenced unchecked, so doorStateText() must have a text for both DoorOpen and
    // DoorClosed.
    return *doorStateText(invocation().on ? DoorOpen : DoorClosed);
}

std::optional<QString> DoorCommand::lastReported(const ControllerStatus &status) const
{
    // Empty if no door state was reported, or if doorStateText() has no text for the reported
    // value.
    return status.door ? doorStateText(*status.door) : std::nullopt;
}

RelayCommand::RelayCommand(Invocation invocation, AppSettings settings, Session::Options options,
                           Done done, QObject *parent)
    : SentCommand(std::move(invocation), std::move(settings), options, std::move(done), parent)
{}

ControllerCommand RelayCommand::command() const
{
    return ControllerCommand::relay(invocation().relay, invocation().on);
}

QString RelayCommand::name() const
{
    return QStringLiteral("relay %1").arg(invocation().relay);
}

QString RelayCommand::requested() const
{
    return onOffWord(invocation().on);
}

QString RelayCommand::requestedState() const
{
    return onOffText(invocation().on);
}

std::optional<QString> RelayCommand::lastReported(const ControllerStatus &status) const
{
    // Any number other than 1 reads relay2, so the invocation must hold 1 or 2 by now.
    return onOffReported(invocation().relay == 1 ? status.relay1 : status.relay2);
}

LedCommand::LedCommand(Invocation invocation, AppSettings settings, Session::Options options,
                       Done done, QObject *parent)
    : SentCommand(std::move(invocation), std::move(settings), options, std::move(done), parent)
{}

ControllerCommand LedCommand::command() const
{
    return ControllerCommand::led(invocation().on);
}

QString LedCommand::name() const
{
    return QStringLiteral("led");
}

QString LedCommand::requested() const
{
    return onOffWord(invocation().on);
}

QString LedCommand::requestedState() const
{
    return onOffText(invocation().on);
}

std::optional<QString> LedCommand::lastReported(const ControllerStatus &status) const
{
    return onOffReported(status.led);
}

// Leaves requested(), requestedState() and lastReported() at the base's empty answers, so its
// report carries a name and nothing else.
RebootCommand::RebootCommand(Invocation invocation, AppSettings settings, Session::Options options,
                             Done done, QObject *parent)
    : SentCommand(std::move(invocation), std::move(settings), options, std::move(done), parent)
{}

ControllerCommand RebootCommand::command() const
{
    return ControllerCommand::restart();
}

QString RebootCommand::name() const
{
    return QStringLiteral("reboot");
}
