// Part of the start-up measurement, not of any program: a library that the
// launcher puts in front of a Qt Widgets process with LD_PRELOAD. It stands
// in for QBackingStore::flush, the call through which Qt Widgets hands a
// painted window to the platform, runs the real one, and on the first flush
// of a window writes one line to the file descriptor named by
// ROOSTWICK_BENCH_PAINT_FD:
//
//   painted <seconds> <nanoseconds> <window width> <window height>
//
// with the CLOCK_MONOTONIC time at which the flush returned. Every later
// flush only passes through. The process being measured contains no code of
// this; the same library is loaded into the program and into the bare
// reference window alike.
#include <QPoint>
#include <QRegion>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <unistd.h>

namespace {

constexpr char FlushSymbol[] = "_ZN13QBackingStore5flushERK7QRegionP7QWindowRK6QPoint";

// The member function as the platform's calling convention sees it: the
// object first, then the arguments.
using FlushFunction = void (*)(void *store, const QRegion &region, QWindow *window,
                               const QPoint &offset);

std::atomic_bool reported{false};

void report(QWindow *window)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (reported.exchange(true))
        return;
    const char *fdText = std::getenv("ROOSTWICK_BENCH_PAINT_FD");
    if (fdText == nullptr)
        return;
    const int fd = std::atoi(fdText);
    char line[128];
    const int length = std::snprintf(line, sizeof line, "painted %lld %ld %d %d\n",
                                     static_cast<long long>(now.tv_sec), now.tv_nsec,
                                     window ? window->width() : 0, window ? window->height() : 0);
    if (length > 0 && ::write(fd, line, std::size_t(length)) < 0)
        std::perror("paint probe");
    ::close(fd);
}

} // namespace

// Found before Qt's own definition because the library is preloaded; calls
// from Qt Widgets into Qt Gui go through the dynamic linker and reach it.
extern "C" Q_DECL_EXPORT void
probedFlush(void *store, const QRegion &region, QWindow *window,
            const QPoint &offset) __asm__("_ZN13QBackingStore5flushERK7QRegionP7QWindowRK6QPoint");

extern "C" void probedFlush(void *store, const QRegion &region, QWindow *window,
                            const QPoint &offset)
{
    static const auto real = reinterpret_cast<FlushFunction>(::dlsym(RTLD_NEXT, FlushSymbol));
    if (real == nullptr) {
        std::fprintf(stderr, "paint probe: %s not found\n", FlushSymbol);
        std::abort();
    }
    real(store, region, window, offset);
    if (!reported.load(std::memory_order_relaxed))
        report(window);
}
