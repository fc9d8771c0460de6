#include "cli/download/file_download.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "cli/download/content_range.h"
#include "cli/download/curl_option.h"
#include "cli/download/safe_file_name.h"
#include "workflow/ascii_text.h"
#include "workflow/text_trim.h"
#include "workflow/workflow_error.h"

namespace quellbrook::download {
namespace {

// How often a quiet download looks at the cancel flag and the stall clock.
constexpr int kPollMilliseconds = 50;

// The three digits after "HTTP/x.y ", or 0.
int StatusOf(std::string_view statusLine)
{
    const std::size_t space = statusLine.find(' ');
    if (space == std::string_view::npos || statusLine.size() < space + 4)
        return 0;
    int code = 0;
    for (char c : statusLine.substr(space + 1, 3)) {
        if (c < '0' || c > '9')
            return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

}  // namespace

std::string FileDownload::Answer::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (EqualsIgnoringAsciiCase(key, name))
            return value;
    }
    return {};
}

FileDownload::FileDownload(DownloadRequest request)
    : request_(std::move(request)),
      directory_(request_.directory),
      part_(directory_.Claim(SafeFileName(request_.serverFileName, request_.address, kMaxDownloadNameBytes)))
{
}

bool FileDownload::cancelled() const { return request_.settings.cancel && request_.settings.cancel->load(); }

std::string FileDownload::PartPath() const { return directory_.PathOf(part_.partName); }

void FileDownload::SetUp()
{
    CURL* h = easy_.get();
    SetCurlOption(h, CURLOPT_ERRORBUFFER, errorBuffer_);
    SetCurlOption(h, CURLOPT_URL, request_.address.c_str());
    SetCurlOption(h, CURLOPT_PROTOCOLS_STR, "http,https");
    SetCurlOption(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    SetCurlOption(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    SetCurlOption(h, CURLOPT_HTTPGET, 1L);
    SetCurlOption(h, CURLOPT_NOSIGNAL, 1L);
    SetCurlOption(h, CURLOPT_FOLLOWLOCATION, 1L);
    SetCurlOption(h, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    SetCurlOption(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request_.settings.limits.connectTimeout.count()));
    SetCurlOption(h, CURLOPT_SSL_VERIFYPEER, 1L);
    SetCurlOption(h, CURLOPT_SSL_VERIFYHOST, 2L);
    SetCurlOption(h, CURLOPT_HEADERFUNCTION, &FileDownload::OnHeader);
    SetCurlOption(h, CURLOPT_HEADERDATA, this);
    SetCurlOption(h, CURLOPT_WRITEFUNCTION, &FileDownload::OnBody);
    SetCurlOption(h, CURLOPT_WRITEDATA, this);
    SetCurlOption(h, CURLOPT_NOPROGRESS, 0L);
    SetCurlOption(h, CURLOPT_XFERINFOFUNCTION, &FileDownload::OnProgress);
    SetCurlOption(h, CURLOPT_XFERINFODATA, this);
    if (part_.size > 0) {
        // CURLOPT_RANGE rather than RESUME_FROM: libcurl would fail a 200 itself, where the answer
        // here is to start again.
        range_ = std::to_string(part_.size) + "-";
        SetCurlOption(h, CURLOPT_RANGE, range_.c_str());
    }
}

size_t FileDownload::OnHeader(char* data, size_t size, size_t count, void* self)
{
    auto& download = *static_cast<FileDownload*>(self);
    const size_t bytes = size * count;
    download.lastArrival_ = Clock::now();
    const std::string_view line = TrimLineEnd(std::string_view(data, bytes));
    // Each answer of a redirect chain (and an interim 1xx) starts with its status line.
    if (line.starts_with("HTTP/")) {
        download.answer_ = {};
        download.answer_.statusLine = line;
        download.answer_.status = StatusOf(line);
        return bytes;
    }
    if (const auto colon = line.find(':'); colon != std::string_view::npos)
        download.answer_.headers.emplace_back(TrimSpacesAndTabs(line.substr(0, colon)),
                                              TrimSpacesAndTabs(line.substr(colon + 1)));
    return bytes;
}

// Called once the answer whose body is coming (or the last one, when none comes) is known:
// 206 from the part's end goes on, 200 starts again, 416 for exactly the part's size means the
// part already holds everything, anything else is refused before a byte is written.
void FileDownload::Decide()
{
    bodyStart_ = Clock::now();
    const int status = answer_.status;
    if (status == 206) {
        const auto range = ParseContentRange(answer_.header("Content-Range"));
        if (!range) {
            refusal_.emplace(ErrorKind::HttpStatus, "The server's partial answer has no usable Content-Range");
        } else if (range->first != part_.size) {
            refusal_.emplace(ErrorKind::HttpStatus, "The server resumed at byte " + std::to_string(range->first) +
                                                        " where " + PartPath() + " ends at byte " +
                                                        std::to_string(part_.size));
        } else if (range->total && range->last + 1 != *range->total) {
            refusal_.emplace(ErrorKind::HttpStatus, "The server sent only bytes " + std::to_string(range->first) +
                                                        " to " + std::to_string(range->last) + " of " +
                                                        std::to_string(*range->total));
        } else {
            position_ = part_.size;
            resumedFrom_ = part_.size;
            expected_ = range->last + 1;
            body_ = Body::Writing;
            return;
        }
        body_ = Body::Refused;
        return;
    }
    if (status == 200) {
        if (::ftruncate(part_.fd.get(), 0) != 0) {
            writeError_ = errno;
            body_ = Body::Refused;
            return;
        }
        position_ = 0;
        resumedFrom_ = 0;
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            expected_ = static_cast<std::uint64_t>(length);
        body_ = Body::Writing;
        return;
    }
    if (status == 416 && part_.size > 0 && ParseUnsatisfiedRange(answer_.header("Content-Range")) == part_.size) {
        position_ = part_.size;
        resumedFrom_ = part_.size;
        expected_ = part_.size;
        body_ = Body::AlreadyComplete;
        return;
    }
    refusal_.emplace(ErrorKind::HttpStatus, "The server answered \"" + answer_.statusLine + "\"");
    body_ = Body::Refused;
}

bool FileDownload::WriteAll(const char* data, size_t bytes)
{
    while (bytes > 0) {
        const ssize_t written = ::pwrite(part_.fd.get(), data, bytes, static_cast<off_t>(position_));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            writeError_ = errno;
            return false;
        }
        data += written;
        bytes -= static_cast<size_t>(written);
        position_ += static_cast<std::uint64_t>(written);
    }
    return true;
}

size_t FileDownload::OnBody(char* data, size_t size, size_t count, void* self)
{
    auto& download = *static_cast<FileDownload*>(self);
    const size_t bytes = size * count;
    download.lastArrival_ = Clock::now();
    if (download.body_ == Body::Undecided)
        download.Decide();
    if (download.body_ == Body::AlreadyComplete)
        return bytes;
    if (download.body_ != Body::Writing)
        return CURL_WRITEFUNC_ERROR;
    if (download.expected_ && bytes > *download.expected_ - download.position_) {
        download.overrun_ = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return download.WriteAll(data, bytes) ? bytes : CURL_WRITEFUNC_ERROR;
}

int FileDownload::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<FileDownload*>(self)->cancelled() ? 1 : 0;
}

void FileDownload::Report(bool finished) const
{
    if (!request_.progress || (body_ != Body::Writing && body_ != Body::AlreadyComplete))
        return;
    DownloadProgress progress;
    progress.received = position_;
    progress.total = expected_;
    progress.resumedFrom = resumedFrom_;
    progress.elapsed = Clock::now() - bodyStart_;
    progress.finished = finished;
    request_.progress(progress);
}

CURLcode FileDownload::RunToCompletion()
{
    const CURLMcode added = curl_multi_add_handle(multi_.get(), easy_.get());
    if (added != CURLM_OK)
        throw WorkflowError(ErrorKind::Internal,
                            std::string("cannot start the download: ") + curl_multi_strerror(added));

    // No overall limit: a large file may take hours. The loop wakes often enough for a cancel or
    // a stall to take effect at once, even on a silent line.
    lastArrival_ = Clock::now();
    for (int running = 1; running > 0;) {
        const CURLMcode performed = curl_multi_perform(multi_.get(), &running);
        if (performed != CURLM_OK) {
            curl_multi_remove_handle(multi_.get(), easy_.get());
            throw WorkflowError(ErrorKind::Internal,
                                std::string("the download failed: ") + curl_multi_strerror(performed));
        }
        Report(false);
        if (running == 0)
            break;
        if (cancelled())
            break;
        if (Clock::now() - lastArrival_ >= request_.settings.limits.stallTime) {
            stalled_ = true;
            break;
        }
        const CURLMcode polled = curl_multi_poll(multi_.get(), nullptr, 0, kPollMilliseconds, nullptr);
        if (polled != CURLM_OK && polled != CURLM_UNRECOVERABLE_POLL) {
            curl_multi_remove_handle(multi_.get(), easy_.get());
            throw WorkflowError(ErrorKind::Internal,
                                std::string("the download failed: ") + curl_multi_strerror(polled));
        }
    }
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get())
            result = message->data.result;
    }
    curl_multi_remove_handle(multi_.get(), easy_.get());
    return result;
}

void FileDownload::ThrowFailure(CURLcode result)
{
    const std::string kept = "; " + PartPath() + " is kept for a later resume";
    if (cancelled())
        throw WorkflowError(ErrorKind::Cancelled, "The download was cancelled" + kept);
    if (stalled_)
        throw WorkflowError(ErrorKind::Stalled, "The server stopped sending for " +
                                                    std::to_string(request_.settings.limits.stallTime.count()) + " s" +
                                                    kept);
    if (writeError_ != 0)
        throw WorkflowError(ErrorKind::FileSystem, "cannot write " + PartPath() + ": " + std::strerror(writeError_));
    if (refusal_)
        throw *refusal_;
    if (overrun_)
        throw WorkflowError(ErrorKind::TooLarge, "The server sent more than the " + std::to_string(*expected_) +
                                                     " bytes it announced" + kept);
    if (result == CURLE_OPERATION_TIMEDOUT)
        throw WorkflowError(ErrorKind::ConnectTimeout,
                            "The server did not accept a connection within " +
                                std::to_string(request_.settings.limits.connectTimeout.count()) + " ms");
    if (result == CURLE_UNSUPPORTED_PROTOCOL)
        throw WorkflowError(ErrorKind::RefusedAddress,
                            "Only http and https addresses are downloaded: " + CurlErrorText(errorBuffer_, result));
    if (result == CURLE_PARTIAL_FILE)
        throw WorkflowError(ErrorKind::Network, "The connection ended after byte " + std::to_string(position_) +
                                                    " of " + (expected_ ? std::to_string(*expected_) : "?") + kept);
    throw WorkflowError(ErrorKind::Network, CurlErrorText(errorBuffer_, result) + (position_ > 0 ? kept : ""));
}

// The body is all there and on disk for good; the rename follows.
void FileDownload::Finish()
{
    if (expected_ && position_ != *expected_)
        throw WorkflowError(ErrorKind::Network, "The server sent " + std::to_string(position_) + " of the " +
                                                    std::to_string(*expected_) + " bytes it announced; " + PartPath() +
                                                    " is kept for a later resume");
    if (::fdatasync(part_.fd.get()) != 0)
        throw WorkflowError(ErrorKind::FileSystem, "cannot write " + PartPath() + ": " + std::strerror(errno));
}

DownloadOutcome FileDownload::Run()
{
    try {
        SetUp();
        const CURLcode result = RunToCompletion();
        if (result != CURLE_OK || cancelled() || stalled_ || writeError_ != 0 || refusal_ || overrun_)
            ThrowFailure(result);
        if (body_ == Body::Undecided)  // an empty body: the answer is judged all the same
            Decide();
        if (body_ != Body::Writing && body_ != Body::AlreadyComplete)
            ThrowFailure(result);
        Finish();
    } catch (const WorkflowError& failure) {
        if (failure.kind() != ErrorKind::Cancelled)
            directory_.Discard(part_);
        throw;
    }
    Report(true);
    DownloadOutcome outcome;
    // Renamed while the lock is still held, so no second run can take the part up meanwhile.
    outcome.fileName = directory_.Publish(part_);
    outcome.path = directory_.PathOf(outcome.fileName);
    if (part_.fd.close() != 0)
        throw WorkflowError(ErrorKind::FileSystem, "cannot write " + outcome.path + ": " + std::strerror(errno));
    outcome.bytes = position_;
    outcome.resumedFrom = resumedFrom_;
    return outcome;
}

}  // namespace quellbrook::download
