#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "standin/fake_file_host.h"
#include "standin/stand_in_host.h"

namespace quellbrook::testing_support {

// A --json run's standard output, one object a line.
inline std::vector<nlohmann::json> JsonLines(const std::string& out)
{
    std::vector<nlohmann::json> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// Whether the process is alive and not a zombie.
inline bool Running(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A test of the command line against its own stand-in file host, with a TMPDIR of its own.
class StandInCliTest : public ::testing::Test {
protected:
    StandInCliTest() : fake_(host_) {}

    std::map<std::string, std::string> Environment() const { return {{"TMPDIR", tmp_.path()}}; }
    std::string Url(const standin::SampleShare& share) const { return fake_.shareUrl(share.fileId); }

    standin::StandInHost host_;
    standin::FakeFileHost fake_;
    TemporaryDirectory tmp_;
};

}  // namespace quellbrook::testing_support
