#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/download/byte_ranges.h"
#include "workflow/http_answer.h"

namespace quellbrook::download {

// What NAME.part.info keeps beside a part: where its bytes came from, the server's validator for
// them and the whole file's length, so that a later run resumes only the same file.
struct PartRecord {
    std::string address;
    std::string validator;  // a strong ETag with its quotes, else a Last-Modified date
    std::uint64_t length = 0;
    // Which bytes of the part hold the file, once several connections have written into it; without
    // it the part's first bytes up to its size do.
    std::optional<ByteRanges> done = std::nullopt;
};

// A record file longer than this is not ours.
inline constexpr std::size_t kMaxPartRecordBytes = 8192;

// Four lines: "quellbrook part 1", "address A", "validator V", "length N"; with the done bytes,
// "quellbrook part 2" and a fifth line "done FIRST-LAST,..." (or "done none"). Nothing when a value
// cannot be kept that way (a blank or a control in the address, a validator beyond printable
// ASCII, too long).
std::optional<std::string> FormatPartRecord(const PartRecord& record);

// The record when the text is exactly what FormatPartRecord writes, or nothing: the file stands
// in a directory others may write to, so nothing else is guessed at.
std::optional<PartRecord> ParsePartRecord(std::string_view text);

// The validator If-Range may carry for this answer: its ETag when strong, else its Last-Modified
// when it sends no ETag at all; empty when it has neither in a form that can go back on the wire
// unchanged, or only a weak ETag.
std::string ValidatorOf(const HttpAnswer& head);

}  // namespace quellbrook::download
