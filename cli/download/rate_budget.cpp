#include "cli/download/rate_budget.h"

#include <algorithm>
#include <thread>

namespace quellbrook::download {

RateBudget::Clock::time_point RateBudget::Book(std::uint64_t bytes, Clock::time_point now)
{
    // In floating point: bytes times 10^9 may pass 2^64 long before the wait means anything.
    const std::chrono::duration<double> cost(static_cast<double>(bytes) / static_cast<double>(rate_));
    std::lock_guard lock(mutex_);
    paidUntil_ = std::max(paidUntil_, now) + std::chrono::duration_cast<Clock::duration>(cost);
    return paidUntil_;
}

void RateBudget::PayFor(std::uint64_t bytes, const std::function<bool()>& stop)
{
    if (bytes == 0)
        return;
    constexpr std::chrono::milliseconds kLongestNap{50};
    const Clock::time_point paid = Book(bytes, Clock::now());
    for (Clock::time_point now = Clock::now(); now < paid; now = Clock::now()) {
        if (stop())
            return;
        std::this_thread::sleep_for(std::min<Clock::duration>(paid - now, kLongestNap));
    }
}

}  // namespace quellbrook::download
