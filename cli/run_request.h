#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/terminal_picture.h"
#include "cli/verbosity.h"
#include "workflow/transfer_limits.h"

namespace quellbrook::cli {

// How the shares are worked: the option parser binds the options straight into these fields, so
// each default is written here and nowhere else (--help shows them from here too).
struct RunSettings {
    std::optional<std::string> server;  // checked: scheme and host; none: each share page's own
    TransferLimits limits;
    ProxySetting proxy{};  // checked: --proxy with its scheme; --noproxy
    int jobs = 4;          // shares analysed at once
    int tries = 3;         // codes asked per share
    std::optional<std::string> code;
    std::optional<std::string> captchaCommand;
    std::optional<std::string> captchaFile;
    std::chrono::seconds captchaTimeout{60};  // for each answer of the captcha command
    bool json = false;
    bool info = false;  // each share's name and size from its page alone: no picture, no code
    Verbosity verbosity = Verbosity::Normal;
    PictureChoice picture;
};

// What a share's plain address goes through once it is found.
enum class AfterExtraction {
    None,      // printed only
    Aria2,     // handed to aria2 over its JSON-RPC interface
    Download,  // fetched by the built-in download
};

struct Aria2Target {
    std::string rpcAddress;  // checked: http(s), path /jsonrpc
    std::optional<std::string> secretFile;
    std::optional<std::string> secret;  // read once, before anything is sent; never shown
};

// How the files are fetched, by the built-in download and (connections and cap) by aria2.
struct FetchSettings {
    int connections = 4;                   // for each file
    int retries = 5;                       // the built-in download's, for one connection in a row
    std::uint64_t rateLimit = 0;           // bytes a second for the whole run; 0 for no cap
    std::optional<std::string> userAgent;  // the built-in download's own when none
};

// One run as the command line asks for it, like curl's OperationConfig: the shares in input order,
// how to work them, and what happens after each share's extraction. Built by ParseCommandLine and
// read, never copied field by field, by whatever carries the run out.
struct RunRequest {
    std::vector<std::string> addresses;
    RunSettings settings;
    AfterExtraction after = AfterExtraction::None;
    Aria2Target aria2;  // for AfterExtraction::Aria2
    FetchSettings fetch;
    // Where the files go. The built-in download always has one (the current directory unless
    // --dir says otherwise); for aria2 none means aria2's own default, which it checks itself,
    // since it may run on another machine.
    std::optional<std::string> directory;
    // -o NAME: the one share's file under NAME in the directory instead of the page's name (a
    // plain file name that the page's name's rules keep as it is, checked), or kStandardOutput.
    std::optional<std::string> output;
};

// -o -: the file goes to standard output, through the built-in download.
inline constexpr std::string_view kStandardOutput = "-";

}  // namespace quellbrook::cli
