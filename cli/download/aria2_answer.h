#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quellbrook::download {

// aria2's answers nest two or three levels; deeper than this is not aria2, and is refused while it
// is read, before any of it is built.
inline constexpr std::size_t kMaxAria2AnswerDepth = 32;

// A JSON-RPC answer as aria2 gives it.
struct Aria2Answer {
    enum class Kind {
        NotJsonRpc,  // not JSON, not an object, or nested too deep
        Error,       // an "error" member: aria2 refused the call
        NoResult,    // an object with neither "error" nor "result"
        Result,
    };
    Kind kind = Kind::NotJsonRpc;
    nlohmann::json result;                    // with Result
    std::string errorMessage = "no message";  // with Error: aria2's own words when it gave them
};

// Reads an answer's body, whatever bytes it holds.
Aria2Answer ReadAria2Answer(std::string_view body);

}  // namespace quellbrook::download
