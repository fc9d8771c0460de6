#include "cli/download/part_record.h"

#include <algorithm>

#include "cli/download/content_range.h"

namespace quellbrook::download {
namespace {

constexpr std::string_view kFirstLine = "quellbrook part 1";
constexpr std::string_view kFirstLineWithRanges = "quellbrook part 2";
constexpr std::size_t kMaxAddressBytes = 4096;
constexpr std::size_t kMaxValidatorBytes = 256;

// An address: no blank, no control; bytes past ASCII (a name in UTF-8) as they are, since the
// address is only ever compared with the one asked for.
bool IsAddressText(std::string_view text)
{
    return !text.empty() && text.size() <= kMaxAddressBytes && std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte != 0x7F;
    });
}

// A validator: printable ASCII, blanks inside only, so it goes into a header line as it is.
bool IsValidatorText(std::string_view text)
{
    return !text.empty() && text.size() <= kMaxValidatorBytes && text.front() != ' ' && text.back() != ' ' &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// A strong entity tag: DQUOTE *etagc DQUOTE, printable ASCII inside but no quote.
bool IsStrongEntityTag(std::string_view text)
{
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return false;
    const std::string_view inside = text.substr(1, text.size() - 2);
    return std::all_of(inside.begin(), inside.end(), [](char c) { return c > 0x20 && c < 0x7F && c != '"'; });
}

// The rest of the text after "KEY VALUE\n", with VALUE, or nothing.
std::optional<std::string_view> TakeLine(std::string_view& text, std::string_view key)
{
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ' ')
        return std::nullopt;
    return line.substr(key.size() + 1);
}

}  // namespace

std::optional<std::string> FormatPartRecord(const PartRecord& record)
{
    if (!IsAddressText(record.address) || !IsValidatorText(record.validator))
        return std::nullopt;
    std::string text(record.done ? kFirstLineWithRanges : kFirstLine);
    text += "\naddress " + record.address + "\nvalidator " + record.validator + "\nlength " +
            std::to_string(record.length) + "\n";
    if (record.done)
        text += "done " + record.done->Text() + "\n";
    if (!ParseByteCount(std::to_string(record.length)) || text.size() > kMaxPartRecordBytes)
        return std::nullopt;
    if (record.done && !ByteRanges::Parse(record.done->Text(), record.length))
        return std::nullopt;
    return text;
}

std::optional<PartRecord> ParsePartRecord(std::string_view text)
{
    if (text.size() > kMaxPartRecordBytes)
        return std::nullopt;
    const bool withRanges = text.starts_with(kFirstLineWithRanges);
    const std::string_view firstLine = withRanges ? kFirstLineWithRanges : kFirstLine;
    if (!text.starts_with(firstLine) || text.size() == firstLine.size() || text[firstLine.size()] != '\n')
        return std::nullopt;
    text.remove_prefix(firstLine.size() + 1);
    const auto address = TakeLine(text, "address");
    const auto validator = address ? TakeLine(text, "validator") : std::nullopt;
    const auto length = validator ? TakeLine(text, "length") : std::nullopt;
    const auto done = length && withRanges ? TakeLine(text, "done") : std::nullopt;
    if (!length || (withRanges && !done) || !text.empty() || !IsAddressText(*address) || !IsValidatorText(*validator))
        return std::nullopt;
    // One spelling for each length ("01" is not 1), so what is read is what was written.
    const auto bytes = ParseByteCount(*length);
    if (!bytes || *length != std::to_string(*bytes))
        return std::nullopt;
    PartRecord record{std::string(*address), std::string(*validator), *bytes, std::nullopt};
    if (withRanges) {
        record.done = ByteRanges::Parse(*done, *bytes);
        if (!record.done)
            return std::nullopt;
    }
    return record;
}

std::string ValidatorOf(const HttpAnswer& head)
{
    std::string tag = head.header("ETag");
    if (IsStrongEntityTag(tag) && IsValidatorText(tag))
        return tag;
    // If-Range may carry a date only where the server sends no entity tag at all: with a weak or
    // broken one, the date would vouch for bytes the tag says may differ.
    if (!tag.empty())
        return {};
    std::string modified = head.header("Last-Modified");
    if (IsValidatorText(modified) && modified.find('"') == std::string::npos)
        return modified;
    return {};
}

}  // namespace quellbrook::download
