#include "cli/download/stream_download.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "cli/cli_failure.h"
#include "cli/download/content_range.h"
#include "cli/download/part_record.h"
#include "cli/download/rate_limit.h"
#include "workflow/redirect_walk.h"
#include "workflow/system_error_text.h"

namespace quellbrook::download {
namespace {

constexpr long kReceiveBufferBytes = 1L << 20;
constexpr auto kReportEvery = std::chrono::milliseconds(100);
constexpr auto kPauseSlice = std::chrono::milliseconds(50);

}  // namespace

// One request's body, handed on in order.
class StreamDownload::Sink : public BodySink {
public:
    explicit Sink(StreamDownload& download) : download_(download) {}

    void Take(const HttpAnswer& head, std::string_view bytes) override
    {
        if (IsFollowedRedirect(head))
            return;  // a redirect's own body, never the file's
        if (!judged_) {
            download_.Judge(*this, head);
            judged_ = true;
        }
        download_.Write(*this, bytes);
    }

    void Tick() override { download_.Report(false); }

    StreamDownload& download_;
    bool judged_ = false;
    std::uint64_t skip_ = 0;  // the bytes of a whole answer to a later request that went out already
};

StreamDownload::StreamDownload(DownloadRequest request, ByteOutput output, std::string outputName)
    : request_(std::move(request)), output_(std::move(output)), outputName_(std::move(outputName))
{
    // A large file may take hours: only the connect and stall limits hold for it.
    request_.settings.limits.limitWholeRequest = false;
    request_.retries = std::max(request_.retries, 0);
}

bool StreamDownload::Cancelled() const { return request_.settings.cancel && request_.settings.cancel->load(); }

std::vector<std::string> StreamDownload::Where() const
{
    return {std::to_string(written_), length_ ? std::to_string(*length_) : "?", outputName_};
}

// The failure's text, with its own values first and then where the output stood.
WorkflowError StreamDownload::Failure(ErrorKind kind, const char* text, std::vector<std::string> values) const
{
    const std::vector<std::string> where = Where();
    values.insert(values.end(), where.begin(), where.end());
    return {kind, text, std::move(values)};
}

void StreamDownload::SetUp(Transfer& transfer) const
{
    transfer.Set(CURLOPT_HTTPGET, 1L);
    transfer.Set(CURLOPT_USERAGENT, request_.userAgent.c_str());
    const std::uint64_t rate = request_.rate ? ConnectionRate(request_.rate->rate(), 1) : 0;
    transfer.Set(CURLOPT_BUFFERSIZE, ReceiveBufferBytes(rate, kReceiveBufferBytes));
    if (written_ > 0)
        transfer.SetHeaders({"Range: bytes=" + std::to_string(written_) + "-", "If-Range: " + validator_});
}

// The first answer must be the whole file; what it says of the file holds for every later request.
void StreamDownload::Judge(Sink& sink, const HttpAnswer& head)
{
    if (judged_) {
        JudgeRest(sink, head);
        return;
    }
    if (head.status != 200)
        throw WorkflowError(ErrorKind::HttpStatus, Translatable("The server answered \"{1}\""), {head.statusLine});
    judged_ = true;
    length_ = head.announcedLength;
    validator_ = ValidatorOf(head);
    bodyStart_ = Clock::now();
}

// An answer to the request for the rest: exactly the bytes after those written, of the same file.
void StreamDownload::JudgeRest(Sink& sink, const HttpAnswer& head) const
{
    // A server that is busy or failing now may well answer the next request.
    if (head.status == 429 || head.status >= 500)
        throw Failure(ErrorKind::Network,
                      Translatable("The server answered \"{1}\" after byte {2} of {3} written to {4}"),
                      {head.statusLine});
    const bool sameFile = ValidatorOf(head) == validator_;
    if (head.status == 200 && sameFile && head.announcedLength == length_) {
        sink.skip_ = written_;  // the server ignores Range: what went out already is passed over
        return;
    }
    const auto range = ParseContentRange(head.header("Content-Range"));
    if (head.status == 206 && sameFile && range && range->first == written_ && range->total == length_ && length_ &&
        range->last + 1 == *length_)
        return;
    throw Failure(ErrorKind::HttpStatus,
                  Translatable("The server did not send the rest of the same file (\"{1}\") after byte {2} of {3} "
                               "written to {4}, which cannot be taken back"),
                  {head.statusLine});
}

void StreamDownload::Write(Sink& sink, std::string_view bytes)
{
    const std::uint64_t skipped = std::min<std::uint64_t>(sink.skip_, bytes.size());
    sink.skip_ -= skipped;
    bytes.remove_prefix(static_cast<std::size_t>(skipped));
    if (bytes.empty())
        return;
    if (length_ && bytes.size() > *length_ - written_)
        throw WorkflowError(ErrorKind::TooLarge, Translatable("The server sent more than the {1} bytes it announced"),
                            {std::to_string(*length_)});
    if (!output_(bytes)) {
        const int error = errno;
        throw WorkflowError(
            ErrorKind::FileSystem, Translatable("cannot write to {1}: {2} after byte {3} of {4}"),
            {outputName_, SystemErrorText(error), std::to_string(written_), length_ ? std::to_string(*length_) : "?"});
    }
    written_ += bytes.size();
    if (request_.rate)
        request_.rate->PayFor(bytes.size(), [this] { return Cancelled(); });
}

std::optional<WorkflowError> StreamDownload::Fetch()
{
    Sink sink(*this);
    const RedirectPolicy policy;
    std::optional<WorkflowError> broke;
    HttpAnswer answer;
    try {
        WalkEnd end = WalkRedirects(request_.address, policy, request_.settings,
                                    [this, &sink](Transfer& transfer, const WebAddress&) {
                                        SetUp(transfer);
                                        transfer.StreamBodyTo(sink);
                                    });
        if (end.cutOff)
            broke = TooManyRedirects(policy);
        answer = std::move(end.answer);
    } catch (const WorkflowError& failure) {
        broke = failure;
    }
    if (broke) {
        if (broke->kind() == ErrorKind::Cancelled)
            throw Failure(ErrorKind::Cancelled,
                          Translatable("The download was cancelled after byte {1} of {2} written to {3}"));
        // Before the first answer nothing is known of the file; the output's failure, a refused
        // answer or too many bytes are no broken connection.
        if (!judged_ || !IsRetryable(broke->kind()))
            throw *broke;
        return Failure(broke->kind(), Translatable("{1} after byte {2} of {3} written to {4}"),
                       {cli::ShownMessage(*broke)});
    }
    if (!sink.judged_)  // an empty body: the answer is judged all the same
        Judge(sink, answer);
    if (!length_ || written_ == *length_)
        return std::nullopt;  // a body of unknown length is whole once its answer ended well
    return Failure(ErrorKind::Network, Translatable("The server's answer ended after byte {1} of {2} written to {3}"));
}

bool StreamDownload::Pause(int inARow) const
{
    const Clock::time_point until = Clock::now() + RetryPause(request_.firstRetryPause, inARow);
    for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
        if (Cancelled())
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(kPauseSlice, until - now));
    }
    return !Cancelled();
}

void StreamDownload::Report(bool finished)
{
    const Clock::time_point now = Clock::now();
    if (!request_.progress || !judged_ || (!finished && now - reported_ < kReportEvery))
        return;
    reported_ = now;
    DownloadProgress progress;
    progress.received = written_;
    progress.total = length_;
    progress.elapsed = now - bodyStart_;
    progress.finished = finished;
    request_.progress(progress);
}

DownloadOutcome StreamDownload::Run()
{
    int inARow = 0;
    for (std::optional<WorkflowError> why = Fetch(); why;) {
        // Only a length and a validator let the rest be asked for without another version's bytes.
        if (!length_ || validator_.empty() || inARow >= request_.retries)
            throw AfterRetries(*why, inARow);
        ++inARow;
        ++retries_;
        if (!Pause(inARow))
            throw Failure(ErrorKind::Cancelled,
                          Translatable("The download was cancelled after byte {1} of {2} written to {3}"));
        const std::uint64_t before = written_;
        why = Fetch();
        // Bytes that came below the low-speed floor are no progress, as for the built-in download.
        if (why && written_ > before && why->kind() != ErrorKind::TooSlow)
            inARow = 0;
    }
    Report(true);
    DownloadOutcome outcome;
    outcome.path = outputName_;
    outcome.fileName = outputName_;
    outcome.bytes = written_;
    outcome.retries = retries_;
    return outcome;
}

}  // namespace quellbrook::download
