#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "workflow/unique_fd.h"

namespace quellbrook::testing_support {

// What a finished run of the command line left: its exit status (128 + the signal when one ended
// it) and everything it wrote.
struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// The real quellbrook-cli executable in a session of its own, so it has no controlling terminal
// (as under cron or CI), with loopback kept away from any proxy and its own TMPDIR.
class CliProcess {
public:
    // extraEnvironment overrides the inherited variables; stdinText is its whole standard input;
    // it runs in workingDirectory when one is given. With a shell command line, /bin/sh runs that
    // with the executable as "$0" and the arguments as "$@" (`ulimit -n 64; exec "$0" "$@"`,
    // `exec "$0" "$@" >/dev/full`).
    CliProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extraEnvironment,
               const std::string& stdinText = {}, const std::string& workingDirectory = {},
               const std::string& shellCommand = {});
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Reads its output until it ends; kills it when the time is up (status stays -1 then).
    CliResult Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Reads its standard output up to the first line end and closes it there, as `| head -1`
    // would (Wait then reads standard error only).
    std::string ReadLineAndCloseOutput(std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    pid_t pid_ = -1;
    UniqueFd out_;
    UniqueFd err_;
};

// Runs the command line to its end.
CliResult RunCli(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extraEnvironment,
                 const std::string& stdinText = {}, const std::string& workingDirectory = {},
                 const std::string& shellCommand = {});

// The environment of this process with the overrides applied, loopback kept off proxies, the
// messages in English (LC_ALL=C.UTF-8, no LANGUAGE) and no config file of whoever runs the tests,
// unless overridden, as "NAME=value" entries.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& overrides);

// A fresh empty directory, removed with its contents when the object goes.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(const std::string& nameStart = "quellbrook-cli-test");
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& path() const { return path_; }
    // The names of what it holds, for "nothing was left behind".
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

}  // namespace quellbrook::testing_support
