/*
 * Carries Unix signals out of handler context into the event loop through one socket pair shared
 * by the whole process. The constructor opens the pair, installs the handler and only then watches
 * the reading end. Each signal travels as one byte, which readPending() emits again as received().
 */
#include "core/system/unix_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// [0] is written by the handler, [1] read by the event loop.
int signalPipe[2] = {-1, -1};

extern "C" void forwardSignal(int signalNumber)
{
    // write() may change errno under the code that the signal interrupted.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Nothing can be done about a full pipe inside a handler; the signal
    // then waits for the next one.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

UnixSignalWatcher::UnixSignalWatcher(const QList<int> &signalNumbers, QObject *parent)
    : QObject(parent), m_signalNumbers(signalNumbers)
{
    // An open pair belongs to another watcher: this one stays inactive, and without m_ownsPipe its
    // destructor leaves that pair alone.
    if (signalPipe[0] >= 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    m_ownsPipe = true;
    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : std::as_const(m_signalNumbers)) {
        if (::sigaction(number, &action, nullptr) != 0)
            return;
    }
    m_notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignalWatcher::readPending);
}

UnixSignalWatcher::~UnixSignalWatcher()
{
    if (!m_ownsPipe)
        return;
    // Handlers go before the pair closes, or a late signal would write to a closed or reused
    // descriptor. The default action comes back, not an earlier handler.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : std::as_const(m_signalNumbers))
        ::sigaction(number, &action, nullptr);
    delete m_notifier;
    for (int &fd : signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void UnixSignalWatcher::readPending()
{
    unsigned char bytes[16];
    ssize_t count;
    // The socket does not block, so read() returns -1 once it is drained and the loop ends.
    while ((count = ::read(signalPipe[1], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            emit received(bytes[i]);
    }
}
