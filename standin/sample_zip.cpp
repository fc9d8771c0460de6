#include "standin/sample_zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace quellbrook::standin {
namespace {

constexpr std::uint16_t kVersionNeeded = 20;     // 2.0: plain stored entries
constexpr std::uint16_t kUtf8NameFlag = 0x0800;  // general purpose bit 11
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDosTime = 12 << 11;                          // 12:00:00
constexpr std::uint16_t kDosDate = (2026 - 1980) << 9 | 12 << 5 | 1;  // 2026-12-01
constexpr std::uint16_t kMadeOnUnix = 3 << 8 | kVersionNeeded;
constexpr std::uint32_t kRegularFileMode = 0100644u << 16;  // external attributes, Unix mode on top

void Put16(std::string& out, std::uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void Put32(std::string& out, std::uint32_t value)
{
    Put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    Put16(out, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t Crc32(std::string_view bytes)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    while (!bytes.empty()) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max()));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), piece);
        bytes.remove_prefix(piece);
    }
    return static_cast<std::uint32_t>(crc);
}

// The fields a local header and a central directory entry share, from "version needed" on.
void PutEntryFields(std::string& out, std::uint32_t crc, std::uint32_t size, std::uint16_t nameLength)
{
    Put16(out, kVersionNeeded);
    Put16(out, kUtf8NameFlag);
    Put16(out, kStored);
    Put16(out, kDosTime);
    Put16(out, kDosDate);
    Put32(out, crc);
    Put32(out, size);  // compressed
    Put32(out, size);  // uncompressed
    Put16(out, nameLength);
    Put16(out, 0);  // extra field length
}

}  // namespace

std::string StoredZip(std::string_view entryName, std::string_view contents)
{
    // Beyond these the 16-bit name length or the 32-bit sizes and offsets would need ZIP64; the
    // margin leaves room for both headers, the name twice and the directory's end.
    if (entryName.size() > 0xFFFF || contents.size() > 0xFFFF'FFFFu - 0x3'0000u)
        throw std::length_error("too large for a plain ZIP archive");
    const std::uint32_t crc = Crc32(contents);
    const auto size = static_cast<std::uint32_t>(contents.size());
    const auto nameLength = static_cast<std::uint16_t>(entryName.size());

    std::string zip;
    Put32(zip, 0x04034B50);  // local file header
    PutEntryFields(zip, crc, size, nameLength);
    zip += entryName;
    zip += contents;

    const auto directoryOffset = static_cast<std::uint32_t>(zip.size());
    Put32(zip, 0x02014B50);  // central directory entry
    Put16(zip, kMadeOnUnix);
    PutEntryFields(zip, crc, size, nameLength);
    Put16(zip, 0);  // comment length
    Put16(zip, 0);  // disk number
    Put16(zip, 0);  // internal attributes
    Put32(zip, kRegularFileMode);
    Put32(zip, 0);  // the local header's offset
    zip += entryName;
    const auto directorySize = static_cast<std::uint32_t>(zip.size() - directoryOffset);

    Put32(zip, 0x06054B50);  // end of central directory
    Put16(zip, 0);           // this disk
    Put16(zip, 0);           // the directory's disk
    Put16(zip, 1);           // entries on this disk
    Put16(zip, 1);           // entries in all
    Put32(zip, directorySize);
    Put32(zip, directoryOffset);
    Put16(zip, 0);  // comment length
    return zip;
}

}  // namespace quellbrook::standin
