#pragma once

// What may reach the desktop's opener, over any bytes: whatever is accepted has an openable scheme
// and holds no control, blank, format or ignorable character, wherever it stands in the text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/targets/check.h"
#include "ui/openable_address.h"
#include "workflow/ascii_text.h"
#include "workflow/utf8.h"

namespace quellbrook::fuzz {

// One of each kind the allowlist refuses, as UTF-8: C0 and C1 controls, blanks, line and paragraph
// separators, a zero-width and a direction format character, a byte-order mark, a tag, a musical
// format character outside the basic plane, a variation selector and a Hangul filler.
constexpr std::array<std::string_view, 14> kRefusedSamples{
    std::string_view("\0", 1),
    "\x1B",
    " ",
    "\xC2\x85",
    "\xC2\xA0",
    "\xE2\x80\xA8",
    "\xE2\x80\x8B",
    "\xE2\x80\xAE",
    "\xEF\xBB\xBF",
    "\xF3\xA0\x81\x81",
    "\xF0\x9D\x85\xB3",
    "\xEF\xB8\x8F",
    "\xE3\x85\xA4",
    "\xE3\x80\x80",
};

// UTF-8 lead bytes and sequences that encode only refused code points, read straight off the bytes
// without decoding them: the check does not lean on the decoder it checks.
inline bool HoldsRefusedBytes(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte <= 0x20 || byte == 0x7F || std::string_view("\"<>\\^`{|}").find(text[i]) != std::string_view::npos)
            return true;
        const std::string_view rest = text.substr(i);
        if (byte == 0xC2 && rest.size() > 1 && static_cast<unsigned char>(rest[1]) <= 0xA0)
            return true;  // U+0080 to U+00A0: C1 controls and the no-break space
        if (rest.starts_with("\xF3\xA0"))
            return true;  // U+E0000 to U+E0FFF: tags and variation selectors
        for (std::string_view sample : kRefusedSamples) {
            if (rest.starts_with(sample))
                return true;
        }
    }
    return false;
}

inline bool StartsWithOpenableScheme(std::string_view text)
{
    for (std::string_view prefix : {"http://", "https://", "ftp://", "thunder://", "qqdl://", "flashget://"}) {
        if (StartsWithIgnoringAsciiCase(text, prefix) && text.size() > prefix.size())
            return true;
    }
    return false;
}

// The last boundary between code points at or before the middle of valid UTF-8.
inline std::size_t MiddleBoundary(std::string_view text)
{
    std::size_t middle = text.size() / 2;
    while (middle > 0 && (static_cast<unsigned char>(text[middle]) & 0xC0) == 0x80)
        --middle;
    return middle;
}

inline void FuzzOpenableAddress(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!IsOpenableUtf8Address(text))
        return;
    QUELLBROOK_FUZZ_CHECK(IsValidUtf8(text));  // so no surrogate either, paired or lone
    QUELLBROOK_FUZZ_CHECK(StartsWithOpenableScheme(text));
    QUELLBROOK_FUZZ_CHECK(!HoldsRefusedBytes(text));

    // One refused character anywhere refuses the whole text.
    const std::size_t middle = MiddleBoundary(text);
    for (std::string_view sample : kRefusedSamples) {
        for (std::size_t at : {middle, text.size()}) {
            std::string spoiled(text);
            spoiled.insert(at, sample);
            QUELLBROOK_FUZZ_CHECK(!IsOpenableUtf8Address(spoiled));
        }
    }
}

}  // namespace quellbrook::fuzz
