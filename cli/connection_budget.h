#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quellbrook::cli {

// Connections to one host that a run's downloads may hold at once, whatever --jobs lets run.
inline constexpr int kMostConnectionsPerHost = 16;

// The connections a run's downloads hold to each host: a download takes its share before its
// first request and gives it back when it ends, so that downloads side by side never open more
// than the bound to one host together. A download that wants more than the bound gets the
// whole bound.
class ConnectionBudget {
public:
    explicit ConnectionBudget(int perHost = kMostConnectionsPerHost) : perHost_(perHost) {}
    ConnectionBudget(const ConnectionBudget&) = delete;
    ConnectionBudget& operator=(const ConnectionBudget&) = delete;

    class Lease {
    public:
        Lease(ConnectionBudget& budget, std::string host, int connections)
            : budget_(&budget), host_(std::move(host)), connections_(connections)
        {
        }
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        int connections() const { return connections_; }

    private:
        ConnectionBudget* budget_;
        std::string host_;
        int connections_;
    };

    // Waits until `connections` to `host` fit beside those taken; nothing once the run stops.
    std::optional<Lease> Take(const std::string& host, int connections);
    // The run stops: every wait ends, and nothing more is taken. From any thread.
    void Close();

    int inUse(const std::string& host) const;

private:
    void Give(const std::string& host, int connections);

    const int perHost_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> taken_;
    bool closed_ = false;
};

}  // namespace quellbrook::cli
