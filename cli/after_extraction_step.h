#pragma once

#include "cli/console.h"
#include "cli/share_outcome.h"
#include "workflow/transfer_limits.h"

namespace quellbrook::cli {

// Work a share gets once its plain address is found (a hand-off to a download manager, a
// download). Each share's steps run in order on one of a pool of up to --jobs threads, while
// later codes are still being asked and other shares' steps run beside them: one step object
// runs for several shares at once, so Run must keep its state to itself. A share that failed
// earlier gets none. A step may add OutcomeFields to the outcome; a throw (WorkflowError or
// CliFailure) fails the share with that failure and skips its later steps. `cancel` is set by
// Ctrl-C or a failed output: a step's transfers, and whatever it waits for, must watch it.
class AfterExtractionStep {
public:
    virtual ~AfterExtractionStep() = default;
    virtual void Run(ShareOutcome& outcome, const CancelFlag& cancel, Console& console) = 0;
    // The run stops (`cancel` is set already): whatever Run waits for that no transfer watches
    // must end now. From any thread, the interrupt's watcher's too.
    virtual void Stop() noexcept {}
};

}  // namespace quellbrook::cli
