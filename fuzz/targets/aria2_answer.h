#pragma once

// aria2's answer reader over any bytes: it never crashes or builds an answer deeper than its
// limit, it says "not JSON-RPC" exactly when the bytes are no JSON object of sane depth, and what
// it reads agrees with the answer parsed in full.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/download/aria2_answer.h"
#include "fuzz/targets/check.h"

namespace quellbrook::fuzz {

// How deep the value nests, a scalar counting 0; walked without recursion.
inline std::size_t NestingDepth(const nlohmann::json& value)
{
    std::size_t deepest = 0;
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending = {{&value, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        deepest = std::max(deepest, depth + 1);
        for (const nlohmann::json& child : *node)
            pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

inline void FuzzAria2Answer(const std::uint8_t* data, std::size_t size)
{
    using Kind = download::Aria2Answer::Kind;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const download::Aria2Answer answer = download::ReadAria2Answer(body);

    // At most a few thousand bytes here, so parsing in full to compare costs little.
    const nlohmann::json whole = nlohmann::json::parse(body, nullptr, false);
    const bool sane =
        !whole.is_discarded() && whole.is_object() && NestingDepth(whole) <= download::kMaxAria2AnswerDepth;
    QUELLBROOK_FUZZ_CHECK((answer.kind == Kind::NotJsonRpc) == !sane);
    QUELLBROOK_FUZZ_CHECK(!answer.errorMessage.empty() || answer.kind == Kind::Error);
    if (!sane)
        return;

    const auto error = whole.find("error");
    const auto result = whole.find("result");
    if (error != whole.end()) {
        QUELLBROOK_FUZZ_CHECK(answer.kind == Kind::Error);
        const bool hasMessage = error->is_object() && error->contains("message") && (*error)["message"].is_string();
        QUELLBROOK_FUZZ_CHECK(answer.errorMessage ==
                              (hasMessage ? (*error)["message"].get<std::string>() : std::string("no message")));
    } else if (result != whole.end()) {
        QUELLBROOK_FUZZ_CHECK(answer.kind == Kind::Result);
        QUELLBROOK_FUZZ_CHECK(answer.result == *result);
        QUELLBROOK_FUZZ_CHECK(NestingDepth(answer.result) < download::kMaxAria2AnswerDepth);
    } else {
        QUELLBROOK_FUZZ_CHECK(answer.kind == Kind::NoResult);
    }
}

}  // namespace quellbrook::fuzz
