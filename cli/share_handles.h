#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "cli/private_directory.h"
#include "cli/share_session.h"

namespace quellbrook::cli {

// The session and the temporary directory of every share being worked, the one part of a run
// that the interrupt's watcher reaches (to cancel the sessions). The watcher holds the interrupt's
// lock while it does, so this lock of its own is never held while anything is made or destroyed
// that registers with the interrupt: what Release hands back goes outside it.
class ShareHandles {
public:
    struct Held {
        std::unique_ptr<ShareSession> session;
        std::unique_ptr<PrivateDirectory> directory;
    };

    explicit ShareHandles(std::size_t shares) : held_(shares) {}

    // Share `index`'s, from its fetching until it is done; the session is cancelled at once when
    // the run was cancelled before.
    void Adopt(std::size_t index, Held held)
    {
        std::lock_guard lock(mutex_);
        held_[index] = std::move(held);
        if (cancelled_)
            held_[index].session->Cancel();
    }
    // For the share's own thread of the moment, between Adopt and Release.
    ShareSession& session(std::size_t index) { return *held_[index].session; }
    const PrivateDirectory& directory(std::size_t index) const { return *held_[index].directory; }

    void CancelAll()
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        for (Held& held : held_) {
            if (held.session)
                held.session->Cancel();
        }
    }

    // Hands share `index`'s back, for the caller to let go of outside the lock.
    Held Release(std::size_t index)
    {
        std::lock_guard lock(mutex_);
        return std::exchange(held_[index], {});
    }

private:
    std::mutex mutex_;
    bool cancelled_ = false;
    std::vector<Held> held_;
};

}  // namespace quellbrook::cli
