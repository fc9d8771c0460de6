#pragma once

#include <string>

#include "cli/share_outcome.h"

namespace quellbrook::cli {

// The human-readable block of a share for standard output: its address, the name and size, the
// four addresses labelled as in the window, then the fields later steps added, and a blank line.
// Every value is passed through VisibleText. A failure is not part of it (see FailureLine).
std::string HumanReport(const ShareOutcome& outcome);

// One JSON Lines record (ending in a newline) with the keys address, fileId, fileName, fileSize,
// plain, thunder, xuanfeng, flashget, the later steps' keys, and error {kind, message}; absent
// entries are left out. Invalid UTF-8 from a server becomes U+FFFD rather than a failure;
// asciiOnly writes every other character as a \u escape too, for a terminal.
std::string JsonReport(const ShareOutcome& outcome, bool asciiOnly);

// The failure as a ToolMessage, "<address>: <message>", made visible.
std::string FailureLine(const ShareOutcome& outcome);

}  // namespace quellbrook::cli
