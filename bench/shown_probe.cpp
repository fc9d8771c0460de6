// Preloaded (LD_PRELOAD) into a Qt program by the start-up benchmark: once the program's first
// window is exposed and painted, writes the monotonic time, the resident memory and the number of
// shared objects loaded to the descriptor named by QUELLBROOK_PROBE_FD, then ends the program.
// Both programs compared carry it.
#include <link.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

long ResidentKib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

int LoadedObjects()
{
    int count = 0;
    dl_iterate_phdr([](dl_phdr_info*, size_t, void* total) { return ++*static_cast<int*>(total), 0; }, &count);
    return count;
}

void Report()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* fd = std::getenv("QUELLBROOK_PROBE_FD");
    if (!fd)
        return;
    char line[96];
    const int length = std::snprintf(line, sizeof line, "%lld %ld %d\n",
                                     static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec, ResidentKib(),
                                     LoadedObjects());
    [[maybe_unused]] const ssize_t written = ::write(std::atoi(fd), line, static_cast<size_t>(length));
}

class ShownProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!seen_ && event->type() == QEvent::Expose) {
            const auto* window = qobject_cast<QWindow*>(watched);
            if (window && window->isExposed()) {
                seen_ = true;
                // Queued, so the expose (and the paint it brings) is handled first.
                QTimer::singleShot(0, [] {
                    Report();
                    QCoreApplication::exit(0);
                });
            }
        }
        return false;
    }

private:
    bool seen_ = false;
};

void InstallProbe() { QCoreApplication::instance()->installEventFilter(new ShownProbe(QCoreApplication::instance())); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
