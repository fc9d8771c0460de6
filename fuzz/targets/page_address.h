#pragma once

// The typed address's rules, and the checks every address passes before a request, over any text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/targets/check.h"
#include "workflow/ascii_text.h"
#include "workflow/page_address.h"
#include "workflow/web_address.h"
#include "workflow/workflow_error.h"

namespace quellbrook::fuzz {

inline bool IsHttpAddress(std::string_view url)
{
    return StartsWithIgnoringAsciiCase(url, "http://") || StartsWithIgnoringAsciiCase(url, "https://");
}

inline void CheckFetchable(const std::string& address)
{
    try {
        const WebAddress checked = CheckWebAddress(address);
        QUELLBROOK_FUZZ_CHECK(!checked.host.empty());
        QUELLBROOK_FUZZ_CHECK(IsHttpAddress(checked.url));
    } catch (const WorkflowError&) {
    }
}

inline void FuzzPageAddress(const std::uint8_t* data, std::size_t size)
{
    const std::string_view typed(reinterpret_cast<const char*>(data), size);
    const std::string url = NormalizePageUrl(typed);
    QUELLBROOK_FUZZ_CHECK(IsHttpAddress(url));
    QUELLBROOK_FUZZ_CHECK(url.size() == 7 || static_cast<unsigned char>(url.back()) > 0x20);

    const std::string fileId = ExtractFileId(url);
    QUELLBROOK_FUZZ_CHECK(url.ends_with(fileId));
    CheckFetchable(url);

    // The same text as a Location header answering the page.
    try {
        CheckFetchable(ResolveLocation("http://127.0.0.1:8080/file/1?a=b", typed));
    } catch (const WorkflowError&) {
    }
}

}  // namespace quellbrook::fuzz
