#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_failure.h"
#include "workflow/address_extraction.h"

namespace quellbrook::cli {

// A value a later step adds to a share's result: a key of its JSON object and a labelled line of
// the human output (the download's gid, the file written).
struct OutcomeField {
    std::string jsonKey;
    std::string label;
    std::string value;
};

// Everything the command line reports about one share.
struct ShareOutcome {
    std::string address;  // as typed
    std::optional<std::string> fileId;
    std::optional<std::string> fileName;
    std::optional<std::string> fileSize;
    DownloadAddresses addresses;
    std::vector<OutcomeField> extra;
    std::optional<Failure> failure;

    // Exit status 0 asks every share for this.
    bool succeeded() const { return !failure && addresses.plain.has_value(); }
};

}  // namespace quellbrook::cli
