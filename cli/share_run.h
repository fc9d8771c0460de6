#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "cli/after_extraction_step.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/run_request.h"
#include "cli/share_session.h"

namespace quellbrook::cli {

// Decoded pictures waiting for their codes may take this much memory: a share whose picture would
// pass it waits before that picture is decoded, unless its code is the next one to be asked and no
// other picture is past the budget, so that it is passed by one picture at most.
// Ordinary pictures are a few kilobytes.
inline constexpr std::size_t kPictureBudget = std::size_t{256} * 1024 * 1024;

// Every share, each with an ShareSession and a private temporary directory of its own, released
// as soon as the share is done, in named phases:
// - fetching: pages and pictures, `jobs` at a time, never far ahead of the asking;
// - asking: codes in input order on the calling thread, a refused code's fresh picture first;
// - posting: each code as soon as it is there, on a small pool, while the next picture shows;
// - after-extraction steps: on a pool of `jobs` threads, each share as soon as its address is
//   there, beside the fetching, asking and posting of the others;
// - printing: one report per share, in input order, each once its steps are done.
// A code that brings no address gets a fresh picture, up to `tries`. Results go to the console as
// they complete; when the output cannot be written the run stops there (no later code is
// posted). After an interrupt, with --json, every share not printed yet gets an object with the
// error kind "cancelled". Gives the exit status: 0 when every share gave its plain address,
// kSharesFailedStatus otherwise or when the output failed, 128 + the signal's number after an interrupt.
// `sessions` makes each share's session; empty, the file host's at settings.server.
int RunShares(const std::vector<std::string>& addresses, const RunSettings& settings,
              const std::vector<std::unique_ptr<AfterExtractionStep>>& steps, Console& console, Interrupt& interrupt,
              SessionMaker sessions = {});

}  // namespace quellbrook::cli
