#pragma once

#include "cli/run_request.h"
#include "workflow/transfer_limits.h"

namespace quellbrook::cli {

// What every request of a run goes out with, to the file host and for the download alike: the
// run's limits and proxy. The call to aria2 takes none of it: it goes straight to aria2.
TransferSettings RunTransferSettings(const RunSettings& settings);

}  // namespace quellbrook::cli
