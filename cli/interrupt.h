#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "workflow/unique_fd.h"

namespace quellbrook::cli {

// Ctrl-C (SIGINT), SIGTERM and SIGHUP end a run. The signal handler only writes a byte to a pipe; a
// watcher thread then runs every registered canceller (sessions, child processes, the run's own
// wake-up for its waiting polls), and, should the run not have ended within the grace time,
// removes every registered directory and exits with 128 + the signal's number, so neither a
// stuck transfer nor a slow child can keep the process or leave a temporary file behind.
// The parts of a run are handed the one Interrupt; none of them looks it up.
class Interrupt {
public:
    // The process's own: the handlers installed and the watcher started, for the life of the
    // process (the watcher may outlast main). Call once, early in main.
    static Interrupt& Install();

    // A watcher that no signal reaches: Request() stands in for one (tests). Joins its watcher.
    Interrupt();
    ~Interrupt();
    Interrupt(const Interrupt&) = delete;
    Interrupt& operator=(const Interrupt&) = delete;

    // What a stop request does, from any thread.
    void Request(int signal);

    bool requested() const;
    // 128 + the signal's number, for the process's exit status.
    int exitStatus() const;
    // Runs `cancel` on the watcher thread when an interrupt comes (at once if one has come); the
    // registration ends with the returned object, and never while `cancel` runs. `cancel` may
    // take a lock only if no thread unregisters anything while holding it.
    class Registration {
    public:
        Registration() = default;
        Registration(Interrupt* owner, std::uint64_t id) : owner_(owner), id_(id) {}
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        ~Registration();

    private:
        Interrupt* owner_ = nullptr;
        std::uint64_t id_ = 0;
    };
    Registration OnInterrupt(std::function<void()> cancel);
    // A directory the watcher removes before it exits on its own.
    Registration RemoveOnExit(std::string directory);

    // The run has cleaned up after itself: the watcher need not step in.
    void Finished();

private:
    void Watch();
    void Unregister(std::uint64_t id);

    UniqueFd signalRead_;
    UniqueFd signalWrite_;

    mutable std::mutex mutex_;
    std::condition_variable finishedChanged_;
    bool finished_ = false;
    bool exitWhenLate_ = false;  // only the process's own ends the process
    int signal_ = 0;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, std::function<void()>> cancellers_;
    std::map<std::uint64_t, std::string> directories_;
    std::thread watcher_;
};

}  // namespace quellbrook::cli
