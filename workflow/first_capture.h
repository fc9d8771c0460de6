#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quellbrook {

// A pattern compiled once (UTF-8, any newline, JIT where available) and reused for every search.
class Pattern {
public:
    explicit Pattern(std::string_view text);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    const std::string& text() const { return text_; }
    bool usesJit() const;

private:
    friend struct CaptureSearch;
    struct Compiled;
    std::string text_;
    std::unique_ptr<Compiled> compiled_;
};

struct Capture {
    bool found = false;
    std::string text;
};

// The first non-empty match with every group of the pattern; groups[0] is the whole match and
// an unset group is empty.
struct Match {
    bool found = false;
    std::vector<std::string> groups;
};
Match FirstMatch(std::string_view subject, const Pattern& pattern);

// The given group (from 1) of the first non-empty match of the pattern in the subject.
// An unset group gives empty text. The subject must be valid UTF-8.
Capture FirstCapture(std::string_view subject, const Pattern& pattern, int group);

}  // namespace quellbrook
