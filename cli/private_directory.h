#pragma once

#include <string>

#include "cli/interrupt.h"

namespace quellbrook::cli {

// A share's own temporary directory, made with mkdtemp under $TMPDIR (or /tmp) with mode 0700, and
// removed with everything in it when the object goes, or by the interrupt's watcher.
class PrivateDirectory {
public:
    explicit PrivateDirectory(Interrupt& interrupt);
    ~PrivateDirectory();
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    Interrupt::Registration cleanup_;
};

}  // namespace quellbrook::cli
