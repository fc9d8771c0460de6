#include "workflow/transfer.h"

#include <string_view>

#include "workflow/text_trim.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

// How often a quiet transfer looks at the cancel flag.
constexpr int kPollMilliseconds = 50;

std::string_view TrimLineEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

std::string SizeText(std::size_t bytes)
{
    constexpr std::size_t kMiB = 1024 * 1024;
    if (bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes / 1024) + " KiB";
}

}  // namespace

Transfer::Transfer(const TransferSettings& settings) : settings_(settings)
{
    CURL* h = easy_.get();
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.limits.connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
}

bool Transfer::cancelled() const { return settings_.cancel && settings_.cancel->load(); }

size_t Transfer::OnBody(char* data, size_t size, size_t count, void* self)
{
    auto& transfer = *static_cast<Transfer*>(self);
    const size_t bytes = size * count;
    transfer.lastArrival_ = Clock::now();
    if (bytes > transfer.settings_.limits.bodyCap - transfer.answer_.body.size()) {
        transfer.overCap_ = true;
        return CURL_WRITEFUNC_ERROR;
    }
    transfer.answer_.body.append(data, bytes);
    return bytes;
}

size_t Transfer::OnHeader(char* data, size_t size, size_t count, void* self)
{
    auto& transfer = *static_cast<Transfer*>(self);
    auto& answer = transfer.answer_;
    const size_t bytes = size * count;
    transfer.lastArrival_ = Clock::now();
    const std::string_view line = TrimLineEnd(std::string_view(data, bytes));

    // Each answer of a chain (and an interim 1xx) starts with its status line: keep only the last.
    if (line.starts_with("HTTP/")) {
        answer.statusLine = line;
        answer.headers.clear();
        answer.body.clear();
        return bytes;
    }
    if (const auto colon = line.find(':'); colon != std::string_view::npos)
        answer.headers.emplace_back(TrimSpacesAndTabs(line.substr(0, colon)),
                                    TrimSpacesAndTabs(line.substr(colon + 1)));
    return bytes;
}

int Transfer::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(self)->cancelled() ? 1 : 0;
}

CURLcode Transfer::RunToCompletion()
{
    if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK)
        throw WorkflowError("cannot start a network request");

    // The multi loop wakes often enough for a cancel to take effect at once, even on a silent line.
    CURLcode result = CURLE_OK;
    for (int running = 1; running > 0;) {
        if (curl_multi_perform(multi_.get(), &running) != CURLM_OK)
            break;
        if (running > 0) {
            if (cancelled() || Stalled())
                break;
            curl_multi_poll(multi_.get(), nullptr, 0, kPollMilliseconds, nullptr);
        }
    }
    int queued = 0;
    result = CURLE_ABORTED_BY_CALLBACK;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get())
            result = message->data.result;
    }
    curl_multi_remove_handle(multi_.get(), easy_.get());
    return result;
}

// The stall clock starts with the request and restarts with every header line or body piece that
// arrives; libcurl's own speed check would ignore a head that trickles in. A connection that is
// slow to open meets the shorter connect limit first.
bool Transfer::Stalled()
{
    stalled_ = Clock::now() - lastArrival_ >= settings_.limits.stallTime;
    return stalled_;
}

std::string Transfer::TimeoutText() const
{
    return "The server did not accept a connection within " + std::to_string(settings_.limits.connectTimeout.count()) +
           " ms";
}

HttpAnswer Transfer::Perform()
{
    answer_ = {};
    overCap_ = false;
    stalled_ = false;
    lastArrival_ = Clock::now();

    const CURLcode result = RunToCompletion();
    if (cancelled())
        throw WorkflowError(ErrorKind::Cancelled, "The request was cancelled");
    if (stalled_)
        throw WorkflowError("The server stopped sending for " + std::to_string(settings_.limits.stallTime.count()) +
                            " s");
    if (overCap_)
        throw WorkflowError("The server's answer is larger than " + SizeText(settings_.limits.bodyCap));
    if (result == CURLE_OPERATION_TIMEDOUT)
        throw WorkflowError(TimeoutText());
    if (result != CURLE_OK)
        throw WorkflowError(easy_.errorText(result));

    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    answer_.status = status;
    return std::move(answer_);
}

}  // namespace quellbrook
