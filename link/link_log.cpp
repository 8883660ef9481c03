/*
 * Defines the link's logging category and a limiter that counts messages in fixed windows, each
 * opened by the first call after the previous one has run out.
 */
#include "link/link_log.h"

Q_LOGGING_CATEGORY(lcLink, "roostwick.link", QtWarningMsg)

bool LogRateLimit::allow(std::uint64_t *heldBack)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - m_windowStart >= m_window) {
        m_windowStart = now;
        m_inWindow = 0;
    }
    if (m_inWindow >= m_perWindow) {
        ++m_heldBack;
        return false;
    }
    ++m_inWindow;
    *heldBack = m_heldBack;
    m_heldBack = 0;
    return true;
}
