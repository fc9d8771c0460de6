// Runs with tests/network_faults preloaded (see tests/download/CMakeLists.txt): a resolver that
// takes 8 s for "slow.test".
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "cli/download/file_download.h"
#include "tests/download/download_fixture.h"
#include "workflow/workflow_error.h"

namespace quellbrook::download {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(DownloadFaults, CancelDoesNotWaitForASlowNameLookup)
{
    if (!dlsym(RTLD_DEFAULT, "quellbrook_refuse_curl_option"))
        GTEST_SKIP() << "run through ctest, which preloads the network_faults library";
    // "slow.test" must go to the resolver, not to a proxy.
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    testing_support::ScratchDirectory scratch;

    DownloadRequest request;
    request.address = "http://slow.test:9/dl/file.bin";
    request.serverFileName = "file.bin";
    request.directory = scratch.path().string();
    request.settings.limits = testing_support::DownloadTestLimits();
    request.settings.limits.connectTimeout = 20s;  // the cancel, not the connect limit, must end it
    CancelFlag cancel{false};
    request.settings.cancel = &cancel;
    Clock::time_point cancelledAt;
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        cancelledAt = Clock::now();
        cancel = true;
    });

    ErrorKind kind = ErrorKind::Internal;
    try {
        FileDownload(std::move(request)).Run();
    } catch (const WorkflowError& failure) {
        kind = failure.kind();
    }
    const Clock::duration waited = Clock::now() - cancelledAt;
    canceller.join();

    EXPECT_EQ(kind, ErrorKind::Cancelled);
    EXPECT_LT(waited, 1s) << "the download waited for the lookup";
}

}  // namespace
}  // namespace quellbrook::download
