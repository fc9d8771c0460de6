#include "cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cli/platform/system.h"

namespace quellbrook::cli {
namespace {

// How long the run has, after the interrupt, to end by itself.
constexpr std::chrono::milliseconds kGraceTime{700};

int g_signalPipe = -1;
Interrupt* g_installed = nullptr;

extern "C" void OnSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t ignored = ::write(g_signalPipe, &byte, 1);
    errno = saved;
}

void MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd)
{
    int read = -1, write = -1;
    platform::MakePipe(read, write);
    readEnd.reset(read);
    writeEnd.reset(write);
}

}  // namespace

Interrupt::Registration::Registration(Registration&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_)
{
}

Interrupt::Registration& Interrupt::Registration::operator=(Registration&& other) noexcept
{
    if (this != &other) {
        if (owner_)
            owner_->Unregister(id_);
        owner_ = std::exchange(other.owner_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

Interrupt::Registration::~Registration()
{
    if (owner_)
        owner_->Unregister(id_);
}

Interrupt& Interrupt::Install()
{
    static Interrupt* const instance = new Interrupt();  // lives until exit: the watcher may outlast main
    return *instance;
}

Interrupt* Interrupt::Installed() { return g_installed; }

Interrupt::Interrupt()
{
    MakePipe(signalRead_, signalWrite_);
    MakePipe(wakeRead_, wakeWrite_);
    g_signalPipe = signalWrite_.get();
    platform::OnStopRequests(OnSignal);

    watcher_ = std::thread([this] { Watch(); });
    watcher_.detach();
    g_installed = this;
}

bool Interrupt::requested() const
{
    std::lock_guard lock(mutex_);
    return signal_ != 0;
}

int Interrupt::exitStatus() const
{
    std::lock_guard lock(mutex_);
    return 128 + (signal_ != 0 ? signal_ : platform::InterruptSignal());
}

Interrupt::Registration Interrupt::OnInterrupt(std::function<void()> cancel)
{
    std::unique_lock lock(mutex_);
    if (signal_ != 0) {
        lock.unlock();
        cancel();
        return {};
    }
    const std::uint64_t id = nextId_++;
    cancellers_.emplace(id, std::move(cancel));
    return {this, id};
}

Interrupt::Registration Interrupt::RemoveOnExit(std::string directory)
{
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextId_++;
    directories_.emplace(id, std::move(directory));
    return {this, id};
}

void Interrupt::Unregister(std::uint64_t id)
{
    std::lock_guard lock(mutex_);
    cancellers_.erase(id);
    directories_.erase(id);
}

void Interrupt::Finished()
{
    std::lock_guard lock(mutex_);
    finished_ = true;
    finishedChanged_.notify_all();
}

void Interrupt::Watch()
{
    unsigned char byte = 0;
    for (;;) {
        const ssize_t n = ::read(signalRead_.get(), &byte, 1);
        if (n == 1)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        return;
    }

    std::unique_lock lock(mutex_);
    signal_ = byte;
    // Cancellers run under the lock, so none of them can be unregistered (and its object go)
    // while it runs; they only set flags and send signals, and take no lock of their own that a
    // thread could hold while unregistering.
    for (auto& [id, cancel] : cancellers_)
        cancel();
    const char wake = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite_.get(), &wake, 1);

    if (finishedChanged_.wait_for(lock, kGraceTime, [this] { return finished_; }))
        return;
    for (auto& [id, directory] : directories_) {
        std::error_code error;
        std::filesystem::remove_all(directory, error);
    }
    std::_Exit(128 + signal_);
}

}  // namespace quellbrook::cli
