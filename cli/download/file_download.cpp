#include "cli/download/file_download.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "cli/cli_failure.h"
#include "cli/download/content_range.h"
#include "cli/download/part_writer.h"
#include "cli/download/rate_limit.h"
#include "cli/download/safe_file_name.h"
#include "cli/translation.h"
#include "workflow/redirect_walk.h"
#include "workflow/workflow_error.h"

namespace quellbrook::download {
namespace {

constexpr long kReceiveBufferBytes = 1L << 20;
// How long received bytes may wait in memory before they go to the part file.
constexpr auto kLongestHold = std::chrono::milliseconds(500);
// How often the record of a part that several connections write is brought up to date.
constexpr auto kRecordEvery = std::chrono::seconds(1);
constexpr auto kReportEvery = std::chrono::milliseconds(100);
constexpr auto kPauseSlice = std::chrono::milliseconds(50);

std::string Percent(std::uint64_t part, std::uint64_t whole)
{
    const double share = whole == 0 ? 100.0 : static_cast<double>(part) * 100.0 / static_cast<double>(whole);
    return std::to_string(static_cast<int>(share)) + " %";
}

}  // namespace

// One request's body, written into the piece it was asked for and nowhere else.
class FileDownload::Connection : public BodySink {
public:
    Connection(FileDownload& download, std::uint64_t first, std::optional<std::uint64_t> askedEnd, bool firstRequest)
        : download_(download),
          writer_(download.part_.file, download.PartPath()),
          first_(first),
          askedEnd_(askedEnd),
          firstRequest_(firstRequest),
          flushedTo_(first)
    {
        writer_.Restart(first);
    }

    void Take(const HttpAnswer& head, std::string_view bytes) override
    {
        if (IsFollowedRedirect(head))
            return;  // a redirect's own body, never the file's
        if (!judged_)
            Judge(head);
        if (!stop_)
            download_.Write(*this, bytes);
    }

    void Tick() override { download_.Tick(*this); }
    bool Satisfied() const override { return stop_ || download_.Stopping(); }

    // Judges the answer once, by its head: the first request's verdict decides the file, a
    // piece's answer only whether its bytes are the ones asked for.
    void Judge(const HttpAnswer& head)
    {
        status_ = head.status;
        if (firstRequest_) {
            verdict_ = download_.Judge(*this, head);
            judged_ = true;
            stop_ = verdict_.kind != Verdict::Kind::Fetch;
            if (!stop_)
                download_.ConsiderHelpers();  // while this body still comes
        } else {
            refusal_ = download_.JudgePiece(*this, head);
            judged_ = true;
            stop_ = refusal_.has_value();
        }
    }

    // Puts every byte taken into the file; the done bytes are counted then.
    void FlushAll()
    {
        writer_.Flush();
        Flushed();
    }

    void Flushed()
    {
        if (writer_.written() > flushedTo_) {
            download_.Flushed(flushedTo_, writer_.written());
            flushedTo_ = writer_.written();
        }
    }

    FileDownload& download_;
    PartWriter writer_;
    Transfer* transfer_ = nullptr;
    std::optional<std::size_t> piece_;
    std::uint64_t first_;
    std::optional<std::uint64_t> askedEnd_;  // one past the last byte the answer may carry
    bool firstRequest_;
    bool judged_ = false;
    bool stop_ = false;
    long status_ = 0;
    Verdict verdict_;
    std::optional<WorkflowError> refusal_;  // why a piece's answer is not the bytes asked for
    std::uint64_t flushedTo_;
    std::uint64_t brought_ = 0;
    std::uint64_t rate_ = 0;  // this connection's share of the run's cap when its request began
};

FileDownload::FileDownload(DownloadRequest request)
    : request_(std::move(request)),
      directory_(request_.directory),
      part_(directory_.Claim(request_.chosenName
                                 ? *request_.chosenName
                                 : SafeFileName(request_.serverFileName, request_.address, kMaxDownloadNameBytes)))
{
    // A large file may take hours: only the connect and stall limits hold for it.
    request_.settings.limits.limitWholeRequest = false;
    request_.connections = std::clamp(request_.connections, 1, kMostConnections);
    request_.retries = std::max(request_.retries, 0);
    record_ = ParsePartRecord(part_.recordText);
    if (record_ && record_->address != request_.address)
        record_.reset();
    // Done bytes the part does not hold (it was cut short since) make the record worthless.
    if (record_ && record_->done && !record_->done->empty() && record_->done->spans().back().second > part_.size)
        record_.reset();
}

FileDownload::~FileDownload() { JoinHelpers(); }

void FileDownload::JoinHelpers() noexcept
{
    for (std::thread& helper : helpers_) {
        if (helper.joinable())
            helper.join();
    }
    helpers_.clear();
}

// In the user's language, as every line the command line prints.
void FileDownload::Notice(const char* text, const std::vector<std::string>& values) const
{
    if (request_.notice)
        request_.notice(Fill(cli::Tr(text), values));
}

bool FileDownload::Resuming() const { return part_.size > 0 && record_.has_value(); }

ByteRanges FileDownload::DoneAtStart() const
{
    if (!Resuming())
        return {};
    return record_->done ? *record_->done : ByteRanges::Leading(part_.size);
}

// Where the first request asks the server to go on: after the part's bytes, or at the first hole
// of a part that several connections wrote.
std::uint64_t FileDownload::FirstMissing() const
{
    if (!Resuming())
        return 0;
    if (!record_->done)
        return part_.size;
    const auto missing = record_->done->MissingBelow(record_->length);
    return missing.empty() ? record_->length : missing.front().first;
}

std::string FileDownload::PartPath() const { return directory_.PathOf(part_.partName); }

bool FileDownload::Stopping() const { return stopping_.load(std::memory_order_relaxed); }

void FileDownload::SetUp(Transfer& transfer, const Connection& connection) const
{
    transfer.Set(CURLOPT_HTTPGET, 1L);
    transfer.Set(CURLOPT_USERAGENT, request_.userAgent.c_str());
    // Large reads: libcurl's 16 KiB default costs a poll and a callback for every 16 KiB. Under a
    // speed cap no read may hold more than about a second of the connection's share, or the wait
    // after it looks like a stall.
    transfer.Set(CURLOPT_BUFFERSIZE, ReceiveBufferBytes(connection.rate_, kReceiveBufferBytes));
    const bool firstRequest = connection.firstRequest_;
    if (firstRequest && !Resuming())
        return;
    // A header rather than CURLOPT_RESUME_FROM: libcurl would fail a 200 itself, where the answer
    // here is to start again. If-Range makes a server whose file changed send the new one whole.
    const std::string& validator = firstRequest ? record_->validator : validator_;
    std::string range = "Range: bytes=" + std::to_string(connection.first_) + "-";
    if (!firstRequest && connection.askedEnd_)
        range += std::to_string(*connection.askedEnd_ - 1);
    transfer.SetHeaders({range, "If-Range: " + validator});
}

// Called once the answer whose body is coming (or the last one, when none comes) is known:
// 206 for the bytes asked goes on, 200 starts again, 416 for exactly the part's recorded length
// means the part already holds everything, a 416 below the part's size starts again, anything
// else is refused before a byte is written.
FileDownload::Verdict FileDownload::Judge(Connection& connection, const HttpAnswer& head)
{
    bodyStart_ = Clock::now();
    if (head.status == 206)
        return JudgePartial(connection, head);
    if (head.status == 200)
        return JudgeWhole(connection, head);
    if (head.status == 416 && part_.size > 0) {
        const auto total = ParseUnsatisfiedRange(head.header("Content-Range"));
        if (total && Resuming() && *total == record_->length && FirstMissing() == record_->length &&
            DoneAtStart().Covers(0, record_->length)) {
            resumedFrom_ = record_->length;
            length_ = record_->length;
            validator_ = record_->validator;
            return {Verdict::Kind::Complete, {}, {}, 0};
        }
        if (auto copy = FinishedCopy(head, total))
            return *copy;
        if (total && *total < part_.size)
            return {Verdict::Kind::StartOver,
                    Translatable("{1} holds {2} bytes, more than the server's {3}; starting it again from zero"),
                    {PartPath(), std::to_string(part_.size), std::to_string(*total)}};
    }
    throw WorkflowError(ErrorKind::HttpStatus, Translatable("The server answered \"{1}\""), {head.statusLine});
}

FileDownload::Verdict FileDownload::JudgePartial(Connection& connection, const HttpAnswer& head)
{
    const auto range = ParseContentRange(head.header("Content-Range"));
    if (!range)
        throw WorkflowError(ErrorKind::HttpStatus,
                            Translatable("The server's partial answer has no usable Content-Range"));
    if (auto copy = FinishedCopy(head, range->total))
        return *copy;
    if (!Resuming() || range->first != connection.first_)
        throw WorkflowError(
            ErrorKind::HttpStatus, Translatable("The server resumed at byte {1} where {2} ends at byte {3}"),
            {std::to_string(range->first), PartPath(), std::to_string(Resuming() ? connection.first_ : 0)});
    if (range->total && range->last + 1 != *range->total)
        throw WorkflowError(ErrorKind::HttpStatus, Translatable("The server sent only bytes {1} to {2} of {3}"),
                            {std::to_string(range->first), std::to_string(range->last), std::to_string(*range->total)});
    // If-Range alone is not trusted: a cache or server that ignores it would splice another
    // version's tail onto this part's head. The answer must carry the recorded validator itself.
    if (ValidatorOf(head) != record_->validator)
        return {Verdict::Kind::StartOver,
                Translatable("The server's partial answer does not carry the validator {1} was begun with; starting "
                             "again from zero"),
                {PartPath()}};
    if (range->last + 1 != record_->length)
        return {Verdict::Kind::StartOver,
                Translatable("The server's file is now {1} bytes long, not the {2} {3} was begun with; starting again "
                             "from zero"),
                {std::to_string(range->last + 1), std::to_string(record_->length), PartPath()}};
    validator_ = record_->validator;
    length_ = record_->length;
    connection.askedEnd_ = record_->length;
    const ByteRanges done = DoneAtStart();
    resumedFrom_ = done.Count();
    Notice(Translatable("resuming {1} at byte {2} ({3})"),
           {PartPath(), std::to_string(connection.first_), Percent(resumedFrom_, *length_)});
    rangesKept_ = record_->done.has_value();
    Plan(connection, done, true);
    return {};
}

FileDownload::Verdict FileDownload::JudgeWhole(Connection& connection, const HttpAnswer& head)
{
    const std::optional<std::uint64_t> length = head.announcedLength;
    if (auto copy = FinishedCopy(head, length))
        return *copy;
    const bool changed = Resuming();
    const bool unrecorded = !changed && part_.size > 0;
    const std::string validator = ValidatorOf(head);
    // The same validator on a whole answer: the file is the same, the server only ignores Range.
    const bool ignoresRange =
        changed && !validator.empty() && validator == record_->validator && length == record_->length;
    EmptyPart();
    if (ignoresRange)
        Notice(Translatable("{1}: the server does not resume; starting again from zero"), {PartPath()});
    else if (changed)
        Notice(Translatable("The server's file changed since {1} was begun; starting it again from zero"),
               {PartPath()});
    else if (unrecorded)
        Notice(Translatable("{1} has no record of where its bytes came from; starting it again from zero"),
               {PartPath()});
    resumedFrom_ = 0;
    validator_ = validator;
    length_ = length;
    connection.first_ = 0;
    connection.askedEnd_ = length;
    connection.writer_.Restart(0);
    connection.flushedTo_ = 0;

    // Without a validator and a length a later run could not tell the same file: no record then.
    const auto text = length && !validator.empty()
                          ? FormatPartRecord(PartRecord{request_.address, validator, *length, {}})
                          : std::nullopt;
    if (!text || !directory_.WriteRecord(part_, *text))
        directory_.ForgetRecord(part_);
    rangesKept_ = false;
    Plan(connection, {}, !ignoresRange && head.header("Accept-Ranges") != "none");
    return {};
}

// An earlier run's finished file with the length the server now announces, marked with this
// address and the server's validator, is this download, done: nothing is fetched a second time.
// A 416 carries no validator of its own; the record's is the one its If-Range was judged by.
std::optional<FileDownload::Verdict> FileDownload::FinishedCopy(const HttpAnswer& head,
                                                                std::optional<std::uint64_t> total)
{
    std::string validator = ValidatorOf(head);
    if (validator.empty() && head.status == 416 && Resuming())
        validator = record_->validator;
    if (!total || validator.empty())
        return std::nullopt;
    const FinishedCopyLook look = directory_.FinishedCopy(part_, *total, FileOrigin{request_.address, validator});
    if (!look.marksKept)
        NoticeNoMarks();
    if (look.name)
        return Verdict{Verdict::Kind::AlreadyThere, *look.name, {}, *total};
    return std::nullopt;
}

// Said once: without the marks a re-run cannot tell its own finished file from another one.
void FileDownload::NoticeNoMarks()
{
    if (std::exchange(toldNoMarks_, true))
        return;
    Notice(
        Translatable("The file system of {1} keeps no file attributes, so no run can tell this share's finished "
                     "file from another file of the same name; the share is fetched again each time it is asked for"),
        {directory_.path()});
}

// The bytes a piece's answer must be: 206 for exactly the range asked, of the same file by its
// validator and length. Anything else fails the piece, not the file; the reason says why.
std::optional<WorkflowError> FileDownload::JudgePiece(const Connection& connection, const HttpAnswer& head) const
{
    if (head.status != 206)
        return WorkflowError(ErrorKind::HttpStatus,
                             Translatable("The server refused a piece of {1}: the server answered \"{2}\" to a range "
                                          "request; {1} is kept for a later resume"),
                             {PartPath(), head.statusLine});
    const auto range = ParseContentRange(head.header("Content-Range"));
    if (!range || range->first != connection.first_ || !connection.askedEnd_ ||
        range->last + 1 != *connection.askedEnd_ || range->total != length_)
        return WorkflowError(
            ErrorKind::HttpStatus,
            Translatable("The server refused a piece of {1}: the server sent another range than "
                         "bytes {2} to {3}; {1} is kept for a later resume"),
            {PartPath(), std::to_string(connection.first_), std::to_string(connection.askedEnd_.value_or(1) - 1)});
    // Another version's bytes are never written beside this one's; the piece goes to another try.
    if (ValidatorOf(head) != validator_)
        return WorkflowError(ErrorKind::HttpStatus,
                             Translatable("The server refused a piece of {1}: the server sent the range of another "
                                          "version of the file; {1} is kept for a later resume"),
                             {PartPath()});
    return std::nullopt;
}

// Cuts what is missing into pieces and gives the first connection the one it asked for.
void FileDownload::Plan(Connection& connection, const ByteRanges& done, bool splittable)
{
    std::lock_guard lock(mutex_);
    plan_.emplace(length_.value_or(std::numeric_limits<std::uint64_t>::max()), done, request_.smallestSplit);
    done_ = done;
    connection.piece_ = plan_->Starting(connection.first_);
    if (connection.piece_)
        plan_->TakeExactly(*connection.piece_);
    fewestRemaining_ = plan_->Remaining();
    active_ = 1;
    paceSince_ = {};
    // Pieces need ranges that can be told apart from another version's: a length and a validator;
    // and a file worth cutting.
    const bool worthIt = plan_->size() > 1 || plan_->Remaining() / 2 >= request_.smallestSplit;
    allowed_ = splittable && worthIt && length_ && !validator_.empty() ? request_.connections : 1;
    // One connection is all there is to be: no pace to watch on every write.
    helpersDecided_ = allowed_ <= 1;
    if (allowed_ > 1) {
        rangesKept_ = true;  // before any other connection writes, the record must stop vouching for the part's size
        KeepRecord(true);
    }
}

// Called as the first connection's bytes come: once it has run alone for the probe, the other
// connections start if the rest of the file would take it longer than one connection is worth.
void FileDownload::ConsiderHelpers()
{
    if (helpersDecided_.load(std::memory_order_relaxed))
        return;
    {
        std::lock_guard lock(mutex_);
        if (helpersDecided_ || !plan_)
            return;
        const Clock::time_point now = Clock::now();
        const std::uint64_t remaining = plan_->Remaining();
        if (paceSince_ == Clock::time_point{}) {
            paceSince_ = now;
            remainingThen_ = remaining;
        }
        if (request_.paceProbe.count() > 0) {
            const auto alone = now - paceSince_;
            if (alone < request_.paceProbe)
                return;
            // At this pace the rest is done soon enough on one connection: measure again.
            const auto brought = static_cast<double>(remainingThen_ > remaining ? remainingThen_ - remaining : 0);
            const double pace = brought / std::chrono::duration<double>(alone).count();
            paceSince_ = now;
            remainingThen_ = remaining;
            if (static_cast<double>(remaining) <= pace * std::chrono::duration<double>(kOneConnectionEnough).count())
                return;
        }
        helpersDecided_ = true;
    }
    StartHelpers();
}

void FileDownload::StartHelpers()
{
    int wanted = 0;
    {
        std::lock_guard lock(mutex_);
        wanted = rangesKept_ ? allowed_ - 1 : 0;
    }
    for (int helper = 0; helper < wanted; ++helper) {
        try {
            helpers_.emplace_back([this] { Work(std::nullopt, true, {}); });
        } catch (const std::system_error&) {
            std::lock_guard lock(mutex_);
            allowed_ = helper + 1;  // as many as the system gave
            break;
        }
    }
}

// Keeps the record's list of done bytes near what is on disk; never ahead of it, since only
// bytes already written are in done_.
void FileDownload::KeepRecord(bool now)
{
    if (!rangesKept_ || !length_ || validator_.empty())
        return;
    const Clock::time_point moment = Clock::now();
    if (!now && moment - recordKept_ < kRecordEvery)
        return;
    recordKept_ = moment;
    const auto text = FormatPartRecord(PartRecord{request_.address, validator_, *length_, done_});
    if (!text || !directory_.WriteRecord(part_, *text)) {
        directory_.ForgetRecord(part_);  // a stale list would make a later run trust holes
        rangesKept_ = false;
    }
}

void FileDownload::Flushed(std::uint64_t begin, std::uint64_t end)
{
    std::lock_guard lock(mutex_);
    done_.Add(begin, end);
    KeepRecord(false);
}

void FileDownload::Write(Connection& connection, std::string_view bytes)
{
    if (connection.askedEnd_ && bytes.size() > *connection.askedEnd_ - connection.writer_.end())
        throw WorkflowError(
            ErrorKind::TooLarge,
            Translatable("The server sent more than the {1} bytes it announced; {2} is kept for a later resume"),
            {std::to_string(*connection.askedEnd_), PartPath()});
    std::uint64_t granted = 0;
    bool pieceDone = false;
    {
        std::lock_guard lock(mutex_);
        if (!connection.piece_)
            return;
        // The piece may have been split meanwhile: what lies past its end now is another's.
        granted = plan_->Reserve(*connection.piece_, bytes.size());
        // The first answer runs to the file's end: rather than stop where another piece began,
        // it takes that piece over while nobody holds it.
        if (granted < bytes.size() && connection.firstRequest_ && plan_->Extend(*connection.piece_))
            granted += plan_->Reserve(*connection.piece_, bytes.size() - granted);
        const auto& piece = plan_->piece(*connection.piece_);
        pieceDone = piece.next == piece.end;
        if (pieceDone && connection.firstRequest_ && plan_->Extend(*connection.piece_))
            pieceDone = false;
    }
    connection.brought_ += granted;
    connection.writer_.Append(bytes.substr(0, static_cast<std::size_t>(granted)));
    connection.Flushed();
    if (pieceDone)
        connection.stop_ = true;
    Pace(granted);
    ConsiderHelpers();
}

// Holds the connection inside its read until the run's cap has paid for the bytes, so that the
// server's bytes wait in the socket meanwhile; a stop or a cancel ends the wait at once.
void FileDownload::Pace(std::uint64_t bytes) const
{
    if (request_.rate)
        request_.rate->PayFor(
            bytes, [this] { return Stopping() || (request_.settings.cancel && request_.settings.cancel->load()); });
}

void FileDownload::Tick(Connection& connection)
{
    connection.writer_.FlushHeldLongerThan(kLongestHold);
    connection.Flushed();
    ConsiderHelpers();
    Report(false);
}

void FileDownload::Report(bool finished)
{
    if (!request_.progress)
        return;
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (!plan_ || (!finished && now - reported_ < kReportEvery))
        return;
    reported_ = now;
    DownloadProgress progress;
    progress.received = Received();
    progress.total = length_;
    progress.resumedFrom = resumedFrom_;
    progress.elapsed = now - bodyStart_;
    progress.connections = std::max(active_, 1);
    progress.finished = finished;
    request_.progress(progress);
}

std::uint64_t FileDownload::Received() const
{
    if (!plan_)
        return 0;
    if (length_)
        return *length_ - std::min(*length_, plan_->Remaining());
    return plan_->size() > 0 ? plan_->piece(0).next : 0;
}

void FileDownload::Fail(WorkflowError failure)
{
    std::lock_guard lock(mutex_);
    if (!failure_)
        failure_ = std::move(failure);
    stopping_ = true;
    changed_.notify_all();
}

std::chrono::milliseconds RetryPause(std::chrono::milliseconds first, int inARow)
{
    auto pause = first;
    for (int step = 1; step < inARow && pause < kLongestRetryPause; ++step)
        pause *= 2;
    return std::min(pause, kLongestRetryPause);
}

WorkflowError AfterRetries(const WorkflowError& why, int inARow)
{
    if (inARow == 0)
        return why;
    if (inARow == 1)
        return WorkflowError(why.kind(), Translatable("{1} (after 1 retry)"), {cli::ShownMessage(why)});
    return WorkflowError(why.kind(), Translatable("{1} (after {2} retries in a row)"),
                         {cli::ShownMessage(why), std::to_string(inARow)});
}

WorkflowError FileDownload::Cancelled() const
{
    return WorkflowError(
        ErrorKind::Cancelled,
        Translatable("The download was cancelled; {1} is kept, and running the same command again resumes it"),
        {PartPath()});
}

// The transfer's own failure, told in terms of the file: what was kept, where the body broke off.
WorkflowError FileDownload::TransferFailure(const WorkflowError& failure, bool writing) const
{
    switch (failure.kind()) {
        case ErrorKind::Cancelled:
            return Cancelled();
        case ErrorKind::Stalled:
        case ErrorKind::TooSlow:
            return WorkflowError(failure.kind(), Translatable("{1}; {2} is kept for a later resume"),
                                 {cli::ShownMessage(failure), PartPath()});
        case ErrorKind::Network:
            if (writing) {
                std::lock_guard lock(mutex_);
                return WorkflowError(
                    ErrorKind::Network,
                    Translatable("The connection ended after byte {1} of {2}; {3} is kept for a later resume"),
                    {std::to_string(Received()), length_ ? std::to_string(*length_) : "?", PartPath()});
            }
            return failure;
        default:
            return failure;
    }
}

// One request for one piece (or the file's first request), to its end or to its failure; every
// byte that came is in the part file afterwards.
FileDownload::Attempt FileDownload::Fetch(Connection& connection, bool mayLeave, std::optional<WorkflowError>& why)
{
    {
        std::lock_guard lock(mutex_);
        connection.rate_ = request_.rate ? ConnectionRate(request_.rate->rate(), allowed_) : 0;
    }
    const RedirectPolicy policy;
    std::optional<WorkflowError> broke;
    HttpAnswer answer;
    try {
        // Every hop is a transfer of its own; the connection speaks to the one in flight.
        WalkEnd end = WalkRedirects(request_.address, policy, request_.settings,
                                    [this, &connection](Transfer& transfer, const WebAddress&) {
                                        connection.transfer_ = &transfer;
                                        SetUp(transfer, connection);
                                        transfer.StreamBodyTo(connection);
                                    });
        if (end.cutOff)
            broke = TooManyRedirects(policy);
        answer = std::move(end.answer);
    } catch (const WorkflowError& failure) {
        broke = failure;
    }
    connection.transfer_ = nullptr;
    try {
        connection.FlushAll();
    } catch (const WorkflowError& failure) {
        Fail(failure);
        return Attempt::Failed;
    }
    if (broke) {
        // Before the first answer was judged nothing is known of the file: that fails as it is.
        if (connection.firstRequest_ && !connection.judged_)
            throw TransferFailure(*broke, false);
        if (broke->kind() == ErrorKind::Cancelled || !IsRetryable(broke->kind())) {
            Fail(TransferFailure(*broke, true));
            return Attempt::Failed;
        }
        why = TransferFailure(*broke, true);
        return mayLeave && connection.brought_ == 0 ? Attempt::Leave : Attempt::Retry;
    }
    if (!connection.judged_)  // an empty body: the answer is judged all the same
        connection.Judge(answer);
    if (connection.firstRequest_ && connection.verdict_.kind != Verdict::Kind::Fetch)
        return Attempt::Done;
    if (connection.refusal_) {
        const long status = connection.status_;
        why = *connection.refusal_;
        if (status == 403 || status == 404 || status == 410 || (status >= 400 && status < 500 && status != 429)) {
            Fail(*why);
            return Attempt::Failed;
        }
        if (status == 200 && mayLeave) {
            std::lock_guard lock(mutex_);
            allowed_ = 1;  // a server that answers ranges whole gets one connection
        }
        return mayLeave ? Attempt::Leave : Attempt::Retry;
    }
    std::lock_guard lock(mutex_);
    if (!connection.piece_)
        return Attempt::Done;
    const auto& piece = plan_->piece(*connection.piece_);
    if (!length_) {
        // A body of unknown length is whole once its answer ended well.
        wholeArrived_ = true;
        return Attempt::Done;
    }
    if (piece.next == piece.end)
        return Attempt::Done;
    why =
        WorkflowError(ErrorKind::Network,
                      Translatable("The server's answer ended before byte {1} of {2}; {2} is kept for a later resume"),
                      {std::to_string(piece.end), PartPath()});
    return Attempt::Retry;
}

bool FileDownload::Pause(int inARow)
{
    const Clock::time_point until = Clock::now() + RetryPause(request_.firstRetryPause, inARow);
    std::unique_lock lock(mutex_);
    while (Clock::now() < until) {
        if (failure_ || (request_.settings.cancel && request_.settings.cancel->load()))
            return false;
        changed_.wait_for(lock, std::min<Clock::duration>(kPauseSlice, until - Clock::now()));
    }
    return !failure_;
}

// One connection's life: a piece after another until none is left, each tried again after a
// pause when its connection breaks off. A helper (any connection but the first) leaves instead
// when the server refuses it before it brought a byte.
void FileDownload::Work(std::optional<std::size_t> held, bool helper, std::optional<WorkflowError> why)
{
    int inARow = 0;
    bool everBrought = false;
    bool retrying = held.has_value() && why.has_value();
    while (true) {
        std::optional<std::size_t> piece = held;
        held.reset();
        if (retrying) {
            // A retry needs a range that cannot be answered from another version: a length and a validator.
            if (!length_ || validator_.empty() || inARow >= request_.retries) {
                Fail(AfterRetries(*why, inARow));
                return;
            }
            ++inARow;
            {
                std::lock_guard lock(mutex_);
                ++retries_;
            }
            if (!Pause(inARow)) {
                if (request_.settings.cancel && request_.settings.cancel->load())
                    Fail(Cancelled());
                return;
            }
        }
        if (!piece) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                // A body of unknown length that came to its end is the whole file: nothing is left to ask.
                if (failure_ || wholeArrived_ || (helper && allowed_ <= 1))
                    return true;
                piece = plan_->Take();
                return piece.has_value() || helper || plan_->Taken() == 0;
            });
            if (failure_ || !piece) {
                if (piece)
                    plan_->Release(*piece);
                return;
            }
        }
        std::uint64_t first = 0;
        std::uint64_t end = 0;
        std::uint64_t remainingBefore = 0;
        {
            std::lock_guard lock(mutex_);
            first = plan_->piece(*piece).next;
            end = plan_->piece(*piece).end;
            remainingBefore = fewestRemaining_;
            ++active_;
        }
        Connection connection(*this, first, end, false);
        connection.piece_ = piece;
        std::optional<WorkflowError> problem;
        const Attempt attempt = Fetch(connection, helper && !everBrought, problem);
        bool brought = false;
        {
            std::lock_guard lock(mutex_);
            --active_;
            // Only bytes the file never had before count, so a server that starts each answer
            // over cannot keep a connection trying for ever.
            brought = plan_->Remaining() < remainingBefore;
            fewestRemaining_ = std::min(fewestRemaining_, plan_->Remaining());
            if (attempt != Attempt::Retry)
                plan_->Release(*piece);
            if (attempt == Attempt::Leave)
                allowed_ = std::max(1, allowed_ - 1);
            changed_.notify_all();
        }
        everBrought = everBrought || brought;
        // Bytes that came below the low-speed floor are no progress: a server that trickles them
        // would otherwise keep the connection trying for ever.
        if (brought && !(problem && problem->kind() == ErrorKind::TooSlow))
            inARow = 0;
        switch (attempt) {
            case Attempt::Done:
                retrying = false;
                continue;
            case Attempt::Retry:
                held = piece;
                why = problem;
                retrying = true;
                continue;
            case Attempt::Leave:
            case Attempt::Failed:
                return;
        }
    }
}

// The first request, which decides what the file is, and then the rest of the file over as many
// connections as the server takes.
FileDownload::Verdict FileDownload::FirstAttempt()
{
    Connection connection(*this, FirstMissing(), std::nullopt, true);
    std::optional<WorkflowError> why;
    const Attempt attempt = Fetch(connection, false, why);
    if (connection.verdict_.kind != Verdict::Kind::Fetch)
        return connection.verdict_;
    std::optional<std::size_t> held;
    {
        std::lock_guard lock(mutex_);
        --active_;
        fewestRemaining_ = std::min(fewestRemaining_, plan_->Remaining());
        if (connection.piece_ && attempt != Attempt::Retry)
            plan_->Release(*connection.piece_);
        changed_.notify_all();
    }
    if (attempt == Attempt::Retry && connection.piece_)
        held = connection.piece_;
    if (attempt != Attempt::Failed)
        Work(held, false, attempt == Attempt::Retry ? why : std::nullopt);
    JoinHelpers();
    std::lock_guard lock(mutex_);
    if (failure_)
        throw *failure_;
    return connection.verdict_;
}

// The body is all there and on disk for good; the rename follows.
void FileDownload::Finish()
{
    {
        std::lock_guard lock(mutex_);
        const bool whole = length_ ? done_.Covers(0, *length_) : wholeArrived_;
        if (!whole)
            throw WorkflowError(
                ErrorKind::Network,
                Translatable("The server sent {1} of the {2} bytes it announced; {3} is kept for a later resume"),
                {std::to_string(done_.Count()), length_ ? std::to_string(*length_) : "?", PartPath()});
    }
    cli::platform::SyncData(part_.file, PartPath());
}

void FileDownload::EmptyPart()
{
    cli::platform::Truncate(part_.file, 0, PartPath());
    part_.size = 0;
}

void FileDownload::Restart(const Verdict& startOver)
{
    Notice(startOver.text.c_str(), startOver.values);
    EmptyPart();
    directory_.ForgetRecord(part_);
    record_.reset();
    std::lock_guard lock(mutex_);
    plan_.reset();
    done_ = {};
    length_.reset();
    validator_.clear();
}

DownloadOutcome FileDownload::FinishedCopyOutcome(const Verdict& done)
{
    directory_.Discard(part_);
    DownloadOutcome outcome;
    outcome.fileName = done.text;
    outcome.path = directory_.PathOf(done.text);
    outcome.bytes = done.bytes;
    outcome.alreadyThere = true;
    return outcome;
}

DownloadOutcome FileDownload::Run()
{
    try {
        Verdict verdict = FirstAttempt();
        if (verdict.kind == Verdict::Kind::StartOver) {
            Restart(verdict);
            verdict = FirstAttempt();  // from zero now, so it cannot ask for a third
            if (verdict.kind == Verdict::Kind::StartOver)
                throw WorkflowError(ErrorKind::HttpStatus, verdict.text, verdict.values);
        }
        if (verdict.kind == Verdict::Kind::AlreadyThere)
            return FinishedCopyOutcome(verdict);
        if (verdict.kind == Verdict::Kind::Complete) {
            std::lock_guard lock(mutex_);
            done_ = ByteRanges::Leading(*length_);
            plan_.emplace(*length_, done_, request_.smallestSplit);
        }
        Finish();
    } catch (const WorkflowError& failure) {
        Fail(failure);
        JoinHelpers();
        {
            std::lock_guard lock(mutex_);
            KeepRecord(true);
        }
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
        throw WorkflowError(ErrorKind::FileSystem, Translatable("cannot write {1}: closing it failed"), {outcome.path});
    {
        std::lock_guard lock(mutex_);
        outcome.bytes = length_ ? *length_ : Received();
        outcome.retries = retries_;
    }
    outcome.resumedFrom = resumedFrom_;
    return outcome;
}

}  // namespace quellbrook::download
