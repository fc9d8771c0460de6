#pragma once

// The charset decoder over any label and any bytes. Input: one byte giving the label's length
// (modulo 64), the label, then the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/targets/check.h"
#include "workflow/charset.h"
#include "workflow/utf8.h"
#include "workflow/workflow_error.h"

namespace quellbrook::fuzz {

inline void FuzzCharset(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t labelLength = std::min<std::size_t>(data[0] % 64, size - 1);
    const std::string_view label = input.substr(1, labelLength);
    const std::string_view body = input.substr(1 + labelLength);

    try {
        std::string out = "untouched";
        if (DecodeByLabel(body, label, out))
            QUELLBROOK_FUZZ_CHECK(IsValidUtf8(out));
        else
            QUELLBROOK_FUZZ_CHECK(out == "untouched");

        const std::string contentType = "text/html; charset=" + std::string(label);
        QUELLBROOK_FUZZ_CHECK(IsValidUtf8(DecodeBody(body, contentType, UndeclaredCharset::Latin1)));
        QUELLBROOK_FUZZ_CHECK(IsValidUtf8(DecodeBody(body, contentType, UndeclaredCharset::Utf8)));
        // The whole input read as a Content-Type header, whatever it holds.
        QUELLBROOK_FUZZ_CHECK(IsValidUtf8(DecodeBody(body, input, UndeclaredCharset::Utf8)));
    } catch (const WorkflowError&) {
        // iconv failing in a way it never should is still reported, not a crash
    }

    // A body naming no charset is read as UTF-8 whenever it is valid UTF-8 (the page client's rule).
    if (IsValidUtf8(body))
        QUELLBROOK_FUZZ_CHECK(DecodeBody(body, "text/html", UndeclaredCharset::Latin1) == body);

    // Valid UTF-8 passes through a UTF-8 label untouched.
    std::string same;
    QUELLBROOK_FUZZ_CHECK(DecodeByLabel(body, "utf-8", same));
    QUELLBROOK_FUZZ_CHECK(IsValidUtf8(body) == (same == body));
}

}  // namespace quellbrook::fuzz
