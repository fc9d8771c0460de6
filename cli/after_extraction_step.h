#pragma once

#include "cli/console.h"
#include "cli/share_outcome.h"
#include "workflow/transfer_limits.h"

namespace quellbrook::cli {

// Work a share gets once its plain address is found (a hand-off to a download manager, a
// download). Steps run one share at a time, in input order, on a thread of their own while
// later codes are still being asked; a share that failed earlier gets none. A step may add
// OutcomeFields to the outcome; a throw (WorkflowError or CliFailure) fails the share with that
// failure and skips its later steps. `cancel` is set by Ctrl-C: a step's transfers must watch it.
class AfterExtractionStep {
public:
    virtual ~AfterExtractionStep() = default;
    virtual void Run(ShareOutcome& outcome, const CancelFlag& cancel, Console& console) = 0;
};

}  // namespace quellbrook::cli
