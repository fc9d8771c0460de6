// Serves a sample share on 127.0.0.1 so the whole flow can be tried with no network:
// the share page, the verification image and the guest form of the file host.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "standin/fake_file_host.h"
#include "standin/stand_in_host.h"

int main(int argc, char** argv)
{
    const int port = argc > 1 ? std::atoi(argv[1]) : 8765;
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: %s [port]\n", argv[0]);
        return 2;
    }

    // Block the stop signals before any thread starts, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    quellbrook::standin::StandInHost host(static_cast<std::uint16_t>(port));
    quellbrook::standin::FakeFileHost fileHost(host);
    const quellbrook::standin::SampleShare share;
    fileHost.addShare(share);

    std::printf("Sample share page: %s\n", fileHost.shareUrl(share.fileId).c_str());
    std::printf("Paste it into Quellbrook and press 分析. Ctrl+C stops the demo host.\n");
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    return 0;
}
