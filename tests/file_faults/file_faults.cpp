// Faults around the download directory's locks, loaded with LD_PRELOAD into one test's
// quellbrook-cli, each at the moment just before a flock call the program makes:
//   - QUELLBROOK_RIVAL_DIRECTORY and QUELLBROOK_RIVAL_REPORT: a second run of the tool, at its most
//     eager, opens every NAME.part in the directory and locks what it can, as a second run taking
//     up a part would; what it took (it keeps it) is written, a line per part, to the report. A
//     program that names a part only once it holds the part's lock leaves it nothing to take.
//   - QUELLBROOK_KILL_AT_LOCK: the run is killed there, as a crash or `kill -9` would end it.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using Flock = int (*)(int, int);

Flock RealFlock() { return reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock")); }

void Report(const char* report, const std::string& name)
{
    const int out = ::open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0)
        return;
    const std::string line = name + "\n";
    [[maybe_unused]] const ssize_t written = ::write(out, line.data(), line.size());
    ::close(out);
}

void TakeWhatIsFree(const char* directory, const char* report)
{
    DIR* listing = ::opendir(directory);
    if (!listing)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!name.ends_with(".part"))
            continue;
        const std::string path = std::string(directory) + "/" + std::string(name);
        const int part = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (part < 0)
            continue;
        if (RealFlock()(part, LOCK_EX | LOCK_NB) == 0)
            Report(report, std::string(name));  // held, as the rival run would hold it
        else
            ::close(part);
    }
    ::closedir(listing);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int flock(int fd, int operation)
{
    const char* directory = std::getenv("QUELLBROOK_RIVAL_DIRECTORY");
    const char* report = std::getenv("QUELLBROOK_RIVAL_REPORT");
    if ((operation & LOCK_EX) == 0)
        return RealFlock()(fd, operation);
    if (directory && report)
        TakeWhatIsFree(directory, report);
    if (std::getenv("QUELLBROOK_KILL_AT_LOCK"))
        ::raise(SIGKILL);
    return RealFlock()(fd, operation);
}
