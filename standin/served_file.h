#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "standin/stand_in_host.h"

namespace quellbrook::standin {

struct ServedFileOptions {
    // False makes a server that ignores Range and always sends the whole file with 200.
    bool honourRange = true;
    std::string contentType = "application/octet-stream";
    // Resets the connection after this many bytes of the body, for a download cut mid-body.
    std::optional<std::size_t> resetAfterBodyBytes;
    // The ETag sent with every answer: empty for a strong tag made from the bytes, nothing for none.
    std::optional<std::string> etag = std::string();
    // The Last-Modified sent with every answer, when given.
    std::optional<std::string> lastModified;
};

// A handler that serves these bytes as a file: 200 with the whole body, or for a single
// "Range: bytes=FIRST-[LAST]" or "bytes=-SUFFIX" 206 with that part and its Content-Range, or 416
// with "bytes */SIZE" when the range starts past the end. Several ranges, another unit or a
// malformed header get the whole file, as the standard lets a server do. A Range with an If-Range
// that is neither the ETag nor the Last-Modified sent gets the whole file too.
Handler ServeFile(std::string bytes, ServedFileOptions options = {});

// The strong ETag ServeFile makes for these bytes when none is given: their length and a hash.
std::string EntityTagOf(const std::string& bytes);

}  // namespace quellbrook::standin
