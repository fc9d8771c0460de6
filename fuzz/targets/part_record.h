#pragma once

// The part record's parser over any file a directory may hold: what it accepts is written back
// byte for byte, and its validator can go into a header line unchanged. The validator kept from an
// answer's headers holds to the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/download/part_record.h"
#include "fuzz/targets/check.h"
#include "workflow/http_answer.h"

namespace quellbrook::fuzz {

inline bool HeaderSafe(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

inline void FuzzPartRecord(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto record = download::ParsePartRecord(text)) {
        QUELLBROOK_FUZZ_CHECK(text.size() <= download::kMaxPartRecordBytes);
        QUELLBROOK_FUZZ_CHECK(!record->validator.empty() && HeaderSafe(record->validator));
        QUELLBROOK_FUZZ_CHECK(record->address.find_first_of(" \r\n") == std::string::npos);
        QUELLBROOK_FUZZ_CHECK(download::FormatPartRecord(*record) == std::string(text));
    }

    // The same bytes as an answer's ETag and Last-Modified, split at the first line end.
    const std::size_t split = text.find('\n');
    HttpAnswer head;
    head.headers.emplace_back("ETag", std::string(text.substr(0, split)));
    if (split != std::string_view::npos)
        head.headers.emplace_back("Last-Modified", std::string(text.substr(split + 1)));
    const std::string validator = download::ValidatorOf(head);
    QUELLBROOK_FUZZ_CHECK(HeaderSafe(validator));
    if (!validator.empty()) {
        const auto written = download::FormatPartRecord({"http://127.0.0.1/f", validator, 1});
        QUELLBROOK_FUZZ_CHECK(written && download::ParsePartRecord(*written)->validator == validator);
    }
}

}  // namespace quellbrook::fuzz
