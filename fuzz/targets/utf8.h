#pragma once

// The UTF-8 reader over any bytes: what it reads is the one shortest form of a scalar value, what
// it refuses is no such form, and repairing gives valid text that keeps every valid sequence.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/targets/check.h"
#include "workflow/utf8.h"

namespace quellbrook::fuzz {

constexpr bool IsScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// The value the bits of a sequence of `length` bytes carry, read by the bit patterns alone
// (0xxxxxxx, 110xxxxx 10xxxxxx, ...), with none of the reader's range rules; false when the
// bytes do not have that pattern.
inline bool ReadBitsOf(std::string_view bytes, std::size_t length, char32_t& value)
{
    if (bytes.size() < length)
        return false;
    constexpr unsigned char kLeadMask[] = {0, 0x80, 0xE0, 0xF0, 0xF8};
    constexpr unsigned char kLeadBits[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if ((lead & kLeadMask[length]) != kLeadBits[length])
        return false;
    value = lead & static_cast<unsigned char>(~kLeadMask[length]);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0) != 0x80)
            return false;
        value = value << 6 | (next & 0x3Fu);
    }
    return true;
}

inline std::string Utf8Of(char32_t c)
{
    std::string bytes;
    AppendUtf8(bytes, c);
    return bytes;
}

inline void FuzzUtf8(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool allRead = true;
    std::size_t refusedBytes = 0;
    for (std::string_view rest = text; !rest.empty();) {
        if (const auto sequence = DecodeFirstCodePoint(rest)) {
            QUELLBROOK_FUZZ_CHECK(sequence->length >= 1 && sequence->length <= 4 && sequence->length <= rest.size());
            QUELLBROOK_FUZZ_CHECK(IsScalarValue(sequence->codePoint));
            // The encoder writes the shortest form only, so this also keeps overlong forms out.
            QUELLBROOK_FUZZ_CHECK(Utf8Of(sequence->codePoint) == rest.substr(0, sequence->length));
            rest.remove_prefix(sequence->length);
            continue;
        }
        // Refused: no length of bytes here is the shortest form of a scalar value.
        for (std::size_t length = 1; length <= 4; ++length) {
            char32_t value = 0;
            if (ReadBitsOf(rest, length, value))
                QUELLBROOK_FUZZ_CHECK(!IsScalarValue(value) || Utf8Of(value) != rest.substr(0, length));
        }
        allRead = false;
        ++refusedBytes;
        rest.remove_prefix(1);
    }
    QUELLBROOK_FUZZ_CHECK(IsValidUtf8(text) == allRead);

    const std::string repaired = RepairUtf8(text);
    QUELLBROOK_FUZZ_CHECK(IsValidUtf8(repaired));
    // Each refused byte became the three bytes of U+FFFD; everything else was kept.
    QUELLBROOK_FUZZ_CHECK(repaired.size() == text.size() + 2 * refusedBytes);
    if (allRead)
        QUELLBROOK_FUZZ_CHECK(repaired == text);

    for (std::size_t maxBytes : {std::size_t{0}, repaired.size() / 2, repaired.size() / 3 + 1, repaired.size()}) {
        const std::string_view cut = CutAtCharacterBoundary(repaired, maxBytes);
        QUELLBROOK_FUZZ_CHECK(cut.size() <= maxBytes && repaired.starts_with(cut));
        QUELLBROOK_FUZZ_CHECK(IsValidUtf8(cut));
        QUELLBROOK_FUZZ_CHECK(cut.size() + 3 >= maxBytes || cut.size() == repaired.size());
    }
}

}  // namespace quellbrook::fuzz
