// Serves a sample share on 127.0.0.1 so the whole flow can be tried with no network:
// the share page, the verification image and the guest form of the file host.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "standin/fake_file_host.h"
#include "standin/stand_in_host.h"

namespace {

int Usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--code CODE] [--gbk-local-link] [port]\n", program);
    return 2;
}

}  // namespace

// --code fixes the code every picture shows, for a client given its code up front (a scripted
// quellbrook-cli --code). --gbk-local-link puts the GBK bytes of the address into the local link,
// as the file host's Chinese pages do, where by default they are UTF-8.
int main(int argc, char** argv)
{
    int port = 8765;
    std::string code;
    bool gbkLocalLink = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--code" && i + 1 < argc)
            code = argv[++i];
        else if (argument == "--gbk-local-link")
            gbkLocalLink = true;
        else if (argument.find_first_not_of("0123456789") == std::string::npos && argument.size() <= 5)
            port = std::atoi(argument.c_str());
        else
            return Usage(argv[0]);
    }
    if (port <= 0 || port > 65535 || (!code.empty() && code.size() != 4))
        return Usage(argv[0]);

    // Block the stop signals before any thread starts, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    quellbrook::standin::StandInHost host(static_cast<std::uint16_t>(port));
    quellbrook::standin::FakeFileHost fileHost(host);
    quellbrook::standin::SampleShare share;
    if (gbkLocalLink)
        share.plainAddress = "http://127.0.0.1/dl/\xCA\xBE\xC0\xFD\xCE\xC4\xBC\xFE.zip";  // 示例文件.zip
    fileHost.addShare(share);
    if (!code.empty())
        fileHost.fixCode(code);

    std::printf("Sample share page: %s\n", fileHost.shareUrl(share.fileId).c_str());
    std::printf("Paste it into Quellbrook and press 分析. Ctrl+C stops the demo host.\n");
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    return 0;
}
