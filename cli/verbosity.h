#pragma once

namespace quellbrook::cli {

// How much a run says on standard error besides its errors: -q and -v.
enum class Verbosity {
    Quiet,    // errors only: no status line, no progress, no notes
    Normal,   // the status line on a terminal, the progress log elsewhere, notes
    Verbose,  // and one line for every request
};

}  // namespace quellbrook::cli
