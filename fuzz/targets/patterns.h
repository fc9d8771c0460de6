#pragma once

// The six fixed patterns over any text a page or an answer can decode to, and over raw bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/targets/check.h"
#include "workflow/charset.h"
#include "workflow/first_capture.h"
#include "workflow/scraping_patterns.h"
#include "workflow/workflow_error.h"

namespace quellbrook::fuzz {

inline bool HoldsLineBreak(std::string_view text)
{
    for (const std::string_view mark : {"\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
        if (text.find(mark) != std::string_view::npos)
            return true;
    }
    return false;
}

inline void CheckPattern(std::string_view text, const Pattern& pattern)
{
    Match match;
    try {
        match = FirstMatch(text, pattern);
    } catch (const WorkflowError&) {
        return;  // the match limit refusing a page is a readable failure, not a fault
    }
    if (!match.found)
        return;
    QUELLBROOK_FUZZ_CHECK(match.groups.size() >= 2);
    QUELLBROOK_FUZZ_CHECK(!match.groups[0].empty());
    QUELLBROOK_FUZZ_CHECK(text.find(match.groups[0]) != std::string_view::npos);
    for (std::size_t group = 1; group < match.groups.size(); ++group) {
        // Every group is a lazy run of dots, which never crosses a line.
        QUELLBROOK_FUZZ_CHECK(!HoldsLineBreak(match.groups[group]));
        QUELLBROOK_FUZZ_CHECK(match.groups[0].find(match.groups[group]) != std::string::npos);
    }
    const Capture capture = FirstCapture(text, pattern, 1);
    QUELLBROOK_FUZZ_CHECK(capture.found && capture.text == match.groups[1]);
}

inline void FuzzPatterns(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Pattern* const all[] = {&patterns::Description(), &patterns::NameAndSize(), &patterns::HashKey(),
                                  &patterns::LocalLink(),   &patterns::ThunderLink(), &patterns::FlashGetLink()};

    // As the workflow hands text over: decoded, so always valid UTF-8.
    const std::string text = DecodeBody(bytes, "text/html; charset=utf-8", UndeclaredCharset::Latin1);
    for (const Pattern* pattern : all)
        CheckPattern(text, *pattern);

    // Bytes that never went through a decoder must be refused, never read past.
    for (const Pattern* pattern : all) {
        try {
            FirstCapture(bytes, *pattern, 1);
        } catch (const WorkflowError&) {
        }
    }
}

}  // namespace quellbrook::fuzz
