#pragma once

#include <array>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "workflow/workflow_error.h"

namespace quellbrook::cli {

// Every message the tool writes for people on standard error goes out in this one form: the
// program's name, the text, a line end. The text must already be safe to show (VisibleText for
// anything typed or sent by a server).
std::string ToolMessage(std::string_view text);

// What the command line's exit status says; an interrupted run ends with 128 and the signal's number.
inline constexpr int kSharesFailedStatus = 1;  // a share failed, or the results could not be written
inline constexpr int kUsageStatus = 2;         // refused before anything was sent

// The failures the command line finds itself, beside the workflow's ErrorKind (a cancellation is
// the workflow's Cancelled, wherever it is noticed).
enum class CliErrorKind {
    Usage,          // an option, a value, a config file or a secret file refused before the run
    NotRecognised,  // the page is not a share page of the file host
    NoLink,         // no plain download address after all tries
    NoCode,         // no code could be had: input ended, the helper failed or said nothing
    BadAddress,     // the input line cannot be an address at all (a NUL byte)
    NoInfo,         // --info: the share page gives no file name and size
};

// One row per kind: the stable name scripts read in the JSON "error" object, and the exit status
// a failure of that kind ends the run with.
struct CliErrorKindRow {
    CliErrorKind kind;
    std::string_view name;
    int exitStatus;
};

inline constexpr std::array kCliErrorKinds = {
    CliErrorKindRow{CliErrorKind::Usage, "usage", kUsageStatus},
    CliErrorKindRow{CliErrorKind::NotRecognised, "not_recognised", kSharesFailedStatus},
    CliErrorKindRow{CliErrorKind::NoLink, "no_link", kSharesFailedStatus},
    CliErrorKindRow{CliErrorKind::NoCode, "no_code", kSharesFailedStatus},
    CliErrorKindRow{CliErrorKind::BadAddress, "bad_address", kSharesFailedStatus},
    CliErrorKindRow{CliErrorKind::NoInfo, "no_info", kSharesFailedStatus},
};

constexpr const CliErrorKindRow& RowOf(CliErrorKind kind)
{
    for (const CliErrorKindRow& row : kCliErrorKinds)
        if (row.kind == kind)
            return row;
    return kCliErrorKinds.front();  // not reached: every kind has its row, which the tests check
}

constexpr std::string_view CliErrorKindName(CliErrorKind kind) { return RowOf(kind).name; }
constexpr int ExitStatusOf(CliErrorKind kind) { return RowOf(kind).exitStatus; }

// For test failures that print a kind: its name instead of its bytes.
inline void PrintTo(CliErrorKind kind, std::ostream* out) { *out << CliErrorKindName(kind); }

// A failure the command line finds itself; its message is what the user reads.
class CliFailure : public std::runtime_error {
public:
    CliFailure(CliErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    CliErrorKind kind() const noexcept { return kind_; }

private:
    CliErrorKind kind_;
};

// What a share's failure says: the kind's stable name for scripts, the message for people.
struct Failure {
    Failure(ErrorKind kind, std::string text) : kind(ErrorKindName(kind)), message(std::move(text)) {}
    Failure(CliErrorKind kind, std::string text) : kind(CliErrorKindName(kind)), message(std::move(text)) {}

    std::string kind;
    std::string message;
};

// A workflow failure's message in the user's language: its English text through the catalog, then
// its values filled in. Every WorkflowError is written in English, in cli/ too, and shown this way.
std::string ShownMessage(const WorkflowError& failure);

// The failure carried by a caught exception: the workflow's kind, the command line's own, or
// "internal" for anything else.
Failure FailureOf(const std::exception_ptr& error);

}  // namespace quellbrook::cli
