#pragma once

#include <string>

#include "cli/console.h"
#include "cli/run_request.h"
#include "workflow/request_record.h"
#include "workflow/transfer_limits.h"

namespace quellbrook::cli {

// What every request of a run goes out with, to the file host and for the download alike: the
// run's limits and proxy, and under -v its line on the console (RequestLog). The call to aria2
// takes only that line: it goes straight to aria2.
TransferSettings RunTransferSettings(const RunSettings& settings, Console& console);

// Under -v, each request's line on the console's error stream; otherwise nothing.
RequestObserver RequestLog(const RunSettings& settings, Console& console);

// One request as -v shows it, without its line end: the method, the address (without user name,
// password and fragment; the query stays, since no request here carries a code or a secret in
// it: the code and aria2's secret go in a POST's body, which is never shown), the proxy shown the
// same way, the status, whether the connection was new or reused, the time, and why it failed.
std::string RequestLine(const RequestRecord& record);

}  // namespace quellbrook::cli
