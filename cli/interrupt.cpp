#include "cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "cli/platform/system.h"

namespace quellbrook::cli {
namespace {

// How long the run has, after the interrupt, to end by itself.
constexpr std::chrono::milliseconds kGraceTime{700};
// Written to the signal pipe by a watcher's owner that goes: no signal has this number.
constexpr unsigned char kQuit = 0;

// The signal handler can reach nothing but this; set once, by Install.
std::atomic<int> g_signalPipe{-1};

extern "C" void OnSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t ignored = ::write(g_signalPipe.load(), &byte, 1);
    errno = saved;
}

void MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd)
{
    int read = -1, write = -1;
    platform::MakePipe(read, write);
    readEnd.reset(read);
    writeEnd.reset(write);
}

void WriteByte(int fd, unsigned char byte) { [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1); }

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
    static Interrupt* const instance = [] {
        auto* interrupt = new Interrupt();  // lives until exit: the watcher may outlast main
        interrupt->exitWhenLate_ = true;
        g_signalPipe = interrupt->signalWrite_.get();
        platform::OnStopRequests(OnSignal);
        return interrupt;
    }();
    return *instance;
}

Interrupt::Interrupt()
{
    MakePipe(signalRead_, signalWrite_);
    watcher_ = std::thread([this] { Watch(); });
}

Interrupt::~Interrupt()
{
    Finished();
    WriteByte(signalWrite_.get(), kQuit);
    watcher_.join();
}

void Interrupt::Request(int signal) { WriteByte(signalWrite_.get(), static_cast<unsigned char>(signal)); }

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
    if (byte == kQuit)
        return;

    std::unique_lock lock(mutex_);
    signal_ = byte;
    // Cancellers run under the lock, so none of them can be unregistered (and its object go)
    // while it runs.
    for (auto& [id, cancel] : cancellers_)
        cancel();

    if (finishedChanged_.wait_for(lock, kGraceTime, [this] { return finished_; }) || !exitWhenLate_)
        return;
    for (auto& [id, directory] : directories_) {
        std::error_code error;
        std::filesystem::remove_all(directory, error);
    }
    std::_Exit(128 + signal_);
}

}  // namespace quellbrook::cli
