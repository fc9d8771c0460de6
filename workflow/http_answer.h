#pragma once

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

    // The first header of that name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
};

}  // namespace quellbrook
