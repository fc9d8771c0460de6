#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "workflow/current_share.h"
#include "workflow/form_client.h"

namespace quellbrook {

struct DownloadAddresses {
    std::optional<std::string> plain;
    std::optional<std::string> thunder;
    std::optional<std::string> xuanfeng;
    std::optional<std::string> flashget;
};

// Posts the guest form with the typed code and reads whichever links the answer holds.
DownloadAddresses ExtractAddresses(const CurrentShare& share, FormClient& client, std::string_view fileHostServer,
                                   std::string_view typedCode);

}  // namespace quellbrook
