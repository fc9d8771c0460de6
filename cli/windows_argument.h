#pragma once

#include <string>
#include <string_view>

namespace quellbrook::cli {

// The text as one argument of a Windows command line, in double quotes, so that the Microsoft C
// runtime's parser (and CommandLineToArgvW) hands the program exactly these bytes back as one
// argv entry: backslashes stand for themselves unless a quote follows them, so those before a
// quote (and before the closing one) are doubled and the quote escaped. Plain code on every
// system, so that its cases are tested on Linux too; only the Windows helper uses it.
std::string QuoteWindowsArgument(std::string_view text);

}  // namespace quellbrook::cli
