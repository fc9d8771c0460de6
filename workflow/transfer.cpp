#include "workflow/transfer.h"

#include <string_view>

#include "workflow/ascii_text.h"
#include "workflow/content_length.h"
#include "workflow/private_addresses.h"
#include "workflow/proxy_choice.h"
#include "workflow/text_trim.h"

namespace quellbrook {
namespace {

// How often a quiet transfer looks at the cancel flag and its clocks.
constexpr int kPollMilliseconds = 50;

// A server's value in a message: printable ASCII only, and not too much of it.
std::string Quoted(std::string_view value)
{
    constexpr std::size_t kLongest = 40;
    std::string out;
    for (const char c : value.substr(0, kLongest))
        out += c >= 0x20 && c < 0x7F ? c : '?';
    return value.size() > kLongest ? out + "..." : out;
}

std::string SizeText(std::size_t bytes)
{
    constexpr std::size_t kMiB = std::size_t{1024} * 1024;
    if (bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes / 1024) + " KiB";
}

// Takes the easy handle out of its multi handle on every way out of the loop, exceptions included.
class MultiMembership {
public:
    MultiMembership(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy)
    {
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK)
            throw WorkflowError(ErrorKind::Internal, Translatable("cannot start a network request"));
    }
    ~MultiMembership() { curl_multi_remove_handle(multi_, easy_); }
    MultiMembership(const MultiMembership&) = delete;
    MultiMembership& operator=(const MultiMembership&) = delete;

private:
    CURLM* multi_;
    CURL* easy_;
};

}  // namespace

Transfer::Transfer(const TransferSettings& settings)
    : settings_(settings), easy_(MakeCurlEasy()), multi_(MakeCurlMulti())
{
    Set(CURLOPT_ERRORBUFFER, errorBuffer_);
    Set(CURLOPT_PROTOCOLS_STR, "http,https");
    Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    Set(CURLOPT_SSL_VERIFYPEER, 1L);
    Set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Removing a handle whose name lookup still runs would join libcurl's lookup thread, so a cancel
    // or the connect limit (which counts the lookup) would wait as long as the slowest resolver.
    // Quick exit makes libcurl detach that thread instead. A detached thread owns a copy of the
    // name, finishes its getaddrinfo call alone, frees its own state and touches nothing of this
    // transfer's, so it may safely outlive it, and the process too (exit simply ends it). The price:
    // one parked thread per abandoned lookup until the resolver answers, and libcurl must never be
    // torn down (curl_global_cleanup) while such a thread may run, which the program never does.
    Set(CURLOPT_QUICK_EXIT, 1L);
    Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    Set(CURLOPT_NOSIGNAL, 1L);
    Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.limits.connectTimeout.count()));
    Set(CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    Set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    Set(CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    Set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    Set(CURLOPT_NOPROGRESS, 0L);
    Set(CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    Set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
    if (settings_.addresses && settings_.addresses->guarded()) {
        Set(CURLOPT_PREREQFUNCTION, &Transfer::OnConnected);
        Set(CURLOPT_PREREQDATA, static_cast<void*>(this));
    }
}

void Transfer::SetAddress(const WebAddress& target)
{
    Set(CURLOPT_URL, target.url.c_str());
    proxy_ = ProxyFor(target, settings_.proxy);
    viaProxy_ = !proxy_.empty();
    Set(CURLOPT_PROXY, proxy_.c_str());
    Set(CURLOPT_NOPROXY, "");
}

// The address really connected to, after the name lookup: a public name may resolve to 127.0.0.1.
// Through a proxy the connection is the proxy's, which the user chose; the target's name was
// judged before the request.
int Transfer::OnConnected(void* self, char* primaryIp, char* /*localIp*/, int primaryPort, int /*localPort*/)
{
    auto& transfer = *static_cast<Transfer*>(self);
    try {
        const std::string_view ip = primaryIp ? std::string_view(primaryIp) : std::string_view();
        if (transfer.viaProxy_ || transfer.settings_.addresses->AllowsConnection(ip, primaryPort))
            return CURL_PREREQFUNC_OK;
        throw WorkflowError(ErrorKind::RefusedAddress,
                            Translatable("Refused to connect to {1} port {2}: a share on a public host may not "
                                         "lead to a loopback, private or link-local address"),
                            {std::string(ip), std::to_string(primaryPort)});
    } catch (...) {
        transfer.callbackFailure_ = std::current_exception();
        return CURL_PREREQFUNC_ABORT;
    }
}

void Transfer::RefusedOption(CURLoption option, CURLcode rc)
{
    const curl_easyoption* known = curl_easy_option_by_id(option);
    const std::string name = known ? known->name : std::to_string(static_cast<int>(option));
    throw WorkflowError(ErrorKind::Internal,
                        Translatable("The network library refused the setting CURLOPT_{1}: {2}; the request was "
                                     "not sent"),
                        {name, curl_easy_strerror(rc)});
}

void Transfer::SetHeaders(const std::vector<std::string>& lines)
{
    CurlHeaderList list;
    for (const std::string& line : lines)
        AppendHeaderLine(list, line);
    Set(CURLOPT_HTTPHEADER, list.get());
    headers_ = std::move(list);
}

void Transfer::ReadStatusAndLength()
{
    long status = 0;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        throw WorkflowError(ErrorKind::Internal, Translatable("cannot read the answer's status"));
    answer_.status = status;
    // A body sent with a transfer coding ends where its coding says, whatever length came beside it.
    if (!answer_.header("Transfer-Encoding").empty())
        answer_.announcedLength.reset();
}

bool Transfer::cancelled() const { return settings_.cancel && settings_.cancel->load(); }

// No exception may unwind through libcurl's C frames: it would leave the handles in the middle of
// a call. A failure is kept, the transfer is ended by the return value, and Perform rethrows it.
size_t Transfer::OnBody(char* data, size_t size, size_t count, void* self)
{
    auto& transfer = *static_cast<Transfer*>(self);
    try {
        const size_t bytes = size * count;
        transfer.lastArrival_ = Clock::now();
        transfer.headComplete_ = true;
        transfer.speedWindowBytes_ += bytes;
        if (transfer.sink_) {
            if (transfer.answer_.status == 0)
                transfer.ReadStatusAndLength();
            transfer.sink_->Take(transfer.answer_, std::string_view(data, bytes));
            if (transfer.sink_->Satisfied()) {
                transfer.satisfied_ = true;
                return CURL_WRITEFUNC_ERROR;
            }
            return bytes;
        }
        if (bytes > transfer.settings_.limits.bodyCap - transfer.answer_.body.size()) {
            transfer.overCap_ = true;
            return CURL_WRITEFUNC_ERROR;
        }
        transfer.answer_.body.append(data, bytes);
        return bytes;
    } catch (...) {
        transfer.callbackFailure_ = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

size_t Transfer::OnHeader(char* data, size_t size, size_t count, void* self)
{
    auto& transfer = *static_cast<Transfer*>(self);
    try {
        const size_t bytes = size * count;
        transfer.lastArrival_ = Clock::now();
        transfer.TakeHeaderLine(TrimLineEnd(std::string_view(data, bytes)));
        return bytes;
    } catch (...) {
        transfer.callbackFailure_ = std::current_exception();
        return 0;  // any count but the one given ends the transfer
    }
}

void Transfer::TakeHeaderLine(std::string_view line)
{
    // Each answer of a chain (and an interim 1xx) starts with its status line: keep only the last.
    if (line.starts_with("HTTP/")) {
        answer_.statusLine = line;
        answer_.status = 0;
        answer_.headers.clear();
        answer_.announcedLength.reset();
        answer_.body.clear();
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    const std::string_view name = TrimSpacesAndTabs(line.substr(0, colon));
    const std::string_view value = TrimSpacesAndTabs(line.substr(colon + 1));
    if (!headComplete_ && EqualsIgnoringAsciiCase(name, "Content-Length"))  // not a chunked body's trailer
        TakeContentLength(value);
    answer_.headers.emplace_back(name, value);
}

// libcurl reads a length of 2^63 or more as "unknown" and then takes whatever body comes for the
// whole one, and it keeps the last of two different lengths: such an answer is refused instead.
void Transfer::TakeContentLength(std::string_view value)
{
    const std::optional<std::uint64_t> length = ParseContentLength(value);
    if (!length)
        throw WorkflowError(ErrorKind::HttpStatus,
                            Translatable("The server announced a length that is not one number below 2^63: "
                                         "Content-Length: {1}"),
                            {Quoted(value)});
    if (answer_.announcedLength && *answer_.announcedLength != *length)
        throw WorkflowError(ErrorKind::HttpStatus,
                            Translatable("The server announced two different lengths: {1} and {2} bytes"),
                            {std::to_string(*answer_.announcedLength), std::to_string(*length)});
    answer_.announcedLength = length;
}

int Transfer::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(self)->cancelled() ? 1 : 0;
}

// The stall clock runs once the connection is up and the request under way. It restarts whenever
// a socket of the transfer has something to read (or takes more of the request), so every byte
// counts, even one that completes no header line; libcurl's own speed check and the header
// callback would both miss a head that trickles in.
void Transfer::WaitForActivity()
{
    int active = 0;
    if (const CURLMcode rc = curl_multi_poll(multi_.get(), nullptr, 0, kPollMilliseconds, &active); rc != CURLM_OK)
        throw WorkflowError(ErrorKind::Network, Translatable("Waiting for the server failed: {1}"),
                            {curl_multi_strerror(rc)});
    if (active > 0)
        lastArrival_ = Clock::now();
}

bool Transfer::RequestUnderWay() const
{
    curl_off_t pretransfer = 0;
    return curl_easy_getinfo(easy_.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer) != CURLE_OK || pretransfer > 0;
}

// The low-speed floor counts body bytes in windows of its length, from the end of the head: a
// window that brought less than the floor ends the transfer.
Transfer::Stop Transfer::LimitReached(Clock::time_point now)
{
    const TransferLimits& limits = settings_.limits;
    if (limits.limitWholeRequest && now - started_ >= limits.overallTime)
        return Stop::OverallTimeout;
    if (now - lastArrival_ >= limits.stallTime)
        return Stop::Stalled;
    if (!headComplete_) {
        speedWindowStart_ = now;
        speedWindowBytes_ = 0;
        return now - started_ >= limits.headTime ? Stop::HeadTimeout : Stop::None;
    }
    if (limits.lowSpeedBytes == 0 || now - speedWindowStart_ < limits.lowSpeedTime)
        return Stop::None;
    const auto seconds = static_cast<std::uint64_t>(limits.lowSpeedTime.count());
    if (speedWindowBytes_ / seconds < limits.lowSpeedBytes)
        return Stop::TooSlow;
    speedWindowStart_ = now;
    speedWindowBytes_ = 0;
    return Stop::None;
}

CURLcode Transfer::RunToCompletion()
{
    {
        MultiMembership membership(multi_.get(), easy_.get());
        // The loop wakes often enough for a cancel or a limit to take effect at once, even on a
        // silent line.
        for (int running = 1; running > 0;) {
            if (const CURLMcode rc = curl_multi_perform(multi_.get(), &running); rc != CURLM_OK)
                throw WorkflowError(ErrorKind::Network, Translatable("The network library failed: {1}"),
                                    {curl_multi_strerror(rc)});
            if (running == 0)
                break;
            const Clock::time_point now = Clock::now();
            if (!RequestUnderWay())
                lastArrival_ = now;  // until then the connect limit, name lookup included, is the one that counts
            stop_ = cancelled() ? Stop::Cancelled : LimitReached(now);
            if (stop_ != Stop::None)
                return CURLE_ABORTED_BY_CALLBACK;
            if (sink_) {
                sink_->Tick();  // outside libcurl's frames, so it may throw
                if (sink_->Satisfied()) {
                    satisfied_ = true;
                    return CURLE_ABORTED_BY_CALLBACK;
                }
            }
            WaitForActivity();
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get())
                return message->data.result;
        }
    }
    return CURLE_ABORTED_BY_CALLBACK;
}

std::string Transfer::ErrorText(CURLcode code) const { return CurlErrorText(errorBuffer_, code); }

WorkflowError Transfer::ConnectTimeoutError() const
{
    const std::string limit = std::to_string(settings_.limits.connectTimeout.count());
    curl_off_t lookup = 0;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_NAMELOOKUP_TIME_T, &lookup) == CURLE_OK && lookup == 0)
        return WorkflowError(ErrorKind::ConnectTimeout, Translatable("The server's name was not found within {1} ms"),
                             {limit});
    return WorkflowError(ErrorKind::ConnectTimeout,
                         Translatable("The server did not accept a connection within {1} ms"), {limit});
}

HttpAnswer Transfer::Perform()
{
    if (!settings_.observer)
        return PerformUnobserved();
    try {
        HttpAnswer answer = PerformUnobserved();
        Tell({});
        return answer;
    } catch (const std::exception& failure) {
        Tell(failure.what());
        throw;
    }
}

// Everything comes from the handle itself, so that every way a request may end is told alike.
void Transfer::Tell(const std::string& failure) const noexcept
{
    try {
        RequestRecord record;
        const char* method = nullptr;
        if (curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_METHOD, &method) == CURLE_OK && method)
            record.method = method;
        const char* url = nullptr;
        if (curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
            record.address = AddressWithoutCredentials(url);
        if (viaProxy_)
            record.proxy = AddressWithoutCredentials(proxy_);
        curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &record.status);
        long connects = 0;
        if (curl_easy_getinfo(easy_.get(), CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK)
            record.newConnection = connects > 0;
        curl_off_t microseconds = 0;
        if (curl_easy_getinfo(easy_.get(), CURLINFO_TOTAL_TIME_T, &microseconds) == CURLE_OK)
            record.time = std::chrono::microseconds(microseconds);
        record.failure = failure;
        settings_.observer(record);
    } catch (...) {  // NOLINT(bugprone-empty-catch): a log line that cannot be made leaves the request as it was
    }
}

HttpAnswer Transfer::PerformUnobserved()
{
    answer_ = {};
    callbackFailure_ = nullptr;
    overCap_ = false;
    satisfied_ = false;
    stop_ = Stop::None;
    errorBuffer_[0] = '\0';
    started_ = lastArrival_ = speedWindowStart_ = Clock::now();
    headComplete_ = false;
    speedWindowBytes_ = 0;

    const CURLcode result = RunToCompletion();
    if (callbackFailure_)
        std::rethrow_exception(callbackFailure_);
    if (stop_ == Stop::Cancelled || cancelled())
        throw WorkflowError(ErrorKind::Cancelled, Translatable("The request was cancelled"));
    if (stop_ == Stop::OverallTimeout)
        throw WorkflowError(ErrorKind::OverallTimeout,
                            Translatable("The server took longer than the whole-request limit of {1} s"),
                            {std::to_string(settings_.limits.overallTime.count())});
    if (stop_ == Stop::HeadTimeout)
        throw WorkflowError(ErrorKind::OverallTimeout,
                            Translatable("The server did not complete its answer's head within {1} s"),
                            {std::to_string(settings_.limits.headTime.count())});
    if (stop_ == Stop::Stalled)
        throw WorkflowError(ErrorKind::Stalled, Translatable("The server stopped sending for {1} s"),
                            {std::to_string(settings_.limits.stallTime.count())});
    if (stop_ == Stop::TooSlow)
        throw WorkflowError(
            ErrorKind::TooSlow, Translatable("The server sent less than {1} bytes a second for {2} s"),
            {std::to_string(settings_.limits.lowSpeedBytes), std::to_string(settings_.limits.lowSpeedTime.count())});
    if (overCap_)
        throw WorkflowError(ErrorKind::TooLarge, Translatable("The server's answer is larger than {1}"),
                            {SizeText(settings_.limits.bodyCap)});
    if (satisfied_) {
        if (answer_.status == 0)
            curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &answer_.status);
        return std::move(answer_);
    }
    if (result == CURLE_OPERATION_TIMEDOUT)
        throw ConnectTimeoutError();
    if (result == CURLE_UNSUPPORTED_PROTOCOL)
        throw WorkflowError(ErrorKind::RefusedAddress, Translatable("The request was refused: {1}"),
                            {ErrorText(result)});
    if (result != CURLE_OK)
        throw WorkflowError(ErrorKind::Network, Translatable("The request failed: {1}"), {ErrorText(result)});

    ReadStatusAndLength();
    return std::move(answer_);
}

}  // namespace quellbrook
