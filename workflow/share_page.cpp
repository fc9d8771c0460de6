#include "workflow/share_page.h"

#include "workflow/first_capture.h"
#include "workflow/page_address.h"
#include "workflow/page_client.h"
#include "workflow/scraping_patterns.h"

namespace quellbrook {

SharePageInfo AnalyseSharePage(CurrentShare& share, std::string_view typedAddress, const TransferSettings& settings)
{
    // Both are kept before the fetch, so they stand even when it fails.
    share.PageUrl = NormalizePageUrl(typedAddress);
    share.FileId = ExtractFileId(share.PageUrl);

    const FetchedPage fetched = PageClient(settings).Fetch(share.PageUrl);
    const std::string& page = fetched.text;

    SharePageInfo info;
    info.pageServer = fetched.address.server;
    const Capture description = FirstCapture(page, patterns::Description(), 1);
    if (!description.found) {
        info.statusText = std::string(kAnalysisFailedText);
        return info;
    }
    info.recognised = true;

    if (Match nameAndSize = FirstMatch(description.text, patterns::NameAndSize()); nameAndSize.found) {
        info.fileName = std::move(nameAndSize.groups[1]);
        info.fileSize = std::move(nameAndSize.groups[2]);
        info.statusText = "【文件名】:" + info.fileName + "【文件大小】:" + info.fileSize + " ";
    }

    if (const Capture hashKey = FirstCapture(page, patterns::HashKey(), 1); hashKey.found)
        share.HashKey = hashKey.text;
    return info;
}

}  // namespace quellbrook
