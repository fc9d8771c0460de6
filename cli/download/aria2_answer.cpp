#include "cli/download/aria2_answer.h"

#include <utility>

namespace quellbrook::download {
namespace {

using Json = nlohmann::json;

// A SAX reader that keeps nothing but the depth, and stops the parser at the first level too many,
// so a hostile answer of nested arrays costs neither memory nor time.
class DepthCheck final : public nlohmann::json_sax<Json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool key(string_t&) override { return true; }
    bool start_object(std::size_t) override { return Enter(); }
    bool end_object() override { return Leave(); }
    bool start_array(std::size_t) override { return Enter(); }
    bool end_array() override { return Leave(); }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) override { return false; }

private:
    bool Enter() { return ++depth_ <= kMaxAria2AnswerDepth; }
    bool Leave()
    {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
};

}  // namespace

Aria2Answer ReadAria2Answer(std::string_view body)
{
    Aria2Answer answer;
    DepthCheck depth;
    // Checked first, then built: only an answer of sane depth and sound syntax is built at all.
    if (!Json::sax_parse(body, &depth, Json::input_format_t::json, true, false))
        return answer;
    Json reply = Json::parse(body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object())
        return answer;

    if (const auto error = reply.find("error"); error != reply.end()) {
        answer.kind = Aria2Answer::Kind::Error;
        if (error->is_object()) {
            if (const auto message = error->find("message"); message != error->end() && message->is_string())
                answer.errorMessage = message->get<std::string>();
        }
        return answer;
    }
    const auto result = reply.find("result");
    if (result == reply.end()) {
        answer.kind = Aria2Answer::Kind::NoResult;
        return answer;
    }
    answer.kind = Aria2Answer::Kind::Result;
    answer.result = std::move(*result);
    return answer;
}

}  // namespace quellbrook::download
