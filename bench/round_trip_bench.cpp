// What a user waits for on a real network: a whole run (analyse, verification image, extraction)
// and a page behind two redirects, through the latency relay at a 50 ms round trip, in round
// trips and connections opened beside the floor the protocol allows.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "standin/fake_file_host.h"
#include "standin/latency_relay.h"
#include "standin/stand_in_host.h"
#include "workflow/extraction_session.h"
#include "workflow/page_client.h"

namespace {

using namespace std::chrono_literals;
using quellbrook::standin::FakeFileHost;
using quellbrook::standin::LatencyRelay;
using quellbrook::standin::Reply;
using quellbrook::standin::SampleShare;
using quellbrook::standin::StandInHost;

constexpr auto kOneWay = 25ms;
constexpr int kRepetitions = 7;

struct Measured {
    double milliseconds = 0;
    std::size_t connections = 0;
    std::size_t requests = 0;
};

// The median run of several, so one busy spell on a shared machine does not make the figure.
Measured MedianOf(LatencyRelay& relay, const std::function<void()>& run)
{
    std::vector<Measured> runs;
    for (int i = 0; i < kRepetitions; ++i) {
        relay.clearCounts();
        const auto start = std::chrono::steady_clock::now();
        run();
        const auto stop = std::chrono::steady_clock::now();
        runs.push_back({std::chrono::duration<double, std::milli>(stop - start).count(), relay.connections(),
                        relay.requests().size()});
    }
    std::sort(runs.begin(), runs.end(),
              [](const Measured& a, const Measured& b) { return a.milliseconds < b.milliseconds; });
    return runs[runs.size() / 2];
}

void PrintRow(const char* figure, const Measured& measured, double roundTripMs, int floorRoundTrips,
              int floorConnections)
{
    const double floorMs = floorRoundTrips * roundTripMs;
    std::printf("| %s | %.0f ms = %.2f RTT, %zu connection%s | %d RTT = %.0f ms, %d connection%s | %.3f | <= 1.05 |\n",
                figure, measured.milliseconds, measured.milliseconds / roundTripMs, measured.connections,
                measured.connections == 1 ? "" : "s", floorRoundTrips, floorMs, floorConnections,
                floorConnections == 1 ? "" : "s", measured.milliseconds / floorMs);
}

}  // namespace

int main()
{
    // The verification image passes through the current directory.
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("quellbrook-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    std::filesystem::current_path(scratch);

    StandInHost host;
    FakeFileHost fileHost(host, 11u);
    SampleShare share;
    fileHost.addShare(share);
    host.on("/hop/1", [](const auto&) { return Reply::Redirect(302, "/hop/2"); });
    host.on("/hop/2", [](const auto&) { return Reply::Redirect(302, "/hop/3"); });
    host.on("/hop/3", [](const auto&) { return Reply::Html("arrived"); });
    LatencyRelay relay(host.port(), kOneWay);
    const double roundTripMs = std::chrono::duration<double, std::milli>(relay.roundTrip()).count();

    // The steps' own shares, in the same repetitions' medians.
    double analyse = 0, image = 0, extract = 0;
    const Measured whole = MedianOf(relay, [&] {
        quellbrook::ExtractionSession session(relay.url());
        const auto t0 = std::chrono::steady_clock::now();
        if (!session.Analyse(relay.url("/file/" + share.fileId)).recognised)
            std::fprintf(stderr, "the page was not recognised\n");
        const auto t1 = std::chrono::steady_clock::now();
        session.FetchVerificationImage();
        const auto t2 = std::chrono::steady_clock::now();
        if (!session.ExtractAddresses(fileHost.lastIssuedCode()).plain)
            std::fprintf(stderr, "the code was refused\n");
        const auto t3 = std::chrono::steady_clock::now();
        analyse += std::chrono::duration<double, std::milli>(t1 - t0).count() / kRepetitions;
        image += std::chrono::duration<double, std::milli>(t2 - t1).count() / kRepetitions;
        extract += std::chrono::duration<double, std::milli>(t3 - t2).count() / kRepetitions;
    });
    const Measured redirects = MedianOf(relay, [&] {
        if (quellbrook::PageClient().Fetch(relay.url("/hop/1")).text != "arrived")
            std::fprintf(stderr, "the redirect chain did not arrive\n");
    });

    std::printf(
        "round trip %.0f ms; whole run: %zu requests; steps (mean RTT): analyse %.2f, image %.2f, extract %.2f\n",
        roundTripMs, whole.requests, analyse / roundTripMs, image / roundTripMs, extract / roundTripMs);
    std::printf("redirects: %zu requests\n", redirects.requests);
    // Page: connect and request; image: connect and request; post: one request on the image's connection.
    PrintRow("whole run at 50 ms round trip (analyse, image, extract)", whole, roundTripMs, 5, 2);
    // One connect, then one request per hop: two redirects and the page.
    PrintRow("page behind two redirects on one host, 50 ms round trip", redirects, roundTripMs, 4, 1);

    std::filesystem::current_path(scratch.parent_path());
    std::filesystem::remove_all(scratch);
    return 0;
}
