#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/download/file_download.h"
#include "workflow/http_answer.h"
#include "workflow/transfer.h"
#include "workflow/workflow_error.h"

namespace quellbrook::download {

// Takes a streamed download's bytes in order; false, with errno set, when it could not take them
// all (the reader of a pipe went away).
using ByteOutput = std::function<bool(std::string_view)>;

// Fetches one address into an output that takes bytes only in order (standard output under -o -),
// over one connection and with nothing in the download directory: no part, no record, nothing a
// later run could resume or find again. A connection that breaks off (as FileDownload's retries
// count it) is asked again for the rest, with Range and If-Range, when the first answer gave a
// length and a validator, up to request.retries times in a row without a new byte; a whole answer
// with the same validator and length has what was already written skipped. Any other answer to
// that request fails the download, since the bytes written cannot be taken back. Of the request,
// the directory, the names and the connections are not used.
class StreamDownload {
public:
    // outputName names the output in messages ("standard output").
    StreamDownload(DownloadRequest request, ByteOutput output, std::string outputName);

    // outcome.path is outputName.
    DownloadOutcome Run();

private:
    using Clock = std::chrono::steady_clock;
    class Sink;

    // The failure of one request worth trying again, or none when the body is complete.
    std::optional<WorkflowError> Fetch();
    void SetUp(Transfer& transfer) const;
    void Judge(Sink& sink, const HttpAnswer& head);
    void JudgeRest(Sink& sink, const HttpAnswer& head) const;
    void Write(Sink& sink, std::string_view bytes);
    bool Pause(int inARow) const;
    bool Cancelled() const;
    void Report(bool finished);
    // The bytes written, the file's length and the output's name, for a failure's message.
    std::vector<std::string> Where() const;
    WorkflowError Failure(ErrorKind kind, const char* text, std::vector<std::string> values = {}) const;

    DownloadRequest request_;
    ByteOutput output_;
    std::string outputName_;
    bool judged_ = false;  // the first answer was judged: length_ and validator_ are the file's
    std::optional<std::uint64_t> length_;
    std::string validator_;
    std::uint64_t written_ = 0;
    int retries_ = 0;
    Clock::time_point bodyStart_;
    Clock::time_point reported_;
};

}  // namespace quellbrook::download
