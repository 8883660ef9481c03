#include "bench/measured_process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

// The descriptor number the probe writes to inside the child.
constexpr int ChildPaintFd = 97;

std::string errnoText(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// The map keeps one value per key, and the additions are entered last, so they replace inherited
// variables instead of leaving two entries with the same name.
std::vector<std::string> mergedEnvironment(const std::vector<std::string> &additions)
{
    std::map<std::string, std::string> values;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const std::string &text : additions) {
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    std::vector<std::string> merged;
    for (const auto &[key, value] : values)
        merged.push_back(key + "=" + value);
    return merged;
}

// The pointers lead into the strings of `texts`, so that vector must stay alive and unchanged
// until posix_spawn() has returned. The closing null is how the called program finds the end of
// the list.
std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> list;
    for (std::string &text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

} // namespace

MeasuredProcess::~MeasuredProcess()
{
    stop();
}

bool MeasuredProcess::start(const Options &options, std::string *error)
{
    int paintPipe[2] = {-1, -1};
    if (::pipe2(paintPipe, O_CLOEXEC) != 0) {
        *error = errnoText("pipe");
        return false;
    }
    // The clock starts here, a few microseconds before the process exists;
    // a program of ours that reports its own steps learns the same moment.
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> additions = options.environment;
    additions.push_back("ROOSTWICK_BENCH_START_NS=" +
                        std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           started.time_since_epoch())
                                           .count()));
    // Appended after the caller's variables, so these values win over an LD_PRELOAD given in
    // options.environment.
    if (!options.paintProbe.empty()) {
        additions.push_back("LD_PRELOAD=" + options.paintProbe);
        additions.push_back("ROOSTWICK_BENCH_PAINT_FD=" + std::to_string(ChildPaintFd));
    }
    std::vector<std::string> environment = mergedEnvironment(additions);
    std::vector<std::string> argumentTexts{options.program};
    argumentTexts.insert(argumentTexts.end(), options.arguments.begin(), options.arguments.end());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = options.logFile.empty() ? std::string("/dev/null") : options.logFile;
    // The actions run in the order they are added: descriptor 1 must be open before it is
    // duplicated to 2. Sharing one open file in append mode keeps output and errors from
    // overwriting each other.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The pipe's ends are close-on-exec and never numbered ChildPaintFd
    // (pipe2 gives the lowest free numbers), so the duplicate is the one
    // that survives.
    posix_spawn_file_actions_adddup2(&actions, paintPipe[1], ChildPaintFd);

    std::vector<char *> argv = pointers(argumentTexts);
    std::vector<char *> envp = pointers(environment);
    m_started = started;
    pid_t pid = -1;
    const int status =
        ::posix_spawn(&pid, options.program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent's write end is closed next. If it stayed open, read() in waitForPaint() would
    // never see the end of the pipe when the child exits, and the wait would run to its timeout.
    posix_spawn_file_actions_destroy(&actions);
    ::close(paintPipe[1]);
    // posix_spawn() returns the error number itself, so the message is made from status and not
    // from errno.
    if (status != 0) {
        ::close(paintPipe[0]);
        *error = options.program + ": " + std::strerror(status);
        return false;
    }
    m_pid = pid;
    m_paintFd = paintPipe[0];
    return true;
}

std::optional<MeasuredProcess::Paint>
MeasuredProcess::waitForPaint(std::chrono::milliseconds timeout, std::string *error)
{
    if (m_paintFd < 0) {
        *error = "no paint probe";
        return std::nullopt;
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The report may arrive in pieces, so reading goes on until a newline is there. The time left
    // is worked out anew on each pass, so that partial reads and interrupted calls don't stretch
    // the timeout.
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            *error = "no paint within " + std::to_string(timeout.count()) + " ms";
            return std::nullopt;
        }
        pollfd wait{m_paintFd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[256];
        const ssize_t got = ::read(m_paintFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero bytes mean that the last write end is closed, so no report can follow.
        if (got <= 0) {
            *error = "the process ended or closed the probe's pipe before painting";
            return std::nullopt;
        }
        line.append(buffer, std::size_t(got));
    }
    long long seconds = 0;
    long nanoseconds = 0;
    Paint paint;
    if (std::sscanf(line.c_str(), "painted %lld %ld %d %d", &seconds, &nanoseconds, &paint.width,
                    &paint.height) != 4) {
        *error = "unreadable probe report: " + line;
        return std::nullopt;
    }
    // The probe's clock is CLOCK_MONOTONIC, as is steady_clock here.
    const auto painted = std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
    // Both times count from the same origin: a start at 105.000 s and a paint at 105.250 s give
    // 250 ms.
    paint.sinceStart = painted - m_started.time_since_epoch();
    return paint;
}

namespace {

// A "Name:   N kB" line of /proc/PID/status, in bytes; 0 when absent.
std::int64_t statusBytes(pid_t pid, const std::string &name)
{
    if (pid <= 0)
        return 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string key = name + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(key.size())) * 1024;
    }
    return 0;
}

} // namespace

std::int64_t MeasuredProcess::residentBytes() const
{
    return statusBytes(m_pid, "VmRSS");
}

std::int64_t MeasuredProcess::peakResidentBytes() const
{
    return statusBytes(m_pid, "VmHWM");
}

std::chrono::nanoseconds MeasuredProcess::processorTime() const
{
    if (m_pid <= 0)
        return {};
    std::ifstream file("/proc/" + std::to_string(m_pid) + "/stat");
    std::string text;
    std::getline(file, text);
    // The command name is in brackets and may hold spaces; fields count from
    // after its closing bracket (field 3, the state).
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return {};
    // The search ran from the end because the name may itself hold a closing bracket. Skipping the
    // bracket and the space after it makes the state the first field read, which is why the count
    // starts at 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int number = 3; fields >> field; ++number) {
        if (number == 14)
            utime = std::stoll(field);
        if (number == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // Multiplying before dividing keeps fractions of a second: at 100 ticks per second, 250 ticks
    // give 2,500,000,000 ns.
    return std::chrono::nanoseconds((utime + stime) * 1'000'000'000LL / ticks);
}

bool MeasuredProcess::running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
        // waitpid() has just reaped the child, and the kernel may give its number to another
        // process. Forgetting it here keeps signal() and stop() from hitting a stranger.
        m_pid = -1;
        return false;
    }
    return true;
}

bool MeasuredProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // The pause keeps the wait from using up a processor, at the price of noticing the exit
        // about 2 ms late.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void MeasuredProcess::signal(int number) const
{
    if (m_pid > 0)
        ::kill(m_pid, number);
}

void MeasuredProcess::stop()
{
    // The pipe is closed before m_pid is looked at, since running() may have reaped the process
    // already while the descriptor is still open.
    if (m_paintFd >= 0) {
        ::close(m_paintFd);
        m_paintFd = -1;
    }
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        // SIGKILL can't be caught or ignored, so the wait after it may block; it also reaps the
        // child.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
}

long long udpDrops(std::uint16_t port)
{
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // the heading
    char wanted[8];
    // The table writes ports as four hexadecimal digits: 8080 becomes ":1F90".
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        // Only the end of the local address is compared, so a socket matches whichever address it
        // is bound to. The first match in the table decides.
        if (local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0)
            continue;
        // The drop count is the last field.
        std::string field, last;
        while (fields >> field)
            last = field;
        return std::stoll(last);
    }
    return -1;
}

ThreadTimes threadTimes(pid_t pid)
{
    ThreadTimes times;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        long long onProcessor = 0;
        if (schedstat >> onProcessor) {
            times.total += std::chrono::nanoseconds(onProcessor);
            times.threads.insert(task.path().filename().string());
        }
    }
    return times;
}
