/*
 * Writes and reads the Windows Zone.Identifier text that records where a published file came from,
 * and checks an origin's address and validator. CheckedOrigin bounds both values and then lets
 * FormatPartRecord judge them, so the part record and these marks accept the same values.
 * FormatZoneIdentifier and ParseZoneIdentifier both pass through CheckedOrigin, so a stream is
 * parsed into an origin only when formatting could have written it.
 */
#include "cli/download/file_origin.h"

#include "cli/download/part_record.h"

namespace quellbrook::download {
namespace {

constexpr std::string_view kSection = "[ZoneTransfer]";
constexpr std::string_view kAddressKey = "HostUrl";
constexpr std::string_view kValidatorKey = "QuellbrookValidator";

// One line of the stream, without its "\r\n" or "\n"; the text left after it.
std::string_view TakeLine(std::string_view& text)
{
    // With no '\n' left, the whole rest is the last line and the text is emptied, so the caller's
    // loop ends.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

// Keeps a key's value, refusing a key given twice; false when it was.
bool Keep(std::optional<std::string_view>& slot, std::string_view value)
{
    if (slot)
        return false;
    slot = value;
    return true;
}

}  // namespace

// What the record can keep is what the marks keep: the same two rules, in one place.
std::optional<FileOrigin> CheckedOrigin(std::string_view address, std::string_view validator)
{
    if (address.size() > kMaxOriginBytes || validator.size() > kMaxOriginBytes)
        return std::nullopt;
    FileOrigin origin{std::string(address), std::string(validator)};
    // The length 0 is only there to fill the record; if FormatPartRecord refuses, the address or
    // validator could not be kept in the part record either.
    if (!FormatPartRecord(PartRecord{origin.address, origin.validator, 0}))
        return std::nullopt;
    return origin;
}

std::optional<std::string> FormatZoneIdentifier(const FileOrigin& origin)
{
    if (!CheckedOrigin(origin.address, origin.validator))
        return std::nullopt;
    return std::string(kSection) + "\r\nZoneId=3\r\n" + std::string(kAddressKey) + "=" + origin.address + "\r\n" +
           std::string(kValidatorKey) + "=" + origin.validator + "\r\n";
}

std::optional<FileOrigin> ParseZoneIdentifier(std::string_view text)
{
    // The cap is checked before any line is read, so an oversized stream is refused as a whole.
    if (text.size() > kMaxOriginBytes)
        return std::nullopt;
    bool inSection = false;
    std::optional<std::string_view> address;
    std::optional<std::string_view> validator;
    while (!text.empty()) {
        const std::string_view line = TakeLine(text);
        if (line.starts_with('[')) {
            // Any later section header ends [ZoneTransfer], so its keys are skipped.
            inSection = line == kSection;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inSection || equals == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, equals);
        // Only the first '=' splits, so "HostUrl=a=b" gives the address "a=b".
        const std::string_view value = line.substr(equals + 1);
        // A known key given twice refuses the whole stream rather than picking one of the values.
        if ((key == kAddressKey && !Keep(address, value)) || (key == kValidatorKey && !Keep(validator, value)))
            return std::nullopt;
    }
    if (!address || !validator)
        return std::nullopt;
    return CheckedOrigin(*address, *validator);
}

}  // namespace quellbrook::download
