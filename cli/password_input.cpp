/*
 * Reads a secret either as one line from a pipe or file, or twice from a terminal with echo off,
 * and hands it back only if both entries match. readSecret() picks the way and saves the
 * terminal's settings; askHidden() changes them around readLine() and puts them back. The settings
 * and their descriptor are kept at file level because the signal handler needs them too, so both
 * must be filled before askHidden() installs it. A failed read or a mismatch comes back as a
 * sentence in `problem`.
 */
#include "cli/password_input.h"

#include <csignal>
#include <cstdio>
#include <string.h> // explicit_bzero
#include <termios.h>
#include <unistd.h>

namespace {

// Longer lines are not passwords anyone types; a record keeps 79 bytes.
constexpr std::size_t LongestLine = 1023;

struct termios savedTerminal;
// The terminal whose settings savedTerminal holds.
volatile std::sig_atomic_t savedTerminalInput = STDIN_FILENO;
const int restoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// Puts the echo back, then lets the signal take its usual effect, so the parent process still sees
// the run ended or stopped by that signal.
extern "C" void restoreTerminalAndStop(int signalNumber)
{
    // Only async-signal-safe calls here.
    tcsetattr(savedTerminalInput, TCSANOW, &savedTerminal);
    const char newline = '\n';
    (void)!write(STDERR_FILENO, &newline, 1);
    signal(signalNumber, SIG_DFL);
    // The signal is blocked while its own handler runs, so this one takes effect as the handler
    // returns.
    raise(signalNumber);
}

enum class LineResult
{
    Read,
    End, // nothing before the end of input
    TooLong,
    Failed,
};

// Reads up to a newline, byte by byte, so that nothing after the line is
// taken from a pipe.
LineResult readLine(int input, QByteArray &line)
{
    char buffer[LongestLine + 1];
    std::size_t length = 0;
    bool sawAnything = false;
    LineResult result = LineResult::Read;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(input, &c, 1);
        if (got < 0) {
            result = LineResult::Failed;
            break;
        }
        if (got == 0) {
            // Input that ends without a newline still counts as a line: "abc" and then the end
            // gives "abc". Only an end before the first byte is End.
            if (!sawAnything)
                result = LineResult::End;
            break;
        }
        sawAnything = true;
        if (c == '\n')
            break;
        // A line of 1023 bytes passes; one more byte that is not the newline makes it TooLong.
        if (length == LongestLine) {
            result = LineResult::TooLong;
            break;
        }
        buffer[length++] = c;
    }
    // Takes off the carriage return of a CRLF line end: "abc\r\n" gives "abc".
    if (length > 0 && buffer[length - 1] == '\r')
        --length;
    // `line` is set only on Read, so on any other result the caller's array stays as it was. An
    // empty line is a Read with an empty array.
    if (result == LineResult::Read)
        line = QByteArray(buffer, qsizetype(length));
    explicit_bzero(buffer, sizeof buffer);
    return result;
}

QString lineProblem(LineResult result, const QString &noun, const QString &source)
{
    switch (result) {
    case LineResult::Read:
        break;
    case LineResult::End:
        return QStringLiteral("No %1 came from %2; nothing was stored.").arg(noun, source);
    case LineResult::TooLong:
        return QStringLiteral("The %1 from %2 is longer than %3 bytes; nothing was stored.")
            .arg(noun, source)
            .arg(LongestLine);
    case LineResult::Failed:
        return QStringLiteral("The %1 could not be read from %2; nothing was stored.")
            .arg(noun, source);
    }
    return {};
}

// Asks once with echo off.
LineResult askHidden(int input, const QString &prompt, QByteArray &line)
{
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);

    struct sigaction restoring = {};
    restoring.sa_handler = restoreTerminalAndStop;
    sigemptyset(&restoring.sa_mask);
    struct sigaction previous[std::size(restoringSignals)];
    // Installed before echo goes off, so that an interrupt in between cannot leave the terminal
    // silent.
    for (std::size_t i = 0; i < std::size(restoringSignals); ++i)
        sigaction(restoringSignals[i], &restoring, &previous[i]);

    struct termios hidden = savedTerminal;
    hidden.c_lflag &= ~tcflag_t(ECHO);
    // Still echoes the newline, so that Enter moves the cursor to a fresh line.
    hidden.c_lflag |= ECHONL;
    tcsetattr(input, TCSAFLUSH, &hidden);
    const LineResult result = readLine(input, line);
    // TCSAFLUSH throws away unread input, so the rest of a line that was too long does not reach
    // the second prompt or the shell.
    tcsetattr(input, TCSAFLUSH, &savedTerminal);

    for (std::size_t i = 0; i < std::size(restoringSignals); ++i)
        sigaction(restoringSignals[i], &previous[i], nullptr);
    return result;
}

} // namespace

PasswordInput readSecret(const QString &prompt, const QString &noun, int from)
{
    PasswordInput input;
    // A terminal whose settings cannot be read could not be restored either, so it is read once
    // like a pipe, without a prompt.
    if (!isatty(from) || tcgetattr(from, &savedTerminal) != 0) {
        const LineResult result = readLine(from, input.password);
        input.ok = result == LineResult::Read;
        input.problem = lineProblem(result, noun, QStringLiteral("standard input"));
        return input;
    }

    savedTerminalInput = from;
    QByteArray again;
    LineResult result = askHidden(from, prompt, input.password);
    if (result == LineResult::Read)
        result = askHidden(from, QStringLiteral("The same %1 again: ").arg(noun), again);
    if (result != LineResult::Read) {
        // The first entry may be good while the second failed; it must not outlive the failure.
        // `again` is still empty here.
        wipe(input.password);
        input.problem = lineProblem(result, noun, QStringLiteral("the terminal"));
        return input;
    }
    if (again != input.password) {
        wipe(input.password);
        input.problem = QStringLiteral("The two %1s differ; nothing was stored.").arg(noun);
    } else {
        input.ok = true;
    }
    wipe(again);
    return input;
}

PasswordInput readPassword(const QString &who, int input)
{
    return readSecret(QStringLiteral("Password for %1: ").arg(who), QStringLiteral("password"),
                      input);
}
