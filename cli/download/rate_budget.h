#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace quellbrook::download {

// The bytes a second a whole run may download, shared between every connection of every download
// at once: each read books its bytes after all those booked before, and its connection waits
// until they are paid for. Time left unused earns nothing, so the run never bursts past the cap.
// One for the run, used from any thread.
class RateBudget {
public:
    using Clock = std::chrono::steady_clock;

    // `bytesPerSecond` above 0.
    explicit RateBudget(std::uint64_t bytesPerSecond) : rate_(bytesPerSecond > 0 ? bytesPerSecond : 1) {}
    RateBudget(const RateBudget&) = delete;
    RateBudget& operator=(const RateBudget&) = delete;

    std::uint64_t rate() const { return rate_; }

    // Books `bytes` read at `now`; the moment they are paid for, before which the reader waits.
    Clock::time_point Book(std::uint64_t bytes, Clock::time_point now);
    // Books `bytes` read now and holds the caller until they are paid for, so that the server's
    // bytes wait in the socket meanwhile; returns at once when `stop` says so, looked at every 50 ms.
    void PayFor(std::uint64_t bytes, const std::function<bool()>& stop);

private:
    const std::uint64_t rate_;
    std::mutex mutex_;
    Clock::time_point paidUntil_{};  // when every byte booked so far is paid for
};

}  // namespace quellbrook::download
