#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "workflow/private_addresses.h"
#include "workflow/transfer_limits.h"

namespace quellbrook::download {

inline constexpr std::string_view kDefaultAria2Address = "http://127.0.0.1:6800/jsonrpc";
// aria2 answers an RPC at once; one that takes longer than this is not coming.
inline constexpr std::chrono::seconds kAria2CallLimit{30};
// An RPC answer is a few hundred bytes; anything near this is not aria2.
inline constexpr std::size_t kAria2AnswerCap = std::size_t{64} * 1024;

struct Aria2Settings {
    std::string address = std::string(kDefaultAria2Address);
    std::optional<std::string> secret;  // aria2's --rpc-secret; sent as "token:SECRET", never shown
    TransferSettings transfer;          // the connect and stall limits and the cancel flag
    std::chrono::seconds callLimit = kAria2CallLimit;
};

// How aria2 is to fetch a file handed to it, so that both ways get the same speed.
struct Aria2Fetch {
    int connections = 0;          // "split" and "max-connection-per-server"; 0 leaves aria2's own
    std::uint64_t rateLimit = 0;  // "max-download-limit" in bytes per second; 0 leaves aria2's own
};

// A client of aria2's JSON-RPC interface (also the one Motrix runs). Each call is one Transfer
// under the call limit and the answer cap, straight to aria2: a proxy would see the secret, and
// aria2 listens on loopback or a local network anyway. Every failure is a WorkflowError whose
// message names aria2's own words, and never holds the secret.
class Aria2Client {
public:
    explicit Aria2Client(Aria2Settings settings);

    // aria2.addUri with the address, the file name ("out"), the directory ("dir") when given and
    // the connections and speed cap of fetch; the download's gid. Only an http or https address is
    // handed on, as the built-in download fetches no other, and only one the share's rule allows,
    // never aria2's own RPC server (aria2 takes RPC calls over GET, so fetching that address would
    // run one): anything else fails with RefusedAddress and nothing is sent.
    std::string AddUri(const std::string& address, const std::string& fileName,
                       const std::optional<std::string>& directory = std::nullopt, const Aria2Fetch& fetch = {},
                       const PrivateAddressRule& rule = {});

    // Any method: the secret goes first when there is one, then the parameters; the "result".
    nlohmann::json Call(const std::string& method, nlohmann::json parameters);

private:
    bool IsOwnServer(const WebAddress& target) const;

    Aria2Settings settings_;
    unsigned nextId_ = 1;
};

}  // namespace quellbrook::download
