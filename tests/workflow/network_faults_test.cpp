// Runs with tests/network_faults preloaded (see tests/CMakeLists.txt): a resolver that takes 8 s
// for "slow.test", and libcurl calls that can be made to fail.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

#include "short_limits.h"
#include "standin/stand_in_host.h"
#include "workflow/form_client.h"
#include "workflow/page_client.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using standin::Reply;
using standin::StandInHost;

// The resolver's delay; the port is never reached.
constexpr Clock::duration kSlowLookup = 8s;
const std::string kSlowUrl = "http://slow.test:9/file/1";

template <typename Function>
Function Switch(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

const auto RefuseOption = Switch<void (*)(int)>("quellbrook_refuse_curl_option");
const auto FailPoll = Switch<void (*)(bool)>("quellbrook_fail_curl_poll");

struct Client {
    const char* name;
    std::function<void(const std::string& url, TransferSettings)> fetch;
};

const Client kClients[] = {
    {"page client",
     [](const std::string& url, TransferSettings settings) { PageClient(std::move(settings)).Fetch(url); }},
    {"form client",
     [](const std::string& url, TransferSettings settings) { FormClient(std::move(settings)).Get(url, {}); }},
};

struct Failure {
    ErrorKind kind = ErrorKind::Internal;
    std::string message = "no failure";
};

Failure FailureOf(const Client& client, const std::string& url, TransferSettings settings)
{
    try {
        client.fetch(url, std::move(settings));
    } catch (const WorkflowError& error) {
        return {error.kind(), error.what()};
    }
    return {};
}

class NetworkFaults : public testing::Test {
protected:
    void SetUp() override
    {
        if (!RefuseOption || !FailPoll)
            GTEST_SKIP() << "run through ctest, which preloads the network_faults library";
        // "slow.test" must go to the resolver, not to a proxy.
        setenv("no_proxy", "*", 1);
        setenv("NO_PROXY", "*", 1);
    }
    void TearDown() override
    {
        if (RefuseOption)
            RefuseOption(-1);
        if (FailPoll)
            FailPoll(false);
    }

    TransferSettings settings{testing_support::ShortLimits(), nullptr};
};

TEST_F(NetworkFaults, CancelDoesNotWaitForASlowNameLookup)
{
    for (const Client& client : kClients) {
        CancelFlag cancel{false};
        Clock::time_point cancelledAt;
        std::thread canceller([&] {
            std::this_thread::sleep_for(300ms);
            cancelledAt = Clock::now();
            cancel = true;
        });
        settings.cancel = &cancel;
        const Failure failure = FailureOf(client, kSlowUrl, settings);
        const Clock::duration waited = Clock::now() - cancelledAt;
        canceller.join();
        EXPECT_EQ(failure.kind, ErrorKind::Cancelled) << client.name << ": " << failure.message;
        EXPECT_LT(waited, 1s) << client.name << " waited for the lookup";
    }
}

TEST_F(NetworkFaults, TheConnectLimitIncludesTheNameLookup)
{
    for (const Client& client : kClients) {
        const Clock::time_point started = Clock::now();
        const Failure failure = FailureOf(client, kSlowUrl, settings);
        const Clock::duration took = Clock::now() - started;
        EXPECT_EQ(failure.kind, ErrorKind::ConnectTimeout) << client.name << ": " << failure.message;
        EXPECT_EQ(failure.message, "The server's name was not found within 2000 ms") << client.name;
        EXPECT_GE(took, 1500ms) << client.name;
        EXPECT_LT(took, kSlowLookup / 2) << client.name << " waited for the lookup";
    }
}

// Without these the request would go out unguarded (any protocol, no certificate check) or, for
// quick exit, cancel would wait for the resolver again.
TEST_F(NetworkFaults, ARefusedSafetySettingFailsTheRequestBeforeItIsSent)
{
    const struct {
        CURLoption option;
        const char* name;
    } cases[] = {
        {CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR"},
        {CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR"},
        {CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER"},
        {CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST"},
        {CURLOPT_QUICK_EXIT, "CURLOPT_QUICK_EXIT"},
    };
    StandInHost host;
    host.onAny([](const auto&) { return Reply::Html("fetched"); });
    for (const Client& client : kClients) {
        for (const auto& c : cases) {
            host.clearRequests();
            RefuseOption(static_cast<int>(c.option));
            const Failure failure = FailureOf(client, host.url("/file/1"), settings);
            RefuseOption(-1);
            EXPECT_EQ(failure.kind, ErrorKind::Internal) << client.name << ", " << c.name;
            EXPECT_EQ(failure.message, std::string("The network library refused the setting ") + c.name +
                                           ": An unknown option was passed in to libcurl; the request was not sent")
                << client.name;
            EXPECT_TRUE(host.requests().empty()) << client.name << ", " << c.name;
        }
    }
}

// A poll that fails at once would otherwise spin the processor until the stall limit.
TEST_F(NetworkFaults, AFailingPollEndsTheRequestAtOnce)
{
    StandInHost host;
    host.onAny([](const auto&) { return Reply::NeverAnswer(); });
    for (const Client& client : kClients) {
        FailPoll(true);
        const Failure failure = FailureOf(client, host.url("/file/1"), settings);
        FailPoll(false);
        EXPECT_EQ(failure.kind, ErrorKind::Network) << client.name;
        EXPECT_EQ(failure.message, "Waiting for the server failed: Internal error") << client.name;
    }
}

}  // namespace
}  // namespace quellbrook
