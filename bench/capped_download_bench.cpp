// quellbrook-cli --download against a real nginx on 127.0.0.1 that caps every connection (as file
// hosts cap their guests), beside aria2c, curl -o and plain libcurl fetching the same file; the
// share page and its code come from the stand-in file host, whose plain address points at the
// nginx. Four cases, each program run once a round in an order that turns every round, medians of
// the rounds: the capped file over four connections (against aria2c -x4 -s4 and -x1), the same
// file uncapped (against plain libcurl and curl -o), a file whose server drops every connection
// after a few MiB (one run, one code, and how many retries it took), and four capped shares with
// --jobs 4 (against one of them alone). Wall time, and processor time of the program with all its
// threads and children (getrusage). Needs nginx (tools/install-deps.sh --bench) and aria2c.
//
// Environment: QUELLBROOK_BENCH_MIB (file size, 300), QUELLBROOK_BENCH_RATE (nginx's limit_rate,
// 5m), QUELLBROOK_BENCH_ROUNDS (3), QUELLBROOK_BENCH_DROP_MIB (the dropping server's file, 64) and
// QUELLBROOK_BENCH_DROP_AFTER_MIB (bytes it sends on one connection, 3).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "standin/fake_file_host.h"
#include "standin/served_file.h"
#include "standin/stand_in_host.h"
#include "workflow/unique_fd.h"
#include "workflow/unique_handle.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quellbrook::UniqueFd;
using quellbrook::standin::FakeFileHost;
using quellbrook::standin::SampleShare;
using quellbrook::standin::StandInHost;
using SpawnActions = quellbrook::InPlaceHandle<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                               posix_spawn_file_actions_destroy>;

constexpr const char* kCode = "4321";
constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string Environment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::size_t EnvironmentNumber(const char* name, std::size_t fallback)
{
    const std::string text = Environment(name, "");
    return text.empty() ? fallback : static_cast<std::size_t>(std::stoul(text));
}

// A port free on 127.0.0.1 now, for nginx to listen on a moment later.
int FreePort()
{
    const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(address.sin_port);
}

bool Accepts(int port)
{
    const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return socket && ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

struct Spawned {
    pid_t pid = -1;
};

// Starts a program with no input and its output into `log`.
Spawned Spawn(const std::vector<std::string>& arguments, const fs::path& log)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
    Spawned spawned;
    if (posix_spawnp(&spawned.pid, argv[0], actions.get(), nullptr, argv.data(), environ) != 0)
        spawned.pid = -1;
    return spawned;
}

struct Timing {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds of user and system time, the program's children included
    bool ok = false;
};

Timing RunTimed(const std::vector<std::string>& arguments, const fs::path& log)
{
    Timing timing;
    const auto started = std::chrono::steady_clock::now();
    const Spawned child = Spawn(arguments, log);
    if (child.pid < 0)
        return timing;
    int status = 0;
    rusage usage{};
    ::wait4(child.pid, &status, 0, &usage);
    timing.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
    };
    timing.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    timing.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return timing;
}

// The benchmark's files on the RAM disk, so that the disk measures nothing.
class Scratch {
public:
    Scratch() : root_(fs::path("/dev/shm") / ("quellbrook-capped-bench-" + std::to_string(::getpid())))
    {
        fs::create_directories(www());
        fs::create_directories(out());
        fs::create_directories(logs());
        const fs::path command = root_ / "answer";
        std::ofstream(command) << "#!/bin/sh\necho " << kCode << "\n";
        fs::permissions(command, fs::perms::owner_all);
    }
    ~Scratch() { fs::remove_all(root_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    fs::path root() const { return root_; }
    fs::path www() const { return root_ / "www"; }
    fs::path out() const { return root_ / "out"; }
    fs::path logs() const { return root_ / "logs"; }
    std::string answer() const { return (root_ / "answer").string(); }

    void EmptyOut() const
    {
        for (const auto& entry : fs::directory_iterator(out()))
            fs::remove_all(entry.path());
    }

private:
    fs::path root_;
};

// Bytes that differ from block to block, so that nothing downstream can take a shortcut.
std::string FileBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < bytes.size(); i += 4096)
        bytes[i] = static_cast<char>(i / 4096 * 31 + 7);
    return bytes;
}

// Debian's nginx, with a configuration of its own in the scratch directory: one server capping
// every connection at `rate`, one not, both on 127.0.0.1, serving the scratch's www/.
class Nginx {
public:
    Nginx(const Scratch& scratch, const std::string& rate) : cappedPort_(FreePort()), openPort_(FreePort())
    {
        const fs::path home = scratch.root() / "nginx";
        fs::create_directories(home);
        const std::string root = scratch.www().string();
        std::ofstream conf(home / "nginx.conf");
        conf << "worker_processes 2;\n"
             << "pid " << (home / "nginx.pid").string() << ";\n"
             << "error_log " << (home / "error.log").string() << " warn;\n"
             << "events { worker_connections 256; }\n"
             << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf << "  " << temp << "_temp_path " << (home / temp).string() << ";\n";
        conf << "  server { listen 127.0.0.1:" << cappedPort_ << "; root " << root << "; limit_rate " << rate << "; }\n"
             << "  server { listen 127.0.0.1:" << openPort_ << "; root " << root << "; }\n}\n";
        conf.close();
        const std::string nginx = fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
        pid_ = Spawn({nginx, "-p", home.string(), "-c", (home / "nginx.conf").string(), "-e",
                      (home / "error.log").string(), "-g", "daemon off;"},
                     home / "console.log")
                   .pid;
        for (int i = 0; i < 200 && !(Accepts(cappedPort_) && Accepts(openPort_)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (pid_ < 0 || !Accepts(cappedPort_) || !Accepts(openPort_))
            throw std::runtime_error("nginx did not start; see " + (home / "error.log").string());
    }
    ~Nginx()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    std::string capped(const std::string& path) const { return Url(cappedPort_, path); }
    std::string open(const std::string& path) const { return Url(openPort_, path); }

private:
    static std::string Url(int port, const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    int cappedPort_;
    int openPort_;
    pid_t pid_ = -1;
};

// One program the rounds run: what it runs, and the files it must leave, each of `bytes`.
struct Contender {
    std::string name;
    std::vector<std::string> arguments;
    std::vector<std::string> files;
    std::size_t bytes;
    std::vector<Timing> timings;
    std::function<void()> before;  // just before each run, outside the timing
    std::function<void()> after;   // just after each run

    Timing median() const
    {
        if (timings.empty())
            return {};
        std::vector<double> walls;
        std::vector<double> cpus;
        for (const Timing& timing : timings) {
            walls.push_back(timing.wall);
            cpus.push_back(timing.cpu);
        }
        std::sort(walls.begin(), walls.end());
        std::sort(cpus.begin(), cpus.end());
        return {walls[walls.size() / 2], cpus[cpus.size() / 2], true};
    }
};

bool Whole(const Scratch& scratch, const Contender& contender)
{
    std::error_code error;
    return std::all_of(contender.files.begin(), contender.files.end(), [&](const std::string& file) {
        return fs::file_size(scratch.out() / file, error) == contender.bytes && !error;
    });
}

// How many answers the dropping server cut short: each one asked for more than it sends.
std::size_t CutAnswers(const std::vector<quellbrook::standin::RecordedRequest>& requests, const std::string& path,
                       std::size_t fileBytes, std::size_t dropAfter)
{
    std::size_t cut = 0;
    for (const auto& request : requests) {
        if (request.path != path)
            continue;
        std::size_t first = 0;
        std::size_t end = fileBytes;
        const std::string range = request.header("Range");
        if (range.starts_with("bytes=")) {
            const std::size_t dash = range.find('-');
            first = std::stoul(range.substr(6, dash - 6));
            if (dash + 1 < range.size())
                end = std::stoul(range.substr(dash + 1)) + 1;
        }
        cut += end - first > dropAfter ? 1 : 0;
    }
    return cut;
}

std::size_t Count(const std::vector<quellbrook::standin::RecordedRequest>& requests, const std::string& path)
{
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(), [&](const auto& request) { return request.path == path; }));
}

int Bench()
{
    ::setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost,::1", 1);
    const std::size_t fileBytes = EnvironmentNumber("QUELLBROOK_BENCH_MIB", 300) * kMiB;
    const std::string rate = Environment("QUELLBROOK_BENCH_RATE", "5m");
    const std::size_t rounds = std::max<std::size_t>(EnvironmentNumber("QUELLBROOK_BENCH_ROUNDS", 3), 1);
    const std::size_t dropBytes = EnvironmentNumber("QUELLBROOK_BENCH_DROP_MIB", 64) * kMiB;
    const std::size_t dropAfter = EnvironmentNumber("QUELLBROOK_BENCH_DROP_AFTER_MIB", 3) * kMiB;
    const std::string mib = std::to_string(fileBytes / kMiB) + " MiB";

    const Scratch scratch;
    {
        std::ofstream(scratch.www() / "big.bin", std::ios::binary) << FileBytes(fileBytes);
        // The batch's four files are the same bytes under names of their own.
        for (int i = 1; i <= 4; ++i)
            fs::create_hard_link(scratch.www() / "big.bin", scratch.www() / ("copy" + std::to_string(i) + ".bin"));
    }
    const Nginx nginx(scratch, rate);

    StandInHost host;
    FakeFileHost fileHost(host, 29u);
    fileHost.fixCode(kCode);
    quellbrook::standin::ServedFileOptions dropping;
    dropping.resetAfterBodyBytes = dropAfter;
    host.on("/dl/dropped.bin", quellbrook::standin::ServeFile(FileBytes(dropBytes), dropping));
    const auto share = [&](const std::string& id, const std::string& name, const std::string& address) {
        SampleShare sample;
        sample.fileId = id;
        sample.fileName = name;
        sample.fileSize = std::to_string(fileBytes / kMiB) + " MB";
        sample.plainAddress = address;
        fileHost.addShare(sample);
        return fileHost.shareUrl(id);
    };
    const std::string cappedShare = share("50000001", "capped.bin", nginx.capped("/big.bin"));
    const std::string openShare = share("50000002", "open.bin", nginx.open("/big.bin"));
    const std::string droppedShare = share("50000003", "dropped.bin", host.url("/dl/dropped.bin"));
    std::vector<std::string> batchShares;
    for (int i = 1; i <= 4; ++i)
        batchShares.push_back(share(std::to_string(50000010 + i), "batch" + std::to_string(i) + ".bin",
                                    nginx.capped("/copy" + std::to_string(i) + ".bin")));

    const std::string out = scratch.out().string();
    const auto cli = [&](std::vector<std::string> rest) {
        rest.insert(rest.begin(), {QUELLBROOK_CLI_EXECUTABLE, "--server", host.url(), "--captcha-command",
                                   scratch.answer(), "--download", "-d", out});
        return rest;
    };
    const auto aria2 = [&](std::vector<std::string> connections) {
        std::vector<std::string> arguments = {
            "aria2c", "--no-conf", "-q",     "--allow-overwrite=true", "--auto-file-renaming=false", "-d",
            out,      "-o",        "big.bin"};
        arguments.insert(arguments.end(), connections.begin(), connections.end());
        arguments.push_back(nginx.capped("/big.bin"));
        return arguments;
    };
    std::vector<std::string> batch = cli({"--jobs", "4", "--connections", "4"});
    batch.insert(batch.end(), batchShares.begin(), batchShares.end());

    std::size_t retries = 0;
    std::size_t mostRetries = 0;
    std::size_t codes = 0;
    std::size_t mostCodes = 0;
    std::vector<Contender> contenders = {
        {"built-in, capped", cli({"--connections", "4", cappedShare}), {"capped.bin"}, fileBytes, {}, {}, {}},
        {"aria2c -x4 -s4", aria2({"-x4", "-s4"}), {"big.bin"}, fileBytes, {}, {}, {}},
        {"aria2c -x1", aria2({"-x1"}), {"big.bin"}, fileBytes, {}, {}, {}},
        {"built-in, uncapped", cli({openShare}), {"open.bin"}, fileBytes, {}, {}, {}},
        {"built-in, uncapped, --connections 1",
         cli({"--connections", "1", openShare}),
         {"open.bin"},
         fileBytes,
         {},
         {},
         {}},
        {"plain libcurl",
         {PLAIN_LIBCURL_FETCH, nginx.open("/big.bin"), (scratch.out() / "big.bin").string()},
         {"big.bin"},
         fileBytes,
         {},
         {},
         {}},
        {"curl -o",
         {"curl", "-s", "-o", (scratch.out() / "big.bin").string(), nginx.open("/big.bin")},
         {"big.bin"},
         fileBytes,
         {},
         {},
         {}},
        {"built-in, dropping server",
         cli({droppedShare}),
         {"dropped.bin"},
         dropBytes,
         {},
         [&] { host.clearRequests(); },
         [&] {
             const auto requests = host.requests();
             retries = CutAnswers(requests, "/dl/dropped.bin", dropBytes, dropAfter);
             codes = Count(requests, "/randcodeV2.php");
             mostRetries = std::max(mostRetries, retries);
             mostCodes = std::max(mostCodes, codes);
         }},
        {"built-in batch of 4, --jobs 4",
         batch,
         {"batch1.bin", "batch2.bin", "batch3.bin", "batch4.bin"},
         fileBytes,
         {},
         {},
         {}},
    };

    bool failed = false;
    for (std::size_t round = 0; round < rounds; ++round) {
        // Each round starts one further along, so no program always runs first or after another.
        for (std::size_t i = 0; i < contenders.size(); ++i) {
            Contender& contender = contenders[(i + round) % contenders.size()];
            scratch.EmptyOut();
            if (contender.before)
                contender.before();
            const fs::path log = scratch.logs() / "run.log";
            fs::remove(log);
            Timing timing = RunTimed(contender.arguments, log);
            if (contender.after)
                contender.after();
            timing.ok = timing.ok && Whole(scratch, contender);
            std::printf("round %zu: %-32s %8.2f s wall, %7.2f s processor%s\n", round + 1, contender.name.c_str(),
                        timing.wall, timing.cpu, timing.ok ? "" : "  FAILED");
            if (contender.name == "built-in, dropping server")
                std::printf("          %zu answers cut off and retried, %zu codes asked\n", retries, codes);
            std::fflush(stdout);
            if (!timing.ok) {
                failed = true;
                std::ifstream text(log);
                std::printf("%s\n", std::string(std::istreambuf_iterator<char>(text), {}).c_str());
                continue;
            }
            contender.timings.push_back(timing);
        }
    }
    std::map<std::string, Timing> median;
    for (const Contender& contender : contenders)
        median[contender.name] = contender.median();
    const auto row = [](const std::string& figure, double tool, double yardstick, const char* target) {
        if (tool <= 0 || yardstick <= 0)
            std::printf("| %s | not measured | - | - | %s |\n", figure.c_str(), target);
        else
            std::printf("| %s | %.2f s | %.2f s | %.2f | %s |\n", figure.c_str(), tool, yardstick, tool / yardstick,
                        target);
    };
    const std::string capped = mib + " from nginx at limit_rate " + rate + " a connection, ";
    const Timing tool = median["built-in, capped"];
    row(capped + "--connections 4 vs aria2c -x4 -s4, wall time", tool.wall, median["aria2c -x4 -s4"].wall, "<= 1.05");
    row(capped + "--connections 4 vs aria2c -x4 -s4, processor time", tool.cpu, median["aria2c -x4 -s4"].cpu, "<= 1");
    row(capped + "--connections 4 vs aria2c -x1, wall time", tool.wall, median["aria2c -x1"].wall, "-");
    const std::string open = mib + " from nginx uncapped, defaults ";
    const Timing openTool = median["built-in, uncapped"];
    for (const char* yardstick : {"plain libcurl", "curl -o"}) {
        row(open + "vs " + yardstick + ", wall time", openTool.wall, median[yardstick].wall, "<= 1");
        row(open + "vs " + yardstick + ", processor time", openTool.cpu, median[yardstick].cpu, "<= 1");
    }
    // Where four connections cost on a server that caps nothing, one shows the download's own cost.
    const Timing oneConnection = median["built-in, uncapped, --connections 1"];
    const std::string openOne = mib + " from nginx uncapped, --connections 1 ";
    row(openOne + "vs plain libcurl, wall time", oneConnection.wall, median["plain libcurl"].wall, "-");
    row(openOne + "vs plain libcurl, processor time", oneConnection.cpu, median["plain libcurl"].cpu, "-");
    const Timing dropped = median["built-in, dropping server"];
    char droppedText[128] = "not measured: no round finished (see the rounds above)";
    if (dropped.ok)
        std::snprintf(droppedText, sizeof droppedText, "%.2f s in one run, up to %zu retries, %zu code(s) asked",
                      dropped.wall, mostRetries, mostCodes);
    std::printf(
        "| %zu MiB from a server that drops every connection after %zu MiB | %s | - | - | one run, one code |\n",
        dropBytes / kMiB, dropAfter / kMiB, droppedText);
    const Timing batchTime = median["built-in batch of 4, --jobs 4"];
    if (batchTime.ok && tool.ok)
        std::printf(
            "| 4 shares of %s at limit_rate %s a connection, --jobs 4 | %.2f s | one alone %.2f s | %.2f x one "
            "| <= 1.2 x one |\n",
            mib.c_str(), rate.c_str(), batchTime.wall, tool.wall, batchTime.wall / tool.wall);
    return failed ? 1 : 0;
}

}  // namespace

int main()
{
    try {
        return Bench();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "capped_download_bench: %s\n", failure.what());
        return 1;
    }
}
