/*
 * Makes JSON-RPC calls to aria2 over an HTTP POST and hands downloads to it. Call adds the secret
 * token, posts the request with a fresh Transfer, and turns each transport failure and each kind
 * of answer from ReadAria2Answer into a WorkflowError naming aria2's address. AddUri first checks
 * the target address, refusing private addresses under the given rule and aria2's own RPC server,
 * then asks aria2.addUri with per-download options. It takes the returned value as the download id
 * only if it is a hex string.
 */
#include "cli/download/aria2_client.h"

#include <utility>

#include "cli/cli_failure.h"
#include "cli/download/aria2_answer.h"
#include "workflow/ascii_text.h"
#include "workflow/transfer.h"
#include "workflow/web_address.h"
#include "workflow/workflow_error.h"

namespace quellbrook::download {
namespace {

// Cut keeps 300 bytes and appends "...", so a quoted message is at most 303 bytes long.
constexpr std::size_t kMaxQuotedMessage = 300;

// aria2's words, cut to a sane length; the caller shows them escaped as any server text.
std::string Cut(std::string message)
{
    if (message.size() > kMaxQuotedMessage)
        message = message.substr(0, kMaxQuotedMessage) + "...";
    return message;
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
    // These limits override whatever the caller put in the transfer settings, so every call is
    // capped in size and in time.
    settings_.transfer.limits.bodyCap = kAria2AnswerCap;
    settings_.transfer.limits.overallTime = settings_.callLimit;
}

nlohmann::json Aria2Client::Call(const std::string& method, nlohmann::json parameters)
{
    nlohmann::json params = nlohmann::json::array();
    // aria2 takes its RPC secret as a first parameter of the form "token:<secret>", ahead of the
    // method's own parameters.
    if (settings_.secret)
        params.push_back("token:" + *settings_.secret);
    for (auto& parameter : parameters)
        params.push_back(std::move(parameter));
    // Each call gets the next id from nextId_, so two calls from one client never share an id.
    const nlohmann::json call = {
        {"jsonrpc", "2.0"}, {"id", "quellbrook-" + std::to_string(nextId_++)}, {"method", method}, {"params", params}};
    const std::string body = call.dump();
    const std::string& where = settings_.address;

    HttpAnswer answer;
    try {
        Transfer transfer(settings_.transfer);
        transfer.SetHeaders({"Content-Type: application/json", "Accept: application/json"});
        transfer.Set(CURLOPT_URL, settings_.address.c_str());
        // The secret goes in the body: no proxy of http_proxy or all_proxy may carry it.
        transfer.Set(CURLOPT_NOPROXY, "*");
        transfer.Set(CURLOPT_POST, 1L);
        // libcurl does not copy POSTFIELDS, so body must stay alive until Perform returns, which
        // it does as a local of this call. Setting the size also keeps libcurl from measuring the
        // text itself.
        transfer.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        transfer.Set(CURLOPT_POSTFIELDS, body.c_str());
        answer = transfer.Perform();
    } catch (const WorkflowError& failure) {
        if (failure.kind() == ErrorKind::Cancelled)
            throw WorkflowError(ErrorKind::Cancelled, Translatable("The call to aria2 at {1} was cancelled"), {where});
        if (failure.kind() == ErrorKind::OverallTimeout)
            throw WorkflowError(ErrorKind::OverallTimeout, Translatable("aria2 at {1} did not answer within {2} s"),
                                {where, std::to_string(settings_.callLimit.count())});
        if (failure.kind() == ErrorKind::TooLarge)
            throw WorkflowError(ErrorKind::TooLarge,
                                Translatable("aria2 at {1} gave no JSON-RPC answer (it is larger than {2} KiB); is "
                                             "that aria2's RPC address?"),
                                {where, std::to_string(kAria2AnswerCap / 1024)});
        // Failures not named above keep their own kind, except Internal, which is reported as
        // Network since the caller sees an unreachable aria2.
        const ErrorKind kind = failure.kind() == ErrorKind::Internal ? ErrorKind::Network : failure.kind();
        throw WorkflowError(kind, Translatable("cannot reach aria2 at {1}: {2}"), {where, cli::ShownMessage(failure)});
    }

    const Aria2Answer reply = ReadAria2Answer(answer.body);
    switch (reply.kind) {
        case Aria2Answer::Kind::NotJsonRpc: {
            // The server's status line is quoted when there is one, else the bare number; for
            // example, a web server at that address might give "HTTP/1.1 404 Not Found" or "404".
            const std::string status = answer.statusLine.empty() ? std::to_string(answer.status) : answer.statusLine;
            throw WorkflowError(
                ErrorKind::HttpStatus,
                Translatable("aria2 at {1} gave no JSON-RPC answer (\"{2}\"); is that aria2's RPC address?"),
                {where, Cut(status)});
        }
        case Aria2Answer::Kind::Error: {
            const char* text = Translatable("aria2 at {1} refused {2}: \"{3}\"");
            // When the message is "Unauthorized", the hint depends on whether a secret was sent: a
            // wrong secret, or none where aria2 needs one.
            if (reply.errorMessage == "Unauthorized")
                text = settings_.secret ? Translatable("aria2 at {1} refused {2}: \"{3}\" (the RPC secret is wrong)")
                                        : Translatable(
                                              "aria2 at {1} refused {2}: \"{3}\" (it needs its RPC secret: "
                                              "QUELLBROOK_ARIA2_SECRET or --aria2-secret-file)");
            throw WorkflowError(ErrorKind::HttpStatus, text, {where, method, Cut(reply.errorMessage)});
        }
        case Aria2Answer::Kind::NoResult:
            throw WorkflowError(ErrorKind::HttpStatus, Translatable("aria2 at {1} answered {2} without a result"),
                                {where, method});
        case Aria2Answer::Kind::Result:
            break;
    }
    return reply.result;
}

// The same port, and the same host or two private hosts, which may be one machine under two names
// ("localhost" and 127.0.0.1); a public name that resolves there is beyond a check made before any
// lookup, and is left to the share's rule.
bool Aria2Client::IsOwnServer(const WebAddress& target) const
{
    WebAddress own;
    try {
        // An address that fails the check cannot be aria2's server by this test, so nothing is
        // refused on its account.
        own = CheckWebAddress(settings_.address);
    } catch (const WorkflowError&) {
        return false;  // no call can reach it either
    }
    // Different ports are never the same server: localhost:6800 and localhost:6801 differ.
    // "LocalHost" and "localhost" on one port are the same.
    if (target.port != own.port)
        return false;
    return EqualsIgnoringAsciiCase(target.host, own.host) || (IsPrivateHost(target.host) && IsPrivateHost(own.host));
}

std::string Aria2Client::AddUri(const std::string& address, const std::string& fileName,
                                const std::optional<std::string>& directory, const Aria2Fetch& fetch,
                                const PrivateAddressRule& rule)
{
    // Holds the checked form of the address, the one sent to aria2 in place of the text as given.
    std::string checked;
    try {
        const WebAddress target = CheckWebAddress(address);
        rule.Check(target, PrivateAddressRule::Use::HandOff);
        if (IsOwnServer(target))
            throw WorkflowError(ErrorKind::RefusedAddress,
                                Translatable("Refused the hand-off of {1}: it is aria2's own RPC server"),
                                {target.url});
        checked = target.url;
    } catch (const WorkflowError& failure) {
        // Every refusal, the own-server one included, is wrapped as RefusedAddress with the
        // check's own message inside.
        throw WorkflowError(ErrorKind::RefusedAddress, Translatable("Not handed to aria2: {1}"),
                            {cli::ShownMessage(failure)});
    }
    // "dir" is sent only when a directory was given, so aria2 otherwise uses its own download
    // directory.
    nlohmann::json options = {{"out", fileName}};
    if (directory)
        options["dir"] = *directory;
    // aria2 takes every option as a string.
    if (fetch.connections > 0) {
        // Both options get the same count: 4 connections sends "4" for split and "4" per server. A
        // count of 0 leaves aria2's defaults.
        options["split"] = std::to_string(fetch.connections);
        options["max-connection-per-server"] = std::to_string(fetch.connections);
    }
    if (fetch.rateLimit > 0)
        options["max-download-limit"] = std::to_string(fetch.rateLimit);
    // aria2.addUri takes a list of addresses, here exactly one, followed by the options object.
    nlohmann::json gid = Call("aria2.addUri", nlohmann::json::array({nlohmann::json::array({checked}), options}));
    if (!IsGid(gid))
        throw WorkflowError(ErrorKind::HttpStatus,
                            Translatable("aria2 at {1} answered aria2.addUri without a download id"),
                            {settings_.address});
    return gid.get<std::string>();
}

}  // namespace quellbrook::download
