#pragma once

#include <QLoggingCategory>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

// What the link does, for QT_LOGGING_RULES: "roostwick.link". Warnings by
// default; dropped datagrams at debug level. Never a key, password or token.
Q_DECLARE_LOGGING_CATEGORY(lcLink)

// Lets a message through at most `perWindow` times per window of time, so
// that a flood of datagrams cannot fill a disk with log lines; tells how many
// were held back when the next window lets one through.
class LogRateLimit
{
public:
    // Milliseconds from any start; unset: the monotonic clock.
    using Clock = std::function<qint64()>;

    explicit LogRateLimit(int perWindow = 20,
                          std::chrono::milliseconds window = std::chrono::seconds(10),
                          Clock clock = {})
        : m_perWindow(perWindow), m_window(window), m_clock(std::move(clock))
    {}

    // Whether to log now; `heldBack` is set to the number suppressed since
    // the last message that went through.
    bool allow(std::uint64_t *heldBack);

    // What was held back, once the window it was held back in has ended
    // (and then not again); 0 otherwise. For a summary line when the flood
    // stopped and no later message would tell.
    std::uint64_t takeHeldBack();

private:
    qint64 nowMs() const;
    // Starts a new window when the current one has ended.
    void roll();

    int m_perWindow;
    std::chrono::milliseconds m_window;
    Clock m_clock;
    std::optional<qint64> m_windowStartMs;
    int m_inWindow = 0;
    std::uint64_t m_heldBack = 0;
};
