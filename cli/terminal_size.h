#pragma once

namespace quellbrook::cli {

// The columns and rows of a terminal; these when the terminal does not say.
struct TerminalSize {
    int columns = 80;
    int rows = 24;
};

}  // namespace quellbrook::cli
