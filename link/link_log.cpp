#include "link/link_log.h"

#include <utility>

Q_LOGGING_CATEGORY(lcLink, "roostwick.link", QtWarningMsg)

qint64 LogRateLimit::nowMs() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void LogRateLimit::roll()
{
    const qint64 now = nowMs();
    if (!m_windowStartMs || now - *m_windowStartMs >= m_window.count()) {
        m_windowStartMs = now;
        m_inWindow = 0;
    }
}

bool LogRateLimit::allow(std::uint64_t *heldBack)
{
    roll();
    if (m_inWindow >= m_perWindow) {
        ++m_heldBack;
        return false;
    }
    ++m_inWindow;
    *heldBack = m_heldBack;
    m_heldBack = 0;
    return true;
}

std::uint64_t LogRateLimit::takeHeldBack()
{
    if (m_heldBack == 0)
        return 0;
    roll();
    // Still inside the window that held them back: the flood may go on.
    if (m_inWindow > 0)
        return 0;
    return std::exchange(m_heldBack, 0);
}
