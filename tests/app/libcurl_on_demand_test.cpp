// Linked as the program is: libcurl and libpsl only through the stand-in functions, with --as-needed.
#include <dlfcn.h>
#include <libpsl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "standin/fake_file_host.h"
#include "standin/stand_in_host.h"
#include "workflow/extraction_session.h"
#include "workflow/page_client.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

bool Loaded(const char* library)
{
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        ::dlclose(handle);
    return handle != nullptr;
}

bool LibcurlLoaded() { return Loaded("libcurl.so.4"); }

TEST(LibcurlOnDemandTest, LoadsWithTheFirstRequestAndCarriesAWholeRun)
{
    ASSERT_FALSE(LibcurlLoaded()) << "libcurl was loaded at start-up";
    ASSERT_FALSE(Loaded("libpsl.so.5")) << "libpsl was loaded at start-up";
    ExtractionSession session("http://127.0.0.1:1");  // nothing is sent yet
    EXPECT_FALSE(LibcurlLoaded());

    standin::StandInHost host;
    standin::FakeFileHost fileHost(host, 5u);
    standin::SampleShare share;
    fileHost.addShare(share);
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("libcurl-on-demand-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);

    // Every kind of option value passes: numbers, texts, lists, callbacks and sizes (the post's).
    ExtractionSession run(host.url());
    run.SetImageDirectory(directory.string());
    EXPECT_TRUE(run.Analyse(fileHost.shareUrl(share.fileId)).recognised);
    EXPECT_TRUE(LibcurlLoaded());
    EXPECT_GT(run.FetchVerificationImage().width, 0);
    const DownloadAddresses addresses = run.ExtractAddresses(fileHost.lastIssuedCode());
    EXPECT_EQ(addresses.plain, share.plainAddress);
    std::filesystem::remove_all(directory);
}

TEST(LibcurlOnDemandTest, ThePublicSuffixListLoadsWhenFirstAskedAndAnswers)
{
    const psl_ctx_t* suffixes = psl_builtin();
    ASSERT_NE(suffixes, nullptr);
    EXPECT_TRUE(Loaded("libpsl.so.5"));
    EXPECT_EQ(psl_is_cookie_domain_acceptable(suffixes, "www.example.com", "example.com"), 1);
    EXPECT_EQ(psl_is_cookie_domain_acceptable(suffixes, "www.example.com.cn", "com.cn"), 0);
}

TEST(LibcurlOnDemandTest, FailuresKeepLibcurlsOwnWords)
{
    try {
        PageClient().Fetch("http://127.0.0.1:" + std::to_string(standin::UnusedLoopbackPort()) + "/");
        ADD_FAILURE() << "no failure";
    } catch (const WorkflowError& error) {
        EXPECT_NE(std::string(error.what()).find("Couldn't connect to server"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace quellbrook
