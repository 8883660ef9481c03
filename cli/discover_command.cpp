/*
 * Listens for a fixed time and then lists the controllers in the registry, each with any doubt
 * about its identity. The session opens the link and takes the outcome, while the timer decides
 * when the listening ends.
 */
#include "cli/discover_command.h"

#include "link/fixed_text.h"

#include <QHash>

DiscoverCommand::DiscoverCommand(Invocation invocation, AppSettings settings,
                                 Session::Options options, Done done, QObject *parent)
    : Command(parent),
      m_session(std::move(invocation), std::move(settings), options, *this, std::move(done))
{
    m_listening.setSingleShot(true);
    connect(&m_listening, &QTimer::timeout, this, &DiscoverCommand::listed);
}

void DiscoverCommand::start()
{
    // The wait starts only with an open link; otherwise the timer stays off and listed() is not
    // called.
    if (m_session.openLink())
        m_listening.start(m_session.invocation().discoverWait);
}

void DiscoverCommand::listed()
{
    const CoopRegistry &registry = m_session.registry();
    KnownControllers known(m_session.dataFolder());
    // Without the file, only a MAC claimed from two addresses shows.
    if (!known.reload())
        m_session.warn(known.problem());
    // Keyed by MAC so that each registry entry can look up its doubt below. Two entries with the
    // same MAC get the same one.
    QHash<QByteArray, IdentityDoubt> doubts;
    for (IdentityDoubt &doubt :
         identityDoubts(registry, known, m_session.settings().link.accessPointAddress))
        doubts.insert(doubt.mac, std::move(doubt));
    QList<DiscoveredController> controllers;
    for (qsizetype i = 0; i < registry.count(); ++i) {
        const SCoopInfo &coop = *registry.at(i);
        // A MAC without a doubt gets a default-made IdentityDoubt from value(), so the entry is
        // listed all the same.
        controllers.append({identityOf(coop), coop.cDoorState,
                            doubts.value(fieldView(coop.szMacAddress).toByteArray())});
    }
    m_session.finish(Outcome::success(m_session.invocation().json ? discoverJson(controllers)
                                                                  : discoverText(controllers)));
}
