// Serves a sample share on 127.0.0.1 so the whole flow can be tried with no network: the share
// page, the verification image, the guest form of the file host, and the file itself at the plain
// address the form hands out, so the window's "复制并下载", quellbrook-cli --download and aria2 all
// finish.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "standin/fake_file_host.h"
#include "standin/sample_zip.h"
#include "standin/served_file.h"
#include "standin/stand_in_host.h"
#include "workflow/percent_decoding.h"

namespace {

using quellbrook::standin::Reply;

constexpr std::string_view kFileName = "示例文件.zip";
constexpr std::string_view kFileNameInGbk = "\xCA\xBE\xC0\xFD\xCE\xC4\xBC\xFE.zip";  // 示例文件.zip

int Usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [--code CODE] [--gbk-local-link] [PORT]\n"
                 "  --code CODE       every picture shows these four digits (for quellbrook-cli --code)\n"
                 "  --gbk-local-link  the local link holds the file's name in GBK, as Chinese pages do\n"
                 "  PORT              on 127.0.0.1, 8765 when not given; 0 takes a free one\n",
                 program);
    return 2;
}

bool IsFourDigits(std::string_view code)
{
    return code.size() == 4 && code.find_first_not_of("0123456789") == std::string_view::npos;
}

// An archive worth opening: a note, and enough lines after it to make the 12.5 MB the page has
// always shown, so a download shows progress and can be stopped and resumed.
std::string SampleFile()
{
    std::string text =
        "这是 Quellbrook 离线演示的示例文件，由 127.0.0.1 上的演示主机提供。\n"
        "The sample file of Quellbrook's offline demo, served by the demo host on 127.0.0.1.\n\n";
    for (int line = 1; text.size() < 13'100'000; ++line)
        text += "示例 sample line " + std::to_string(line) + " of the offline demo\n";
    return quellbrook::standin::StoredZip("说明.txt", text);
}

// One line a request for the file, so the demo shows what each client asked for and got. The
// client's own words go out only when they are plain, since they reach the user's terminal.
void LogFileRequest(const quellbrook::standin::RecordedRequest& request, const Reply& reply)
{
    const std::string range = request.header("Range");
    const bool plainRange = range.size() <= 64 && range.find_first_not_of("bytes=0123456789-, ") == std::string::npos;
    const std::string head = reply.wireBytes(true);
    const std::string status = head.substr(0, head.find('\r'));
    std::printf("file request%s%s: %s\n",
                range.empty() ? "" : ", Range: ", range.empty() ? "" : (plainRange ? range.c_str() : "(not shown)"),
                status.c_str());
    std::fflush(stdout);
}

quellbrook::standin::ServedFileOptions ZipServing()
{
    quellbrook::standin::ServedFileOptions options;
    options.contentType = "application/zip";
    return options;
}

std::string Megabytes(std::size_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

}  // namespace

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
        else if (!argument.empty() && argument.find_first_not_of("0123456789") == std::string::npos &&
                 argument.size() <= 5)
            port = std::atoi(argument.c_str());
        else
            return Usage(argv[0]);
    }
    if (port < 0 || port > 65535 || (!code.empty() && !IsFourDigits(code)))
        return Usage(argv[0]);

    // Block the stop signals before any thread starts, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Its port is taken now, for the addresses below, but it answers only once every route is set.
    quellbrook::standin::StandInHost host(static_cast<std::uint16_t>(port),
                                          quellbrook::standin::StandInHost::Listening::OnListen);
    quellbrook::standin::FakeFileHost fileHost(host);
    const std::string file = SampleFile();
    const std::string filePath = "/dl/" + std::string(kFileName);

    quellbrook::standin::SampleShare share;
    share.fileName = kFileName;
    share.fileSize = Megabytes(file.size());
    // The host's own port is in the address, so whatever opens it reaches this host.
    share.plainAddress = host.url(filePath);
    if (gbkLocalLink)
        share.plainAddress = host.url("/dl/" + std::string(kFileNameInGbk));
    fileHost.addShare(share);
    if (!code.empty())
        fileHost.fixCode(code);

    // Clients send the name's UTF-8 bytes raw or percent-encoded, in either case of hex digit; a
    // GBK link reaches here as UTF-8 too, once the client has decoded it.
    host.onAny([serve = quellbrook::standin::ServeFile(file, ZipServing()),
                filePath](const quellbrook::standin::RecordedRequest& request) {
        if (quellbrook::PercentDecode(request.path, quellbrook::PlusSign::Itself) != filePath)
            return Reply::Status(404);
        Reply reply = serve(request);
        LogFileRequest(request, reply);
        return reply;
    });

    host.listen();
    const std::string sharePage = fileHost.shareUrl(share.fileId);
    std::printf("Sample share page: %s\n", sharePage.c_str());
    std::printf("Sample file: %s (%zu bytes)\n", host.url(filePath).c_str(), file.size());
    if (!code.empty())
        std::printf("Every verification picture shows %s.\n", code.c_str());
    std::printf("Paste the share page into Quellbrook and press 分析. Ctrl+C stops the demo host.\n");
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    return 0;
}
