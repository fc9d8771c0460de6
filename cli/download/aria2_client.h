#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "workflow/transfer_limits.h"

namespace quellbrook::download {

inline constexpr std::string_view kDefaultAria2Address = "http://127.0.0.1:6800/jsonrpc";
// aria2 answers an RPC at once; one that takes longer than this is not coming.
inline constexpr std::chrono::seconds kAria2CallLimit{30};

struct Aria2Settings {
    std::string address = std::string(kDefaultAria2Address);
    std::optional<std::string> secret;  // aria2's --rpc-secret; sent as "token:SECRET", never shown
    TransferSettings transfer;          // the connect and stall limits and the cancel flag
    std::chrono::milliseconds callLimit = kAria2CallLimit;
};

// A client of aria2's JSON-RPC interface (also the one Motrix runs). Every failure is a
// WorkflowError whose message names aria2's own words, and never holds the secret.
class Aria2Client {
public:
    explicit Aria2Client(Aria2Settings settings);

    // aria2.addUri with the address, the file name ("out") and the directory ("dir") when given;
    // the download's gid.
    std::string AddUri(const std::string& address, const std::string& fileName,
                       const std::optional<std::string>& directory = std::nullopt);

    // Any method: the secret goes first when there is one, then the parameters; the "result".
    nlohmann::json Call(const std::string& method, nlohmann::json parameters);

private:
    Aria2Settings settings_;
    unsigned nextId_ = 1;
};

}  // namespace quellbrook::download
