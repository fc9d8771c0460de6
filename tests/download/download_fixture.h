#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "cli/download/file_download.h"
#include "standin/stand_in_host.h"
#include "tests/workflow/current_directory.h"
#include "workflow/transfer_limits.h"
#include "workflow/workflow_error.h"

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

// A download directory of its own, the stand-in host that serves the file, and the flag that
// cancels the run.
class DownloadFixture : public ::testing::Test {
protected:
    DownloadFixture() : directory_(scratch_.path() / "downloads") { std::filesystem::create_directory(directory_); }

    // The file at path on the stand-in host, announced as serverName, into the download directory.
    download::DownloadRequest Request(const std::string& path, const std::string& serverName)
    {
        download::DownloadRequest request;
        request.address = host_.url(path);
        request.serverFileName = serverName;
        request.directory = directory_.string();
        request.settings.limits = DownloadTestLimits();
        request.settings.cancel = &cancel_;
        return request;
    }

    // Runs a download that must fail, and gives its failure.
    static WorkflowError FailureOf(download::DownloadRequest request)
    {
        const std::string address = request.address;
        try {
            download::FileDownload(std::move(request)).Run();
        } catch (const WorkflowError& failure) {
            return failure;
        }
        ADD_FAILURE() << "the download of " << address << " did not fail";
        return WorkflowError(ErrorKind::Internal, "no failure");
    }

    ScratchDirectory scratch_;
    std::filesystem::path directory_;
    standin::StandInHost host_;
    std::atomic<bool> cancel_{false};
};

}  // namespace quellbrook::testing_support
