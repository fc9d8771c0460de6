#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "workflow/address_extraction.h"
#include "workflow/picture.h"
#include "workflow/png_decoder.h"
#include "workflow/share_page.h"
#include "workflow/transfer_limits.h"

namespace quellbrook::cli {

// One share's talk with the file host, as a run needs it: an ExtractionSession in the tool, a
// stand-in in the run's own tests. One thread at a time calls it, but Cancel may come from any.
class ShareSession {
public:
    virtual ~ShareSession() = default;

    virtual SharePageInfo Analyse(std::string_view typedAddress) = 0;
    // The file id the page's address gave, as far as the analysis got (kept when it failed).
    virtual std::string fileId() const = 0;
    virtual Picture FetchVerificationImage(const BeforePixels& beforePixels) = 0;
    virtual DownloadAddresses ExtractAddresses(std::string_view typedCode) = 0;
    // The transfer in flight, and every later one, fails with ErrorKind::Cancelled.
    virtual void Cancel() = 0;
};

// Makes the session of one share, whose verification image passes through imageDirectory.
using SessionMaker = std::function<std::unique_ptr<ShareSession>(const std::string& imageDirectory)>;

// Sessions on the file host at `server` (scheme and host), or, without one, at the server each
// share page came from; every request under `requests` (limits, proxy).
SessionMaker FileHostSessions(std::optional<std::string> server, TransferSettings requests);

}  // namespace quellbrook::cli
