#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/download/byte_ranges.h"
#include "cli/download/connection_limits.h"
#include "cli/download/download_directory.h"
#include "cli/download/part_record.h"
#include "cli/download/piece_plan.h"
#include "cli/download/rate_budget.h"
#include "workflow/http_answer.h"
#include "workflow/transfer.h"
#include "workflow/transfer_limits.h"
#include "workflow/workflow_error.h"

namespace quellbrook::download {

// A piece is split for another connection only while both halves keep this much.
inline constexpr std::uint64_t kSmallestSplit = std::uint64_t{1} << 20;
// The pause before the first retry of a connection; each retry in a row doubles it.
inline constexpr std::chrono::milliseconds kFirstRetryPause{1000};
// How long the first connection runs alone before its pace decides whether more are worth it,
// and the time left at that pace below which one connection is kept: more only pay where a host
// caps each one, while on a fast link they cost processor time in writers of one file.
inline constexpr std::chrono::milliseconds kPaceProbe{200};
inline constexpr std::chrono::milliseconds kOneConnectionEnough{2000};
inline constexpr std::chrono::milliseconds kLongestRetryPause{64'000};
// What the file request says it is when nothing else is asked for: the file host's own client.
inline constexpr std::string_view kDownloadUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

// A broken connection worth asking again: the server or the way to it failed, not the answer.
inline bool IsRetryable(ErrorKind kind)
{
    return kind == ErrorKind::Network || kind == ErrorKind::Stalled || kind == ErrorKind::TooSlow ||
           kind == ErrorKind::ConnectTimeout;
}

// The wait before the inARow-th retry in a row: the first pause, doubled each time, up to the longest.
std::chrono::milliseconds RetryPause(std::chrono::milliseconds first, int inARow);

// The failure that ended a run of retries, saying how many came before it.
WorkflowError AfterRetries(const WorkflowError& why, int inARow);

struct DownloadProgress {
    std::uint64_t received = 0;                     // bytes in the file so far, those resumed from NAME.part included
    std::optional<std::uint64_t> total;             // the whole file, when the server announced it
    std::uint64_t resumedFrom = 0;                  // bytes NAME.part held when this run's body began
    std::chrono::steady_clock::duration elapsed{};  // since this run's body began
    int connections = 1;                            // the connections fetching it now
    bool finished = false;                          // the last report, once the file is complete
};

struct DownloadRequest {
    std::string address;         // the share's plain address; http and https only
    std::string serverFileName;  // the share's file name as the server gave it
    // The name the user chose instead (-o NAME), already a safe name: claimed as the server's would be.
    std::optional<std::string> chosenName;
    std::string directory;      // where the file goes, as the run chose it
    TransferSettings settings;  // the connect and stall limits and the cancel flag; no whole-request limit or body cap
    std::string userAgent = std::string(kDownloadUserAgent);
    // At most this many connections at once for the file (1 to kMostConnections).
    int connections = 1;
    // How often in a row a connection that broke off is tried again without a new byte coming.
    int retries = 0;
    std::chrono::milliseconds firstRetryPause = kFirstRetryPause;
    std::uint64_t smallestSplit = kSmallestSplit;
    // 0: the other connections start with the first answer, whatever its pace.
    std::chrono::milliseconds paceProbe = kPaceProbe;
    // The run's speed cap, shared with every other download of the run; none for no cap.
    RateBudget* rate = nullptr;
    std::function<void(const DownloadProgress&)> progress;
    // A line for the user about what the download decided on its own (starting a part again).
    std::function<void(const std::string&)> notice;
};

struct DownloadOutcome {
    std::string path;  // DIR/NAME as written
    std::string fileName;
    std::uint64_t bytes = 0;
    std::uint64_t resumedFrom = 0;  // 0 when the file was fetched from its start
    bool alreadyThere = false;      // an earlier run's file, with the server's length, was found instead
    int retries = 0;                // requests sent again after a connection broke off
};

// Fetches one address into the download directory: into NAME.part, with NAME.part.info beside it
// keeping the address, the server's validator (a strong ETag, else Last-Modified when there is no
// ETag) and the file's length, and once several connections write into the part, which bytes of
// it are done. A part is resumed only with a record for the same address, with Range requests
// carrying If-Range, when the server answers 206 for exactly the bytes asked for with the recorded
// validator and length; it is started again from zero on a 200, on another validator or none,
// without a record, and when the server's file is now shorter than the part or of another length.
// With a length and a validator the file is cut into pieces fetched over up to `connections`
// connections at once; a server that refuses more (429, 503, a refused or reset connection) or
// answers a range with 200 is given fewer, down to one. A connection that breaks off mid-body is
// tried again with a range request after a growing pause, up to `retries` times in a row without
// a new byte. Renamed to NAME (never over an existing file, never when NAME.part was swapped
// meanwhile) once every byte has arrived and matches the announced length. When an earlier run's
// NAME (or numbered name) already holds the server's length, nothing is fetched. A failure or a
// cancel leaves NAME.part for the next run; a part file this run made and never wrote to is
// removed again, except on a cancel.
class FileDownload {
public:
    explicit FileDownload(DownloadRequest request);
    ~FileDownload();
    FileDownload(const FileDownload&) = delete;
    FileDownload& operator=(const FileDownload&) = delete;

    DownloadOutcome Run();

private:
    using Clock = std::chrono::steady_clock;
    class Connection;

    // What the first answer meant for the file.
    struct Verdict {
        enum class Kind { Fetch, Complete, StartOver, AlreadyThere } kind = Kind::Fetch;
        std::string text;                 // why it starts over (English, with its values), or the finished copy's name
        std::vector<std::string> values;  // the values of why it starts over
        std::uint64_t bytes = 0;          // the finished copy's length
    };
    // What one piece request came to.
    enum class Attempt { Done, Retry, Leave, Failed };

    bool Resuming() const;
    ByteRanges DoneAtStart() const;
    std::uint64_t FirstMissing() const;
    void SetUp(Transfer& transfer, const Connection& connection) const;
    Verdict Judge(Connection& connection, const HttpAnswer& head);
    Verdict JudgePartial(Connection& connection, const HttpAnswer& head);
    Verdict JudgeWhole(Connection& connection, const HttpAnswer& head);
    std::optional<Verdict> FinishedCopy(const HttpAnswer& head, std::optional<std::uint64_t> total);
    void NoticeNoMarks();
    std::optional<WorkflowError> JudgePiece(const Connection& connection, const HttpAnswer& head) const;
    void Plan(Connection& connection, const ByteRanges& done, bool splittable);
    void StartHelpers();
    void ConsiderHelpers();
    Verdict FirstAttempt();
    void Work(std::optional<std::size_t> held, bool helper, std::optional<WorkflowError> why);
    Attempt Fetch(Connection& connection, bool mayLeave, std::optional<WorkflowError>& why);
    bool Pause(int inARow);
    void JoinHelpers() noexcept;
    void Write(Connection& connection, std::string_view bytes);
    void Pace(std::uint64_t bytes) const;
    void Flushed(std::uint64_t begin, std::uint64_t end);
    void KeepRecord(bool now);
    void Tick(Connection& connection);
    void Fail(WorkflowError failure);
    bool Stopping() const;
    WorkflowError TransferFailure(const WorkflowError& failure, bool writing) const;
    WorkflowError Cancelled() const;
    void EmptyPart();
    void Restart(const Verdict& startOver);
    DownloadOutcome FinishedCopyOutcome(const Verdict& done);
    void Notice(const char* text, const std::vector<std::string>& values) const;
    void Report(bool finished);
    void Finish();
    std::uint64_t Received() const;
    std::string PartPath() const;

    DownloadRequest request_;
    DownloadDirectory directory_;
    PartFile part_;
    std::optional<PartRecord> record_;  // the part's record, when it is one for this address

    bool toldNoMarks_ = false;

    // What the first answer told of the file; the same for every piece, and what the published
    // file is marked with.
    std::string validator_;
    std::optional<std::uint64_t> length_;
    Clock::time_point bodyStart_;
    std::uint64_t resumedFrom_ = 0;

    // Everything below is shared between the connections and held under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<PiecePlan> plan_;
    ByteRanges done_;          // what is in the part file for good
    bool rangesKept_ = false;  // the record lists done_, as several connections write
    int allowed_ = 1;          // connections the server is given now
    int active_ = 0;           // connections with a request under way
    std::optional<WorkflowError> failure_;
    std::atomic<bool> stopping_{false};  // failure_ is set: every connection ends
    bool wholeArrived_ = false;          // a body of unknown length came to its end
    int retries_ = 0;
    std::uint64_t fewestRemaining_ = 0;  // so only bytes never had before count as new
    Clock::time_point recordKept_;
    Clock::time_point reported_;
    std::vector<std::thread> helpers_;
    // The first connection alone: since when its pace is measured, with what was left then.
    std::atomic<bool> helpersDecided_{false};  // started, or never to be; read without the lock by every write
    Clock::time_point paceSince_;
    std::uint64_t remainingThen_ = 0;
};

}  // namespace quellbrook::download
