#pragma once

#include <QLoggingCategory>

#include <chrono>
#include <cstdint>

// What the link does, for QT_LOGGING_RULES: "roostwick.link". Warnings by
// default; dropped datagrams at debug level. Never a key, password or token.
Q_DECLARE_LOGGING_CATEGORY(lcLink)

// Lets a message through at most `perWindow` times per window of time, so
// that a flood of datagrams cannot fill a disk with log lines; tells how many
// were held back when the next window lets one through.
class LogRateLimit
{
public:
    explicit LogRateLimit(int perWindow = 20,
                          std::chrono::milliseconds window = std::chrono::seconds(10))
        : m_perWindow(perWindow), m_window(window)
    {}

    // Whether to log now; `heldBack` is set to the number suppressed since
    // the last message that went through.
    bool allow(std::uint64_t *heldBack);

private:
    int m_perWindow;
    std::chrono::milliseconds m_window;
    std::chrono::steady_clock::time_point m_windowStart{};
    int m_inWindow = 0;
    std::uint64_t m_heldBack = 0;
};
