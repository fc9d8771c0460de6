#include "cli/download/rate_budget.h"

#include <algorithm>

namespace quellbrook::download {

RateBudget::Clock::time_point RateBudget::Book(std::uint64_t bytes, Clock::time_point now)
{
    // In floating point: bytes times 10^9 may pass 2^64 long before the wait means anything.
    const std::chrono::duration<double> cost(static_cast<double>(bytes) / static_cast<double>(rate_));
    std::lock_guard lock(mutex_);
    paidUntil_ = std::max(paidUntil_, now) + std::chrono::duration_cast<Clock::duration>(cost);
    return paidUntil_;
}

}  // namespace quellbrook::download
