#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quellbrook {

// One HTTP answer as it arrived: the last one of a chain when redirects were followed.
struct HttpAnswer {
    long status = 0;
    std::string statusLine;                                    // e.g. "HTTP/1.1 404 Not Found", without the line break
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, values trimmed
    std::string body;
    // The body's length as the head announced it; nothing for a chunked body or none announced.
    std::optional<std::uint64_t> announcedLength;

    // The first header of that name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
};

}  // namespace quellbrook
