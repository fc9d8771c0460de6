#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/download/aria2_client.h"
#include "standin/stand_in_host.h"
#include "workflow/workflow_error.h"

extern char** environ;

namespace quellbrook::testing_support {

// A real aria2 with its RPC interface on a free loopback port, a secret, no configuration file and
// a private download directory. It is stopped when this object goes, and on its own should the
// test process die first (--stop-with-process).
class Aria2Process {
public:
    Aria2Process(std::filesystem::path directory, std::string secret)
        : directory_(std::move(directory)), secret_(std::move(secret)), port_(standin::UnusedLoopbackPort())
    {
        std::filesystem::create_directories(directory_);
        const std::vector<std::string> arguments = {
            "aria2c",
            "--no-conf",
            "--enable-rpc",
            "--rpc-listen-all=false",
            "--rpc-listen-port=" + std::to_string(port_),
            "--rpc-secret=" + secret_,
            "--dir=" + directory_.string(),
            "--quiet=true",
            "--file-allocation=none",
            "--auto-file-renaming=false",
            "--stop-with-process=" + std::to_string(::getpid()),
        };
        std::vector<char*> argv;
        argv.reserve(arguments.size() + 1);
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "aria2c", nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start aria2c; is the aria2 package installed?");
        WaitUntilAnswering();
    }

    ~Aria2Process()
    {
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    Aria2Process(const Aria2Process&) = delete;
    Aria2Process& operator=(const Aria2Process&) = delete;

    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/jsonrpc"; }
    const std::string& secret() const { return secret_; }
    const std::filesystem::path& directory() const { return directory_; }

    download::Aria2Settings Settings(std::optional<std::string> secret) const
    {
        download::Aria2Settings settings;
        settings.address = address();
        settings.secret = std::move(secret);
        settings.transfer.limits.connectTimeout = std::chrono::milliseconds(2000);
        settings.transfer.limits.stallTime = std::chrono::seconds(5);
        return settings;
    }

private:
    void WaitUntilAnswering()
    {
        download::Aria2Client client(Settings(secret_));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (;;) {
            try {
                client.Call("aria2.getVersion", nlohmann::json::array());
                return;
            } catch (const WorkflowError&) {
                if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid_, nullptr, WNOHANG) != 0)
                    throw std::runtime_error("aria2c did not start answering its RPC port");
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }

    std::filesystem::path directory_;
    std::string secret_;
    std::uint16_t port_;
    pid_t pid_ = -1;
};

}  // namespace quellbrook::testing_support
