#pragma once

#include <string>
#include <string_view>

namespace quellbrook::download {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// The text's characters; a byte that does not start a valid UTF-8 sequence (a stray continuation,
// an overlong form, a surrogate, a value past U+10FFFF, a cut sequence) becomes one U+FFFD.
std::u32string DecodeUtf8(std::string_view bytes);

std::string EncodeUtf8(std::u32string_view characters);

// The longest prefix of valid UTF-8 text that fits in maxBytes without cutting a character.
std::string_view CutAtCharacterBoundary(std::string_view text, std::size_t maxBytes);

}  // namespace quellbrook::download
