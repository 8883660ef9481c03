/*
 * Signs in to one controller and ends the run with its status as JSON or text, or with a timeout
 * failure.
 */
#include "cli/status_command.h"

StatusCommand::StatusCommand(Invocation invocation, AppSettings settings, Session::Options options,
                             Done done, QObject *parent)
    : Command(parent),
      m_session(std::move(invocation), std::move(settings), options, *this, std::move(done))
{}

void StatusCommand::start()
{
    m_session.signIn();
}

void StatusCommand::reported()
{
    const ControllerStatus &status = m_session.status();
    // A reply may leave parts of the status unset; the run then waits for a later one.
    if (!status.complete())
        return;
    m_session.finish(Outcome::success(m_session.invocation().json
                                          ? statusJson(m_session.identity(), status)
                                          : statusText(m_session.identity(), status)));
}

void StatusCommand::timedOut()
{
    // Sign-in has succeeded by now, so the text is built from what the status still lacks.
    m_session.fail(ExitCode::StateTimeout,
                   statusTimeoutText(m_session.identity(), m_session.timeoutText(),
                                     m_session.status().missing()));
}
