#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "workflow/current_share.h"
#include "workflow/transfer_limits.h"

namespace quellbrook {

inline constexpr std::string_view kAnalysisFailedText = "分析失败，请检查下载地址是否为城通网盘下载页面地址！";

struct SharePageInfo {
    bool recognised = false;
    std::optional<std::string> statusText;  // none: the status line keeps its text
    std::string fileName;
    std::string fileSize;
    // The scheme, host and port the page was finally fetched from, after its redirects.
    std::string pageServer;
};

// Sets PageUrl and FileId, fetches the page, reads name, size and hash key from it.
SharePageInfo AnalyseSharePage(CurrentShare& share, std::string_view typedAddress,
                               const TransferSettings& settings = {});

}  // namespace quellbrook
