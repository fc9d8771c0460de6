#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quellbrook::download {

// Where a published file came from, kept on the file itself: the share's plain address and the
// server's validator for the bytes (as in the part's record). A later run counts a file as this
// share's download only when both are there and are this share's.
struct FileOrigin {
    std::string address;
    std::string validator;
    bool operator==(const FileOrigin&) const = default;
};

// On POSIX two extended attributes, the freedesktop one that curl --xattr and wget --xattr write
// and one of this program's own; on Windows the Zone.Identifier stream that browsers write, with
// the validator as a key of this program's own.
inline constexpr std::string_view kOriginAddressAttribute = "user.xdg.origin.url";
inline constexpr std::string_view kOriginValidatorAttribute = "user.quellbrook.validator";
inline constexpr std::string_view kZoneIdentifierStream = "Zone.Identifier";

// What is read of one attribute or of the stream, at most; anything longer is not ours.
inline constexpr std::size_t kMaxOriginBytes = 8192;

// The origin when both values are ones this program writes (those the part's record can keep:
// an address without blanks or controls, a validator of printable ASCII), or nothing. The values
// come from a file anyone who can write the directory may have made.
std::optional<FileOrigin> CheckedOrigin(std::string_view address, std::string_view validator);

// "[ZoneTransfer]", "ZoneId=3" (the Internet zone), "HostUrl=ADDRESS" and
// "QuellbrookValidator=VALIDATOR", one a line with "\r\n" after each; nothing when a value cannot
// be kept that way.
std::optional<std::string> FormatZoneIdentifier(const FileOrigin& origin);

// The origin a Zone.Identifier stream names: its [ZoneTransfer] section's HostUrl and
// QuellbrookValidator, each there once and checked as CheckedOrigin does; other keys and sections
// are passed over, as a browser's or the system's own may be there too. Nothing otherwise.
std::optional<FileOrigin> ParseZoneIdentifier(std::string_view text);

}  // namespace quellbrook::download
