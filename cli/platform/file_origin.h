#pragma once

#include <optional>

#include "cli/download/file_origin.h"
#include "cli/platform/file_system.h"

namespace quellbrook::cli::platform {

// Where an open file came from, marked on the file itself (file_origin_posix.cpp: extended
// attributes; file_origin_windows.cpp: the Zone.Identifier stream); see download/file_origin.h.

enum class OriginMarks {
    Kept,
    NotKept,  // the file system keeps no such marks
    Failed,   // it does, but refused these
};
OriginMarks MarkOrigin(const SystemFile& file, const download::FileOrigin& origin);

struct OriginRead {
    bool kept = true;  // false when the file system keeps no such marks at all
    // What the marks name when they are there and are this program's; read in bounded pieces.
    std::optional<download::FileOrigin> origin;
};
OriginRead ReadOrigin(const SystemFile& file);

}  // namespace quellbrook::cli::platform
