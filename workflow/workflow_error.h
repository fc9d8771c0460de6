#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workflow/fill_text.h"

namespace quellbrook {

// What went wrong, for the code that decides what to do about it; the message is for the user.
enum class ErrorKind {
    Cancelled,       // the user (or a closing window) asked the action to stop
    ConnectTimeout,  // no connection within the connect limit, name lookup included
    Stalled,         // the server went silent for longer than the stall limit
    TooSlow,         // a body came slower than the low-speed floor for its whole time
    OverallTimeout,  // the whole request took longer than its overall limit
    TooLarge,        // an answer or an image beyond its cap
    HttpStatus,      // the server answered with a status the step cannot use
    Network,         // no answer at all: lookup, refused or broken connection, TLS
    RefusedAddress,  // an address, scheme or redirect target the tool will not fetch
    BadImage,        // the verification image is not a PNG the decoder accepts
    FileSystem,      // the temporary file could not be made, written, read or removed
    TooComplex,      // a page beyond the pattern engine's limits
    Conversion,      // text that cannot be converted between charsets
    Internal,        // a library could not be set up, memory ran out
};

// A stable lower-case name ("connect_timeout"), for logs and machine-readable output.
constexpr std::string_view ErrorKindName(ErrorKind kind)
{
    switch (kind) {
        case ErrorKind::Cancelled:
            return "cancelled";
        case ErrorKind::ConnectTimeout:
            return "connect_timeout";
        case ErrorKind::Stalled:
            return "stalled";
        case ErrorKind::TooSlow:
            return "too_slow";
        case ErrorKind::OverallTimeout:
            return "overall_timeout";
        case ErrorKind::TooLarge:
            return "too_large";
        case ErrorKind::HttpStatus:
            return "http_status";
        case ErrorKind::Network:
            return "network";
        case ErrorKind::RefusedAddress:
            return "refused_address";
        case ErrorKind::BadImage:
            return "bad_image";
        case ErrorKind::FileSystem:
            return "file_system";
        case ErrorKind::TooComplex:
            return "too_complex";
        case ErrorKind::Conversion:
            return "conversion";
        case ErrorKind::Internal:
            return "internal";
    }
    return "internal";
}

// For test failures that print a kind: its name instead of its bytes.
inline void PrintTo(ErrorKind kind, std::ostream* out) { *out << ErrorKindName(kind); }

// Marks a failure's English text for translation where it is written; xgettext gathers what it
// marks into the command line's catalog.
constexpr const char* Translatable(const char* english) { return english; }

// Every failure of the workflow travels as this exception; its message is what the user reads.
// The message is kept as English text with "{1}" ... for its values too, so that a front end can
// show it in its user's language: the command line looks a Translatable text up in its catalog and
// fills in the values. what() is the English.
class WorkflowError : public std::runtime_error {
public:
    WorkflowError(ErrorKind kind, const std::string& text, std::vector<std::string> values = {})
        : std::runtime_error(Fill(text, values)), kind_(kind), text_(text), values_(std::move(values))
    {
    }

    ErrorKind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    const std::vector<std::string>& values() const noexcept { return values_; }

private:
    ErrorKind kind_;
    std::string text_;
    std::vector<std::string> values_;
};

}  // namespace quellbrook
