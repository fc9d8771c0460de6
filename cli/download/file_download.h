#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/download/download_directory.h"
#include "cli/download/part_record.h"
#include "cli/download/part_writer.h"
#include "workflow/http_answer.h"
#include "workflow/transfer.h"
#include "workflow/transfer_limits.h"
#include "workflow/workflow_error.h"

namespace quellbrook::download {

struct DownloadProgress {
    std::uint64_t received = 0;                     // bytes in the file so far, those resumed from NAME.part included
    std::optional<std::uint64_t> total;             // the whole file, when the server announced it
    std::uint64_t resumedFrom = 0;                  // bytes NAME.part held when this run's body began
    std::chrono::steady_clock::duration elapsed{};  // since this run's body began
    bool finished = false;                          // the last report, once the file is complete
};

struct DownloadRequest {
    std::string address;         // the share's plain address; http and https only
    std::string serverFileName;  // the share's file name as the server gave it
    std::string directory;       // where the file goes, as the run chose it
    TransferSettings settings;   // the connect and stall limits and the cancel flag; no whole-request limit or body cap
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
};

// Fetches one address into the download directory: into NAME.part, with NAME.part.info beside it
// keeping the address, the server's validator (a strong ETag, else Last-Modified) and the file's
// length. A part is resumed only with a record for the same address, with a Range request carrying
// If-Range, when the server answers 206 from where it ends; it is started again from zero on a
// 200 (the file changed), without a record, and when the server's file is now shorter than the
// part or of another length. Marked with the address and the validator, and renamed to NAME
// (never over an existing file, never when NAME.part was swapped meanwhile) once the whole body
// has arrived and matches the announced length. When an earlier run's NAME (or numbered name)
// holds the server's length and is marked with this address and validator, nothing is fetched.
// A failure or a cancel leaves NAME.part for the next run; a part file this run made and never
// wrote to is removed again, except on a cancel.
class FileDownload : private BodySink {
public:
    explicit FileDownload(DownloadRequest request);
    FileDownload(const FileDownload&) = delete;
    FileDownload& operator=(const FileDownload&) = delete;

    DownloadOutcome Run();

private:
    using Clock = std::chrono::steady_clock;
    enum class Body { Undecided, Writing, AlreadyComplete };

    void Take(const HttpAnswer& head, std::string_view bytes) override;
    void Tick() override;

    struct StartOver {
        std::string reason;
    };
    struct AlreadyThere {
        std::string name;
        std::uint64_t bytes = 0;
    };

    bool Resuming() const;
    void SetUp(Transfer& transfer) const;
    void Attempt();
    // Truncates the part to nothing; the writer starts again at its first byte.
    void EmptyPart();
    void Restart(const std::string& reason);
    void Decide(const HttpAnswer& head, std::optional<std::uint64_t> length);
    void DecidePartial(const HttpAnswer& head);
    void DecideWhole(const HttpAnswer& head, std::optional<std::uint64_t> length);
    void CheckForFinishedCopy(const HttpAnswer& head, std::optional<std::uint64_t> total);
    void NoticeNoMarks();
    DownloadOutcome FinishedCopyOutcome(const AlreadyThere& done);
    void Notice(const std::string& line) const;
    void Report(bool finished) const;
    [[noreturn]] void ThrowFailure(const WorkflowError& failure) const;
    void Finish();
    void KeepWhatArrived() noexcept;
    std::string PartPath() const;
    std::string Kept() const;

    DownloadRequest request_;
    DownloadDirectory directory_;
    PartFile part_;
    PartWriter writer_;
    std::optional<PartRecord> record_;  // the part's record, when it is one for this address
    Transfer* transfer_ = nullptr;      // the request in flight, for the body's announced length

    Body body_ = Body::Undecided;
    std::uint64_t resumedFrom_ = 0;
    std::optional<std::uint64_t> expected_;
    std::string validator_;  // the server's, for the bytes being written: what the published file is marked with
    bool toldNoMarks_ = false;
    Clock::time_point bodyStart_;
};

}  // namespace quellbrook::download
