#include "cli/download/aria2_client.h"

#include <utility>

#include "cli/download/curl_option.h"
#include "workflow/curl_handles.h"
#include "workflow/transfer.h"
#include "workflow/workflow_error.h"

namespace quellbrook::download {
namespace {

// An RPC answer is a few hundred bytes; anything near this is not aria2.
constexpr std::size_t kAnswerCap = std::size_t{1024} * 1024;
// Deeper JSON than this is refused before it is parsed, so a hostile answer cannot exhaust the stack.
constexpr int kMaxJsonDepth = 32;
constexpr std::size_t kMaxQuotedMessage = 300;
constexpr std::chrono::milliseconds kClockSlack{100};

bool NestsTooDeep(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// aria2's words, cut to a sane length; the caller shows them escaped as any server text.
std::string Quoted(std::string message)
{
    if (message.size() > kMaxQuotedMessage)
        message = message.substr(0, kMaxQuotedMessage) + "...";
    return "\"" + message + "\"";
}

bool IsGid(const nlohmann::json& value)
{
    if (!value.is_string())
        return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > 64)
        return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

}  // namespace

Aria2Client::Aria2Client(Aria2Settings settings) : settings_(std::move(settings))
{
    settings_.transfer.limits.bodyCap = kAnswerCap;
}

nlohmann::json Aria2Client::Call(const std::string& method, nlohmann::json parameters)
{
    nlohmann::json params = nlohmann::json::array();
    if (settings_.secret)
        params.push_back("token:" + *settings_.secret);
    for (auto& parameter : parameters)
        params.push_back(std::move(parameter));
    const nlohmann::json call = {
        {"jsonrpc", "2.0"}, {"id", "quellbrook-" + std::to_string(nextId_++)}, {"method", method}, {"params", params}};
    const std::string body = call.dump();
    const std::string where = "aria2 at " + settings_.address;

    Transfer transfer(settings_.transfer);
    CURL* h = transfer.handle();
    transfer.SetHeaders({"Content-Type: application/json", "Accept: application/json"});
    SetCurlOption(h, CURLOPT_URL, settings_.address.c_str());
    SetCurlOption(h, CURLOPT_POST, 1L);
    SetCurlOption(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    SetCurlOption(h, CURLOPT_POSTFIELDS, body.c_str());
    SetCurlOption(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.callLimit.count()));

    const auto started = std::chrono::steady_clock::now();
    HttpAnswer answer;
    try {
        answer = transfer.Perform();
    } catch (const WorkflowError& failure) {
        if (settings_.transfer.cancel && settings_.transfer.cancel->load())
            throw WorkflowError(ErrorKind::Cancelled, "The call to " + where + " was cancelled");
        // libcurl's clock may end the call a few milliseconds before ours says the limit is up.
        if (std::chrono::steady_clock::now() - started + kClockSlack >= settings_.callLimit)
            throw WorkflowError(
                ErrorKind::OverallTimeout,
                where + " did not answer within " + std::to_string(settings_.callLimit.count() / 1000) + " s");
        const ErrorKind kind = failure.kind() == ErrorKind::Internal ? ErrorKind::Network : failure.kind();
        throw WorkflowError(kind, "cannot reach " + where + ": " + failure.what());
    }

    const std::string statusText = answer.statusLine.empty() ? std::to_string(answer.status) : answer.statusLine;
    nlohmann::json reply = nlohmann::json::parse(answer.body, nullptr, false);
    if (NestsTooDeep(answer.body) || reply.is_discarded() || !reply.is_object())
        throw WorkflowError(ErrorKind::HttpStatus, where + " gave no JSON-RPC answer (" + Quoted(statusText) +
                                                       "); is that aria2's RPC address?");
    if (const auto error = reply.find("error"); error != reply.end()) {
        std::string message = "no message";
        if (error->is_object() && error->contains("message") && (*error)["message"].is_string())
            message = (*error)["message"].get<std::string>();
        std::string hint;
        if (message == "Unauthorized")
            hint = settings_.secret ? " (the RPC secret is wrong)"
                                    : " (it needs its RPC secret: QUELLBROOK_ARIA2_SECRET or --aria2-secret-file)";
        throw WorkflowError(ErrorKind::HttpStatus, where + " refused " + method + ": " + Quoted(message) + hint);
    }
    const auto result = reply.find("result");
    if (result == reply.end())
        throw WorkflowError(ErrorKind::HttpStatus, where + " answered " + method + " without a result");
    return *result;
}

std::string Aria2Client::AddUri(const std::string& address, const std::string& fileName,
                                const std::optional<std::string>& directory)
{
    nlohmann::json options = {{"out", fileName}};
    if (directory)
        options["dir"] = *directory;
    nlohmann::json gid = Call("aria2.addUri", nlohmann::json::array({nlohmann::json::array({address}), options}));
    if (!IsGid(gid))
        throw WorkflowError(ErrorKind::HttpStatus,
                            "aria2 at " + settings_.address + " answered aria2.addUri without a download id");
    return gid.get<std::string>();
}

}  // namespace quellbrook::download
