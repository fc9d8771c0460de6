#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/address_extraction.h"
#include "workflow/current_share.h"
#include "workflow/form_client.h"
#include "workflow/picture.h"
#include "workflow/png_decoder.h"
#include "workflow/private_addresses.h"
#include "workflow/share_page.h"
#include "workflow/transfer_limits.h"

namespace quellbrook {

// Everything one run of the tool keeps: the current share and the form client's cookies.
// The window owns one; its calls may run on a worker thread, one at a time.
class ExtractionSession {
public:
    // The picture is asked for and the code posted at fileHostServer (scheme and host, as the
    // window's build-time setting); without one, at the server the share page was finally fetched
    // from, after its redirects, so a mirror's share is served by that mirror.
    // Every request goes out under `requests` (limits, proxy), with the session's own cancel flag
    // and address rule in place of any it holds. countedPublic: see PrivateAddressRule::ForShare;
    // for tests only.
    explicit ExtractionSession(std::optional<std::string> fileHostServer, TransferSettings requests = {},
                               std::vector<std::string> countedPublic = {});
    ExtractionSession(const ExtractionSession&) = delete;
    ExtractionSession& operator=(const ExtractionSession&) = delete;

    SharePageInfo Analyse(std::string_view typedAddress);
    // beforePixels is told the picture's decoded size before its memory is taken (see DecodePng).
    Picture FetchVerificationImage(const BeforePixels& beforePixels = {});
    DownloadAddresses ExtractAddresses(std::string_view typedCode);

    // Safe from any thread: the transfer in flight, and every later one, ends with a failure.
    void Cancel() { cancel_ = true; }

    const CurrentShare& share() const { return share_; }
    // What may be handed on from the addresses last extracted: the rule of their share, which a
    // later analysis of another share leaves as it was.
    const PrivateAddressRule& handOffRule() const { return handOffRule_; }

    // Where the verification image passes through on its way to the decoder; the current
    // directory unless set. Concurrent sessions in one process each get a directory of their own.
    void SetImageDirectory(std::string directory) { imageDirectory_ = std::move(directory); }

private:
    TransferSettings settings() const;
    // Throws WorkflowError when it follows the share page and no page has been fetched.
    const std::string& server() const;

    bool followsSharePage_;
    std::string fileHostServer_;  // empty until the page is fetched, when it follows the page
    TransferSettings requests_;
    CancelFlag cancel_{false};
    std::vector<std::string> countedPublic_;
    PrivateAddressRule addressRule_;  // for the requests of the share last analysed
    PrivateAddressRule handOffRule_;
    CurrentShare share_;
    std::string imageDirectory_;
    FormClient formClient_;
};

}  // namespace quellbrook
