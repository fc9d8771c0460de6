#pragma once

// The page client's (and the form client's) handling of whatever a server answers: the input is
// one or more raw answers separated by "@@NEXT@@", played in turn to the connections the client
// opens, so redirects, cookies and every later hop are the fuzzer's to write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/targets/check.h"
#include "fuzz/targets/loopback_answerer.h"
#include "workflow/form_client.h"
#include "workflow/page_client.h"
#include "workflow/utf8.h"
#include "workflow/workflow_error.h"

namespace quellbrook::fuzz {

inline constexpr std::string_view kAnswerSeparator = "@@NEXT@@";
inline constexpr std::size_t kMaxAnswers = 20;  // more than either client follows

inline std::vector<std::string> SplitAnswers(std::string_view input)
{
    std::vector<std::string> answers;
    while (answers.size() + 1 < kMaxAnswers) {
        const std::size_t at = input.find(kAnswerSeparator);
        if (at == std::string_view::npos)
            break;
        answers.emplace_back(input.substr(0, at));
        input.remove_prefix(at + kAnswerSeparator.size());
    }
    answers.emplace_back(input);
    return answers;
}

// Every request goes to the answerer as its proxy, wherever a Location points: no name is looked
// up and nothing but 127.0.0.1 is ever connected to.
inline LoopbackAnswerer& Answerer()
{
    static LoopbackAnswerer answerer;
    static const bool routed = [] {
        const std::string proxy = "http://127.0.0.1:" + std::to_string(answerer.port());
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::setenv(name, proxy.c_str(), 1);
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
        return true;
    }();
    (void)routed;
    return answerer;
}

inline TransferSettings FuzzSettings()
{
    TransferLimits limits;
    limits.connectTimeout = std::chrono::milliseconds(1000);
    limits.stallTime = std::chrono::seconds(1);
    limits.bodyCap = 1 << 20;
    return {limits, nullptr};
}

inline void FuzzPageClient(const std::uint8_t* data, std::size_t size)
{
    LoopbackAnswerer& answerer = Answerer();
    const std::vector<std::string> answers = SplitAnswers(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string url = "http://127.0.0.1:" + std::to_string(answerer.port()) + "/file/1";

    answerer.Script(answers);
    try {
        QUELLBROOK_FUZZ_CHECK(IsValidUtf8(PageClient(FuzzSettings()).Fetch(url).text));
    } catch (const WorkflowError&) {
    }

    answerer.Script(answers);
    try {
        FormClient client(FuzzSettings());
        const HttpAnswer answer = client.Get(url, {"If-Modified-Since: 0"});
        QUELLBROOK_FUZZ_CHECK(answer.body.size() <= FuzzSettings().limits.bodyCap);
    } catch (const WorkflowError&) {
    }
}

}  // namespace quellbrook::fuzz
