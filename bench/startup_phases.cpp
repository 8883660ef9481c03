// Where the program's start-up time goes: the steps of the program's main()
// (application object, settings, main window, credentials dialog, show) in
// the same order, with the monotonic clock read between them, up to the
// first paint. bench_startup starts it like the program, under the paint
// probe, and passes the moment it created the process in
// ROOSTWICK_BENCH_START_NS; each line printed is
//
//   phase <name> <nanoseconds since the process was created>
//
// A copy of main()'s steps rather than the program: it explains the
// program's figure, it does not replace it.
#include "app/credentials_dialog.h"
#include "app/roostwick_application.h"
#include "app/tabbed_form.h"
#include "core/settings/settings.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

long long startNs = 0;

long long now()
{
    timespec clock{};
    ::clock_gettime(CLOCK_MONOTONIC, &clock);
    return clock.tv_sec * 1'000'000'000LL + clock.tv_nsec;
}

void phase(const char *name, long long at = now())
{
    std::printf("phase %s %lld\n", name, at - startNs);
}

} // namespace

int main(int argc, char *argv[])
{
    const long long entered = now();
    const char *start = std::getenv("ROOSTWICK_BENCH_START_NS");
    startNs = start ? std::atoll(start) : entered;
    phase("main-entered", entered);

    // The paint probe reports to a pipe of our own; the first report ends
    // the run.
    int paintPipe[2];
    if (::pipe(paintPipe) != 0)
        return 1;
    ::setenv("ROOSTWICK_BENCH_PAINT_FD", std::to_string(paintPipe[1]).c_str(), 1);

    RoostwickApplication app(argc, argv);
    phase("application-object");

    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype config = arguments.indexOf(QStringLiteral("--config"));
    if (config < 0 || config + 1 >= arguments.size()) {
        std::fputs("usage: bench_startup_phases --config FILE\n", stderr);
        return 2;
    }
    const AppSettings settings = loadSettings(arguments.at(config + 1), true);
    phase("settings-read");

    TabbedForm = new TTabbedForm(settings);
    phase("main-window-built");
    IPAddressForm = new TIPAddressForm(TabbedForm, settings.factoryPassword);
    phase("credentials-dialog-built");
    TabbedForm->show();
    phase("shown");

    QSocketNotifier painted(paintPipe[0], QSocketNotifier::Read);
    QObject::connect(&painted, &QSocketNotifier::activated, &app, [&] {
        char line[128] = {};
        if (::read(paintPipe[0], line, sizeof line - 1) <= 0)
            return;
        long long seconds = 0;
        long nanoseconds = 0;
        if (std::sscanf(line, "painted %lld %ld", &seconds, &nanoseconds) == 2)
            phase("painted", seconds * 1'000'000'000LL + nanoseconds);
        std::fflush(stdout);
        std::_Exit(0);
    });
    // Without the probe in front of it, nothing would end the run.
    QTimer::singleShot(30000, &app, [] {
        std::fputs("bench_startup_phases: no paint reported; is the paint probe preloaded?\n",
                   stderr);
        std::_Exit(1);
    });
    return QApplication::exec();
}
