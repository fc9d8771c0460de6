/*
 * Counts, per host and under one mutex, the connections that running downloads have leased. Take
 * blocks on the condition variable until a share fits or Close is called, and each Lease gives its
 * share back through Give when it is destroyed.
 */
#include "cli/connection_budget.h"

#include <algorithm>
#include <utility>

namespace quellbrook::cli {
// The moved-from lease keeps no budget, so the share is given back once, by the new lease only.
ConnectionBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), host_(std::move(other.host_)), connections_(other.connections_)
{
}

ConnectionBudget::Lease::~Lease()
{
    if (budget_)
        budget_->Give(host_, connections_);
}

std::optional<ConnectionBudget::Lease> ConnectionBudget::Take(const std::string& host, int connections)
{
    // Asks of 0 become 1, and asks of 40 become 16 under the default bound, so a request never
    // waits for more than the host can ever hold.
    const int wanted = std::clamp(connections, 1, perHost_);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        const auto found = taken_.find(host);
        return closed_ || (found == taken_.end() ? 0 : found->second) + wanted <= perHost_;
    });
    if (closed_)
        return std::nullopt;
    taken_[host] += wanted;
    return Lease(*this, host, wanted);
}

void ConnectionBudget::Close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

int ConnectionBudget::inUse(const std::string& host) const
{
    std::lock_guard lock(mutex_);
    const auto found = taken_.find(host);
    return found == taken_.end() ? 0 : found->second;
}

void ConnectionBudget::Give(const std::string& host, int connections)
{
    {
        std::lock_guard lock(mutex_);
        const auto found = taken_.find(host);
        // The host's entry goes once nothing is held, so inUse reports 0 and the map does not grow
        // with finished hosts.
        if (found != taken_.end() && (found->second -= connections) <= 0)
            taken_.erase(found);
    }
    changed_.notify_all();
}

}  // namespace quellbrook::cli
