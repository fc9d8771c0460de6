#pragma once

#include <string>
#include <string_view>

namespace quellbrook::standin {

// A ZIP archive in memory holding one file of these bytes, stored uncompressed under that UTF-8
// name (the archive marks the name as UTF-8), dated 2026-12-01, so an unzip tool opens what the
// offline demo downloads. Throws std::length_error past ZIP's 32-bit sizes.
std::string StoredZip(std::string_view entryName, std::string_view contents);

}  // namespace quellbrook::standin
