#pragma once

#include <string>

namespace quellbrook {

// What the tool knows about the share being worked on. The window owns exactly one for the life
// of the process; nothing ever clears it, so a value a later page lacks keeps the earlier one.
struct CurrentShare {
    std::string PageUrl;
    std::string FileId;
    std::string HashKey;
};

}  // namespace quellbrook
