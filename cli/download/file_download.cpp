#include "cli/download/file_download.h"

#include <string_view>

#include "cli/download/content_range.h"
#include "cli/download/safe_file_name.h"
#include "workflow/workflow_error.h"

namespace quellbrook::download {
namespace {

constexpr long kReceiveBufferBytes = 1L << 20;
// How long received bytes may wait in memory before they go to the part file.
constexpr auto kLongestHold = std::chrono::milliseconds(500);

// The length the answer announced, as libcurl read it; nothing for a chunked body.
std::optional<std::uint64_t> AnnouncedLength(CURL* handle)
{
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

}  // namespace

FileDownload::FileDownload(DownloadRequest request)
    : request_(std::move(request)),
      directory_(request_.directory),
      part_(directory_.Claim(SafeFileName(request_.serverFileName, request_.address, kMaxDownloadNameBytes))),
      writer_(part_.file, PartPath())
{
    // A large file may take hours: only the connect and stall limits hold for it.
    request_.settings.limits.limitWholeRequest = false;
    record_ = ParsePartRecord(part_.recordText);
    if (record_ && record_->address != request_.address)
        record_.reset();
}

void FileDownload::Notice(const std::string& line) const
{
    if (request_.notice)
        request_.notice(line);
}

bool FileDownload::Resuming() const { return part_.size > 0 && record_.has_value(); }

std::string FileDownload::PartPath() const { return directory_.PathOf(part_.partName); }

std::string FileDownload::Kept() const { return "; " + PartPath() + " is kept for a later resume"; }

void FileDownload::SetUp(Transfer& transfer) const
{
    transfer.Set(CURLOPT_URL, request_.address.c_str());
    transfer.Set(CURLOPT_HTTPGET, 1L);
    transfer.Set(CURLOPT_FOLLOWLOCATION, 1L);
    transfer.Set(CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    // Large reads: libcurl's 16 KiB default costs a poll and a callback for every 16 KiB.
    transfer.Set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    if (!Resuming())
        return;
    // A header rather than CURLOPT_RESUME_FROM: libcurl would fail a 200 itself, where the answer
    // here is to start again. If-Range makes a server whose file changed send the new one whole.
    transfer.SetHeaders({"Range: bytes=" + std::to_string(part_.size) + "-", "If-Range: " + record_->validator});
}

// Called once the answer whose body is coming (or the last one, when none comes) is known:
// 206 from the part's end goes on, 200 starts again, 416 for exactly the part's recorded length
// means the part already holds everything, a 416 below the part's size starts again, anything
// else is refused before a byte is written.
void FileDownload::Decide(const HttpAnswer& head, std::optional<std::uint64_t> length)
{
    bodyStart_ = Clock::now();
    if (head.status == 206) {
        DecidePartial(head);
        return;
    }
    if (head.status == 200) {
        DecideWhole(head, length);
        return;
    }
    if (head.status == 416 && part_.size > 0) {
        const auto total = ParseUnsatisfiedRange(head.header("Content-Range"));
        if (total && Resuming() && *total == part_.size && record_->length == part_.size) {
            writer_.Restart(part_.size);
            resumedFrom_ = part_.size;
            expected_ = part_.size;
            validator_ = record_->validator;
            body_ = Body::AlreadyComplete;
            return;
        }
        CheckForFinishedCopy(head, total);
        if (total && *total < part_.size)
            throw StartOver{PartPath() + " holds " + std::to_string(part_.size) + " bytes, more than the server's " +
                            std::to_string(*total) + "; starting it again from zero"};
    }
    throw WorkflowError(ErrorKind::HttpStatus, "The server answered \"" + head.statusLine + "\"");
}

void FileDownload::DecidePartial(const HttpAnswer& head)
{
    const auto range = ParseContentRange(head.header("Content-Range"));
    if (!range)
        throw WorkflowError(ErrorKind::HttpStatus, "The server's partial answer has no usable Content-Range");
    CheckForFinishedCopy(head, range->total);
    if (!Resuming() || range->first != part_.size)
        throw WorkflowError(ErrorKind::HttpStatus, "The server resumed at byte " + std::to_string(range->first) +
                                                       " where " + PartPath() + " ends at byte " +
                                                       std::to_string(Resuming() ? part_.size : 0));
    if (range->total && range->last + 1 != *range->total)
        throw WorkflowError(ErrorKind::HttpStatus, "The server sent only bytes " + std::to_string(range->first) +
                                                       " to " + std::to_string(range->last) + " of " +
                                                       std::to_string(*range->total));
    if (range->last + 1 != record_->length)
        throw StartOver{"The server's file is now " + std::to_string(range->last + 1) + " bytes long, not the " +
                        std::to_string(record_->length) + " " + PartPath() +
                        " was begun with; starting again from zero"};
    writer_.Restart(part_.size);
    resumedFrom_ = part_.size;
    expected_ = range->last + 1;
    validator_ = record_->validator;
    body_ = Body::Writing;
}

void FileDownload::DecideWhole(const HttpAnswer& head, std::optional<std::uint64_t> length)
{
    CheckForFinishedCopy(head, length);
    const bool changed = Resuming();
    const bool unrecorded = !changed && part_.size > 0;
    EmptyPart();
    if (changed)
        Notice("The server's file changed since " + PartPath() + " was begun; starting it again from zero");
    else if (unrecorded)
        Notice(PartPath() + " has no record of where its bytes came from; starting it again from zero");
    resumedFrom_ = 0;
    expected_ = length;
    body_ = Body::Writing;

    // Without a validator and a length a later run could not tell the same file: no record then.
    validator_ = ValidatorOf(head);
    const auto text = length && !validator_.empty()
                          ? FormatPartRecord(PartRecord{request_.address, validator_, *length})
                          : std::nullopt;
    if (!text || !directory_.WriteRecord(part_, *text))
        directory_.ForgetRecord(part_);
}

// An earlier run's finished file with the length the server now announces, marked with this
// address and the server's validator, is this download, done: nothing is fetched a second time.
// A 416 carries no validator of its own; the record's is the one its If-Range was judged by.
void FileDownload::CheckForFinishedCopy(const HttpAnswer& head, std::optional<std::uint64_t> total)
{
    std::string validator = ValidatorOf(head);
    if (validator.empty() && head.status == 416 && Resuming())
        validator = record_->validator;
    if (!total || validator.empty())
        return;
    const FinishedCopyLook look = directory_.FinishedCopy(part_, *total, FileOrigin{request_.address, validator});
    if (!look.marksKept)
        NoticeNoMarks();
    if (look.name)
        throw AlreadyThere{*look.name, *total};
}

// Said once: without the marks a re-run cannot tell its own finished file from another one.
void FileDownload::NoticeNoMarks()
{
    if (std::exchange(toldNoMarks_, true))
        return;
    Notice("The file system of " + directory_.path() +
           " keeps no file attributes, so no run can tell this share's finished file from another file of the same "
           "name; the share is fetched again each time it is asked for");
}

void FileDownload::Take(const HttpAnswer& head, std::string_view bytes)
{
    if (body_ == Body::Undecided)
        Decide(head, AnnouncedLength(transfer_->handle()));
    if (body_ == Body::AlreadyComplete)
        return;  // the 416's own little body
    if (expected_ && bytes.size() > *expected_ - writer_.end())
        throw WorkflowError(ErrorKind::TooLarge, "The server sent more than the " + std::to_string(*expected_) +
                                                     " bytes it announced" + Kept());
    writer_.Append(bytes);
}

void FileDownload::Tick()
{
    writer_.FlushHeldLongerThan(kLongestHold);
    Report(false);
}

void FileDownload::Report(bool finished) const
{
    if (!request_.progress || body_ == Body::Undecided)
        return;
    DownloadProgress progress;
    progress.received = writer_.end();
    progress.total = expected_;
    progress.resumedFrom = resumedFrom_;
    progress.elapsed = Clock::now() - bodyStart_;
    progress.finished = finished;
    request_.progress(progress);
}

// The transfer's own failure, told in terms of the file: what was kept, where the body broke off.
void FileDownload::ThrowFailure(const WorkflowError& failure) const
{
    switch (failure.kind()) {
        case ErrorKind::Cancelled:
            throw WorkflowError(ErrorKind::Cancelled, "The download was cancelled; " + PartPath() +
                                                          " is kept, and running the same command again resumes it");
        case ErrorKind::Stalled:
            throw WorkflowError(ErrorKind::Stalled, failure.what() + Kept());
        case ErrorKind::RefusedAddress:
            throw WorkflowError(ErrorKind::RefusedAddress,
                                std::string("Only http and https addresses are downloaded: ") + failure.what());
        case ErrorKind::Network:
            if (body_ == Body::Writing)
                throw WorkflowError(ErrorKind::Network, "The connection ended after byte " +
                                                            std::to_string(writer_.end()) + " of " +
                                                            (expected_ ? std::to_string(*expected_) : "?") + Kept());
            throw failure;
        default:
            throw failure;
    }
}

// The body is all there and on disk for good; the rename follows.
void FileDownload::Finish()
{
    if (expected_ && writer_.end() != *expected_)
        throw WorkflowError(ErrorKind::Network, "The server sent " + std::to_string(writer_.end()) + " of the " +
                                                    std::to_string(*expected_) + " bytes it announced" + Kept());
    writer_.Flush();
    cli::platform::SyncData(part_.file, PartPath());
}

// A failed or cancelled run leaves its part holding every byte that came, for the next run to
// resume from; a second failure to write is the first one's echo and goes unsaid.
void FileDownload::KeepWhatArrived() noexcept
{
    try {
        writer_.Flush();
    } catch (const WorkflowError&) {
    }
}

// One request: resumed when the part has a record for this address, from zero otherwise.
void FileDownload::Attempt()
{
    Transfer transfer(request_.settings);
    transfer_ = &transfer;
    SetUp(transfer);
    transfer.StreamBodyTo(*this);
    HttpAnswer answer;
    try {
        answer = transfer.Perform();
    } catch (const WorkflowError& failure) {
        transfer_ = nullptr;
        ThrowFailure(failure);
    } catch (...) {
        transfer_ = nullptr;
        throw;
    }
    if (body_ == Body::Undecided)  // an empty body: the answer is judged all the same
        Decide(answer, AnnouncedLength(transfer.handle()));
    transfer_ = nullptr;
}

void FileDownload::EmptyPart()
{
    cli::platform::Truncate(part_.file, 0, PartPath());
    part_.size = 0;
    writer_.Restart(0);
}

void FileDownload::Restart(const std::string& reason)
{
    Notice(reason);
    EmptyPart();
    directory_.ForgetRecord(part_);
    record_.reset();
    body_ = Body::Undecided;
    expected_.reset();
}

DownloadOutcome FileDownload::FinishedCopyOutcome(const AlreadyThere& done)
{
    directory_.Discard(part_);
    DownloadOutcome outcome;
    outcome.fileName = done.name;
    outcome.path = directory_.PathOf(done.name);
    outcome.bytes = done.bytes;
    outcome.alreadyThere = true;
    return outcome;
}

DownloadOutcome FileDownload::Run()
{
    try {
        try {
            Attempt();
        } catch (const StartOver& again) {
            Restart(again.reason);
            Attempt();  // from zero now, so it cannot ask for a third
        }
        Finish();
    } catch (const AlreadyThere& done) {
        return FinishedCopyOutcome(done);
    } catch (const StartOver& again) {
        KeepWhatArrived();
        directory_.Discard(part_);
        throw WorkflowError(ErrorKind::HttpStatus, again.reason);
    } catch (const WorkflowError& failure) {
        KeepWhatArrived();
        if (failure.kind() != ErrorKind::Cancelled)
            directory_.Discard(part_);
        throw;
    }
    Report(true);
    DownloadOutcome outcome;
    // Renamed while the lock is still held, so no second run can take the part up meanwhile.
    const auto origin = validator_.empty() ? std::nullopt : std::optional(FileOrigin{request_.address, validator_});
    const DownloadDirectory::Published published = directory_.Publish(part_, origin);
    if (!published.marksKept)
        NoticeNoMarks();
    outcome.fileName = published.name;
    outcome.path = directory_.PathOf(outcome.fileName);
    if (!part_.file.Close())
        throw WorkflowError(ErrorKind::FileSystem, "cannot write " + outcome.path + ": closing it failed");
    outcome.bytes = writer_.end();
    outcome.resumedFrom = resumedFrom_;
    return outcome;
}

}  // namespace quellbrook::download
