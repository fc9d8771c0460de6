#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include "tests/workflow/current_directory.h"
#include "workflow/transfer_limits.h"

namespace quellbrook::testing_support {

// The tests talk to 127.0.0.1 only; a proxy set in the environment must not see that traffic.
inline const bool kLoopbackBypassesProxy = [] {
    ::setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost,::1", 1);
    return true;
}();

// Bytes no two offsets of which look alike, so a byte in the wrong place shows.
inline std::string FileBytes(std::size_t size, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

inline std::string ReadWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteWhole(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::set<std::string> Entries(const std::filesystem::path& directory)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

inline TransferLimits DownloadTestLimits()
{
    TransferLimits limits;
    limits.connectTimeout = std::chrono::milliseconds(2000);
    limits.stallTime = std::chrono::seconds(1);
    return limits;
}

}  // namespace quellbrook::testing_support
