#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quellbrook::cli {

// Every message the tool writes for people on standard error goes out in this one form: the
// program's name, the text, a line end. The text must already be safe to show (VisibleText for
// anything typed or sent by a server).
std::string ToolMessage(std::string_view text);

// A failure the command line finds itself, beside the workflow's own; the kind is the stable name
// scripts read in the JSON "error" object ("no_link", "no_code", "not_recognised", "usage" ...).
class CliFailure : public std::runtime_error {
public:
    CliFailure(std::string kind, const std::string& message) : std::runtime_error(message), kind_(std::move(kind)) {}
    const std::string& kind() const noexcept { return kind_; }

private:
    std::string kind_;
};

// What a share's failure says: the kind for scripts, the message for people.
struct Failure {
    std::string kind;
    std::string message;
};

// The failure carried by a caught exception: the workflow's kind, the command line's own, or
// "internal" for anything else.
Failure FailureOf(const std::exception_ptr& error);

}  // namespace quellbrook::cli
